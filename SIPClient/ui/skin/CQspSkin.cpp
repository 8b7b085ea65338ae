/*
 * Builds a skin's window look and elements from the settings and the bundled resources.
 * QspLoadSkin runs the fixed order of steps: images, window size and shape, text areas, buttons
 * from g_QspElementTable, sliders, meters, their levels, and finally QspApplyElementSettings.
 * QspApplyElementSettings is also the reload path; it reapplies the per-element settings and the
 * setting-driven toggles, codecs and visibility to elements that already exist. QspReleaseSkin,
 * which the destructor calls, frees every bitmap, font, icon and element and nulls each pointer.
 */
#include "SIPClient/ui/skin/CQspSkin.h"

#include <algorithm>
#include <memory>
#include <new>

#include "Lb/LbUtils/CLbEnsureDeleteCalled.h"
#include "SIPClient/app/settings/CQspCodecSettings.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/ui/skin/QspSkinBitmaps.h"
#include "SIPClient/ui/skin/QspSkinFont.h"
#include "SIPClient/ui/skin/QspSkinResources.h"
#include "SIPClient/ui/skin/QspSkinRect.h"
#include "platform/Window.h"
#include "platform/gui/gfx/BmpDecoder.h"
#include "platform/gui/gfx/Resources.h"
#include "platform/gui/window/Paint.h"

using namespace vplat;

namespace {

TQspRect ReadRect(const char* name) { return QspReadSkinRect(CLbString(name)); }

CLbString Key(const char* section, const char* key) { return CLbString(section) + ":" + key; }

// A missing setting gives 6. Out-of-range values are pinned: 0 becomes 1 and 9 becomes 6.
int32_t TotalLines() { return std::clamp(QspGetSettingInt(CLbString("settings:TotalLines"), 6), 1, 6); }

// Resource id 0, or a state the skin says not to paint, gives a null image for that slot.
HBITMAP LoadIf(uint32_t id, bool wanted) { return (id && wanted) ? LoadBitmap(id) : nullptr; }

// The settings every element takes on load and on each reload (images aside).
void ApplyElementRow(CQspSkin* skin, const STQspElementRow& row, CQspButton* button, bool forceHideRedraw) {
    const char* name = row.name ? row.name : "";
    button->SetRect(ReadRect(name));
    button->SetHotKey1(row.hotKey1.key, row.hotKey1.modifier);
    button->SetHotKey2(row.hotKey2.key, row.hotKey2.modifier);
    button->SetShowWhenMenuActive(QspGetSettingInt(Key(name, "ShowWhenMenuActive"), 1) != 0);
    // A Hide value of -1, which is also the default when the key is absent, leaves the button's
    // visibility unchanged. This rule applies only to non-line buttons that are not forced hidden.
    int32_t hide = QspGetSettingInt(Key(name, "Hide"), -1);
    const int32_t enabled = QspGetSettingInt(Key(name, "Enabled"), 1);
    if (row.id >= kQspElementLine1 && row.id <= kQspElementLine6 &&
        static_cast<int32_t>(row.id - kQspElementLine1 + 1) > TotalLines())
        hide = 1;
    if (hide != -1) button->SetVisible(hide == 0, forceHideRedraw);
    // The Enabled setting can only disable a button here; a value of 1 leaves its current state
    // untouched.
    if (enabled != 1) button->SetEnabled(false);
    // This runs after SetRect because the tooltip text is only set when the button's rectangle has
    // area.
    QspSetElementToolTip(skin, row.id, nullptr);
}

void Hide(CQspSkin* skin, uint32_t id) {
    if (CQspButton* b = skin->Button(id)) {
        b->SetVisible(false, true);
        QspSetElementToolTip(skin, id, nullptr);
    }
}

template <typename T>
bool MakeSlider(CQspSkin* skin, const STQspSliderRecord& rec, T** out) {
    // The allocation uses nothrow, so a failure returns false and QspLoadSkin stops with false.
    T* element = new (std::nothrow) T(skin->sink, skin->window, rec.id);
    if (!element) return false;
    *out = element;
    return true;
}

void SetSliderKeysAndTip(const STQspSliderRecord& rec, auto* element) {
    if (rec.increaseKey) element->SetIncreaseKey(rec.increaseKey, rec.increaseByCharacter);
    if (rec.decreaseKey) element->SetDecreaseKey(rec.decreaseKey, rec.decreaseByCharacter);
    const CLbString tip = QspGetSettingString(Key(rec.areaSection, "ToolTip"), CLbString());
    const TQspRect& track = element->GetTrack();
    // A tooltip is set only when it is non-empty and the track rectangle has width and height.
    if (tip.GetLength() > 0 && track.width > 0 && track.height > 0) element->SetToolTip(tip);
}

// Text without a leading number parses as 0, which becomes the meter's offset.
int32_t ParseSigned(const CLbString& text) { return static_cast<int32_t>(std::strtol(text.GetUTF8(), nullptr, 10)); }

}  // namespace

