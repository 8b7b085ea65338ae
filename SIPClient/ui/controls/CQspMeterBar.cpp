/*
 * Drives a vertical meter whose thumb maps its y position to a value, with the minimum at the
 * track's bottom and the maximum at its top. The mouse drags the thumb or clicks the track, and
 * step keys move the value; values are reported to the sink as element presses. A separate level
 * lights a share of the segments added in order. The thumb is stored in track coordinates and
 * shifted by the offset when drawn and hit.
 */
#include "SIPClient/ui/controls/CQspMeterBar.h"

#include <algorithm>

#include "SIPClient/ui/controls/QspElementDrawing.h"

using namespace vplat;

CQspMeterBar::CQspMeterBar(IQspUIElementSink* sink, HWND window, uint32_t elementId)
    : m_sink(sink), m_window(window), m_visible(1), m_hasThumb(1), m_track{0, 0, 0, 0}, m_thumb{0, 0, 0, 0},
      m_offsetX(0), m_offsetY(0), m_value(0), m_level(0), m_paintedLit(0), m_elementId(elementId), m_dragging(0),
      m_grabOffset(0), m_maximum(0), m_minimum(0), m_segmentAreas(11), m_segmentIcons(11), m_segmentBitmaps(11),
      m_segmentMasks(11) {}

CQspMeterBar::~CQspMeterBar() {
    for (auto* n = m_segmentIcons.GetHeadPosition(); n; n = n->pNext)
        if (n->value) DestroyIcon(n->value);
    for (auto* n = m_segmentBitmaps.GetHeadPosition(); n; n = n->pNext)
        if (n->value) DeleteObject(n->value);
    for (auto* n = m_segmentMasks.GetHeadPosition(); n; n = n->pNext)
        if (n->value) DeleteObject(n->value);
}

// Example: track y 10, height 100, minimum 0, maximum 10: value 3 gives 10 + (10 - 3) * 100 / 10 =
// 80. Values are clamped first, and an empty range puts the thumb at the bottom.
int32_t CQspMeterBar::ValueToPixel(uint32_t value) const {
    const int32_t top = m_track.y;
    const int32_t bottom = m_track.y + m_track.height;
    const uint32_t v = std::clamp(value, std::min(m_minimum, m_maximum), std::max(m_minimum, m_maximum));
    const int64_t d = static_cast<int64_t>(v) - m_minimum;
    const int64_t range = static_cast<int64_t>(m_maximum) - m_minimum;
    if (d == 0 || range == 0) return bottom;
    if (d == range) return top;
    const int64_t y = top + (range - d) * (bottom - top) / range;
    return static_cast<int32_t>(std::min<int64_t>(y, bottom));
}

// Inverts ValueToPixel, rounding toward the minimum. With the same track, y 80 gives 10 * (100 -
// 70) / 100 = 3; points above the track answer the maximum and points below it the minimum.
uint32_t CQspMeterBar::PixelToValue(int32_t y) const {
    const int32_t top = m_track.y;
    const int32_t bottom = m_track.y + m_track.height;
    const int64_t d = static_cast<int64_t>(std::clamp(y, top, std::max(top, bottom))) - top;
    const int64_t span = static_cast<int64_t>(bottom) - top;
    if (d == 0) return m_maximum;
    if (d == span) return m_minimum;
    const int64_t v = (static_cast<int64_t>(m_maximum) - m_minimum) * (span - d) / span + m_minimum;
    return static_cast<uint32_t>(std::min<int64_t>(m_maximum, v));
}

uint32_t CQspMeterBar::Step() const { return CQspThumb::Step(m_minimum, m_maximum); }

TQspRect CQspMeterBar::ThumbOnScreen() const {
    TQspRect r = m_thumb;
    QspOffsetRect(&r, m_offsetX, m_offsetY);
    return r;
}

void CQspMeterBar::NotifyValue() {
    if (m_sink) m_sink->NotifyElementPressed(m_elementId, m_value);
}

void CQspMeterBar::SetImages(const TQspRect& track, const TQspRect& thumb, int32_t offsetX, int32_t offsetY,
                             HBITMAP thumbBitmap, HBITMAP thumbMask, uint32_t minimum, uint32_t maximum) {
    m_track = track;
    m_thumb = thumb;
    m_thumbParts.SetImage(thumbBitmap, thumbMask);
    m_offsetX = offsetX;
    m_offsetY = offsetY;
    m_minimum = minimum;
    m_maximum = maximum;
    m_value = minimum;
    m_level = minimum;
    // Value and level restart at the minimum, so the thumb sits at the track's bottom and no
    // segment is lit.
    m_thumb.y = ValueToPixel(minimum);
}

// The four lists grow together, one entry per segment, and Paint lights them from the first one
// added.
void CQspMeterBar::AddSegment(const TQspRect& area, HBITMAP bitmap, HBITMAP mask) {
    m_segmentAreas.AddTail(area);
    m_segmentIcons.AddTail(QspMakeIconFromBitmapAndMask(&bitmap, &mask));
    m_segmentBitmaps.AddTail(bitmap);
    m_segmentMasks.AddTail(mask);
}

void CQspMeterBar::SetIncreaseKey(uint32_t key, bool byCharacter) { m_thumbParts.SetIncreaseKey(key, byCharacter); }

void CQspMeterBar::SetDecreaseKey(uint32_t key, bool byCharacter) { m_thumbParts.SetDecreaseKey(key, byCharacter); }

