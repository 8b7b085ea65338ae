#include "SIPClient/ui/skin/QspElementTable.h"

namespace {
// Virtual keys by their Windows values (the table must not need the platform headers).
constexpr uint32_t F(uint32_t n) { return 0x70 + n - 1; }
constexpr uint32_t kEnter = 0x0D, kBack = 0x08, kTab = 0x09;
constexpr uint32_t kLeft = 0x25, kUp = 0x26, kRight = 0x27, kDown = 0x28;
constexpr uint32_t C = kQspModCtrl;
}  // namespace

#define QSP_SKIN_ROW(id, name, section, latching, dialPad, keys, bitmaps, ...) \
    {id, section, latching, dialPad, QSP_SKIN_UNPACK keys, QSP_SKIN_UNPACK bitmaps},
#define QSP_SKIN_UNPACK(...) __VA_ARGS__
const STQspElementRow g_QspElementTable[kQspElementCount] = {QSP_ELEMENT_ROWS(QSP_SKIN_ROW)};

namespace {
// The table is indexed by element id: row n must be element n.
#define QSP_SKIN_ROW_ID(id, ...) id,
constexpr uint32_t kRowIds[] = {QSP_ELEMENT_ROWS(QSP_SKIN_ROW_ID)};
constexpr bool RowsInIdOrder() {
    for (uint32_t i = 0; i < sizeof(kRowIds) / sizeof(kRowIds[0]); ++i)
        if (kRowIds[i] != i) return false;
    return sizeof(kRowIds) / sizeof(kRowIds[0]) == kQspElementCount;
}
static_assert(RowsInIdOrder(), "the element rows must run 0 to 63 in order");
#undef QSP_SKIN_ROW_ID
}  // namespace
#undef QSP_SKIN_ROW
#undef QSP_SKIN_UNPACK

const STQspSliderRecord g_QspSliderRecords[4] = {
    {100, "microphone_area", "microphone_knob", false, kRight, false, kLeft, 272, 0, 1, 200, false},
    {101, "speaker_area", "speaker_knob", false, kUp, false, kDown, 273, 0, 1, 200, false},
    {102, "microphone_meter_area", "microphone_meter_triangle", false, 0, false, 0, 137, 0, 0, 7000, true},
    {103, "speaker_meter_area", "speaker_meter_triangle", false, 0, false, 0, 0, 0, 0, 7000, true},
};

const STQspLedRecord g_QspLedRecords[20] = {
    {251, 0, "microphone_led_1"},  {252, 0, "microphone_led_2"}, {253, 0, "microphone_led_3"},
    {254, 0, "microphone_led_4"},  {255, 0, "microphone_led_5"}, {256, 0, "microphone_led_6"},
    {257, 0, "microphone_led_7"},  {258, 0, "microphone_led_8"}, {259, 0, "microphone_led_9"},
    {250, 0, "microphone_led_10"}, {262, 0, "speaker_led_1"},    {263, 0, "speaker_led_2"},
    {264, 0, "speaker_led_3"},     {265, 0, "speaker_led_4"},    {266, 0, "speaker_led_5"},
    {267, 0, "speaker_led_6"},     {268, 0, "speaker_led_7"},    {269, 0, "speaker_led_8"},
    {270, 0, "speaker_led_9"},     {271, 0, "speaker_led_10"},
};

const STQspImageSet g_QspAlternativeImageSets[] = {
    // Lines 1-6, set 1 (a line that blinks for attention: ringing or held): their own normal
    // images, and set 0's normal images in the blink's other phase, so the lamp blinks on a key
    // that never looks like the selected line's.
    {12, 1, 276, 179, 0, 0},     {13, 1, 277, 178, 0, 0},     {14, 1, 278, 177, 0, 0},     {15, 1, 279, 195, 0, 0},
    {16, 1, 280, 197, 0, 0},     {17, 1, 281, 199, 0, 0},     {23, 1, 140, 141, 0, 0},     {23, 2, 144, 139, 0, 0},
    {24, 1, 142, 143, 0, 0},     {40, 1, 298, 299, 0, 0},     {40, 2, 203, 261, 0, 0},     {39, 1, 162, 164, 347, 348},
    {41, 1, 204, 205, 341, 342}, {42, 1, 207, 208, 344, 345}, {45, 1, 149, 149, 352, 352}, {46, 1, 159, 159, 349, 349},
    {47, 1, 152, 152, 355, 355}, {48, 1, 375, 375, 378, 378}, {49, 1, 214, 214, 370, 370}, {50, 1, 216, 216, 363, 363},
    {51, 1, 155, 155, 358, 358}, {52, 1, 472, 472, 475, 475},
};
const uint32_t g_QspAlternativeImageSetCount = sizeof(g_QspAlternativeImageSets) / sizeof(g_QspAlternativeImageSets[0]);
