/*
 * Keeps one heap record per call line, keyed by line id. It turns the SIP module's notifications
 * into record changes, then into element images, presses, tool tips and repaints through the state
 * sink. SelectLine is the central redraw: every notification that changes what is shown calls it
 * with the current line, and it also moves the hook and tells the SIP module of a new selection. A
 * hung-up record leaves the map and becomes the scratch line, so the ended call can still be shown
 * and copied until another line is selected. The class also acts as the hook's host, and the hook
 * is built around it, sharing its clock.
 */
#include "SIPClient/ui/lines/CQspCallLines.h"

#include <algorithm>
#include <new>
#include <utility>

#include "SIPClient/app/account/CQspProxyInfo.h"
#include "SIPClient/app/program/QspInstanceRecords.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/ui/headless/QspHeadlessTexts.h"
#include "SIPClient/ui/lines/QspLineKeyLook.h"
#include "SIPClient/ui/lines/QspLineTexts.h"

namespace {

// Reads an integer setting by its plain key, with a default.
int32_t Setting(const char* key, int32_t defaultValue) { return QspGetSettingInt(CLbString(key), defaultValue); }

// The codec buttons, by codec magic number.
int32_t CodecElementOf(int32_t magic) {
    // Any magic number not listed maps to kQspNoElement, which every codec loop skips.
    switch (magic) {
    case 0:
        return kQspElementG711u;
    case 8:
        return kQspElementG711a;
    case 4:
        return kQspElementG723;
    case 18:
        return kQspElementG729;
    case 97:
        return kQspElementSpeex;
    case 98:
        return kQspElementIlbc;
    case 3:
        return kQspElementGsm;
    case 99:
        return kQspElementEvrc;
    default:
        return kQspNoElement;
    }
}

int32_t LineId(uint32_t line) { return static_cast<int32_t>(line); }

}  // namespace

CQspCallLines::CQspCallLines(IQspUIElementStateSink& elements, std::function<uint64_t()> clock, THost host)
    : m_elements(elements), m_clock(std::move(clock)), m_host(std::move(host)), m_hook(*this, m_clock) {
    if (!m_host.accounts) m_host.accounts = QspSettingsDialAccounts();
    if (!m_host.dialOptions) m_host.dialOptions = [] { return QspDialOptionsFromSettings(); };
}

CQspCallLines::~CQspCallLines() { DeleteAllLines(); }

void CQspCallLines::SetPeers(IQspSIPProtocol* sip, IQspHTTPCalls* http, IQspUSB* usb) {
    m_pSIPProtocol = sip;
    m_pHTTPCalls = http;
    // The HTTP peer stays here; the SIP and USB peers are also handed to the hook, which uses them
    // for ringing and hang-ups.
    m_hook.SetPeers(sip, usb);
}

void CQspCallLines::LoadLineCounts() {
    // The count including hidden lines is at least 1. The shown count is capped by it and kept
    // within 1..6. Example: TotalLines 8 with 10 in all gives 6; TotalLines 6 with 3 in all gives
    // 3.
    m_nTotalLinesIncludingHidden = std::max(Setting("settings:TotalLinesIncludingHidden", 6), 1);
    m_nTotalLines = std::clamp(std::min(Setting("settings:TotalLines", 6), m_nTotalLinesIncludingHidden), 1, 6);
}

void CQspCallLines::LoadUISettings(const std::vector<int32_t>& codecMagicNumbers) {
    m_codecMagicNumbers = codecMagicNumbers;
    m_codecElements.assign(codecMagicNumbers.size(), kQspNoElement);
    for (size_t i = 0; i < codecMagicNumbers.size(); ++i) m_codecElements[i] = CodecElementOf(codecMagicNumbers[i]);
    // Codec flags are indices into the new codec list, so each existing line's flags are cleared
    // and resized to match it.
    for (auto* pos = m_lines.GetHeadPosition(); pos != nullptr;) ResetCodecFlags(*m_lines.GetNext(pos));
    m_bPushToTalk = Setting("settings:PushToTalk", 0) != 0;
    m_bAllowDialURI = Setting("settings:AllowDialURI", 1) != 0;
    m_bLettersToDigitsOff = Setting("settings:LettersToDigitMode", 1) == 0;
    m_bShowSoftKeyboard = Setting("settings:ShowSIPKeyboard", 1) != 0;
    m_nIncomingFlashInterval = static_cast<uint32_t>(Setting("settings:FlashIncomingCallDisplayInMilliseconds", 1000));
    m_nInactiveGreyness = static_cast<uint32_t>(Setting("settings:InactiveGreyness", 0));
    m_bAllowIgnore = Setting("settings:AllowIgnore", 1) != 0;
    m_bAllowSendToVoiceMail = Setting("settings:AllowSendToVoiceMail", 1) != 0;
    // With push-to-talk turned off, its key is released so that it does not stay shown as held.
    if (!m_bPushToTalk) m_elements.SetElementPressed(kQspElementPushToTalk, false, false);
    Repaint();
}

int32_t CQspCallLines::GetCodecElement(int32_t codecIndex) const {
    if (codecIndex < 0 || static_cast<size_t>(codecIndex) >= m_codecElements.size()) return kQspNoElement;
    return m_codecElements[static_cast<size_t>(codecIndex)];
}

