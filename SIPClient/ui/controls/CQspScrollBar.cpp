/*
 * Maps a slider's value to its thumb position and back, and drives it from the mouse and the keys.
 * Lo and Hi bound the thumb's top or left edge, and PixelToValue and ValueToPixel map that span to
 * minimum..maximum in 64-bit arithmetic. Each change sets m_value; PlaceThumb moves the thumb,
 * NotifyValue reports the value to the sink and Redraw asks the sink to repaint the track. A drag
 * runs from OnLButtonDown through OnMouseMove to OnLButtonUp while m_dragging is set. Key bindings
 * and step sizes come from the shared CQspThumb.
 */
#include "SIPClient/ui/controls/CQspScrollBar.h"

#include <algorithm>

#include "SIPClient/ui/controls/QspElementDrawing.h"
#include "platform/gui/gfx/Blit.h"

using namespace vplat;

CQspScrollBar::CQspScrollBar(IQspUIElementSink* sink, HWND window, uint32_t elementId)
    : m_sink(sink), m_window(window), m_track{0, 0, 0, 0}, m_thumb{0, 0, 0, 0}, m_value(0), m_elementId(elementId),
      m_dragging(0), m_grabOffset(0), m_maximum(0), m_minimum(0), m_vertical(1) {}

CQspScrollBar::~CQspScrollBar() = default;

int32_t CQspScrollBar::Lo() const { return m_vertical ? m_track.y : m_track.x; }
// Hi is the last position of the thumb's leading edge, so a thumb placed at Hi still ends inside
// the track.
int32_t CQspScrollBar::Hi() const {
    // In 64 bits: a track near the edge of the range must not wrap round.
    const int64_t hi = m_vertical ? int64_t{m_track.y} + m_track.height - m_thumb.height
                                  : int64_t{m_track.x} + m_track.width - m_thumb.width;
    return static_cast<int32_t>(std::clamp<int64_t>(hi, INT32_MIN, INT32_MAX));
}
// A minimum above the maximum also counts as no range here, as does a track no larger than the
// thumb.
bool CQspScrollBar::HasRange() const { return m_maximum > m_minimum && Hi() > Lo(); }

// Example: vertical track y 10 height 110, thumb height 10, range 0..100, so lo 10 and hi 110; p
// 60 gives d = 100 * 50 / 100 = 50 and value 100 - 50 = 50.
uint32_t CQspScrollBar::PixelToValue(int32_t p) const {
    const int32_t lo = Lo();
    const int32_t hi = Hi();
    if (p <= lo) return m_vertical ? m_maximum : m_minimum;
    if (p >= hi) return m_vertical ? m_minimum : m_maximum;
    const int64_t d = (static_cast<int64_t>(m_maximum) - m_minimum) * (static_cast<int64_t>(p) - lo) /
                      (static_cast<int64_t>(hi) - lo);
    return static_cast<uint32_t>(m_vertical ? m_maximum - d : m_minimum + d);
}

// With the same track, v 25 gives d = 25 * 100 / 100 = 25 and pixel 110 - 25 = 85; the minimum
// sits at hi when vertical.
int32_t CQspScrollBar::ValueToPixel(uint32_t v) const {
    const int32_t lo = Lo();
    const int32_t hi = Hi();
    if (v <= m_minimum) return m_vertical ? hi : lo;
    if (v >= m_maximum) return m_vertical ? lo : hi;
    const int64_t d = (static_cast<int64_t>(v) - m_minimum) * (static_cast<int64_t>(hi) - lo) /
                      (static_cast<int64_t>(m_maximum) - m_minimum);
    return static_cast<int32_t>(m_vertical ? hi - d : lo + d);
}

uint32_t CQspScrollBar::Step() const { return CQspThumb::Step(m_minimum, m_maximum); }

void CQspScrollBar::PlaceThumb() {
    if (m_vertical) m_thumb.y = ValueToPixel(m_value);
    else m_thumb.x = ValueToPixel(m_value);
}

void CQspScrollBar::NotifyValue() {
    if (m_sink) m_sink->NotifyElementPressed(m_elementId, m_value);
}

void CQspScrollBar::Redraw() {
    if (m_sink) m_sink->RequestRepaintElement(m_track, m_window);
}

