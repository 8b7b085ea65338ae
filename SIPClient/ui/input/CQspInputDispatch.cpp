/*
 * Routes the main window's input events to the skin's elements and, where no element takes them,
 * to fallbacks in the call lines. Handlers first check the host's modal and closing flags, then
 * walk the elements through Offer. A typed letter becomes a press and release through the element
 * sink, or is appended to the dial string as text; Ctrl and Shift key pairs copy or paste that
 * string. The right-mouse menu is built from the account records and settings and tracked while
 * the host is marked modal. The tool-tip handle, its owner and the last text sent are kept so that
 * only a change reaches the control.
 */
#include "SIPClient/ui/input/CQspInputDispatch.h"

#include <string>
#include <utility>

#include "SIPClient/app/account/CQspProxyInfo.h"
#include "SIPClient/app/program/QspInstanceRecords.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/ui/dial/QspDialURI.h"
#include "SIPClient/ui/dial/QspDigitEntry.h"
#include "SIPClient/ui/elements/QspElementId.h"
#include "SIPClient/ui/skin/CQspSkin.h"
#include "platform/Window.h"
#include "platform/gui/tooltip/ToolTip.h"
#include "platform/gui/window/Clipboard.h"

namespace {

constexpr uint32_t kModShift = 1;
constexpr uint32_t kModCtrl = 2;

// Command ids of the right-mouse menu: accounts 0-9 are 1-10, then the two tools.
constexpr uint32_t kCommandWizard = 11;
constexpr uint32_t kCommandDiagnostics = 12;

// Reads the text from the "ui_messages" section of the settings; the built-in English text is used
// when the setting is absent.
CLbString Message(const char* key, const char* builtIn) {
    return QspGetSettingString(CLbString("ui_messages:") + key, CLbString(builtIn));
}

bool IsLinkElement(uint32_t id) {
    return id == kQspElementHyperlink || id == kQspElementLogo || id == kQspElementHyperlink2;
}

// A printable character other than the space (no C0 or C1 control, no DEL).
bool IsGraphic(uint32_t c) { return c > 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0) && c <= 0x10FFFF; }

// Encodes one code point as UTF-8 by its range: 1 byte below 0x80, 2 below 0x800, 3 below 0x10000,
// otherwise 4. Example: U+00E9 gives 0xC0|(0xE9>>6)=0xC3, then 0x80|(0xE9&0x3F)=0xA9.
std::string Utf8(uint32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// The code points of a UTF-8 text; a malformed byte stands for itself as U+FFFD.
std::vector<uint32_t> CodePoints(const std::string& text) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The lead byte sets the sequence length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3,
        // 11110xxx is 4; any other lead byte, such as a stray continuation byte, gives 0 and
        // becomes U+FFFD.
        size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > text.size()) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // Keeps the payload bits of the lead byte, and each continuation byte adds six more.
        // Example: C3 A9 gives 0x03, then (0x03<<6)|0x29 = 0xE9.
        uint32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        bool ok = true;
        for (size_t k = 1; k < n; ++k) {
            const auto t = static_cast<unsigned char>(text[i + k]);
            if ((t >> 6) != 2) ok = false;
            c = (c << 6) | (t & 0x3F);
        }
        out.push_back(ok ? c : 0xFFFD);
        // After a bad continuation byte only the lead byte is used up, so the next byte is decoded
        // again as a possible lead byte and no valid character is lost.
        i += ok ? n : 1;
    }
    return out;
}

// Compares without case, and only when the prefix fits, so a prefix longer than the text never
// matches.
bool StartsWithNoCase(const CLbString& text, const CLbString& prefix) {
    return prefix.GetLength() <= text.GetLength() && text.Left(prefix.GetLength()).Compare(prefix, true) == 0;
}

}  // namespace

CQspInputDispatch::CQspInputDispatch(CQspCallLines& lines, CQspSkin& skin, IQspUIHost& host,
                                     IQspMenuWindows& menuWindows, IQspDialogWindows& dialogWindows,
                                     IQspUIElementSink& sink)
    : m_lines(lines), m_skin(skin), m_host(host), m_menuWindows(menuWindows), m_dialogWindows(dialogWindows),
      m_sink(sink) {
    // TPM_RETURNCMD makes the platform call return the chosen item's id instead of posting a
    // command message. A menu closed without a choice returns 0, which matches no command below.
    m_menuTracker = [](vplat::HMENU menu, int32_t x, int32_t y, vplat::HWND owner) {
        return static_cast<uint32_t>(
            vplat::TrackPopupMenu(menu, vplat::TPM_RETURNCMD | vplat::TPM_RIGHTBUTTON, x, y, 0, owner, nullptr));
    };
}

