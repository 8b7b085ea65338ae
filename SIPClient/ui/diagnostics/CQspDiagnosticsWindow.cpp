/*
 * Keeps a text log that parts of the phone append to, and shows it in a read-only multiline edit
 * inside its own window. LoadSettings reads the allowed flag, the trim thresholds and the window
 * rectangle; it should run before Create, which uses that rectangle. Messages reach
 * OnWindowMessage through the shared dispatch, keyed by the diagnostics kind. AddText appends,
 * trims to the setting's lengths and refreshes the edit while visible. Closing only hides, so the
 * log survives until Clear or LoadSettings; m_textRevision counts each change of the text.
 */
#include "SIPClient/ui/diagnostics/CQspDiagnosticsWindow.h"

#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/ui/diagnostics/IQspDiagnosticsHost.h"
#include "SIPClient/ui/skin/QspSkinFont.h"
#include "SIPClient/ui/skin/QspSkinRect.h"
#include "platform/Win32Values.h"
#include "platform/Window.h"
#include "platform/gui/dialog/Controls.h"
#include "platform/gui/gfx/Blit.h"
#include "platform/gui/gfx/GdiObjects.h"
#include "platform/gui/menu/MenuBar.h"
#include "platform/gui/window/Paint.h"

namespace {

// The function-key codes are consecutive, so F8 and F9 are offsets from F1.
constexpr uint32_t kVkF8 = vplat::VK_F1 + 7;
constexpr uint32_t kVkF9 = vplat::VK_F1 + 8;
constexpr const char* kRectName = "diagnostics_window";

// The edit keeps the keyboard while the window is active; the window's own keys still reach it.
vplat::WndProc g_editProc = nullptr;

// F8 and F9 go to the parent window, whose handler toggles the log or asks for the settings; all
// else goes to the edit's own procedure. g_editProc is one for all edits.
intptr_t EditProc(vplat::HWND edit, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (message == vplat::WM_KEYDOWN && (wParam == kVkF8 || wParam == kVkF9))
        return vplat::SendMessage(vplat::GetParent(edit), message, wParam, lParam);
    return vplat::CallWindowProc(g_editProc, edit, message, wParam, lParam);
}

// Through the control's own message: its text and scroll state change together.
void SetEditText(vplat::HWND edit, const char* text) {
    vplat::SendMessage(edit, vplat::WM_SETTEXT, 0, reinterpret_cast<intptr_t>(text));
}

// UTF-8 continuation bytes have the form 10xxxxxx; every other byte, ASCII included, starts a
// character.
bool IsLeadByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

}  // namespace

// Text is returned unchanged unless it is longer than trimAt and longer than what is kept.
// Example: length 50010, trimAt 50000, keep 10000: start 40010, moved on past any continuation
// bytes, so about the last 10000 remain.
CLbString QspTrimDiagnosticsText(const CLbString& text, uint32_t trimAt, uint32_t lengthAfterTrim) {
    const uint32_t length = static_cast<uint32_t>(text.GetLength());
    if (length <= trimAt || lengthAfterTrim >= length) return text;
    uint32_t start = length - lengthAfterTrim;
    // Start at the next character: a log line beginning with half a character is not text.
    const char* bytes = text.GetUTF8();
    while (start < length && !IsLeadByte(bytes[start])) ++start;
    return text.Mid(static_cast<int>(start));
}

CLbString QspDiagnosticsHeaderText() {
    return CLbString(
        "Diagnostic log: what the phone does, for finding faults. It shows addresses and numbers you called.\r\n"
        "Vantro release 1105c build stamp 16003\r\n\r\n");
}

// The diagnostics kind lets OnWindowMessage ignore messages meant for other windows.
intptr_t QspDiagnosticsWindowProc(vplat::HWND window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    return QspWindowDispatch(window, message, wParam, lParam, kQspWindowKindDiagnostics);
}

CQspDiagnosticsWindow::CQspDiagnosticsWindow(IQspDiagnosticsHost* host)
    : m_host(host), m_text(QspDiagnosticsHeaderText()) {}

CQspDiagnosticsWindow::~CQspDiagnosticsWindow() { Destroy(); }

