/*
 * Implements the tool-tip window class. Each control keeps a State, reached through its window
 * user data, that holds its tools, delays and what is shown. Pointer activity reaches the controls
 * through a process-wide mouse observer, installed when the class is registered. The observer
 * walks the live controls in g_controls, finds the tool under the pointer and arms the initial
 * timer. When that timer fires, Show sizes and places the tip and arms the auto-pop timer, whose
 * firing hides it again.
 */
#include "platform/gui/tooltip/ToolTip.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Thread.h"
#include "platform/Window.h"
#include "platform/gui/gfx/Blit.h"
#include "platform/gui/text/Font.h"
#include "platform/gui/text/TextDraw.h"
#include "platform/gui/window/Display.h"
#include "platform/gui/window/Input.h"
#include "platform/gui/window/Paint.h"

namespace vplat {

namespace {

// Timer ids on the control window; the WM_TIMER handler tells them apart by wParam.
constexpr uintptr_t kInitialTimer = 1;
constexpr uintptr_t kAutoPopTimer = 2;
constexpr COLORREF kBackground = RGB(255, 255, 225);
constexpr COLORREF kText = RGB(0, 0, 0);
// Gap between the frame and the text on each side; Place adds two more pixels to the width, and
// Paint starts the text one pixel further right.
constexpr int32_t kPadding = 3;
// Distance of the tip's top below the rest point, so the tip does not sit under the cursor.
constexpr int32_t kBelowCursor = 20;

// One registered tool. With TTF_IDISHWND, id is the window and rect goes unused; otherwise rect is
// tested against offsets from the top-left of hwnd's window rectangle (see Covers).
struct Tool {
    uint32_t flags = 0;
    HWND hwnd = 0;
    uintptr_t id = 0;
    RECT rect;
    std::string text;
};

// Per-control state: allocated in WM_CREATE, kept as window user data and deleted in WM_NCDESTROY.
struct State {
    std::vector<Tool> tools;
    bool active = true;
    bool shown = false;
    int hover = -1;  // the tool under the pointer, -1 for none
    POINT at;        // where the pointer rested
    // Delays in milliseconds, changed by TTM_SETDELAYTIME.
    uint32_t initialMs = 500;
    uint32_t autoPopMs = 5000;
    int32_t maxWidth = -1;  // -1: one line, however long
    HFONT font = nullptr;
};

// How the tip's text is laid out: wrapped at the widest line allowed, if any.
uint32_t TextFormat(const State& s) { return DT_NOPREFIX | (s.maxWidth > 0 ? DT_WORDBREAK : DT_SINGLELINE); }

// Live tool-tip controls, for the pointer observer. The UI thread's windows only.
std::mutex g_mutex;
// Changed when a control is created or destroyed and read by ObservePointer, so every access holds
// g_mutex.
std::set<HWND> g_controls;
// The observer this one replaced; ObservePointer passes each message on to it.
MouseObserver g_previous = nullptr;

State* StateOf(HWND hwnd) { return reinterpret_cast<State*>(GetWindowUserData(hwnd)); }

// A TTF_IDISHWND tool matches any point, as long as hwnd is its window. Otherwise the point is
// made relative to hwnd's window rectangle and tested against the half-open rect. For example,
// rect {0,0,50,20} on a window at (100,200) covers screen x 100..149 and y 200..219.
bool Covers(const Tool& tool, HWND hwnd, POINT screen) {
    if (tool.flags & TTF_IDISHWND) return static_cast<HWND>(tool.id) == hwnd;
    if (tool.hwnd != hwnd) return false;
    RECT w;
    GetWindowRect(hwnd, &w);
    const int32_t x = screen.x - w.left;
    const int32_t y = screen.y - w.top;
    return x >= tool.rect.left && x < tool.rect.right && y >= tool.rect.top && y < tool.rect.bottom;
}

// An exact (hwnd, id) match is looked for first. The second pass finds a TTF_IDISHWND tool by its
// id alone when the caller's hwnd differs. Returns the first match's index, or -1.
int FindTool(const State& s, HWND hwnd, uintptr_t id) {
    for (size_t i = 0; i < s.tools.size(); ++i)
        if (s.tools[i].hwnd == hwnd && s.tools[i].id == id) return static_cast<int>(i);
    // With TTF_IDISHWND the id alone names the tool.
    for (size_t i = 0; i < s.tools.size(); ++i)
        if ((s.tools[i].flags & TTF_IDISHWND) && s.tools[i].id == id) return static_cast<int>(i);
    return -1;
}

// Kills both timers, so a pending rest or auto-pop cannot fire after hiding. The window is hidden
// only if shown, and hover is left untouched, so a second call changes nothing.
void Hide(HWND control, State& s) {
    KillTimer(control, kInitialTimer);
    KillTimer(control, kAutoPopTimer);
    if (s.shown) ShowWindow(control, SW_HIDE);
    s.shown = false;
}

// Sizes the tip to its text and puts it below the cursor, inside the work area.
void Place(HWND control, State& s) {
    // Requires hover to index a tool. With a max width, the measuring rect starts that wide so
    // lines wrap there; otherwise right starts at 0 and DT_CALCRECT widens it to the single line.
    const std::string& text = s.tools[static_cast<size_t>(s.hover)].text;
    HDC measure = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(measure, s.font);
    RECT r{0, 0, s.maxWidth > 0 ? s.maxWidth : 0, 0};
    DrawText(measure, text.c_str(), -1, &r, TextFormat(s) | DT_CALCRECT);
    SelectObject(measure, old);
    DeleteDC(measure);
    // For example, text measuring 100x15 gives a window of 100+6+2 = 108 by 15+6 = 21.
    const int32_t cx = r.right + 2 * kPadding + 2;
    const int32_t cy = r.bottom + 2 * kPadding;
    RECT area;
    GetWorkArea(&area);
    // The right edge is kept inside the work area. The tip flips above the rest point when it
    // would pass the bottom: resting at y 1000 with bottom 1040 and cy 21, 1020+21 > 1040, so y =
    // 1000-21-2 = 977. The final clamps pin a tip larger than the area to the area's top-left
    // corner.
    int32_t x = std::min(s.at.x, area.right - cx);
    int32_t y = s.at.y + kBelowCursor;
    if (y + cy > area.bottom) y = s.at.y - cy - 2;
    x = std::max(x, area.left);
    y = std::max(y, area.top);
    SetWindowPos(control, HWND_TOPMOST, x, y, cx, cy, SWP_NOACTIVATE);
    // Repaints so the new text and size show.
    InvalidateRect(control, nullptr, true);
}

void Show(HWND control, State& s) {
    // Does nothing when deactivated, with no hovered tool, or with empty text. Otherwise it
    // re-places the tip even if it is already shown, and restarts the auto-pop timer on each call.
    if (!s.active || s.hover < 0 || s.tools[static_cast<size_t>(s.hover)].text.empty()) return;
    Place(control, s);
    if (!s.shown) ShowWindow(control, SW_SHOWNA);
    s.shown = true;
    SetTimer(control, kAutoPopTimer, s.autoPopMs);
}

// Runs on the thread that delivered the pointer message.
void ObservePointer(HWND hwnd, uint32_t msg, POINT screen) {
    std::vector<HWND> controls;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Works on a copy, so no window call is made while g_mutex is held.
        controls.assign(g_controls.begin(), g_controls.end());
    }
    for (HWND control : controls) {
        // Each control is driven by its own thread's input only.
        if (GetWindowThreadId(control) != GetCurrentThreadId()) continue;
        State* s = StateOf(control);
        // Messages to the tip itself are left to its own procedure, which forwards them for
        // transparent tools.
        if (!s || hwnd == control) continue;
        int over = -1;
        // The last covering tool in the list wins, so a later-added overlapping tool takes
        // priority.
        for (size_t i = 0; i < s->tools.size(); ++i)
            if (Covers(s->tools[i], hwnd, screen)) over = static_cast<int>(i);
        if (msg != WM_MOUSEMOVE || over < 0) {
            // A press, or the pointer elsewhere: the tip goes and waits for the next rest.
            Hide(control, *s);
            // After a press, hover names the tool under the pointer (or -1), but no timer runs
            // until the next move.
            s->hover = msg == WM_MOUSEMOVE ? -1 : over;
            continue;
        }
        // A move within the shown tool keeps the tip and its auto-pop timer. Any other move goes
        // through Hide, which kills the pending initial timer, so the wait restarts and the tip
        // appears only once the pointer rests for initialMs.
        if (s->shown && over == s->hover) continue;
        Hide(control, *s);
        s->hover = over;
        s->at = screen;
        if (s->active) SetTimer(control, kInitialTimer, s->initialMs);
    }
    // Passes the message on, so the replaced observer still sees every pointer message.
    if (g_previous) g_previous(hwnd, msg, screen);
}

// Fills and frames the whole client area, then draws the hovered tool's text transparently. hover
// is checked against the list size before it is used as an index.
void Paint(HWND control, State& s) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(control, &ps);
    if (!dc) return;
    RECT all;
    GetClientRect(control, &all);
    HBRUSH back = CreateSolidBrush(kBackground);
    HBRUSH frame = CreateSolidBrush(kText);
    FillRect(dc, &all, back);
    FrameRect(dc, &all, frame);
    DeleteObject(back);
    DeleteObject(frame);
    if (s.hover >= 0 && static_cast<size_t>(s.hover) < s.tools.size()) {
        HGDIOBJ old = SelectObject(dc, s.font);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, kText);
        // Same insets as Place measured with: one extra pixel on the left, kPadding on every side.
        RECT text{all.left + kPadding + 1, all.top + kPadding, all.right - kPadding, all.bottom - kPadding};
        // No wider than the lines were measured at, so they break where they did.
        if (s.maxWidth > 0) text.right = std::min(text.right, text.left + s.maxWidth);
        DrawText(dc, s.tools[static_cast<size_t>(s.hover)].text.c_str(), -1, &text, TextFormat(s));
        SelectObject(dc, old);
    }
    EndPaint(control, &ps);
}

