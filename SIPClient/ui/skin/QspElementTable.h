#pragma once
// The fixed part of the skin, compiled into the program: the 64 elements of the main window (name
// = settings section, latching, dial pad, hot keys, bitmap resource ids), the slider and meter
// records, the meter segments and the alternative image sets. Positions, visibility, tool tips
// and text styles come from settings, so a skin changes by settings alone. Plain data: the skin
// generator reads the same table to know which bitmaps to draw.
#include <cstdint>

constexpr uint32_t kQspElementCount = 64;
// Hot-key modifiers, compared exactly.
constexpr uint32_t kQspModNone = 0;
constexpr uint32_t kQspModCtrl = 2;

struct STQspElementRow {
    uint32_t id;
    const char* name;  // null for the unused row
    bool latching;
    bool dialPad;      // hot keys are characters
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

// Element ids the loader and the commands name.
enum EQspElementId : uint32_t {
    kQspElementLine1 = 12,
    kQspElementLine6 = 17,
    kQspElementMute = 18,
    kQspElementTransfer = 19,
    kQspElementConference = 20,
    kQspElementMenuAddress = 21,   // both open the menu window
    kQspElementMenu = 22,
    kQspElementDial = 23,
    kQspElementHangup = 24,
    kQspElementHyperlink = 35,
    kQspElementLogo = 36,
    kQspElementPushToTalk = 37,
    kQspElementDnd = 39,
    kQspElementSecure = 40,
    kQspElementAutoAnswer = 41,
    kQspElementAutoConference = 42,
    kQspElementIgnore = 43,
    kQspElementSendToVoiceMail = 44,
    kQspElementG723 = 47,
    kQspElementIlbc = 50,   // iLBC is left out of this program: its key stays hidden
    kQspElementEvrc = 52,
    kQspElementKeyboard = 53,
    kQspElementRedial = 54,
    kQspElementHyperlink2 = 56,
    kQspElementExit = 57,
    kQspElementSmsFirst = 58,
    kQspElementSmsLast = 62,
    kQspElementMwi = 63,
    kQspElementMicrophoneSlider = 100,
    kQspElementSpeakerSlider = 101,
    kQspElementMicrophoneMeter = 102,
    kQspElementSpeakerMeter = 103,
};

// The other bitmaps of the main skin.
constexpr uint32_t kQspBitmapBackground = 115;
constexpr uint32_t kQspBitmapBackgroundAlternative = 338;
constexpr uint32_t kQspBitmapRegionMask = 201;
constexpr uint32_t kQspBitmapBackgroundHookOff = 480;
constexpr uint32_t kQspBitmapBrandLogo = 119;
constexpr uint32_t kQspIconApplication = 129;