void CQspDiagnosticsWindow::LoadSettings() {
    // Diagnostics are allowed unless the setting is 0.
    m_allowed = QspGetSettingInt("settings:AllowDiagnosticWindow", 1) != 0;
    LoadTrimSettings();
    const TQspRect rect = QspReadSkinRect(kRectName);
    m_x = rect.x;
    m_y = rect.y;
    m_width = rect.width;
    m_height = rect.height;
    // Reloading starts a fresh log, headed as new.
    m_text = QspDiagnosticsHeaderText();
    ++m_textRevision;
}

void CQspDiagnosticsWindow::LoadTrimSettings() {
    // Defaults: trim once past 50000, keep the last 10000.
    m_trimAt = static_cast<uint32_t>(
        QspGetSettingInt("diagnostics_window:TrimDiagnosticWindowWhenLengthTooBigInChars", 50000));
    m_lengthAfterTrim =
        static_cast<uint32_t>(QspGetSettingInt("diagnostics_window:DiagnosticWindowLengthInCharsAfterTrim", 10000));
}

bool CQspDiagnosticsWindow::Create() {
    // A second call keeps the existing window.
    if (m_window != 0) return true;
    vplat::RegisterStandardControls();
    vplat::WNDCLASS wc;
    wc.proc = &QspDiagnosticsWindowProc;
    wc.cursor = vplat::IDC_ARROW;
    wc.className = kQspDiagnosticsWindowClass;
    m_classRegistered = vplat::RegisterClassEx(wc);
    if (!m_classRegistered) return false;
    m_window = vplat::CreateWindowEx(vplat::WS_EX_CLIENTEDGE, kQspDiagnosticsWindowClass, "Diagnostics",
                                     vplat::WS_OVERLAPPEDWINDOW, m_x, m_y, m_width, m_height, 0,
                                     static_cast<IQspWindowObject*>(this));
    // Destroy also unregisters the class registered just before.
    if (m_window == 0) {
        Destroy();
        return false;
    }
    vplat::HMENU bar = vplat::CreateMenu();
    vplat::HMENU log = vplat::CreatePopupMenu();
    vplat::AppendMenu(log, vplat::MF_STRING, kQspDiagnosticsToggleUpdates, "Enable/Disable &Updates");
    vplat::AppendMenu(log, vplat::MF_STRING, kQspDiagnosticsClear, "Clea&r Window");
    vplat::AppendMenu(log, vplat::MF_STRING, kQspDiagnosticsClose, "&Close Window");
    vplat::AppendMenu(bar, vplat::MF_POPUP, reinterpret_cast<uintptr_t>(log), "&Log");
    vplat::SetMenu(m_window, bar);

    // Made at zero size; LayoutEdit sizes it below the menu bar.
    m_edit = vplat::CreateWindowEx(vplat::WS_EX_CLIENTEDGE, "Edit", "",
                                   vplat::WS_CHILD | vplat::WS_VISIBLE | vplat::WS_VSCROLL | vplat::WS_HSCROLL |
                                       vplat::ES_AUTOHSCROLL | vplat::ES_MULTILINE | vplat::ES_READONLY,
                                   0, 0, 0, 0, m_window, nullptr);
    if (m_edit != 0) {
        const auto old = reinterpret_cast<vplat::WndProc>(vplat::GetWindowLong(m_edit, vplat::GWLP_WNDPROC));
        // Subclassing only when not yet done keeps g_editProc from pointing at EditProc itself,
        // which would then call itself.
        if (old != &EditProc) {
            g_editProc = old;
            vplat::SetWindowLong(m_edit, vplat::GWLP_WNDPROC, reinterpret_cast<intptr_t>(&EditProc));
        }
        LayoutEdit();
        m_font = QspCreateSkinFont("diagnostics_text");
        if (m_font != nullptr) vplat::SendMessage(m_edit, vplat::WM_SETFONT, reinterpret_cast<uintptr_t>(m_font), 1);
    }
    UpdateMenuText();
    return true;
}

// Repeated calls are harmless; every handle and flag is reset, so Create may build the window
// again.
void CQspDiagnosticsWindow::Destroy() {
    if (m_window != 0) {
        vplat::HMENU bar = vplat::GetMenu(m_window);
        vplat::DestroyWindow(m_window);
        if (bar != nullptr) vplat::DestroyMenu(bar);
    }
    m_window = 0;
    m_edit = 0;
    m_visible = false;
    if (m_font != nullptr) vplat::DeleteObject(m_font);
    m_font = nullptr;
    if (m_classRegistered) vplat::UnregisterClass(kQspDiagnosticsWindowClass);
    m_classRegistered = false;
}