CQspSkin::~CQspSkin() { QspReleaseSkin(this); }

IQspUIElement* CQspSkin::Element(uint32_t id) const {
    // Slider and meter ids index their arrays by their distance from the microphone id, so each
    // speaker id must follow its microphone id by one to land at index 1.
    if (id < kQspElementCount) return buttons[id];
    if (id == kQspElementMicrophoneSlider || id == kQspElementSpeakerSlider)
        return sliders[id - kQspElementMicrophoneSlider];
    if (id == kQspElementMicrophoneMeter || id == kQspElementSpeakerMeter)
        return meters[id - kQspElementMicrophoneMeter];
    return nullptr;
}

HICON QspLoadIconResource(uint32_t id) {
    const unsigned char* data = nullptr;
    size_t size = 0;
    if (!FindResource("ICON", id, &data, &size)) return nullptr;
    // Checked now, its pixels read only when the icon is first drawn (most menu icons never are).
    std::shared_ptr<Bitmap> both(DecodeBmpWhenDrawn(data, size), [](Bitmap* b) { DeleteObject(b); });
    if (!both) return nullptr;
    // The colour image above, its mask below.
    const int32_t w = both->Width(), h = both->Height() / 2;
    if (h <= 0) return nullptr;
    return new (std::nothrow) Icon(w, h, [both](Bitmap* color, Bitmap* mask) {
        for (int32_t y = 0; y < color->Height(); ++y)
            for (int32_t x = 0; x < color->Width(); ++x) {
                color->Set(x, y, both->At(x, y));
                mask->Set(x, y, both->At(x, y + color->Height()));
            }
    });
}

void QspSetElementToolTip(CQspSkin* skin, uint32_t elementId, const char* suffix) {
    CQspButton* button = skin ? skin->Button(elementId) : nullptr;
    if (!button) return;
    // g_QspElementTable is indexed by element id, so its rows must be in id order.
    const STQspElementRow& row = g_QspElementTable[elementId];
    const TQspRect& area = button->GetRect();
    CLbString text;
    // An unnamed element, or one with an empty rectangle, gets an empty tooltip, which clears any
    // earlier one.
    if (row.name && area.width > 0 && area.height > 0)
        text = QspGetSettingString(Key(row.name, "ToolTip"), CLbString());
    button->SetToolTip(text);
    button->SetToolTipSuffix(CLbString(suffix ? suffix : ""));
}

uint32_t QspGetCodecElement(const CQspSkin* skin, uint32_t codecIndex) {
    // Any missing table or out-of-range index answers 0.
    if (!skin || !skin->codecElements || codecIndex >= skin->codecElementCount) return 0;
    return skin->codecElements[codecIndex];
}

uint32_t QspGetCodecIndexOfElement(const CQspSkin* skin, uint32_t elementId) {
    // The answer is 0 both for the first codec's element and for an element that belongs to no
    // codec.
    if (!skin || !skin->codecElements) return 0;
    for (uint32_t i = 0; i < skin->codecElementCount; ++i)
        if (skin->codecElements[i] == elementId) return i;
    return 0;
}

