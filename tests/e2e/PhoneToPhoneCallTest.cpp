// Calls between two instances of our phone, both registered to kamailio, with a single codec
// enabled on both (codecs our other peer, baresip, cannot speak): alice dials bob, bob answers
// by itself, both speak the speech fixture from their capture files, alice hangs up on SIGTERM.
// Each side's speaker must have played the other's speech. A G.729 call is also captured on
// the wire and its RTP decoded by bcg729, an independent G.729, as a third party would hear it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/CallEvidence.h"
#include "e2e/PhoneProcess.h"
#include "support/AudioCompare.h"
#include "support/CpuLoad.h"
#include "support/KamailioPeer.h"
#include "support/SpeechCheck.h"
#include "support/RtpCapture.h"

#ifdef VANTRO_HAVE_BCG729
extern "C" {
#include <bcg729/decoder.h>
}
#endif

namespace {

using namespace std::chrono_literals;

struct PhoneCodecCase {
    const char* name;        // test name
    const char* section;     // the codec's settings section, the only one left enabled
    const char* payload;     // the payload type the answer must offer alone (DTMF aside)
    double minSegmentalSnr;  // dB, per-chunk tracking against the sent speech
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
const PhoneCodecCase kG729 = {"G729", "g729", "18", 0.8};
const PhoneCodecCase kPhoneCodecs[] = {
    kG729,
    {"Speex", "Speex", "97", 1.0},
};

void PrintTo(const PhoneCodecCase& c, std::ostream* os) { *os << c.name; }

// kamailio and the speech fixture, and the call itself: bob registers and answers by himself,
// alice dials him, both talk for the fixture's length and a little more, alice hangs up.
class PhoneCall : public ::testing::Test {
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

    // `bobReady` runs once bob is registered, before alice dials (bob's ports are known then).
    // `evidence`, when given, watches both phones.
    void Converse(vtest::PhoneProcess& alice, const vtest::PhoneProcess::Options& a, vtest::PhoneProcess& bob,
                  vtest::PhoneProcess::Options b, const std::function<void()>& bobReady = {},
                  vtest::CallEvidence* evidence = nullptr) {
        b.autoAnswer = true;
        ASSERT_TRUE(bob.Start(b));
        if (evidence != nullptr) evidence->Watch(bob, "bob");
        ASSERT_TRUE(m_kamailio.WaitRegistered("bob", 20s)) << bob.Log();
        if (bobReady) bobReady();
        if (HasFatalFailure()) return;

        ASSERT_TRUE(alice.Start(a, {"bob"}));
        if (evidence != nullptr) evidence->Watch(alice, "alice");
        ASSERT_TRUE(alice.WaitLog(" 16 0\n", 20s)) << alice.Log() << bob.Log() << m_kamailio.Log();
        ASSERT_TRUE(bob.WaitLog(" 16 0\n", 10s)) << bob.Log();

        std::this_thread::sleep_for(std::chrono::milliseconds(vtest::SpeechFixture8k().size() / 8) + 2s);

        EXPECT_EQ(alice.Stop(), 0) << alice.Log();
        EXPECT_TRUE(bob.WaitLog("line: NotifyLineHungUp ", 10s)) << bob.Log();
        EXPECT_EQ(bob.Stop(), 0) << bob.Log();
    }

    // What a listener heard against the speech fixture. Each phone's capture file starts with
    // its device, the caller's while it still rings, so what the other hears may begin a few
    // seconds into the speech.
    // `context` goes with a failure.
    static void ExpectSpeech(const std::vector<int16_t>& heard, double minSegmentalSnr, const std::string& label,
                             const std::string& context = {}) {
        vtest::ExpectSpeechFixture(heard, -24000, static_cast<long>(heard.size()), {-1, minSegmentalSnr, 0.75}, label,
                                   context);
    }