void CQspDiagnosticsWindow::AddText(const char* text) {
    // Text is dropped while the host closes, when diagnostics are not allowed, while updates are
    // paused, or when null.
    if ((m_host != nullptr && m_host->IsClosing()) || !m_allowed || !m_updatesEnabled || text == nullptr) return;
    m_text += text;
    m_text = QspTrimDiagnosticsText(m_text, m_trimAt, m_lengthAfterTrim);
    ++m_textRevision;
    // A hidden window gets the text when Toggle shows it.
    if (m_visible) ShowLog(true);
}

void CQspDiagnosticsWindow::ShowLog(bool scrollToEnd) {
    if (m_edit == 0) return;
    // The whole log is written each time, not just the new part.
    SetEditText(m_edit, m_text.GetUTF8());
    if (!scrollToEnd) return;
    // The caret at the end and kept in view: the last page shows with the newest line at the
    // bottom (scrolling by the line count would leave only the empty last line in view).
    const auto end = static_cast<intptr_t>(m_text.GetCharCount());
    vplat::SendMessage(m_edit, vplat::EM_SETSEL, static_cast<uintptr_t>(end), end);
    vplat::SendMessage(m_edit, vplat::EM_SCROLLCARET, 0, 0);
}

void CQspDiagnosticsWindow::Toggle() {
    // Nothing happens before Create or when diagnostics are not allowed.
    if (!m_allowed || m_window == 0) return;
    m_visible = !m_visible;
    if (m_visible) {
        ShowLog(true);
        // A minimised window is restored rather than shown at its old state.
        vplat::ShowWindow(m_window, vplat::IsIconic(m_window) ? vplat::SW_RESTORE : vplat::SW_SHOWNORMAL);
        // The whole window is drawn anew: the edit may have drawn itself while nothing showed.
        vplat::InvalidateRect(m_window, nullptr, true);
    } else {
        vplat::ShowWindow(m_window, vplat::SW_HIDE);
    }
}

void CQspDiagnosticsWindow::Clear() {
    // Unlike LoadSettings, the header is not put back.
    m_text.Empty();
    ++m_textRevision;
    if (m_visible && m_edit != 0) SetEditText(m_edit, "");
}

void CQspDiagnosticsWindow::ToggleUpdates() {
    // The notice goes through the log itself, so it is the last line before the pause and the
    // first after it.
    if (m_updatesEnabled) {
        AddText((QspGetSettingString("ui_messages:DiagnosticWindowDisableUpdatesMessage", "") + "\r\n").GetUTF8());
        m_updatesEnabled = false;
    } else {
        m_updatesEnabled = true;
        AddText((QspGetSettingString("ui_messages:DiagnosticWindowEnableUpdatesMessage", "") + "\r\n").GetUTF8());
    }
    UpdateMenuText();
}

void CQspDiagnosticsWindow::UpdateMenuText() {
    if (m_window == 0) return;
    vplat::HMENU bar = vplat::GetMenu(m_window);
    // The Log popup is the bar's first submenu; the label comes from settings and is empty when
    // unset.
    vplat::HMENU log = bar != nullptr ? vplat::GetSubMenu(bar, 0) : nullptr;
    if (log == nullptr) return;
    const CLbString text = QspGetSettingString(m_updatesEnabled ? "ui_messages:DiagnosticWindowDisableUpdatesMenuItem"
                                                                : "ui_messages:DiagnosticWindowEnableUpdatesMenuItem",
                                               "");
    vplat::ModifyMenu(log, kQspDiagnosticsToggleUpdates, vplat::MF_BYCOMMAND | vplat::MF_STRING,
                      kQspDiagnosticsToggleUpdates, text.GetUTF8());
}

