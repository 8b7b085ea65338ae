#pragma once
// What a slider and a level meter share about their thumb: its image, the keys that step it,
// and the value a step gives. The owner places the thumb and maps pixels to values.
#include <cstdint>

#include "platform/gui/gfx/GdiObjects.h"

class CQspThumb {
public:
    CQspThumb() = default;
    ~CQspThumb();
    CQspThumb(const CQspThumb&) = delete;
    CQspThumb& operator=(const CQspThumb&) = delete;

    // Takes the bitmap and mask (a pair becomes an icon); the handles held before are freed
    // unless they come again.
    void SetImage(vplat::HBITMAP bitmap, vplat::HBITMAP mask);
    vplat::HICON Icon() const { return m_icon; }
    vplat::HBITMAP Bitmap() const { return m_bitmap; }
    vplat::HBITMAP Mask() const { return m_mask; }

    // A key binding: a character (WM_CHAR) when `byCharacter`, else a key code (WM_KEYDOWN).
    void SetIncreaseKey(uint32_t key, bool byCharacter);
    void SetDecreaseKey(uint32_t key, bool byCharacter);
    // +1 when `code` is the increase key, -1 when it is the decrease key, else 0.
    int32_t KeyStep(uint32_t code, bool byCharacter) const;

    // 5 % of the range, truncated.
    static uint32_t Step(uint32_t minimum, uint32_t maximum);
    // The value one step up or down gives, held in the range.
    static uint32_t StepUp(uint32_t value, uint32_t minimum, uint32_t maximum);
    static uint32_t StepDown(uint32_t value, uint32_t minimum, uint32_t maximum);

private:
    struct TKey {
        bool enabled = false;
        bool byCharacter = true;
        uint32_t code = 0;
        bool Matches(uint32_t c, bool character) const { return enabled && byCharacter == character && code == c; }
    };
    TKey m_increase, m_decrease;
    vplat::HICON m_icon = nullptr;
    vplat::HBITMAP m_bitmap = nullptr;
    vplat::HBITMAP m_mask = nullptr;
};
