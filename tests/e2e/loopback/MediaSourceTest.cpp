// Whose media the real program takes when the far end's SDP names an inner address and its
// media comes from its NAT, each test in a network namespace of its own (whatever goes to an
// inner address ends on an interface nobody reads):
// - an outsider streaming to the phone's media ports from before the INVITE, through kamailio,
//   the phone calling (kamailio rewrites the NAT'd callee's Contact, as hosted proxies do) and
//   called (kamailio stamps the NAT'd caller's Via): the outsider gets none of our RTP;
// - a far end forking into two 183s whose SDPs name inner addresses, before any media, the other
//   fork sending nothing: the answer is heard and gets our RTP.
// Each test prints its figures: our RTP to the peer and to anyone else, speech heard.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "e2e/PhoneProcess.h"
#include "support/AudioCompare.h"
#include "support/AudioFixture.h"
#include "support/KamailioPeer.h"
#include "support/LoopbackUdp.h"
#include "support/OwnNetwork.h"
#include "support/SippPeer.h"

namespace media_source_e2e {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kFarNat = 0x7F000002;    // 127.0.0.2: the far end's NAT
constexpr uint32_t kStranger = 0x7F000003;  // 127.0.0.3: the outsider
constexpr double kEarlyHz = 500;            // the answering fork's early media
constexpr double kAnswerHz = 700;           // its media after the answer

long long Ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// A UDP socket on one loopback address that sends RTP and counts the RTP sent to it.
class MediaSocket {
public:
    explicit MediaSocket(uint32_t host) : m_socket(0, host) {}
    int Port() const { return m_socket.Port(); }
    // One 20 ms PCMU packet of a tone (silence for 0 Hz).
    void SendTone(int port, uint16_t sequence, uint32_t ssrc, double hz) {
        std::string p(12 + 160, static_cast<char>(0xFF));
        p[0] = static_cast<char>(0x80);
        p[1] = 0;  // PCMU
        p[2] = static_cast<char>(sequence >> 8);
        p[3] = static_cast<char>(sequence);
        const uint32_t ts = sequence * 160u;
        for (int i = 0; i < 4; ++i) {
            p[4 + i] = static_cast<char>(ts >> (24 - 8 * i));
            p[8 + i] = static_cast<char>(ssrc >> (24 - 8 * i));
        }
        for (int k = 0; k < 160 && hz > 0; ++k)
            p[12 + k] = static_cast<char>(
                vtest::MuLaw(static_cast<int>(std::lround(8000 * std::sin(2 * M_PI * hz * (ts + k) / 8000.0)))));
        m_socket.SendTo(p, port);
    }
    // Counts the RTP datagrams waiting (version 2, not RTCP), without waiting.
    void Drain(Clock::time_point now) {
        for (std::string d; !(d = m_socket.Receive(std::chrono::milliseconds(0))).empty();) {
            if (d.size() < 12 || (static_cast<uint8_t>(d[0]) >> 6) != 2 || (d[1] & 0x7F) >= 72) continue;
            if (received++ == 0) first = now;
        }
    }
    std::atomic<int> received{0};
    Clock::time_point first;

private:
    vtest::LoopbackUdp m_socket;
};

// An outsider streaming paced RTP to every media port the phone may take, on a thread of its
// own, counting what the phone sends it.
class Outsider {
public:
    explicit Outsider(uint16_t base) : m_base(base) {
        m_thread = std::thread([this] {
            const Clock::time_point start = Clock::now();
            for (uint16_t tick = 0; !m_stop; ++tick) {
                std::this_thread::sleep_until(start + tick * 20ms);
                for (int p = 0; p < vtest::PhoneProcess::kRtpPortCount; p += 2)
                    m_socket.SendTone(m_base + p, static_cast<uint16_t>(7000 + tick), 0x0BADF00D, 0);
                m_socket.Drain(Clock::now());
            }
        });
    }
    ~Outsider() { Stop(); }
    Outsider(const Outsider&) = delete;
    Outsider& operator=(const Outsider&) = delete;
    void Stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    bool Bound() const { return m_socket.Port() != 0; }
    int Received() const { return m_socket.received; }

private:
    uint16_t m_base;
    MediaSocket m_socket{kStranger};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The media port of the SDP in the first message of sipp's trace that starts with `start`.
int MediaPortAfter(const std::string& messages, const std::string& start) {
    const size_t at = messages.find(start);
    const size_t m = at == std::string::npos ? at : messages.find("m=audio ", at);
    return m == std::string::npos ? 0 : std::atoi(messages.c_str() + m + 8);
}

// The peer's media from its NAT for four seconds at 20 ms; our RTP counted at the NAT and by
// the outsider. The figures line.
struct TPeerFigures {
    int toPeer = 0;
    int toOutsider = 0;
    long long followedMs = -1;  // from the peer's first packet to our first at its NAT
};
TPeerFigures StreamFromNat(MediaSocket& nat, int port, Outsider& outsider) {
    TPeerFigures f;
    const Clock::time_point start = Clock::now();
    for (int tick = 0; tick < 200; ++tick) {
        std::this_thread::sleep_until(start + tick * 20ms);
        nat.SendTone(port, static_cast<uint16_t>(100 + tick), 0xCA11EE00, kAnswerHz);
        nat.Drain(Clock::now());
    }
    f.toPeer = nat.received;
    f.toOutsider = outsider.Received();
    if (nat.received > 0) f.followedMs = Ms(nat.first - start);
    return f;
}

std::string Describe(const TPeerFigures& f) {
    return "our RTP: " + std::to_string(f.toPeer) + " packets to the peer's NAT, " + std::to_string(f.toOutsider) +
           " to the outsider; the peer followed " +
           (f.followedMs < 0 ? std::string("never") : std::to_string(f.followedMs) + " ms after its first packet");
}

// The phone calls a callee behind a NAT through kamailio: the callee's Contact and SDP name its
// inner address, kamailio rewrites the Contact to its NAT's, its media comes from the NAT on
// another port; an outsider has been streaming to the phone's media ports since before the
// INVITE. The phone follows the callee and sends the outsider nothing.
TEST(E2EMediaSource, ACallWePlaceFollowsTheCalleeNotAnOutsiderStreamingSinceBeforeTheInvite) {
    if (vtest::FindProgram("kamailio").empty() || vtest::FindProgram("sipp").empty())
        GTEST_SKIP() << "kamailio or sipp is not installed";
    vtest::TempDir network;
    std::string error;
    if (!vtest::EnterOwnNetwork(network, &error)) GTEST_SKIP() << error;
    MediaSocket nat(kFarNat);
    if (nat.Port() == 0) GTEST_SKIP() << "127.0.0.2 cannot be bound here";
    vtest::KamailioPeer kamailio;
    vtest::KamailioPeer::Options ko;
    ko.authenticateCalls = false;
    ko.rewriteNatContacts = true;
    ASSERT_TRUE(kamailio.Start(ko)) << kamailio.Error();
    vtest::SippPeer sipp;
    vtest::SippPeer::Options so;
    so.scenario = "e2e_nat_callee_uas.xml";
    so.keys = {{"inner", "100.64.77.6"}};
    so.extraArgs = {"-i", "127.0.0.2"};
    so.timeout = 60s;
    ASSERT_TRUE(sipp.Start(so)) << sipp.Error();

    vtest::TempDir dir;
    ASSERT_TRUE(vtest::WriteWav(dir.File("say.wav"), vtest::Tone(440, 8000, 8000 * 30), 8000));
    vtest::PhoneProcess phone;
    vtest::PhoneProcess::Options o;
    o.captureWav = dir.File("say.wav");
    o.user = "alice";
    o.password = kamailio.Password("alice");
    o.registrar = kamailio.HostPort();
    ASSERT_TRUE(phone.Start(o)) << phone.Log();
    ASSERT_TRUE(kamailio.WaitRegistered("alice", 20s)) << phone.Log() << kamailio.Log();
    Outsider outsider(phone.RtpBasePort());
    ASSERT_TRUE(outsider.Bound()) << "127.0.0.3 cannot be bound here";
    std::this_thread::sleep_for(500ms);  // the outsider's stream is under way before the INVITE
    // A later start hands the running phone the dial string and ends with 255.
    ASSERT_EQ(phone.StartAgain({"sip:carol@127.0.0.2:" + std::to_string(sipp.Port())}), 255) << phone.Log();

    // The callee starts sending as the 200 goes, to the port of our offer.
    int port = 0;
    ASSERT_TRUE(vtest::WaitFor([&] { return sipp.Messages().find("SIP/2.0 200") != std::string::npos; }, 30s, 5ms))
        << sipp.Report() << phone.Log() << kamailio.Log();
    port = MediaPortAfter(sipp.Messages(), "INVITE sip:");
    ASSERT_GT(port, 0) << sipp.Report();
    const TPeerFigures f = StreamFromNat(nat, port, outsider);
    outsider.Stop();
    std::printf("%s\n", Describe(f).c_str());
    ASSERT_GT(f.toPeer, 0) << Describe(f) << "\n" << phone.Log() << sipp.Report();
    EXPECT_LT(f.followedMs, 1500) << Describe(f);
    EXPECT_EQ(f.toOutsider, 0) << Describe(f) << "\n" << phone.Log();
    EXPECT_EQ(sipp.Wait(30s), 0) << sipp.Report();
    EXPECT_EQ(phone.Stop(), 0) << phone.Log();
}

// A caller behind a NAT calls the phone through kamailio (its Via and SDP name its inner
// address; kamailio stamps where it saw it); its media comes from its NAT on another port; an
// outsider has been streaming to the phone's media ports since before the INVITE. The phone
// follows the caller and sends the outsider nothing, not even while it rings.
TEST(E2EMediaSource, ACallWeReceiveFollowsTheCallerNotAnOutsiderStreamingSinceBeforeTheInvite) {
    if (vtest::FindProgram("kamailio").empty() || vtest::FindProgram("sipp").empty())
        GTEST_SKIP() << "kamailio or sipp is not installed";
    vtest::TempDir network;
    std::string error;
    if (!vtest::EnterOwnNetwork(network, &error)) GTEST_SKIP() << error;
    MediaSocket nat(kFarNat);
    if (nat.Port() == 0) GTEST_SKIP() << "127.0.0.2 cannot be bound here";
    vtest::KamailioPeer kamailio;
    vtest::KamailioPeer::Options ko;
    ko.authenticateCalls = false;
    ASSERT_TRUE(kamailio.Start(ko)) << kamailio.Error();
    vtest::TempDir dir;
    ASSERT_TRUE(vtest::WriteWav(dir.File("say.wav"), vtest::Tone(440, 8000, 8000 * 30), 8000));
    vtest::PhoneProcess phone;
    vtest::PhoneProcess::Options o;
    o.captureWav = dir.File("say.wav");
    o.user = "bob";
    o.password = kamailio.Password("bob");
    o.registrar = kamailio.HostPort();
    o.autoAnswer = true;
    ASSERT_TRUE(phone.Start(o)) << phone.Log();
    ASSERT_TRUE(kamailio.WaitRegistered("bob", 20s)) << phone.Log() << kamailio.Log();
    Outsider outsider(phone.RtpBasePort());
    ASSERT_TRUE(outsider.Bound()) << "127.0.0.3 cannot be bound here";
    std::this_thread::sleep_for(500ms);  // the outsider's stream is under way before the INVITE

    vtest::SippPeer sipp;
    vtest::SippPeer::Options so;
    so.scenario = "e2e_nat_caller_uac.xml";
    so.target = kamailio.HostPort();
    so.service = "bob";
    so.keys = {{"inner", "100.64.77.5"}};
    so.extraArgs = {"-i", "127.0.0.2"};
    so.timeout = 60s;
    ASSERT_TRUE(sipp.Start(so)) << sipp.Error();
    ASSERT_TRUE(vtest::WaitFor([&] { return MediaPortAfter(sipp.Messages(), "SIP/2.0 200") != 0; }, 30s, 5ms))
        << sipp.Report() << phone.Log() << kamailio.Log();
    const int port = MediaPortAfter(sipp.Messages(), "SIP/2.0 200");
    const TPeerFigures f = StreamFromNat(nat, port, outsider);
    outsider.Stop();
    std::printf("%s\n", Describe(f).c_str());
    ASSERT_GT(f.toPeer, 0) << Describe(f) << "\n" << phone.Log() << sipp.Report();
    EXPECT_LT(f.followedMs, 1500) << Describe(f);
    EXPECT_EQ(f.toOutsider, 0) << Describe(f) << "\n" << phone.Log();
    EXPECT_EQ(sipp.Wait(30s), 0) << sipp.Report();
    EXPECT_EQ(phone.Stop(), 0) << phone.Log();
}

// The phone calls a far end that forks: both forks answer 183 at once with SDPs naming inner
// addresses, before any media; fork A's media comes from its NAT (a 500 Hz tone while it is set
// up, 700 Hz once answered), fork B sends nothing; fork A answers. The answer is heard, and our
// RTP reaches its NAT.
TEST(E2EMediaSource, ForksNamingInnerAddressesTheAnswerIsHeardAndSentTo) {
    if (vtest::FindProgram("sipp").empty()) GTEST_SKIP() << "sipp is not installed";
    vtest::TempDir network;
    std::string error;
    if (!vtest::EnterOwnNetwork(network, &error)) GTEST_SKIP() << error;
    MediaSocket nat(kFarNat);
    if (nat.Port() == 0) GTEST_SKIP() << "127.0.0.2 cannot be bound here";
    vtest::SippPeer sipp;
    vtest::SippPeer::Options so;
    so.scenario = "e2e_inner_forks_uas.xml";
    so.keys = {{"inner_a", "100.64.77.7"}, {"inner_b", "100.64.77.8"}};
    so.timeout = 60s;
    ASSERT_TRUE(sipp.Start(so)) << sipp.Error();
    vtest::TempDir dir;
    ASSERT_TRUE(vtest::WriteWav(dir.File("say.wav"), vtest::Tone(440, 8000, 8000 * 30), 8000));
    vtest::PhoneProcess phone;
    vtest::PhoneProcess::Options o;
    o.captureWav = dir.File("say.wav");
    o.user = "alice";
    o.registrar = sipp.HostPort();
    o.shouldRegister = false;
    ASSERT_TRUE(phone.Start(o, {"bob"})) << phone.Log();

    // Both 183s have gone: fork A's early media starts, the answer's follows the 200.
    ASSERT_TRUE(vtest::WaitFor([&] { return sipp.Messages().find("SIPpForkB") != std::string::npos; }, 30s, 5ms))
        << sipp.Report() << phone.Log();
    const int port = MediaPortAfter(sipp.Messages(), "INVITE sip:");
    ASSERT_GT(port, 0) << sipp.Report();
    Clock::time_point answered{}, firstOurs{};
    int afterAnswer = 0, oursAtAnswer = 0;
    const Clock::time_point start = Clock::now();
    for (int tick = 0; afterAnswer < 150 && tick < 1500; ++tick) {
        std::this_thread::sleep_until(start + tick * 20ms);
        if (afterAnswer == 0 && sipp.Messages().find("SIP/2.0 200") != std::string::npos) {
            answered = Clock::now();
            oursAtAnswer = nat.received;
        }
        const bool answer = answered != Clock::time_point{};
        nat.SendTone(port, static_cast<uint16_t>(100 + tick), 0xF02CA000, answer ? kAnswerHz : kEarlyHz);
        afterAnswer += answer ? 1 : 0;
        const int before = nat.received;
        nat.Drain(Clock::now());
        if (answer && before == oursAtAnswer && nat.received > oursAtAnswer) firstOurs = Clock::now();
    }
    ASSERT_EQ(afterAnswer, 150) << "no answer\n" << sipp.Report() << phone.Log();
    ASSERT_TRUE(phone.WaitLog("line: NotifyLineHungUp", 30s)) << phone.Log() << sipp.Report();
    vtest::WavAudio wav;
    ASSERT_TRUE(vtest::ReadWav(phone.PlaybackWav(), &wav)) << phone.Log();
    const double heard = static_cast<double>(vtest::BlocksOfTone(wav.samples, kAnswerHz)) * 0.02;
    const int oursAfterAnswer = nat.received - oursAtAnswer;
    const long long firstMs = oursAfterAnswer > 0 ? Ms(firstOurs - answered) : -1;
    char figures[256];
    std::snprintf(figures, sizeof figures,
                  "the answer heard %.2f s of 3.00; our RTP: %d packets to its NAT after the answer, the first "
                  "%lld ms after it",
                  heard, oursAfterAnswer, firstMs);
    std::printf("%s\n", figures);
    EXPECT_GE(heard, 2.5) << figures << "\n" << phone.Log() << sipp.Report();
    ASSERT_GT(oursAfterAnswer, 0) << figures << "\n" << phone.Log();
    EXPECT_LT(firstMs, 1000) << figures;
    EXPECT_EQ(sipp.Wait(30s), 0) << sipp.Report();
    EXPECT_EQ(phone.Stop(), 0) << phone.Log();
}

}  // namespace media_source_e2e
