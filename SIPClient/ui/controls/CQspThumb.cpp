/*
 * Holds a thumb's images and key bindings, and does the step arithmetic that sliders and meters
 * share. SetImage owns the handles it is given, turning a bitmap and mask pair into an icon when
 * it can; the destructor frees what is left.
 */
#include "SIPClient/ui/controls/CQspThumb.h"

#include <algorithm>

#include "SIPClient/ui/controls/QspElementDrawing.h"

using namespace vplat;

CQspThumb::~CQspThumb() {
    if (m_icon) DestroyIcon(m_icon);
    if (m_bitmap) DeleteObject(m_bitmap);
    if (m_mask) DeleteObject(m_mask);
}

// The old icon always goes; an old bitmap or mask is kept only when the same handle comes again.
// When the icon is made, the maker zeroes both handles, so only the icon is held.
void CQspThumb::SetImage(HBITMAP bitmap, HBITMAP mask) {
    if (m_icon) DestroyIcon(m_icon);
    if (m_bitmap && m_bitmap != bitmap) DeleteObject(m_bitmap);
    if (m_mask && m_mask != mask) DeleteObject(m_mask);
    m_icon = QspMakeIconFromBitmapAndMask(&bitmap, &mask);
    m_bitmap = bitmap;
    m_mask = mask;
}

void CQspThumb::SetIncreaseKey(uint32_t key, bool byCharacter) { m_increase = {true, byCharacter, key}; }

void CQspThumb::SetDecreaseKey(uint32_t key, bool byCharacter) { m_decrease = {true, byCharacter, key}; }

int32_t CQspThumb::KeyStep(uint32_t code, bool byCharacter) const {
    if (m_increase.Matches(code, byCharacter)) return 1;
    if (m_decrease.Matches(code, byCharacter)) return -1;
    return 0;
}

uint32_t CQspThumb::Step(uint32_t minimum, uint32_t maximum) {
    // Example: range 0..100 gives 5, but a range under 20 gives 0, so steps then leave the value
    // unchanged.
    return static_cast<uint32_t>(static_cast<double>(maximum - minimum) * 0.05);
}

// Example: 98 + 5 = 103 is capped to 100; the sum is in 64 bits, so it cannot wrap.
uint32_t CQspThumb::StepUp(uint32_t value, uint32_t minimum, uint32_t maximum) {
    const uint64_t next = static_cast<uint64_t>(value) + Step(minimum, maximum);
    return static_cast<uint32_t>(std::min<uint64_t>(next, maximum));
}

uint32_t CQspThumb::StepDown(uint32_t value, uint32_t minimum, uint32_t maximum) {
    const uint32_t step = Step(minimum, maximum);
    // Compared in 64 bits so minimum + step cannot wrap; example: value 3, range 0..100 gives 0,
    // not 3 - 5.
    return static_cast<uint64_t>(value) >= static_cast<uint64_t>(minimum) + step ? value - step : minimum;
}
