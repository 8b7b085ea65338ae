// A far end that holds the call with music (RFC 3264 8.4), against the real program: sipp is
// the account's proxy and the called party; it answers without sending anything, holds with a
// sendonly SDP naming the same address and port, then plays a tone from there. The phone's
// speaker must play that tone.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e/PhoneProcess.h"
#include "support/AudioCompare.h"
#include "support/SippPeer.h"

namespace {

using namespace std::chrono_literals;

// The music: a whole number of cycles in the 20 ms blocks the tone check uses.
constexpr double kMusicHz = 700;
constexpr size_t kMusicBlock = 160;

TEST(E2EMusicOnHold, TheHeldPhoneHearsTheFarEndsMusic) {
    vtest::TempDir dir;
    ASSERT_TRUE(vtest::WriteMuLawTone(dir.File("music.ul"), kMusicHz));
    vtest::SippPeer sipp;
    vtest::SippPeer::Options far;
    far.scenario = "e2e_hold_music_uas.xml";
    far.workDir = dir.Path();
    far.timeout = 60s;
    if (!sipp.Start(far)) GTEST_SKIP() << sipp.Error();
    vtest::PhoneProcess phone;
    vtest::PhoneProcess::Options o;
    o.user = "alice";
    o.registrar = sipp.HostPort();
    o.shouldRegister = false;
    ASSERT_TRUE(phone.Start(o, {"bob"})) << phone.Log();
    ASSERT_TRUE(phone.WaitLog("line: NotifyLineState 1 0 16 0", 30s)) << phone.Log() << sipp.Report();
    // The phone's answer to the hold: it receives only, so it sends nothing.
    std::string answer;
    ASSERT_TRUE(vtest::WaitFor(
        [&] {
            const std::string messages = sipp.Messages();
            const size_t invite = messages.find("a=sendonly");
            const size_t ok = invite == std::string::npos ? invite : messages.find("SIP/2.0 200", invite);
            if (ok == std::string::npos || messages.find("m=audio", ok) == std::string::npos) return false;
            answer = messages.substr(ok);
            return true;
        },
        30s))
        << sipp.Report() << phone.Log();
    EXPECT_NE(answer.find("a=recvonly"), std::string::npos) << answer;

    // What the speaker plays from then on: two seconds with the music in nearly every block.
    auto heard = [&] {
        vtest::WavAudio wav;
        return vtest::ReadWav(phone.PlaybackWav(), &wav) ? wav.samples : std::vector<int16_t>{};
    };
    const size_t held = heard().size();
    std::vector<int16_t> played;
    ASSERT_TRUE(vtest::WaitFor(
        [&] {
            played = heard();
            // Past the first half second, in which the music starts.
            return played.size() >= held + 20000;
        },
        30s, 50ms))
        << "the speaker stopped at " << held << " samples\n"
        << phone.Log();
    const std::vector<int16_t> stretch(played.begin() + static_cast<long>(held + 4000),
                                       played.begin() + static_cast<long>(held + 20000));
    const size_t blocks = stretch.size() / kMusicBlock;
    const size_t music = vtest::BlocksOfTone(stretch, kMusicHz);
    EXPECT_GE(music, blocks * 9 / 10) << music << " of " << blocks
                                      << " blocks of the far end's music on hold were heard\n"
                                      << phone.Log() << sipp.Report();

    // The far end ends the call.
    EXPECT_TRUE(phone.WaitLog("line: NotifyLineHungUp 1", 30s)) << phone.Log() << sipp.Report();
    EXPECT_EQ(sipp.Wait(30s), 0) << sipp.Report();
    EXPECT_EQ(phone.Stop(), 0) << phone.Log();
}

}  // namespace
