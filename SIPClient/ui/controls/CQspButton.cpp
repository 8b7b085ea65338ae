/*
 * Carries a skinned button's presses from the mouse, hot keys and typed characters to its sink as
 * element presses. Each press carries 1 or 0, or for a latching button its new toggled state, and
 * the sink is asked to repaint the area after each change. Mouse holds and key holds refuse each
 * other. OnTimer ends auto-released presses and steps flashing, and Paint picks the normal or
 * pressed image of the current image set. The button owns every image handle it is given and its
 * hot-spot mask until ClearImages releases them.
 */
#include "SIPClient/ui/controls/CQspButton.h"

#include "SIPClient/ui/controls/QspElementClock.h"
#include "SIPClient/ui/controls/QspElementDrawing.h"

using namespace vplat;

// Starts visible, enabled, released, on image set 0 and without hot keys. Its area stays empty, so
// nothing hits, until SetRect.
CQspButton::CQspButton(IQspUIElementSink* sink, HWND window, uint32_t elementId, CQspHotSpotBitmapMask* mask,
                       bool latching, bool hotKeysByCharacter, bool autoRelease, bool showWhenMenuActive)
    : m_sink(sink), m_latching(latching ? 1 : 0), m_window(window), m_area{0, 0, 0, 0}, m_elementId(elementId),
      m_mask(mask), m_visible(1), m_showWhenMenuActive(showWhenMenuActive ? 1 : 0), m_enabled(1), m_mouseHeld(0),
      m_flashing(0), m_lastFlashMs(0), m_flashIntervalMs(0), m_flashPhase(0), m_hotKeysSet(0),
      m_hotKeysByCharacter(hotKeysByCharacter ? 1 : 0), m_hotKey1(0), m_hotKey1Modifier(0), m_hotKey2(0),
      m_hotKey2Modifier(0), m_keyHeld(0), m_lastCharPressMs(0), m_autoRelease(autoRelease ? 1 : 0), m_imageSet(0),
      m_pressed(0), m_charDown(0), m_lastKeyDown(0), m_icons(101, 11), m_bitmaps(101, 11), m_masks(101, 11) {}

CQspButton::~CQspButton() { ClearImages(); }

void CQspButton::Notify(uint32_t state) {
    if (m_sink) m_sink->NotifyElementPressed(m_elementId, state);
}

// A hidden button asks for no repaint unless forced; SetVisible forces it to erase a button it
// hides.
void CQspButton::Redraw(bool force) {
    if (m_sink && (m_visible || force)) m_sink->RequestRepaintElement(m_area, m_window);
}

void CQspButton::Toggle() {
    m_pressed = m_pressed ? 0 : 1;
    Notify(m_pressed);
    Redraw();
}

// The mask is read relative to the area's top-left, and points past the mask's own size answer its
// outside value. Example: with the area at (50, 20), point (53, 25) reads mask bit (3, 5).
bool CQspButton::HitTest(TQspPoint point) const {
    if (!QspRectContainsPoint(m_area, point.x, point.y)) return false;
    if (!m_mask) return true;
    return m_mask->GetBit(point.x - m_area.x, point.y - m_area.y) != 0;
}

void CQspButton::OnMouseMove(TQspPoint point) {
    if (!m_visible || !m_enabled) return;
    const bool hit = HitTest(point);
    if (hit && m_sink) {
        const HCURSOR cursor = m_sink->GetLinkCursor(m_elementId);
        if (cursor) SetCursor(cursor);
    }
    // Dragging a momentary mouse hold off the button releases it and ends the hold. Returning does
    // not press it again, and the later button-up is ignored.
    if (m_mouseHeld && !m_latching && !hit) {
        if (m_pressed) {
            m_pressed = 0;
            Notify(0);
        }
        m_mouseHeld = 0;
        Redraw();
    }
}

bool CQspButton::OnLButtonDown(TQspPoint point) {
    if (!m_visible || !m_enabled || !HitTest(point) || m_keyHeld) return false;
    // A latching click records no mouse hold, so its button-up returns false.
    if (m_latching) {
        Toggle();
        return true;
    }
    // A press still shown without a hold, such as one set by SetPressed, is released first, so the
    // sink sees 0 before the new 1.
    if (m_pressed) {
        m_pressed = 0;
        m_mouseHeld = 0;
        m_keyHeld = 0;
        Notify(0);
    }
    m_pressed = 1;
    m_mouseHeld = 1;
    Notify(1);
    Redraw();
    return true;
}

// Releases on any button-up after a mouse hold, wherever the pointer is.
bool CQspButton::OnLButtonUp(TQspPoint) {
    if (!m_visible || !m_enabled || !m_mouseHeld) return false;
    if (m_pressed) {
        m_pressed = 0;
        Notify(0);
    }
    m_mouseHeld = 0;
    Redraw();
    return true;
}

