// Focus, activation, capture, the cursor and the key state each thread sees of its windows.
#include <mutex>

#include "platform/Thread.h"
#include "platform/Window.h"
#include "platform/WindowTable.h"

namespace vplat {

namespace {
using ThreadInput = WindowTable::ThreadInput;
using WindowRec = WindowTable::WindowRec;
}  // namespace

// ---- focus and activation ----

HWND SetFocus(HWND hwnd) {
    // A nonzero target must be a live window of the calling thread; otherwise nothing changes and
    // 0 is returned.
    if (hwnd != 0) {
        WindowRec rec;
        if (!WindowTable::Snapshot(hwnd, &rec) || rec.owner != GetCurrentThreadId()) return 0;
        const HWND root = WindowTable::RootOf(hwnd);
        // Activation comes before focus: the root top-level window gets WM_ACTIVATE before the
        // child gets WM_SETFOCUS. Message-only windows have no root to activate.
        if (!rec.messageOnly && root != GetActiveWindow()) SetActiveWindow(root);
    }
    HWND old;
    {
        WindowTable& t = WindowTable::Get();
        // The record changes under the mutex, but messages go out only after it is released.
        // Window procedures call back into these functions, which take the same mutex, and
        // std::mutex cannot be locked twice by one thread.
        std::lock_guard<std::mutex> lock(t.mutex);
        ThreadInput& in = t.InputOf();
        old = in.focus;
        // Focusing the current focus again sends no messages.
        if (old == hwnd) return old;
        in.focus = hwnd;
    }
    if (old) SendMessage(old, WM_KILLFOCUS, hwnd, 0);
    // The old window's WM_KILLFOCUS handler may have destroyed the new one, so it is checked
    // again. For example, moving from A to B sends A WM_KILLFOCUS with wParam B, then sends B
    // WM_SETFOCUS with wParam A.
    if (hwnd && IsWindow(hwnd)) SendMessage(hwnd, WM_SETFOCUS, old, 0);
    return old;
}

HWND GetFocus() {
    WindowTable& t = WindowTable::Get();
    std::lock_guard<std::mutex> lock(t.mutex);
    // A thread with no input record yet gets an empty one here, so it reads 0.
    return t.InputOf().focus;
}

HWND SetActiveWindow(HWND hwnd) {
    HWND old;
    {
        WindowTable& t = WindowTable::Get();
        std::lock_guard<std::mutex> lock(t.mutex);
        if (hwnd != 0) {
            auto it = t.windows.find(hwnd);
            // Only live, caller-owned windows that are not message-only can be active; anything
            // else returns 0 without a change.
            if (it == t.windows.end() || it->second.owner != GetCurrentThreadId() || it->second.messageOnly) return 0;
        }
        ThreadInput& in = t.InputOf();
        old = in.active;
        if (old == hwnd) return old;
        in.active = hwnd;
        // Activating also sets the process-wide foreground. Clearing activation clears the
        // foreground only when it was this thread's old active window, leaving another thread's
        // foreground alone.
        if (hwnd) t.foreground = hwnd;
        else if (t.foreground == old) t.foreground = 0;
    }
    // The old window may have been destroyed since it was recorded, so it is checked before it
    // hears WA_INACTIVE.
    if (old && IsWindow(old)) SendMessage(old, WM_ACTIVATE, WA_INACTIVE, static_cast<intptr_t>(hwnd));
    if (hwnd) {
        // Activating a minimised window sends WA_ACTIVE with high word 1 (bit 16).
        const uintptr_t state = WA_ACTIVE | (IsIconic(hwnd) ? (uintptr_t{1} << 16) : 0);
        SendMessage(hwnd, WM_ACTIVATE, state, static_cast<intptr_t>(old));
        WindowTable::Notify(hwnd, WindowChange::Activated);
    } else {
        // Deactivating also clears the thread's focus, which sends WM_KILLFOCUS to the focused
        // window.
        SetFocus(0);
    }
    return old;
}

HWND GetActiveWindow() {
    WindowTable& t = WindowTable::Get();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.InputOf().active;
}

HWND GetForegroundWindow() {
    WindowTable& t = WindowTable::Get();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.foreground;
}

bool SetForegroundWindow(HWND hwnd) {
    if (!IsTopLevelWindow(hwnd)) return false;
    // SetActiveWindow returns the previous window, which is 0 when nothing was active, so success
    // is also checked by reading the active window back.
    if (GetWindowThreadId(hwnd) == GetCurrentThreadId()) return SetActiveWindow(hwnd) != 0 || GetActiveWindow() == hwnd;
    // For another thread's window only the process-wide foreground is recorded; that thread's
    // activation and focus are untouched.
    WindowTable& t = WindowTable::Get();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.foreground = hwnd;
    return true;
}

// ---- capture and cursor ----

HWND SetCapture(HWND hwnd) {
    // Capture can be taken only for the calling thread's own live window; releasing with 0 is
    // always allowed.
    if (hwnd != 0 && GetWindowThreadId(hwnd) != GetCurrentThreadId()) return 0;
    HWND old;
    {
        WindowTable& t = WindowTable::Get();
        std::lock_guard<std::mutex> lock(t.mutex);
        ThreadInput& in = t.InputOf();
        old = in.capture;
        in.capture = hwnd;
    }
    // Only a window that loses capture to a different one hears WM_CAPTURECHANGED; lParam is the
    // new capture, 0 on release.
    if (old && old != hwnd) SendMessage(old, WM_CAPTURECHANGED, 0, static_cast<intptr_t>(hwnd));
    // The display grabs the pointer for the capture window (and lets it go on release).
    if (old != hwnd) WindowTable::Notify(WindowTable::RootOf(hwnd ? hwnd : old), WindowChange::Capture);
    return old;
}

bool ReleaseCapture() {
    // Reports true even when no window held capture.
    SetCapture(0);
    return true;
}

HWND GetCapture() {
    WindowTable& t = WindowTable::Get();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.InputOf().capture;
}

// Cursors are plain ids, so loading one only converts the id.
HCURSOR LoadCursor(uint32_t id) { return static_cast<HCURSOR>(id); }

HCURSOR SetCursor(HCURSOR cursor) {
    HCURSOR old;
    HWND target;
    {
        WindowTable& t = WindowTable::Get();
        std::lock_guard<std::mutex> lock(t.mutex);
        ThreadInput& in = t.InputOf();
        old = in.cursor;
        in.cursor = cursor;
        // The change is reported against the capture window when there is one, else against the
        // active window.
        target = in.capture ? in.capture : in.active;
    }
    // Setting the same cursor again, or with neither window, tells the display nothing.
    if (old != cursor && target) WindowTable::Notify(WindowTable::RootOf(target), WindowChange::Cursor);
    return old;
}

HCURSOR GetCursor() {
    WindowTable& t = WindowTable::Get();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.InputOf().cursor;
}

bool GetCursorPos(POINT* point) {
    // The point is process-wide: the one the input side last gave SetCursorPosition.
    if (!point) return false;
    WindowTable& t = WindowTable::Get();
    std::lock_guard<std::mutex> lock(t.mutex);
    *point = t.cursorPos;
    return true;
}

void SetCursorPosition(POINT screenPoint) {
    WindowTable& t = WindowTable::Get();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.cursorPos = screenPoint;
}

// ---- keyboard state ----

void SetKeyDown(uint32_t vk, bool down) {
    // Only codes 0 to 255 have a slot; larger codes are ignored here and read as 0.
    if (vk > 255) return;
    WindowTable& t = WindowTable::Get();
    std::lock_guard<std::mutex> lock(t.mutex);
    uint8_t& k = t.keys[vk];
    // The toggle flips only on the change from up to down, so repeated down reports of a held key
    // leave it alone. From 0x00, a press gives 0x81, a repeat keeps 0x81, a release gives 0x01 and
    // the next press gives 0x80.
    if (down && (k & 0x80) == 0) k ^= 1;  // each press toggles
    k = static_cast<uint8_t>(down ? (k | 0x80) : (k & ~0x80));
}

int16_t GetKeyState(uint32_t vk) {
    if (vk > 255) return 0;
    WindowTable& t = WindowTable::Get();
    std::lock_guard<std::mutex> lock(t.mutex);
    const uint8_t k = t.keys[vk];
    // Bit 7 becomes 0x8000 and bit 0 stays bit 0, so 0x81 reads as 0x8001, which is negative as
    // int16_t.
    return static_cast<int16_t>(((k & 0x80) ? 0x8000 : 0) | (k & 1));
}

int16_t GetAsyncKeyState(uint32_t vk) {
    // The host pointer is atomic, so it is read without the table mutex.
    WindowHost* host = WindowTable::Get().host.load();
    if (host && host->IsKeyDownAsync(vk)) return static_cast<int16_t>(0x8000);
    // When the host is absent or reports the key up, the down bit tracked here answers; the toggle
    // bit is never given by this call.
    return static_cast<int16_t>(GetKeyState(vk) & 0x8000);
}

}  // namespace vplat
