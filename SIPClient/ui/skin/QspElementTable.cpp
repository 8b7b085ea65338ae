#include "SIPClient/ui/skin/QspElementTable.h"

namespace {
// Virtual keys by their Windows values (the table must not need the platform headers).
constexpr uint32_t kLeft = 0x25, kUp = 0x26, kRight = 0x27, kDown = 0x28;
using Cmd = EQspElementCommand;
}  // namespace

// A record names only what it has: the members it leaves out take their defaults.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
const STQspSliderRecord g_QspSliderRecords[4] = {
    {.id = kQspElementMicrophoneSlider,
     .areaSection = "microphone_area",
     .knobSection = "microphone_knob",
     .increaseKey = kRight,
     .decreaseKey = kLeft,
     .knobBitmap = 272,
     .minimum = 1,
     .maximum = 200,
     .onChange = Cmd::MicrophoneLevel},
    {.id = kQspElementSpeakerSlider,
     .areaSection = "speaker_area",
     .knobSection = "speaker_knob",
     .increaseKey = kUp,
     .decreaseKey = kDown,
     .knobBitmap = 273,
     .minimum = 1,
     .maximum = 200,
     .onChange = Cmd::SpeakerLevel},
    // The microphone meter's triangle sets the silence level; the speaker meter only shows.
    {.id = kQspElementMicrophoneMeter,
     .areaSection = "microphone_meter_area",
     .knobSection = "microphone_meter_triangle",
     .knobBitmap = 137,
     .maximum = 7000,
     .meter = true,
     .onChange = Cmd::SilenceLevel},
    {.id = kQspElementSpeakerMeter,
     .areaSection = "speaker_meter_area",
     .knobSection = "speaker_meter_triangle",
     .maximum = 7000,
     .meter = true},
};

#pragma GCC diagnostic pop

const STQspSliderRecord* QspFindSliderRecord(uint32_t id) {
    for (const STQspSliderRecord& record : g_QspSliderRecords)
        if (record.id == id) return &record;
    return nullptr;
}

const STQspLedRecord g_QspLedRecords[20] = {
    {251, 0, "microphone_led_1"},  {252, 0, "microphone_led_2"}, {253, 0, "microphone_led_3"},
    {254, 0, "microphone_led_4"},  {255, 0, "microphone_led_5"}, {256, 0, "microphone_led_6"},
    {257, 0, "microphone_led_7"},  {258, 0, "microphone_led_8"}, {259, 0, "microphone_led_9"},
    {250, 0, "microphone_led_10"}, {262, 0, "speaker_led_1"},    {263, 0, "speaker_led_2"},
    {264, 0, "speaker_led_3"},     {265, 0, "speaker_led_4"},    {266, 0, "speaker_led_5"},
    {267, 0, "speaker_led_6"},     {268, 0, "speaker_led_7"},    {269, 0, "speaker_led_8"},
    {270, 0, "speaker_led_9"},     {271, 0, "speaker_led_10"},
};
