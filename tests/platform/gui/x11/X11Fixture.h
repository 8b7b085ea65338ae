#pragma once
// What the display tests share: a private Xvfb, the backend attached on the test thread, a second
// X connection that plays the other program (or the window manager, or the tray), and a pump that
// runs the UI thread's loop until a condition holds or a deadline passes.
// GoogleTest first: Xlib defines macros (Bool, None) that its names would otherwise meet.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "platform/MessageQueue.h"
#include "platform/Window.h"
#include "platform/gui/gfx/DeviceContext.h"
#include "platform/gui/window/Paint.h"
#include "platform/gui/x11/X11Display.h"
#include "support/XvfbSession.h"

namespace x11test {

using namespace vplat;

// A screen rectangle as the other client sees it: 0x00RRGGBB per pixel, row by row (empty when
// it cannot be read).
inline std::vector<uint32_t> CaptureScreen(Display* client, int x, int y, int w, int h) {
    XImage* img = XGetImage(client, DefaultRootWindow(client), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h),
                            AllPlanes, ZPixmap);
    std::vector<uint32_t> out;
    if (!img) return out;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) out.push_back(static_cast<uint32_t>(XGetPixel(img, i, j)) & 0xFFFFFF);
    XDestroyImage(img);
    return out;
}

// A window's area as the server shows it, in our 0x00RRGGBB pixels; null when it cannot be read.
inline std::unique_ptr<Bitmap> CaptureWindow(Display* dpy, Window xid, int width, int height) {
    XImage* image =
        XGetImage(dpy, xid, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image) return nullptr;
    auto out = std::make_unique<Bitmap>(width, height, false);
    // The usual server (32 bits a pixel, ours in their low 24): row by row. Window tests capture
    // while they wait for a change, and a call a pixel was most of their time under the
    // sanitizers.
    if (image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xFF0000 &&
        image->green_mask == 0xFF00 && image->blue_mask == 0xFF) {
        for (int y = 0; y < height; ++y) {
            const auto* from =
                reinterpret_cast<const uint32_t*>(image->data + static_cast<long>(y) * image->bytes_per_line);
            uint32_t* to = out->Row(y);
            for (int x = 0; x < width; ++x) to[x] = from[x] & 0xFFFFFF;
        }
        XDestroyImage(image);
        return out;
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            const uint32_t r = static_cast<uint32_t>((p & image->red_mask) >> 16) & 0xFF;
            const uint32_t g = static_cast<uint32_t>((p & image->green_mask) >> 8) & 0xFF;
            const uint32_t b = static_cast<uint32_t>(p & image->blue_mask) & 0xFF;
            out->Set(x, y, (r << 16) | (g << 8) | b);
        }
    XDestroyImage(image);
    return out;
}

struct Recorded {
    HWND hwnd;
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
};

class X11Fixture : public ::testing::Test {
protected:
    static std::vector<Recorded>& Got() {
        static std::vector<Recorded> got;
        return got;
    }
    // Paints every pixel with PixelAt, so a capture can be checked pixel for pixel.
    static uint32_t PixelAt(int x, int y) {
        return (static_cast<uint32_t>(x * 3 + 40) << 16) | (static_cast<uint32_t>(y * 5 + 20) << 8) | 0x35;
    }
    static int& Paints() {
        static int paints = 0;
        return paints;
    }
    static intptr_t Proc(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
        if (msg != WM_PAINT && msg != WM_ERASEBKGND && msg != WM_SETCURSOR)
            Got().push_back(Recorded{hwnd, msg, wParam, lParam});
        if (msg == WM_PAINT) {
            ++Paints();
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            HBITMAP surface = GetCurrentBitmap(dc);
            for (int y = 0; y < surface->Height(); ++y)
                for (int x = 0; x < surface->Width(); ++x) surface->Set(x, y, PixelAt(x, y));
            EndPaint(hwnd, &ps);
            return 0;
        }
        if (msg == WM_CLOSE) return 0;  // the tests look at it; the window stays
        return DefWindowProc(hwnd, msg, wParam, lParam);
    }

    void SetUp() override {
        Got().clear();
        ASSERT_TRUE(m_xvfb.Start()) << m_xvfb.Error();
        X11Display::Options options;
        options.useSharedMemory = UseSharedMemory();
        m_display = X11Display::Open(m_xvfb.Name().c_str(), options);
        ASSERT_NE(m_display, nullptr);
        ASSERT_TRUE(AttachDisplay(m_display.get()));
        m_client = XOpenDisplay(m_xvfb.Name().c_str());
        ASSERT_NE(m_client, nullptr);
        WNDCLASS wc;
        wc.proc = Proc;
        wc.className = "X11TestClass";
        wc.style = CS_DBLCLKS;
        ASSERT_TRUE(RegisterClassEx(wc));
    }
    void TearDown() override {
        for (HWND h : m_windows)
            if (IsWindow(h)) DestroyWindow(h);
        UnregisterClass("X11TestClass");
        DetachDisplay();
        m_display.reset();
        if (m_client) XCloseDisplay(m_client);
        RemoveMessageQueue();
    }
    virtual bool UseSharedMemory() const { return true; }

    HWND MakeWindow(int x, int y, int w, int h, uint32_t style = WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX,
                    uint32_t ex = WS_EX_APPWINDOW) {
        const HWND hwnd = CreateWindowEx(ex, "X11TestClass", "Vantro", style, x, y, w, h, 0, nullptr);
        m_windows.push_back(hwnd);
        return hwnd;
    }

    // Runs the UI loop's steps until cond holds; false at the deadline.
    bool PumpUntil(const std::function<bool()>& cond, std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            m_display->ProcessEvents();
            MSG m;
            while (PeekMessage(&m, 0, 0, true)) DispatchMessage(&m);
            if (cond()) return true;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0) return false;
            // Conditions on other connections wake nobody: look again at least every 10 ms.
            pollfd fds[2] = {{m_display->EventFd(), POLLIN, 0}, {GetMessageQueueWakeFd(), POLLIN, 0}};
            poll(fds, 2, static_cast<int>(std::min<long long>(left, 10)));
        }
    }
    bool Received(uint32_t message) const {
        return std::any_of(Got().begin(), Got().end(), [&](const Recorded& r) { return r.message == message; });
    }
    std::vector<Recorded> Of(uint32_t message) const {
        std::vector<Recorded> out;
        for (const Recorded& r : Got())
            if (r.message == message) out.push_back(r);
        return out;
    }
    // The window's frame reached the screen.
    bool ShowAndWait(HWND hwnd) {
        ShowWindow(hwnd, SW_SHOW);
        return PumpUntil([&] { return m_display->IsExposed(hwnd); });
    }

    vtest::XvfbSession m_xvfb;
    std::unique_ptr<X11Display> m_display;
    Display* m_client = nullptr;
    std::vector<HWND> m_windows;
};

}  // namespace x11test