bool CQspButton::Matches(uint32_t key, uint32_t modifier) const {
    if (!m_hotKeysSet) return false;
    return (key == m_hotKey1 && modifier == m_hotKey1Modifier) || (key == m_hotKey2 && modifier == m_hotKey2Modifier);
}

bool CQspButton::MatchesCharacter(uint32_t character) const {
    return m_hotKeysSet && (character == m_hotKey1 || character == m_hotKey2);
}

bool CQspButton::OnKeyDown(uint32_t key, uint32_t modifier) {
    if (!m_visible) return false;
    // Every visible button tracks the last key down before matching. A different key clears the
    // character latch, while auto-repeat of the same key keeps it, so a held key types one press.
    if (key != m_lastKeyDown) m_charDown = 0;
    m_lastKeyDown = key;
    // Character-driven buttons ignore key downs and press in OnChar instead.
    if (!Matches(key, modifier) || !m_enabled || m_mouseHeld || m_hotKeysByCharacter || m_keyHeld) return false;
    if (m_latching) {
        Toggle();
        return true;
    }
    m_keyHeld = 1;
    m_pressed = 1;
    Notify(1);
    Redraw();
    return true;
}

bool CQspButton::OnKeyUp(uint32_t key, uint32_t modifier) {
    if (!m_visible) return false;
    m_charDown = 0;
    // Any key up clears the character latch, but character-driven buttons are not released here.
    if (!Matches(key, modifier) || !m_enabled || m_hotKeysByCharacter || !m_keyHeld) return false;
    m_keyHeld = 0;
    if (m_pressed) {
        m_pressed = 0;
        Notify(0);
    }
    Redraw();
    return true;
}

bool CQspButton::OnChar(uint32_t character) {
    if (!m_visible || !MatchesCharacter(character) || !m_enabled || m_mouseHeld || !m_hotKeysByCharacter || m_charDown)
        return false;
    // The latch blocks repeats until a key up, a different key down or ResetCharRepeat, so
    // auto-repeat never renews the press time.
    m_charDown = 1;
    m_lastCharPressMs = QspElementNowMs();
    if (m_latching) {
        Toggle();
        return true;
    }
    m_keyHeld = 1;
    m_pressed = 1;
    Notify(1);
    Redraw();
    return true;
}

void CQspButton::OnTimer() {
    if (!m_visible) return;
    const uint64_t now = QspElementNowMs();
    bool released = false;
    // Example: a character press at 1000 ms survives a tick at 1080 and is released at a tick at
    // 1150. A mouse press does not set this time.
    if (m_pressed && !m_latching && m_autoRelease && now > m_lastCharPressMs + kCharHoldMs) {
        m_pressed = 0;
        Notify(0);
        m_keyHeld = 0;
        released = true;
    }
    // One repaint covers both a flash step and a release. After SetFlashing the last flash time is
    // 0, so the first tick past the interval flips the phase.
    if (m_flashing && now > m_lastFlashMs + m_flashIntervalMs) {
        m_flashPhase = m_flashPhase ? 0 : 1;
        m_lastFlashMs = now;
        Redraw();
    } else if (released) {
        Redraw();
    }
}

void CQspButton::Paint(HDC target, HDC memory) {
    // Nothing is drawn when the current image set has no bitmaps; the icon and mask are optional.
    if (!m_visible || !memory) return;
    const auto* bitmaps = m_bitmaps.Find(m_imageSet);
    if (!bitmaps) return;
    const bool pressed = ShowsPressed();
    const auto* icons = m_icons.Find(m_imageSet);
    const auto* masks = m_masks.Find(m_imageSet);
    HICON icon = icons ? (pressed ? icons->value.pressed : icons->value.normal) : nullptr;
    HBITMAP bitmap = pressed ? bitmaps->value.pressed : bitmaps->value.normal;
    HBITMAP mask = masks ? (pressed ? masks->value.pressed : masks->value.normal) : nullptr;
    QspDrawElementImage(target, memory, icon, bitmap, mask, m_area.x, m_area.y, m_area.width, m_area.height);
}

CLbString CQspButton::GetToolTip(TQspPoint point) {
    if (!m_visible || m_toolTip.GetLength() == 0 || !HitTest(point)) return CLbString();
    return m_toolTip + m_toolTipSuffix;
}

void CQspButton::SetHotKey1(uint32_t key, uint32_t modifier) {
    m_hotKey1 = key;
    m_hotKey1Modifier = modifier;
    m_hotKeysSet = 1;
}

void CQspButton::SetHotKey2(uint32_t key, uint32_t modifier) {
    m_hotKey2 = key;
    m_hotKey2Modifier = modifier;
    m_hotKeysSet = 1;
}

