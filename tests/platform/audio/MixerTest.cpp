/*
 * Drives CMixerDevices over a FakeMixerSystem holding two fake cards. One card has a
 * capture-source selector and a single capture volume; the other has no selector and a capture
 * switch per source. Each test opens a card and walks its destinations and sources with
 * GetLineInfo. It then finds controls through Find, sets or reads them with Set/GetControlDetails,
 * and checks the result against the fake card's element state. The card state is shared through
 * shared_ptr, so a test can change it directly to act as another program, and the mixer must see
 * that change on its next read and in its window notifications.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "FakeMixer.h"
#include "platform/Window.h"
#include "platform/audio/Mixer.h"

using namespace vplat::audio;
using vplat::audio::testing::FakeCardState;
using vplat::audio::testing::FakeMixerSystem;
using vplat::audio::testing::MakeElement;

namespace {

// Side gives an element side with the range min..max and an optional switch. SwitchOnly gives a
// side with a switch and no range: the flag is false and the range is 0..0.
MixerElementSide Side(uint32_t channels, long min, long max, bool hasSwitch = false) {
    return MixerElementSide{channels, true, min, max, hasSwitch};
}
MixerElementSide SwitchOnly(uint32_t channels) { return MixerElementSide{channels, false, 0, 0, true}; }

// Indexes into HdaCard's element list, in the order the elements are listed there; Volume, Switch
// and Item on the fake card take these indexes, so the two must stay in step.
enum Hda : size_t { kMaster, kPcm, kMicLoop, kMicBoost, kCapture, kInputSource };

// A card laid out as HD-audio codecs are: a capture-source selector and one capture volume.
std::shared_ptr<FakeCardState> HdaCard() {
    // In MakeElement the second argument is the playback side and the third the capture side; the
    // list given last holds the selector's item names. The tests expect Master to become the
    // speakers destination and PCM, Mic and Mic Boost its sources. Capture becomes the recording
    // destination's volume, and Input Source becomes a three-item multiplexer whose items are the
    // recording sources.
    auto card = std::make_shared<FakeCardState>();
    card->name = "HDA Intel PCH";
    card->elements = {
        MakeElement("Master", Side(2, 0, 87, true), {}),
        MakeElement("PCM", Side(2, 0, 255), {}),
        MakeElement("Mic", Side(2, 0, 31, true), {}),
        MakeElement("Mic Boost", Side(2, 0, 3), {}),
        MakeElement("Capture", {}, Side(2, 0, 63, true)),
        MakeElement("Input Source", {}, {}, {"Front Mic", "Line", "Mic"}),
    };
    return card;
}

// Indexes into Ac97Card's element list, in the same order as that list.
enum Ac97 : size_t { kAcMaster, kAcMic, kAcLine, kAcCapture };

// An older layout: no selector, a capture switch per source.
std::shared_ptr<FakeCardState> Ac97Card() {
    // Mic's mono capture volume becomes the microphone source's volume, and the capture switches
    // of Mic and Line become the two items of the recording destination's mixer list; Capture is a
    // stereo volume with no switch.
    auto card = std::make_shared<FakeCardState>();
    card->name = "Intel 82801AA-ICH";
    card->elements = {
        MakeElement("Master", Side(1, 0, 31, true), {}),
        MakeElement("Mic", {}, Side(1, 0, 15, true)),
        MakeElement("Line", {}, SwitchOnly(2)),
        MakeElement("Capture", {}, Side(2, 0, 15)),
    };
    return card;
}

// Looks a control up the way the tuning wizard does: first destination of the target type, then
// the line itself (component 0) or its first source of that component that has the control.
bool Find(CMixerDevices& mixers, HMIXER h, uint32_t target, uint32_t component, uint32_t type, MIXERCONTROL* out,
          MIXERLINE* lineOut = nullptr) {
    MIXERCAPS caps;
    // The destination count bounds the scan; a device that cannot report its caps has nothing to
    // search.
    if (mixers.GetDevCaps(h, &caps) != MMSYSERR_NOERROR) return false;
    for (uint32_t d = 0; d < caps.cDestinations; ++d) {
        MIXERLINE dst;
        dst.dwDestination = d;
        if (mixers.GetLineInfo(h, &dst, MIXER_GETLINEINFOF_DESTINATION) != MMSYSERR_NOERROR ||
            dst.dwTargetType != target)
            continue;
        if (component == 0) {
            // A destination of the right target that lacks the control does not end the search; a
            // later destination of the same target is still tried.
            if (mixers.GetLineControlByType(h, dst.dwLineID, type, out) != MMSYSERR_NOERROR) continue;
            if (lineOut) *lineOut = dst;
            return true;
        }
        for (uint32_t s = 0; s < dst.cConnections; ++s) {
            MIXERLINE src;
            src.dwDestination = d;
            src.dwSource = s;
            // Failing to read any source aborts the whole lookup rather than skipping that source.
            if (mixers.GetLineInfo(h, &src, MIXER_GETLINEINFOF_SOURCE) != MMSYSERR_NOERROR) return false;
            if (src.dwComponentType != component) continue;
            if (mixers.GetLineControlByType(h, src.dwLineID, type, out) != MMSYSERR_NOERROR) continue;
            if (lineOut) *lineOut = src;
            return true;
        }
        // Only the first destination whose target matches has its sources searched; later
        // destinations of that target are not tried for source controls.
        return false;
    }
    return false;
}

// Every test gets fresh cards and a fresh mixer set; by vector order the selector card is device 0
// and the older card device 1.
class MixerTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_hda = HdaCard();
        m_ac97 = Ac97Card();
        m_mixers = std::make_unique<CMixerDevices>(
            std::make_unique<FakeMixerSystem>(std::vector<std::shared_ptr<FakeCardState>>{m_hda, m_ac97}));
    }
    HMIXER OpenCard(uint32_t id) {
        HMIXER h = nullptr;
        // A failed open is recorded as a test failure and a null handle comes back, so later calls
        // in that test see an invalid handle.
        EXPECT_EQ(m_mixers->Open(&h, id, 0, 0), MMSYSERR_NOERROR);
        return h;
    }
    MIXERCONTROL Control(HMIXER h, uint32_t target, uint32_t component, uint32_t type) {
        MIXERCONTROL c;
        // Sentinel so that a failed lookup returns this ID rather than whatever the stack held.
        c.dwControlID = 0xFFFFFFFF;
        // On failure the three search keys are printed in hex, which is how the MIXER constants
        // are usually read.
        EXPECT_TRUE(Find(*m_mixers, h, target, component, type, &c))
            << std::hex << target << " " << component << " " << type;
        return c;
    }

    std::shared_ptr<FakeCardState> m_hda, m_ac97;
    std::unique_ptr<CMixerDevices> m_mixers;
};

TEST_F(MixerTest, EnumeratesCardsAndRefusesWhatIsNotThere) {
    ASSERT_EQ(m_mixers->GetNumDevs(), 2u);
    MIXERCAPS caps;
    ASSERT_EQ(m_mixers->GetDevCaps(1, &caps), MMSYSERR_NOERROR);
    EXPECT_EQ(caps.szPname, "Intel 82801AA-ICH");
    // Speakers and recording, as on the selector card.
    EXPECT_EQ(caps.cDestinations, 2u);
    // IDs run 0..GetNumDevs()-1; 2 is one past the end.
    EXPECT_EQ(m_mixers->GetDevCaps(2, &caps), MMSYSERR_BADDEVICEID);

    HMIXER h = nullptr;
    EXPECT_EQ(m_mixers->Open(&h, 2, 0, 0), MMSYSERR_BADDEVICEID);
    // A window callback with window 0 has nowhere to deliver notifications and is refused.
    EXPECT_EQ(m_mixers->Open(&h, 0, 0, CALLBACK_WINDOW), MMSYSERR_INVALPARAM);  // no window to tell
    // The fake card's failOpen makes opening device 0 fail, and the mixer reports that as
    // MMSYSERR_ALLOCATED; device 1 is unaffected below.
    m_hda->failOpen = true;
    EXPECT_EQ(m_mixers->Open(&h, 0, 0, 0), MMSYSERR_ALLOCATED);

    h = OpenCard(1);
    ASSERT_EQ(m_mixers->GetDevCaps(h, &caps), MMSYSERR_NOERROR);
    EXPECT_EQ(caps.szPname, "Intel 82801AA-ICH");
    EXPECT_EQ(m_mixers->Close(h), MMSYSERR_NOERROR);
    // A closed handle is refused, not followed.
    EXPECT_EQ(m_mixers->GetDevCaps(h, &caps), MMSYSERR_INVALHANDLE);
    // A second close of the same handle is refused the same way.
    EXPECT_EQ(m_mixers->Close(h), MMSYSERR_INVALHANDLE);
}

TEST_F(MixerTest, LinesShowTheSpeakersAndRecordingDestinationsWithTheirSources) {
    HMIXER h = OpenCard(0);
    MIXERLINE dst;
    dst.dwDestination = 0;
    ASSERT_EQ(m_mixers->GetLineInfo(h, &dst, MIXER_GETLINEINFOF_DESTINATION), MMSYSERR_NOERROR);
    EXPECT_EQ(dst.dwComponentType, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS);
    EXPECT_EQ(dst.dwTargetType, MIXERLINE_TARGETTYPE_WAVEOUT);
    EXPECT_EQ(dst.cChannels, 2u);
    // Master is the destination itself, not one of its sources.
    EXPECT_EQ(dst.cConnections, 3u);  // PCM, Mic, Mic Boost
    dst.dwDestination = 1;
    ASSERT_EQ(m_mixers->GetLineInfo(h, &dst, MIXER_GETLINEINFOF_DESTINATION), MMSYSERR_NOERROR);
    EXPECT_EQ(dst.dwComponentType, MIXERLINE_COMPONENTTYPE_DST_WAVEIN);
    EXPECT_EQ(dst.dwTargetType, MIXERLINE_TARGETTYPE_WAVEIN);
    EXPECT_EQ(dst.cConnections, 3u);  // the selector's three items
    dst.dwDestination = 2;
    // Destinations run 0..cDestinations-1, so 2 is past the end.
    EXPECT_EQ(m_mixers->GetLineInfo(h, &dst, MIXER_GETLINEINFOF_DESTINATION), MIXERR_INVALLINE);

    MIXERLINE src;
    src.dwDestination = 0;
    src.dwSource = 0;
    ASSERT_EQ(m_mixers->GetLineInfo(h, &src, MIXER_GETLINEINFOF_SOURCE), MMSYSERR_NOERROR);
    EXPECT_EQ(src.szName, "PCM");
    EXPECT_EQ(src.dwComponentType, MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT);
    MIXERLINE byId;
    // The line ID from a source lookup resolves back to the same line.
    byId.dwLineID = src.dwLineID;
    ASSERT_EQ(m_mixers->GetLineInfo(h, &byId, MIXER_GETLINEINFOF_LINEID), MMSYSERR_NOERROR);
    EXPECT_EQ(byId.szName, "PCM");
    src.dwSource = 2;
    ASSERT_EQ(m_mixers->GetLineInfo(h, &src, MIXER_GETLINEINFOF_SOURCE), MMSYSERR_NOERROR);
    EXPECT_EQ(src.szName, "Mic Boost");
    // Mic Boost gets no component type, while a plain "Mic" line is classed as a microphone (see
    // the selector items checked later).
    EXPECT_EQ(src.dwComponentType, MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED);
}

TEST_F(MixerTest, FindsTheControlsTheTuningWizardLooksFor) {
    HMIXER h = OpenCard(0);
    // Control names are the element name followed by the kind of control.
    EXPECT_EQ(Control(h, MIXERLINE_TARGETTYPE_WAVEOUT, 0, MIXERCONTROL_CONTROLTYPE_VOLUME).szName, "Master Volume");
    EXPECT_EQ(Control(h, MIXERLINE_TARGETTYPE_WAVEOUT, 0, MIXERCONTROL_CONTROLTYPE_MUTE).szName, "Master Mute");
    EXPECT_EQ(
        Control(h, MIXERLINE_TARGETTYPE_WAVEOUT, MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, MIXERCONTROL_CONTROLTYPE_VOLUME)
            .szName,
        "PCM Volume");
    // No PCM switch: no wave mute, and the microphone source of the recording has no volume of its own.
    MIXERCONTROL c;
    EXPECT_FALSE(Find(*m_mixers, h, MIXERLINE_TARGETTYPE_WAVEOUT, MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT,
                      MIXERCONTROL_CONTROLTYPE_MUTE, &c));
    EXPECT_FALSE(Find(*m_mixers, h, MIXERLINE_TARGETTYPE_WAVEIN, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE,
                      MIXERCONTROL_CONTROLTYPE_VOLUME, &c));
    const MIXERCONTROL volume = Control(h, MIXERLINE_TARGETTYPE_WAVEIN, 0, MIXERCONTROL_CONTROLTYPE_VOLUME);
    // Per-channel values for the stereo capture element, so the uniform flag is clear.
    EXPECT_EQ(volume.fdwControl & MIXERCONTROL_CONTROLF_UNIFORM, 0u);
    const MIXERCONTROL mux = Control(h, MIXERLINE_TARGETTYPE_WAVEIN, 0, MIXERCONTROL_CONTROLTYPE_MUX);
    // One item per selector entry.
    EXPECT_EQ(mux.cMultipleItems, 3u);
    // With a selector present the recording destination offers a multiplexer and no mixer list.
    EXPECT_FALSE(Find(*m_mixers, h, MIXERLINE_TARGETTYPE_WAVEIN, 0, MIXERCONTROL_CONTROLTYPE_MIXER, &c));

    // Without a selector the capture switches form a mixer list, and the microphone has a volume.
    HMIXER old = OpenCard(1);
    MIXERLINE micLine;
    ASSERT_TRUE(Find(*m_mixers, old, MIXERLINE_TARGETTYPE_WAVEIN, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE,
                     MIXERCONTROL_CONTROLTYPE_VOLUME, &c, &micLine));
    // A single channel means there is one value, so the control is uniform.
    EXPECT_NE(c.fdwControl & MIXERCONTROL_CONTROLF_UNIFORM, 0u);  // a mono element
    const MIXERCONTROL list = Control(old, MIXERLINE_TARGETTYPE_WAVEIN, 0, MIXERCONTROL_CONTROLTYPE_MIXER);
    // One item per source with a capture switch: Mic, then Line.
    EXPECT_EQ(list.cMultipleItems, 2u);
    std::vector<MIXERCONTROLDETAILS_LISTTEXT> items;
    ASSERT_EQ(m_mixers->GetControlListText(old, list.dwControlID, &items), MMSYSERR_NOERROR);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].szName, "Mic");
    // An item's dwParam1 is the line ID of its source, the one Find returned above.
    EXPECT_EQ(items[0].dwParam1, micLine.dwLineID);
    // An ID that names no line is refused as a line error, not as a control error.
    EXPECT_EQ(m_mixers->GetLineControlByType(old, 0x7777, MIXERCONTROL_CONTROLTYPE_VOLUME, &c), MIXERR_INVALLINE);
}

struct RangeCase {
    long minimum, maximum;
};

TEST(MixerScaling, EveryStepOfARangeSurvivesTheTripThroughZeroTo65535) {
    // These ranges cover one step, a negative minimum, a range as wide as the 0..65535 scale and
    // one wider than it.
    for (RangeCase r : {RangeCase{0, 87}, RangeCase{0, 255}, RangeCase{0, 1}, RangeCase{-20, 10}, RangeCase{0, 65535},
                        RangeCase{0, 100000}}) {
        SCOPED_TRACE(std::to_string(r.minimum) + ".." + std::to_string(r.maximum));
        EXPECT_EQ(MixerValueToRaw(0, r.minimum, r.maximum), r.minimum);
        EXPECT_EQ(MixerValueToRaw(65535, r.minimum, r.maximum), r.maximum);
        // Values above 65535 are clamped to the maximum.
        EXPECT_EQ(MixerValueToRaw(70000, r.minimum, r.maximum), r.maximum);
        EXPECT_EQ(MixerRawToValue(r.maximum + 5, r.minimum, r.maximum), 65535u);
        // Raw values outside the range are clamped: above maximum reads 65535, below minimum reads
        // 0.
        EXPECT_EQ(MixerRawToValue(r.minimum - 5, r.minimum, r.maximum), 0u);
        // A range with more than 65536 steps cannot give each raw value its own scaled value, so
        // the round trip is only checked when every step fits.
        if (r.maximum - r.minimum <= 65535) {
            for (long raw = r.minimum; raw <= r.maximum; ++raw) {
                ASSERT_EQ(MixerValueToRaw(MixerRawToValue(raw, r.minimum, r.maximum), r.minimum, r.maximum), raw);
            }
        }
    }
    // Half way rounds to the nearest step, and an empty range reads 0 and writes its only value.
    EXPECT_EQ(MixerValueToRaw(32768, 0, 87), 44);
    // 32768 * 87 / 65535 = 43.5007, which rounds to 44; back again, 44 * 65535 / 87 = 33144.1.
    EXPECT_EQ(MixerRawToValue(44, 0, 87), 33144u);  // 33144.1
    EXPECT_EQ(MixerValueToRaw(30000, 5, 5), 5);
    // An empty range (min equals max) has no span to scale by; the tests expect it to read 0 and
    // to write its single value.
    EXPECT_EQ(MixerRawToValue(5, 5, 5), 0u);
}

TEST_F(MixerTest, VolumesAreSetAndReadPerChannelInTheElementsRange) {
    HMIXER h = OpenCard(0);
    const MIXERCONTROL master = Control(h, MIXERLINE_TARGETTYPE_WAVEOUT, 0, MIXERCONTROL_CONTROLTYPE_VOLUME);
    // The control always reports 0..65535, whatever the element's own range (here 0..87).
    EXPECT_EQ(master.dwMaximum, 65535u);
    // Two values set the two channels separately: 0 maps to the element minimum and 65535 to its
    // maximum.
    ASSERT_EQ(m_mixers->SetControlDetails(h, master.dwControlID, {0, 65535}), MMSYSERR_NOERROR);
    EXPECT_EQ(m_hda->Volume(kMaster, false, 0), 0);
    EXPECT_EQ(m_hda->Volume(kMaster, false, 1), 87);
    ASSERT_EQ(m_mixers->SetControlDetails(h, master.dwControlID, {20000, 40000}), MMSYSERR_NOERROR);
    EXPECT_EQ(m_hda->Volume(kMaster, false, 0), 27);  // 20000 * 87 / 65535 = 26.55
    EXPECT_EQ(m_hda->Volume(kMaster, false, 1), 53);  // 53.1
    std::vector<uint32_t> values;
    ASSERT_EQ(m_mixers->GetControlDetails(h, master.dwControlID, &values), MMSYSERR_NOERROR);
    // Reads come back from the raw steps, so 27 reads as 27 * 65535 / 87 = 20338.4, not the 20000
    // written.
    EXPECT_EQ(values, (std::vector<uint32_t>{MixerRawToValue(27, 0, 87), MixerRawToValue(53, 0, 87)}));

    // One value sets every channel alike; another count is refused and changes nothing.
    ASSERT_EQ(m_mixers->SetControlDetails(h, master.dwControlID, {65535}), MMSYSERR_NOERROR);
    EXPECT_EQ(m_hda->Volume(kMaster, false, 0), 87);
    EXPECT_EQ(m_hda->Volume(kMaster, false, 1), 87);
    // Neither three values for a two-channel control nor an empty list is accepted.
    EXPECT_EQ(m_mixers->SetControlDetails(h, master.dwControlID, {1, 2, 3}), MMSYSERR_INVALPARAM);
    EXPECT_EQ(m_mixers->SetControlDetails(h, master.dwControlID, {}), MMSYSERR_INVALPARAM);
    // The refused writes left the earlier setting of 87 untouched.
    EXPECT_EQ(m_hda->Volume(kMaster, false, 0), 87);
    // An unknown control ID is refused as a control error.
    EXPECT_EQ(m_mixers->SetControlDetails(h, 999, {1}), MIXERR_INVALCONTROL);

    // Another program's change is what the next read sees.
    m_hda->ChangeVolume(kCapture, true, 1, 63);
    const MIXERCONTROL capture = Control(h, MIXERLINE_TARGETTYPE_WAVEIN, 0, MIXERCONTROL_CONTROLTYPE_VOLUME);
    ASSERT_EQ(m_mixers->GetControlDetails(h, capture.dwControlID, &values), MMSYSERR_NOERROR);
    EXPECT_EQ(values, (std::vector<uint32_t>{0, 65535}));
}

TEST_F(MixerTest, MuteIsTheInverseOfTheElementsSwitch) {
    HMIXER h = OpenCard(0);
    const MIXERCONTROL mute = Control(h, MIXERLINE_TARGETTYPE_WAVEOUT, 0, MIXERCONTROL_CONTROLTYPE_MUTE);
    std::vector<uint32_t> values;
    ASSERT_EQ(m_mixers->GetControlDetails(h, mute.dwControlID, &values), MMSYSERR_NOERROR);
    // Both Master switches start on, which reads as unmuted on each channel.
    EXPECT_EQ(values, (std::vector<uint32_t>{0, 0}));
    // A single value applies to both channels, and muting turns the switch off.
    ASSERT_EQ(m_mixers->SetControlDetails(h, mute.dwControlID, {1}), MMSYSERR_NOERROR);
    EXPECT_FALSE(m_hda->Switch(kMaster, false, 0));
    EXPECT_FALSE(m_hda->Switch(kMaster, false, 1));
    // With two values each channel is set on its own: 0 switches channel 0 on, 1 switches channel
    // 1 off.
    ASSERT_EQ(m_mixers->SetControlDetails(h, mute.dwControlID, {0, 1}), MMSYSERR_NOERROR);
    EXPECT_TRUE(m_hda->Switch(kMaster, false, 0));
    EXPECT_FALSE(m_hda->Switch(kMaster, false, 1));
}

TEST_F(MixerTest, TheCaptureSourceIsReadAndWrittenByLineId) {
    HMIXER h = OpenCard(0);
    const MIXERCONTROL mux = Control(h, MIXERLINE_TARGETTYPE_WAVEIN, 0, MIXERCONTROL_CONTROLTYPE_MUX);
    std::vector<MIXERCONTROLDETAILS_LISTTEXT> items;
    ASSERT_EQ(m_mixers->GetControlListText(h, mux.dwControlID, &items), MMSYSERR_NOERROR);
    ASSERT_EQ(items.size(), 3u);
    // Each item names the recording source line of that name; "Mic" is the microphone.
    for (const MIXERCONTROLDETAILS_LISTTEXT& item : items) {
        MIXERLINE line;
        line.dwLineID = item.dwParam1;
        ASSERT_EQ(m_mixers->GetLineInfo(h, &line, MIXER_GETLINEINFOF_LINEID), MMSYSERR_NOERROR);
        EXPECT_EQ(line.szName, item.szName);
        EXPECT_EQ(line.dwDestination, 1u);
    }
    EXPECT_EQ(items[2].dwParam2, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE);
    // "Front Mic" is classed as a microphone as well, so more than one item can be a microphone.
    EXPECT_EQ(items[0].dwParam2, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE);  // "Front Mic"
    EXPECT_EQ(items[1].dwParam2, MIXERLINE_COMPONENTTYPE_SRC_LINE);

    // The selector is written one-hot: the 1 in third place selects item index 2, "Mic".
    ASSERT_EQ(m_mixers->SetControlDetails(h, mux.dwControlID, {0, 0, 1}), MMSYSERR_NOERROR);
    EXPECT_EQ(m_hda->Item(kInputSource), 2u);
    std::vector<uint32_t> values;
    ASSERT_EQ(m_mixers->GetControlDetails(h, mux.dwControlID, &values), MMSYSERR_NOERROR);
    EXPECT_EQ(values, (std::vector<uint32_t>{0, 0, 1}));
    // A multiplexer records from exactly one source.
    EXPECT_EQ(m_mixers->SetControlDetails(h, mux.dwControlID, {0, 1, 1}), MIXERR_INVALVALUE);
    EXPECT_EQ(m_mixers->SetControlDetails(h, mux.dwControlID, {0, 0, 0}), MIXERR_INVALVALUE);
    EXPECT_EQ(m_hda->Item(kInputSource), 2u);

    // The mixer list of an older card switches each source's capture.
    HMIXER old = OpenCard(1);
    const MIXERCONTROL list = Control(old, MIXERLINE_TARGETTYPE_WAVEIN, 0, MIXERCONTROL_CONTROLTYPE_MIXER);
    // Item order is Mic, Line: Mic's switch goes on and both channels of Line's switch go off.
    ASSERT_EQ(m_mixers->SetControlDetails(old, list.dwControlID, {1, 0}), MMSYSERR_NOERROR);
    EXPECT_TRUE(m_ac97->Switch(kAcMic, true, 0));
    EXPECT_FALSE(m_ac97->Switch(kAcLine, true, 0));
    EXPECT_FALSE(m_ac97->Switch(kAcLine, true, 1));
    // Line's switch is turned back on here; the read then reports the new state of each item.
    ASSERT_EQ(m_mixers->SetControlDetails(old, list.dwControlID, {0, 1}), MMSYSERR_NOERROR);
    ASSERT_EQ(m_mixers->GetControlDetails(old, list.dwControlID, &values), MMSYSERR_NOERROR);
    EXPECT_EQ(values, (std::vector<uint32_t>{0, 1}));
    EXPECT_TRUE(m_ac97->Switch(kAcLine, true, 1));
}

// The notification window's procedure reports through this log.
std::mutex g_notifyLock;
std::vector<vplat::MSG> g_notified;

intptr_t NotifyProc(vplat::HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    // Window creation and teardown messages are left out, so the log holds only what the mixer
    // posted, and awaitControl can expect every entry to be a control change.
    if (msg == vplat::WM_CREATE || msg == vplat::WM_DESTROY || msg == vplat::WM_NCDESTROY) return 0;
    std::lock_guard<std::mutex> lock(g_notifyLock);
    g_notified.push_back(vplat::MSG{hwnd, msg, wParam, lParam});
    return 0;
}

TEST_F(MixerTest, AChangeReachesTheRegisteredWindowAsControlChange) {
    ASSERT_TRUE(vplat::RegisterClass("MixerNotifyTest", NotifyProc));
    const vplat::HWND window = vplat::CreateWindow("MixerNotifyTest", "mixer");
    ASSERT_NE(window, 0u);
    HMIXER h = nullptr;
    // A registered window is what makes the notifications reach NotifyProc at all.
    ASSERT_EQ(m_mixers->Open(&h, 0, window, CALLBACK_WINDOW), MMSYSERR_NOERROR);
    const MIXERCONTROL master = Control(h, MIXERLINE_TARGETTYPE_WAVEOUT, 0, MIXERCONTROL_CONTROLTYPE_VOLUME);
    const MIXERCONTROL capture = Control(h, MIXERLINE_TARGETTYPE_WAVEIN, 0, MIXERCONTROL_CONTROLTYPE_VOLUME);

    // Waits until the window has been told about `id` (the element's other controls may come too).
    auto awaitControl = [&](uint32_t id) {
        for (;;) {
            vplat::MSG msg;
            if (vplat::GetMessage(&msg) <= 0) return false;
            vplat::DispatchMessage(&msg);
            std::lock_guard<std::mutex> lock(g_notifyLock);
            for (const vplat::MSG& m : g_notified) {
                EXPECT_EQ(m.hwnd, window);
                EXPECT_EQ(m.message, vplat::MM_MIXM_CONTROL_CHANGE);
                EXPECT_EQ(m.wParam, reinterpret_cast<uintptr_t>(h));
                // lParam carries the ID of the control that changed, and wParam the mixer handle.
                if (static_cast<uint32_t>(m.lParam) == id) {
                    g_notified.clear();
                    return true;
                }
            }
        }
    };
    // A change made directly in the card, as by another program, is reported too, not just the
    // mixer's own writes.
    m_hda->ChangeVolume(kCapture, true, 0, 10);  // another program
    EXPECT_TRUE(awaitControl(capture.dwControlID));
    ASSERT_EQ(m_mixers->SetControlDetails(h, master.dwControlID, {1000}), MMSYSERR_NOERROR);
    EXPECT_TRUE(awaitControl(master.dwControlID));

    // The handle is closed before its window is destroyed.
    EXPECT_EQ(m_mixers->Close(h), MMSYSERR_NOERROR);
    vplat::DestroyWindow(window);
    vplat::UnregisterClass("MixerNotifyTest");
}

}  // namespace