    vtest::KamailioPeer m_kamailio;
    std::string m_speechWav;
};

class E2EPhoneToPhone : public PhoneCall, public ::testing::WithParamInterface<PhoneCodecCase> {
protected:
    void ExpectSpeech(const std::string& wav, const PhoneCodecCase& c, const char* who, const std::string& log) {
        SCOPED_TRACE(who);
        vtest::WavAudio heard;
        ASSERT_TRUE(vtest::ReadWav(wav, &heard)) << log;
        ASSERT_FALSE(heard.samples.empty()) << log;
        PhoneCall::ExpectSpeech(heard.samples, c.minSegmentalSnr, std::string(c.name) + " " + who);
    }
    // A call of the case's codec, the fixture both ways, and the codec the answer settled on.
    void Talk();
};

TEST_P(E2EPhoneToPhone, SpeechBothWaysAndHangUp) { Talk(); }

// A G.729 call while a load generator keeps every core busy at the test's priority: both
// phones' sound keeps its time, so each hears the other as on a quiet machine.
class E2ELoadedPhoneToPhone : public E2EPhoneToPhone {};

TEST_P(E2ELoadedPhoneToPhone, SpeechBothWaysUnderLoad) {
    vtest::CpuLoad load;
    if (!load.Start()) GTEST_SKIP() << "stress-ng is not installed (scripts/deps.sh test installs it)";
    Talk();
}

void E2EPhoneToPhone::Talk() {
    const auto& c = GetParam();
    vtest::PhoneProcess alice, bob;
    vtest::CallEvidence evidence;
    Converse(alice, Account("alice", c), bob, Account("bob", c), {}, &evidence);
    if (HasFatalFailure()) return;

    // The codec the call settled on: bob's answer, as kamailio relayed it, names it alone.
    const std::string log = m_kamailio.Log();
    const size_t answer = log.find("vtest: reply 200 to INVITE");
    ASSERT_NE(answer, std::string::npos) << log;
    const size_t media = log.find("m=audio ", answer);
    ASSERT_NE(media, std::string::npos) << log;
    const std::string mline = log.substr(media, log.find_first_of("\r\n", media) - media);
    const std::string rtpAvp = " RTP/AVP " + std::string(c.payload);
    EXPECT_TRUE(
        mline.size() >= rtpAvp.size() && mline.find(rtpAvp) != std::string::npos &&
        (mline.size() == mline.find(rtpAvp) + rtpAvp.size() || mline[mline.find(rtpAvp) + rtpAvp.size()] == ' '))
        << mline;
    std::printf("[ sdp      ] %s\n", mline.c_str());

    ExpectSpeech(bob.PlaybackWav(), c, "alice to bob", bob.Log());
    ExpectSpeech(alice.PlaybackWav(), c, "bob to alice", alice.Log());
}

std::string PhoneCaseName(const ::testing::TestParamInfo<PhoneCodecCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Codecs, E2EPhoneToPhone, ::testing::ValuesIn(kPhoneCodecs), PhoneCaseName);
INSTANTIATE_TEST_SUITE_P(Codecs, E2ELoadedPhoneToPhone, ::testing::Values(kG729), PhoneCaseName);

#ifdef VANTRO_HAVE_BCG729

// One direction of a G.729 call as it crossed the wire, decoded by bcg729 in sequence order.
struct WireAudio {
    std::vector<int16_t> pcm;
    size_t frames = 0;     // G.729 frames carried
    size_t concealed = 0;  // frames the timestamps say are missing, filled by bcg729's concealment
    size_t silent = 0;     // frames left unsent between talk spurts, filled with silence
    std::vector<std::string> faults;
};

constexpr size_t kFrameBytes = 10, kFrameSamples = 80;
// More missing than this (5 s) is no gap in a stream but a broken timestamp.
constexpr uint32_t kMostConcealed = 500;

// Every payload must be whole 10-byte frames (a 2-byte Annex B SID would be a fault: we send
// none), at most `maxFrames` of them, and the timestamp must step by 80 per frame of the
// packet before, or further on the first packet of a talk spurt (marked). A sequence gap (a packet the capture missed) is decoded as bcg729's frame
// erasure for as many frames as the timestamps leave out.
WireAudio DecodeWithBcg729(const std::vector<vtest::RtpPacket>& stream, size_t maxFrames) {
    WireAudio w;
    auto fault = [&](const vtest::RtpPacket& p, const std::string& what) {
        w.faults.push_back("sequence " + std::to_string(p.sequence) + ", timestamp " + std::to_string(p.timestamp) +
                           ": " + what);
    };
    bcg729DecoderChannelContextStruct* decoder = initBcg729DecoderChannel();
    const uint8_t none[kFrameBytes] = {};
    int16_t out[kFrameSamples];
    const vtest::RtpPacket* last = nullptr;  // the last packet decoded
    for (const auto& p : stream) {
        const size_t frames = p.payload.size() / kFrameBytes;
        if (p.payload.size() % kFrameBytes != 0 || frames == 0 || frames > maxFrames) {
            fault(p, std::to_string(p.payload.size()) + " bytes of payload");
            continue;
        }
        if (last != nullptr) {
            const uint16_t packets = static_cast<uint16_t>(p.sequence - last->sequence);
            const uint32_t step = p.timestamp - last->timestamp;
            const uint32_t expected = static_cast<uint32_t>(last->payload.size() / kFrameBytes * kFrameSamples);
            if (packets == 0) {
                fault(p, "sequence number repeated");
                continue;
            }
            const bool quiet = step > expected && (step - expected) % kFrameSamples == 0 &&
                               (step - expected) / kFrameSamples <= kMostConcealed;
            if (packets == 1 && p.marker && quiet) {
                // A talk spurt after silence the sender left unsent (RFC 3551): silence it was.
                w.pcm.insert(w.pcm.end(), step - expected, 0);
                w.silent += (step - expected) / kFrameSamples;
            } else if (packets == 1 && step != expected) {
                fault(p, "timestamp stepped by " + std::to_string(step) + " after " + std::to_string(expected / 80) +
                             " frames");
            } else if (packets > 1) {
                // Each missing packet held one frame at least.
                const uint32_t missing = (step - expected) / kFrameSamples;
                if (step % kFrameSamples != 0 || step < expected || missing < packets - 1u ||
                    missing > kMostConcealed) {
                    fault(p, std::to_string(packets - 1) + " packets missing but the timestamp stepped by " +
                                 std::to_string(step));
                } else {
                    for (uint32_t i = 0; i < missing; ++i) {
                        bcg729Decoder(decoder, none, kFrameBytes, 1, 0, 0, out);
                        w.pcm.insert(w.pcm.end(), out, out + kFrameSamples);
                    }
                    w.concealed += missing;
                }
            }
        }
        for (size_t f = 0; f < frames; ++f) {
            bcg729Decoder(decoder, reinterpret_cast<const uint8_t*>(p.payload.data()) + f * kFrameBytes, kFrameBytes, 0,
                          0, 0, out);
            w.pcm.insert(w.pcm.end(), out, out + kFrameSamples);
        }
        w.frames += frames;
        last = &p;
    }
    closeBcg729DecoderChannel(decoder);
    return w;
}

// The (source, destination) port pair with the most packets from one port run to another:
// the phone's RTP port is the first of its run unless that one was taken.
std::pair<uint16_t, uint16_t> BusiestPair(const vtest::RtpCapture& capture, uint16_t fromBase, uint16_t toBase) {
    auto inside = [](uint16_t port, uint16_t base) {
        return port >= base && port < base + vtest::PhoneProcess::kRtpPortCount;
    };
    std::map<std::pair<uint16_t, uint16_t>, size_t> counts;
    for (const auto& p : capture.Packets())
        if (inside(p.srcPort, fromBase) && inside(p.dstPort, toBase)) ++counts[{p.srcPort, p.dstPort}];
    std::pair<uint16_t, uint16_t> best{0, 0};
    size_t most = 0;
    for (const auto& [ports, count] : counts)
        if (count > most) {
            most = count;
            best = ports;
        }
    return best;
}

// The wire check itself on made-up streams: it must flag what a G.729 sender must not put on
// the wire, conceal only what a capture may miss and take a marked talk spurt as silence before.
TEST(G729WireCheck, FlagsBadPacketsAndFillsGaps) {
    struct Packet {
        uint16_t sequence;
        uint32_t timestamp;
        size_t bytes;
        bool marker = false;
    };
    struct Case {
        const char* name;
        std::vector<Packet> packets;
        size_t faults, frames, concealed, silent;
    };
    const Case cases[] = {
        {"two-frame packets", {{1, 0, 20}, {2, 160, 20}, {3, 320, 20}}, 0, 6, 0, 0},
        {"sequence wraps", {{65535, 4000, 10}, {0, 4080, 10}}, 0, 2, 0, 0},
        {"a lost packet is concealed", {{1, 0, 20}, {3, 320, 20}}, 0, 4, 2, 0},
        {"a talk spurt after silence", {{1, 0, 10}, {2, 800, 10, true}}, 0, 2, 0, 9},
        {"Annex B SID", {{1, 0, 10}, {2, 80, 2}, {3, 160, 10}}, 1, 2, 1, 0},
        {"torn frame", {{1, 0, 15}}, 1, 0, 0, 0},
        {"more frames than packed", {{1, 0, 30}}, 1, 0, 0, 0},
        {"timestamp steps by a packet, not a frame", {{1, 0, 10}, {2, 160, 10}}, 1, 2, 0, 0},
        {"timestamp jumps without a talk spurt", {{1, 0, 10}, {2, 800, 10}}, 1, 2, 0, 0},
        {"gap shorter than the packets missing", {{1, 0, 10}, {4, 160, 10}}, 1, 2, 0, 0},
        {"gap of broken timestamps", {{1, 0, 10}, {3, 90000, 10}}, 1, 2, 0, 0},
        {"repeated packet", {{1, 0, 10}, {1, 0, 10}}, 1, 1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<vtest::RtpPacket> stream;
        for (const auto& p : c.packets) {
            vtest::RtpPacket r;
            r.payloadType = 18;
            r.sequence = p.sequence;
            r.timestamp = p.timestamp;
            r.marker = p.marker;
            r.payload.assign(p.bytes, '\x55');
            stream.push_back(r);
        }
        const WireAudio w = DecodeWithBcg729(stream, 2);
        EXPECT_EQ(w.faults.size(), c.faults);
        EXPECT_EQ(w.frames, c.frames);
        EXPECT_EQ(w.concealed, c.concealed);
        EXPECT_EQ(w.silent, c.silent);
        EXPECT_EQ(w.pcm.size(), (w.frames + w.concealed + w.silent) * kFrameSamples);
    }
}

#endif  // VANTRO_HAVE_BCG729

class E2EG729OnTheWire : public PhoneCall {};

// A G.729 call captured on loopback: each direction's RTP, decoded by bcg729 alone, must be
// the speech its sender spoke, to the same mark as the phones' own playback. Alice packs two
// frames a packet, bob one, so both packings are read.
TEST_F(E2EG729OnTheWire, EachDirectionDecodesWithBcg729) {
#ifndef VANTRO_HAVE_BCG729
    GTEST_SKIP() << "bcg729 (libbcg729-dev) is not installed";
#else
    if (vtest::FindProgram("dumpcap").empty()) GTEST_SKIP() << "dumpcap is not installed (Debian package tshark)";
    constexpr size_t kAliceFrames = 2, kBobFrames = 1;
    auto a = Account("alice", kG729);
    a.numbers.emplace_back("g729:FramesPerPacket", static_cast<uint32_t>(kAliceFrames));
    auto b = Account("bob", kG729);
    b.numbers.emplace_back("g729:FramesPerPacket", static_cast<uint32_t>(kBobFrames));

    // Bob's port run is one end of both directions.
    vtest::RtpCapture capture;
    vtest::PhoneProcess alice, bob;
    Converse(alice, a, bob, b, [&] {
        const int first = bob.RtpBasePort();
        ASSERT_TRUE(capture.Start("udp portrange " + std::to_string(first) + "-" +
                                  std::to_string(first + vtest::PhoneProcess::kRtpPortCount - 1)))
            << capture.Error();
    });
    if (HasFatalFailure()) return;
    const double ended = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    ASSERT_TRUE(capture.Stop()) << capture.File();

    struct Direction {
        const char* who;
        uint16_t fromBase, toBase;
        size_t maxFrames;
    };
    const Direction directions[] = {
        {"alice to bob", alice.RtpBasePort(), bob.RtpBasePort(), kAliceFrames},
        {"bob to alice", bob.RtpBasePort(), alice.RtpBasePort(), kBobFrames},
    };
    for (const auto& d : directions) {
        SCOPED_TRACE(d.who);
        const auto [from, to] = BusiestPair(capture, d.fromBase, d.toBase);
        ASSERT_NE(from, 0) << "no RTP from port " << d.fromBase << " to port " << d.toBase << " in "
                           << capture.Packets().size() << " packets captured";
        const auto stream = capture.Stream(from, to, 18);
        // Nothing but G.729 went between the ports: no comfort noise, and no key was pressed.
        EXPECT_EQ(stream.size(), capture.Stream(from, to).size());
        const WireAudio w = DecodeWithBcg729(stream, d.maxFrames);
        // A stream that moved to other ports part way would be decoded here only in part.
        auto inside = [](uint16_t port, uint16_t base) {
            return port >= base && port < base + vtest::PhoneProcess::kRtpPortCount;
        };
        size_t elsewhere = 0;
        for (const auto& p : capture.Packets())
            elsewhere +=
                inside(p.srcPort, d.fromBase) && inside(p.dstPort, d.toBase) && (p.srcPort != from || p.dstPort != to);
        for (size_t i = 0; i < w.faults.size() && i < 10; ++i) ADD_FAILURE() << w.faults[i];
        EXPECT_TRUE(w.faults.empty()) << w.faults.size() << " packets at fault of " << stream.size();
        // The time the packets took on the wire against the audio they carried: a sender that
        // falls behind its clock sends less audio than the time it sent for.
        std::printf(
            "[ wire     ] %s: %zu packets, %zu frames (%.2f s), %zu concealed, %zu silent, sent over %.2f s, "
            "the last %.2f s before both phones had stopped, %zu packets on other ports\n",
            d.who, stream.size(), w.frames, static_cast<double>(w.frames * kFrameSamples) / 8000.0, w.concealed,
            w.silent, stream.back().seconds - stream.front().seconds, ended - stream.back().seconds, elsewhere);
        ExpectSpeech(w.pcm, kG729.minSegmentalSnr, std::string("G729 on the wire, bcg729, ") + d.who, capture.Log());
    }
#endif
}

}  // namespace
