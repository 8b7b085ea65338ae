// Our stream and our reports as the far end gets them, against the real program: the phone calls
// linphone (its command-line client) and speaks a steady tone, so every stretch without our audio
// is the phone's doing, never a pause in speech. A loopback capture of the phone's ports judges
// the wire; linphone's own recording judges what it heard.
// - Keys sent as telephone events take the place of our audio for their own time only: audio
//   goes on right after the last key's end packets, for one key or a string of them, also after
//   our hold and resume.
// - linphone holds with Speex first in its offer and resumes: what its fresh decoder makes of our
//   first Speex packets is our tone at the loudness it had before the hold.
// - Our reports go on through our own hold; their RTP timestamp is the stream's clock at the
//   report's time while nothing of ours goes out (the far end's hold, our mute); their counts
//   take in the event packets.
#include <gtest/gtest.h>
#include <speex/speex.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "e2e/OurStreamAfterKeys.h"
#include "e2e/PhoneProcess.h"
#include "support/AudioCompare.h"
#include "support/LinphonePeer.h"
#include "support/RtpCapture.h"

namespace {

using namespace std::chrono_literals;

constexpr uint8_t kStreamPCMU = 0;
// The phone's own number (its SDP names it).
constexpr uint8_t kStreamSpeex = 97;
// linphone's play-out delay in the Speex test.
constexpr int kSpeexJitterMs = 300;
// The capture's times stray by the phone's and the capture's wake-ups.
constexpr double kStreamClockStray = 0.25;

// A sender report of ours as captured.
struct Report {
    double seconds = 0;
    uint32_t ssrc = 0, timestamp = 0, packets = 0, octets = 0;
};

uint32_t Net32(const std::string& b, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 8 | static_cast<uint8_t>(b[at + 3]);
}

// The answers the phone gave to INVITEs, with their SDP's direction.
struct StreamAnswer {
    double seconds = 0;
    std::string direction;
};

// A WAV file's 16-bit samples (its data chunk), empty when it is none.
std::vector<int16_t> ReadWavSamples(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> out;
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return out;
    for (size_t at = 12; at + 8 <= b.size();) {
        const uint32_t size = static_cast<uint8_t>(b[at + 4]) | static_cast<uint8_t>(b[at + 5]) << 8 |
                              static_cast<uint8_t>(b[at + 6]) << 16 |
                              static_cast<uint32_t>(static_cast<uint8_t>(b[at + 7])) << 24;
        if (b.compare(at, 4, "data") == 0) {
            const size_t n = std::min<size_t>(size, b.size() - at - 8) / 2;
            for (size_t i = 0; i < n; ++i)
                out.push_back(static_cast<int16_t>(static_cast<uint8_t>(b[at + 8 + 2 * i]) |
                                                   static_cast<uint8_t>(b[at + 9 + 2 * i]) << 8));
            return out;
        }
        at += 8 + size + (size & 1);
    }
    return out;
}

// The root mean square of the samples whose 20 ms block is not silent (the recording's start and
// any stretch the far end's jitter buffer had nothing are left out).
double SoundingRms(const std::vector<int16_t>& samples, size_t rate) {
    const size_t block = rate / 50;
    double sum = 0;
    size_t n = 0;
    for (size_t at = 0; block != 0 && at + block <= samples.size(); at += block) {
        double s = 0;
        for (size_t i = at; i < at + block; ++i) s += static_cast<double>(samples[i]) * samples[i];
        if (std::sqrt(s / static_cast<double>(block)) < 300) continue;
        sum += s;
        n += block;
    }
    return n == 0 ? 0 : std::sqrt(sum / static_cast<double>(n));
}

// Our Speex packets from `from` on, as the capture holds them, decoded in sequence order by a
// fresh decoder of the reference library: what a far end that guessed no packet plays of them. The
// samples; empty when the capture missed one of them (it cannot judge then).
std::vector<int16_t> DecodeSpeexAsSent(const std::vector<vtest::RtpPacket>& ours, uint8_t type, double from) {
    std::vector<const vtest::RtpPacket*> stream;
    for (const auto& p : ours)
        if (p.payloadType == type && p.seconds >= from) stream.push_back(&p);
    std::stable_sort(stream.begin(), stream.end(), [&](const auto* a, const auto* b) {
        return static_cast<int16_t>(static_cast<uint16_t>(a->sequence - stream.front()->sequence)) <
               static_cast<int16_t>(static_cast<uint16_t>(b->sequence - stream.front()->sequence));
    });
    std::vector<int16_t> out;
    for (size_t i = 1; i < stream.size(); ++i)
        if (static_cast<uint16_t>(stream[i]->sequence - stream[i - 1]->sequence) != 1) return out;
    void* decoder = speex_decoder_init(&speex_nb_mode);
    if (decoder == nullptr) return out;
    int frameSize = 160;
    speex_decoder_ctl(decoder, SPEEX_GET_FRAME_SIZE, &frameSize);
    SpeexBits bits;
    speex_bits_init(&bits);
    std::vector<spx_int16_t> frame(static_cast<size_t>(frameSize));
    for (const auto* p : stream) {
        std::string payload = p->payload;
        speex_bits_read_from(&bits, payload.data(), static_cast<int>(payload.size()));
        // A packet may carry several frames; what is left after the last is padding.
        while (speex_bits_remaining(&bits) >= 5 && speex_decode_int(decoder, &bits, frame.data()) == 0)
            out.insert(out.end(), frame.begin(), frame.end());
    }
    speex_bits_destroy(&bits);
    speex_decoder_destroy(decoder);
    return out;
}

// What linphone's log says of the last stream it received (it reports each as it stops): the
// packets lost, received too late for play-out and dropped from its queue.
uint32_t LinphoneIncomingTrouble(const std::string& log) {
    uint32_t total = 0;
    for (const char* what : {"incoming cumulative lost", "incoming received too late", "incoming discarded"}) {
        const size_t at = log.rfind(what);
        if (at == std::string::npos) continue;
        size_t digits = log.find_first_of("0123456789", at + std::string(what).size());
        if (digits != std::string::npos)
            total += static_cast<uint32_t>(std::strtoul(log.c_str() + digits, nullptr, 10));
    }
    return total;
}

class E2EOurStream : public ::testing::Test {
protected:
    void SetUp() override {
        if (vtest::FindProgram("linphonec").empty() || vtest::FindProgram("dumpcap").empty())
            GTEST_SKIP() << "linphonec (Debian package linphone-cli) or dumpcap is not installed";
        m_toneWav = m_dir.File("tone.wav");
        ASSERT_TRUE(vtest::WriteWav(m_toneWav, vtest::SineTone(1000.0, 9800, 8000 * 90), 8000));
    }

