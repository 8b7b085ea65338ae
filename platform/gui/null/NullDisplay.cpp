/*
 * A display that shows nothing and keeps a record per window: bounds, visibility, stacking order,
 * title, cursor, style-derived flags, shape mask and presented frames. WindowChanged, SetShape and
 * Present fill these records, and State, HitTest, IsAbove and DumpFrame read them back.
 * SetAsyncKey, Click and Type feed input through the delivery functions of the input layer.
 */
#include "platform/gui/null/NullDisplay.h"

#include <cstring>

#include "platform/gui/gfx/PngWriter.h"
#include "platform/gui/window/Input.h"

namespace vplat {

// In Frames::Counted mode, Present only counts frames and never copies pixels.
NullDisplay::NullDisplay(RECT screen, Frames frames) : m_screen(screen), m_frames(frames) {}

NullDisplay::~NullDisplay() {
    // Detaches only if this display is still the attached one.
    if (GetDisplay() == this) DetachDisplay();
}

void NullDisplay::WindowChanged(HWND hwnd, WindowChange change) {
    if (change == WindowChange::Destroyed) {
        // Erasing the record makes State return null for a destroyed window.
        m_windows.erase(hwnd);
        return;
    }
    // operator[] creates a record the first time any other change arrives.
    WindowState& w = m_windows[hwnd];
    w.exists = true;
    switch (change) {
    case WindowChange::Created:
    case WindowChange::Bounds:
        GetWindowRect(hwnd, &w.rect);
        break;
    case WindowChange::Shown:
        // A window that comes up lies on top, as a mapped window does.
        if (!w.visible && IsWindowVisible(hwnd)) w.stacked = ++m_lastStacked;
        w.visible = IsWindowVisible(hwnd);
        w.minimized = IsIconic(hwnd);
        break;
    case WindowChange::Text:
        w.title = GetWindowText(hwnd);
        break;
    case WindowChange::ZOrder:
        ++w.raises;
        // `stacked` is a running counter: the most recently shown or raised window has the highest
        // value and lies on top.
        w.stacked = ++m_lastStacked;
        break;
    case WindowChange::Cursor:
        w.cursor = GetCursor();
        break;
    default:
        break;
    }
    // Extended styles are read at creation and on a style change only; a tool window gets no
    // taskbar button.
    if (change == WindowChange::Created || change == WindowChange::Style) {
        const auto ex = static_cast<uint32_t>(GetWindowLong(hwnd, GWL_EXSTYLE));
        w.topmost = (ex & WS_EX_TOPMOST) != 0;
        w.taskbarButton = (ex & WS_EX_TOOLWINDOW) == 0;
        if (change == WindowChange::Created) w.title = GetWindowText(hwnd);
    }
}

void NullDisplay::SetShape(HWND hwnd, const std::vector<uint8_t>& mask, int32_t /*width*/, int32_t /*height*/) {
    m_windows[hwnd].shape.assign(mask.begin(), mask.end());
}

void NullDisplay::Present(HWND hwnd, const Bitmap& frame) {
    WindowState& w = m_windows[hwnd];
    if (m_frames == Frames::Counted) {
        ++w.presents;
        return;
    }
    // The stored frame is reallocated only when the size changes, then overwritten each time.
    if (!w.frame || w.frame->Width() != frame.Width() || w.frame->Height() != frame.Height())
        w.frame = std::make_unique<Bitmap>(frame.Width(), frame.Height(), false);
    // Copies four bytes per pixel, row after row, for the full frame.
    std::memcpy(w.frame->Pixels(), frame.Pixels(),
                sizeof(uint32_t) * static_cast<size_t>(frame.Width()) * static_cast<size_t>(frame.Height()));
    ++w.presents;
}

// Virtual keys outside 0-255 always read as up.
bool NullDisplay::IsKeyDownAsync(uint32_t vk) { return vk < 256 && m_asyncKeys[vk] != 0; }

const NullDisplay::WindowState* NullDisplay::State(HWND hwnd) const {
    auto it = m_windows.find(hwnd);
    return it == m_windows.end() ? nullptr : &it->second;
}

bool NullDisplay::HitTest(HWND hwnd, int32_t x, int32_t y) const {
    const WindowState* w = State(hwnd);
    if (!w || !w->visible || w->minimized) return false;
    const int32_t width = w->rect.right - w->rect.left;
    const int32_t height = w->rect.bottom - w->rect.top;
    // x and y are window-relative. The mask is row-major by window width, so with width 100 the
    // point (3,2) reads index 203; an index past the mask's end counts as a miss.
    if (x < 0 || y < 0 || x >= width || y >= height) return false;
    if (w->shape.empty()) return true;
    const size_t i = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
    return i < w->shape.size() && w->shape[i];
}

bool NullDisplay::IsAbove(HWND upper, HWND lower) const {
    const WindowState* u = State(upper);
    const WindowState* l = State(lower);
    // False when either window is unknown, or when both have the same counter value, such as two
    // never-shown windows.
    return u != nullptr && l != nullptr && u->stacked > l->stacked;
}

bool NullDisplay::DumpFrame(HWND hwnd, const std::string& path) const {
    const WindowState* w = State(hwnd);
    return w && w->frame && WritePng(*w->frame, path);
}

void NullDisplay::SetAsyncKey(uint32_t vk, bool down) {
    if (vk < 256) m_asyncKeys[vk] = down ? 1 : 0;
}

void NullDisplay::Click(HWND hwnd, int32_t x, int32_t y, uint32_t timeMs) {
    // Delivers a press and a release at the same point with the same timestamp.
    DeliverMouse(hwnd, WM_LBUTTONDOWN, x, y, timeMs);
    DeliverMouse(hwnd, WM_LBUTTONUP, x, y, timeMs);
}

void NullDisplay::Type(HWND hwnd, uint32_t vk, uint32_t ch) {
    // Key down, then the character only when ch is non-zero, then key up.
    DeliverKey(hwnd, vk, true);
    if (ch) DeliverChar(hwnd, ch);
    DeliverKey(hwnd, vk, false);
}

}  // namespace vplat