std::vector<int32_t> CQspCallLines::GetLineIds() const {
    std::vector<int32_t> ids;
    for (auto* pos = m_lines.GetHeadPosition(); pos != nullptr;) ids.push_back(m_lines.GetNext(pos)->lineId);
    return ids;
}

void CQspCallLines::ResetCodecFlags(TLineInfo& line) const { line.codecFlags.assign(m_codecElements.size(), 0); }

// ---- line store ------------------------------------------------------------------------------

CQspCallLines::TLineInfo* CQspCallLines::Record(int32_t id) const {
    TLineInfo* line = nullptr;
    return m_lines.Lookup(id, line) ? line : nullptr;
}

// -1 never has a record. An existing record is returned, and selected when asked. Otherwise,
// unless findOnly is set, a record is created. When the map cannot store it, the new record is
// freed and null is returned.
CQspCallLines::TLineInfo* CQspCallLines::FindLine(int32_t id, bool findOnly, bool select) {
    if (id == -1) return nullptr;
    if (TLineInfo* line = Record(id)) {
        if (select) SelectLine(id);
        return line;
    }
    if (findOnly) return nullptr;
    TLineInfo* line = new (std::nothrow) TLineInfo;
    if (line == nullptr) return nullptr;
    line->lineId = id;
    ResetCodecFlags(*line);
    if (m_lines.SetAt(id, line) == nullptr) {
        delete line;
        return nullptr;
    }
    if (select) SelectLine(id);
    // A line that appears while the program closes is ended at once.
    if (m_bExitRequested) HangUp(id);
    return line;
}

int32_t CQspCallLines::FindFreeLineId() const {
    for (int32_t id = 1; id <= m_nTotalLines; ++id)
        if (Record(id) == nullptr) return id;
    return -1;
}

int32_t CQspCallLines::FindDialableLineId() const {
    auto dialable = [this](int32_t id) {
        const TLineInfo* line = Record(id);
        // A line can take digits when it has no record yet, when it is at dial tone, or when it is
        // typing a transfer.
        return line == nullptr || line->transferMode || line->dialTone;
    };
    // The selected line is preferred when it can take digits; otherwise the lowest such id is
    // used.
    if (m_nCurrentLine != -1 && dialable(m_nCurrentLine)) return m_nCurrentLine;
    for (int32_t id = 1; id <= m_nTotalLines; ++id)
        if (dialable(id)) return id;
    return -1;
}

void CQspCallLines::DeleteAllLines() {
    for (auto* pos = m_lines.GetHeadPosition(); pos != nullptr;) delete m_lines.GetNext(pos);
    m_lines.RemoveAll();
    delete m_pScratchLine;
    m_pScratchLine = nullptr;
}

bool CQspCallLines::IsConferenceMode() const {
    // With conferencing on, selecting no line counts as conference mode, as does selecting a
    // member.
    if (!m_bConferencingOn) return false;
    if (m_nCurrentLine == -1) return true;
    const TLineInfo* line = Record(m_nCurrentLine);
    return line != nullptr && line->conferenceMember;
}

int32_t CQspCallLines::GetConferenceMemberCount() const {
    int32_t count = 0;
    // Each member adds its boolean as 1.
    for (auto* pos = m_lines.GetHeadPosition(); pos != nullptr;) count += m_lines.GetNext(pos)->conferenceMember;
    return count;
}

const CQspCallLines::TLineInfo* CQspCallLines::FirstConferenceMember() const {
    for (auto* pos = m_lines.GetHeadPosition(); pos != nullptr;) {
        const TLineInfo* line = m_lines.GetNext(pos);
        if (line->conferenceMember) return line;
    }
    return nullptr;
}

bool CQspCallLines::HangUpConference() {
    if (m_bClosing || !IsConferenceMode()) return false;
    // A selected member line is the only one hung up; with no line selected, every member is hung
    // up.
    if (m_nCurrentLine != -1) {
        HangUp(m_nCurrentLine);
        return true;
    }
    // The SIP module ends the conference itself once fewer than two members are left.
    for (int32_t id : GetLineIds()) {
        const TLineInfo* line = Record(id);
        if (line != nullptr && line->conferenceMember) HangUp(id);
    }
    return true;
}

const CQspCallLines::TLineInfo* CQspCallLines::GetHeldLineShown() const {
    // A held line is offered for display only when nothing is selected outside a conference. The
    // shown line is preferred, then the first held record in map order.
    if (m_nCurrentLine != -1 || IsConferenceMode()) return nullptr;
    auto held = [](const TLineInfo* line) {
        return line != nullptr && (line->state == eLineStatePlacingOnHold || line->state == eLineStateCallOnHold);
    };
    if (const TLineInfo* shown = Record(m_nShownLine); held(shown)) return shown;
    for (auto* pos = m_lines.GetHeadPosition(); pos != nullptr;) {
        const TLineInfo* line = m_lines.GetNext(pos);
        if (held(line)) return line;
    }
    return nullptr;
}

void CQspCallLines::MetersToZero() {
    if (!m_elements.HasMeters()) return;
    m_elements.SetMeterLevel(kQspElementMicrophoneMeter, 0);
    m_elements.SetMeterLevel(kQspElementSpeakerMeter, 0);
}