void CQspMeterBar::SetValue(uint32_t value, bool notify) {
    // The check comes before clamping, so a value beyond the range that clamps to the current one
    // still notifies and repaints.
    if (!HasRange() || value == m_value) return;
    m_value = std::clamp(value, m_minimum, m_maximum);
    m_thumb.y = ValueToPixel(m_value);
    if (notify) NotifyValue();
    Redraw();
}

void CQspMeterBar::StepUp() {
    if (!HasRange()) return;
    m_value = CQspThumb::StepUp(m_value, m_minimum, m_maximum);
    NotifyValue();
    m_thumb.y = ValueToPixel(m_value);
    Redraw();
}

void CQspMeterBar::StepDown() {
    if (!HasRange()) return;
    m_value = CQspThumb::StepDown(m_value, m_minimum, m_maximum);
    NotifyValue();
    m_thumb.y = ValueToPixel(m_value);
    Redraw();
}

// Example: 10 segments, minimum 0, maximum 100, level 45 gives 10 * 45 / 100 = 4 lit. A level
// below the minimum lights none, and one above the maximum lights all 10.
uint32_t CQspMeterBar::LitCount() const {
    const uint32_t count = m_segmentAreas.GetCount();
    if (!HasRange()) return 0;
    const uint32_t lo = std::min(m_minimum, m_maximum);
    uint64_t range = m_maximum - lo;
    if (range == 0) range = 1;
    const uint32_t base = std::min(m_minimum, m_level);
    const uint64_t lit = static_cast<uint64_t>(count) * (m_level - base) / range;
    return static_cast<uint32_t>(std::min<uint64_t>(count, lit));
}

void CQspMeterBar::SetLevel(uint32_t level) {
    if (level == m_level) return;
    m_level = level;
    // Example: going from level 45 to 48 keeps 4 lit, so nothing repaints.
    if (LitCount() != m_paintedLit) Redraw();
}

void CQspMeterBar::Redraw() {
    if (!m_sink) return;
    if (m_visible) m_sink->RequestRepaintElement(m_track, m_window);
    // The thumb's shifted rectangle is repainted with no window whenever a thumb bitmap is set,
    // even while the meter is hidden.
    if (m_thumbParts.Bitmap()) m_sink->RequestRepaintElement(ThumbOnScreen(), 0);
}

void CQspMeterBar::Paint(HDC target, HDC memory) {
    if (!m_visible || !memory) return;
    const uint32_t lit = LitCount();
    // The count is recorded for SetLevel. The loop stops early if any list is shorter than the
    // count.
    m_paintedLit = lit;
    auto* area = m_segmentAreas.GetHeadPosition();
    auto* icon = m_segmentIcons.GetHeadPosition();
    auto* bitmap = m_segmentBitmaps.GetHeadPosition();
    auto* mask = m_segmentMasks.GetHeadPosition();
    for (uint32_t i = 0; i < lit && area && icon && bitmap && mask; ++i) {
        QspDrawElementImage(target, memory, icon->value, bitmap->value, mask->value, area->value.x, area->value.y,
                            area->value.width, area->value.height);
        area = area->pNext;
        icon = icon->pNext;
        bitmap = bitmap->pNext;
        mask = mask->pNext;
    }
    if (m_hasThumb && HasRange()) {
        const TQspRect t = ThumbOnScreen();
        QspDrawElementImage(target, memory, m_thumbParts.Icon(), m_thumbParts.Bitmap(), m_thumbParts.Mask(), t.x, t.y,
                            t.width, t.height);
    }
}

bool CQspMeterBar::OnLButtonDown(TQspPoint point) {
    if (!m_hasThumb || m_dragging || !HasRange()) return false;
    const TQspRect t = ThumbOnScreen();
    if (QspRectContainsPoint(t, point.x, point.y)) {
        // The grab offset keeps the grabbed point under the pointer. The immediate move leaves the
        // thumb in place but can round the value, and it always notifies.
        m_grabOffset = point.y - m_thumb.y - m_offsetY;
        m_dragging = 1;
        OnMouseMove(point);
        return true;
    }
    if (QspRectContainsPoint(m_track, point.x, point.y)) {
        SetValue(PixelToValue(point.y), true);
        return true;
    }
    return false;
}

void CQspMeterBar::OnMouseMove(TQspPoint point) {
    if (!m_dragging) return;
    const int32_t top = m_track.y;
    const int32_t bottom = m_track.y + m_track.height;
    // The thumb follows the pointer, clamped to the track, and every move notifies even when the
    // value is unchanged.
    const int32_t y = std::clamp(point.y - m_grabOffset - m_offsetY, top, std::max(top, bottom));
    m_thumb.y = y;
    m_value = PixelToValue(y);
    NotifyValue();
    Redraw();
}

bool CQspMeterBar::OnLButtonUp(TQspPoint point) {
    if (!m_dragging) return false;
    OnMouseMove(point);
    m_dragging = 0;
    return true;
}

bool CQspMeterBar::OnChar(uint32_t character) { return OnStepKey(character, true); }

bool CQspMeterBar::OnKeyDown(uint32_t key, uint32_t) { return OnStepKey(key, false); }

bool CQspMeterBar::OnStepKey(uint32_t code, bool byCharacter) {
    // Step keys are ignored during a drag. A positive step moves up and a negative one down, and
    // only a nonzero step consumes the key.
    if (m_dragging) return false;
    const int32_t step = m_thumbParts.KeyStep(code, byCharacter);
    if (step > 0) StepUp();
    else if (step < 0) StepDown();
    return step != 0;
}

CLbString CQspMeterBar::GetToolTip(TQspPoint point) {
    return QspRectContainsPoint(m_track, point.x, point.y) ? m_toolTip : CLbString();
}
