#pragma once
// The loaded skin of the main window: the 64 buttons, two sliders and two meters, the background
// and text-area rectangles, text colours and fonts, the skin's bitmaps and the window region.
// The UI module holds one (its skin fields) and drives it on the UI thread:
//   QspLoadSkin once the main window exists, QspApplyElementSettings after every settings
//   reload, QspReleaseSkin when the window goes.
// Positions, visibility, tool tips and text styles come from settings (the built-in skin is part
// of the built-in configuration text); bitmaps from the "BITMAP" resources the element table names.
#include <cstdint>

#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/ui/controls/CQspButton.h"
#include "SIPClient/ui/controls/CQspMeterBar.h"
#include "SIPClient/ui/controls/CQspScrollBar.h"
#include "SIPClient/ui/controls/IQspUIElement.h"
#include "SIPClient/ui/skin/QspElementTable.h"
#include "platform/gui/gfx/GdiObjects.h"
#include "platform/gui/gfx/Region.h"
#include "platform/gui/text/Font.h"

struct CQspSkin {
    CQspSkin() = default;
    ~CQspSkin();
    CQspSkin(const CQspSkin&) = delete;
    CQspSkin& operator=(const CQspSkin&) = delete;

    vplat::HWND window = 0;
    IQspUIElementSink* sink = nullptr;

    CQspButton* buttons[kQspElementCount] = {};
    CQspScrollBar* sliders[2] = {};  // ids 100, 101
    CQspMeterBar* meters[2] = {};    // ids 102, 103

    TQspRect background{};
    TQspRect backgroundAlternative{};
    TQspRect backgroundHookOff{};
    TQspRect brandLogo{};
    TQspRect dragWindow{};
    TQspRect messageText{}, digitsText{}, timerText{}, callerIdText{}, balanceText{};
    vplat::COLORREF messageColour = 0, digitsColour = 0, lastDialedColour = 0, timerColour = 0, callerIdColour = 0,
                    incomingCallerIdColour = 0, balanceColour = 0;
    vplat::HFONT messageFont = nullptr, digitsFont = nullptr, timerFont = nullptr, callerIdFont = nullptr,
                 incomingCallerIdFont = nullptr, balanceFont = nullptr;

    vplat::HBITMAP backgroundBitmap = nullptr;
    vplat::HBITMAP backgroundAlternativeBitmap = nullptr;
    vplat::HBITMAP regionMaskBitmap = nullptr;
    vplat::HBITMAP hookOffBitmap = nullptr;
    vplat::HBITMAP brandLogoBitmap = nullptr;
    vplat::HICON icon = nullptr;
    // The shape given to the window (the window owns it once given).
    vplat::HRGN region = nullptr;

    // What QspApplyElementSettings leaves for the paint and the keyboard.
    bool alternativeColour = false;
    bool callerIdAfterAt = true;
    uint32_t pushToTalkKey = 123;

    // Codec index -> element id, filled by the UI module (null until then).
    const uint32_t* codecElements = nullptr;
    uint32_t codecElementCount = 0;

    CQspButton* Button(uint32_t id) const { return id < kQspElementCount ? buttons[id] : nullptr; }
    // Any element by id: buttons 0-63, sliders 100-101, meters 102-103.
    IQspUIElement* Element(uint32_t id) const;
};

// Builds the skin for the window; elements report to the sink. False when an element could not
// be made (the elements made so far stay).
bool QspLoadSkin(CQspSkin* skin, vplat::HWND window, IQspUIElementSink* sink);
// Re-reads every element's settings and the element-related settings; does nothing before the
// skin is loaded. Never reloads bitmaps.
void QspApplyElementSettings(CQspSkin* skin);
// The keys that switch a stored setting on and off and flash while it is on: do not disturb,
// auto-answer and auto-conference.
struct STQspToggleKey {
    uint32_t id;
    const char* enabledKey;
    const char* rateKey;
};
extern const STQspToggleKey g_QspToggleKeys[3];
// A toggle key's look, the one place it is set: flashing at its rate and its second image set
// while on.
void QspShowToggleKey(CQspButton& button, const STQspToggleKey& toggle, bool on);
// Releases everything the load made; the skin can be loaded again afterwards.
void QspReleaseSkin(CQspSkin* skin);
// Recomputes a button's tool tip from its section's ":ToolTip" (none for an element without an
// area); suffix follows the text.
void QspSetElementToolTip(CQspSkin* skin, uint32_t elementId, const char* suffix);
// Codec index <-> element id through the UI module's table (0 without one).
uint32_t QspGetCodecElement(const CQspSkin* skin, uint32_t codecIndex);
uint32_t QspGetCodecIndexOfElement(const CQspSkin* skin, uint32_t elementId);
// An "ICON" resource: a BMP twice as high as the icon, the image above its mask (white =
// transparent). Null when missing.
vplat::HICON QspLoadIconResource(uint32_t id);