void CQspCallLines::HangUp(int32_t line) {
    if (m_pSIPProtocol != nullptr) m_pSIPProtocol->RequestLineHangup(static_cast<uint32_t>(line));
}

// Outside a conference this is the selected line's mode, or 0 with none. In a conference, the
// first member at mode 0 or 1 decides, in map order; otherwise 2 when any member is at 2. Example:
// members at 2 and 1 give 1; members all at 2 give 2.
int32_t CQspCallLines::SecureModeShown() const {
    if (!IsConferenceMode()) {
        const TLineInfo* line = m_nCurrentLine != -1 ? Record(m_nCurrentLine) : nullptr;
        return line != nullptr ? static_cast<int32_t>(line->secureMode) : 0;
    }
    bool anyFull = false;
    for (auto* pos = m_lines.GetHeadPosition(); pos != nullptr;) {
        const TLineInfo* line = m_lines.GetNext(pos);
        if (!line->conferenceMember) continue;
        if (line->secureMode == 0 || line->secureMode == 1) return static_cast<int32_t>(line->secureMode);
        if (line->secureMode == 2) anyFull = true;
    }
    return anyFull ? 2 : 0;
}

void CQspCallLines::SelectLine(int32_t id) {
    // Nothing changes while closing. A real id drops a scratch line of another id and takes the
    // hook off without a search; -1 puts it on without a flash.
    if (m_bClosing) return;
    if (id != -1) {
        if (m_pScratchLine != nullptr && m_pScratchLine->lineId != id) {
            delete m_pScratchLine;
            m_pScratchLine = nullptr;
        }
        // The shown line is set only for a real id, so selecting none still leaves the last line
        // on display.
        m_nShownLine = id;
        m_hook.GoOffHook(false);
    } else {
        m_hook.GoOnHook(false);
    }
    // The SIP module hears only a real change of selection, and the meters are cleared so that the
    // old call's levels do not linger.
    if (id != m_nCurrentLine) {
        if (m_pSIPProtocol != nullptr) m_pSIPProtocol->RequestLineSelect(static_cast<uint32_t>(id));
        MetersToZero();
    }
    m_nCurrentLine = id;
    const TLineInfo* current = id != -1 ? Record(id) : nullptr;
    for (size_t i = 0; i < m_codecElements.size(); ++i) {
        if (m_codecElements[i] == kQspNoElement) continue;
        // A codec button lights when the selected line uses that codec; with no record, all codec
        // buttons go dark.
        const bool inUse = current != nullptr && i < current->codecFlags.size() && current->codecFlags[i] != 0;
        m_elements.SetElementImage(m_codecElements[i], inUse ? 1 : 0);
    }
    m_elements.SetElementImage(kQspElementSecure, SecureModeShown());
    const bool conference = IsConferenceMode();
    // Every visible line key is redrawn, not just the old and new ones, because conference mode
    // and line states change their looks too.
    for (int32_t line = 1; line <= m_nTotalLines; ++line) {
        const int32_t element = LineElement(line);
        const TQspLineKeyLook look = QspLineKeyLook(Record(line), line == id, conference);
        m_elements.SetElementPressed(element, look.pressed, false);
        m_elements.SetElementFlashing(element, look.flashMs);
        m_elements.SetElementImage(element, look.image);
    }
    UpdateCallButtons();
    Repaint();
}

void CQspCallLines::UpdateCallButtons() {
    auto set = [this](int32_t element, int32_t image, bool enabled) {
        m_elements.SetElementImage(element, image);
        m_elements.SetElementEnabled(element, enabled);
    };
    if (IsConferenceMode()) {
        // Nothing is dialled in a conference, but the calls in it can be ended.
        const bool members = GetConferenceMemberCount() != 0;
        set(kQspElementDial, 1, false);
        set(kQspElementHangup, members ? 0 : 1, members);
    } else if (m_nCurrentLine == -1) {
        set(kQspElementDial, 0, true);
        set(kQspElementHangup, 1, false);
    } else if (const TLineInfo* line = Record(m_nCurrentLine)) {
        set(kQspElementDial, line->transferMode ? 1 : 0, !line->transferMode);
        set(kQspElementHangup, line->transferMode ? 1 : 0, !line->transferMode);
    } else {
        // A selected line that has no record yet can dial only when the active menu has something
        // to call.
        const bool callable = m_elements.ActiveMenuHasCallableEntry();
        set(kQspElementDial, callable ? 0 : 1, callable);
        set(kQspElementHangup, 1, false);
    }
    // A ringing call is always something for the dial key to do: it answers the call, also in a
    // conference, while a transfer is typed or on a line still waiting for its record.
    if (HookAnyLineIncoming()) set(kQspElementDial, 0, true);
}

bool CQspCallLines::HasVoiceMail(int32_t proxyId) const {
    if (proxyId < 0 || !m_host.accounts) return false;
    // Loads a copy of the account through the callback. An unknown id or a negative one means no
    // voice mail.
    CQspProxyInfo account;
    return m_host.accounts(proxyId, account) && account.HasVoiceMail();
}

