#pragma once
// A slider of a skinned window, vertical or horizontal (horizontal when the track is less high
// than wide). Vertical sliders put the maximum at the top, horizontal ones at the right. The track
// is part of the window's background; only the thumb is drawn. A slider whose maximum equals its
// minimum, or whose track is no larger than its thumb, has no mapping: it takes no value. UI
// thread only.
#include <cstdint>

#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/ui/controls/CQspThumb.h"
#include "SIPClient/ui/controls/IQspUIElement.h"
#include "platform/gui/gfx/GdiObjects.h"

class CQspScrollBar : public IQspUIElement {
public:
    CQspScrollBar(IQspUIElementSink* sink, vplat::HWND window, uint32_t elementId);
    ~CQspScrollBar() override;
    CQspScrollBar(const CQspScrollBar&) = delete;
    CQspScrollBar& operator=(const CQspScrollBar&) = delete;

    void OnMouseMove(TQspPoint point) override;
    bool OnLButtonDown(TQspPoint point) override;
    bool OnLButtonUp(TQspPoint point) override;
    // Steps but always answers false, so later elements are still offered the key.
    bool OnKeyDown(uint32_t key, uint32_t modifier) override;
    bool OnChar(uint32_t character) override;
    void Paint(vplat::HDC target, vplat::HDC memory) override;
    CLbString GetToolTip(TQspPoint point) override;

    void SetImages(const TQspRect& track, const TQspRect& thumb, vplat::HBITMAP thumbBitmap, vplat::HBITMAP thumbMask,
                   uint32_t minimum, uint32_t maximum);
    void SetIncreaseKey(uint32_t key, bool byCharacter);
    void SetDecreaseKey(uint32_t key, bool byCharacter);
    void SetValue(uint32_t value, bool notify);
    void StepUp();
    void StepDown();
    uint32_t PixelToValue(int32_t position) const;
    int32_t ValueToPixel(uint32_t value) const;
    void Redraw();
    uint32_t Step() const;

    void SetToolTip(const CLbString& text) { m_toolTip = text; }
    uint32_t GetId() const { return m_elementId; }
    uint32_t GetValue() const { return m_value; }
    bool IsVertical() const { return m_vertical != 0; }
    const TQspRect& GetTrack() const { return m_track; }
    const TQspRect& GetThumb() const { return m_thumb; }
    const CLbString& GetToolTipText() const { return m_toolTip; }

private:
    bool HasRange() const;
    int32_t Lo() const;
    int32_t Hi() const;
    void PlaceThumb();
    void NotifyValue();

    IQspUIElementSink* m_sink;
    vplat::HWND m_window;
    TQspRect m_track;
    TQspRect m_thumb;
    CLbString m_toolTip;
    uint32_t m_value;
    uint32_t m_elementId;
    uint8_t m_dragging;
    int32_t m_grabOffset;
    CQspThumb m_thumbParts;
    uint32_t m_maximum;
    uint32_t m_minimum;
    uint32_t m_vertical;
};
