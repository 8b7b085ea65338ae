#include "platform/gui/window/WindowLayer.h"

#include <poll.h>

#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>

namespace vplat::gui_detail {

namespace {

std::atomic<IDisplay*> g_display{nullptr};

class Host : public WindowHost {
public:
    void OnWindowChanged(HWND hwnd, WindowChange change) override {
        if (change == WindowChange::Bounds) Resize(hwnd);
        if (change == WindowChange::Shown) PaintDeferred(hwnd);
        if (IDisplay* display = g_display.load()) display->WindowChanged(hwnd, change);
        if (change == WindowChange::Destroyed) {
            std::lock_guard<std::mutex> lock(mutex);
            surfaces.erase(hwnd);
        }
    }
    RECT ScreenRect() override {
        IDisplay* display = g_display.load();
        return display ? display->ScreenRect() : RECT{0, 0, 1280, 1024};
    }
    bool IsKeyDownAsync(uint32_t vk) override {
        IDisplay* display = g_display.load();
        return display && display->IsKeyDownAsync(vk);
    }

    // A resized window gets a new surface, of the new size, at its next paint.
    void Resize(HWND hwnd) {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = surfaces.find(hwnd);
        if (it == surfaces.end() || !it->second.surface) return;
        RECT client;
        GetClientRect(hwnd, &client);
        const Bitmap& old = *it->second.surface;
        if (old.Width() == client.right && old.Height() == client.bottom) return;
        it->second.surface.reset();
    }

    // A window just shown gets the paint it was asked for while hidden.
    void PaintDeferred(HWND hwnd) {
        if (!IsWindowVisible(hwnd)) return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = surfaces.find(hwnd);
            if (it == surfaces.end() || !it->second.paintDeferred) return;
            it->second.paintDeferred = false;
        }
        PostMessage(hwnd, WM_PAINT, 0, 0);
    }

    std::mutex mutex;
    std::map<HWND, WindowSurface> surfaces;
};

Host& TheHost() {
    static auto* host = new Host;
    return *host;
}

}  // namespace

void EnsureHost() {
    static std::once_flag once;
    std::call_once(once, [] { SetWindowHost(&TheHost()); });
}

WindowSurface* SurfaceOf(HWND hwnd) {
    EnsureHost();
    if (!IsTopLevelWindow(hwnd)) return nullptr;
    Host& host = TheHost();
    std::lock_guard<std::mutex> lock(host.mutex);
    return &host.surfaces[hwnd];
}

Bitmap& Pixels(HWND hwnd, WindowSurface& rec) {
    if (!rec.surface) {
        RECT client;
        GetClientRect(hwnd, &client);
        // A window of no size still gets a 1 x 1 surface, so a dc over it is always valid.
        rec.surface =
            std::make_unique<Bitmap>(client.right > 0 ? client.right : 1, client.bottom > 0 ? client.bottom : 1, false);
    }
    return *rec.surface;
}

IDisplay* CurrentDisplay() { return g_display.load(); }

namespace {

// Messages of the current round still to serve before the display is read again.
thread_local size_t t_roundLeft = 0;

// The UI thread's message source with a display that has events of its own: serve the display
// and the queue together, in arrival order as far as one loop can tell. They go in rounds: the
// display's events are read, then the messages queued at that moment (the input just read
// among them) are served before the display is read again. Input waits one round at most,
// however fast posts come in (a loaded machine, where they came faster than they were served,
// held a click back for as long as the posts kept coming), and input read in one round has run
// before the next is read, so keys typed after a click go where the click put the focus.
int DisplayMessageSource(MSG* msg) {
    for (;;) {
        IDisplay* display = g_display.load();
        const int fd = display ? display->EventFd() : -1;
        if (fd < 0) return GetMessage(msg);
        const bool fresh = t_roundLeft == 0;
        if (fresh) {
            display->ProcessEvents();
            t_roundLeft = GetMessageCount();
        }
        if (PeekMessage(msg, 0, 0, true)) {
            if (t_roundLeft > 0) --t_roundLeft;
            return msg->message == WM_QUIT ? 0 : 1;
        }
        // The queue ran dry (a nested loop may have taken the rest of the round): the display is
        // read once more before the loop sleeps on both.
        t_roundLeft = 0;
        if (!fresh) continue;
        pollfd fds[2] = {{fd, POLLIN, 0}, {GetMessageQueueWakeFd(), POLLIN, 0}};
        poll(fds, 2, -1);
    }
}

}  // namespace

}  // namespace vplat::gui_detail

namespace vplat {

bool AttachDisplay(IDisplay* display) {
    if (!display) return false;
    gui_detail::EnsureHost();
    IDisplay* expected = nullptr;
    if (!gui_detail::g_display.compare_exchange_strong(expected, display)) return false;
    EnsureMessageQueue();
    SetThreadMessageSource(&gui_detail::DisplayMessageSource);
    return true;
}

void DetachDisplay() {
    gui_detail::g_display.store(nullptr);
    gui_detail::t_roundLeft = 0;
    SetThreadMessageSource(nullptr);
}

IDisplay* GetDisplay() { return gui_detail::g_display.load(); }

void GetWorkArea(RECT* rect) {
    if (!rect) return;
    IDisplay* display = gui_detail::g_display.load();
    if (display) *rect = display->WorkArea();
    else GetScreenRect(rect);
}

}  // namespace vplat
