/*
 * Implements a Win32-style window API on top of the shared WindowTable, which holds class records
 * keyed by case-folded name and window records with owner thread, parent, styles, rectangle, text
 * and user data. Each call reads or edits a record under the table mutex and releases it before
 * calling window procedures or WindowTable::Notify, so procedures can call back into these
 * functions without deadlocking on the non-recursive mutex. Posted messages go to the owning
 * thread through PostToThread and return through GetNextMessage and DispatchMessage, which call
 * the current procedure directly. Timers are handed to WindowTimerService, and per-thread hooks
 * and message sources let modal loops intercept or replace message fetching.
 */
#include "platform/Window.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Thread.h"
#include "platform/WindowTable.h"
#include "platform/WindowTimerService.h"

namespace vplat {

namespace {

using ClassRec = WindowTable::ClassRec;
using WindowRec = WindowTable::WindowRec;

// Class names compare without case.
std::string FoldClassName(const char* name) {
    // Only ASCII A to Z are folded, so "MyWnd" becomes "mywnd" and other bytes pass through
    // unchanged; every caller here rejects a null name before calling.
    std::string s(name);
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Per-thread, so each thread's RunModalLoop consults only the hook that thread installed.
thread_local ThreadMessageHook t_hook = nullptr;
// When set, GetNextMessage on this thread uses this source instead of GetMessage.
thread_local MessageSource t_source = nullptr;

// A raised window takes the shown windows it owns (and theirs) up with it, each above its owner:
// an owned window always lies above its owner, so a dialog is never covered by the window that
// waits on it. Owners are older than the windows they own, so the walk ends.
void NotifyRaised(HWND hwnd) {
    // The loop indexes rather than iterates because push_back grows the vector being walked; for A
    // owning B and B owning C the order becomes A, B, C.
    std::vector<HWND> order{hwnd};
    {
        WindowTable& t = WindowTable::Get();
        std::lock_guard<std::mutex> lock(t.mutex);
        for (size_t i = 0; i < order.size(); ++i)
            for (const auto& [owned, rec] : t.windows)
                if (rec.parent == order[i] && (rec.style & WS_CHILD) == 0 && !rec.messageOnly && rec.visible &&
                    !rec.destroying)
                    order.push_back(owned);
    }
    // The lock is released first, as at every Notify call in this file.
    for (HWND w : order) WindowTable::Notify(w, WindowChange::ZOrder);
}

}  // namespace

// ---- classes and windows ----

bool RegisterClass(const char* className, WndProc proc) {
    // Forwards to RegisterClassEx, so the same null, empty and duplicate rules apply.
    WNDCLASS wc;
    wc.proc = proc;
    wc.className = className;
    return RegisterClassEx(wc);
}

bool RegisterClassEx(const WNDCLASS& wc) {
    if (!wc.className || !*wc.className || !wc.proc) return false;
    WindowTable& t = WindowTable::Get();
    std::lock_guard<std::mutex> lock(t.mutex);
    // emplace never overwrites: after "button" is registered, registering "Button" returns false
    // and keeps the first record.
    return t.classes.emplace(FoldClassName(wc.className), ClassRec{wc.proc, wc.style, wc.cursor}).second;
}

bool UnregisterClass(const char* className) {
    if (!className) return false;
    const std::string key = FoldClassName(className);
    WindowTable& t = WindowTable::Get();
    std::lock_guard<std::mutex> lock(t.mutex);
    // A class stays while any of its windows lives.
    for (const auto& [hwnd, rec] : t.windows)
        if (rec.className == key) return false;
    // Also false when the class was never registered.
    return t.classes.erase(key) != 0;
}

// Returns 0 for a null or unknown class, an unknown parent, or a WM_CREATE reply of -1; a parent
// of HWND_MESSAGE makes a message-only window with no parent, rectangle or show state.
HWND CreateWindowEx(uint32_t exStyle, const char* className, const char* title, uint32_t style, int32_t x, int32_t y,
                    int32_t width, int32_t height, HWND parent, void* createParams) {
    if (!className) return 0;
    const std::string key = FoldClassName(className);
    // The owner must be able to receive posts before anyone learns the handle.
    EnsureMessageQueue();
    const bool messageOnly = parent == static_cast<HWND>(HWND_MESSAGE);
    HWND hwnd = 0;
    WndProc proc = nullptr;
    {
        WindowTable& t = WindowTable::Get();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto cls = t.classes.find(key);
        if (cls == t.classes.end()) return 0;
        // Parents 0 and HWND_MESSAGE skip the lookup; any other parent must already be in the
        // table.
        if (!messageOnly && parent != 0 && t.windows.find(parent) == t.windows.end()) return 0;
        // The handle is the counter's current value, and the counter then advances.
        hwnd = t.next++;
        WindowRec rec;
        // The creating thread owns the window: posts go to its queue and only it activates the
        // window.
        rec.owner = GetCurrentThreadId();
        rec.className = key;
        rec.proc = proc = cls->second.proc;
        rec.classStyle = cls->second.style;
        rec.classCursor = cls->second.cursor;
        rec.messageOnly = messageOnly;
        rec.parent = messageOnly ? 0 : parent;
        rec.style = style & ~WS_VISIBLE;
        rec.exStyle = exStyle;
        // Negative sizes clamp to zero, so x=10, width=-5 gives left and right both 10;
        // message-only windows keep the record's default rectangle.
        if (!messageOnly) rec.rect = RECT{x, y, x + (width > 0 ? width : 0), y + (height > 0 ? height : 0)};
        rec.text = title ? title : "";
        // WS_DISABLED is held as the enabled flag; GetWindowLong puts the bit back.
        rec.enabled = (style & WS_DISABLED) == 0;
        t.windows.emplace(hwnd, std::move(rec));
    }
    // Listeners learn of the window before its procedure sees WM_CREATE.
    WindowTable::Notify(hwnd, WindowChange::Created);
    // cs lives on this stack frame, so the pointer passed in lParam is valid only during the
    // WM_CREATE call.
    CREATESTRUCT cs;
    cs.lpCreateParams = createParams;
    cs.hwndParent = messageOnly ? 0 : parent;
    cs.x = x;
    cs.y = y;
    cs.cx = width;
    cs.cy = height;
    cs.style = style;
    cs.lpszName = title;
    cs.lpszClass = className;
    cs.dwExStyle = exStyle;
    // A reply of -1 aborts creation; the window still gets WM_DESTROY and WM_NCDESTROY through
    // DestroyWindow.
    if (proc(hwnd, WM_CREATE, 0, reinterpret_cast<intptr_t>(&cs)) == -1) {
        DestroyWindow(hwnd);
        return 0;
    }
    // IsWindow is rechecked because the procedure may have destroyed the window during WM_CREATE.
    if (!messageOnly && (style & WS_VISIBLE) != 0 && IsWindow(hwnd)) ShowWindow(hwnd, SW_SHOW);
    // Returns 0 if the window was destroyed during WM_CREATE or WM_SHOWWINDOW.
    return IsWindow(hwnd) ? hwnd : 0;
}

HWND CreateWindow(const char* className, const char* title) {
    // A message-only window with no styles, extended styles or creation parameter.
    return CreateWindowEx(0, className, title, 0, 0, 0, 0, 0, static_cast<HWND>(HWND_MESSAGE), nullptr);
}

bool DestroyWindow(HWND hwnd) {
    WndProc proc;
    std::vector<HWND> children;
    bool wasActive = false;
    {
        WindowTable& t = WindowTable::Get();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.windows.find(hwnd);
        // Unknown windows and ones already being destroyed return false.
        if (it == t.windows.end() || it->second.destroying) return false;
        it->second.destroying = true;  // a second destroy from inside WM_DESTROY does nothing
        proc = it->second.proc;
        // No WS_CHILD test here, so owned popups are destroyed with their owner along with true
        // children.
        for (const auto& [child, rec] : t.windows)
            if (rec.parent == hwnd && !rec.destroying) children.push_back(child);
        auto in = t.input.find(it->second.owner);
        // Activity is read from the owner thread's input state.
        wasActive = in != t.input.end() && in->second.active == hwnd;
    }
    // As on Windows, a window is deactivated before it hears WM_DESTROY.
    if (wasActive && GetWindowThreadId(hwnd) == GetCurrentThreadId()) SetActiveWindow(0);
    // The procedure sees a live window (user data still readable) while handling WM_DESTROY.
    proc(hwnd, WM_DESTROY, 0, 0);
    // Each child is destroyed, recursively, after the parent's WM_DESTROY and before its
    // WM_NCDESTROY.
    for (HWND child : children) DestroyWindow(child);
    // proc is the procedure captured before WM_DESTROY, so a procedure installed during WM_DESTROY
    // does not receive WM_NCDESTROY.
    proc(hwnd, WM_NCDESTROY, 0, 0);
    // Removes every timer still set for this window.
    WindowTimerService::Get().KillAll(hwnd);
    WindowTable::Notify(hwnd, WindowChange::Destroyed);
    WindowTable& t = WindowTable::Get();
    std::lock_guard<std::mutex> lock(t.mutex);
    // Focus, active and capture are cleared in every thread's input state, not only the owner's.
    for (auto& [thread, in] : t.input) {
        if (in.focus == hwnd) in.focus = 0;
        if (in.active == hwnd) in.active = 0;
        if (in.capture == hwnd) in.capture = 0;
    }
    if (t.foreground == hwnd) t.foreground = 0;
    // The record goes last, so user data stays readable through WM_NCDESTROY and the Destroyed
    // notice.
    t.windows.erase(hwnd);
    return true;
}

bool IsWindow(HWND hwnd) { return WindowTable::ProcOf(hwnd) != nullptr; }

uint32_t GetWindowThreadId(HWND hwnd) {
    WindowTable& t = WindowTable::Get();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.windows.find(hwnd);
    // Returns 0 for an unknown window.
    return it == t.windows.end() ? 0 : it->second.owner;
}

HWND FindWindow(const char* className) {
    if (!className) return 0;
    const std::string key = FoldClassName(className);
    WindowTable& t = WindowTable::Get();
    std::lock_guard<std::mutex> lock(t.mutex);
    for (const auto& [hwnd, rec] : t.windows)
        if (rec.className == key && !rec.destroying) return hwnd;
    return 0;
}

HWND GetParent(HWND hwnd) {
    WindowRec rec;
    // For a top-level owned window this is its owner; message-only windows and unknown handles
    // give 0.
    return WindowTable::Snapshot(hwnd, &rec) ? rec.parent : 0;
}

std::vector<HWND> GetChildWindows(HWND parent) {
    std::vector<HWND> children;
    WindowTable& t = WindowTable::Get();
    std::lock_guard<std::mutex> lock(t.mutex);
    for (const auto& [hwnd, rec] : t.windows)
        if (rec.parent == parent && (rec.style & WS_CHILD) != 0 && !rec.destroying) children.push_back(hwnd);
    return children;
}

bool IsTopLevelWindow(HWND hwnd) {
    WindowRec rec;
    return WindowTable::Snapshot(hwnd, &rec) && WindowTable::IsTopLevel(rec);
}

// ---- messages ----

bool PostMessage(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    uint32_t owner = 0;
    {
        WindowTable& t = WindowTable::Get();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.windows.find(hwnd);
        // Windows being destroyed refuse posts.
        if (it == t.windows.end() || it->second.destroying) return false;
        owner = it->second.owner;
    }
    // The post happens after the lock is released; the result is PostToThread's.
    return PostToThread(owner, MSG{hwnd, msg, wParam, lParam});
}

intptr_t SendMessage(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    // The procedure runs on the calling thread even when another thread owns the window; unknown
    // windows give 0.
    WndProc proc = WindowTable::ProcOf(hwnd);
    return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

intptr_t CallWindowProc(WndProc proc, HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    // A null procedure gives 0 without a call.
    return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

intptr_t DispatchMessage(const MSG* msg) {
    // Thread messages with hwnd 0 are not dispatched here.
    if (!msg || !msg->hwnd) return 0;
    // Timer messages with lParam 0 are checked against the timer service so a timer killed after
    // its message was queued is dropped.
    if (msg->message == WM_TIMER && msg->lParam == 0 && !WindowTimerService::Get().Delivered(msg->hwnd, msg->wParam))
        return 0;  // killed after it was queued
    // A message that outlived its window goes nowhere.
    return SendMessage(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

// No translation is done; it always returns false.
bool TranslateMessage(const MSG* /*msg*/) { return false; }

uint32_t GetClassStyle(HWND hwnd) {
    WindowRec rec;
    return WindowTable::Snapshot(hwnd, &rec) ? rec.classStyle : 0;
}

intptr_t DefWindowProc(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    switch (msg) {
    case WM_CLOSE:
        // Closing destroys the window.
        DestroyWindow(hwnd);
        return 0;
    case WM_WINDOWPOSCHANGED: {
        const auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
        if (pos == nullptr) return 0;
        // SetWindowPos clears SWP_NOMOVE and SWP_NOSIZE only for real changes, so WM_MOVE and
        // WM_SIZE follow actual moves and resizes.
        if ((pos->flags & SWP_NOMOVE) == 0) SendMessage(hwnd, WM_MOVE, 0, MAKELPARAM(pos->x, pos->y));
        if ((pos->flags & SWP_NOSIZE) == 0)
            SendMessage(hwnd, WM_SIZE, IsIconic(hwnd) ? SIZE_MINIMIZED : SIZE_RESTORED, MAKELPARAM(pos->cx, pos->cy));
        return 0;
    }
    case WM_ACTIVATE:
        // A high word that is not zero marks a minimised activation, which does not take focus.
        if (LOWORD(wParam) != WA_INACTIVE && HIWORD(wParam) == 0) SetFocus(hwnd);
        return 0;
    case WM_SETCURSOR: {
        WindowRec rec;
        // A class cursor that is not 0 is set and 1 returned to end cursor handling; otherwise 0.
        if (WindowTable::Snapshot(hwnd, &rec) && rec.classCursor != 0) {
            SetCursor(rec.classCursor);
            return 1;
        }
        return 0;
    }
    default:
        (void)lParam;
        return 0;
    }
}

// ---- window data ----

uintptr_t GetWindowUserData(HWND hwnd) {
    WindowTable& t = WindowTable::Get();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.windows.find(hwnd);
    // Returns 0 for an unknown window.
    return it == t.windows.end() ? 0 : it->second.userData;
}

void SetWindowUserData(HWND hwnd, uintptr_t value) {
    WindowTable& t = WindowTable::Get();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.windows.find(hwnd);
    if (it != t.windows.end()) it->second.userData = value;
}

intptr_t GetWindowLong(HWND hwnd, int index) {
    WindowRec rec;
    // Reads a copy of the record taken under the lock, so the switch runs without holding it.
    if (!WindowTable::Snapshot(hwnd, &rec)) return 0;
    switch (index) {
    case GWL_STYLE: {
        // Visible, minimised and disabled state are stored outside the style and ORed back here.
        uint32_t style = rec.style;
        if (rec.visible) style |= WS_VISIBLE;
        if (rec.minimized) style |= WS_MINIMIZE;
        if (!rec.enabled) style |= WS_DISABLED;
        return static_cast<intptr_t>(style);
    }
    case GWL_EXSTYLE:
        return static_cast<intptr_t>(rec.exStyle);
    case GWLP_USERDATA:
        return static_cast<intptr_t>(rec.userData);
    case GWLP_WNDPROC:
        return reinterpret_cast<intptr_t>(rec.proc);
    case GWLP_ID:
        return rec.id;
    default: {
        auto it = rec.extra.find(index);
        // Extra slots take nonnegative indexes only; a slot never set reads as 0.
        return index >= 0 && it != rec.extra.end() ? it->second : 0;
    }
    }
}

intptr_t SetWindowLong(HWND hwnd, int index, intptr_t value) {
    // Every path returns the previous value, or 0 when the window or index is refused.
    intptr_t old = 0;
    bool styleChanged = false;
    {
        WindowTable& t = WindowTable::Get();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.windows.find(hwnd);
        if (it == t.windows.end()) return 0;
        WindowRec& rec = it->second;
        // The style cases use value truncated to 32 bits.
        const auto v = static_cast<uint32_t>(value);
        switch (index) {
        case GWL_STYLE:
            // The old style returned is the stored one, which never holds the visible, minimised
            // or disabled bits.
            old = static_cast<intptr_t>(rec.style);
            // Visibility, minimised and enabled state change only through their own calls.
            rec.style = v & ~(WS_VISIBLE | WS_MINIMIZE | WS_DISABLED);
            // Marked changed even when the new style equals the old one, so a Style notice is
            // always sent.
            styleChanged = true;
            break;
        case GWL_EXSTYLE:
            old = static_cast<intptr_t>(rec.exStyle);
            rec.exStyle = v;
            styleChanged = true;
            break;
        case GWLP_USERDATA:
            old = static_cast<intptr_t>(rec.userData);
            rec.userData = static_cast<uintptr_t>(value);
            break;
        case GWLP_WNDPROC:
            // Subclassing: the new procedure hears every later message; null is refused.
            if (value == 0) return 0;
            old = reinterpret_cast<intptr_t>(rec.proc);
            rec.proc = reinterpret_cast<WndProc>(value);
            break;
        case GWLP_ID:
            old = rec.id;
            rec.id = value;
            break;
        default:
            if (index < 0) return 0;
            // operator[] creates a missing slot as 0, so the first write to a slot returns 0.
            old = rec.extra[index];
            rec.extra[index] = value;
            break;
        }
    }
    if (styleChanged) WindowTable::Notify(hwnd, WindowChange::Style);
    return old;
}

bool SetWindowText(HWND hwnd, const char* text) {
    {
        WindowTable& t = WindowTable::Get();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.windows.find(hwnd);
        if (it == t.windows.end()) return false;
        // A null text is stored as an empty string.
        it->second.text = text ? text : "";
    }
    WindowTable::Notify(hwnd, WindowChange::Text);
    return true;
}

std::string GetWindowText(HWND hwnd) {
    WindowRec rec;
    return WindowTable::Snapshot(hwnd, &rec) ? rec.text : std::string();
}

// ---- show state ----

bool ShowWindow(HWND hwnd, int cmdShow) {
    // Returns whether the window was visible before the call, as Win32 does.
    bool wasVisible = false;
    bool wasMinimized = false;
    bool visible = false;
    bool minimized = false;
    {
        WindowTable& t = WindowTable::Get();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.windows.find(hwnd);
        if (it == t.windows.end() || it->second.messageOnly) return false;
        WindowRec& rec = it->second;
        wasVisible = rec.visible;
        wasMinimized = rec.minimized;
        switch (cmdShow) {
        case SW_HIDE:
            rec.visible = false;
            break;
        case SW_MINIMIZE:
        case SW_SHOWMINIMIZED:
        case SW_SHOWMINNOACTIVE:
            rec.visible = true;
            rec.minimized = true;
            break;
        case SW_SHOWNORMAL:
        case SW_RESTORE:
        case SW_SHOWMAXIMIZED:
            rec.visible = true;
            rec.minimized = false;
            break;
        default:  // SW_SHOW, SW_SHOWNA, SW_SHOWNOACTIVATE keep the minimised state
            rec.visible = true;
            break;
        }
        visible = rec.visible;
        minimized = rec.minimized;
    }
    // WM_SHOWWINDOW goes out only on a visibility change, so a second SW_SHOW sends nothing.
    if (visible != wasVisible) SendMessage(hwnd, WM_SHOWWINDOW, visible ? 1 : 0, 0);
    if (visible != wasVisible || minimized != wasMinimized) WindowTable::Notify(hwnd, WindowChange::Shown);
    // Minimising or restoring leaves the rectangle as it is but reports its size with WM_SIZE.
    if (minimized != wasMinimized) {
        RECT r;
        GetWindowRect(hwnd, &r);
        SendMessage(hwnd, WM_SIZE, minimized ? SIZE_MINIMIZED : SIZE_RESTORED,
                    MAKELPARAM(r.right - r.left, r.bottom - r.top));
    }
    // SW_SHOWNA, SW_SHOWNOACTIVATE and SW_SHOWMINNOACTIVE show without activating.
    const bool activates = cmdShow == SW_SHOW || cmdShow == SW_SHOWNORMAL || cmdShow == SW_RESTORE ||
                           cmdShow == SW_SHOWMAXIMIZED || cmdShow == SW_SHOWMINIMIZED;
    const bool ownThread = GetWindowThreadId(hwnd) == GetCurrentThreadId();
    // Activation changes only on the owner thread and only for top-level windows.
    if (ownThread && IsTopLevelWindow(hwnd)) {
        if (activates) {
            SetActiveWindow(hwnd);
        } else if ((cmdShow == SW_HIDE || cmdShow == SW_MINIMIZE) && GetActiveWindow() == hwnd) {
            // Hiding or minimising the active window leaves the thread with no active window.
            SetActiveWindow(0);
        }
    }
    return wasVisible;
}

bool IsWindowVisible(HWND hwnd) {
    WindowRec rec;
    return WindowTable::Snapshot(hwnd, &rec) && rec.visible;
}

bool IsIconic(HWND hwnd) {
    WindowRec rec;
    return WindowTable::Snapshot(hwnd, &rec) && rec.minimized;
}

bool EnableWindow(HWND hwnd, bool enable) {
    bool wasDisabled = false;
    {
        WindowTable& t = WindowTable::Get();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.windows.find(hwnd);
        if (it == t.windows.end()) return false;
        wasDisabled = !it->second.enabled;
        it->second.enabled = enable;
    }
    // wasDisabled equals enable only when the state flips: a disabled window enabled sends
    // WM_ENABLE 1, re-enabling an enabled one sends nothing. Returns the previous disabled state.
    if (wasDisabled == enable) SendMessage(hwnd, WM_ENABLE, enable ? 1 : 0, 0);
    return wasDisabled;
}

bool IsWindowEnabled(HWND hwnd) {
    WindowRec rec;
    return WindowTable::Snapshot(hwnd, &rec) && rec.enabled;
}

// ---- position ----

bool SetWindowPos(HWND hwnd, intptr_t insertAfter, int32_t x, int32_t y, int32_t cx, int32_t cy, uint32_t flags) {
    WINDOWPOS pos;
    bool moved = false;
    bool sized = false;
    bool styleChanged = false;
    {
        WindowTable& t = WindowTable::Get();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.windows.find(hwnd);
        if (it == t.windows.end() || it->second.messageOnly) return false;
        WindowRec& rec = it->second;
        RECT r = rec.rect;
        // A move keeps the size: {10,10,110,60} moved to 20,30 becomes {20,30,120,80}.
        if ((flags & SWP_NOMOVE) == 0) {
            moved = x != r.left || y != r.top;
            r.right += x - r.left;
            r.bottom += y - r.top;
            r.left = x;
            r.top = y;
        }
        if ((flags & SWP_NOSIZE) == 0) {
            // Negative sizes clamp to zero.
            const int32_t w = cx > 0 ? cx : 0;
            const int32_t h = cy > 0 ? cy : 0;
            sized = w != r.right - r.left || h != r.bottom - r.top;
            r.right = r.left + w;
            r.bottom = r.top + h;
        }
        rec.rect = r;
        if ((flags & SWP_NOZORDER) == 0) {
            const uint32_t before = rec.exStyle;
            // Only HWND_TOPMOST and HWND_NOTOPMOST change the extended style; any other
            // insertAfter value only raises the window.
            if (insertAfter == HWND_TOPMOST) rec.exStyle |= WS_EX_TOPMOST;
            if (insertAfter == HWND_NOTOPMOST) rec.exStyle &= ~WS_EX_TOPMOST;
            styleChanged = before != rec.exStyle;
        }
        pos.hwnd = hwnd;
        pos.hwndInsertAfter = static_cast<HWND>(insertAfter);
        pos.x = r.left;
        pos.y = r.top;
        pos.cx = r.right - r.left;
        pos.cy = r.bottom - r.top;
        // Flags that did not take effect are added to the reported flags.
        pos.flags = flags | (moved ? 0 : SWP_NOMOVE) | (sized ? 0 : SWP_NOSIZE);
    }
    if (styleChanged) WindowTable::Notify(hwnd, WindowChange::Style);
    // Any call without SWP_NOZORDER raises the window and its owned windows, whatever insertAfter
    // is.
    if ((flags & SWP_NOZORDER) == 0) NotifyRaised(hwnd);
    if (moved || sized) {
        WindowTable::Notify(hwnd, WindowChange::Bounds);
        // pos is local, so the pointer is valid only during this send.
        SendMessage(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<intptr_t>(&pos));
    }
    // Show changes follow the position messages.
    if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
    if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
    return true;
}

bool MoveWindow(HWND hwnd, int32_t x, int32_t y, int32_t width, int32_t height, bool repaint) {
    // Never changes stacking or activation; repaint only decides SWP_NOREDRAW.
    return SetWindowPos(hwnd, 0, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

bool GetWindowRect(HWND hwnd, RECT* rect) {
    WindowRec rec;
    if (!rect || !WindowTable::Snapshot(hwnd, &rec)) return false;
    *rect = rec.rect;
    return true;
}

bool GetClientRect(HWND hwnd, RECT* rect) {
    WindowRec rec;
    if (!rect || !WindowTable::Snapshot(hwnd, &rec)) return false;
    *rect = RECT{0, 0, rec.rect.right - rec.rect.left, rec.rect.bottom - rec.rect.top};
    return true;
}

bool BringWindowToTop(HWND hwnd) {
    // Child, message-only and unknown windows are refused.
    if (!IsTopLevelWindow(hwnd)) return false;
    NotifyRaised(hwnd);
    // Only the owner thread activates the window.
    if (GetWindowThreadId(hwnd) == GetCurrentThreadId()) SetActiveWindow(hwnd);
    return true;
}

void GetScreenRect(RECT* rect) {
    if (!rect) return;
    // The host pointer is atomic so it can be swapped by SetWindowHost from any thread; with no
    // host the screen is taken as 1280 by 1024.
    WindowHost* host = WindowTable::Get().host.load();
    *rect = host ? host->ScreenRect() : RECT{0, 0, 1280, 1024};
}

// ---- timers ----

uintptr_t SetTimer(HWND hwnd, uintptr_t id, uint32_t elapseMs) {
    // Timer id 0 and unknown windows are refused with 0; otherwise the id is returned.
    if (id == 0 || !IsWindow(hwnd)) return 0;
    WindowTimerService::Get().Set(hwnd, id, elapseMs);
    return id;
}

// The result is the timer service's answer.
bool KillTimer(HWND hwnd, uintptr_t id) { return WindowTimerService::Get().Kill(hwnd, id); }

// ---- loops ----

ThreadMessageHook SetThreadMessageHook(ThreadMessageHook hook) {
    ThreadMessageHook old = t_hook;
    t_hook = hook;
    return old;
}

ThreadMessageHook GetThreadMessageHook() { return t_hook; }

MessageSource SetThreadMessageSource(MessageSource source) {
    MessageSource old = t_source;
    t_source = source;
    return old;
}

// Returns what the source or GetMessage returns: below 0 for error, 0 for quit.
int GetNextMessage(MSG* msg) { return t_source ? t_source(msg) : GetMessage(msg); }

bool RunModalLoop(const std::function<bool()>& done) {
    MSG msg;
    // done is checked before each fetch, so a loop already done fetches nothing and returns true.
    while (!done()) {
        const int r = GetNextMessage(&msg);
        if (r < 0) return false;
        if (r == 0) {
            // The outer loop must see the quit too.
            PostQuitMessage(static_cast<int>(static_cast<intptr_t>(msg.wParam)));
            return false;
        }
        // A hook that returns true consumes the message, so it is not dispatched.
        if (t_hook && t_hook(&msg)) continue;
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    return true;
}

// Returns the host that was replaced, so a caller can restore it.
WindowHost* SetWindowHost(WindowHost* host) { return WindowTable::Get().host.exchange(host); }

}  // namespace vplat
