#pragma once
// The two owner-drawn controls of the audio tuning wizard: the level meter of the microphone page
// and the status bar every test page shows. Pure drawing into a dc; the wizard supplies the
// rectangle, the level and the colours.
#include <cstdint>
#include <string>

#include "platform/PlatformTypes.h"
#include "platform/gui/gfx/DeviceContext.h"

// A level from the audio manager (0..3000, anything above counts as 3000, so a negative level
// sent as unsigned shows full) as the meter's percentage 0..100.
uint32_t QspLevelToMeterPercent(uint32_t level);

// The meter's segment layout for a meter `width` pixels wide: one segment per 10 pixels, half of
// them green, a quarter red and the rest yellow (red and yellow never equal: red gives one up).
struct TQspMeterSegments {
    int32_t count = 0;
    int32_t green = 0;
    int32_t yellow = 0;
    int32_t red = 0;
};
TQspMeterSegments QspMeterSegments(int32_t width);

// Draws the meter into `rect`: a light grey, black-framed strip count x 10 + 1 pixels wide with
// count segments 9 pixels wide, all drawn pale, the first count x percent / 100 of them lit.
void QspDrawLevelMeter(vplat::HDC dc, const vplat::RECT& rect, uint32_t percent);

// The status bar's six colours (0x00BBGGRR).
struct TQspWizardColours {
    vplat::COLORREF foreground = 0;
    vplat::COLORREF background = 0;
    vplat::COLORREF recordingForeground = 0;
    vplat::COLORREF recordingBackground = 0;
    vplat::COLORREF shadow = 0;
    vplat::COLORREF highlight = 0;
};
// The colours from their settings sections (black where a section has no value).
TQspWizardColours QspReadWizardColours();

// Draws the status bar: a sunken strip with the text centred on one line, in the recording
// colours when `recording`. Nothing at all for an empty text.
void QspDrawWizardStatus(vplat::HDC dc, const vplat::RECT& rect, const std::string& text,
                         const TQspWizardColours& colours, bool recording);
