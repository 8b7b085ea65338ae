#pragma once
// A windowless button of a skinned window: latching (each press toggles) or momentary, pressed by
// the mouse, by a virtual-key hot key or by a typed character (the dial pad), optionally shaped by
// a hot-spot mask, drawn from per-image-set normal and pressed images, flashing on request. A
// momentary button with auto-release is released at the first tick after its press unless a
// character press came within the last 100 ms. UI thread only.
#include <cstdint>

#include "Lb/LbUtils/CLbListMap.h"
#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/ui/controls/CQspHotSpotBitmapMask.h"
#include "SIPClient/ui/controls/IQspUIElement.h"
#include "platform/gui/gfx/GdiObjects.h"

template <typename H>
struct TQspImagePair {
    H normal;
    H pressed;
};

class CQspButton : public IQspUIElement {
public:
    // The character press that keeps a momentary button down across one tick.
    static constexpr uint64_t kCharHoldMs = 100;

    // Ownership of the mask passes to the button.
    CQspButton(IQspUIElementSink* sink, vplat::HWND window, uint32_t elementId, CQspHotSpotBitmapMask* mask,
               bool latching, bool hotKeysByCharacter, bool autoRelease, bool showWhenMenuActive);
    ~CQspButton() override;
    CQspButton(const CQspButton&) = delete;
    CQspButton& operator=(const CQspButton&) = delete;

    void OnMouseMove(TQspPoint point) override;
    bool OnLButtonDown(TQspPoint point) override;
    bool OnLButtonUp(TQspPoint point) override;
    bool OnKeyDown(uint32_t key, uint32_t modifier) override;
    bool OnKeyUp(uint32_t key, uint32_t modifier) override;
    bool OnChar(uint32_t character) override;
    void Paint(vplat::HDC target, vplat::HDC memory) override;
    void OnTimer() override;
    // Whether OnTimer has anything to do: a flash to step or a held key to release.
    bool NeedsTimer() const { return m_visible && (m_flashing || (m_pressed && !m_latching && m_autoRelease)); }
    CLbString GetToolTip(TQspPoint point) override;

    void SetRect(const TQspRect& area) { m_area = area; }
    void OffsetRect(int32_t dx, int32_t dy) { QspOffsetRect(&m_area, dx, dy); }
    void SetHotKey1(uint32_t key, uint32_t modifier);
    void SetHotKey2(uint32_t key, uint32_t modifier);
    // Disabling ends a mouse hold; a momentary press without auto-release is released (notified).
    void SetEnabled(bool enabled);
    // Shows a state without a click; notify tells the sink as a press would.
    void SetPressed(bool pressed, bool notify);
    void SetImageSet(uint32_t index);
    void SetFlashing(bool on, uint64_t intervalMs);
    // Redraws (forced, or only when visible) when visibility changes.
    void SetVisible(bool visible, bool forceRedraw);
    // Takes every handle. A bitmap with its mask becomes one icon; the rest are kept as given.
    void SetImages(vplat::HBITMAP normal, vplat::HBITMAP pressed, vplat::HBITMAP normalMask, vplat::HBITMAP pressedMask,
                   uint32_t imageSet);
    // Releases every image and the hot-spot mask.
    void ClearImages();
    bool HitTest(TQspPoint point) const;
    void ResetCharRepeat() { m_charDown = 0; }
    void SetToolTip(const CLbString& text) { m_toolTip = text; }
    void SetToolTipSuffix(const CLbString& suffix) { m_toolTipSuffix = suffix; }
    void SetShowWhenMenuActive(bool show) { m_showWhenMenuActive = show ? 1 : 0; }
    void SetAutoRelease(bool on) { m_autoRelease = on ? 1 : 0; }

    uint32_t GetId() const { return m_elementId; }
    const TQspRect& GetRect() const { return m_area; }
    bool IsVisible() const { return m_visible != 0; }
    bool IsEnabled() const { return m_enabled != 0; }
    bool IsPressed() const { return m_pressed != 0; }
    bool IsFlashing() const { return m_flashing != 0; }
    bool IsLatching() const { return m_latching != 0; }
    bool ShowWhenMenuActive() const { return m_showWhenMenuActive != 0; }
    uint32_t GetImageSet() const { return m_imageSet; }
    const CLbString& GetToolTipText() const { return m_toolTip; }
    const CLbString& GetToolTipSuffix() const { return m_toolTipSuffix; }
    // What the image set holds; null when absent (tests and the skin check read them).
    vplat::HBITMAP GetBitmap(uint32_t imageSet, bool pressed) const;
    vplat::HICON GetIcon(uint32_t imageSet, bool pressed) const;
    // The state the paint shows: pressed, inverted during a flash's second phase.
    bool ShowsPressed() const { return (m_pressed != 0) != (m_flashing != 0 && m_flashPhase != 0); }

private:
    bool Matches(uint32_t key, uint32_t modifier) const;
    bool MatchesCharacter(uint32_t character) const;
    void Notify(uint32_t state);
    void Redraw(bool force = false);
    void Toggle();

    IQspUIElementSink* m_sink;
    uint32_t m_latching;
    vplat::HWND m_window;
    TQspRect m_area;
    uint32_t m_elementId;
    CQspHotSpotBitmapMask* m_mask;
    uint8_t m_visible;
    uint8_t m_showWhenMenuActive;
    uint8_t m_enabled;
    uint8_t m_mouseHeld;
    uint8_t m_flashing;
    uint64_t m_lastFlashMs;
    uint64_t m_flashIntervalMs;
    uint8_t m_flashPhase;
    uint8_t m_hotKeysSet;
    uint32_t m_hotKeysByCharacter;
    uint32_t m_hotKey1;
    uint32_t m_hotKey1Modifier;
    uint32_t m_hotKey2;
    uint32_t m_hotKey2Modifier;
    uint8_t m_keyHeld;
    uint64_t m_lastCharPressMs;
    uint8_t m_autoRelease;
    uint32_t m_imageSet;
    uint8_t m_pressed;
    uint8_t m_charDown;
    uint32_t m_lastKeyDown;
    CLbString m_toolTip;
    CLbString m_toolTipSuffix;
    CLbListMap<uint32_t, TQspImagePair<vplat::HICON>> m_icons;
    CLbListMap<uint32_t, TQspImagePair<vplat::HBITMAP>> m_bitmaps;
    CLbListMap<uint32_t, TQspImagePair<vplat::HBITMAP>> m_masks;
};