// WM_CREATE and WM_NCDESTROY are handled before the state check, because the state does not exist
// yet or is being deleted. Every other message needs the state and goes to DefWindowProc without
// it.
intptr_t ToolTipProc(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    State* s = StateOf(hwnd);
    switch (msg) {
    case WM_CREATE: {
        auto* made = new State;
        made->font = CreateFont(15, FW_NORMAL, false, false, "MS Shell Dlg");
        SetWindowUserData(hwnd, reinterpret_cast<uintptr_t>(made));
        // A tip never takes activation and stays above other windows.
        SetWindowLong(hwnd, GWL_EXSTYLE,
                      GetWindowLong(hwnd, GWL_EXSTYLE) | WS_EX_NOACTIVATE | WS_EX_TOPMOST | WS_EX_TOOLWINDOW);
        // From here on, ObservePointer sees this control.
        std::lock_guard<std::mutex> lock(g_mutex);
        g_controls.insert(hwnd);
        return 0;
    }
    case WM_NCDESTROY: {
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_controls.erase(hwnd);
        }
        if (s) {
            DeleteObject(s->font);
            delete s;
        }
        // Cleared so that any later message finds no state.
        SetWindowUserData(hwnd, 0);
        return 0;
    }
    default:
        break;
    }
    if (!s) return DefWindowProc(hwnd, msg, wParam, lParam);
    switch (msg) {
    case WM_PAINT:
        Paint(hwnd, *s);
        return 0;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP: {
        // A transparent tool's tip passes the pointer on to the window beneath it: the tip lies
        // below the cursor, and a pointer moved onto it is over the tool's window, which must
        // follow it (and change the tip to what is under it now).
        if (s->hover < 0 || static_cast<size_t>(s->hover) >= s->tools.size()) return 0;
        const Tool& tool = s->tools[static_cast<size_t>(s->hover)];
        const HWND target = (tool.flags & TTF_IDISHWND) ? static_cast<HWND>(tool.id) : tool.hwnd;
        if ((tool.flags & TTF_TRANSPARENT) == 0 || !IsWindow(target)) return 0;
        RECT tip, under;
        GetWindowRect(hwnd, &tip);
        GetWindowRect(target, &under);
        // lParam is relative to the tip's window rectangle. Adding the tip's origin and
        // subtracting the target's gives the target's coordinates: a tip at (300,420) with the
        // pointer at (5,5), over a target at (100,200), delivers (205,225). DeliverMouse then runs
        // ObservePointer again for the new position.
        DeliverMouse(target, msg, tip.left + GET_X_LPARAM(lParam) - under.left,
                     tip.top + GET_Y_LPARAM(lParam) - under.top, static_cast<uint32_t>(MonotonicMs()));
        return 0;
    }
    case WM_ERASEBKGND:
        // Returning 1 skips erasing, because Paint fills the whole area itself.
        return 1;
    case WM_TIMER:
        if (wParam == kInitialTimer) {
            // The initial timer is used once: it is killed before showing, so it does not show the
            // tip again each period.
            KillTimer(hwnd, kInitialTimer);
            Show(hwnd, *s);
        } else if (wParam == kAutoPopTimer) {
            Hide(hwnd, *s);
        }
        return 0;
    // The text is copied, so the caller's buffer need not outlive the call. A tool found by
    // FindTool is replaced in place, which keeps its index and therefore hover.
    case TTM_ADDTOOLW: {
        const auto* info = reinterpret_cast<const TOOLINFO*>(lParam);
        if (!info) return 0;
        Tool tool;
        tool.flags = info->uFlags;
        tool.hwnd = info->hwnd;
        tool.id = info->uId;
        tool.rect = info->rect;
        tool.text = info->lpszText ? info->lpszText : "";
        const int existing = FindTool(*s, tool.hwnd, tool.id);
        if (existing >= 0) s->tools[static_cast<size_t>(existing)] = tool;
        else s->tools.push_back(tool);
        return 1;
    }
    case TTM_DELTOOLW: {
        const auto* info = reinterpret_cast<const TOOLINFO*>(lParam);
        const int i = info ? FindTool(*s, info->hwnd, info->uId) : -1;
        if (i >= 0) {
            // A hovered tool is hidden before it is erased. hover is reset in every case, because
            // erasing shifts the later indices.
            if (i == s->hover) Hide(hwnd, *s);
            s->tools.erase(s->tools.begin() + i);
            s->hover = -1;
        }
        return 0;
    }
    case TTM_UPDATETIPTEXTW: {
        const auto* info = reinterpret_cast<const TOOLINFO*>(lParam);
        const int i = info ? FindTool(*s, info->hwnd, info->uId) : -1;
        if (i < 0) return 0;
        s->tools[static_cast<size_t>(i)].text = info->lpszText ? info->lpszText : "";
        // A shown tip is re-placed so its size follows the new text. Emptied text hides it, since
        // Show refuses empty text.
        if (s->shown && i == s->hover) {
            if (s->tools[static_cast<size_t>(i)].text.empty()) Hide(hwnd, *s);
            else Place(hwnd, *s);
        }
        return 0;
    }
    case TTM_ACTIVATE:
        s->active = wParam != 0;
        if (!s->active) Hide(hwnd, *s);
        return 0;
    case TTM_SETMAXTIPWIDTH: {
        const int32_t before = s->maxWidth;
        // Zero or a negative value turns wrapping off (-1); the earlier setting is returned.
        s->maxWidth = static_cast<int32_t>(lParam) > 0 ? static_cast<int32_t>(lParam) : -1;
        if (s->shown) Place(hwnd, *s);
        return before;
    }
    case TTM_SETDELAYTIME: {
        // Only the low 16 bits count, so a delay can be at most 65535 ms. Other wParam values
        // change nothing.
        const uint32_t ms = LOWORD(static_cast<uintptr_t>(lParam));
        if (wParam == TTDT_INITIAL) s->initialMs = ms;
        if (wParam == TTDT_AUTOPOP) s->autoPopMs = ms;
        return 0;
    }
    default:
        return DefWindowProc(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

// call_once makes a single attempt, even across threads. A failed registration is not retried, and
// every later call returns false.
bool RegisterToolTipClass() {
    static std::once_flag once;
    static bool registered = false;
    std::call_once(once, [] {
        registered = RegisterClass(TOOLTIPS_CLASS, ToolTipProc);
        if (registered) g_previous = SetMouseObserver(&ObservePointer);
    });
    return registered;
}

}  // namespace vplat