CQspInputDispatch::~CQspInputDispatch() {
    // The handle is skipped once its window is gone, so a control already destroyed along with its
    // owner is not destroyed again.
    if (m_hToolTip != 0 && vplat::IsWindow(m_hToolTip)) vplat::DestroyWindow(m_hToolTip);
}

// While a modal menu or dialog runs, or the program closes, key, character and button-down events
// are dropped.
bool CQspInputDispatch::Dropped() const { return m_host.IsModal() || m_host.IsClosing(); }

// Order is every button by id, then the sliders, then the meters. Null slots are skipped, and the
// first element that returns true ends the walk.
bool CQspInputDispatch::Offer(const std::function<bool(IQspUIElement&)>& handle) {
    for (CQspButton* button : m_skin.buttons)
        if (button != nullptr && handle(*button)) return true;
    for (CQspScrollBar* slider : m_skin.sliders)
        if (slider != nullptr && handle(*slider)) return true;
    for (CQspMeterBar* meter : m_skin.meters)
        if (meter != nullptr && handle(*meter)) return true;
    return false;
}

// ---- keys and characters -------------------------------------------------------------------------

void CQspInputDispatch::OnKeyDown(uint32_t key, uint32_t modifier) {
    if (Dropped()) return;
    // The clipboard keys are checked even when an element took the key, because Offer's result is
    // not used here.
    Offer([&](IQspUIElement& e) { return e.OnKeyDown(key, modifier); });
    OnClipboardKey(key, modifier);
}

void CQspInputDispatch::OnKeyUp(uint32_t key, uint32_t modifier) {
    if (Dropped()) return;
    // Every element hears it, so every button that this key holds lets go.
    Offer([&](IQspUIElement& e) {
        e.OnKeyUp(key, modifier);
        return false;
    });
}

// Folds lower case to upper case, then indexes the keypad table from 'A'. Example: 's' becomes
// 'S', index 18, which gives '7'. Any character outside A–Z, digits included, gives 0.
char CQspInputDispatch::LetterDigit(uint32_t character) {
    // The telephone keypad (ITU-T E.161).
    static const char kDigits[] = "22233344455566677778889999";
    if (character >= 'a' && character <= 'z') character -= 'a' - 'A';
    return character >= 'A' && character <= 'Z' ? kDigits[character - 'A'] : 0;
}

void CQspInputDispatch::OnChar(uint32_t character) {
    if (Dropped()) return;
    // An element that takes the character, for example a focused entry field, stops all of the
    // dial handling below.
    if (Offer([&](IQspUIElement& e) { return e.OnChar(character); })) return;
    if (m_lines.IsDialURIAllowed()) {
        // The space bar switches between keeping letters and turning them into keypad digits. A
        // setting marked permanent cannot be changed, so the space then does nothing.
        if (character == ' ') {
            const CLbString key("settings:LettersToDigitMode");
            if (QspIsPermanentSetting(key)) return;
            m_lines.SetLettersMode(!m_lines.IsLettersMode());
            // The setting stores the inverse of letters mode: 0 means typed letters are kept as
            // letters, which LoadUISettings reads back as letters-to-digits being off.
            QspSetSettingInt(key, m_lines.IsLettersMode() ? 0 : 1, false);
            return;
        }
        if (m_lines.IsLettersMode()) {
            // Letters mode appends every printable character as UTF-8 text; the space and control
            // characters are dropped.
            if (IsGraphic(character)) m_lines.AppendToDialString(CLbString(Utf8(character).c_str()));
            return;
        }
    }
    const char digit = LetterDigit(character);
    if (digit == 0) return;
    // The keypad digit's value is used as the element id, so '7' presses element 7. The press (1)
    // and the release (0) are sent back to back, like a click on that key.
    const auto element = static_cast<uint32_t>(digit - '0');
    m_sink.NotifyElementPressed(element, 1);
    m_sink.NotifyElementPressed(element, 0);
}

