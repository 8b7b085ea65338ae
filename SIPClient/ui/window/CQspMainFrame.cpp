#include "SIPClient/ui/window/CQspMainFrame.h"
#include "platform/gui/window/Input.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/logging/QspLog.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/ui/elements/QspElementId.h"
#include "SIPClient/ui/lines/CQspCallLines.h"
#include "SIPClient/ui/lines/QspLineTexts.h"
#include "SIPClient/ui/skin/QspElementTable.h"
#include "SIPClient/ui/skin/QspSkinBitmaps.h"
#include "platform/MessageQueue.h"
#include "platform/Win32Values.h"
#include "platform/Window.h"
#include "platform/gui/gfx/Blit.h"
#include "platform/gui/menu/PopupMenu.h"
#include "platform/gui/text/TextDraw.h"
#include "platform/gui/window/Paint.h"
#include "platform/gui/window/Tray.h"

using namespace vplat;

namespace {

CLbString Text(const char* key, const char* builtIn) { return QspGetSettingString(CLbString(key), CLbString(builtIn)); }

// A text from the settings with its number conversions (%u, %d, %i, with a zero flag and a width
// below 10) filled from `numbers` in turn, and %s from `text`. The format comes from a settings
// file, so it never reaches printf: anything else is shown as written. Without a %s the text is
// appended, so a translation that drops the conversion still shows it.
CLbString FormatSetting(const CLbString& format, std::initializer_list<uint64_t> numbers, const char* text = nullptr) {
    const std::string in = format.GetUTF8();
    std::string out;
    auto next = numbers.begin();
    bool usedText = false;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out += in[i];
            continue;
        }
        size_t j = i + 1;
        if (j < in.size() && in[j] == '%') {
            out += '%';
            i = j;
            continue;
        }
        const bool zero = j < in.size() && in[j] == '0';
        if (zero) ++j;
        size_t width = 0;
        if (j < in.size() && std::isdigit(static_cast<unsigned char>(in[j])))
            width = static_cast<size_t>(in[j++] - '0');
        if (j < in.size() && (in[j] == 'u' || in[j] == 'd' || in[j] == 'i') && next != numbers.end()) {
            std::string digits = std::to_string(*next++);
            if (digits.size() < width) digits.insert(0, width - digits.size(), zero ? '0' : ' ');
            out += digits;
            i = j;
        } else if (j < in.size() && in[j] == 's' && text != nullptr && !usedText) {
            out += text;
            usedText = true;
            i = j;
        } else {
            out += '%';
        }
    }
    if (text != nullptr && !usedText) out += text;
    return CLbString(out.c_str());
}

bool Inside(const TQspRect& r, int32_t x, int32_t y) {
    return r.width > 0 && r.height > 0 && x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height;
}

void BlitBitmap(HDC target, HDC image, HBITMAP bitmap, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (bitmap == nullptr) return;
    HGDIOBJ old = SelectObject(image, bitmap);
    BitBlt(target, x, y, w, h, image, 0, 0, SRCCOPY);
    SelectObject(image, old);
}

}  // namespace

CQspMainFrame::CQspMainFrame(IQspMainWindowHost& host, IQspMainWindowInput& input) : m_host(host), m_input(input) {}

CQspMainFrame::~CQspMainFrame() {
    QspReleaseSkin(&m_skin);
    ReleaseDCs();
}

CLbString CQspMainFrame::FormatCallTimer(uint64_t seconds) {
    return FormatSetting(Text("ui_messages:CallTimer", "Call Timer: %u:%02u:%02u"),
                         {seconds / 3600, (seconds / 60) % 60, seconds % 60});
}

bool CQspMainFrame::TakeShowThePhoneRequest() {
    const bool requested = m_bShowThePhone;
    m_bShowThePhone = false;
    return requested;
}

void CQspMainFrame::Press(uint32_t id) {
    IQspUIElementSink* sink = m_host.ElementSink();
    if (sink == nullptr) return;
    sink->NotifyElementPressed(id, 1);
    sink->NotifyElementPressed(id, 0);
}

