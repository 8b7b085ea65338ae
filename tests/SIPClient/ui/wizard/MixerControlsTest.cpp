// Finding the wizard's mixer controls on the two layouts cards come in (a capture-source
// selector, or a capture switch per source), reading and writing them, and choosing the
// microphone as the recording source.
#include <gtest/gtest.h>

#include "SIPClient/ui/wizard/QspMixerControls.h"
#include "platform/audio/FakeMixer.h"

using namespace vplat::audio;
using vplat::audio::testing::FakeCardState;
using vplat::audio::testing::FakeMixerSystem;
using vplat::audio::testing::MakeElement;

namespace {

// Volume builds one element side with a 0..max volume range over the given channels, and a switch
// too when hasSwitch is set; SwitchOnly passes false and a 0..0 range instead, giving a side with
// a switch and no volume.
MixerElementSide Volume(uint32_t channels, long max, bool hasSwitch = false) {
    return MixerElementSide{channels, true, 0, max, hasSwitch};
}
MixerElementSide SwitchOnly(uint32_t channels) { return MixerElementSide{channels, false, 0, 0, true}; }

// These values index card->elements in the order HdaCard builds them, so m_card->Volume(kMaster,
// ...) and m_card->Item(kInputSource) read the element the mixer exposes at that position;
// reordering the list breaks them.
enum Hda : size_t { kMaster, kPcm, kCapture, kInputSource };
std::shared_ptr<FakeCardState> HdaCard() {
    auto card = std::make_shared<FakeCardState>();
    card->name = "HDA Intel PCH";
    // Master and PCM have only a playback side, Capture only a capture side, and Input Source only
    // its three items, which the tests find as a three-item MUX on the recording destination.
    card->elements = {MakeElement("Master", Volume(2, 87, true), {}), MakeElement("PCM", Volume(2, 255, true), {}),
                      MakeElement("Capture", {}, Volume(2, 63, true)),
                      MakeElement("Input Source", {}, {}, {"Front Mic", "Line", "Mic"})};
    return card;
}

enum Usb : size_t { kUsbSpeaker, kUsbMic, kUsbLine, kUsbCapture };
// No selector: the capture switches of the sources make the recording list.
std::shared_ptr<FakeCardState> SwitchCard() {
    auto card = std::make_shared<FakeCardState>();
    card->name = "USB Headset";
    // Mic and Line carry capture switches and Capture has a volume without a switch, so the
    // recording list built from the switches holds two items and there is no selector.
    card->elements = {MakeElement("Speaker", Volume(1, 31, true), {}), MakeElement("Mic", {}, Volume(1, 15, true)),
                      MakeElement("Line", {}, SwitchOnly(2)), MakeElement("Capture", {}, Volume(2, 15))};
    return card;
}

class MixerControls : public ::testing::Test {
protected:
    // The card is kept so tests can read and change the same state the fake mixer system uses; an
    // ASSERT failing here returns only from Open, not from the calling test.
    void Open(std::shared_ptr<FakeCardState> card) {
        m_card = card;
        m_mixers = std::make_unique<CMixerDevices>(std::make_unique<FakeMixerSystem>(std::vector{card}));
        ASSERT_EQ(m_mixers->Open(&m_h, 0, 0, 0), MMSYSERR_NOERROR);
    }
    TQspMixerControl Find(uint32_t target, uint32_t component, uint32_t type) {
        return QspFindMixerControl(m_mixers.get(), m_h, target, component, type);
    }
    std::shared_ptr<FakeCardState> m_card;
    std::unique_ptr<CMixerDevices> m_mixers;
    // Set back to nullptr after a test closes the mixer itself.
    HMIXER m_h = nullptr;
};

TEST_F(MixerControls, TheSpeakerAndMicrophoneControlsAreFoundWhereTheWizardLooks) {
    Open(HdaCard());
    const TQspMixerControl master = Find(MIXERLINE_TARGETTYPE_WAVEOUT, 0, MIXERCONTROL_CONTROLTYPE_VOLUME);
    const TQspMixerControl wave =
        Find(MIXERLINE_TARGETTYPE_WAVEOUT, MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, MIXERCONTROL_CONTROLTYPE_VOLUME);
    const TQspMixerControl recording = Find(MIXERLINE_TARGETTYPE_WAVEIN, 0, MIXERCONTROL_CONTROLTYPE_VOLUME);
    const TQspMixerControl selector = Find(MIXERLINE_TARGETTYPE_WAVEIN, 0, MIXERCONTROL_CONTROLTYPE_MUX);
    ASSERT_TRUE(master.Exists());
    ASSERT_TRUE(wave.Exists());
    ASSERT_TRUE(recording.Exists());
    ASSERT_TRUE(selector.Exists());
    EXPECT_NE(master.controlId, wave.controlId);
    // Two channels means the control is read and written per channel, not as one uniform value.
    EXPECT_EQ(master.channels, 2u);  // per channel, not uniform
    EXPECT_EQ(master.multipleItems, 0u);
    EXPECT_EQ(master.lineId, kMixerSpeakersDestination);
    EXPECT_NE(wave.lineId, kMixerSpeakersDestination);
    EXPECT_EQ(selector.multipleItems, 3u);
    EXPECT_EQ(selector.channels, 1u);
    // The selector's items have no volume of their own: no microphone source control.
    EXPECT_FALSE(
        Find(MIXERLINE_TARGETTYPE_WAVEIN, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, MIXERCONTROL_CONTROLTYPE_VOLUME)
            .Exists());
    // Nothing of a kind the card lacks; an absent record reads 0 and cannot be written.
    const TQspMixerControl none = Find(MIXERLINE_TARGETTYPE_WAVEIN, 0, MIXERCONTROL_CONTROLTYPE_MIXER);
    EXPECT_FALSE(none.Exists());
    EXPECT_EQ(none.channels, 0u);
    // An absent record is treated as nothing to read or write rather than as an error.
    EXPECT_EQ(QspReadMixerControl(m_mixers.get(), m_h, none), 0u);
    EXPECT_FALSE(QspWriteMixerControl(m_mixers.get(), m_h, none, 100));
    // A closed mixer finds nothing.
    EXPECT_EQ(m_mixers->Close(m_h), MMSYSERR_NOERROR);
    EXPECT_FALSE(Find(MIXERLINE_TARGETTYPE_WAVEOUT, 0, MIXERCONTROL_CONTROLTYPE_VOLUME).Exists());
    m_h = nullptr;
}

TEST_F(MixerControls, AVolumeIsWrittenOnEveryChannelAndReadAsTheChannelsAverage) {
    Open(HdaCard());
    const TQspMixerControl master = Find(MIXERLINE_TARGETTYPE_WAVEOUT, 0, MIXERCONTROL_CONTROLTYPE_VOLUME);
    // Full scale 65535 maps to the element's maximum, 87, on both channels, and reading it back
    // gives 65535 again.
    ASSERT_TRUE(QspWriteMixerControl(m_mixers.get(), m_h, master, 65535));
    EXPECT_EQ(m_card->Volume(kMaster, false, 0), 87);
    EXPECT_EQ(m_card->Volume(kMaster, false, 1), 87);
    EXPECT_EQ(QspReadMixerControl(m_mixers.get(), m_h, master), 65535u);
    // Another program moves one channel: the reading is the average of both.
    m_card->ChangeVolume(kMaster, false, 1, 0);
    // One channel at 87 and one at 0 average to half the range, so the reading is 65535 / 2 =
    // 32767.
    EXPECT_EQ(QspReadMixerControl(m_mixers.get(), m_h, master), 65535u / 2);

    const TQspMixerControl mute =
        Find(MIXERLINE_TARGETTYPE_WAVEOUT, MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, MIXERCONTROL_CONTROLTYPE_MUTE);
    ASSERT_TRUE(mute.Exists());
    // Mute is the inverse of the card's switch: writing 1 turns the PCM switch off on both
    // channels, and writing 0 turns it on again.
    ASSERT_TRUE(QspWriteMixerControl(m_mixers.get(), m_h, mute, 1));
    EXPECT_FALSE(m_card->Switch(kPcm, false, 0));
    EXPECT_FALSE(m_card->Switch(kPcm, false, 1));
    ASSERT_TRUE(QspWriteMixerControl(m_mixers.get(), m_h, mute, 0));
    EXPECT_TRUE(m_card->Switch(kPcm, false, 1));
}

TEST_F(MixerControls, TheMicrophoneBecomesTheRecordingSourceOnlyWhenTheListHasIt) {
    Open(SwitchCard());
    const TQspMixerControl mic =
        Find(MIXERLINE_TARGETTYPE_WAVEIN, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, MIXERCONTROL_CONTROLTYPE_VOLUME);
    const TQspMixerControl list = Find(MIXERLINE_TARGETTYPE_WAVEIN, 0, MIXERCONTROL_CONTROLTYPE_MIXER);
    ASSERT_TRUE(mic.Exists());
    ASSERT_TRUE(list.Exists());
    EXPECT_FALSE(Find(MIXERLINE_TARGETTYPE_WAVEIN, 0, MIXERCONTROL_CONTROLTYPE_MUX).Exists());
    EXPECT_EQ(list.multipleItems, 2u);

    // Line was recording; afterwards only the microphone is.
    {
        // The card's elements are changed directly under its own mutex, the same one that guards
        // the state the fake mixer reads.
        std::lock_guard<std::mutex> lock(m_card->mutex);
        m_card->elements[kUsbLine].captureSwitch = {true, true};
    }
    // Selecting through a switch list turns on the item for the given line and turns off every
    // other item's switch, on all channels.
    ASSERT_TRUE(QspSelectMixerSource(m_mixers.get(), m_h, list, mic.lineId));
    EXPECT_TRUE(m_card->Switch(kUsbMic, true, 0));
    EXPECT_FALSE(m_card->Switch(kUsbLine, true, 0));
    EXPECT_FALSE(m_card->Switch(kUsbLine, true, 1));

    // A line no item stands for changes nothing.
    EXPECT_FALSE(QspSelectMixerSource(m_mixers.get(), m_h, list, kMixerRecordingDestination));
    EXPECT_TRUE(m_card->Switch(kUsbMic, true, 0));
}

TEST_F(MixerControls, TheSelectorOfACardWithOneIsSetToTheMicrophoneItem) {
    Open(HdaCard());
    const TQspMixerControl selector = Find(MIXERLINE_TARGETTYPE_WAVEIN, 0, MIXERCONTROL_CONTROLTYPE_MUX);
    std::vector<MIXERCONTROLDETAILS_LISTTEXT> items;
    ASSERT_EQ(m_mixers->GetControlListText(m_h, selector.controlId, &items), MMSYSERR_NOERROR);
    ASSERT_EQ(items.size(), 3u);
    // The third item's dwParam1 names the line that the "Mic" entry stands for; selecting it moves
    // the card's selector to index 2.
    ASSERT_TRUE(QspSelectMixerSource(m_mixers.get(), m_h, selector, items[2].dwParam1));
    EXPECT_EQ(m_card->Item(kInputSource), 2u);
}

}  // namespace