// The thumb keeps the rectangle passed here until SetValue or a step places it; the value starts
// at the maximum.
void CQspScrollBar::SetImages(const TQspRect& track, const TQspRect& thumb, HBITMAP thumbBitmap, HBITMAP thumbMask,
                              uint32_t minimum, uint32_t maximum) {
    m_track = track;
    m_thumb = thumb;
    m_thumbParts.SetImage(thumbBitmap, thumbMask);
    m_minimum = minimum;
    m_maximum = maximum;
    m_value = maximum;
    // A square track counts as vertical.
    m_vertical = track.height < track.width ? 0 : 1;
}

void CQspScrollBar::SetIncreaseKey(uint32_t key, bool byCharacter) { m_thumbParts.SetIncreaseKey(key, byCharacter); }

void CQspScrollBar::SetDecreaseKey(uint32_t key, bool byCharacter) { m_thumbParts.SetDecreaseKey(key, byCharacter); }

// The value is held to minimum..maximum before the thumb moves.
void CQspScrollBar::SetValue(uint32_t value, bool notify) {
    if (!HasRange()) return;
    m_value = std::clamp(value, m_minimum, m_maximum);
    PlaceThumb();
    if (notify) NotifyValue();
    Redraw();
}

void CQspScrollBar::StepUp() {
    if (!HasRange()) return;
    m_value = CQspThumb::StepUp(m_value, m_minimum, m_maximum);
    NotifyValue();
    PlaceThumb();
    Redraw();
}

void CQspScrollBar::StepDown() {
    if (!HasRange()) return;
    m_value = CQspThumb::StepDown(m_value, m_minimum, m_maximum);
    NotifyValue();
    PlaceThumb();
    Redraw();
}

// A press outside the track, during a drag or without a range is left to other elements.
bool CQspScrollBar::OnLButtonDown(TQspPoint point) {
    if (m_dragging || !QspRectContainsPoint(m_track, point.x, point.y) || !HasRange()) return false;
    if (QspRectContainsPoint(m_thumb, point.x, point.y)) {
        // The grab offset keeps the thumb under the same spot of the pointer while it is dragged;
        // the immediate move reports the value at the press.
        m_grabOffset = m_vertical ? point.y - m_thumb.y : point.x - m_thumb.x;
        m_dragging = 1;
        OnMouseMove(point);
        return true;
    }
    // A press in the track beside the thumb steps toward the maximum's side: above a vertical
    // thumb, right of a horizontal one.
    if (m_vertical ? point.y < m_thumb.y : point.x > m_thumb.x) StepUp();
    else StepDown();
    return true;
}

void CQspScrollBar::OnMouseMove(TQspPoint point) {
    if (!m_dragging) return;
    // std::max keeps the upper bound at or above Lo, as std::clamp needs when the track is smaller
    // than the thumb.
    const int32_t position = std::clamp((m_vertical ? point.y : point.x) - m_grabOffset, Lo(), std::max(Lo(), Hi()));
    if (m_vertical) m_thumb.y = position;
    else m_thumb.x = position;
    m_value = PixelToValue(position);
    NotifyValue();
    Redraw();
}

// The release position is applied as a last move before the drag ends.
bool CQspScrollBar::OnLButtonUp(TQspPoint point) {
    if (!m_dragging) return false;
    OnMouseMove(point);
    m_dragging = 0;
    return true;
}

// Only key-code bindings match here; character bindings match in OnChar.
bool CQspScrollBar::OnKeyDown(uint32_t key, uint32_t) {
    if (m_dragging) return false;
    const int32_t step = m_thumbParts.KeyStep(key, false);
    if (step > 0) StepUp();
    else if (step < 0) StepDown();
    return false;
}

bool CQspScrollBar::OnChar(uint32_t character) {
    if (m_dragging) return false;
    const int32_t step = m_thumbParts.KeyStep(character, true);
    if (step > 0) StepUp();
    else if (step < 0) StepDown();
    return step != 0;
}

// Only a plain bitmap is copied, with no transparency; nothing is drawn without one or without a
// scratch dc.
void CQspScrollBar::Paint(HDC target, HDC memory) {
    if (!m_thumbParts.Bitmap() || !memory) return;
    HGDIOBJ old = SelectObject(memory, m_thumbParts.Bitmap());
    BitBlt(target, m_thumb.x, m_thumb.y, m_thumb.width, m_thumb.height, memory, 0, 0, SRCCOPY);
    if (old) SelectObject(memory, old);
}

CLbString CQspScrollBar::GetToolTip(TQspPoint point) {
    return QspRectContainsPoint(m_track, point.x, point.y) ? m_toolTip : CLbString();
}