intptr_t CQspMainFrame::OnMessage(TQspWindowMessage& m) {
    if (m_bDone && m.message != WM_DESTROY) return 0;
    const TQspPoint point{GET_X_LPARAM(m.lParam), GET_Y_LPARAM(m.lParam)};
    auto handled = [&m]() {
        m.defaultProcessing = false;
        return intptr_t{0};
    };
    switch (m.message) {
    case WM_CREATE:
        m_hWindow = m.window;
        QspLoadSkin(&m_skin, m.window, m_host.ElementSink());
        SetTrayIcon(true);
        m_host.OnSkinLoaded();
        return handled();
    case WM_DESTROY:
        SetTrayIcon(false);
        QspReleaseSkin(&m_skin);
        m_host.OnSkinLoaded();
        ReleaseDCs();
        m_hWindow = 0;
        return handled();
    case WM_SIZE:
        if (m.wParam == SIZE_RESTORED || m.wParam == SIZE_MAXIMIZED || m.wParam == SIZE_MAXSHOW) {
            if (IQspUIElementSink* sink = m_host.ElementSink()) sink->RequestRepaint(0, false);
        }
        return handled();
    case WM_ACTIVATE:
        OnActivate(m.wParam, m.lParam);
        return 0;
    case WM_SETFOCUS:
        m_bFocus = true;
        return handled();
    case WM_KILLFOCUS:
        m_bFocus = false;
        return handled();
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(m.window, &ps);
        if (dc != nullptr) Paint(dc);
        EndPaint(m.window, &ps);
        return handled();
    }
    case WM_CLOSE:
        // A person closing the window clicks the close button; a stop request of the program exits.
        Press(m_host.IsStopRequested() ? kQspElementExit : kQspElementClose);
        return handled();
    case WM_ERASEBKGND:
        m.defaultProcessing = false;
        return 1;
    case WM_ENDSESSION:
        // The session ends: the phone exits as on its exit button. This thread's own loop keeps
        // running, so the quit follows from the tick once the SIP module has shut down.
        if (!m_bClosing && m.wParam != 0) Press(kQspElementExit);
        return 0;
    case WM_COPYDATA:
        m.defaultProcessing = false;
        return m_host.OnCopyData(m.lParam) ? 1 : 0;
    case WM_KEYDOWN: {
        if (m_bModal || m_bClosing) return handled();
        // The modifiers as they stood when the key came, not as they stand now.
        uint32_t modifier = 0;
        if (!KeyMessageModifiers(m.lParam, &modifier)) {
            if (GetKeyState(VK_SHIFT) < 0) modifier |= 1;
            if (GetKeyState(VK_CONTROL) < 0) modifier |= 2;
            if (GetKeyState(VK_MENU) < 0) modifier |= 4;
        }
        m_input.OnKeyDown(static_cast<uint32_t>(m.wParam), modifier);
        return handled();
    }
    case WM_KEYUP:
        if (m_bModal || m_bClosing) return handled();
        m_input.OnKeyUp(static_cast<uint32_t>(m.wParam), 0);
        return handled();
    case WM_CHAR: {
        if (m_bModal || m_bClosing) return handled();
        const uint32_t repeat = static_cast<uint32_t>(m.lParam & 15);
        for (uint32_t i = 0; i < (repeat == 0 ? 1 : repeat); ++i) m_input.OnChar(static_cast<uint32_t>(m.wParam));
        return handled();
    }
    case WM_COMMAND:
        return handled();
    case WM_MOUSEMOVE:
        if (m_bModal) return handled();
        if (m_bDragging) DragMove();
        else m_input.OnMouseMove(point, ShortenedTextAt(point));
        return handled();
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        if (m_bModal || m_bClosing) return handled();
        if (!m_input.OnLButtonDown(point) && Inside(m_skin.dragWindow, point.x, point.y)) BeginDrag(point.x, point.y);
        return handled();
    case WM_LBUTTONUP:
        if (m_bModal) return handled();
        if (m_bDragging) {
            DragMove();
            EndDrag();
            RECT r{};
            if (GetWindowRect(m.window, &r)) {
                QspSetSettingInt(CLbString("background:x"), r.left, false);
                QspSetSettingInt(CLbString("background:y"), r.top, false);
            }
        } else {
            m_input.OnLButtonUp(point);
        }
        return handled();
    case WM_RBUTTONDOWN:
        if (!m_bModal && !m_bClosing) m_input.ShowRightMouseMenu(point);
        return handled();
    case WM_MOUSEWHEEL:
        return handled();
    case kTrayMessage:
        OnTrayMessage(static_cast<uint32_t>(m.lParam));
        return handled();
    default: {
        // The tray changed: one that started after the phone (or again) takes the icon; when the
        // tray is gone instead, a phone hidden in it comes back minimised, never out of reach.
        static const uint32_t kTaskbarCreated = vplat::RegisterWindowMessage("TaskbarCreated");
        if (kTaskbarCreated != 0 && m.message == kTaskbarCreated) {
            m_bTrayIcon = false;
            SetTrayIcon(true);
            if (!m_bTrayIcon && !m_host.IsHeadless() && m_hWindow != 0 && !IsWindowVisible(m_hWindow))
                ShowWindow(m_hWindow, SW_MINIMIZE);
            return handled();
        }
        return 0;
    }
    }
}

