/*
 * Turns element presses into actions. NotifyElementPressed looks up the element's row (or a
 * slider's record), notes which call lines the press acts on, and runs the matching On handler
 * through a table indexed by the command. Handlers send requests to the SIP protocol and USB
 * peers, drive the call lines, skin buttons and menu and dialog windows, and repaint through the
 * host. Transfers are queued on line records and sent by ProcessPendingTransfers only once their
 * calls are on hold. The peers stay null until SetPeers, and every use checks them.
 */
#include "SIPClient/ui/commands/CQspElementCommands.h"

#include <algorithm>
#include <string>
#include <utility>

#include "SIPClient/app/interfaces/IQspSIPUI.h"
#include "SIPClient/app/logging/QspLog.h"
#include "SIPClient/app/settings/CQspCodecSettings.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/ui/elements/QspElementId.h"
#include "SIPClient/ui/skin/CQspSkin.h"
#include "SIPClient/ui/skin/QspElementTable.h"

namespace {

// The link cursor of the program's resources.
constexpr uint32_t kLinkCursor = 226;

bool Setting(const char* key, bool defaultValue) { return QspGetSettingBool(CLbString(key), defaultValue); }
int32_t SettingInt(const char* key, int32_t defaultValue) { return QspGetSettingInt(CLbString(key), defaultValue); }
// Keys whose setting is permanent ignore presses through this check.
bool Permanent(const char* key) { return QspIsPermanentSetting(CLbString(key)); }

// A call is up (connected, re-established, held): the states a transfer starts from.
bool InCall(uint32_t state) { return QspIsLineStateInCall(static_cast<int32_t>(state)); }
// Compared directly with a line's state: a call can be in call yet not on hold, and
// ProcessPendingTransfers waits for this exact state.
constexpr uint32_t kOnHold = eLineStateCallOnHold;

// What each toggle key asks of the SIP side.
struct TToggle {
    const STQspToggleKey* key;
    int32_t (IQspSIPProtocol::*request)(bool);
};
// Each entry pairs one of the first three toggle key records with its request by position, so this
// order must match g_QspToggleKeys.
const TToggle kToggles[] = {
    {&g_QspToggleKeys[0], &IQspSIPProtocol::RequestDND},
    {&g_QspToggleKeys[1], &IQspSIPProtocol::RequestAutoAnswer},
    {&g_QspToggleKeys[2], &IQspSIPProtocol::RequestAutoConference},
};

}  // namespace

// Only references are kept, so the lines, skin, host and windows must outlive this object; the SIP
// and USB peers stay null until SetPeers.
CQspElementCommands::CQspElementCommands(CQspCallLines& lines, CQspSkin& skin, IQspUIHost& host,
                                         IQspMenuWindows& menuWindows, IQspDialogWindows& dialogWindows)
    : m_lines(lines), m_skin(skin), m_host(host), m_menuWindows(menuWindows), m_dialogWindows(dialogWindows) {}

void CQspElementCommands::SetPeers(IQspSIPProtocol* sip, IQspUSB* usb) {
    m_pSIPProtocol = sip;
    m_pUSB = usb;
}

// Each flag is true for any non-zero value and false for 0, which is also the default passed in.
void CQspElementCommands::LoadSettings() {
    m_bMinimizeButtonHides = SettingInt("settings:minimize_button_hides", 0) != 0;
    m_bHideButtonExits = SettingInt("settings:hide_button_exits", 0) != 0;
}

// ---- repaints -----------------------------------------------------------------------------------

void CQspElementCommands::RequestRepaint(vplat::HWND window, bool force) {
    // Headless hosts skip every repaint. Window 0 means all windows: the main window when one
    // exists, then the others through RepaintOtherWindow(0).
    if (m_host.IsHeadless()) return;
    const vplat::HWND main = m_host.GetMainWindow();
    if (window == 0) {
        if (main != 0) m_host.RepaintMainWindow(force);
        m_host.RepaintOtherWindow(0, force);
    } else if (window == main) {
        m_host.RepaintMainWindow(force);
    } else {
        m_host.RepaintOtherWindow(window, force);
    }
}

// The area is ignored: the whole window holding the element is repainted, never forced.
void CQspElementCommands::RequestRepaintElement(const TQspRect&, vplat::HWND window) { RequestRepaint(window, false); }