void CQspCallLines::UpdateRingingDisplay(uint64_t now, bool repaint) {
    std::vector<const TLineInfo*> ringing;
    for (auto* pos = m_lines.GetHeadPosition(); pos != nullptr;) {
        const TLineInfo* line = m_lines.GetNext(pos);
        if (IsIncoming(line->state)) ringing.push_back(line);
    }
    int32_t shown = m_nRingingLineShown;
    if (ringing.empty()) {
        shown = -1;
        m_bIncomingDisplay = false;
    } else {
        if (m_elements.HasIncomingCallImage()) {
            m_bIncomingDisplay = true;
            // The phase time moves on only when more than 500 ms have passed since it was last
            // set.
            if (now > m_nIncomingPhaseTime + 500) m_nIncomingPhaseTime = now;
        }
        const uint64_t interval = m_nIncomingFlashInterval;
        if (interval != 0) {
            const uint64_t n = ringing.size();
            // The lines take turns for one interval each. Example: an interval of 1000 ms, two
            // ringing lines and now=3500 give (3500 % 2000)/1000 = 1, so the second ringing line
            // in map order. With an interval of 0 the shown line stays as it was.
            shown = ringing[static_cast<size_t>((now % (interval * n)) / interval)]->lineId;
        }
    }
    // The buttons below change only when the shown ringing line changes, so a steady ring does not
    // reset them on every tick.
    if (shown == m_nRingingLineShown) return;
    m_nRingingLineShown = shown;
    // A press left on Ignore or Send to Voice Mail belonged to the previous ringing line, so it is
    // released.
    for (int32_t element : {kQspElementIgnore, kQspElementSendToVoiceMail})
        if (m_elements.IsElementPressed(element)) m_elements.SetElementPressed(element, false, false);
    const TLineInfo* line = shown != -1 ? Record(shown) : nullptr;
    m_elements.SetElementVisible(kQspElementIgnore, shown != -1 && m_bAllowIgnore);
    m_elements.SetElementVisible(kQspElementSendToVoiceMail, shown != -1 && m_bAllowSendToVoiceMail &&
                                                                 line != nullptr && HasVoiceMail(line->proxyId));
    m_elements.RefreshElementToolTip(kQspElementIgnore);
    m_elements.RefreshElementToolTip(kQspElementSendToVoiceMail);
    if (repaint) Repaint();
}

// ---- notifications ---------------------------------------------------------------------------

void CQspCallLines::NotifyLineState(uint32_t lineId, uint32_t proxyId, uint32_t state, bool popUp) {
    if (m_bClosing) return;
    // A state notification creates the record when the line has none yet.
    TLineInfo* line = FindLine(LineId(lineId), false, false);
    if (line == nullptr) return;
    const uint64_t now = m_clock();
    // A proxy id of all ones leaves the line's proxy as it was.
    if (proxyId != static_cast<uint32_t>(-1)) line->proxyId = static_cast<int32_t>(proxyId);
    if (popUp) m_bPopToTopPending = true;
    line->state = state;
    const auto lineState = static_cast<int32_t>(state);
    // The connect time is set once, at the first in-call state. The end time is set only after a
    // connect, and also once, so call durations span the first connect to the first end.
    if (QspIsLineStateInCall(lineState) && line->connectTime == 0) line->connectTime = now;
    if (QspIsLineStateCallOver(lineState)) {
        MetersToZero();
        if (line->connectTime != 0 && line->endTime == 0) line->endTime = now;
    }
    line->dialTone = QspIsLineStateDialTone(lineState);
    line->connected = QspIsLineStateConnected(lineState);
    // Leaving the in-call states ends any transfer being typed.
    if (!QspIsLineStateInCall(lineState)) {
        line->transferMode = false;
        line->transferDigits.Empty();
    }
    // The SIP module sends why a hold, a resume or a transfer failed and at once the state the call
    // went back to: a state that says only that the call is still up leaves the reason for the
    // person to read; one the person must see (the call ends, a new call) replaces it.
    line->messageKept = line->messageKept && QspIsLineStateInCall(lineState);
    const CLbString text = QspMessageText(QspLineStateMessageKey(state));
    if (!text.IsEmpty() && !line->messageKept) line->statusText = text;
    // Reselecting the current line redraws keys, codec and secure images and moves no selection.
    SelectLine(m_nCurrentLine);
    UpdateCallButtons();
    UpdateRingingDisplay(now, false);
    Repaint();
    // The hook is told last, after the record's new state is in place, so its ring check sees the
    // change.
    m_hook.UpdateRing();
}

void CQspCallLines::NotifyLineMessage(uint32_t lineId, const char* text) {
    if (m_bClosing) return;
    if (TLineInfo* line = FindLine(LineId(lineId), false, false)) {
        line->statusText = text != nullptr ? text : "";
        // A message arriving during a call is kept over later in-call state texts; one arriving
        // outside a call is replaced by the next state text.
        line->messageKept = QspIsLineStateInCall(static_cast<int32_t>(line->state));
    }
    Repaint();
}

void CQspCallLines::NotePersonActed(int32_t id) {
    TLineInfo* line = Record(id);
    // Once the person acts on the line, the kept message gives way to the text of the line's
    // current state.
    if (line == nullptr || !line->messageKept) return;
    line->messageKept = false;
    const CLbString text = QspMessageText(QspLineStateMessageKey(line->state));
    if (!text.IsEmpty()) line->statusText = text;
    Repaint();
}