void CQspMainFrame::OnActivate(uintptr_t wParam, intptr_t lParam) {
    if (m_host.InactiveGreyness() != 0) {
        if (IQspUIElementSink* sink = m_host.ElementSink()) sink->RequestRepaint(0, true);
    }
    if (m_bModal || LOWORD(wParam) == 0 || HIWORD(wParam) != 0) return;
    // Activating the phone from another program brings all of its windows forward.
    if (!m_host.IsOwnWindow(static_cast<HWND>(lParam))) {
        QspLogLine("main window activated: the phone's windows come forward");
        m_bShowThePhone = true;
    }
}

// ---- tray ----------------------------------------------------------------------------------------

void CQspMainFrame::SetTrayIcon(bool add) {
    if (m_host.IsHeadless() || m_hWindow == 0 || m_skin.icon == nullptr || m_bTrayIcon == add) return;
    NOTIFYICONDATA data;
    data.hWnd = m_hWindow;
    data.uID = kTrayIconId;
    if (add) {
        data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        data.uCallbackMessage = kTrayMessage;
        data.hIcon = m_skin.icon;
        data.szTip = "Dialbeck";
    }
    if (Shell_NotifyIcon(add ? NIM_ADD : NIM_DELETE, &data)) m_bTrayIcon = add;
}

void CQspMainFrame::OnTrayMessage(uint32_t mouseMessage) {
    if (mouseMessage != WM_LBUTTONDOWN && mouseMessage != WM_RBUTTONDOWN) return;
    if (HWND hidden = m_host.HiddenWindow()) SetForegroundWindow(hidden);
    if (mouseMessage == WM_LBUTTONDOWN) m_bShowThePhone = true;
    else ShowTrayMenu();
}

void CQspMainFrame::ShowTrayMenu() {
    HMENU menu = CreatePopupMenu();
    if (menu == nullptr) return;
    AppendMenu(menu, MF_STRING, kQspElementRestore,
               Text("ui_messages:SysTrayContextMenuShowThePhone", "&Show the phone").GetUTF8());
    AppendMenu(menu, MF_STRING, kQspElementExit, Text("ui_messages:SysTrayContextMenuExit", "E&xit").GetUTF8());
    POINT cursor{};
    GetCursorPos(&cursor);
    const bool wasModal = m_bModal;
    m_bModal = true;
    const int32_t chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_BOTTOMALIGN | TPM_RIGHTALIGN | TPM_RIGHTBUTTON,
                                          cursor.x, cursor.y, 0, m_hWindow, nullptr);
    m_bModal = wasModal;
    DestroyMenu(menu);
    if (chosen > 0) Press(static_cast<uint32_t>(chosen));
}

// ---- drag ----------------------------------------------------------------------------------------

void CQspMainFrame::BeginDrag(int32_t x, int32_t y) {
    RECT r{};
    if (!GetWindowRect(m_hWindow, &r)) return;
    m_bDragging = true;
    m_dragOrigin = POINT{r.left, r.top};
    // From the point pressed, not from where the pointer is now: on a busy phone the press is
    // handled after the pointer has moved on, and the window must still follow the whole way.
    m_dragStart = POINT{r.left + x, r.top + y};
    SetCapture(m_hWindow);
}

