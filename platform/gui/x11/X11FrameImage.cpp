/*
 * Holds one window's frame as an X image and draws it into the window. Make first tries an MIT-SHM
 * image whose pixels sit in a private System V segment attached by both sides. When creating the
 * image, getting the segment, mapping it or attaching it fails, Make clears *shmUsable and builds
 * a plain XImage over m_pixels instead. Fill writes a Bitmap into whichever memory backs the
 * image, and Put sends a clipped rectangle of it. m_shared records which path Make took, and it
 * steers both Free and Put.
 */
#include "platform/gui/x11/X11FrameImage.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>

#include "platform/gui/x11/XlibApi.h"

namespace vplat {

// Keeps the segment id and address after Make returns, so Free detaches the same segment the
// server attached.
struct X11FrameImage::Shm {
    XShmSegmentInfo info{};
};

X11FrameImage::X11FrameImage() : m_shm(std::make_unique<Shm>()) {}

X11FrameImage::~X11FrameImage() = default;

void X11FrameImage::Free(Display* dpy) {
    if (!m_image) return;
    if (m_shared) {
        // The server detaches first, and XSync waits until it has done so, so it no longer reads
        // the segment when shmdt unmaps it here.
        Xlib().XShmDetach(dpy, &m_shm->info);
        Xlib().XSync(dpy, False);
        XDestroyImage(m_image);
        ::shmdt(m_shm->info.shmaddr);
    } else {
        m_image->data = nullptr;  // the pixels are the vector's
        XDestroyImage(m_image);
    }
    // Resetting both makes a second Free, or the Free at the start of Make, do nothing.
    m_image = nullptr;
    m_shared = false;
}

bool X11FrameImage::Make(Display* dpy, int screen, int width, int height, bool* shmUsable,
                         const std::atomic<unsigned long>& errors) {
    // Any earlier image is released first, so repeated calls never keep two.
    Free(dpy);
    Visual* visual = DefaultVisual(dpy, screen);
    const auto depth = static_cast<unsigned>(DefaultDepth(dpy, screen));
    XShmSegmentInfo& shm = m_shm->info;
    if (*shmUsable) {
        XImage* img = Xlib().XShmCreateImage(dpy, visual, depth, ZPixmap, nullptr, &shm, static_cast<unsigned>(width),
                                             static_cast<unsigned>(height));
        if (img) {
            // Sized from the server's bytes_per_line, e.g. 100 rows of 400 bytes need 40000 bytes;
            // 0600 limits access to this user.
            shm.shmid = ::shmget(IPC_PRIVATE, static_cast<size_t>(img->bytes_per_line) * static_cast<size_t>(height),
                                 IPC_CREAT | 0600);
            if (shm.shmid >= 0) {
                shm.shmaddr = img->data = static_cast<char*>(::shmat(shm.shmid, nullptr, 0));
                shm.readOnly = False;
                // Attach errors come back asynchronously: the count is taken before, XSync makes
                // the server answer, and an unchanged count means the attach was accepted; shmat's
                // (char*)-1 failure skips the attach.
                const unsigned long before = errors.load();
                const bool attached = img->data != reinterpret_cast<char*>(-1) && Xlib().XShmAttach(dpy, &shm);
                Xlib().XSync(dpy, False);
                // Marked for removal at once: it goes when both sides detach, even after a crash.
                ::shmctl(shm.shmid, IPC_RMID, nullptr);
                if (attached && errors.load() == before) {
                    m_image = img;
                    m_shared = true;
                    return true;
                }
                if (img->data != reinterpret_cast<char*>(-1)) ::shmdt(img->data);
            }
            // data is cleared so XDestroyImage does not try to free memory it never allocated.
            img->data = nullptr;
            XDestroyImage(img);
        }
        *shmUsable = false;
    }
    // One zeroed 32-bit word per pixel, with a stride of width*4, e.g. 2560 bytes for a width of
    // 640.
    m_pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    m_image = Xlib().XCreateImage(dpy, visual, depth, ZPixmap, 0, reinterpret_cast<char*>(m_pixels.data()),
                                  static_cast<unsigned>(width), static_cast<unsigned>(height), 32,
                                  width * static_cast<int>(sizeof(uint32_t)));
    if (m_image && m_image->bytes_per_line * height > static_cast<int>(m_pixels.size() * sizeof(uint32_t))) {
        // An unusual format needs more room than one word per pixel.
        m_image->data = nullptr;
        XDestroyImage(m_image);
        m_image = nullptr;
    }
    // False means no image exists at all, and m_shared is still false from Free.
    return m_image != nullptr;
}

bool X11FrameImage::Fits(int width, int height) const {
    // False before any successful Make and after Free.
    return m_image && m_image->width == width && m_image->height == height;
}

// Expects a live image at least as large as the frame, since rows and widths come from the frame
// alone.
void X11FrameImage::Fill(Display* dpy, int screen, const Bitmap& frame, bool direct) {
    const int width = frame.Width();
    const int height = frame.Height();
    for (int y = 0; y < height; ++y) {
        const uint32_t* src = frame.Row(y);
        if (direct) {
            // Each row lands at the image's own stride, which for a shared image is the server's
            // bytes_per_line.
            std::memcpy(m_image->data + static_cast<size_t>(y) * static_cast<size_t>(m_image->bytes_per_line), src,
                        static_cast<size_t>(width) * sizeof(uint32_t));
        } else {
            // Any other visual: each pixel through its masks.
            Visual* v = DefaultVisual(dpy, screen);
            // Scales an 8-bit channel to the run of set bits in mask: for red mask 0xF800, shift
            // is 11 and bits is 5, so 0xFF becomes 0x1F, placed as 0xF800. A field wider than 8
            // bits gets the value in its lowest 8 bits.
            auto place = [](uint32_t value8, unsigned long mask) {
                // A zero mask would leave the shift search with no set bit to stop at.
                if (mask == 0) return 0ul;
                int shift = 0;
                while (((mask >> shift) & 1) == 0) ++shift;
                int bits = 0;
                while (((mask >> (shift + bits)) & 1) != 0) ++bits;
                return (static_cast<unsigned long>(value8 >> (8 - std::min(bits, 8))) << shift) & mask;
            };
            for (int x = 0; x < width; ++x) {
                const uint32_t p = src[x];
                // XPutPixel packs the combined value into the image's own pixel format and depth.
                XPutPixel(m_image, x, y,
                          place((p >> 16) & 0xFF, v->red_mask) | place((p >> 8) & 0xFF, v->green_mask) |
                              place(p & 0xFF, v->blue_mask));
            }
        }
    }
}

// right and bottom are taken before x and y are clamped, so x of -10 with width 30 covers columns
// 0 to 20; an empty or outside rectangle sends nothing.
void X11FrameImage::Put(Display* dpy, unsigned long xid, void* gc, int x, int y, int width, int height) {
    if (!m_image) return;
    const int right = std::min(x + width, m_image->width);
    const int bottom = std::min(y + height, m_image->height);
    x = std::max(0, x);
    y = std::max(0, y);
    if (right <= x || bottom <= y) return;
    if (m_shared) {
        Xlib().XShmPutImage(dpy, xid, static_cast<GC>(gc), m_image, x, y, x, y, static_cast<unsigned>(right - x),
                            static_cast<unsigned>(bottom - y), False);
        // The segment is written again at the next frame: the server must be done reading it.
        Xlib().XSync(dpy, False);
    } else {
        Xlib().XPutImage(dpy, xid, static_cast<GC>(gc), m_image, x, y, x, y, static_cast<unsigned>(right - x),
                         static_cast<unsigned>(bottom - y));
        // A flush is enough here, because XPutImage copies the pixels into the request, so
        // m_pixels may change at once.
        Xlib().XFlush(dpy);
    }
}

}  // namespace vplat