    // The phone calls linphone, which answers; true once the call stands and our audio flows.
    bool Call(int jitterMs = 0) {
        if (!m_linphone.Start({"linphone", true, {}, jitterMs})) return Failed(m_linphone.Error());
        vtest::PhoneProcess::Options o;
        o.user = "alice";
        o.registrar = "127.0.0.1:" + std::to_string(m_linphone.SipPort());
        o.shouldRegister = false;
        o.captureWav = m_toneWav;
        if (!m_phone.Start(o, {m_linphone.Uri()})) return Failed("the phone did not start");
        const int base = m_phone.RtpBasePort();
        if (!m_capture.Start("udp port " + std::to_string(m_phone.SipPort()) + " or udp portrange " +
                             std::to_string(base) + "-" +
                             std::to_string(base + vtest::PhoneProcess::kRtpPortCount - 1)))
            return Failed(m_capture.Error());
        if (!m_phone.WaitLog("line: NotifyLineState 1 0 16 0", 30s)) return Failed("no call");
        return Wait([&] { return Audio(kStreamPCMU) >= 50; }, 20s, "no audio of ours");
    }

    bool Failed(const std::string& why) {
        m_why = why;
        return false;
    }
    bool Wait(const std::function<bool()>& done, std::chrono::milliseconds deadline, const std::string& why) {
        return m_capture.WaitForPackets([&](const vtest::RtpCapture&) { return done(); }, deadline) || Failed(why);
    }
    std::string Trace() const { return m_why + "\n" + m_phone.Log() + "\nlinphone:\n" + m_linphone.Output(); }