void CQspMainFrame::DragMove() {
    POINT cursor{};
    if (!GetCursorPos(&cursor)) return;
    const int32_t x = m_dragOrigin.x + (cursor.x - m_dragStart.x);
    const int32_t y = m_dragOrigin.y + (cursor.y - m_dragStart.y);
    SetWindowPos(m_hWindow, 0, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    m_skin.background.x = x;
    m_skin.background.y = y;
}

void CQspMainFrame::EndDrag() {
    m_bDragging = false;
    ReleaseCapture();
}

// ---- paint ---------------------------------------------------------------------------------------

bool CQspMainFrame::EnsureMemoryDC(HDC windowDC, int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return false;
    if (m_hMemoryDC == nullptr) m_hMemoryDC = CreateCompatibleDC(windowDC);
    if (m_hImageDC == nullptr) m_hImageDC = CreateCompatibleDC(windowDC);
    if (m_hMemoryDC == nullptr || m_hImageDC == nullptr) return false;
    if (m_hMemoryBitmap == nullptr || width != m_nMemoryWidth || height != m_nMemoryHeight) {
        HBITMAP bitmap = CreateCompatibleBitmap(windowDC, width, height);
        if (bitmap == nullptr) return false;
        if (m_hMemoryBitmap != nullptr) {
            SelectObject(m_hMemoryDC, m_hMemoryOld);
            DeleteObject(m_hMemoryBitmap);
        }
        m_hMemoryBitmap = bitmap;
        m_hMemoryOld = SelectObject(m_hMemoryDC, bitmap);
        m_nMemoryWidth = width;
        m_nMemoryHeight = height;
        m_bFrameValid = false;
    }
    return true;
}

void CQspMainFrame::ReleaseDCs() {
    if (m_hMemoryDC != nullptr && m_hMemoryBitmap != nullptr) SelectObject(m_hMemoryDC, m_hMemoryOld);
    if (m_hMemoryBitmap != nullptr) DeleteObject(m_hMemoryBitmap);
    if (m_hMemoryDC != nullptr) DeleteDC(m_hMemoryDC);
    if (m_hImageDC != nullptr) DeleteDC(m_hImageDC);
    if (m_hFrame != nullptr) DeleteObject(m_hFrame);
    m_hMemoryBitmap = nullptr;
    m_hMemoryOld = nullptr;
    m_hMemoryDC = nullptr;
    m_hImageDC = nullptr;
    m_hFrame = nullptr;
    m_nMemoryWidth = m_nMemoryHeight = 0;
    m_bFrameValid = false;
}

void CQspMainFrame::InvalidateFrame() {
    // The blink steps once per composed picture, however many requests the picture answers.
    if (m_bFrameValid && m_host.Lines().IsIncomingDisplayActive()) m_bLogoPhase = !m_bLogoPhase;
    m_bFrameValid = false;
}

void CQspMainFrame::LoadRepaintSettings() {
    auto limit = [](const char* key, int32_t defaultValue) {
        return static_cast<uint64_t>(std::max(0, QspGetSettingInt(CLbString(key), defaultValue)));
    };
    m_nActiveRepaintLimit = limit("settings:DoNotRepaintActiveMoreFrequentlyThanInMilliseconds", 100);
    m_nGreyRepaintLimit = limit("settings:DoNotRepaintGreyMoreFrequentlyThanInMilliseconds", 1500);
}

void CQspMainFrame::RequestRepaint(bool force, uint64_t now) {
    uint64_t interval = m_nActiveRepaintLimit;
    if (m_host.InactiveGreyness() != 0) {
        // The picture greys when the focus goes and comes back in colour at once.
        if (!m_bFocus) {
            interval = m_nGreyRepaintLimit;
            if (!m_bGreyed) force = true;
        } else if (m_bGreyed) {
            force = true;
        }
    }
    if (force) {
        m_nLastRepaint = 0;
        m_nDeferredRepaintDue = 0;
    }
    if (m_nLastRepaint + interval < now) {
        m_nLastRepaint = now;
        InvalidateFrame();
        if (m_hWindow != 0) InvalidateRect(m_hWindow, nullptr, false);
        return;
    }
    // Too soon: one deferred repaint catches every request until it is due.
    if (m_nDeferredRepaintDue != 0) return;
    m_nDeferredRepaintDue = m_nLastRepaint + interval + 1;
    m_host.AddOneShotTimer(static_cast<uint32_t>(m_nDeferredRepaintDue - now + 1));
}

void CQspMainFrame::RunDeferredRepaint(uint64_t now) {
    if (m_nDeferredRepaintDue == 0 || m_nDeferredRepaintDue >= now) return;
    m_nDeferredRepaintDue = 0;
    RequestRepaint(false, now);
}

void CQspMainFrame::Paint(HDC dc) {
    const int32_t w = m_skin.background.width, h = m_skin.background.height;
    if (!EnsureMemoryDC(dc, w, h)) return;
    if (!m_bFrameValid) Compose();
    if (m_hFrame != nullptr) BlitBitmap(dc, m_hImageDC, m_hFrame, 0, 0, w, h);
}

void CQspMainFrame::Compose() {
    HDC mem = m_hMemoryDC;
    const int32_t w = m_nMemoryWidth, h = m_nMemoryHeight;
    BlitBitmap(mem, m_hImageDC, m_skin.backgroundBitmap, 0, 0, w, h);
    if (m_skin.alternativeColour) {
        const TQspRect& r = m_skin.backgroundAlternative;
        BlitBitmap(mem, m_hImageDC, m_skin.backgroundAlternativeBitmap, r.x, r.y, r.width, r.height);
    }
    for (CQspButton* button : m_skin.buttons)
        if (button != nullptr) button->Paint(mem, m_hImageDC);
    for (CQspScrollBar* slider : m_skin.sliders)
        if (slider != nullptr) slider->Paint(mem, m_hImageDC);
    for (CQspMeterBar* meter : m_skin.meters)
        if (meter != nullptr) meter->Paint(mem, m_hImageDC);

    const COLORREF oldColour = GetTextColor(mem);
    const int oldMode = SetBkMode(mem, TRANSPARENT);
    GdiObject* oldFont = mem->font;
    SetTextColor(mem, RGB(0, 0, 0));
    DrawTexts();

    if (m_skin.hookOffBitmap != nullptr) {
        const bool offHook = m_host.Lines().Hook().IsOffHook();
        if (offHook) {
            const TQspRect& r = m_skin.backgroundHookOff;
            BlitBitmap(mem, m_hImageDC, m_skin.hookOffBitmap, r.x, r.y, r.width, r.height);
        }
        if (m_skin.brandLogoBitmap != nullptr) {
            bool show = offHook;
            if (m_host.Lines().IsIncomingDisplayActive()) show = m_bLogoPhase;
            const TQspRect& r = m_skin.brandLogo;
            if (show) BlitBitmap(mem, m_hImageDC, m_skin.brandLogoBitmap, r.x, r.y, r.width, r.height);
        }
    }

    const uint32_t greyness = m_host.InactiveGreyness();
    if (greyness != 0) {
        m_bGreyed = !m_bFocus;
        if (m_bGreyed) QspGreyOutSelectedBitmap(mem, greyness);
    }

    SetTextColor(mem, oldColour);
    SetBkMode(mem, oldMode);
    mem->font = oldFont;
    if (HBITMAP frame = QspCopyDCToBitmap(mem, w, h)) {
        if (m_hFrame != nullptr) DeleteObject(m_hFrame);
        m_hFrame = frame;
        m_bFrameValid = true;
    }
}

void CQspMainFrame::DrawText(const TQspRect& area, HFONT font, COLORREF colour, const CLbString& text) {
    if (text.IsEmpty() || area.width <= 0 || area.height <= 0) return;
    m_hMemoryDC->font = font;
    SetTextColor(m_hMemoryDC, colour);
    RECT r = QspRectToRECT(area);
    // A text too long for its area ends in "..." rather than being cut through a letter.
    vplat::DrawText(m_hMemoryDC, text.GetUTF8(), -1, &r, DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    SIZE size{};
    if (GetTextExtentPoint32(m_hMemoryDC, text.GetUTF8(), -1, &size) && size.cx > area.width)
        m_shortened.push_back({area, text});
}

CLbString CQspMainFrame::ShortenedTextAt(TQspPoint point) const {
    for (const TShortenedText& s : m_shortened)
        if (Inside(s.area, point.x, point.y)) return s.text;
    return CLbString();
}

void CQspMainFrame::DrawDigitsText(COLORREF colour, const CLbString& text) {
    const TQspRect& area = m_skin.digitsText;
    if (text.IsEmpty() || area.width <= 0 || area.height <= 0) return;
    auto fits = [&](HFONT font, const char* shown = nullptr) {
        m_hMemoryDC->font = font;
        SIZE size{};
        return GetTextExtentPoint32(m_hMemoryDC, shown != nullptr ? shown : text.GetUTF8(), -1, &size) &&
               size.cx <= area.width;
    };
    HFONT font = m_skin.digitsFont;
    if (!fits(font) && m_skin.messageFont != nullptr) font = m_skin.messageFont;
    // Still too long: the end of what was typed shows (that is where typing goes on), after
    // "..." in place of the start, so no character is cut in half at the left edge.
    std::string shown = text.GetUTF8();
    if (!fits(font)) {
        const std::string whole = shown;
        // Where each character starts, and the end.
        std::vector<size_t> starts;
        for (size_t i = 0; i < whole.size(); ++i)
            if ((static_cast<unsigned char>(whole[i]) & 0xC0) != 0x80) starts.push_back(i);
        starts.push_back(whole.size());
        // The fewest characters dropped for the rest to fit after "...", found by halving: a
        // pasted dial string of 65500 digits is measured some twenty times, not once for every
        // digit dropped. Dropping none never fits; dropping all is the last resort.
        size_t low = 0;
        size_t high = starts.size() - 1;
        while (high - low > 1) {
            const size_t middle = low + (high - low) / 2;
            if (fits(font, ("..." + whole.substr(starts[middle])).c_str())) high = middle;
            else low = middle;
        }
        shown = "..." + whole.substr(starts[high]);
        m_shortened.push_back({area, text});
    }
    SetTextColor(m_hMemoryDC, colour);
    RECT r = QspRectToRECT(area);
    vplat::DrawText(m_hMemoryDC, shown.c_str(), -1, &r, DT_SINGLELINE | DT_NOPREFIX);
}

void CQspMainFrame::DrawTexts() {
    m_shortened.clear();
    CQspCallLines& lines = m_host.Lines();
    const int32_t current = lines.GetCurrentLine();
    const CQspCallLines::TLineInfo* line = current != -1 ? lines.FindLine(current, true, false) : nullptr;
    bool detached = false;
    if (line == nullptr && current != -1 && lines.GetScratchLine() != nullptr &&
        lines.GetScratchLine()->lineId == current) {
        line = lines.GetScratchLine();
        detached = true;
    }
    // With no line selected a held call stays in sight: the idle texts would say there is none.
    if (current == -1) line = lines.GetHeldLineShown();
    const bool conference = lines.IsConferenceMode();

    // The call timer, drawn on every paint (an idle phone shows a zero timer); a conference shown
    // with no member selected runs from its first member's start.
    const CQspCallLines::TLineInfo* timed = line;
    if (timed == nullptr && conference) timed = lines.FirstConferenceMember();
    uint64_t elapsedMs = 0;
    if (timed != nullptr && timed->connectTime != 0) {
        const uint64_t end = timed->endTime != 0 ? timed->endTime : LbGetTimeMs();
        elapsedMs = end > timed->connectTime ? end - timed->connectTime : 0;
    }
    DrawText(m_skin.timerText, m_skin.timerFont, m_skin.timerColour, FormatCallTimer(elapsedMs / 1000));

    // The message and the digits of the current line: its transfer target while one is typed.
    CLbString message, digits;
    bool lineDigits = false;
    bool phoneStatus = false;  // the message is the phone's status, not the line's
    if (line != nullptr && line->transferMode) {
        message = Text("ui_messages:Transfer", "Transfer");
        digits = line->transferDigits;
    } else {
        if (conference) message = QspConferenceText(lines.GetConferenceMemberCount());
        else if (line != nullptr && !(m_bClosing && detached)) message = line->statusText;
        if (message.IsEmpty()) {
            message = lines.GetStatusText();
            phoneStatus = true;
        }
        if (line != nullptr) digits = line->dialString;
    }
    lineDigits = !digits.IsEmpty();
    DrawText(m_skin.messageText, m_skin.messageFont, m_skin.messageColour, message);
    if (digits.IsEmpty() && current == -1 && line == nullptr && !conference) {
        const CLbString user = m_host.FirstAccountUserName();
        if (!user.IsEmpty())
            digits = FormatSetting(Text("ui_messages:YourPhoneNumberIs", "Your phone number is "), {}, user.GetUTF8());
    }
    // Typed digits show in the last-dialled colour, the phone's own number in the digits colour.
    DrawDigitsText(lineDigits ? m_skin.lastDialedColour : m_skin.digitsColour, digits);
    if (std::strcmp(digits.GetUTF8(), kShowMessageIconsText) == 0) SetMessageIconsVisible(true);
    else if (std::strcmp(digits.GetUTF8(), kHideMessageIconsText) == 0) SetMessageIconsVisible(false);

    // Who calls: an incoming call being signalled wins over the current line.
    const CQspCallLines::TLineInfo* caller = line;
    bool incoming = false;
    if (lines.GetRingingLineShown() != -1) {
        if (const auto* ringing = lines.FindLine(lines.GetRingingLineShown(), true, false)) {
            caller = ringing;
            incoming = true;
        }
    }
    CLbString id, prefix;
    if (!incoming && line != nullptr && !line->secureText.IsEmpty()) {
        id = line->secureText;
        prefix = Text("ui_messages:CallSecureFrom", "Secure call from ");
    } else if (caller != nullptr) {
        id = caller->callerName;
        // A caller the SIP side knows only by number (an outgoing call's, mostly) shows under the
        // name the phone book gives that number.
        const CLbString known = m_host.PhoneBookName(static_cast<uint32_t>(caller->proxyId), id);
        if (!known.IsEmpty()) id = known;
        prefix = incoming ? FormatSetting(Text("ui_messages:CallIncomingFrom", "Incoming call from "),
                                          {static_cast<uint64_t>(caller->lineId)})
                          : Text("ui_messages:CallFrom", "Call from ");
    }
    if (id.IsEmpty() && phoneStatus) {
        // Nobody to name: the line below the status says why the phone is not registered and
        // what to do, in the status's own letters.
        DrawText(m_skin.callerIdText, m_skin.messageFont, m_skin.messageColour, lines.GetStatusHint());
    } else if (!id.IsEmpty()) {
        if (m_skin.callerIdAfterAt) {
            const std::string whole = id.GetUTF8();
            const size_t at = whole.find('@');
            if (at != std::string::npos) id = CLbString(whole.substr(0, at).c_str());
        }
        DrawText(m_skin.callerIdText, incoming ? m_skin.incomingCallerIdFont : m_skin.callerIdFont,
                 incoming ? m_skin.incomingCallerIdColour : m_skin.callerIdColour, prefix + id);
    }

    const CLbString balance = m_host.BalanceText();
    if (!balance.IsEmpty())
        DrawText(m_skin.balanceText, m_skin.balanceFont, m_skin.balanceColour,
                 Text("ui_messages:Balance", "Balance: ") + balance);
}

void CQspMainFrame::SetMessageIconsVisible(bool visible) {
    for (uint32_t id = kQspElementSmsFirst; id <= kQspElementMwi; ++id) {
        CQspButton* button = m_skin.Button(id);
        if (button == nullptr || button->IsVisible() == visible) continue;
        button->SetVisible(visible, true);
        QspSetElementToolTip(&m_skin, id, nullptr);
    }
}

HBITMAP QspCopyDCToBitmap(HDC source, int32_t width, int32_t height) {
    if (source == nullptr || width <= 0 || height <= 0) return nullptr;
    HBITMAP bitmap = CreateCompatibleBitmap(source, width, height);
    if (bitmap == nullptr) return nullptr;
    HDC copy = CreateCompatibleDC(source);
    if (copy == nullptr) {
        DeleteObject(bitmap);
        return nullptr;
    }
    HGDIOBJ old = SelectObject(copy, bitmap);
    BitBlt(copy, 0, 0, width, height, source, 0, 0, SRCCOPY);
    SelectObject(copy, old);
    DeleteDC(copy);
    return bitmap;
}