void CQspButton::SetEnabled(bool enabled) {
    // With auto-release, disabling leaves the key hold and the press for OnTimer to end. A
    // latching button keeps its state either way.
    if ((m_enabled != 0) == enabled) return;
    m_enabled = enabled ? 1 : 0;
    if (!enabled) {
        m_mouseHeld = 0;
        if (!m_autoRelease) {
            m_keyHeld = 0;
            if (!m_latching && m_pressed) {
                m_pressed = 0;
                Notify(0);
            }
        }
    }
    Redraw();
}

void CQspButton::SetPressed(bool pressed, bool notify) {
    if ((m_pressed != 0) == pressed) return;
    // Ending both holds on a momentary button makes a later button-up or key up do nothing, so the
    // state set here stands.
    if (!m_latching) {
        m_mouseHeld = 0;
        m_keyHeld = 0;
    }
    m_pressed = pressed ? 1 : 0;
    if (notify) Notify(m_pressed);
    Redraw();
}

void CQspButton::SetImageSet(uint32_t index) {
    if (index == m_imageSet) return;
    m_imageSet = index;
    Redraw();
}

void CQspButton::SetFlashing(bool on, uint64_t intervalMs) {
    // The phase restarts at 0, so the paint shows the true pressed state until the first step.
    if ((m_flashing != 0) == on && m_flashIntervalMs == intervalMs) return;
    m_flashing = on ? 1 : 0;
    m_flashIntervalMs = intervalMs;
    m_lastFlashMs = 0;
    m_flashPhase = 0;
    Redraw();
}

void CQspButton::SetVisible(bool visible, bool forceRedraw) {
    if ((m_visible != 0) == visible) return;
    m_visible = visible ? 1 : 0;
    Redraw(forceRedraw);
}

namespace {

// Old handles are released unless the new pair reuses them, and an old pressed handle equal to the
// old normal is released once. This lets SetImages repeat with some of the same handles.
template <typename H, typename Release>
void Replace(CLbListMap<uint32_t, TQspImagePair<H>>& map, uint32_t set, H normal, H pressed, Release release) {
    if (auto* old = map.Find(set)) {
        if (old->value.normal && old->value.normal != normal && old->value.normal != pressed)
            release(old->value.normal);
        if (old->value.pressed && old->value.pressed != old->value.normal && old->value.pressed != normal &&
            old->value.pressed != pressed)
            release(old->value.pressed);
    }
    map.SetAt(set, TQspImagePair<H>{normal, pressed});
}

template <typename H, typename Release>
void ReleaseAll(CLbListMap<uint32_t, TQspImagePair<H>>& map, Release release) {
    for (auto* node = map.GetHeadPosition(); node; node = node->pOrderNext) {
        if (node->value.normal) release(node->value.normal);
        // The same handle may serve both states (images that do not change when pressed).
        if (node->value.pressed && node->value.pressed != node->value.normal) release(node->value.pressed);
    }
    map.RemoveAll();
}

void DeleteBitmap(HBITMAP b) { DeleteObject(b); }
void DeleteIcon(HICON i) { DestroyIcon(i); }

}  // namespace

void CQspButton::SetImages(HBITMAP normal, HBITMAP pressed, HBITMAP normalMask, HBITMAP pressedMask,
                           uint32_t imageSet) {
    // The icons are built first; then all three maps replace this image set's entries.
    HICON normalIcon = QspMakeIconFromBitmapAndMask(&normal, &normalMask);
    HICON pressedIcon = QspMakeIconFromBitmapAndMask(&pressed, &pressedMask);
    Replace(m_icons, imageSet, normalIcon, pressedIcon, DeleteIcon);
    Replace(m_bitmaps, imageSet, normal, pressed, DeleteBitmap);
    Replace(m_masks, imageSet, normalMask, pressedMask, DeleteBitmap);
}

void CQspButton::ClearImages() {
    ReleaseAll(m_icons, DeleteIcon);
    ReleaseAll(m_bitmaps, DeleteBitmap);
    ReleaseAll(m_masks, DeleteBitmap);
    // Without the mask, HitTest uses the rectangle alone.
    delete m_mask;
    m_mask = nullptr;
}

HBITMAP CQspButton::GetBitmap(uint32_t imageSet, bool pressed) const {
    const auto* node = m_bitmaps.Find(imageSet);
    return node ? (pressed ? node->value.pressed : node->value.normal) : nullptr;
}

HICON CQspButton::GetIcon(uint32_t imageSet, bool pressed) const {
    const auto* node = m_icons.Find(imageSet);
    return node ? (pressed ? node->value.pressed : node->value.normal) : nullptr;
}