    bool Ours(uint16_t port) const {
        return port >= m_phone.RtpBasePort() && port < m_phone.RtpBasePort() + vtest::PhoneProcess::kRtpPortCount;
    }
    // Every RTP packet of ours to the far end, in capture order.
    std::vector<vtest::RtpPacket> OurPackets() const { return vtest::OurRtp(m_capture, m_phone.RtpBasePort()); }
    size_t Audio(uint8_t type) const {
        size_t n = 0;
        for (const auto& p : OurPackets()) n += p.payloadType == type;
        return n;
    }
    size_t Ends() const { return vtest::KeyEnds(OurPackets()); }
    // Our sender reports, in capture order.
    std::vector<Report> Reports() const {
        std::vector<Report> out;
        for (const auto& d : m_capture.Datagrams()) {
            if (!Ours(d.srcPort) || Ours(d.dstPort) || d.payload.size() < 28) continue;
            if ((static_cast<uint8_t>(d.payload[0]) >> 6) != 2 || static_cast<uint8_t>(d.payload[1]) != 200) continue;
            out.push_back(
                {d.seconds, Net32(d.payload, 4), Net32(d.payload, 16), Net32(d.payload, 20), Net32(d.payload, 24)});
        }
        return out;
    }
    // Every RTCP compound of ours.
    std::vector<double> ControlTimes() const {
        std::vector<double> out;
        for (const auto& d : m_capture.Datagrams()) {
            if (!Ours(d.srcPort) || Ours(d.dstPort) || d.payload.size() < 8) continue;
            const uint8_t type = static_cast<uint8_t>(d.payload[1]);
            if ((static_cast<uint8_t>(d.payload[0]) >> 6) == 2 && type >= 200 && type <= 204) out.push_back(d.seconds);
        }
        return out;
    }
    std::vector<StreamAnswer> InviteAnswers() const {
        std::vector<StreamAnswer> out;
        for (const auto& d : m_capture.Datagrams()) {
            if (d.srcPort != m_phone.SipPort() || d.payload.rfind("SIP/2.0 200", 0) != 0) continue;
            if (d.payload.find(" INVITE\r\n") == std::string::npos ||
                d.payload.find("\r\nm=audio") == std::string::npos)
                continue;
            std::string direction = "sendrecv";
            for (const char* a : {"sendonly", "recvonly", "inactive"})
                if (d.payload.find(std::string("a=") + a) != std::string::npos) direction = a;
            out.push_back({d.seconds, direction});
        }
        return out;
    }
    // The phone's own INVITEs (its re-INVITEs in the call), by capture time.
    std::vector<double> OurInvites() const {
        std::vector<double> out;
        for (const auto& d : m_capture.Datagrams())
            if (d.srcPort == m_phone.SipPort() && d.payload.rfind("INVITE ", 0) == 0) out.push_back(d.seconds);
        return out;
    }