// ---- element helpers -----------------------------------------------------------------------------

void CQspElementCommands::SetButtonPressed(uint32_t id, bool pressed, bool notify) {
    // A missing button is skipped, so with an empty (headless) skin these helpers do nothing and
    // IsButtonPressed answers false.
    if (CQspButton* button = m_skin.Button(id)) button->SetPressed(pressed, notify);
}

bool CQspElementCommands::IsButtonPressed(uint32_t id) const {
    const CQspButton* button = m_skin.Button(id);
    return button != nullptr && button->IsPressed();
}

CQspCallLines::TLineInfo* CQspElementCommands::CurrentRecord() {
    const int32_t current = m_lines.GetCurrentLine();
    return current != -1 ? m_lines.FindLine(current, true, false) : nullptr;
}

CLbString CQspElementCommands::GetHyperlinkURL(uint32_t elementId) {
    // Only the three link elements have a settings key; any other id gets an empty string without
    // a settings read.
    const char* key = elementId == kQspElementHyperlink    ? "hyperlink:href"
                      : elementId == kQspElementLogo       ? "logo:href"
                      : elementId == kQspElementHyperlink2 ? "hyperlink_2:href"
                                                           : nullptr;
    return key != nullptr ? QspGetSettingString(CLbString(key), CLbString()) : CLbString();
}

vplat::HCURSOR CQspElementCommands::GetLinkCursor(uint32_t elementId) {
    // The link cursor shows only over an element whose URL setting is non-empty, read anew on each
    // call; otherwise 0 is returned.
    return GetHyperlinkURL(elementId).IsEmpty() ? 0 : vplat::LoadCursor(kLinkCursor);
}

// ---- the press dispatch --------------------------------------------------------------------------

// The handler of each command, in the order of the commands.
#define QSP_COMMAND_HANDLER(name) &CQspElementCommands::On##name,
// Built from the same command list as EQspElementCommand, one On<name> per command, so Run can
// index it by the command's value; a new command needs a handler of that name.
const CQspElementCommands::THandler CQspElementCommands::s_handlers[] = {QSP_ELEMENT_COMMANDS(QSP_COMMAND_HANDLER)};
#undef QSP_COMMAND_HANDLER

void CQspElementCommands::Run(EQspElementCommand command, uint32_t id, uint32_t value) {
    // Taken out first: the bounds check of UBSan misreads the index of a member call made
    // straight on an array element.
    const THandler handler = s_handlers[static_cast<size_t>(command)];
    (this->*handler)(id, value);
}

// For skin elements, value 1 is a press and picks the row's onPress command; any other value picks
// onRelease. Ids past the element count are tried as sliders, whose onChange gets the new level as
// value; anything else goes to the message and menu windows.
void CQspElementCommands::NotifyElementPressed(uint32_t id, uint32_t value) {
    // Once the exit command has asked the lines to exit, every later report, including the exit
    // presses OnClose sends, is dropped.
    if (m_lines.IsExitRequested()) return;
    if (id < kQspElementCount) {
        const STQspElementRow& row = g_QspElementTable[id];
        const EQspElementCommand command = value == 1 ? row.onPress : row.onRelease;
        // Runs before the handler, so the current line recorded is the one the press found, not
        // the one OnLine or DialDecision may select.
        NoteLinesActedOn(command, id);
        Run(command, id, value);
        return;
    }
    if (const STQspSliderRecord* level = QspFindSliderRecord(id)) {
        Run(level->onChange, id, value);
        return;
    }
    // 64 and 68 belong to the message and menu windows' own tables.
    if (id != 64 && id != 68) OnOtherWindows(id, value);
}

void CQspElementCommands::NoteLinesActedOn(EQspElementCommand command, uint32_t id) {
    switch (command) {
    case EQspElementCommand::Line:
        m_lines.NotePersonActed(static_cast<int32_t>(id - kQspElementLine1 + 1));
        // Choosing a line holds the current one, or is the current one's hold.
        m_lines.NotePersonActed(m_lines.GetCurrentLine());
        break;
    case EQspElementCommand::DialPad:
    case EQspElementCommand::Transfer:
    case EQspElementCommand::Dial:
    case EQspElementCommand::HangUp:
    case EQspElementCommand::Backspace:
    case EQspElementCommand::AcceptCompletion:
        m_lines.NotePersonActed(m_lines.GetCurrentLine());
        break;
    case EQspElementCommand::Conference:
        // Joining or leaving a conference holds or resumes every call.
        for (int32_t line : m_lines.GetLineIds()) m_lines.NotePersonActed(line);
        break;
    default:
        // The window's own keys (menu, settings, levels, ...) leave the lines as they are.
        break;
    }
}

