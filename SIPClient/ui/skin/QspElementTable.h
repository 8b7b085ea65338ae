#pragma once
// The fixed part of the skin, compiled into the program: the 64 elements of the main window (name
// = settings section, latching, dial pad, hot keys, bitmap resource ids; made from the rows of
// SIPClient/ui/elements/QspElementRows.h), the slider and meter
// records, the meter segments and the alternative image sets. Positions, visibility, tool tips
// and text styles come from settings, so a skin changes by settings alone. Plain data: the skin
// generator reads the same table to know which bitmaps to draw.
#include <cstdint>

#include "SIPClient/ui/elements/QspElementId.h"

// Hot-key modifiers, compared exactly.
constexpr uint32_t kQspModNone = 0;
constexpr uint32_t kQspModCtrl = 2;

struct STQspElementRow {
    uint32_t id;
    const char* name;  // null for the unused row
    bool latching;
    bool dialPad;  // hot keys are characters
    uint32_t hotKey1, hotKey1Modifier;
    uint32_t hotKey2, hotKey2Modifier;
    uint32_t normal, pressed, normalMask, pressedMask;  // bitmap ids, 0 = none
    uint32_t hotSpotMask;
};
extern const STQspElementRow g_QspElementTable[kQspElementCount];

struct STQspSliderRecord {
    uint32_t id;
    const char* areaSection;
    const char* knobSection;
    bool increaseByCharacter;
    uint32_t increaseKey;  // 0 = none
    bool decreaseByCharacter;
    uint32_t decreaseKey;
    uint32_t knobBitmap, knobMask;
    uint32_t minimum, maximum;
    bool meter;  // a level meter rather than a slider
};
// 100, 101 (sliders), 102, 103 (meters).
extern const STQspSliderRecord g_QspSliderRecords[4];

struct STQspLedRecord {
    uint32_t bitmap;
    uint32_t mask;
    const char* section;
};
// Ten for the microphone meter, then ten for the speaker meter; segment 1 lights first.
extern const STQspLedRecord g_QspLedRecords[20];

struct STQspImageSet {
    uint32_t elementId;
    uint32_t imageSet;
    uint32_t normal, pressed, normalMask, pressedMask;
};
// Given to the buttons after the table loop, in this order.
extern const STQspImageSet g_QspAlternativeImageSets[];
extern const uint32_t g_QspAlternativeImageSetCount;

// The other bitmaps of the main skin.
constexpr uint32_t kQspBitmapBackground = 115;
constexpr uint32_t kQspBitmapBackgroundAlternative = 338;
constexpr uint32_t kQspBitmapRegionMask = 201;
constexpr uint32_t kQspBitmapBackgroundHookOff = 480;
constexpr uint32_t kQspBitmapBrandLogo = 119;
constexpr uint32_t kQspIconApplication = 129;