void CQspInputDispatch::PollPushToTalkKey() {
    const uint32_t key = m_skin.pushToTalkKey;
    // The high bit of GetAsyncKeyState's result is set while the key is physically down, whichever
    // window has focus. The key is therefore polled from the tick instead of waiting for window
    // messages.
    const bool down = (static_cast<uint16_t>(vplat::GetAsyncKeyState(key)) & 0x8000) != 0;
    // Only a change of state is reported, so holding the key gives one key-down, and letting go
    // gives one key-up.
    if (down && !m_bPushToTalkDown) {
        m_bPushToTalkDown = true;
        OnKeyDown(key, 0);
    } else if (!down && m_bPushToTalkDown) {
        m_bPushToTalkDown = false;
        OnKeyUp(key, 0);
    }
}

// ---- mouse and tool tips -------------------------------------------------------------------------

bool CQspInputDispatch::OnLButtonDown(TQspPoint point) {
    if (Dropped()) return false;
    return Offer([&](IQspUIElement& e) { return e.OnLButtonDown(point); });
}

void CQspInputDispatch::OnLButtonUp(TQspPoint point) {
    // Only a modal state blocks the release. While the program closes, the release still reaches
    // the elements so that a held button can let go.
    if (m_host.IsModal()) return;
    Offer([&](IQspUIElement& e) { return e.OnLButtonUp(point); });
}

void CQspInputDispatch::OnMouseMove(TQspPoint point, const CLbString& shortened) {
    if (m_host.IsModal()) return;
    CLbString tip;
    // Every element sees the move. Tips are collected from all of them, and the last element in
    // order with a non-empty tip wins.
    Offer([&](IQspUIElement& e) {
        e.OnMouseMove(point);
        CLbString text = e.GetToolTip(point);
        if (!text.IsEmpty()) tip = std::move(text);
        return false;
    });
    // With no element tip, the text the window passes in is shown instead; the empty string hides
    // the tip.
    if (tip.IsEmpty()) tip = shortened;
    // An unchanged text is not sent again, so moving within one element does not restart the
    // control's display.
    if (tip.Compare(m_strToolTip) == 0) return;
    UpdateToolTipText(tip);
    m_strToolTip = tip;
}

vplat::HWND CQspInputDispatch::CreateToolTipControl(vplat::HWND owner) {
    // Returns 0 when the control class cannot be registered or the window cannot be made.
    // UpdateToolTipText and SetElementToolTip then do nothing, because they check for a 0 handle.
    if (!vplat::RegisterToolTipClass()) return 0;
    vplat::HWND control =
        vplat::CreateWindowEx(0, vplat::TOOLTIPS_CLASS, nullptr,
                              vplat::WS_POPUP | vplat::TTS_ALWAYSTIP | vplat::TTS_NOPREFIX, 0, 0, 0, 0, owner, nullptr);
    if (control == 0) return 0;
    vplat::SetWindowPos(control, vplat::HWND_TOPMOST, 0, 0, 0, 0,
                        vplat::SWP_NOMOVE | vplat::SWP_NOSIZE | vplat::SWP_NOACTIVATE);
    vplat::TOOLINFO info;
    // TTF_IDISHWND makes the whole owner window the one tool, with the owner handle as its id.
    // TTF_SUBCLASS lets the control see the owner's mouse messages without forwarding.
    info.uFlags = vplat::TTF_IDISHWND | vplat::TTF_SUBCLASS | vplat::TTF_TRANSPARENT;
    info.hwnd = owner;
    info.uId = owner;
    info.lpszText = "";
    vplat::SendMessage(control, vplat::TTM_ADDTOOLW, 0, reinterpret_cast<intptr_t>(&info));
    // A long text (a far end's whole reason) wraps at the phone's width, not past the screen.
    if (m_skin.background.width > 0) vplat::SendMessage(control, vplat::TTM_SETMAXTIPWIDTH, 0, m_skin.background.width);
    m_hToolTip = control;
    m_hToolTipOwner = owner;
    return control;
}

