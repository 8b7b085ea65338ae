#pragma once
// Windows and their messages.
//
// A window belongs to the thread that created it; posting to a window queues the message to that
// thread's queue with hwnd set; DispatchMessage calls the class's window procedure; posting to a
// destroyed window fails; DestroyWindow delivers WM_DESTROY, then WM_NCDESTROY, synchronously.
// A procedure hands what it does not handle to DefWindowProc (default processing).
//
// Message-only windows (parent HWND_MESSAGE, and every window made by CreateWindow) have no
// display side and may live on any thread. Top-level windows (WS_POPUP or overlapped, no
// HWND_MESSAGE parent) keep show, position, style and text state here and report each change to
// the window host (the display layer, platform/gui/window), which mirrors them on the screen.
//
// Focus, activation and capture are kept per thread, as the window's owner sees them; the
// foreground window is process-wide. Window timers post WM_TIMER to the owner's queue, at most one
// waiting per timer.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/MessageQueue.h"
#include "platform/PlatformTypes.h"
#include "platform/Win32Values.h"

namespace vplat {

using WndProc = intptr_t (*)(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam);
// A cursor is its id: the IDC_* value for the standard shapes, a resource id for the program's own.
using HCURSOR = uintptr_t;

struct WNDCLASS {
    uint32_t style = 0;  // CS_* (CS_DBLCLKS makes double-clicks)
    WndProc proc = nullptr;
    HCURSOR cursor = 0;  // set over the window's client area; 0 leaves the cursor as it is
    const char* className = nullptr;
};

// WM_CREATE's lParam points at this record.
struct CREATESTRUCT {
    void* lpCreateParams = nullptr;
    HWND hwndParent = 0;
    int32_t cy = 0;
    int32_t cx = 0;
    int32_t y = 0;
    int32_t x = 0;
    uint32_t style = 0;
    const char* lpszName = nullptr;
    const char* lpszClass = nullptr;
    uint32_t dwExStyle = 0;
};

// WM_WINDOWPOSCHANGED's lParam points at this record; DefWindowProc turns it into WM_MOVE/WM_SIZE.
struct WINDOWPOS {
    HWND hwnd = 0;
    HWND hwndInsertAfter = 0;
    int32_t x = 0;
    int32_t y = 0;
    int32_t cx = 0;
    int32_t cy = 0;
    uint32_t flags = 0;
};

// False when a class of that name (compared without case) is already registered.
bool RegisterClass(const char* className, WndProc proc);
bool RegisterClassEx(const WNDCLASS& wc);
// False while a window of the class lives.
bool UnregisterClass(const char* className);

// Creates a window of a registered class owned by the calling thread (whose queue is created),
// sends WM_CREATE (a procedure answering -1 refuses: the window is destroyed and 0 returned) and
// shows it when WS_VISIBLE is set. parent = HWND_MESSAGE makes a message-only window. 0 on failure.
HWND CreateWindowEx(uint32_t exStyle, const char* className, const char* title, uint32_t style, int32_t x, int32_t y,
                    int32_t width, int32_t height, HWND parent, void* createParams);
// A message-only window (the hidden windows of the library's threads). 0 on failure.
HWND CreateWindow(const char* className, const char* title);
bool DestroyWindow(HWND hwnd);
bool IsWindow(HWND hwnd);
// Owner thread id of a live window, 0 otherwise.
uint32_t GetWindowThreadId(HWND hwnd);
// First live window of the class in this process, 0 when none.
HWND FindWindow(const char* className);
HWND GetParent(HWND hwnd);
// The live WS_CHILD windows whose parent is `parent`, oldest first (their z-order, bottom first).
std::vector<HWND> GetChildWindows(HWND parent);
// True for a live window that is neither message-only nor a child.
bool IsTopLevelWindow(HWND hwnd);

bool PostMessage(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam);
// Calls the window procedure directly on the calling thread (same-thread SendMessage); 0 for no window.
intptr_t SendMessage(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam);
// Calls a procedure kept from subclassing (GWLP_WNDPROC) with the message; 0 for a null one.
intptr_t CallWindowProc(WndProc proc, HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam);
// Calls the window procedure of msg->hwnd; 0 when the message has no window. A WM_TIMER whose timer
// was killed after it was queued is dropped.
intptr_t DispatchMessage(const MSG* msg);
// Characters arrive from the display as WM_CHAR of their own, so there is nothing to translate:
// always false. Kept so message loops read as they do everywhere.
bool TranslateMessage(const MSG* msg);
// The CS_* style of the window's class; 0 for no window.
uint32_t GetClassStyle(HWND hwnd);
// Default processing: WM_CLOSE destroys the window; WM_WINDOWPOSCHANGED sends WM_MOVE and WM_SIZE;
// WM_ACTIVATE of an active, non-minimised window gives it the focus; WM_SETCURSOR sets the class
// cursor. Everything else answers 0.
intptr_t DefWindowProc(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam);

// One pointer-sized user value per window.
uintptr_t GetWindowUserData(HWND hwnd);
void SetWindowUserData(HWND hwnd, uintptr_t value);
// GWL_STYLE, GWL_EXSTYLE, GWLP_USERDATA, GWLP_WNDPROC (subclassing), GWLP_ID (a control's id) and
// indexes 0 and up (a dialog's DWLP_MSGRESULT, DWLP_USER...); 0 for an unknown window or index.
// Setting returns the old value; a style change reaches the display (taskbar button, topmost) at once.
intptr_t GetWindowLong(HWND hwnd, int index);
intptr_t SetWindowLong(HWND hwnd, int index, intptr_t value);

bool SetWindowText(HWND hwnd, const char* text);
std::string GetWindowText(HWND hwnd);

// Show state. Returns whether the window was visible before. SW_MINIMIZE and SW_RESTORE send
// WM_SIZE (SIZE_MINIMIZED / SIZE_RESTORED); the showing commands that activate do so.
bool ShowWindow(HWND hwnd, int cmdShow);
bool IsWindowVisible(HWND hwnd);
bool IsIconic(HWND hwnd);
bool EnableWindow(HWND hwnd, bool enable);
bool IsWindowEnabled(HWND hwnd);

// Position: screen coordinates for top-level windows, the parent's client for children.
bool SetWindowPos(HWND hwnd, intptr_t insertAfter, int32_t x, int32_t y, int32_t cx, int32_t cy, uint32_t flags);
bool MoveWindow(HWND hwnd, int32_t x, int32_t y, int32_t width, int32_t height, bool repaint);
bool GetWindowRect(HWND hwnd, RECT* rect);
// The client area (0, 0, width, height); the program's windows draw their own frames.
bool GetClientRect(HWND hwnd, RECT* rect);
bool BringWindowToTop(HWND hwnd);
// The screen (desktop window) rectangle, as the display reports it.
void GetScreenRect(RECT* rect);

// Focus and activation of the calling thread. Each returns the previous window (0 for none).
// SetFocus sends WM_KILLFOCUS (wParam = new) then WM_SETFOCUS (wParam = old) and activates the
// focused window's top-level window first; SetActiveWindow sends WM_ACTIVATE WA_INACTIVE to the old
// (lParam = new) and WA_ACTIVE (high word = minimised) to the new (lParam = old).
HWND SetFocus(HWND hwnd);
HWND GetFocus();
HWND SetActiveWindow(HWND hwnd);
HWND GetActiveWindow();
HWND GetForegroundWindow();
bool SetForegroundWindow(HWND hwnd);

// Mouse capture of the calling thread; the window that loses it gets WM_CAPTURECHANGED.
HWND SetCapture(HWND hwnd);
bool ReleaseCapture();
HWND GetCapture();

// Cursors as ids; SetCursor returns the previous one and tells the display.
HCURSOR LoadCursor(uint32_t id);
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
bool GetCursorPos(POINT* point);

// Keyboard state as the input side last reported it: the high bit (0x8000) is set while the key
// is down, bit 0 toggles with each press. GetAsyncKeyState asks the display first (it knows keys
// pressed while another program has the focus).
int16_t GetKeyState(uint32_t vk);
int16_t GetAsyncKeyState(uint32_t vk);

// Window timers: WM_TIMER (wParam = id) is posted to the owner every `elapseMs` (at least 1).
// Setting an existing id restarts it. Returns the id, 0 on failure (no window, id 0).
uintptr_t SetTimer(HWND hwnd, uintptr_t id, uint32_t elapseMs);
bool KillTimer(HWND hwnd, uintptr_t id);

// Modal loops. A thread that receives cross-thread work items as thread messages (hwnd 0) installs
// a hook that runs them; every nested loop offers each message to the hook before dispatching it,
// so calls proxied to the thread still run while a dialog, popup menu or message box is up.
// A hook answers true when it consumed the message. Returns the previous hook.
using ThreadMessageHook = bool (*)(const MSG* msg);
ThreadMessageHook SetThreadMessageHook(ThreadMessageHook hook);
// The calling thread's hook (null when none), for loops of their own that must offer it each message.
ThreadMessageHook GetThreadMessageHook();
// Where a loop takes its next message from, per thread: GetMessage by default; the display layer
// installs one that also serves the display's events while it waits. Same results as GetMessage.
using MessageSource = int (*)(MSG* msg);
MessageSource SetThreadMessageSource(MessageSource source);
// Takes the calling thread's next message through its message source.
int GetNextMessage(MSG* msg);
// Runs the calling thread's messages until `done` answers true (checked before each message) or
// WM_QUIT arrives, which is posted again for the outer loop. True when `done` ended the loop.
bool RunModalLoop(const std::function<bool()>& done);

// The display side of top-level windows. The host hears each change of a top-level window on the
// thread that made it and reads the new state through the functions above.
// Capture: the calling thread's capture window changed (the window is the new capture, or the
// released one when GetCapture() is 0).
enum class WindowChange { Created, Destroyed, Shown, Bounds, Style, Text, ZOrder, Activated, Cursor, Capture };
class WindowHost {
public:
    virtual ~WindowHost() = default;
    virtual void OnWindowChanged(HWND hwnd, WindowChange change) = 0;
    // The desktop rectangle.
    virtual RECT ScreenRect() = 0;
    // Physical key state, whichever program has the focus; false when unknown.
    virtual bool IsKeyDownAsync(uint32_t vk) = 0;
};
// Installs the host (null removes it). Returns the previous one.
WindowHost* SetWindowHost(WindowHost* host);

// Called by the input side as it delivers keyboard and pointer events.
void SetKeyDown(uint32_t vk, bool down);
void SetCursorPosition(POINT screenPoint);

}  // namespace vplat
