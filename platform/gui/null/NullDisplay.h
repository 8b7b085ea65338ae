#pragma once
// The display-free backend. Every top-level window is an object holding what a screen would show:
// visibility, minimised state, position, title, topmost and taskbar hints, shape, cursor and the
// last frame presented. A test (or the program run with "-headless") drives it by injecting input
// through platform/gui/window/Input.h and reads the windows back here; frames can be dumped as PNG.
// Used on the UI thread only, like any display.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/gfx/GdiObjects.h"
#include "platform/gui/window/Display.h"

namespace vplat {

class NullDisplay : public IDisplay {
public:
    struct WindowState {
        bool exists = false;
        bool visible = false;
        bool minimized = false;
        bool topmost = false;
        bool taskbarButton = true;  // false for tool windows
        RECT rect;
        std::string title;
        HCURSOR cursor = 0;
        std::vector<bool> shape;  // a bit per pixel, row by row; empty = rectangular
        std::unique_ptr<Bitmap> frame;
        uint32_t presents = 0;
        uint32_t raises = 0;
        // Where the window lies in the stack, as a server keeps it: the window shown or raised
        // last has the highest number and lies above the others.
        uint64_t stacked = 0;
    };

    // What Present keeps: a copy of each window's last frame (for tests and PNG dumps), or only
    // the count (a program without a screen, where nobody looks at the frames, saves their memory).
    enum class Frames { Kept, Counted };

    explicit NullDisplay(RECT screen = RECT{0, 0, 1280, 1024}, Frames frames = Frames::Kept);
    explicit NullDisplay(Frames frames) : NullDisplay(RECT{0, 0, 1280, 1024}, frames) {}
    ~NullDisplay() override;

    void WindowChanged(HWND hwnd, WindowChange change) override;
    void SetShape(HWND hwnd, const std::vector<uint8_t>& mask, int32_t width, int32_t height) override;
    void Present(HWND hwnd, const Bitmap& frame) override;
    RECT ScreenRect() override { return m_screen; }
    bool IsKeyDownAsync(uint32_t vk) override;
    int EventFd() override { return -1; }
    void ProcessEvents() override {}

    // What the display shows of a window; null for one it never saw (or after it was destroyed).
    const WindowState* State(HWND hwnd) const;
    // Whether the window shows at (x, y) in client coordinates: visible, inside and within its shape.
    bool HitTest(HWND hwnd, int32_t x, int32_t y) const;
    // Whether `upper` lies above `lower` in the stack (both known to the display).
    bool IsAbove(HWND upper, HWND lower) const;
    // Writes the last frame of the window as PNG; false when there is none or writing fails.
    bool DumpFrame(HWND hwnd, const std::string& path) const;
    // Keys "pressed" for GetAsyncKeyState while another program would have the focus.
    void SetAsyncKey(uint32_t vk, bool down);

    // A left click at (x, y): press and release, stamped `timeMs`.
    static void Click(HWND hwnd, int32_t x, int32_t y, uint32_t timeMs);
    // A key typed: key down, its character (0 for none), key up.
    static void Type(HWND hwnd, uint32_t vk, uint32_t ch);

private:
    RECT m_screen;
    Frames m_frames;
    std::map<HWND, WindowState> m_windows;
    uint8_t m_asyncKeys[256] = {};
    uint64_t m_lastStacked = 0;
};

}  // namespace vplat