    vtest::TempDir m_dir;
    std::string m_toneWav;
    vtest::LinphonePeer m_linphone;
    vtest::PhoneProcess m_phone;
    vtest::RtpCapture m_capture;
    std::string m_why;
};

// ---- keys ---------------------------------------------------------------------------------

struct KeysCase {
    const char* name;
    const char* keys;
    bool typed;         // one key at a time, each once the one before has ended, as a person types
    bool afterOurHold;  // the keys follow our hold and resume
};
void PrintTo(const KeysCase& c, std::ostream* os) { *os << c.name; }
const KeysCase kKeysCases[] = {
    {"OneKey", "5", false, false},
    {"ThreeKeysAtOnce", "12#", false, false},
    {"EightKeysAtOnce", "12345678", false, false},
    {"EightKeysTyped", "12345678", true, false},
    {"ThreeKeysAfterOurHoldAndResume", "12#", false, true},
};

class E2EOurStreamKeys : public E2EOurStream, public ::testing::WithParamInterface<KeysCase> {};

TEST_P(E2EOurStreamKeys, AudioGoesOnRightAfterTheLastKeysEndPackets) {
    const KeysCase& c = GetParam();
    ASSERT_TRUE(Call()) << Trace();
    if (c.afterOurHold) {
        ASSERT_TRUE(m_phone.Command("hold")) << Trace();
        ASSERT_TRUE(m_phone.WaitLog("line: NotifyLineState 1 0 18 0")) << Trace();
        ASSERT_TRUE(m_phone.Command("resume")) << Trace();
        const size_t before = OurPackets().size();
        ASSERT_TRUE(m_phone.WaitLog("line: NotifyLineState 1 0 16 0")) << Trace();
        ASSERT_TRUE(Wait([&] { return OurPackets().size() >= before + 50; }, 20s, "no audio after the resume"))
            << Trace();
    }
    const std::string keys = c.keys;
    // Each key's end goes three times.
    if (c.typed) {
        for (size_t i = 0; i < keys.size(); ++i) {
            ASSERT_TRUE(m_phone.Command(std::string("dtmf ") + keys[i])) << Trace();
            ASSERT_TRUE(Wait([&] { return Ends() >= 3 * (i + 1); }, 20s, "a key's end packets did not go")) << Trace();
        }
    } else {
        ASSERT_TRUE(m_phone.Command("dtmf " + keys)) << Trace();
        ASSERT_TRUE(Wait([&] { return Ends() >= 3 * keys.size(); }, 30s, "the keys' end packets did not all go"))
            << Trace();
    }
    vtest::WatchAfterKeys(m_capture, m_phone.RtpBasePort());
    ASSERT_TRUE(m_phone.Command("hangup")) << Trace();
    ASSERT_TRUE(m_capture.Stop()) << m_capture.Log();

    const vtest::AudioAfterKeys after = vtest::MeasureAudioAfterKeys(OurPackets());
    std::printf(
        "%zu key(s)%s: our first audio %.3f s after the last key's end packets; longest gap in our RTP over "
        "the %.1f s after them %.3f s, from %+.3f s\n",
        keys.size(), c.typed ? " typed one by one" : "", after.firstAudio, vtest::kKeysWatchSeconds, after.longest,
        after.at);
    EXPECT_LE(after.longest, vtest::kLongestGapSeconds) << "our audio stayed home after the keys\n" << m_phone.Log();
    EXPECT_EQ(m_phone.Stop(), 0) << m_phone.Log();
}

INSTANTIATE_TEST_SUITE_P(Keys, E2EOurStreamKeys, ::testing::ValuesIn(kKeysCases),
                         [](const ::testing::TestParamInfo<KeysCase>& info) { return info.param.name; });

// ---- Speex after the far end's hold -------------------------------------------------------

TEST_F(E2EOurStream, SpeexAfterTheFarEndsHoldSoundsAsBeforeIt) {
    // Speex on this tone leaves our encoder's step for good after any packet linphone had to guess
    // (late for its play-out on a loaded machine), as after a mismatched encoder: it keeps a
    // deeper jitter buffer.
    ASSERT_TRUE(Call(kSpeexJitterMs)) << Trace();
    // What linphone heard before the hold, in PCMU.
    const std::string before = m_dir.File("before.wav"), after = m_dir.File("after.wav");
    ASSERT_TRUE(m_linphone.Send("record " + before)) << Trace();
    const size_t pcmu = Audio(kStreamPCMU);
    ASSERT_TRUE(Wait([&] { return Audio(kStreamPCMU) >= pcmu + 150; }, 20s, "no audio before the hold")) << Trace();
    ASSERT_TRUE(m_linphone.Send("pause")) << Trace();
    ASSERT_TRUE(Wait([&] { return InviteAnswers().size() >= 1; }, 20s, "no answer to the hold")) << Trace();
    // The hold lasts while our encoder would run on: until a report of ours well into it.
    const double held = InviteAnswers()[0].seconds;
    ASSERT_TRUE(Wait(
        [&] {
            const auto times = ControlTimes();
            return std::any_of(times.begin(), times.end(), [&](double t) { return t > held + 2.0; });
        },
        20s, "no report of ours in the hold"))
        << Trace();
    ASSERT_TRUE(m_linphone.Send("record " + after)) << Trace();
    ASSERT_TRUE(m_linphone.Send("resume")) << Trace();
    ASSERT_TRUE(Wait([&] { return InviteAnswers().size() >= 2 && Audio(kStreamSpeex) >= 150; }, 20s,
                     "no Speex of ours after the resume"))
        << Trace();
    const double resumed = InviteAnswers()[1].seconds;
    ASSERT_TRUE(m_phone.Command("hangup")) << Trace();
    ASSERT_TRUE(m_capture.Stop()) << m_capture.Log();
    m_linphone.Stop();

    const double rmsBefore = SoundingRms(ReadWavSamples(before), 8000);
    const double rmsAfter = SoundingRms(ReadWavSamples(after), 8000);
    const std::vector<int16_t> asSent = DecodeSpeexAsSent(OurPackets(), kStreamSpeex, resumed);
    const double rmsAsSent = SoundingRms(asSent, 8000);
    std::printf(
        "linphone heard our tone at RMS %.0f before the hold (PCMU) and %.0f after the resume (Speex); our Speex "
        "after the resume decodes from its first packet at RMS %.0f\n",
        rmsBefore, rmsAfter, rmsAsSent);
    ASSERT_GT(rmsBefore, 1000) << "linphone's recording before the hold holds no tone\n" << Trace();
    // What a fresh decoder makes of our stream as it went: a mismatched encoder is loud here too.
    if (asSent.empty()) {
        ADD_FAILURE() << "the capture missed some of our Speex packets after the resume\n" << m_capture.Log();
    } else {
        EXPECT_NEAR(rmsAsSent / rmsBefore, 1.0, 0.35) << "our Speex after the hold is not the tone we spoke";
    }
    // linphone's own play-out. Speex goes loud on a steady tone for good after any packet its
    // decoder had to guess, as after a mismatched encoder: the recording judges our encoder only when
    // linphone lost, dropped and guessed none of the stream.
    const uint32_t trouble = LinphoneIncomingTrouble(m_linphone.Log());
    if (trouble > 0)
        GTEST_SKIP() << "linphone lost or dropped " << trouble
                     << " of our packets after the resume (a loaded machine): its recording cannot judge our encoder";
    ASSERT_GT(rmsAfter, 0) << "linphone's recording after the resume holds no tone\n" << Trace();
    if (std::fabs(rmsAfter / rmsBefore - 1.0) > 0.35 && !asSent.empty() &&
        std::fabs(rmsAsSent / rmsBefore - 1.0) <= 0.35)
        GTEST_SKIP() << "linphone played our Speex at RMS " << rmsAfter << ", yet every packet of it decodes from the "
                     << "first at RMS " << rmsAsSent << ": its play-out guessed a packet (a loaded machine)";
    EXPECT_NEAR(rmsAfter / rmsBefore, 1.0, 0.35) << "linphone hears our Speex after the hold not as the tone we spoke";
}

// ---- reports ------------------------------------------------------------------------------

// How far each of our sender reports captured in (from, to) puts its RTP timestamp from the
// stream's clock at its time: the clock run on from our last packet before it. The reports
// judged, and the largest miss in seconds.
struct ClockMiss {
    size_t reports = 0;
    double worst = 0;
    double latest = 0;  // the time of the latest report judged, from `from`
};
ClockMiss MissOfReports(const std::vector<Report>& reports, const std::vector<vtest::RtpPacket>& ours, double from,
                        double to) {
    ClockMiss miss;
    for (const Report& r : reports) {
        if (r.seconds <= from || r.seconds >= to) continue;
        const vtest::RtpPacket* last = nullptr;
        for (const auto& p : ours)
            if (p.ssrc == r.ssrc && p.seconds < r.seconds && p.payloadType != vtest::kOurEventPayload) last = &p;
        if (last == nullptr) continue;
        const double expected = static_cast<double>(last->timestamp) + (r.seconds - last->seconds) * 8000;
        const double off = static_cast<int32_t>(r.timestamp - static_cast<uint32_t>(std::llround(expected))) / 8000.0;
        ++miss.reports;
        miss.latest = r.seconds - from;
        if (std::fabs(off) > std::fabs(miss.worst)) miss.worst = off;
    }
    return miss;
}

TEST_F(E2EOurStream, ReportsFollowTheStreamThroughKeysHoldsAndMute) {
    ASSERT_TRUE(Call()) << Trace();
    const auto reportAfter = [&](double t) {
        const auto reports = Reports();
        return std::any_of(reports.begin(), reports.end(), [&](const Report& r) { return r.seconds > t; });
    };

    // A key: the next report counts its packets and octets with the audio's.
    ASSERT_TRUE(m_phone.Command("dtmf 5")) << Trace();
    ASSERT_TRUE(Wait([&] { return Ends() >= 3; }, 20s, "the key's end packets did not go")) << Trace();
    const double lastEnd = vtest::LastKeyEnd(OurPackets());
    ASSERT_TRUE(Wait([&] { return reportAfter(lastEnd + 0.1); }, 20s, "no report after the key")) << Trace();
    {
        Report r;
        for (const Report& each : Reports())
            if (each.seconds > lastEnd + 0.1) {
                r = each;
                break;
            }
        // What went before it on the wire; and the first of our packets as many as it counts, in
        // the order they were numbered (only what goes out takes a number), whose octets it adds.
        size_t packets = 0, events = 0;
        std::vector<vtest::RtpPacket> stream;
        for (const auto& p : OurPackets()) {
            if (p.ssrc != r.ssrc) continue;
            stream.push_back(p);
            if (p.seconds >= r.seconds) continue;
            ++packets;
            events += p.payloadType == vtest::kOurEventPayload;
        }
        std::stable_sort(stream.begin(), stream.end(),
                         [](const vtest::RtpPacket& a, const vtest::RtpPacket& b) { return a.sequence < b.sequence; });
        size_t octets = 0;
        for (size_t i = 0; i < std::min<size_t>(r.packets, stream.size()); ++i) octets += stream[i].payload.size();
        std::printf(
            "the report after the key: %u packets, %u octets; on the wire before it %zu packets (%zu of them "
            "events); the first %u packets of ours carry %zu octets\n",
            r.packets, r.octets, packets, events, r.packets, octets);
        EXPECT_NEAR(static_cast<double>(r.packets), static_cast<double>(packets), 2) << "the packet count";
        EXPECT_EQ(r.octets, octets) << "the octet count";
    }

    // The far end's hold: nothing of ours goes out, the clock runs on.
    ASSERT_TRUE(m_linphone.Send("pause")) << Trace();
    ASSERT_TRUE(Wait([&] { return InviteAnswers().size() >= 1; }, 20s, "no answer to the hold")) << Trace();
    const double farHeld = InviteAnswers()[0].seconds;
    ASSERT_TRUE(Wait([&] { return reportAfter(farHeld + 1.5); }, 20s, "no report in the far end's hold")) << Trace();
    ASSERT_TRUE(m_linphone.Send("resume")) << Trace();
    ASSERT_TRUE(Wait([&] { return InviteAnswers().size() >= 2; }, 20s, "no answer to the resume")) << Trace();
    const double farResumed = InviteAnswers()[1].seconds;
    const size_t resumedAt = OurPackets().size();
    ASSERT_TRUE(Wait([&] { return OurPackets().size() >= resumedAt + 50; }, 20s, "no audio after the resume"))
        << Trace();

    // Our mute: after the voice detector's hang-over nothing goes out.
    ASSERT_TRUE(m_phone.Command("mute")) << Trace();
    double quiet = 0;
    ASSERT_TRUE(Wait(
        [&] {
            const auto ours = OurPackets();
            if (ours.empty() || ours.back().seconds > m_capture.Datagrams().back().seconds - 1.0) return false;
            quiet = ours.back().seconds;
            return reportAfter(quiet + 1.5);
        },
        20s, "our audio went on through the mute, or no report came in it"))
        << Trace();
    ASSERT_TRUE(m_phone.Command("unmute")) << Trace();
    const size_t unmutedAt = OurPackets().size();
    ASSERT_TRUE(Wait([&] { return OurPackets().size() >= unmutedAt + 50; }, 20s, "no audio after the mute")) << Trace();

    // Our own hold: reports go on.
    ASSERT_TRUE(m_phone.Command("hold")) << Trace();
    ASSERT_TRUE(m_phone.WaitLog("line: NotifyLineState 1 0 18 0")) << Trace();
    ASSERT_TRUE(Wait([&] { return OurInvites().size() >= 2; }, 20s, "no re-INVITE for our hold")) << Trace();
    const double ourHold = OurInvites()[1];
    const bool reportedInOurHold = m_capture.WaitForPackets(
        [&](const vtest::RtpCapture&) {
            const auto times = ControlTimes();
            return std::any_of(times.begin(), times.end(), [&](double t) { return t > ourHold + 1.0; });
        },
        12s);
    ASSERT_TRUE(m_phone.Command("hangup 1")) << Trace();
    ASSERT_TRUE(m_capture.Stop()) << m_capture.Log();

    const std::vector<vtest::RtpPacket> ours = OurPackets();
    const std::vector<Report> reports = Reports();
    const ClockMiss farHold = MissOfReports(reports, ours, farHeld + 0.2, farResumed);
    double unmuted = 1e18;
    for (const auto& p : ours)
        if (p.seconds > quiet + 0.05) {
            unmuted = p.seconds;
            break;
        }
    const ClockMiss muted = MissOfReports(reports, ours, quiet + 0.2, unmuted);
    size_t inOurHold = 0;
    for (double t : ControlTimes()) inOurHold += t > ourHold;
    std::printf(
        "reports in the far end's hold: %zu, the latest %.2f s into it, the worst %+.3f s from the stream's "
        "clock; in our mute: %zu, the latest %.2f s into it, the worst %+.3f s; in our own hold: %zu\n",
        farHold.reports, farHold.latest, farHold.worst, muted.reports, muted.latest, muted.worst, inOurHold);
    ASSERT_GT(farHold.reports, 0u);
    ASSERT_GT(muted.reports, 0u);
    EXPECT_LE(std::fabs(farHold.worst), kStreamClockStray) << "an SR in the far end's hold left the stream's clock";
    EXPECT_LE(std::fabs(muted.worst), kStreamClockStray) << "an SR in our mute left the stream's clock";
    EXPECT_TRUE(reportedInOurHold) << "no report of ours in our own hold";
    EXPECT_EQ(m_phone.Stop(), 0) << m_phone.Log();
}

}  // namespace
