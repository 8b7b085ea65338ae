#pragma once
// The fixed part of the skin, compiled into the program: the elements of the main window (name =
// settings section, latching, dial pad, hot keys, bitmap resource ids and the alternative image
// sets: the rows of SIPClient/ui/elements/QspElementRows.h), the slider and meter records, the
// meter segments and the other bitmaps. Positions, visibility, tool tips and text styles come
// from settings, so a skin changes by settings alone. Plain data: the skin generator reads the
// same tables to know which bitmaps to draw.
#include <cstdint>

#include "SIPClient/ui/elements/QspElementId.h"

struct STQspSliderRecord {
    uint32_t id = 0;
    const char* areaSection = nullptr;
    const char* knobSection = nullptr;
    bool increaseByCharacter = false;
    uint32_t increaseKey = 0;  // 0 = none
    bool decreaseByCharacter = false;
    uint32_t decreaseKey = 0;
    uint32_t knobBitmap = 0, knobMask = 0;
    uint32_t minimum = 0, maximum = 0;
    bool meter = false;  // a level meter rather than a slider
    // Run with the new value whenever it changes.
    EQspElementCommand onChange = EQspElementCommand::Nothing;
};
// 100, 101 (sliders), 102, 103 (meters).
extern const STQspSliderRecord g_QspSliderRecords[4];
// The record of a slider or meter id; null for any other id.
const STQspSliderRecord* QspFindSliderRecord(uint32_t id);

struct STQspLedRecord {
    uint32_t bitmap;
    uint32_t mask;
    const char* section;
};
// Ten for the microphone meter, then ten for the speaker meter; segment 1 lights first.
extern const STQspLedRecord g_QspLedRecords[20];

// The other bitmaps of the main skin.
constexpr uint32_t kQspBitmapBackground = 115;
constexpr uint32_t kQspBitmapBackgroundAlternative = 338;
constexpr uint32_t kQspBitmapRegionMask = 201;
constexpr uint32_t kQspBitmapBackgroundHookOff = 480;
constexpr uint32_t kQspBitmapBrandLogo = 119;
constexpr uint32_t kQspIconApplication = 129;