// Slider levels go to the SIP module unchanged; with no SIP peer the slider moves but nothing is
// sent.
void CQspElementCommands::OnMicrophoneLevel(uint32_t, uint32_t value) {
    if (m_pSIPProtocol != nullptr) m_pSIPProtocol->RequestMicrophoneVolumeLevel(value);
}

void CQspElementCommands::OnSpeakerLevel(uint32_t, uint32_t value) {
    if (m_pSIPProtocol != nullptr) m_pSIPProtocol->RequestSpeakerVolumeLevel(value);
}

void CQspElementCommands::OnSilenceLevel(uint32_t, uint32_t value) {
    if (m_pSIPProtocol != nullptr) m_pSIPProtocol->RequestSilenceDetectionLevel(value);
}

void CQspElementCommands::OnOtherWindows(uint32_t id, uint32_t value) {
    m_dialogWindows.MessageWindowElementPressed(id, value);
    m_menuWindows.MenuWindowElementPressed(id, value);
}

// Press (1) mutes and release (0) unmutes; the handset gets the same state.
void CQspElementCommands::OnMute(uint32_t, uint32_t value) {
    const bool press = value == 1;
    if (m_pSIPProtocol != nullptr) m_pSIPProtocol->RequestMute(press);
    if (m_pUSB != nullptr) m_pUSB->NotifyUpdateMute(press);
}

void CQspElementCommands::OnDial(uint32_t id, uint32_t) {
    const bool ringing = m_lines.IsAnyLineRinging();
    const CQspButton* dial = m_skin.Button(kQspElementDial);
    // Only the dial element's own image counts; other elements that run OnDial are never treated
    // as having nothing to dial.
    const bool nothingToDial = id == kQspElementDial && dial != nullptr && dial->GetImageSet() == 1;
    // What the key found, in the log: a call it should have answered shows whether the press came.
    const std::string seen = "dial key: current line " + std::to_string(m_lines.GetCurrentLine()) +
                             (ringing ? ", a call rings" : ", nothing rings") +
                             (nothingToDial ? ", nothing to dial" : "");
    QspLogLine(seen.c_str());
    // A dial element that shows its second image stands for "nothing to dial"; a ringing call is
    // always something to answer.
    if (nothingToDial && !ringing) return;
    DialDecision(id);
}

void CQspElementCommands::OnHangUp(uint32_t, uint32_t) {
    const CQspButton* hangUp = m_skin.Button(kQspElementHangup);
    // A hang-up element showing its second image ignores the press.
    if (hangUp != nullptr && hangUp->GetImageSet() == 1) return;
    // In a conference the key ends the calls the person is in, which Dial leaves alone.
    if (!m_lines.HangUpConference()) m_lines.Dial(false);
}

void CQspElementCommands::OnQuestion(uint32_t, uint32_t) {
    const CLbString url = QspGetSettingString(CLbString("question:href"), CLbString());
    if (!url.IsEmpty()) m_host.OpenURL(url);
}

bool CQspElementCommands::CanHideIntoTray() const { return m_host.IsHeadless() || m_host.HasTray(); }

void CQspElementCommands::OnMinimize(uint32_t, uint32_t) {
    // The tip points at the close button as the way into the tray: where there is none,
    // that button ends the phone instead.
    if (CanHideIntoTray()) m_dialogWindows.ShowTip(EQspUITip::Minimize);
    // Headless, only the tip can show; with a window, minimize_button_hides picks hiding every
    // window over minimizing the main one.
    if (!m_host.IsHeadless()) {
        if (m_bMinimizeButtonHides) m_host.HideAll();
        else m_host.MinimizeMainWindow();
    }
    // The key is momentary: it is popped back up at once, with notification off.
    SetButtonPressed(kQspElementMinimize, false, false);
}

void CQspElementCommands::OnRestore(uint32_t, uint32_t) {
    m_lines.RequestPopToTop();
    SetButtonPressed(kQspElementRestore, false, false);
}

