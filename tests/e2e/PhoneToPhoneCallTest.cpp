// Calls between two instances of our phone, both registered to kamailio, with a single codec
// enabled on both (codecs our other peer, baresip, cannot speak): alice dials bob, bob answers
// by itself, both speak the speech fixture from their capture files, alice hangs up on SIGTERM.
// Each side's speaker must have played the other's speech.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/PhoneProcess.h"
#include "support/AudioCompare.h"
#include "support/KamailioPeer.h"

namespace {

using namespace std::chrono_literals;

struct PhoneCodecCase {
    const char* name;         // test name
    const char* section;      // the codec's settings section, the only one left enabled
    const char* payload;      // the payload type the answer must offer alone (DTMF aside)
    double minSegmentalSnr;   // dB, per-chunk tracking against the sent speech
};

// The codecs' settings sections; all but the case's own are switched off.
const char* const kSections[] = {"g711u", "g711a", "gsm", "g729", "iLBC", "Speex"};

// A sound G.729 with its post-filter reaches about 3.5 dB on this fixture coded and decoded
// in one pass, Speex at quality 9 about 4.1 dB (its library's high-pass filters, on by
// default, shift the phase of the low frequencies); through the call (jitter buffer, clocked
// file devices, per-chunk tracking) 1.9-2.4 dB were seen, Speex 2.3-2.9 dB, and as low as
// 1.5 dB for G.729 while the machine was loaded (frames dropped and inserted). Between those
// slips the call hands on the decoder's output nearly unchanged (about 29 dB against it). A
// wrong signal gives a negative SNR.
const PhoneCodecCase kPhoneCodecs[] = {
    {"G729", "g729", "18", 0.8},
    {"Speex", "Speex", "97", 1.0},
};

void PrintTo(const PhoneCodecCase& c, std::ostream* os) { *os << c.name; }

class E2EPhoneToPhone : public ::testing::TestWithParam<PhoneCodecCase> {
protected:
    void SetUp() override {
        if (vtest::FindProgram("kamailio").empty()) GTEST_SKIP() << "kamailio is not installed";
        m_speechWav = vtest::SpeechFixtureWav();
        if (m_speechWav.empty()) GTEST_SKIP() << "espeak-ng or sox is missing";
        ASSERT_TRUE(m_kamailio.Start()) << m_kamailio.Error();
    }

    vtest::PhoneProcess::Options Account(const std::string& user, const PhoneCodecCase& c) {
        vtest::PhoneProcess::Options o;
        o.user = user;
        o.password = m_kamailio.Password(user);
        o.registrar = m_kamailio.HostPort();
        o.captureWav = m_speechWav;
        for (const char* section : kSections)
            o.numbers.emplace_back(std::string(section) + ":Enabled", std::string(section) == c.section ? 1 : 0);
        return o;
    }

    void ExpectSpeech(const std::string& wav, const PhoneCodecCase& c, const char* who, const std::string& log) {
        SCOPED_TRACE(who);
        vtest::WavAudio heard;
        ASSERT_TRUE(vtest::ReadWav(wav, &heard)) << log;
        ASSERT_FALSE(heard.samples.empty()) << log;
        const auto& speech = vtest::SpeechFixture8k();
        // Each phone's capture file starts with its device, the caller's while it still rings,
        // so what the other hears may begin a few seconds into the speech.
        const auto m = vtest::CompareAudioTracking(speech, heard.samples, -24000, static_cast<long>(heard.samples.size()));
        EXPECT_GT(m.segmentalSnr, c.minSegmentalSnr) << "lag " << m.alignment.lag;
        EXPECT_GT(m.coverage, 0.75) << "heard " << heard.samples.size() << " samples, lag " << m.alignment.lag;
        std::printf("[ audio    ] %s %s: peak %.4f at lag %ld, segmental SNR %.2f dB, coverage %.3f\n", c.name, who,
                    m.alignment.peak, m.alignment.lag, m.segmentalSnr, m.coverage);
    }

    vtest::KamailioPeer m_kamailio;
    std::string m_speechWav;
};

TEST_P(E2EPhoneToPhone, SpeechBothWaysAndHangUp) {
    const auto& c = GetParam();
    vtest::PhoneProcess bob;
    auto b = Account("bob", c);
    b.autoAnswer = true;
    ASSERT_TRUE(bob.Start(b));
    ASSERT_TRUE(m_kamailio.WaitRegistered("bob", 20s)) << bob.Log();

    vtest::PhoneProcess alice;
    ASSERT_TRUE(alice.Start(Account("alice", c), {"bob"}));
    ASSERT_TRUE(alice.WaitLog(" 16 0\n", 20s)) << alice.Log() << bob.Log() << m_kamailio.Log();
    ASSERT_TRUE(bob.WaitLog(" 16 0\n", 10s)) << bob.Log();

    // Talk for the fixture's length and a little more.
    std::this_thread::sleep_for(std::chrono::milliseconds(vtest::SpeechFixture8k().size() / 8) + 2s);

    EXPECT_EQ(alice.Stop(), 0) << alice.Log();
    EXPECT_TRUE(bob.WaitLog("line: NotifyLineHungUp ", 10s)) << bob.Log();
    EXPECT_EQ(bob.Stop(), 0) << bob.Log();

    // The codec the call settled on: bob's answer, as kamailio relayed it, names it alone.
    const std::string log = m_kamailio.Log();
    const size_t answer = log.find("vtest: reply 200 to INVITE");
    ASSERT_NE(answer, std::string::npos) << log;
    const size_t media = log.find("m=audio ", answer);
    ASSERT_NE(media, std::string::npos) << log;
    const std::string mline = log.substr(media, log.find_first_of("\r\n", media) - media);
    const std::string rtpAvp = " RTP/AVP " + std::string(c.payload);
    EXPECT_TRUE(mline.size() >= rtpAvp.size() && mline.find(rtpAvp) != std::string::npos &&
                (mline.size() == mline.find(rtpAvp) + rtpAvp.size() || mline[mline.find(rtpAvp) + rtpAvp.size()] == ' '))
        << mline;
    std::printf("[ sdp      ] %s\n", mline.c_str());

    ExpectSpeech(bob.PlaybackWav(), c, "alice to bob", bob.Log());
    ExpectSpeech(alice.PlaybackWav(), c, "bob to alice", alice.Log());
}

std::string Name(const ::testing::TestParamInfo<PhoneCodecCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Codecs, E2EPhoneToPhone, ::testing::ValuesIn(kPhoneCodecs), Name);

}  // namespace