void CQspCallLines::NotifyLineHungUp(uint32_t lineId) {
    if (m_bClosing) return;
    const int32_t id = LineId(lineId);
    TLineInfo* line = FindLine(id, true, false);
    if (line == nullptr) return;
    const uint64_t now = m_clock();
    if (line->connectTime != 0 && line->endTime == 0) line->endTime = now;
    ResetCodecFlags(*line);
    const bool wasMember = m_bConferencingOn && line->conferenceMember;
    line->state = eLineStateIdle;
    line->transferMode = false;
    line->transferDigits.Empty();
    line->conferenceMember = false;
    // The record leaves the map but is not freed: it becomes the scratch line and replaces, and
    // frees, the previous one.
    m_lines.RemoveKey(id);
    delete m_pScratchLine;
    m_pScratchLine = line;
    // Ending the selected line selects none; ending another line keeps the selection.
    int32_t next = id == m_nCurrentLine ? -1 : m_nCurrentLine;
    // The selected member of a conference of two ended: the other call is the one left to talk
    // to, and the SIP module keeps it; selecting none here would ask it to hold that call.
    if (wasMember && id == m_nCurrentLine && GetConferenceMemberCount() == 1) next = FirstConferenceMember()->lineId;
    SelectLine(next);
    MetersToZero();
    UpdateCallButtons();
    Repaint();
    if (m_pHTTPCalls != nullptr) {
        CLbString user, password;
        // Without a credentials callback the balance is requested with empty user and password.
        if (m_host.loginCredentials) m_host.loginCredentials(&user, &password);
        m_pHTTPCalls->UpdateBalance(user.GetUTF8(), password.GetUTF8());
    }
    m_hook.UpdateRing();
    UpdateRingingDisplay(now, true);
    const int32_t element = LineElement(id);
    // The line key's caller-name suffix is cleared.
    if (element != kQspNoElement) m_elements.SetElementToolTip(element, CLbString());
}

void CQspCallLines::NotifyRequestLineSelect(uint32_t line) {
    if (m_bClosing) return;
    SelectLine(LineId(line));
}

void CQspCallLines::NotifyLineCallerID(uint32_t lineId, const char* name, const char*, const char* address) {
    if (m_bClosing) return;
    // Caller id only fills an existing record; it never creates one.
    TLineInfo* line = FindLine(LineId(lineId), true, false);
    if (line == nullptr) return;
    line->callerName = name != nullptr ? name : "";
    line->callerAddress = address != nullptr ? address : "";
    const int32_t element = LineElement(line->lineId);
    if (element != kQspNoElement && m_elements.HasElement(element) && !line->callerName.IsEmpty()) {
        CLbString suffix(" - ");
        suffix += line->callerName;
        m_elements.SetElementToolTip(element, suffix);
    }
    Repaint();
}

void CQspCallLines::NotifyUsingCodec(uint32_t lineId, uint32_t magicNumber) {
    if (m_bClosing) return;
    TLineInfo* line = FindLine(LineId(lineId), true, false);
    if (line == nullptr) return;
    // The flag is set for each position whose magic number matches. A record with more flags than
    // known codecs gets 0 past the list.
    for (size_t i = 0; i < line->codecFlags.size(); ++i)
        line->codecFlags[i] =
            i < m_codecMagicNumbers.size() && m_codecMagicNumbers[i] == static_cast<int32_t>(magicNumber);
    SelectLine(m_nCurrentLine);
    Repaint();
}

void CQspCallLines::NotifyRegister(uint32_t state, const std::string& answer) {
    if (m_bClosing) return;
    // A number saved until registration is dialled as soon as registration succeeds.
    if (state == eQspRegistered && m_host.takePendingDialString) {
        const CLbString number = m_host.takePendingDialString();
        if (!number.IsEmpty()) DialNumber(number);
    }
    const char* key = QspRegisterMessageKey(state, m_bExitRequested);
    // An empty message key leaves the status, hint and hint status as they were.
    if (key[0] != '\0') {
        m_strStatusText = QspMessageText(key);
        m_strStatusHint = QspRegisterHintText(state, m_bExitRequested, answer);
        m_strHintStatus = m_strStatusText;
    }
    Repaint();
}

void CQspCallLines::NotifyRegisterForProxyID(uint32_t proxyId, uint32_t state) {
    if (m_bClosing) return;
    if (state == eQspRegistered) {
        // A success arriving after exit was requested is not recorded. Registering, or a failure,
        // removes the proxy; other states leave the entry as it is.
        if (!m_bExitRequested) m_registeredProxies[proxyId] = true;
    } else if (state == eQspRegistering || QspIsRegistrationFailure(static_cast<int32_t>(state))) {
        m_registeredProxies.erase(proxyId);
    }
}

void CQspCallLines::NotifyBurrows(uint32_t state) {
    if (m_bClosing) return;
    const CLbString connecting = QspMessageText("ui_messages:ConnectingBurrows");
    const CLbString connected = QspMessageText("ui_messages:ConnectedBurrows");
    if (state == 1) m_strStatusText = connecting;
    else if (state == 2) m_strStatusText = connected;
    else if (state == 0 && (m_strStatusText == connecting || m_strStatusText == connected)) m_strStatusText.Empty();
    Repaint();
}