void CQspElementCommands::OnClose(uint32_t, uint32_t) {
    // Without a tray there is nowhere to hide the phone, nor an icon for the tip to point at:
    // closing ends it, as the hide button does when it exits.
    if (!CanHideIntoTray()) {
        // Sent as a whole click, 1 then 0, so the exit row's press and release commands both run
        // as for the mouse.
        NotifyElementPressed(kQspElementExit, 1);
        NotifyElementPressed(kQspElementExit, 0);
        return;
    }
    m_dialogWindows.ShowTip(EQspUITip::Exit);
    // Set by hide_button_exits: the close key then exits as in the no-tray case, but after the tip
    // has shown.
    if (m_bHideButtonExits) {
        NotifyElementPressed(kQspElementExit, 1);
        NotifyElementPressed(kQspElementExit, 0);
    } else {
        m_host.HideAll();
    }
}

void CQspElementCommands::OnSettings(uint32_t, uint32_t) {
    if (IQspSIPUI* self = m_host.GetSelf()) self->NotifyRequestSettingsDialog();
}

void CQspElementCommands::OnDiagnostics(uint32_t, uint32_t) { m_menuWindows.ToggleDiagnostics(); }

void CQspElementCommands::OnAudioTuning(uint32_t, uint32_t) {
    m_dialogWindows.RunAudioTuningWizard();
    // Window 0 repaints the main window and the others once the wizard call returns.
    RequestRepaint(0, false);
}

void CQspElementCommands::OnLink(uint32_t id, uint32_t) {
    const CLbString url = GetHyperlinkURL(id);
    if (!url.IsEmpty()) m_host.OpenURL(url);
}

void CQspElementCommands::OnPushToTalk(uint32_t, uint32_t value) {
    // Only while push-to-talk is on: press (1) reports talk pushed and release reports it let go.
    if (m_lines.IsPushToTalkOn() && m_pSIPProtocol != nullptr) m_pSIPProtocol->RequestTalkPushed(value == 1);
}

void CQspElementCommands::OnRedial(uint32_t, uint32_t) {
    // Redials only from idle: no line current and conference mode off; otherwise the key does
    // nothing.
    if (!m_lines.IsConferenceMode() && m_lines.GetCurrentLine() == -1)
        m_lines.DialNumber(m_lines.GetLastDialledNumber());
}

void CQspElementCommands::OnDialPad(uint32_t id, uint32_t) {
    // Digits are ignored while the host is modal.
    if (m_host.IsModal()) return;
    // The dial pad element ids index this string: id 0 adds '0', 10 adds '*', 11 adds '#'. The
    // digit goes to the lines even with no current line; a DTMF request needs a current record and
    // carries the tones flag from NotifyAllowTones and the line's transfer mode.
    m_lines.AddDialDigit("0123456789*#"[id]);
    const CQspCallLines::TLineInfo* line = CurrentRecord();
    if (line != nullptr && m_pSIPProtocol != nullptr)
        m_pSIPProtocol->RequestDTMF(static_cast<uint32_t>(line->lineId), id, m_bTonesAllowed, line->transferMode);
}

void CQspElementCommands::OnLine(uint32_t id, uint32_t) {
    const int32_t line = static_cast<int32_t>(id - kQspElementLine1 + 1);
    const int32_t current = m_lines.GetCurrentLine();
    if (Setting("settings:AllowTransfer", true) && current != -1 && current != line) {
        CQspCallLines::TLineInfo* from = m_lines.FindLine(current, true, false);
        CQspCallLines::TLineInfo* to = m_lines.FindLine(line, true, false);
        if (from != nullptr && to != nullptr && from->transferMode && InCall(from->state) && InCall(to->state)) {
            from->transferMode = false;
            to->attendedTransferPending = true;
            to->attendedTransferPartner = current;
            // ProcessPendingTransfers has already deselected the lines for the transfer, so the
            // selection below is skipped.
            if (ProcessPendingTransfers()) return;
        }
    }
    // Without a transfer, pressing the current line's element deselects it (-1) and pressing any
    // other selects that line.
    m_lines.SelectLine(line == current ? -1 : line);
}