void CQspInputDispatch::UpdateToolTipText(const CLbString& text) {
    if (m_hToolTip == 0) return;
    // The control is deactivated before the text is emptied and activated again only after a
    // non-empty text is in place, so an empty tip never pops up.
    if (text.IsEmpty()) vplat::SendMessage(m_hToolTip, vplat::TTM_ACTIVATE, 0, 0);
    vplat::TOOLINFO info;
    info.hwnd = m_hToolTipOwner;
    info.uId = m_hToolTipOwner;
    info.lpszText = text.GetUTF8();
    vplat::SendMessage(m_hToolTip, vplat::TTM_UPDATETIPTEXTW, 0, reinterpret_cast<intptr_t>(&info));
    if (!text.IsEmpty()) vplat::SendMessage(m_hToolTip, vplat::TTM_ACTIVATE, 1, 0);
}

void CQspInputDispatch::SetElementToolTip(uint32_t elementId, const char* suffix) {
    // The G.723 button never shows a tip (its codec is not offered).
    if (elementId == kQspElementG723 || elementId >= kQspElementCount) return;
    CQspButton* button = m_skin.Button(elementId);
    if (button == nullptr || m_hToolTip == 0) return;
    const char* name = g_QspElementTable[elementId].name;
    if (name == nullptr) return;
    const CLbString section(name);
    // The tip text and the on-screen area both come from the settings section named after the
    // element.
    CLbString text = QspGetSettingString(section + ":ToolTip", CLbString());
    const TQspSettingRect area = QspGetSettingRect(section);
    const CLbString tail = suffix != nullptr ? CLbString(suffix) : button->GetToolTipSuffix();
    // An element that cannot be pointed at, or a link that goes nowhere, shows no tip.
    if (area.width <= 0 || area.height <= 0) text.Empty();
    if (IsLinkElement(elementId) && QspGetSettingString(section + ":href", CLbString()).IsEmpty()) text.Empty();
    if (button->IsVisible() && !text.IsEmpty()) {
        button->SetToolTip(text);
        button->SetToolTipSuffix(tail);
    } else {
        button->SetToolTip(CLbString());
        button->SetToolTipSuffix(CLbString());
    }
}

// ---- right-mouse menu ----------------------------------------------------------------------------