void CQspCallLines::NotifyLevels(uint32_t speaker, uint32_t microphone) {
    if (m_bClosing || !m_elements.HasMeters()) return;
    // With greyness on and the window out of focus, the meters show 0 whatever the levels.
    if (m_nInactiveGreyness != 0 && !m_elements.MainWindowHasFocus()) speaker = microphone = 0;
    m_elements.SetMeterLevel(kQspElementMicrophoneMeter, microphone);
    m_elements.SetMeterLevel(kQspElementSpeakerMeter, speaker);
    m_bLevelsShown = speaker != 0 || microphone != 0;
    m_nLevelsTime = m_clock();
}

void CQspCallLines::FallBackLevels(uint64_t now) {
    // Levels not refreshed for kLevelsStaleMs are dropped to 0, and only once, through the shown
    // flag.
    if (!m_bLevelsShown || m_bClosing || now < m_nLevelsTime + kLevelsStaleMs) return;
    m_bLevelsShown = false;
    m_elements.SetMeterLevel(kQspElementMicrophoneMeter, 0);
    m_elements.SetMeterLevel(kQspElementSpeakerMeter, 0);
}

void CQspCallLines::NotifyEnableConferencing(bool on) {
    if (m_bClosing) return;
    m_bConferencingOn = on;
    m_elements.SetElementPressed(kQspElementConference, on, false);
    // Turning conferencing on or off clears every member flag. Turning it on selects no line,
    // which counts as conference mode.
    for (auto* pos = m_lines.GetHeadPosition(); pos != nullptr;) m_lines.GetNext(pos)->conferenceMember = false;
    SelectLine(on ? -1 : m_nCurrentLine);
}

void CQspCallLines::NotifyEnableConferencingForLine(uint32_t lineId, bool on) {
    if (m_bClosing || !m_bConferencingOn) return;
    TLineInfo* line = FindLine(LineId(lineId), true, false);
    if (line == nullptr) return;
    line->conferenceMember = on;
    // Removing a member keeps the current selection only when the selection is no longer in
    // conference mode; otherwise no line is selected.
    SelectLine(!on && !IsConferenceMode() ? m_nCurrentLine : -1);
}

void CQspCallLines::NotifySecureMode(uint32_t lineId, uint32_t mode, const char* text) {
    if (m_bClosing) return;
    TLineInfo* line = FindLine(LineId(lineId), true, false);
    if (line == nullptr) return;
    line->secureMode = mode;
    line->secureText = text != nullptr ? text : "";
    SelectLine(m_nCurrentLine);
}

void CQspCallLines::NotifyAudioState(uint32_t state) {
    if (m_bClosing) return;
    const bool changed = state != m_nAudioState;
    m_nAudioState = state;
    const char* key = QspAudioStateMessageKey(state);
    // State 0 replaces the status only when the state changed, so a repeated idle report keeps
    // other status text.
    if (key[0] != '\0' && (state != 0 || changed)) m_strStatusText = QspMessageText(key);
    if (changed && m_host.addDiagnostics) {
        CLbString entry(m_strStatusText);
        // Each change is logged as the status followed by a blank line.
        entry += "\r\n\r\n";
        m_host.addDiagnostics(entry);
    }
    Repaint();
}

void CQspCallLines::NotifyNATMode(bool discovering, uint32_t firewallType) {
    // During exit, NAT discovery no longer overwrites the status.
    if (m_bClosing || m_bExitRequested) return;
    m_strStatusText = discovering ? QspMessageText("ui_messages:DiscoveringNAT") : QspGetFirewallTypeText(firewallType);
    Repaint();
}

void CQspCallLines::NotifyMWIInformation(uint32_t proxyId, uint32_t count, uint32_t urgent) {
    if (m_bClosing) return;
    // Counts are kept per proxy. A report of zero messages and zero urgent ones removes the proxy.
    if (count == 0 && urgent == 0) m_waitingMessages.erase(proxyId);
    else m_waitingMessages[proxyId] = {count, urgent};
    if (!m_elements.HasElement(kQspElementMwi)) return;
    // Counts come from the network: their sum saturates rather than wrapping to a small number.
    uint64_t total = 0, totalUrgent = 0;
    for (const auto& [id, waiting] : m_waitingMessages) {
        total += waiting.count;
        totalUrgent += waiting.urgent;
    }
    // The totals are summed in 64 bits. Example: proxies with 4000000000 and 1000000000 give
    // 5000000000, shown as UINT32_MAX.
    const auto clamp = [](uint64_t n) { return static_cast<uint32_t>(std::min<uint64_t>(n, UINT32_MAX)); };
    const bool lit = total != 0;
    m_elements.SetElementVisible(kQspElementMwi, lit);
    m_elements.SetElementToolTip(kQspElementMwi,
                                 lit ? QspMWIToolTipSuffix(clamp(total), clamp(totalUrgent)) : CLbString());
}

// ---- dialling --------------------------------------------------------------------------------

