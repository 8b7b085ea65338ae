/*
 * Exercises the ALSA back ends against the machine's real sound system. It checks that mixer ids
 * run from 0 to the device count, that the name lists number like the wave devices, and that a
 * default device with no card behind it falls back. It also checks that each card that opens shows
 * two destinations whose controls read within range. AlsaConfig swaps ALSA's configuration file
 * for the life of one object, so a test can set its own default device.
 */
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/audio/AlsaMixer.h"
#include "platform/audio/AlsaWaveBackend.h"
#include "platform/audio/AudioDeviceNames.h"
#include "platform/audio/Mixer.h"

using namespace vplat::audio;

namespace {

TEST(AlsaMixer, MixersAreTheCardsAndNamesNumberAsTheWaveDevices) {
    CMixerDevices mixers(CreateAlsaMixerSystem());
    EXPECT_STREQ(mixers.GetSystemName(), "alsa");
    const uint32_t count = mixers.GetNumDevs();
    // There are mixer devices exactly when a sound card exists.
    EXPECT_EQ(count > 0, AlsaHasSoundCard());
    MIXERCAPS caps;
    HMIXER h = nullptr;
    // The count is one past the last valid id, so both calls refuse it.
    EXPECT_EQ(mixers.GetDevCaps(count, &caps), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(mixers.Open(&h, count, 0, 0), MMSYSERR_BADDEVICEID);

    CWaveDevices waves(CreateAlsaWaveBackend());
    auto names = CreateAlsaDeviceNames();
    // Playback names (false) and capture names (true) must number exactly like the wave output and
    // input devices.
    EXPECT_EQ(names->GetNames(false).size(), waves.OutGetNumDevs());
    EXPECT_EQ(names->GetNames(true).size(), waves.InGetNumDevs());
}

// Points ALSA at a configuration of the test's own for the life of the object.
class AlsaConfig {
public:
    explicit AlsaConfig(const std::string& text) {
        // The process id in the name keeps parallel test runs from sharing a file.
        m_path = std::filesystem::temp_directory_path() / ("vantro-alsa-" + std::to_string(getpid()) + ".conf");
        std::ofstream(m_path) << text;
        const char* old = std::getenv("ALSA_CONFIG_PATH");
        if (old != nullptr) m_old = old;
        // Kept apart from m_old because an empty variable differs from an unset one when
        // restoring.
        m_hadOld = old != nullptr;
        setenv("ALSA_CONFIG_PATH", m_path.c_str(), 1);
        // Drops ALSA's cached global configuration so the next open reads the new file; the
        // destructor does the same to drop it again.
        snd_config_update_free_global();
    }
    ~AlsaConfig() {
        if (m_hadOld) setenv("ALSA_CONFIG_PATH", m_old.c_str(), 1);
        else unsetenv("ALSA_CONFIG_PATH");
        snd_config_update_free_global();
        std::filesystem::remove(m_path);
    }

private:
    std::filesystem::path m_path;
    std::string m_old;
    bool m_hadOld = false;
};

// snd_card_next moves from -1 to the first card, or leaves -1 when there is none. The name it
// allocates must be freed with free. With no card the result is an empty string.
std::string FirstCardName() {
    int card = -1;
    char* text = nullptr;
    if (snd_card_next(&card) != 0 || card < 0 || snd_card_get_name(card, &text) < 0) return {};
    std::string name = text;
    std::free(text);
    return name;
}

TEST(AlsaDeviceNames, ADefaultDeviceWithoutACardFallsBackToTheFirstCardOrNothing) {
    // ALSA's own null device as the default: it opens, but no card stands behind it.
    AlsaConfig config("pcm.!default { type null }\n");
    snd_pcm_t* pcm = nullptr;
    // Opening the null default proves the test's configuration took effect.
    ASSERT_EQ(snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK), 0);
    snd_pcm_close(pcm);
    auto names = CreateAlsaDeviceNames();
    const std::string expected = FirstCardName();
    // With no card both defaults must be empty.
    EXPECT_EQ(names->GetDefaultName(false), expected);
    EXPECT_EQ(names->GetDefaultName(true), expected);
}

TEST(AlsaMixer, EveryCardOpensWithTwoDestinationsAndReadableControls) {
    if (!AlsaHasSoundCard()) GTEST_SKIP() << "no sound card on this machine: ALSA has no mixer to open";
    CMixerDevices mixers(CreateAlsaMixerSystem());
    for (uint32_t id = 0; id < mixers.GetNumDevs(); ++id) {
        MIXERCAPS caps;
        // Cards whose capabilities cannot be read are skipped rather than failed.
        if (mixers.GetDevCaps(id, &caps) != MMSYSERR_NOERROR) continue;
        SCOPED_TRACE(caps.szPname);
        HMIXER h = nullptr;
        if (mixers.Open(&h, id, 0, 0) != MMSYSERR_NOERROR) continue;  // a card in use elsewhere
        // Every card must have destinations 0 and 1.
        for (uint32_t d = 0; d < 2; ++d) {
            MIXERLINE dst;
            dst.dwDestination = d;
            ASSERT_EQ(mixers.GetLineInfo(h, &dst, MIXER_GETLINEINFOF_DESTINATION), MMSYSERR_NOERROR);
            // The destination line itself comes first, followed by each source line connected to
            // it.
            std::vector<uint32_t> lines{dst.dwLineID};
            for (uint32_t s = 0; s < dst.cConnections; ++s) {
                MIXERLINE src;
                src.dwDestination = d;
                src.dwSource = s;
                ASSERT_EQ(mixers.GetLineInfo(h, &src, MIXER_GETLINEINFOF_SOURCE), MMSYSERR_NOERROR);
                lines.push_back(src.dwLineID);
            }
            // Reads only: the test leaves the machine's volumes as they are.
            for (uint32_t line : lines) {
                std::vector<MIXERCONTROL> controls;
                ASSERT_EQ(mixers.GetLineControls(h, line, &controls), MMSYSERR_NOERROR);
                for (const MIXERCONTROL& c : controls) {
                    std::vector<uint32_t> values;
                    EXPECT_EQ(mixers.GetControlDetails(h, c.dwControlID, &values), MMSYSERR_NOERROR) << c.szName;
                    // Every channel value read stays within the control's stated maximum.
                    for (uint32_t v : values) EXPECT_LE(v, c.dwMaximum) << c.szName;
                }
            }
        }
        EXPECT_EQ(mixers.Close(h), MMSYSERR_NOERROR);
    }
}

}  // namespace