bool QspLoadSkin(CQspSkin* skin, HWND window, IQspUIElementSink* sink) {
    if (!skin) return false;
    QspRegisterSkinResources();
    skin->window = window;
    skin->sink = sink;

    // 1-2: the icon, backgrounds and region mask.
    skin->icon = QspLoadIconResource(kQspIconApplication);
    skin->backgroundBitmap = LoadBitmap(kQspBitmapBackground);
    skin->backgroundAlternativeBitmap = LoadBitmap(kQspBitmapBackgroundAlternative);
    skin->regionMaskBitmap = LoadBitmap(kQspBitmapRegionMask);
    skin->background = ReadRect("background");
    skin->backgroundAlternative = ReadRect("background_alternative");
    skin->backgroundHookOff = ReadRect("backgroundHookOff");
    // The hook-off and brand-logo images are loaded only when their rectangles have area, so a
    // skin without them keeps null bitmaps.
    if (skin->backgroundHookOff.width > 0 && skin->backgroundHookOff.height > 0)
        skin->hookOffBitmap = LoadBitmap(kQspBitmapBackgroundHookOff);
    skin->brandLogo = ReadRect("brand_logo");
    if (skin->brandLogo.width > 0 && skin->brandLogo.height > 0)
        skin->brandLogoBitmap = LoadBitmap(kQspBitmapBrandLogo);

    // 3-6: the window: on the desktop, titled, shaped and sized.
    QspClampRectToDesktop(&skin->background);
    SetWindowText(window, QspGetSettingString(CLbString("general:WindowTitle"), CLbString()).GetUTF8());
    // Sized before it is shaped: the display takes the shape at the window's size.
    SetWindowPos(window, 0, skin->background.x, skin->background.y, skin->background.width, skin->background.height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    // The region is built from the mask bitmap with the background colour setting as the key;
    // black is used when that setting is absent.
    const COLORREF key = QspGetSettingColor(CLbString("background"), RGB(0, 0, 0));
    if (HRGN region = QspCreateRegionFromBitmap(skin->regionMaskBitmap, key)) {
        skin->region = region;
        // Clearing the pointer on refusal keeps QspReleaseSkin from treating a region the window
        // does not hold as its own.
        if (!SetWindowRgn(window, region, true)) skin->region = nullptr;  // deleted by the refusal
    }
    // The mask's pixels served the shape: not kept, a window-sized image, for the life of the phone.
    UndecodeBitmap(&skin->regionMaskBitmap, kQspBitmapRegionMask);

    // 7: text areas.
    skin->dragWindow = ReadRect("drag_window");
    skin->messageText = ReadRect("message_text");
    skin->digitsText = ReadRect("digits_text");
    skin->timerText = ReadRect("timer_text");
    skin->callerIdText = ReadRect("caller_id_text");
    skin->balanceText = ReadRect("balance_text");
    const COLORREF black = RGB(0, 0, 0);
    skin->messageColour = QspGetSettingColor(CLbString("message_text"), black);
    skin->digitsColour = QspGetSettingColor(CLbString("digits_text"), black);
    skin->lastDialedColour = QspGetSettingColor(CLbString("last_dialed"), black);
    skin->timerColour = QspGetSettingColor(CLbString("timer_text"), black);
    skin->callerIdColour = QspGetSettingColor(CLbString("caller_id_text"), black);
    skin->incomingCallerIdColour = QspGetSettingColor(CLbString("incoming_caller_id_text"), black);
    skin->balanceColour = QspGetSettingColor(CLbString("balance_text"), black);
    skin->messageFont = QspCreateSkinFont(CLbString("message_text"));
    skin->digitsFont = QspCreateSkinFont(CLbString("digits_text"));
    skin->timerFont = QspCreateSkinFont(CLbString("timer_text"));
    skin->callerIdFont = QspCreateSkinFont(CLbString("caller_id_text"));
    skin->incomingCallerIdFont = QspCreateSkinFont(CLbString("incoming_caller_id_text"));
    skin->balanceFont = QspCreateSkinFont(CLbString("balance_text"));

    // 8: the elements, in id order.
    for (const STQspElementRow& row : g_QspElementTable) {
        CQspHotSpotBitmapMask* mask = row.hotSpotMask ? QspLoadHotSpotMask(row.hotSpotMask) : nullptr;
        // The guard covers the mask only until the button takes it: if the allocation fails, the
        // early return leaves it to the guard. Setting mask to null afterwards gives the guard
        // nothing to free.
        CLbEnsureDeleteCalled<CQspHotSpotBitmapMask*> maskGuard(&mask);
        CQspButton* button =
            new (std::nothrow) CQspButton(sink, window, row.id, mask, row.latching, row.dialPad, true, true);
        if (!button) return false;
        mask = nullptr;  // the button owns it
        skin->buttons[row.id] = button;
        const char* name = row.name ? row.name : "";
        // Both paint flags default to 1. A flag of 0 makes LoadIf return null for that state's
        // image and its mask.
        const bool paintNormal = QspGetSettingInt(Key(name, "PaintNormalState"), 1) != 0;
        const bool paintPressed = QspGetSettingInt(Key(name, "PaintPressedState"), 1) != 0;
        const STQspElementImages& images = row.images;
        button->SetImages(LoadIf(images.normal, paintNormal), LoadIf(images.pressed, paintPressed),
                          LoadIf(images.normalMask, paintNormal), LoadIf(images.pressedMask, paintPressed), 0);
        ApplyElementRow(skin, row, button, true);
    }
    // Every SMS element is hidden right after creation.
    for (uint32_t id = kQspElementSmsFirst; id <= kQspElementSmsLast; ++id) Hide(skin, id);

    // 9-10: line visibility and every alternative image set.
    for (uint32_t id = kQspElementLine1; id <= kQspElementLine6; ++id) {
        // This repeats the line rule from ApplyElementRow so every line button's visibility is set
        // outright, shown as well as hidden.
        skin->buttons[id]->SetVisible(static_cast<int32_t>(id - kQspElementLine1 + 1) <= TotalLines(), true);
        QspSetElementToolTip(skin, id, nullptr);
    }
    // Image set 0 came from step 8; sets 1 and 2 are loaded only when the row names them, and are
    // passed with their set number.
    for (const STQspElementRow& row : g_QspElementTable)
        for (uint32_t imageSet : {1u, 2u}) {
            const STQspElementImages set = row.ImageSet(imageSet);
            if (!set.IsNamed()) continue;
            skin->buttons[row.id]->SetImages(LoadIf(set.normal, true), LoadIf(set.pressed, true),
                                             LoadIf(set.normalMask, true), LoadIf(set.pressedMask, true), imageSet);
        }
    skin->buttons[kQspElementPushToTalk]->SetAutoRelease(false);
    for (uint32_t id : {kQspElementG723, kQspElementEvrc, kQspElementIlbc, kQspElementIgnore,
                        kQspElementSendToVoiceMail, kQspElementMwi, kQspElementKeyboard})
        Hide(skin, id);

    // 11-12: sliders and meters.
    for (int i = 0; i < 2; ++i) {
        const STQspSliderRecord& rec = g_QspSliderRecords[i];
        if (!MakeSlider(skin, rec, &skin->sliders[i])) return false;
        skin->sliders[i]->SetImages(ReadRect(rec.areaSection), ReadRect(rec.knobSection), LoadIf(rec.knobBitmap, true),
                                    LoadIf(rec.knobMask, true), rec.minimum, rec.maximum);
        SetSliderKeysAndTip(rec, skin->sliders[i]);
    }
    for (int i = 0; i < 2; ++i) {
        const STQspSliderRecord& rec = g_QspSliderRecords[2 + i];
        if (!MakeSlider(skin, rec, &skin->meters[i])) return false;
        CQspMeterBar* meter = skin->meters[i];
        const int32_t offsetX = ParseSigned(QspGetSettingString(Key(rec.knobSection, "OffsetX"), CLbString()));
        const int32_t offsetY = ParseSigned(QspGetSettingString(Key(rec.knobSection, "OffsetY"), CLbString()));
        uint32_t minimum = static_cast<uint32_t>(QspGetSettingInt(Key(rec.areaSection, "MinValue"), 0));
        uint32_t maximum = static_cast<uint32_t>(QspGetSettingInt(Key(rec.areaSection, "MaxValue"), 0));
        // A setting of 0, which is also the default when the setting is absent, falls back to the
        // record's own range.
        if (minimum == 0) minimum = rec.minimum;
        if (maximum == 0) maximum = rec.maximum;
        meter->SetImages(ReadRect(rec.areaSection), ReadRect(rec.knobSection), offsetX, offsetY,
                         LoadIf(rec.knobBitmap, true), LoadIf(rec.knobMask, true), minimum, maximum);
        for (int led = 0; led < 10; ++led) {
            // Each meter has ten LED segments, so meter 1 uses LED records 10 to 19.
            const STQspLedRecord& segment = g_QspLedRecords[i * 10 + led];
            meter->AddSegment(ReadRect(segment.section), LoadIf(segment.bitmap, true), LoadIf(segment.mask, true));
        }
        SetSliderKeysAndTip(rec, meter);
    }

    // 13: levels, told to the UI module as presses with the value.
    skin->sliders[0]->SetValue(static_cast<uint32_t>(QspGetSettingInt(CLbString("settings:MicrophoneLevel"), 100)),
                               true);
    skin->sliders[1]->SetValue(static_cast<uint32_t>(QspGetSettingInt(CLbString("settings:SpeakerLevel"), 100)), true);
    skin->meters[0]->SetValue(static_cast<uint32_t>(QspGetSettingInt(CLbString("settings:SilenceDetectionLevel"), 75)),
                              true);
    skin->meters[1]->SetValue(
        static_cast<uint32_t>(QspGetSettingInt(CLbString("settings:SpeakerSilenceDetectionLevel"), 75)), true);

    // 14: the skin's share of the last step (the tray, import options and provisioning are the UI
    // module's own).
    QspApplyElementSettings(skin);
    Hide(skin, kQspElementRedial);
    return true;
}

const STQspToggleKey g_QspToggleKeys[3] = {
    {kQspElementDnd, "settings:DNDEnabled", "settings:DNDFlashingRateInMilliseconds"},
    {kQspElementAutoAnswer, "settings:AutoAnswerEnabled", "settings:AutoAnswerFlashingRateInMilliseconds"},
    {kQspElementAutoConference, "settings:AutoConferenceEnabled", "settings:AutoConferenceFlashingRateInMilliseconds"},
};

void QspShowToggleKey(CQspButton& button, const STQspToggleKey& toggle, bool on) {
    const int32_t rate = QspGetSettingInt(CLbString(toggle.rateKey), 1000);
    // A negative flashing rate is clamped to 0. Image set 1 shows the on state and set 0 the off
    // state.
    button.SetFlashing(on, static_cast<uint64_t>(std::max(0, rate)));
    button.SetImageSet(on ? 1 : 0);
}

void QspApplyElementSettings(CQspSkin* skin) {
    // Without the DND button, for example before a load or after a release, there are no elements
    // to update.
    if (!skin || !skin->Button(kQspElementDnd)) return;
    for (const STQspElementRow& row : g_QspElementTable) {
        CQspButton* button = skin->buttons[row.id];
        // The loop stops at the first missing button and leaves later rows untouched.
        if (!button) break;
        ApplyElementRow(skin, row, button, true);
    }
    skin->alternativeColour = QspGetSettingInt(CLbString("settings:UseAlternativeColour"), 0) != 0;

    for (const STQspToggleKey& t : g_QspToggleKeys) {
        CQspButton* b = skin->buttons[t.id];
        const bool on = QspGetSettingInt(CLbString(t.enabledKey), 0) != 0;
        b->SetPressed(on, false);
        QspShowToggleKey(*b, t, on);
    }

    CQspCodecSettings& codecs = CQspCodecSettings::GetInstance();
    const int32_t codecCount = codecs.GetCodecCount();
    // Each codec's button is pressed exactly when that codec is enabled; codecs with no element
    // are skipped.
    for (int32_t i = 0; i < codecCount; ++i) {
        // Element 0 is what "no table" answers: a dial key, never a codec's button.
        const uint32_t element = QspGetCodecElement(skin, static_cast<uint32_t>(i));
        if (CQspButton* b = element != 0 ? skin->Button(element) : nullptr)
            b->SetPressed(codecs.IsCodecEnabled(i), false);
    }
    Hide(skin, kQspElementG723);
    Hide(skin, kQspElementIlbc);

    skin->pushToTalkKey = static_cast<uint32_t>(QspGetSettingInt(CLbString("settings:PushToTalkVirtualScanCode"), 123));
    skin->buttons[kQspElementPushToTalk]->SetHotKey1(skin->pushToTalkKey, kQspModNone);

    // A toggle whose setting is permanent is hidden. The secure element is always hidden.
    if (QspIsPermanentSetting(CLbString("settings:DNDEnabled"))) Hide(skin, kQspElementDnd);
    Hide(skin, kQspElementSecure);
    if (QspIsPermanentSetting(CLbString("settings:AutoAnswerEnabled"))) Hide(skin, kQspElementAutoAnswer);
    if (QspIsPermanentSetting(CLbString("settings:AutoConferenceEnabled"))) Hide(skin, kQspElementAutoConference);
    // Conferencing defaults to off and transfer to on. A disallowed one is both hidden and
    // disabled, so hot keys cannot reach it.
    if (!QspGetSettingBool(CLbString("settings:AllowConferencing"), false)) {
        Hide(skin, kQspElementConference);
        skin->buttons[kQspElementConference]->SetEnabled(false);
    }
    if (!QspGetSettingBool(CLbString("settings:AllowTransfer"), true)) {
        Hide(skin, kQspElementTransfer);
        skin->buttons[kQspElementTransfer]->SetEnabled(false);
    }
    // The meters may be null when loading stopped before step 12, so each one is checked.
    if (skin->meters[0]) {
        skin->meters[0]->SetVisible(QspGetSettingInt(CLbString("settings:ShowMicrophoneAudioMeter"), 1) != 0);
        skin->meters[0]->SetHasThumb(QspGetSettingInt(CLbString("settings:ShowMicrophoneTriangle"), 1) != 0);
        skin->meters[0]->Redraw();
    }
    if (skin->meters[1]) {
        skin->meters[1]->SetVisible(QspGetSettingInt(CLbString("settings:ShowSpeakerAudioMeter"), 1) != 0);
        skin->meters[1]->Redraw();
    }
    skin->callerIdAfterAt = QspGetSettingBool(CLbString("caller_id_text:DisplayAfterAt"), true);
}

void QspReleaseSkin(CQspSkin* skin) {
    // Every freed handle and element pointer is set to null, so a second call, such as the
    // destructor after an explicit release, finds nothing left to free.
    if (!skin) return;
    for (HBITMAP* b : {&skin->backgroundBitmap, &skin->backgroundAlternativeBitmap, &skin->regionMaskBitmap,
                       &skin->hookOffBitmap, &skin->brandLogoBitmap}) {
        if (*b) DeleteObject(*b);
        *b = nullptr;
    }
    for (HFONT* f : {&skin->messageFont, &skin->digitsFont, &skin->timerFont, &skin->callerIdFont,
                     &skin->incomingCallerIdFont, &skin->balanceFont}) {
        if (*f) DeleteObject(*f);
        *f = nullptr;
    }
    // The region is detached only while the window still exists and still holds this region;
    // otherwise the pointer is just dropped.
    if (skin->region && skin->window && IsWindow(skin->window) && GetWindowRgn(skin->window) == skin->region)
        SetWindowRgn(skin->window, nullptr, false);  // the window deletes the shape it owned
    skin->region = nullptr;
    if (skin->icon) DestroyIcon(skin->icon);
    skin->icon = nullptr;
    for (CQspButton*& b : skin->buttons) {
        delete b;
        b = nullptr;
    }
    for (CQspScrollBar*& s : skin->sliders) {
        delete s;
        s = nullptr;
    }
    for (CQspMeterBar*& m : skin->meters) {
        delete m;
        m = nullptr;
    }
}