void CQspCallLines::AddDialDigit(char c) {
    if (m_bClosing) return;
    TLineInfo* line = m_nCurrentLine != -1 ? Record(m_nCurrentLine) : nullptr;
    // With no record for the selected line, a dialable line is found or created and selected.
    if (line == nullptr) line = FindLine(FindDialableLineId(), false, true);
    if (line == nullptr) return;
    // A call in progress takes no digits unless a transfer is being typed.
    if (!line->transferMode && !QspIsLineStateFree(static_cast<int32_t>(line->state))) return;
    CLbString& target = line->transferMode ? line->transferDigits : line->dialString;
    QspAddDialCharacter(target, m_digitEntry, c);
    // The SIP module hears only about the line's own dial string, with a flag for whether it still
    // holds digits; transfer digits are not reported.
    if (!line->transferMode && m_pSIPProtocol != nullptr)
        m_pSIPProtocol->RequestDigitDialed(static_cast<uint32_t>(line->lineId), !target.IsEmpty());
    UpdateCompletion(*line);
    UpdateCallButtons();
    Repaint();
}

void CQspCallLines::AppendToDialString(const CLbString& text) {
    if (m_bClosing || text.IsEmpty()) return;
    TLineInfo* line = m_nCurrentLine != -1 ? Record(m_nCurrentLine) : nullptr;
    if (line == nullptr) line = FindLine(FindDialableLineId(), false, true);
    if (line == nullptr) return;
    if (!line->transferMode && !QspIsLineStateFree(static_cast<int32_t>(line->state))) return;
    CLbString& target = line->transferMode ? line->transferDigits : line->dialString;
    // The text is cut so that the string stays within kQspMaxDialStringBytes. A string with L
    // bytes takes at most max − L more, and a full string takes none.
    const size_t length = static_cast<size_t>(target.GetLength());
    if (length >= kQspMaxDialStringBytes) return;
    std::string fitting(text.GetUTF8());
    QspCutToBytes(fitting, kQspMaxDialStringBytes - length);
    if (fitting.empty()) return;
    target += fitting.c_str();
    if (!line->transferMode && m_pSIPProtocol != nullptr)
        m_pSIPProtocol->RequestDigitDialed(static_cast<uint32_t>(line->lineId), !target.IsEmpty());
    UpdateCompletion(*line);
    UpdateCallButtons();
    Repaint();
}

void CQspCallLines::DeleteScratchLine() {
    delete m_pScratchLine;
    m_pScratchLine = nullptr;
}

void CQspCallLines::UpdateCompletion(TLineInfo& line) {
    // The completion is looked up from the typed prefix of whichever string the line is editing.
    line.completion = QspFindCompletion(m_dialledNumbers, line.transferMode ? line.transferDigits : line.dialString);
}

bool CQspCallLines::MakeDialURI(CLbString& text, int32_t* proxyId, int32_t preferred) {
    TQspDialOptions options = m_host.dialOptions();
    // Dial URIs are allowed only when both the dial options and this module's own setting allow
    // them.
    options.allowDialURI = options.allowDialURI && m_bAllowDialURI;
    return QspMakeDialURI(text, proxyId, preferred, options, m_host.accounts);
}

void CQspCallLines::Dial(bool dial) {
    // Nothing is dialled in a conference, with no line selected, or while a transfer is typed.
    if (m_bClosing || IsConferenceMode() || m_nCurrentLine == -1) return;
    TLineInfo* line = Record(m_nCurrentLine);
    if (line == nullptr || line->transferMode) return;
    const int32_t id = line->lineId;
    bool hangUp = false;
    CLbString number;
    // At dial tone, dialling with an empty string first tries the active menu entry and hangs up
    // when there is none; a hang-up request hangs up. Off dial tone only a hang-up does anything.
    if (line->dialTone) {
        if (dial && line->dialString.IsEmpty()) {
            if (m_elements.DialActiveMenuEntry()) return;
            hangUp = true;
        } else if (dial) {
            number = line->dialString;
        } else {
            hangUp = true;
        }
    } else if (!dial) {
        hangUp = true;
    }
    bool emptyDialled = false;
    if (!number.IsEmpty()) {
        const CLbString typed(number);
        const bool clean = QspIsServiceNumber(number, "special_dial_numbers:CleanRegistry");
        const bool hidden = !clean && QspIsServiceNumber(number, "special_dial_numbers:LoadHiddenMenuSettings");
        if (clean || hidden) {
            bool done = true;
            if (clean) {
                // The settings are copied aside before they go; without the copy nothing goes.
                done = m_host.cleanRegistry && m_host.cleanRegistry();
                emptyDialled = done;
            } else {
                QspSetSettingInt(CLbString("menu_settings:LoadHiddenSettings"), 1, false);
            }
            hangUp = true;
            NotifyLineMessage(static_cast<uint32_t>(id),
                              QspMessageText(done ? "ui_messages:CommandExecuted" : "ui_messages:CallNotApproved"));
        } else {
            int32_t proxyId = 0;
            // A number that cannot be made into a URI is refused, with a message, and the line is
            // hung up.
            if (!MakeDialURI(number, &proxyId, line->proxyId)) {
                NotifyLineMessage(static_cast<uint32_t>(id), QspMessageText("ui_messages:CallNotApproved"));
                hangUp = true;
            } else {
                SelectLine(id);
                line->proxyId = proxyId;
                if (m_pSIPProtocol != nullptr)
                    m_pSIPProtocol->RequestCall(static_cast<uint32_t>(id), number.GetUTF8(),
                                                static_cast<uint32_t>(proxyId), nullptr);
                // The text as typed is remembered for redial, not the URI built from it.
                m_strLastDialled = typed;
                m_elements.SetElementVisible(kQspElementRedial, true);
                m_elements.RefreshElementToolTip(kQspElementRedial);
            }
        }
    }
    if (hangUp) HangUp(id);
    if (!m_strLastDialled.IsEmpty()) {
        if (emptyDialled) m_dialledNumbers.RemoveAll();
        else QspRememberDialledNumber(m_dialledNumbers, m_strLastDialled);
    }
    Repaint();
}