// The first press on a call enters transfer mode. A press in transfer mode with typed digits
// checks them with MakeDialURI and queues a blind transfer; with no digits it just leaves transfer
// mode. Example: digits typed, press: the line is marked pending with that target, transfer mode
// ends and ProcessPendingTransfers deselects the lines.
void CQspElementCommands::OnTransfer(uint32_t, uint32_t) {
    if (!Setting("settings:AllowTransfer", true)) return;
    CQspCallLines::TLineInfo* line = CurrentRecord();
    if (line == nullptr || !InCall(line->state)) return;
    if (line->transferMode && !line->transferDigits.IsEmpty()) {
        CLbString target(line->transferDigits);
        int32_t proxyId = 0;
        // A target that cannot be dialled keeps the digits on screen for correction.
        if (!m_lines.MakeDialURI(target, &proxyId, line->proxyId)) return;
        line->blindTransferPending = true;
        line->blindTransferTarget = target;
    }
    line->transferMode = !line->transferMode;
    ProcessPendingTransfers();
    m_lines.UpdateCallButtons();
    RepaintMainWindow();
}

// A blind transfer whose call is up but not yet held stays queued for the next line-state
// notification; once held it is sent. With an empty target or a call no longer up, the entry is
// dropped without a request. Attended transfers wait for both calls to be held and name the
// partner line first. Returns true whenever something was pending, even if all still wait.
bool CQspElementCommands::ProcessPendingTransfers() {
    std::vector<int32_t> ids = m_lines.GetLineIds();
    std::sort(ids.begin(), ids.end());
    bool pending = false;
    for (int32_t id : ids) {
        const CQspCallLines::TLineInfo* line = m_lines.FindLine(id, true, false);
        if (line != nullptr && (line->blindTransferPending || line->attendedTransferPending)) pending = true;
    }
    if (!pending) return false;
    // Deselecting puts the calls on hold; the transfers go once the lines report it.
    if (m_lines.GetCurrentLine() != -1) m_lines.SelectLine(-1);
    for (int32_t id : ids) {
        CQspCallLines::TLineInfo* line = m_lines.FindLine(id, true, false);
        if (line == nullptr || !line->blindTransferPending) continue;
        // Each pending line is shown in turn over the sorted ids, so the highest pending line ends
        // up shown.
        m_lines.SetShownLine(id);
        if (!line->blindTransferTarget.IsEmpty() && InCall(line->state)) {
            if (line->state != kOnHold) continue;
            if (m_pSIPProtocol != nullptr)
                m_pSIPProtocol->RequestTransfer(static_cast<uint32_t>(id), line->blindTransferTarget.GetUTF8());
        }
        // Reached after a request is sent or when the transfer can no longer happen; either way
        // the entry is cleared so it is never sent twice.
        line->blindTransferPending = false;
        line->blindTransferTarget.Empty();
    }
    for (int32_t id : ids) {
        CQspCallLines::TLineInfo* line = m_lines.FindLine(id, true, false);
        if (line == nullptr || !line->attendedTransferPending) continue;
        m_lines.SetShownLine(id);
        const CQspCallLines::TLineInfo* partner = m_lines.FindLine(line->attendedTransferPartner, true, false);
        if (partner != nullptr && InCall(line->state) && InCall(partner->state)) {
            if (line->state != kOnHold || partner->state != kOnHold) continue;
            if (m_pSIPProtocol != nullptr)
                m_pSIPProtocol->RequestMonitoredTransfer(static_cast<uint32_t>(partner->lineId),
                                                         static_cast<uint32_t>(id));
        }
        line->attendedTransferPending = false;
        line->attendedTransferPartner = -1;
    }
    return true;
}

void CQspElementCommands::OnConference(uint32_t, uint32_t value) {
    // A permanent conferencing setting makes the key inert.
    if (Permanent("settings:AllowConferencing")) return;
    // Releasing conference also releases the auto-conference key, with notification on so that
    // release is reported like a click.
    if (value == 0 && IsButtonPressed(kQspElementAutoConference))
        SetButtonPressed(kQspElementAutoConference, false, true);
    // The element shows what the SIP module confirms, not the click.
    SetButtonPressed(kQspElementConference, m_lines.IsConferencingOn(), false);
    if (m_pSIPProtocol != nullptr) m_pSIPProtocol->RequestEnableConferencing(value == 1);
}