void CQspDiagnosticsWindow::SaveRect() {
    // Minimised and maximised rectangles are not saved, so the stored one is the normal window.
    if (m_window == 0 || vplat::IsIconic(m_window)) return;
    if ((static_cast<uint32_t>(vplat::GetWindowLong(m_window, vplat::GWL_STYLE)) & vplat::WS_MAXIMIZE) != 0) return;
    vplat::RECT r;
    if (!vplat::GetWindowRect(m_window, &r)) return;
    m_x = r.left;
    m_y = r.top;
    m_width = r.right - r.left;
    m_height = r.bottom - r.top;
    QspSetSettingRect(kRectName, TQspSettingRect{m_x, m_y, m_width, m_height}, false);
}

void CQspDiagnosticsWindow::LayoutEdit() {
    if (m_window == 0 || m_edit == 0) return;
    vplat::RECT client;
    vplat::GetClientRect(m_window, &client);
    // The menu bar is drawn inside the client area, across its top.
    const int32_t top = vplat::GetMenuBarHeight(m_window);
    // A client area shorter than the menu bar gives the edit zero height.
    const int32_t height = client.bottom - client.top - top;
    vplat::MoveWindow(m_edit, 0, top, client.right - client.left, height > 0 ? height : 0, true);
}

void CQspDiagnosticsWindow::Paint() {
    vplat::PAINTSTRUCT ps;
    vplat::HDC dc = vplat::BeginPaint(m_window, &ps);
    if (dc == nullptr) return;
    vplat::RECT client;
    vplat::GetClientRect(m_window, &client);
    // The client area is filled white before the child controls draw over it.
    vplat::HBRUSH background = vplat::CreateSolidBrush(vplat::RGB(255, 255, 255));
    vplat::FillRect(dc, &client, background);
    vplat::DeleteObject(background);
    vplat::PaintChildControls(m_window, dc);
    vplat::EndPaint(m_window, &ps);
}

intptr_t CQspDiagnosticsWindow::OnWindowMessage(uint32_t kind, TQspWindowMessage& message) {
    // Every path returns 0; a handled message is marked by clearing defaultProcessing.
    if (kind != kQspWindowKindDiagnostics || message.window != m_window) return 0;
    if (m_host != nullptr && m_host->IsClosing()) return 0;
    switch (message.message) {
    case vplat::WM_KEYDOWN:
        if (message.wParam == kVkF9) {
            Toggle();
        } else if (message.wParam == kVkF8) {
            if (m_host != nullptr) m_host->RequestSettingsDialog();
        } else {
            return 0;
        }
        message.defaultProcessing = false;
        return 0;
    case vplat::WM_COMMAND:
        switch (vplat::LOWORD(message.wParam)) {
        case kQspDiagnosticsToggleUpdates:
            ToggleUpdates();
            break;
        case kQspDiagnosticsClear:
            Clear();
            break;
        case kQspDiagnosticsClose:
            Toggle();
            break;
        default:
            return 0;
        }
        message.defaultProcessing = false;
        return 0;
    case vplat::WM_CLOSE:
        // Closing hides: the log and the window stay for the next show.
        if (m_visible) Toggle();
        message.defaultProcessing = false;
        return 0;
    case vplat::WM_MOVE:
        SaveRect();
        return 0;
    case vplat::WM_SIZE:
        // A resize saves the rectangle and fits the edit to the new client area.
        SaveRect();
        LayoutEdit();
        return 0;
    case vplat::WM_ACTIVATE:
        // The label is refreshed on activation, as the update setting may have changed.
        if (vplat::LOWORD(message.wParam) != vplat::WA_INACTIVE) UpdateMenuText();
        return 0;
    case vplat::WM_LBUTTONDOWN:
    case vplat::WM_LBUTTONDBLCLK:
    case vplat::WM_LBUTTONUP:
    case vplat::WM_MOUSEMOVE:
        // The pointer arrives at the window; the text below the menu bar takes it, so a click
        // puts the keyboard there and the text can be selected, copied and scrolled.
        if (vplat::RouteMouseToControl(m_window, message.message, message.wParam, message.lParam))
            message.defaultProcessing = false;
        return 0;
    case vplat::WM_MOUSEWHEEL:
        // Wheel messages reach the edit directly, so it scrolls.
        if (m_edit == 0) return 0;
        vplat::SendMessage(m_edit, message.message, message.wParam, message.lParam);
        message.defaultProcessing = false;
        return 0;
    case vplat::WM_PAINT:
        Paint();
        message.defaultProcessing = false;
        return 0;
    default:
        return 0;
    }
}