void CQspCallLines::DialNumber(const CLbString& text) {
    if (m_bClosing || text.IsEmpty()) return;
    CLbString uri(text);
    int32_t proxyId = 0;
    // The URI is built with no preferred account. A number that cannot be dialled, or a lack of a
    // free line, drops the request.
    if (!MakeDialURI(uri, &proxyId, -1)) return;
    const int32_t id = FindFreeLineId();
    if (id == -1) return;
    TLineInfo* line = FindLine(id, false, true);
    if (line == nullptr) return;
    line->proxyId = proxyId;
    // The call is placed only when the selected record is at dial tone with nothing typed. The
    // typed text is kept as the dial string; the URI is what is sent.
    if (line->dialTone && line->dialString.IsEmpty()) {
        line->dialString = text;
        if (m_pSIPProtocol != nullptr)
            m_pSIPProtocol->RequestCall(static_cast<uint32_t>(id), uri.GetUTF8(), static_cast<uint32_t>(proxyId),
                                        nullptr);
    }
}

// ---- tick and exit -----------------------------------------------------------------------------

void CQspCallLines::RefreshLineDisplay(uint64_t now) {
    // At most one refresh per second. With greyness on and the window out of focus, at most one
    // every 10 seconds.
    if (now <= m_nLastLineRefresh + 1000) return;
    if (m_nInactiveGreyness != 0 && !m_elements.MainWindowHasFocus() && now <= m_nLastLineRefresh + 10000) return;
    m_nLastLineRefresh = now;
    const TLineInfo* line = Record(m_nShownLine);
    // After a hang-up, the scratch line of the shown id stands in for the removed record.
    if (line == nullptr && m_pScratchLine != nullptr && m_pScratchLine->lineId == m_nShownLine) line = m_pScratchLine;
    // Only a call that has connected and not ended repaints, because its running duration is the
    // only thing that changes with time.
    if (line != nullptr && line->connectTime != 0 && line->endTime == 0) Repaint();
}

void CQspCallLines::RequestExit() {
    // Requests after the first do nothing, so the exit time stays at the first request.
    if (m_bExitRequested) return;
    m_bExitRequested = true;
    m_nExitTime = m_clock();
    for (auto* pos = m_lines.GetHeadPosition(); pos != nullptr;) HangUp(m_lines.GetNext(pos)->lineId);
    if (m_pSIPProtocol != nullptr) m_pSIPProtocol->NotifyApplicationClose();
}

bool CQspCallLines::IsExitComplete(uint64_t now) const {
    if (!m_bExitRequested) return false;
    const uint64_t elapsed = now >= m_nExitTime ? now - m_nExitTime : 0;
    // With no line left there is nothing to settle: the quit need not wait.
    return (m_bProtocolShutDown && (elapsed >= kExitSettleMs || m_lines.GetCount() == 0)) || elapsed >= kExitDeadlineMs;
}

bool CQspCallLines::TakePopToTop() {
    // The flag is read and cleared together, so each pending pop-up is reported once.
    const bool pending = m_bPopToTopPending;
    m_bPopToTopPending = false;
    return pending;
}

// ---- hook host -----------------------------------------------------------------------------------

int32_t CQspCallLines::HookLineState(int32_t line) const {
    const TLineInfo* record = Record(line);
    return record != nullptr ? static_cast<int32_t>(record->state) : -1;
}

bool CQspCallLines::HookAnyLineIncoming() const {
    for (auto* pos = m_lines.GetHeadPosition(); pos != nullptr;)
        if (IsIncoming(m_lines.GetNext(pos)->state)) return true;
    return false;
}

bool CQspCallLines::SelectRingingLine() {
    // Hidden lines are searched too, lowest id first.
    for (int32_t line = 1; line <= m_nTotalLinesIncludingHidden; ++line) {
        if (!QspIsLineStateIncomingCall(HookLineState(line))) continue;
        SelectLine(line);
        return true;
    }
    return false;
}

void CQspCallLines::HookSelectDialableLine() { FindLine(FindDialableLineId(), false, true); }

void CQspCallLines::HookSetHangUpAfterFlash(int32_t line) {
    // A line with no record cannot be marked.
    if (TLineInfo* record = Record(line)) record->hangUpAfterFlash = true;
}

bool CQspCallLines::HookHangUpAfterFlash(int32_t line) const {
    const TLineInfo* record = Record(line);
    return record != nullptr && record->hangUpAfterFlash;
}

void CQspCallLines::ShowRedialWhenDialled() {
    // Does nothing until a number has been dialled.
    if (m_strLastDialled.IsEmpty()) return;
    m_elements.SetElementVisible(kQspElementRedial, true);
    m_elements.RefreshElementToolTip(kQspElementRedial);
}
