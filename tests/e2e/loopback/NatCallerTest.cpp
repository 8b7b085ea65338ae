// A caller behind a NAT reached through a proxy, against the real program registered to
// kamailio: the caller's INVITE comes through kamailio, its Via and SDP name its inner address,
// and its media comes from its NAT's public address (another address and port than the SDP
// names) while an outsider streams to the phone first, from while it rings. The phone must
// follow the caller, whose address kamailio stamped on the caller's Via, and stop sending to
// the outsider. The test runs in a network namespace of its own: whatever goes to the
// caller's inner address (kamailio's requests to its Contact, our media before the caller is
// followed) ends on an interface nobody reads.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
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

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The caller's inner address (RFC 6598, on none of the test machine's networks) and the
// loopback addresses that play its NAT and the outsider.
constexpr const char* kInner = "100.64.77.5";
constexpr uint32_t kCallerNat = 0x7F000002;  // 127.0.0.2
constexpr uint32_t kOutsider = 0x7F000003;   // 127.0.0.3

// A UDP socket on one loopback address that counts the RTP sent to it.
class Udp {
public:
    explicit Udp(uint32_t host) : m_socket(0, host) {}
    int Port() const { return m_socket.Port(); }
    void SendTo(int port, const std::string& data) { m_socket.SendTo(data, port); }
    // The RTP datagrams waiting (version 2), counted without waiting; the time of the first.
    void Drain(Clock::time_point now) {
        for (std::string d; !(d = m_socket.Receive(std::chrono::milliseconds(0))).empty();) {
            if (d.size() < 12 || (static_cast<uint8_t>(d[0]) >> 6) != 2 || (d[1] & 0x7F) >= 72) continue;
            if (received++ == 0) first = now;
            last = now;
        }
    }
    int received = 0;
    Clock::time_point first, last;

private:
    vtest::LoopbackUdp m_socket;
};

std::string Rtp(uint16_t sequence, uint32_t ssrc) {
    std::string p(12 + 160, static_cast<char>(0xFF));  // PCMU silence
    p[0] = static_cast<char>(0x80);
    p[1] = 0;
    p[2] = static_cast<char>(sequence >> 8);
    p[3] = static_cast<char>(sequence);
    const uint32_t ts = sequence * 160u;
    for (int i = 0; i < 4; ++i) {
        p[4 + i] = static_cast<char>(ts >> (24 - 8 * i));
        p[8 + i] = static_cast<char>(ssrc >> (24 - 8 * i));
    }
    return p;
}

// The media port of the phone's answer in sipp's trace.
int AnswerPort(const std::string& messages) {
    const size_t ok = messages.find("SIP/2.0 200");
    const size_t m = ok == std::string::npos ? ok : messages.find("m=audio ", ok);
    return m == std::string::npos ? 0 : std::atoi(messages.c_str() + m + 8);
}

TEST(E2ENatCaller, TheCallerThroughAProxyIsFollowedNotAnOutsiderStreamingFirst) {
    if (vtest::FindProgram("kamailio").empty() || vtest::FindProgram("sipp").empty())
        GTEST_SKIP() << "kamailio or sipp is not installed";
    vtest::TempDir network;
    std::string error;
    if (!vtest::EnterOwnNetwork(network, &error)) GTEST_SKIP() << error;
    Udp caller(kCallerNat), outsider(kOutsider);
    if (caller.Port() == 0 || outsider.Port() == 0) GTEST_SKIP() << "127.0.0.2 or 127.0.0.3 cannot be bound here";
    vtest::KamailioPeer kamailio;
    vtest::KamailioPeer::Options ko;
    ko.authenticateCalls = false;
    ASSERT_TRUE(kamailio.Start(ko)) << kamailio.Error();
    // The phone says a tone all along, so its RTP flows steadily.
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

    // The caller's signalling leaves from its NAT's address too: kamailio stamps that.
    vtest::SippPeer sipp;
    vtest::SippPeer::Options so;
    so.scenario = "e2e_nat_caller_uac.xml";
    so.target = kamailio.HostPort();
    so.service = "bob";
    so.keys = {{"inner", kInner}};
    so.extraArgs = {"-i", "127.0.0.2"};
    so.timeout = 60s;
    ASSERT_TRUE(sipp.Start(so)) << sipp.Error();
    // The outsider streams while the phone rings (to each port its lines may take), so it is
    // followed before the answer and nothing of ours goes to the caller's inner address.
    const Clock::time_point ringing = Clock::now();
    uint16_t outsiderSequence = 5000;
    int port = 0;
    for (int tick = 0; (port = AnswerPort(sipp.Messages())) == 0 && tick < 1500; ++tick) {
        std::this_thread::sleep_until(ringing + tick * 20ms);
        for (int p = 0; p < vtest::PhoneProcess::kRtpPortCount; p += 2)
            outsider.SendTo(phone.RtpBasePort() + p, Rtp(outsiderSequence, 0x0BADF00D));
        ++outsiderSequence;
    }
    ASSERT_GT(port, 0) << sipp.Report() << phone.Log() << kamailio.Log();

    // Then to the answer's port for four seconds at 20 ms, the caller from half a second on.
    const Clock::time_point start = Clock::now();
    Clock::time_point callerStart{}, callerFollowed{};
    int outsiderAfterFollow = -1;
    for (int tick = 0; tick < 225; ++tick) {
        std::this_thread::sleep_until(start + tick * 20ms);
        const Clock::time_point now = Clock::now();
        if (tick < 200) outsider.SendTo(port, Rtp(outsiderSequence++, 0x0BADF00D));
        if (tick >= 25) {
            if (tick == 25) callerStart = now;
            caller.SendTo(port, Rtp(static_cast<uint16_t>(100 + tick), 0xCA11E200));
        }
        caller.Drain(now);
        outsider.Drain(now);
        if (caller.received > 0 && outsiderAfterFollow < 0) {
            callerFollowed = caller.first;
            outsiderAfterFollow = outsider.received;
        }
    }
    const auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    const std::string figures =
        "our RTP: " + std::to_string(caller.received) + " packets to the caller, " + std::to_string(outsider.received) +
        " to the outsider (" + std::to_string(outsiderAfterFollow) +
        " before the caller was followed); the caller followed " +
        (caller.received > 0 ? std::to_string(ms(callerFollowed - callerStart)) + " ms after its first packet"
                             : std::string("never"));
    std::printf("%s\n", figures.c_str());
    ASSERT_GT(caller.received, 0) << figures << "\n" << phone.Log() << sipp.Report();
    // Followed within 1.5 s of its first packet (a run of ten, and a loaded machine's lag).
    EXPECT_LT(ms(callerFollowed - callerStart), 1500) << figures;
    // Once the caller is followed, nothing more goes to the outsider, which goes on sending.
    EXPECT_EQ(outsider.received, outsiderAfterFollow) << figures;
    EXPECT_EQ(sipp.Wait(30s), 0) << sipp.Report();
    EXPECT_TRUE(phone.WaitLog("line: NotifyLineHungUp", 20s)) << phone.Log();
    EXPECT_EQ(phone.Stop(), 0) << phone.Log();
}

}  // namespace