void CQspInputDispatch::ShowRightMouseMenu(TQspPoint point) {
    if (m_host.IsModal()) return;
    // Command ids follow this layout: account index + 1, then kCommandWizard and
    // kCommandDiagnostics. Any other value, including 0 for no choice, runs nothing.
    vplat::HMENU menu = vplat::CreatePopupMenu();
    if (menu == nullptr) return;
    bool accounts = false;
    if (QspGetSettingBool(CLbString("right_mouse_menu:show_proxy_information"), true)) {
        for (int32_t index = 0; index < kQspDialAccountCount; ++index) {
            CQspProxyInfo* record = m_host.GetAccountRecord(index);
            if (record == nullptr) continue;
            // A direct-dial account with no domain is labelled as direct dial. Index 0 is labelled
            // as the default, and every other index is labelled "Proxy " with the index appended.
            const bool directDial = record->m_bDirectDialIP != 0;
            CLbString text = record->GetDomain();
            if (directDial && text.IsEmpty()) text = Message("RightMouseDirectDialIP", "Direct Dial IP");
            CLbString label =
                index == 0 ? Message("RightMouseDefault", "(default)") : Message("RightMouseProxy", "Proxy ");
            if (index != 0) label += index;
            label += " - ";
            label += text;
            uint32_t flags = vplat::MF_STRING;
            // Only a usable account gets a check mark and a status. A registered, direct-dial or
            // non-registering account shows why it can be used; otherwise the account shows
            // "Registering..." when its proxy resolves and "Incomplete settings" when it does not.
            if (QspIsDialAccountUsable(*record)) {
                flags |= vplat::MF_CHECKED;
                const bool registers = record->ShouldRegister();
                CLbString status;
                if (m_lines.IsProxyRegistered(static_cast<uint32_t>(index)) || directDial || !registers) {
                    status = directDial  ? Message("RightMouseDirectDialIPRegistered", "Direct dial")
                             : registers ? Message("RightMouseRegistered", "Registered")
                                         : Message("RightMouseNARegistered", "Registration not needed");
                } else {
                    status = record->IsProxyResolvable()
                                 ? Message("RightMouseRegistering", "Registering...")
                                 : Message("RightMouseIncompleteSettings", "Incomplete settings");
                }
                label += " - ";
                label += status;
            }
            vplat::AppendMenu(menu, flags, static_cast<uintptr_t>(index + 1), label.GetUTF8());
            accounts = true;
        }
    }
    bool separator = false;
    if (QspGetSettingBool(CLbString("right_mouse_menu:show_audio_tuning_wizard"), true)) {
        // The separator before the wizard is added only when account items were added above it.
        // The flag stops the diagnostics item from adding a second separator.
        if (accounts) {
            vplat::AppendMenu(menu, vplat::MF_SEPARATOR, 0, nullptr);
            separator = true;
        }
        vplat::AppendMenu(menu, vplat::MF_STRING, kCommandWizard,
                          Message("RightMouseAudioTuningWizard", "&Audio Tuning Wizard...").GetUTF8());
    }
    if (m_menuWindows.IsDiagnosticsAvailable() &&
        QspGetSettingBool(CLbString("right_mouse_menu:show_diagnostic_log"), true)) {
        // Any earlier item at all (accounts or wizard) calls for a separator here, unless one was
        // already added.
        if (!separator && vplat::GetMenuItemCount(menu) > 0) vplat::AppendMenu(menu, vplat::MF_SEPARATOR, 0, nullptr);
        vplat::AppendMenu(menu, vplat::MF_STRING | (m_menuWindows.IsDiagnosticsShown() ? vplat::MF_CHECKED : 0u),
                          kCommandDiagnostics, Message("RightMouseDiagnosticLog", "&Diagnostic Log").GetUTF8());
    }
    if (vplat::GetMenuItemCount(menu) == 0) {
        vplat::DestroyMenu(menu);
        return;
    }
    const vplat::HWND owner = m_host.GetMainWindow();
    vplat::RECT frame{};
    // The point is in client coordinates and is moved by the window's top-left corner. Example: a
    // window at (100,200) and a click at (10,20) open the menu at (110,220). With no main window
    // the frame stays at zero.
    if (owner != 0) vplat::GetWindowRect(owner, &frame);
    // The host is marked modal for the whole tracking loop, so input that arrives meanwhile is
    // dropped by the handlers above.
    m_host.SetModal(true);
    const uint32_t command = m_menuTracker(menu, frame.left + point.x, frame.top + point.y, owner);
    m_host.SetModal(false);
    vplat::DestroyMenu(menu);
    if (command == kCommandWizard) {
        m_dialogWindows.RunAudioTuningWizard();
    } else if (command == kCommandDiagnostics) {
        m_menuWindows.ToggleDiagnostics();
    } else if (command >= 1 && command <= static_cast<uint32_t>(kQspDialAccountCount)) {
        ChooseAccount(static_cast<int32_t>(command) - 1);
    }
}

void CQspInputDispatch::ChooseAccount(int32_t index) {
    CQspProxyInfo* chosen = m_host.GetAccountRecord(index);
    if (chosen == nullptr) return;
    // Choosing an account that cannot be used turns it on instead of re-addressing the number.
    if (!QspIsDialAccountUsable(*chosen)) {
        EnableAccount(index);
        return;
    }
    CQspCallLines::TLineInfo* line = nullptr;
    const int32_t current = m_lines.GetCurrentLine();
    if (current != -1 && !m_lines.IsConferenceMode()) {
        line = m_lines.FindLine(current, true, false);
        // Only a line that is still being dialled can be re-addressed.
        if (line != nullptr && !line->transferMode && !line->dialTone) line = nullptr;
    }
    if (line == nullptr) {
        // With no line being dialled, the first free line id is used and a record is created for
        // it; with no free line the choice does nothing.
        const int32_t free = m_lines.FindFreeLineId();
        if (free == -1) return;
        line = m_lines.FindLine(free, false, false);
        if (line == nullptr) return;
    }
    CLbString text = line->transferMode ? line->transferDigits : line->dialString;
    // Whatever account prefix the number carries goes; the chosen account's own one takes its place.
    CLbString candidate;
    // The first of each group of three rule fields is a dial prefix. The last prefix found across
    // the usable accounts wins. Example: text "9123" with a prefix "9" leaves "123".
    for (int32_t i = 0; i < kQspDialAccountCount; ++i) {
        const CQspProxyInfo* account = m_host.GetAccountRecord(i);
        if (account == nullptr || !QspIsDialAccountUsable(*account)) continue;
        const CLbStringList& fields = account->GetDialPrefixRules();
        int32_t n = 0;
        for (auto* pos = fields.GetHeadPosition(); pos != nullptr; ++n) {
            const CLbString& field = fields.GetNext(pos);
            if (n % 3 == 0 && !field.IsEmpty() && StartsWithNoCase(text, field)) candidate = field;
        }
    }
    if (!candidate.IsEmpty()) text = text.Mid(candidate.GetLength());
    const CLbStringList& own = chosen->GetDialPrefixRules();
    // The chosen account's own prefix is added only when its rules hold exactly one group of
    // three. Example: rules {"8", …, …} turn "123" into "8123".
    if (own.GetCount() == 3) {
        auto* head = own.GetHeadPosition();
        CLbString prefixed = own.GetNext(head);
        prefixed += text;
        text = prefixed;
    }
    if (line->transferMode) line->transferDigits = text;
    else line->dialString = text;
    // The SIP module is told whether the line now has digits. Here this happens in transfer mode
    // too.
    if (m_pSIPProtocol != nullptr)
        m_pSIPProtocol->RequestDigitDialed(static_cast<uint32_t>(line->lineId), !text.IsEmpty());
    m_lines.UpdateCompletion(*line);
    m_lines.UpdateCallButtons();
    m_sink.RequestRepaint(m_host.GetMainWindow(), false);
}

