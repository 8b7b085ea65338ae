// A far end that gives one of our payload numbers to another codec, against the real program:
// sipp calls the phone offering PCMU, iLBC on 97 (our speex number) and telephone-event; the
// phone, which takes no iLBC, answers PCMU and telephone-event (sipp checks it and ends there). The far end's media (a socket
// of this test, named in sipp's SDP) then sends iLBC-sized packets of 97 and after them a PCMU
// tone. The speaker must play the tone and nothing louder: a packet of 97 decoded as speex
// plays as noise up to full scale.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/PhoneProcess.h"
#include "support/AudioCompare.h"
#include "support/LoopbackUdp.h"
#include "support/SippPeer.h"

namespace {

using namespace std::chrono_literals;

constexpr double kToneHz = 700;
constexpr double kToneLevel = 8000;
constexpr int kILBCPackets = 25;  // 0.5 s of 20 ms iLBC frames
constexpr int kTonePackets = 75;  // 1.5 s of 20 ms PCMU
constexpr size_t kFrame = 160;    // samples per packet
constexpr size_t kILBCFrameBytes = 38;
// Above the tone's peak after mu-law (a few per cent), far below a decoder's noise.
constexpr int kLoudest = 9000;
// A speaker this long below this level plays nothing of its own (comfort noise stays within 5).
constexpr long kQuiet = 1600;
constexpr int kQuietLevel = 100;

std::string RtpPacket(uint16_t sequence, uint32_t timestamp, uint8_t payloadType, const std::string& payload) {
    constexpr uint32_t kSsrc = 0x1B2C3D4E;
    std::string p(12, '\0');
    p[0] = static_cast<char>(0x80);
    p[1] = static_cast<char>(payloadType);
    p[2] = static_cast<char>(sequence >> 8);
    p[3] = static_cast<char>(sequence);
    for (int i = 0; i < 4; ++i) {
        p[4 + i] = static_cast<char>(timestamp >> (24 - 8 * i));
        p[8 + i] = static_cast<char>(kSsrc >> (24 - 8 * i));
    }
    return p + payload;
}

// The port of the first m=audio line after `from` in sipp's message log; 0 when none.
int AudioPort(const std::string& messages, size_t from) {
    const size_t m = messages.find("m=audio ", from);
    return m == std::string::npos ? 0 : std::atoi(messages.c_str() + m + 8);
}

TEST(E2EPayloadNumber, ANumberTheFarEndGaveAnotherCodecIsNotPlayed) {
    vtest::LoopbackUdp media;
    ASSERT_NE(media.Port(), 0);
    vtest::PhoneProcess phone;
    vtest::PhoneProcess::Options o;
    o.user = "alice";
    o.registrar = "127.0.0.1:9";
    o.shouldRegister = false;
    o.autoAnswer = true;
    ASSERT_TRUE(phone.Start(o)) << phone.Log();
    vtest::SippPeer sipp;
    vtest::SippPeer::Options far;
    far.scenario = "e2e_ilbc_offer_uac.xml";
    far.target = "127.0.0.1:" + std::to_string(phone.SipPort());
    far.service = "alice";
    far.keys = {{"rtp_port", std::to_string(media.Port())}};
    far.timeout = 60s;
    ASSERT_TRUE(vtest::WaitFor([&] { return vtest::UdpPortBound(phone.SipPort()); }, 20s)) << phone.Log();
    if (!sipp.Start(far)) GTEST_SKIP() << sipp.Error();
    // Answered on whichever line took the call.
    ASSERT_TRUE(phone.WaitLog(" 16 0\n", 30s)) << phone.Log() << sipp.Report();

    // The phone's answer takes PCMU and telephone-event, not 97.
    std::string answer;
    int phoneRtp = 0;
    ASSERT_TRUE(vtest::WaitFor(
        [&] {
            const std::string messages = sipp.Messages();
            const size_t ok = messages.find("SIP/2.0 200");
            if (ok == std::string::npos || (phoneRtp = AudioPort(messages, ok)) == 0) return false;
            answer = messages.substr(ok);
            return true;
        },
        30s))
        << sipp.Report() << phone.Log();
    EXPECT_NE(answer.find("RTP/AVP 0 101\r"), std::string::npos) << answer;
    // sipp has checked that answer too, and ends with the call up.
    EXPECT_EQ(sipp.Wait(30s), 0) << sipp.Report();

    auto heard = [&] {
        vtest::WavAudio wav;
        return vtest::ReadWav(phone.PlaybackWav(), &wav) ? wav.samples : std::vector<int16_t>{};
    };
    // The phone's own tones of the answer first: from a quiet speaker on, all it plays is the
    // far end's.
    size_t start = 0;
    ASSERT_TRUE(vtest::WaitFor(
        [&] {
            const std::vector<int16_t> now = heard();
            if (now.size() < static_cast<size_t>(kQuiet)) return false;
            start = now.size();
            return std::all_of(now.end() - kQuiet, now.end(), [](int16_t s) { return std::abs(s) < kQuietLevel; });
        },
        30s, 50ms))
        << "the speaker never went quiet after the answer\n"
        << phone.Log();
    // The far end's media, paced as media: 97 first (random bytes, as any iLBC frame is to a
    // speex decoder), then the tone, one stream.
    std::mt19937 random(97);
    const std::vector<int16_t> tone = vtest::Tone(kToneHz, kToneLevel, kFrame * kTonePackets);
    uint16_t sequence = 1000;
    uint32_t timestamp = 48000;
    for (int i = 0; i < kILBCPackets + kTonePackets; ++i) {
        std::string payload;
        uint8_t type = 0;
        if (i < kILBCPackets) {
            type = 97;
            for (size_t b = 0; b < kILBCFrameBytes; ++b) payload += static_cast<char>(random());
        } else {
            const size_t at = static_cast<size_t>(i - kILBCPackets) * kFrame;
            for (size_t s = 0; s < kFrame; ++s) payload += static_cast<char>(vtest::MuLaw(tone[at + s]));
        }
        ASSERT_TRUE(media.SendTo(RtpPacket(sequence++, timestamp, type, payload), phoneRtp));
        timestamp += kFrame;
        std::this_thread::sleep_for(20ms);
    }
    // What the speaker played from the first packet on, with room after the last one.
    std::vector<int16_t> played;
    const size_t wanted = start + kFrame * (kILBCPackets + kTonePackets) + 8000;
    ASSERT_TRUE(vtest::WaitFor(
        [&] {
            played = heard();
            return played.size() >= wanted;
        },
        30s, 50ms))
        << "the speaker stopped at " << played.size() << " samples of " << wanted << "\n"
        << phone.Log();
    const std::vector<int16_t> stretch(played.begin() + static_cast<long>(start), played.end());
    int peak = 0;
    for (int16_t s : stretch) peak = std::max(peak, std::abs(static_cast<int>(s)));
    const size_t toneBlocks = vtest::BlocksOfTone(stretch, kToneHz);
    std::printf("played after the far end's first packet: peak %d, %zu blocks of its tone of %d sent\n", peak,
                toneBlocks, kTonePackets);
    EXPECT_LE(peak, kLoudest) << "the far end's packets of 97 were played as another codec\n" << phone.Log();
    EXPECT_GE(toneBlocks, static_cast<size_t>(kTonePackets) * 2 / 3) << "the far end's PCMU was not heard\n"
                                                                     << phone.Log();

    ASSERT_TRUE(phone.Command("hangup")) << phone.Log();
    EXPECT_EQ(phone.Stop(), 0) << phone.Log();
}

}  // namespace