void CQspElementCommands::OnMenuOrAddress(uint32_t id, uint32_t value) {
    const bool press = value == 1;
    // The menu and address keys exclude each other: the other one is popped up without
    // notification. A press opens the root menu (its address form for the address key) and shows
    // the menu window; releasing the menu key commits the edit, and any release hides the window.
    SetButtonPressed(id == kQspElementMenuAddress ? kQspElementMenu : kQspElementMenuAddress, false, false);
    if (press) m_menuWindows.OpenRootMenu(id == kQspElementMenuAddress);
    else if (id == kQspElementMenu) m_menuWindows.CommitMenuEdit();
    m_menuWindows.ShowMenuWindow(press);
    RepaintMainWindow();
    m_lines.UpdateCallButtons();
}

// With no current line, an active menu entry is dialled if there is one, else the phone goes off
// hook. On a line at dial tone with digits, Dial(true) runs; otherwise the dial element restarts
// the dial tone by going on hook and off hook again, and any other element runs Dial(false).
void CQspElementCommands::DialDecision(uint32_t id) {
    IQspSIPUI* self = m_host.GetSelf();
    auto freshDialTone = [self] {
        if (self == nullptr) return;
        self->NotifyOnHook();
        self->NotifyOffHook();
    };
    if (m_lines.GetCurrentLine() == -1) {
        if (!m_lines.DialActiveMenuEntry() && self != nullptr) self->NotifyOffHook();
        return;
    }
    const CQspCallLines::TLineInfo* line = CurrentRecord();
    if (line == nullptr || line->transferMode) {
        // Nothing to dial on this line (no record yet, or a transfer target being typed); a call
        // ringing meanwhile is answered all the same.
        m_lines.SelectRingingLine();
        return;
    }
    // The line's dial tone, not its last reported state: digits typed and dialled faster than the
    // SIP module reports a new line (typing and Enter, a paste) would otherwise be thrown away.
    if (line->dialTone) {
        if (!line->dialString.IsEmpty()) m_lines.Dial(true);
        else if (id == kQspElementDial) freshDialTone();
        else m_lines.Dial(false);
        return;
    }
    if (id == kQspElementDial) freshDialTone();
    else m_lines.Dial(false);
}

// Deletes the last character of what is being typed: with no current record, the scratch line; in
// transfer mode, a transfer digit, leaving the mode when none remain; at dial tone, a dialled
// digit, telling the SIP module whether any remain. Example: 12 becomes 1 and true is sent; 1
// becomes empty and false is sent. std::max keeps an empty string at length 0.
void CQspElementCommands::OnBackspace(uint32_t, uint32_t) {
    CQspCallLines::TLineInfo* line = CurrentRecord();
    if (line == nullptr) {
        m_lines.DeleteScratchLine();
    } else if (line->transferMode) {
        line->transferDigits.TruncateChars(std::max(0, line->transferDigits.GetCharCount() - 1));
        if (line->transferDigits.IsEmpty()) line->transferMode = false;
        m_lines.UpdateCompletion(*line);
    } else if (line->dialTone) {
        line->dialString.TruncateChars(std::max(0, line->dialString.GetCharCount() - 1));
        if (m_pSIPProtocol != nullptr)
            m_pSIPProtocol->RequestDigitDialed(static_cast<uint32_t>(line->lineId), !line->dialString.IsEmpty());
        m_lines.UpdateCompletion(*line);
    }
    m_lines.UpdateCallButtons();
    RepaintMainWindow();
}

void CQspElementCommands::OnAcceptCompletion(uint32_t, uint32_t) {
    CQspCallLines::TLineInfo* line = CurrentRecord();
    // The completion replaces the transfer digits in transfer mode, else the dial string at dial
    // tone; with no completion nothing changes but the buttons and window still refresh.
    if (line != nullptr && !line->completion.IsEmpty()) {
        if (line->transferMode) line->transferDigits = line->completion;
        else if (line->dialTone) line->dialString = line->completion;
        m_lines.UpdateCompletion(*line);
    }
    m_lines.UpdateCallButtons();
    RepaintMainWindow();
}

// ---- codecs -------------------------------------------------------------------------------------