void CQspInputDispatch::EnableAccount(int32_t index) {
    CLbString key("general:ProxyServerEnabled");
    // Account 0 uses the bare key; account n appends n. A permanent setting is left as it is, and
    // the record is not touched either.
    if (index != 0) key += index;
    if (QspIsPermanentSetting(key)) return;
    if (CQspProxyInfo* record = m_host.GetAccountRecord(index)) {
        record->m_bProxyServerEnabled = 1;
        record->m_byChanged = 1;
    }
    QspSetSettingInt(key, 1, false);
    if (m_pSIPProtocol != nullptr) m_pSIPProtocol->NotifySettingsChanged();
    m_menuWindows.ReloadMenuValues();
}

// ---- clipboard -----------------------------------------------------------------------------------

void CQspInputDispatch::OnClipboardKey(uint32_t key, uint32_t modifier) {
    // The modifier must be exactly Ctrl (2) or Shift (1), so Ctrl+Shift+C (3) does not copy.
    // Ctrl+Insert copies; Shift+Insert pastes.
    if ((key == 'C' && modifier == kModCtrl) || (key == vplat::VK_INSERT && modifier == kModCtrl)) CopyDialString();
    else if ((key == 'V' && modifier == kModCtrl) || (key == vplat::VK_INSERT && modifier == kModShift))
        PasteDialString();
}

CLbString CQspInputDispatch::GetDialStringForCopy() const {
    const int32_t current = m_lines.GetCurrentLine();
    if (const CQspCallLines::TLineInfo* line = current != -1 ? m_lines.FindLine(current, true, false) : nullptr)
        return line->transferMode ? line->transferDigits : line->dialString;
    const CQspCallLines::TLineInfo* ended = m_lines.GetScratchLine();
    // After a hang-up the record moves to the scratch line. Its number can still be copied while
    // that line id stays selected.
    if (ended != nullptr && ended->lineId == current) return ended->dialString;
    return CLbString();
}

void CQspInputDispatch::CopyDialString() { vplat::SetClipboardText(GetDialStringForCopy().GetUTF8()); }

bool CQspInputDispatch::PasteDialString() {
    std::string text;
    if (!vplat::GetClipboardText(&text)) return false;
    // No dial string holds more: the rest of a huge clipboard is never typed.
    QspCutToBytes(text, kQspMaxDialStringBytes);
    // Each code point is replayed as a typed character, so pasted letters follow the same
    // letters-or-keypad rule as typing them.
    return TypeText(CLbString(text.c_str()));
}

bool CQspInputDispatch::TypeText(const CLbString& text) {
    bool typed = false;
    for (uint32_t c : CodePoints(text.GetUTF8())) {
        OnChar(c);
        // Each pasted digit presses its key anew, repeated digits included.
        ResetCharRepeatAll();
        typed = true;
    }
    // False when the clipboard could not be read or its text was empty.
    return typed;
}

void CQspInputDispatch::ResetCharRepeatAll() {
    for (CQspButton* button : m_skin.buttons)
        if (button != nullptr) button->ResetCharRepeat();
}
