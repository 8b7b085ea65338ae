#pragma once
// The last frame of one window as an X image, kept for exposes: in a shared-memory segment
// (MIT-SHM) when the server takes one, else in our own memory. The display passes its
// connection in; Free must run before the connection closes.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gui/gfx/GdiObjects.h"

struct _XDisplay;
struct _XImage;

namespace vplat {

class X11FrameImage {
public:
    X11FrameImage();
    ~X11FrameImage();
    X11FrameImage(const X11FrameImage&) = delete;
    X11FrameImage& operator=(const X11FrameImage&) = delete;

    // A fresh image of the size. A server that cannot attach a segment (a remote one) clears
    // *shmUsable, so it gets plain images from then on; `errors` counts the protocol errors.
    bool Make(_XDisplay* dpy, int screen, int width, int height, bool* shmUsable,
              const std::atomic<unsigned long>& errors);
    void Free(_XDisplay* dpy);
    bool Fits(int width, int height) const;
    // Copies the frame in: row by row when the visual's pixels are our 0x00RRGGBB words
    // (`direct`), else each pixel through the visual's masks.
    void Fill(_XDisplay* dpy, int screen, const Bitmap& frame, bool direct);
    // Sends the part of the image in the rectangle to the window.
    void Put(_XDisplay* dpy, unsigned long xid, void* gc, int x, int y, int width, int height);

private:
    struct Shm;
    _XImage* m_image = nullptr;
    std::unique_ptr<Shm> m_shm;
    bool m_shared = false;
    std::vector<uint32_t> m_pixels;  // the image's memory when it is not shared
};

}  // namespace vplat
