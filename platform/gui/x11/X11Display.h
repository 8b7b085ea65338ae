#pragma once
// The X11 display backend (Xlib, with XShape and MIT-SHM from libXext). Top-level windows become
// X windows: borderless popups through _MOTIF_WM_HINTS, topmost through _NET_WM_STATE_ABOVE, tool
// windows as _NET_WM_WINDOW_TYPE_UTILITY + _NET_WM_STATE_SKIP_TASKBAR (switchable while shown),
// shapes through XShapeCombineMask, frames through XPutImage (XShmPutImage when the server shares
// memory with us). The last frame of each window is kept, so an expose is answered from it without
// asking the program to paint (no flicker). Window-manager requests come back as the window calls:
// WM_DELETE_WINDOW as WM_CLOSE, WM_STATE as minimise/restore, focus as activation.
//
// The UI thread's loop (platform/gui/window) waits on EventFd() together with its message queue;
// no other main loop is involved. Everything here runs on that thread, except IsKeyDownAsync,
// which has an X connection of its own and may be asked from any thread.
//
// SIGTERM, once InstallSessionEndSignal() has run, reaches every top-level window as WM_ENDSESSION
// (wParam 1) through the same loop.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gui/window/Display.h"
#include "platform/gui/x11/X11InputTranslator.h"
#include "platform/gui/x11/X11KeyState.h"

struct _XDisplay;
union _XEvent;

namespace vplat {

class X11Display : public IDisplay {
public:
    struct Options {
        bool useSharedMemory = true;  // MIT-SHM when the server offers it
        int clipboardWaitMs = 2000;   // how long a paste waits for the clipboard's holder
    };

    // Connects to `name` (null: $DISPLAY). Null when no X server answers.
    static std::unique_ptr<X11Display> Open(const char* name, Options options);
    static std::unique_ptr<X11Display> Open(const char* name = nullptr) { return Open(name, Options{}); }
    ~X11Display() override;
    X11Display(const X11Display&) = delete;
    X11Display& operator=(const X11Display&) = delete;

    void WindowChanged(HWND hwnd, WindowChange change) override;
    void SetShape(HWND hwnd, const std::vector<uint8_t>& mask, int32_t width, int32_t height) override;
    void Present(HWND hwnd, const Bitmap& frame) override;
    RECT ScreenRect() override;
    RECT WorkArea() override;
    bool SetClipboardText(const std::string& utf8) override;
    bool GetClipboardText(std::string* utf8) override;
    bool HasClipboard() override { return true; }
    bool TrayIcon(uint32_t action, HWND owner, uint32_t id, uint32_t flags, uint32_t callbackMessage, const Icon* icon,
                  const std::string& tip) override;
    // The tray icon's X window (0 when none); for tests.
    unsigned long TrayWindowOf(HWND owner, uint32_t id) const;
    bool IsKeyDownAsync(uint32_t vk) override;
    int EventFd() override { return m_epoll; }
    void ProcessEvents() override;

    // Whether frames go through shared memory.
    bool UsesSharedMemory() const { return m_shmUsable; }
    // Waits until the server has handled every request made so far.
    void Sync();
    // The X window of a top-level window (0 for none); for tests and the desktop services.
    unsigned long XWindowOf(HWND hwnd) const;
    HWND WindowOfX(unsigned long xid) const;
    // Whether the window was mapped and exposed (its frame reached the screen at least once).
    bool IsExposed(HWND hwnd) const;
    _XDisplay* Connection() const { return m_dpy; }
    // Makes the window one the window manager leaves alone (popup menus, tool tips); call before
    // it is first shown.
    void SetOverrideRedirect(HWND hwnd, bool on);

    // Desktop services of this folder see every X event first; a filter that answers true has
    // consumed it.
    using EventFilter = std::function<bool(_XEvent& event)>;
    int AddEventFilter(EventFilter filter);
    void RemoveEventFilter(int id);
    // One Xlib event step without blocking: reads what waits and handles it (ProcessEvents).
    // The desktop services' waits loop on this and the queue, with a deadline.
    bool WaitForEvents(int timeoutMs);

    // A modal wait: serves X events and runs the thread's messages (work items through the thread
    // hook first, as every modal loop does) until `done` holds or `timeoutMs` passes. True when
    // done; false at the deadline or when WM_QUIT arrived (posted again for the outer loop).
    bool ModalWait(const std::function<bool()>& done, int timeoutMs);

    static X11Display* Current();

    // SIGTERM becomes WM_ENDSESSION on the UI thread. Installs the handler once per process.
    static void InstallSessionEndSignal();

    unsigned long Intern(const char* name);

private:
    struct Win;
    explicit X11Display(_XDisplay* dpy, _XDisplay* keyDpy, Options options);
    void Create(HWND hwnd);
    void Destroy(HWND hwnd);
    void ApplyShown(HWND hwnd, Win& w);
    void ApplyStyle(HWND hwnd, Win& w, bool initial);
    void ApplyTitle(HWND hwnd, Win& w);
    void ApplyCursor(HWND hwnd, Win& w);
    void ApplyCapture(HWND hwnd);
    void Activate(Win& w);
    void SendWmState(Win& w, bool add, unsigned long a, unsigned long b);
    bool HasWindowManager();
    void Handle(_XEvent& event);
    void HandleFocus(HWND hwnd, const Win& w, _XEvent& event);
    void HandleWmState(HWND hwnd, Win& w);
    void PutRect(Win& w, int x, int y, int width, int height);
    void FreeImage(Win& w);
    void SessionEnd();
    friend class X11Clipboard;

    _XDisplay* m_dpy;
    X11KeyState m_keyState;  // for the async key state, from any thread
    X11InputTranslator m_input;
    Options m_options;
    bool m_shmUsable = false;
    bool m_direct = false;  // the visual's pixels are our 0x00RRGGBB words
    int m_epoll = -1;
    int m_screen = 0;
    unsigned long m_root = 0;
    void* m_gc = nullptr;
    std::map<HWND, std::unique_ptr<Win>> m_windows;
    std::map<unsigned long, HWND> m_byX;
    std::map<std::string, unsigned long> m_atoms;
    std::map<uint32_t, unsigned long> m_cursors;
    std::map<int, EventFilter> m_filters;
    int m_nextFilter = 1;
    // Set while a change the server reported is applied to the window layer, so it is not sent
    // back to the server as a request.
    bool m_fromServer = false;
    std::unique_ptr<class X11Clipboard> m_clipboard;
    std::unique_ptr<class X11Tray> m_tray;
};

// The X11 display when $DISPLAY (or `name`) connects, else null: the program's start-up picks this
// or the display-free backend.
std::unique_ptr<IDisplay> OpenX11Display(const char* name = nullptr);

}  // namespace vplat