void CQspElementCommands::OnCodec(uint32_t id, uint32_t value) {
    CQspCodecSettings& codecs = CQspCodecSettings::GetInstance();
    // The look-up answers 0 for an element no codec has too: a key without a codec does nothing.
    const uint32_t found = QspGetCodecIndexOfElement(&m_skin, id);
    // A round trip guards the 0 answer: the element of the found index must be this id, and the
    // index a known codec. Example: a non-codec element gets 0, codec 0's element differs from it,
    // and the press is ignored.
    if (QspGetCodecElement(&m_skin, found) != id || static_cast<int32_t>(found) >= codecs.GetCodecCount()) return;
    const int32_t index = static_cast<int32_t>(found);
    // A changeable codec is sent to the SIP module as allowed on press and disallowed on release;
    // a fixed one has its button reset to the stored flag, undoing the click.
    if (codecs.CanChangeCodecEnabled(index)) {
        if (m_pSIPProtocol != nullptr)
            m_pSIPProtocol->RequestAllowCodec(static_cast<uint32_t>(codecs.GetCodecMagicNumberByIndex(index)),
                                              value == 1);
    } else {
        SetButtonPressed(id, codecs.IsCodecEnabled(index), false);
    }
    EnsureOneCodecEnabled();
}

// If no codec button is pressed, presses and allows one: the first changeable codec whose button
// is visible and enabled, else the first changeable codec with any button. Then each codec with a
// button stores its flag from that button; codecs without one keep their stored flag. A negative
// element from the lines means no button.
void CQspElementCommands::EnsureOneCodecEnabled() {
    CQspCodecSettings& codecs = CQspCodecSettings::GetInstance();
    const int32_t count = codecs.GetCodecCount();
    bool anyPressed = false;
    for (int32_t i = 0; i < count && !anyPressed; ++i) {
        const int32_t element = m_lines.GetCodecElement(i);
        anyPressed = element >= 0 && IsButtonPressed(static_cast<uint32_t>(element));
    }
    if (!anyPressed) {
        int32_t chosen = -1;
        int32_t fallback = -1;
        for (int32_t i = 0; i < count && chosen == -1; ++i) {
            const int32_t element = m_lines.GetCodecElement(i);
            const CQspButton* button = element >= 0 ? m_skin.Button(static_cast<uint32_t>(element)) : nullptr;
            if (button == nullptr || !codecs.CanChangeCodecEnabled(i)) continue;
            if (fallback == -1) fallback = i;
            if (button->IsVisible() && button->IsEnabled()) chosen = i;
        }
        if (chosen == -1) chosen = fallback;
        if (chosen != -1) {
            SetButtonPressed(static_cast<uint32_t>(m_lines.GetCodecElement(chosen)), true, false);
            if (m_pSIPProtocol != nullptr)
                m_pSIPProtocol->RequestAllowCodec(static_cast<uint32_t>(codecs.GetCodecMagicNumberByIndex(chosen)),
                                                  true);
        }
    }
    for (int32_t i = 0; i < count; ++i) {
        const int32_t element = m_lines.GetCodecElement(i);
        if (element >= 0 && m_skin.Button(static_cast<uint32_t>(element)) != nullptr)
            codecs.SetCodecEnabled(i, IsButtonPressed(static_cast<uint32_t>(element)));
    }
}

// ---- toggles, meters, ringing-line buttons, exit -----------------------------------------------

void CQspElementCommands::OnToggle(uint32_t id, uint32_t value) {
    // Ids not in kToggles do nothing. Otherwise press (1) turns the feature on and release off, in
    // the SIP module, the button's look and the stored setting.
    for (const TToggle& toggle : kToggles) {
        if (toggle.key->id != id) continue;
        if (Permanent(toggle.key->enabledKey)) return;
        const bool on = value == 1;
        if (m_pSIPProtocol != nullptr) (m_pSIPProtocol->*toggle.request)(on);
        if (CQspButton* button = m_skin.Button(id)) QspShowToggleKey(*button, *toggle.key, on);
        QspSetSettingInt(CLbString(toggle.key->enabledKey), on ? 1 : 0, false);
        return;
    }
}

