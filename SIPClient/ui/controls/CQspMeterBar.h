#pragma once
// A vertical level meter of a skinned window: lit segments show the level, and an optional
// draggable marker (the thumb) sets a threshold value. Higher values sit higher; the top of the
// track is the maximum. Values are unsigned. A meter whose maximum equals its minimum has no
// mapping: it draws no segments and takes no value. UI thread only.
#include <cstdint>

#include "Lb/LbUtils/CLbList.h"
#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/ui/controls/CQspThumb.h"
#include "SIPClient/ui/controls/IQspUIElement.h"
#include "platform/gui/gfx/GdiObjects.h"

class CQspMeterBar : public IQspUIElement {
public:
    CQspMeterBar(IQspUIElementSink* sink, vplat::HWND window, uint32_t elementId);
    ~CQspMeterBar() override;
    CQspMeterBar(const CQspMeterBar&) = delete;
    CQspMeterBar& operator=(const CQspMeterBar&) = delete;

    void OnMouseMove(TQspPoint point) override;
    bool OnLButtonDown(TQspPoint point) override;
    bool OnLButtonUp(TQspPoint point) override;
    bool OnKeyDown(uint32_t key, uint32_t modifier) override;
    bool OnChar(uint32_t character) override;
    void Paint(vplat::HDC target, vplat::HDC memory) override;
    CLbString GetToolTip(TQspPoint point) override;

    // Takes the thumb bitmap and mask (a pair becomes an icon).
    void SetImages(const TQspRect& track, const TQspRect& thumb, int32_t offsetX, int32_t offsetY,
                   vplat::HBITMAP thumbBitmap, vplat::HBITMAP thumbMask, uint32_t minimum, uint32_t maximum);
    // Appends a segment (lit in the order added); takes the handles.
    void AddSegment(const TQspRect& area, vplat::HBITMAP bitmap, vplat::HBITMAP mask);
    void SetIncreaseKey(uint32_t key, bool byCharacter);
    void SetDecreaseKey(uint32_t key, bool byCharacter);
    void SetValue(uint32_t value, bool notify);
    void SetLevel(uint32_t level);
    void StepUp();
    void StepDown();
    uint32_t PixelToValue(int32_t y) const;
    int32_t ValueToPixel(uint32_t value) const;
    void Redraw();
    // The segments lit for the current level.
    uint32_t LitCount() const;
    // 5 % of the range, truncated.
    uint32_t Step() const;

    void SetVisible(bool visible) { m_visible = visible ? 1 : 0; }
    void SetHasThumb(bool hasThumb) { m_hasThumb = hasThumb ? 1 : 0; }
    void SetToolTip(const CLbString& text) { m_toolTip = text; }
    bool IsVisible() const { return m_visible != 0; }
    bool HasThumb() const { return m_hasThumb != 0; }
    uint32_t GetId() const { return m_elementId; }
    uint32_t GetValue() const { return m_value; }
    uint32_t GetLevel() const { return m_level; }
    uint32_t GetMinimum() const { return m_minimum; }
    uint32_t GetMaximum() const { return m_maximum; }
    const TQspRect& GetTrack() const { return m_track; }
    const TQspRect& GetThumb() const { return m_thumb; }
    uint32_t SegmentCount() const { return m_segmentAreas.GetCount(); }
    const CLbString& GetToolTipText() const { return m_toolTip; }

private:
    bool HasRange() const { return m_maximum != m_minimum; }
    TQspRect ThumbOnScreen() const;
    void NotifyValue();
    bool OnStepKey(uint32_t code, bool byCharacter);

    IQspUIElementSink* m_sink;
    vplat::HWND m_window;
    uint8_t m_visible;
    uint8_t m_hasThumb;
    CLbString m_toolTip;
    TQspRect m_track;
    TQspRect m_thumb;
    int32_t m_offsetX;
    int32_t m_offsetY;
    uint32_t m_value;
    uint32_t m_level;
    uint32_t m_paintedLit;
    uint32_t m_elementId;
    uint8_t m_dragging;
    int32_t m_grabOffset;
    CQspThumb m_thumbParts;
    uint32_t m_maximum;
    uint32_t m_minimum;
    CLbList<TQspRect> m_segmentAreas;
    CLbList<vplat::HICON> m_segmentIcons;
    CLbList<vplat::HBITMAP> m_segmentBitmaps;
    CLbList<vplat::HBITMAP> m_segmentMasks;
};