void CQspElementCommands::OnToggleMeters(uint32_t, uint32_t) {
    CQspMeterBar* microphone = m_skin.meters[0];
    CQspMeterBar* speaker = m_skin.meters[1];
    if (microphone != nullptr && !Permanent("settings:ShowMicrophoneAudioMeter"))
        microphone->SetVisible(!microphone->IsVisible());
    if (speaker != nullptr && !Permanent("settings:ShowSpeakerAudioMeter")) speaker->SetVisible(!speaker->IsVisible());
    // Runs after the visibility flip, so the microphone thumb follows the meter's new visibility
    // unless the triangle setting is permanent.
    if (microphone != nullptr && !Permanent("settings:ShowMicrophoneTriangle"))
        microphone->SetHasThumb(microphone->IsVisible());
    RepaintMainWindow();
}

void CQspElementCommands::OnIgnoreOrVoiceMail(uint32_t id, uint32_t) {
    // Acts on the ringing line being shown; with none (-1) the key does nothing.
    const int32_t ringing = m_lines.GetRingingLineShown();
    if (ringing == -1) return;
    if (m_pSIPProtocol != nullptr) {
        if (id == kQspElementIgnore) m_pSIPProtocol->RequestIgnore(static_cast<uint32_t>(ringing));
        else m_pSIPProtocol->RequestSendToVoiceMail(static_cast<uint32_t>(ringing));
    }
    // Both keys are hidden, popped up and lose their tooltips whichever was pressed, even with no
    // SIP peer.
    for (uint32_t element :
         {static_cast<uint32_t>(kQspElementIgnore), static_cast<uint32_t>(kQspElementSendToVoiceMail)}) {
        if (CQspButton* button = m_skin.Button(element)) {
            button->SetVisible(false, true);
            button->SetPressed(false, false);
            QspSetElementToolTip(&m_skin, element, nullptr);
        }
    }
}

void CQspElementCommands::OnExit(uint32_t, uint32_t) {
    // The dialog is closed before exit is requested; from then on NotifyElementPressed drops every
    // report.
    m_host.CloseCurrentDialog();
    m_lines.RequestExit();
}

// ---- IQspSIPUI slots ----------------------------------------------------------------------------

void CQspElementCommands::NotifyUIEvent(uint32_t elementId, uint32_t value) {
    // An outside press of a skin button counts only when the button is enabled, and is made with
    // notification on. Slider ids index sliders by their distance from the microphone slider:
    // microphone is sliders[0], speaker sliders[1]. Other ids are ignored.
    if (elementId < kQspElementCount) {
        CQspButton* button = m_skin.Button(elementId);
        if (button != nullptr && button->IsEnabled()) button->SetPressed(value == 1, true);
    } else if (elementId == kQspElementMicrophoneSlider || elementId == kQspElementSpeakerSlider) {
        if (CQspScrollBar* slider = m_skin.sliders[elementId - kQspElementMicrophoneSlider])
            slider->SetValue(value, true);
    } else if (elementId == kQspElementMicrophoneMeter) {
        if (CQspMeterBar* meter = m_skin.meters[0]) meter->SetValue(value, true);
    }
}

void CQspElementCommands::NotifyDialIfCanDial(bool flag) {
    // A current line at dial tone dials, with true when digits were typed; otherwise, when flag is
    // set, only a press of the hash key is sent, so just that row's onPress command runs.
    const CQspCallLines::TLineInfo* line = CurrentRecord();
    if (line != nullptr && QspIsLineStateDialTone(static_cast<int32_t>(line->state))) {
        m_lines.Dial(!line->dialString.IsEmpty());
        return;
    }
    if (flag) NotifyElementPressed(kQspElementHash, 1);
}

void CQspElementCommands::NotifyActivateMenuIfNotActive() {
    // Presses the menu key, with notification, only when neither menu key is pressed already.
    if (IsButtonPressed(kQspElementMenuAddress) || IsButtonPressed(kQspElementMenu)) return;
    SetButtonPressed(kQspElementMenu, true, true);
}

void CQspElementCommands::NotifyVirtualKeyDown(uint32_t key, uint32_t flags, bool toMenu) {
    // Keys go to the menu windows when toMenu is set, else to the key handler with the down flag;
    // with no handler set they are dropped.
    if (toMenu) m_menuWindows.MenuKeyDown(key, flags);
    else if (m_keyHandler) m_keyHandler(key, flags, true);
}

void CQspElementCommands::NotifyVirtualKeyUp(uint32_t key, uint32_t flags, bool toMenu) {
    if (toMenu) m_menuWindows.MenuKeyUp(key, flags);
    else if (m_keyHandler) m_keyHandler(key, flags, false);
}
