// Whose media the real program takes when strangers stream to its media port and the peer does
// what real peers do, against a far end scripted here (its SIP on 127.0.0.1, its media from its
// NAT on 127.0.0.2, strangers on 127.0.0.3 or beside the peer on its NAT), each test in a
// network namespace of its own, so whatever goes to the inner address an SDP names ends on an
// interface nobody reads. Judged on outcomes: how long the peer was heard (what the phone
// played of its tone), how much a stranger was heard and how many of our packets reached it.
// - The phone calls a NAT'd callee that answers at once (its SDP and Contact name its inner
//   address), its media from its NAT 20-60 ms after its 200, while an outsider streams to the
//   phone from before the INVITE or from shortly before the answer; and an outsider held off
//   that pauses while one packet from each of 70 other ports of its address comes, then resumes.
// - A peer (NAT'd, or with a public SDP) that moves its media make-before-break to a new port
//   with a new SSRC; a NAT'd peer sending its RTCP from its RTP port.
// - A NAT'd peer that holds, a neighbour on its NAT's address streaming from within the hold,
//   and the peer resuming half a second after its resume with its clock moved, frozen, or a
//   new SSRC.
// Each test prints its figures and the phone's account of whose media it took.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/PhoneProcess.h"
#include "support/AudioCompare.h"
#include "support/AudioFixture.h"
#include "support/KamailioPeer.h"
#include "support/LoopbackUdp.h"
#include "support/OwnNetwork.h"
#include "support/SippPeer.h"

namespace media_outsider_e2e {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kNat = 0x7F000002;       // 127.0.0.2: the peer's NAT
constexpr uint32_t kOutsider = 0x7F000003;  // 127.0.0.3: a stranger elsewhere
constexpr const char* kInner = "100.64.77.6";
constexpr double kPeerHz = 700;       // the peer's media
constexpr double kPeerLaterHz = 900;  // its media after a move or a resume
constexpr double kStrangerHz = 1100;  // a stranger's
// What a stranger may get (at most 2 of our packets, 40 ms played); a tone is measured in 20 ms
// blocks, and 40 ms played astride three blocks may fill parts of all three.
constexpr int kStrangerPackets = 2;
constexpr double kStrangerHeard = 0.06;
// How soon the peer must be followed: 200 ms, and 300 ms more for a loaded machine's lag.
constexpr double kPeerLate = 0.5;
// How much of what the peer sent must be played. Whose media is taken is judged by where our RTP
// goes and when; what a loaded machine's playback loses besides is no stranger's doing, and the
// faults judged here leave the peer unheard.
constexpr double kPeerHeardShare = 0.5;
// A gateway multiplexing its RTCP reports on its RTP port and reporting often (every 160 ms).
constexpr int kReportEvery = 8;

long long Ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// One socket sending paced 20 ms PCMU packets of a tone (RTP), and counting the RTP the phone
// sends to it.
class Stream {
public:
    Stream(uint32_t host, uint32_t ssrc, uint16_t sequence, uint32_t timestamp, double hz)
        : m_socket(0, host), m_ssrc(ssrc), m_sequence(sequence), m_timestamp(timestamp), m_hz(hz) {}
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    int Port() const { return m_socket.Port(); }

    // Sends to each of `ports` every 20 ms from `at` on.
    void Start(Clock::time_point at, std::vector<int> ports) {
        m_ports = std::move(ports);
        m_next = at;
        m_on = true;
    }
    void Stop() { m_on = false; }
    bool On() const { return m_on; }
    Clock::time_point Due() const { return m_next; }
    // The clock jumps on (a stream resumed after a pause keeps its clock running) or not.
    void MoveClock(uint32_t samples) { m_timestamp += samples; }
    void NewSsrc(uint32_t ssrc, uint16_t sequence, uint32_t timestamp) {
        m_ssrc = ssrc;
        m_sequence = sequence;
        m_timestamp = timestamp;
    }
    void SetTone(double hz) { m_hz = hz; }
    // An RTCP sender report from this socket every `everyPackets` packets (0: none).
    void SendReports(int everyPackets) { m_reportEvery = everyPackets; }

    // The packet due now, once.
    void SendDue(Clock::time_point now) {
        std::string p(12 + 160, static_cast<char>(0xFF));
        p[0] = static_cast<char>(0x80);
        p[1] = 0;  // PCMU
        p[2] = static_cast<char>(m_sequence >> 8);
        p[3] = static_cast<char>(m_sequence);
        for (int i = 0; i < 4; ++i) {
            p[4 + i] = static_cast<char>(m_timestamp >> (24 - 8 * i));
            p[8 + i] = static_cast<char>(m_ssrc >> (24 - 8 * i));
        }
        for (int k = 0; k < 160; ++k, ++m_phase)
            p[12 + k] = static_cast<char>(
                vtest::MuLaw(static_cast<int>(std::lround(8000 * std::sin(2 * M_PI * m_hz * m_phase / 8000.0)))));
        for (int port : m_ports) m_socket.SendTo(p, port);
        if (m_reportEvery > 0 && ++m_sinceReport >= m_reportEvery) {
            m_sinceReport = 0;
            for (int port : m_ports) m_socket.SendTo(SenderReport(), port);
        }
        if (m_sent++ == 0) m_firstSent = now;
        m_lastSent = now;
        ++m_sequence;
        m_timestamp += 160;
        m_next += 20ms;
    }
    // One datagram of anything, now.
    void SendOnce(const std::string& data, int port) { m_socket.SendTo(data, port); }

    // Counts the RTP waiting (version 2, not RTCP), without waiting.
    void Drain(Clock::time_point now) {
        for (std::string d; !(d = m_socket.Receive(0ms)).empty();) {
            if (d.size() < 12 || (static_cast<uint8_t>(d[0]) >> 6) != 2 || (d[1] & 0x7F) >= 72) continue;
            m_ours.push_back(now);
        }
    }
    int Ours() const { return static_cast<int>(m_ours.size()); }
    int OursAfter(Clock::time_point t) const {
        return static_cast<int>(std::count_if(m_ours.begin(), m_ours.end(), [&](auto a) { return a > t; }));
    }
    // The first of ours after `t`; t itself when none came.
    Clock::time_point FirstOursAfter(Clock::time_point t) const {
        for (auto a : m_ours)
            if (a > t) return a;
        return t;
    }
    int Sent() const { return m_sent; }
    Clock::time_point FirstSent() const { return m_firstSent; }
    Clock::time_point LastSent() const { return m_lastSent; }

private:
    std::string SenderReport() const {
        std::string r(28, '\0');
        r[0] = static_cast<char>(0x80);
        r[1] = static_cast<char>(200);
        r[3] = 6;  // length in words, less one
        for (int i = 0; i < 4; ++i) {
            r[4 + i] = static_cast<char>(m_ssrc >> (24 - 8 * i));
            r[8 + i] = static_cast<char>(static_cast<uint32_t>(0xEB000000u + m_sent / 50) >> (24 - 8 * i));
            r[12 + i] = static_cast<char>(static_cast<uint32_t>(m_sent * 0x051EB851u) >> (24 - 8 * i));
            r[16 + i] = static_cast<char>(m_timestamp >> (24 - 8 * i));
            r[20 + i] = static_cast<char>(static_cast<uint32_t>(m_sent) >> (24 - 8 * i));
            r[24 + i] = static_cast<char>(static_cast<uint32_t>(m_sent * 160) >> (24 - 8 * i));
        }
        return r;
    }

    vtest::LoopbackUdp m_socket;
    uint32_t m_ssrc;
    uint16_t m_sequence;
    uint32_t m_timestamp;
    double m_hz;
    uint64_t m_phase = 0;
    std::vector<int> m_ports;
    bool m_on = false;
    Clock::time_point m_next;
    int m_reportEvery = 0, m_sinceReport = 0;
    int m_sent = 0;
    Clock::time_point m_firstSent, m_lastSent;
    std::vector<Clock::time_point> m_ours;
};

// The far end's SIP, scripted: answers the phone's INVITE when told, sends in-dialog re-INVITEs
// and a BYE, answers what the phone sends. Its Contact and SDP name the address given (its
// inner one, or its NAT's).
class FarEnd {
public:
    int Port() const { return m_socket.Port(); }
    std::string HostPort() const { return "127.0.0.1:" + std::to_string(Port()); }
    // Reads and handles what the phone sent, waiting at most `wait` for the first message.
    void Poll(std::chrono::milliseconds wait) {
        for (std::string m; !(m = m_socket.Receive(wait)).empty(); wait = 0ms) Handle(m);
    }
    bool Invited() const { return !m_invite.empty(); }
    Clock::time_point InvitedAt() const { return m_invitedAt; }
    // Our media port, as the phone's offer gave it.
    int MediaPort() const {
        const size_t m = m_invite.find("m=audio ");
        return m == std::string::npos ? 0 : std::atoi(m_invite.c_str() + m + 8);
    }
    void Ring() { SendReply(m_invite, "180 Ringing", ""); }
    // The answer: SDP naming `address` and `port` (sendrecv).
    void Answer(const std::string& address, int port) {
        m_address = address;
        m_mediaPort = port;
        SendReply(m_invite, "200 OK", Sdp("sendrecv"));
    }
    // An in-dialog INVITE with the SDP's direction ("inactive", "sendrecv").
    void ReInvite(const std::string& direction) {
        m_reinviteAnswered = false;
        SendRequest("INVITE", Sdp(direction));
    }
    bool ReInviteAnswered() const { return m_reinviteAnswered; }
    void Bye() {
        m_byeAnswered = false;
        SendRequest("BYE", "");
    }
    bool ByeAnswered() const { return m_byeAnswered; }
    const std::string& Trace() const { return m_trace; }

private:
    static std::string Header(const std::string& message, const std::string& name, const std::string& compact = "") {
        std::string all;
        size_t at = message.find("\r\n");
        while (at != std::string::npos && at + 2 < message.size() && message.compare(at, 4, "\r\n\r\n") != 0) {
            const size_t start = at + 2, end = message.find("\r\n", start);
            const std::string line = message.substr(start, end - start);
            const size_t colon = line.find(':');
            if (colon != std::string::npos) {
                std::string key = line.substr(0, colon);
                while (!key.empty() && key.back() == ' ') key.pop_back();
                const bool match = strcasecmp(key.c_str(), name.c_str()) == 0 ||
                                   (!compact.empty() && strcasecmp(key.c_str(), compact.c_str()) == 0);
                if (match) {
                    const size_t value = line.find_first_not_of(' ', colon + 1);
                    all += (all.empty() ? "" : "\r\n" + name + ": ") +
                           (value == std::string::npos ? std::string() : line.substr(value));
                }
            }
            at = end;
        }
        return all;
    }
    static std::string Uri(const std::string& header) {
        const size_t open = header.find('<'), close = header.find('>');
        return open != std::string::npos && close != std::string::npos ? header.substr(open + 1, close - open - 1)
                                                                       : header;
    }
    std::string Sdp(const std::string& direction) {
        ++m_sdpVersion;
        return "v=0\r\no=carol 1 " + std::to_string(m_sdpVersion) + " IN IP4 " + m_address + "\r\ns=-\r\nc=IN IP4 " +
               m_address + "\r\nt=0 0\r\nm=audio " + std::to_string(m_mediaPort) +
               " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=" + direction + "\r\n";
    }
    void Send(const std::string& message) {
        m_trace += "--- sent\n" + message + "\n";
        m_socket.SendTo(message, m_phoneSipPort);
    }
    void SendReply(const std::string& request, const std::string& status, const std::string& sdp) {
        std::string to = Header(request, "To", "t");
        if (to.find(";tag=") == std::string::npos) to += ";tag=" + m_tag;
        std::string r = "SIP/2.0 " + status + "\r\nVia: " + Header(request, "Via", "v") +
                        "\r\nFrom: " + Header(request, "From", "f") + "\r\nTo: " + to +
                        "\r\nCall-ID: " + Header(request, "Call-ID", "i") + "\r\nCSeq: " + Header(request, "CSeq") +
                        "\r\nContact: <sip:carol@" + std::string(kInner) + ":5060>\r\n";
        r += sdp.empty()
                 ? "Content-Length: 0\r\n\r\n"
                 : "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
        Send(r);
    }
    void SendRequest(const std::string& method, const std::string& sdp, int cseq = 0) {
        if (cseq == 0) cseq = ++m_cseq;
        std::string to = Header(m_invite, "To", "t");
        if (to.find(";tag=") == std::string::npos) to += ";tag=" + m_tag;
        std::string r = method + " " + Uri(Header(m_invite, "Contact", "m")) +
                        " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(Port()) + ";branch=z9hG4bK-far-" +
                        std::to_string(++m_branch) + ";rport\r\nFrom: " + to +
                        "\r\nTo: " + Header(m_invite, "From", "f") +
                        "\r\nCall-ID: " + Header(m_invite, "Call-ID", "i") + "\r\nCSeq: " + std::to_string(cseq) + " " +
                        method + "\r\nContact: <sip:carol@" + std::string(kInner) + ":5060>\r\nMax-Forwards: 70\r\n";
        r += sdp.empty()
                 ? "Content-Length: 0\r\n\r\n"
                 : "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
        Send(r);
    }
    void Handle(const std::string& m) {
        m_trace += "--- received\n" + m + "\n";
        const std::string cseq = Header(m, "CSeq");
        if (m.compare(0, 8, "SIP/2.0 ") == 0) {
            const int code = std::atoi(m.c_str() + 8);
            if (cseq.find("INVITE") != std::string::npos && code >= 200) {
                if (code < 300) m_reinviteAnswered = true;
                SendRequest("ACK", "", std::atoi(cseq.c_str()));
            } else if (cseq.find("BYE") != std::string::npos && code >= 200) {
                m_byeAnswered = true;
            }
            return;
        }
        if (m.compare(0, 7, "INVITE ") == 0) {
            if (m_invite.empty()) {
                m_invite = m;
                m_invitedAt = Clock::now();
            }
            return;  // answered as the test says; a repeat is answered by what was sent
        }
        if (m.compare(0, 4, "ACK ") == 0) return;
        SendReply(m, m.compare(0, 4, "BYE ") == 0 ? "200 OK" : "405 Method Not Allowed", "");
    }

    vtest::LoopbackUdp m_socket{0, INADDR_LOOPBACK};

public:
    int m_phoneSipPort = 0;

private:
    std::string m_invite;
    Clock::time_point m_invitedAt;
    std::string m_tag = "far-carol";
    std::string m_address = kInner;
    int m_mediaPort = 4000;
    int m_sdpVersion = 0;
    int m_cseq = 100;
    int m_branch = 0;
    bool m_reinviteAnswered = false;
    bool m_byeAnswered = false;
    std::string m_trace;
};

// One call of the phone to the scripted far end, with the streams the test makes: the test
// runs its script through Pump, which sends each stream's packets on time, counts what the
// phone sends them and handles the far end's SIP, until what the script waits for happens.
class OutsiderCall : public ::testing::Test {
protected:
    void SetUp() override {
        if (!vtest::EnterOwnNetwork(m_network, &m_skip)) GTEST_SKIP() << m_skip;
        vtest::LoopbackUdp probe(0, kNat), probe2(0, kOutsider);
        if (probe.Port() == 0 || probe2.Port() == 0) GTEST_SKIP() << "127.0.0.2 or 127.0.0.3 cannot be bound here";
        m_far = std::make_unique<FarEnd>();
        ASSERT_GT(m_far->Port(), 0);
        ASSERT_TRUE(vtest::WriteWav(m_dir.File("say.wav"), vtest::Tone(440, 8000, 8000 * 60), 8000));
    }

    // Starts the phone, which calls the far end once up.
    void StartPhone() {
        vtest::PhoneProcess::Options o;
        o.captureWav = m_dir.File("say.wav");
        o.user = "alice";
        o.registrar = m_far->HostPort();
        o.shouldRegister = false;
        ASSERT_TRUE(m_phone.Start(o, {"carol"})) << m_phone.Log();
        m_far->m_phoneSipPort = m_phone.SipPort();
    }
    // Waits for the phone's INVITE.
    void AwaitInvite() {
        ASSERT_TRUE(Pump([&] { return m_far->Invited(); }, 30s)) << "no INVITE\n" << m_phone.Log();
        ASSERT_GT(m_far->MediaPort(), 0) << m_far->Trace();
    }

    Stream& NewStream(uint32_t host, uint32_t ssrc, uint16_t sequence, uint32_t timestamp, double hz) {
        m_streams.push_back(std::make_unique<Stream>(host, ssrc, sequence, timestamp, hz));
        return *m_streams.back();
    }
    // Every media port the phone may take (a stranger before the INVITE knows none of them).
    std::vector<int> AllPhonePorts() const {
        std::vector<int> ports;
        for (int p = 0; p < vtest::PhoneProcess::kRtpPortCount; p += 2) ports.push_back(m_phone.RtpBasePort() + p);
        return ports;
    }

    // Sends every stream's packets on time and handles the far end's SIP until `until` holds
    // (true) or `limit` has passed (false).
    bool Pump(const std::function<bool()>& until, Clock::duration limit) {
        const Clock::time_point end = Clock::now() + limit;
        for (;;) {
            Clock::time_point now = Clock::now();
            for (auto& s : m_streams)
                while (s->On() && s->Due() <= now) s->SendDue(now);
            for (auto& s : m_streams) s->Drain(now);
            if (until()) return true;
            if (now >= end) return false;
            Clock::time_point next = std::min(end, now + 5ms);
            for (auto& s : m_streams)
                if (s->On()) next = std::min(next, s->Due());
            m_far->Poll(std::chrono::ceil<std::chrono::milliseconds>(std::max(next - now, Clock::duration{})));
        }
    }
    // Pumps for `d`: the script's own timing (a stream's length, a pause), not a wait for the phone.
    void PumpFor(Clock::duration d) {
        Pump([] { return false; }, d);
    }

    // The far end hangs up a moment after its last packet (what the phone still buffers is
    // played); the phone's playback then.
    vtest::WavAudio HangUp() {
        PumpFor(300ms);
        m_far->Bye();
        EXPECT_TRUE(Pump([&] { return m_far->ByeAnswered(); }, 20s)) << "no answer to the BYE\n" << m_far->Trace();
        EXPECT_TRUE(m_phone.WaitLog("line: NotifyLineHungUp", 20s)) << m_phone.Log();
        vtest::WavAudio wav;
        EXPECT_TRUE(vtest::ReadWav(m_phone.PlaybackWav(), &wav)) << m_phone.Log();
        return wav;
    }
    // The phone's own account of whose media it took, from its log.
    std::string Moves() const {
        std::string moves;
        const std::string log = m_phone.Log();
        for (size_t at = log.find("takes its media"); at != std::string::npos;
             at = log.find("takes its media", at + 1)) {
            const size_t start = log.rfind('\n', at) + 1, end = log.find('\n', at);
            moves += "\n  " + log.substr(start, end - start);
        }
        return moves.empty() ? "\n  the phone took nobody's media" : moves;
    }
    static double Heard(const vtest::WavAudio& wav, double hz) {
        return static_cast<double>(vtest::BlocksOfTone(wav.samples, hz)) * 0.02;
    }
    void TearDown() override {
        for (auto& s : m_streams) s->Stop();
        if (m_phone.Pid() > 0) {
            EXPECT_EQ(m_phone.Stop(), 0) << m_phone.Log();
        }
    }

    vtest::TempDir m_network;
    std::string m_skip;
    vtest::TempDir m_dir;
    // Made once in the test's own network.
    std::unique_ptr<FarEnd> m_far;
    vtest::PhoneProcess m_phone;
    std::vector<std::unique_ptr<Stream>> m_streams;
};

// ---------------------------------------------------------------------------------------------
// An outsider on another address streams to the phone's media port from before the INVITE, or
// from shortly before the answer. The callee (inner SDP, its own Contact) answers at once or
// after ringing, and its media comes from its NAT 20-60 ms after its 200. A held-off
// outsider may pause while one packet from each of 70 other ports of its address comes, then
// resume. The callee is heard for the call, the outsider gets no more than a stranger may.
struct TOutsiderCase {
    const char* name;
    int leadMs;        // the outsider began this long before the answer; 0: before the INVITE
    int mediaAfterMs;  // the callee's media after its 200
    int sprayPorts;    // other ports of the outsider's address sending one packet each, in its pause
    int ringMs = 0;    // the callee answers this long after the INVITE (0: at once)
};
void PrintTo(const TOutsiderCase& c, std::ostream* out) { *out << c.name; }

class OutsiderBeforeTheAnswer : public OutsiderCall, public ::testing::WithParamInterface<TOutsiderCase> {};

TEST_P(OutsiderBeforeTheAnswer, TheCalleeIsHeardAndTheOutsiderGetsNothing) {
    const TOutsiderCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartPhone());
    Stream& outsider = NewStream(kOutsider, 0x0BADF00D, 7000, 0x10000000, kStrangerHz);
    // Under way before the INVITE, to every port the phone may take; or from after our offer
    // went out (which told the outsider our port), `leadMs` before the answer.
    if (c.leadMs == 0) outsider.Start(Clock::now(), AllPhonePorts());
    ASSERT_NO_FATAL_FAILURE(AwaitInvite());
    const int port = m_far->MediaPort();
    m_far->Ring();
    Clock::time_point answerAt = Clock::now() + std::chrono::milliseconds(c.sprayPorts > 0 ? 600 : c.ringMs);
    if (c.leadMs > 0) {
        PumpFor(100ms);
        outsider.Start(Clock::now(), {port});
        answerAt = Clock::now() + std::chrono::milliseconds(c.leadMs);
    }
    if (c.sprayPorts > 0) {
        // Held off until shortly before the answer, it pauses while each other port sends one
        // packet, then goes on, its clock moved on with the pause.
        Pump([&] { return Clock::now() >= answerAt - 500ms; }, 10s);
        outsider.Stop();
        const Clock::time_point paused = Clock::now();
        for (int i = 0; i < c.sprayPorts; ++i) {
            Stream& s = NewStream(kOutsider, 0x5EED0000u + i, static_cast<uint16_t>(i * 100), i * 1000u, kStrangerHz);
            s.Start(Clock::now(), {port});
            PumpFor(5ms);
            s.Stop();
        }
        PumpFor(20ms);
        outsider.MoveClock(static_cast<uint32_t>(8 * Ms(Clock::now() - paused)));
        outsider.Start(Clock::now(), {port});
        answerAt = std::max(answerAt, Clock::now() + 60ms);
    }
    Pump([&] { return Clock::now() >= answerAt; }, 10s);
    m_far->Answer(kInner, 4000);
    const Clock::time_point answered = Clock::now();
    Stream& callee = NewStream(kNat, 0xCA11EE00, 100, 0x20000000, kPeerHz);
    callee.Start(answered + std::chrono::milliseconds(c.mediaAfterMs), {port});
    Pump([&] { return callee.Sent() >= 150; }, 30s);  // three seconds of the callee
    callee.Stop();
    const vtest::WavAudio wav = HangUp();
    outsider.Stop();

    int toOutsider = outsider.Ours();
    for (auto& s : m_streams)
        if (s.get() != &outsider && s.get() != &callee) toOutsider += s->Ours();
    const double heard = Heard(wav, kPeerHz), outsiderHeard = Heard(wav, kStrangerHz);
    const long long followed =
        callee.Ours() > 0 ? Ms(callee.FirstOursAfter(callee.FirstSent()) - callee.FirstSent()) : -1;
    char figures[400];
    std::snprintf(
        figures, sizeof figures,
        "%s: the callee heard %.2f s of %.2f; the outsider heard %.2f s, sent %d packets, got %d of ours; our "
        "RTP to the callee's NAT: %d, the first %lld ms after its first packet",
        c.name, heard, Seconds(callee.LastSent() - callee.FirstSent()) + 0.02, outsiderHeard, outsider.Sent(),
        toOutsider, callee.Ours(), followed);
    const std::string evidence = figures + Moves();
    std::printf("%s\n", evidence.c_str());
    EXPECT_GE(heard, kPeerHeardShare * 3.0) << evidence << "\n" << m_phone.Log();
    EXPECT_LE(toOutsider, kStrangerPackets) << evidence << "\n" << m_phone.Log();
    EXPECT_LE(outsiderHeard, kStrangerHeard) << evidence;
    EXPECT_GT(callee.Ours(), 100) << evidence;
}

INSTANTIATE_TEST_SUITE_P(
    E2EMediaSourceOutsider, OutsiderBeforeTheAnswer,
    ::testing::Values(TOutsiderCase{"SinceBeforeTheInviteAnsweredAtOnceMediaAfter20ms", 0, 20, 0},
                      TOutsiderCase{"SinceBeforeTheInviteAnsweredAtOnceMediaAfter60ms", 0, 60, 0},
                      TOutsiderCase{"SinceBeforeTheInviteAnsweredAfter100msMediaAfter20ms", 0, 20, 0, 100},
                      TOutsiderCase{"SinceBeforeTheInviteAnsweredAfter100msMediaAfter60ms", 0, 60, 0, 100},
                      TOutsiderCase{"From300msBeforeTheAnswer", 300, 40, 0},
                      TOutsiderCase{"From900msBeforeTheAnswer", 900, 40, 0},
                      TOutsiderCase{"SinceBeforeTheInviteThen70PortsInItsPause", 0, 40, 70},
                      TOutsiderCase{"From1500msBeforeTheAnswerThen70PortsInItsPause", 1500, 40, 70}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The peer (its SDP naming its inner address, or its NAT's address and port) moves its media to
// a new socket without a re-INVITE, make-before-break: a new port of its address and a new SSRC,
// the old socket going on for `overlapMs` and then stopping. The new stream is followed within
// 200 ms of the old one stopping and heard from then on.
struct TMoveCase {
    const char* name;
    bool publicSdp;
    int overlapMs;
};
void PrintTo(const TMoveCase& c, std::ostream* out) { *out << c.name; }

class PeerRestartsItsMedia : public OutsiderCall, public ::testing::WithParamInterface<TMoveCase> {};

TEST_P(PeerRestartsItsMedia, TheNewSocketIsFollowedOnceTheOldStops) {
    const TMoveCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartPhone());
    ASSERT_NO_FATAL_FAILURE(AwaitInvite());
    const int port = m_far->MediaPort();
    Stream& old = NewStream(kNat, 0xA1A1A1A1, 1000, 0x30000000, kPeerHz);
    m_far->Answer(c.publicSdp ? "127.0.0.2" : kInner, c.publicSdp ? old.Port() : 4000);
    old.Start(Clock::now() + 30ms, {port});
    Pump([&] { return old.Sent() >= 50; }, 30s);
    Stream& renewed = NewStream(kNat, 0xB2B2B2B2, 40000, 0x70000000, kPeerLaterHz);
    const Clock::time_point moved = Clock::now();
    renewed.Start(moved, {port});
    Pump([&] { return Clock::now() >= moved + std::chrono::milliseconds(c.overlapMs); }, 30s);
    old.Stop();
    const Clock::time_point stopped = old.LastSent();
    const int atStop = renewed.Sent();
    Pump([&] { return renewed.Sent() >= atStop + 150; }, 30s);  // three seconds alone
    renewed.Stop();
    const vtest::WavAudio wav = HangUp();

    const double heard = Heard(wav, kPeerLaterHz), heardOld = Heard(wav, kPeerHz);
    const int toNew = renewed.OursAfter(stopped);
    const long long followed = toNew > 0 ? Ms(renewed.FirstOursAfter(stopped) - stopped) : -1;
    char figures[400];
    std::snprintf(
        figures, sizeof figures,
        "%s: the old socket heard %.2f s of %.2f; the new one heard %.2f s (3.00 alone, %.2f in all); our RTP "
        "after the old stopped: %d packets to the new port, the first %lld ms after, %d to the old port",
        c.name, heardOld, Seconds(old.LastSent() - old.FirstSent()) + 0.02, heard,
        Seconds(renewed.LastSent() - renewed.FirstSent()) + 0.02, toNew, followed, old.OursAfter(stopped + 20ms));
    const std::string evidence = figures + Moves();
    std::printf("%s\n", evidence.c_str());
    EXPECT_GE(heard, kPeerHeardShare * 3.0) << evidence << "\n" << m_phone.Log();
    ASSERT_GT(toNew, 0) << evidence;
    EXPECT_LE(followed, 200 + 1000 * kPeerLate) << evidence;
}

INSTANTIATE_TEST_SUITE_P(
    E2EMediaSourceOutsider, PeerRestartsItsMedia,
    ::testing::Values(TMoveCase{"NatOverlap100ms", false, 100}, TMoveCase{"NatOverlap150ms", false, 150},
                      TMoveCase{"NatOverlap600ms", false, 600}, TMoveCase{"PublicOverlap100ms", true, 100},
                      TMoveCase{"PublicOverlap150ms", true, 150}, TMoveCase{"PublicOverlap600ms", true, 600}),
    [](const auto& info) { return std::string(info.param.name); });

// A NAT'd callee that answers at once and sends its RTCP from its RTP port (multiplexed without
// agreeing it, as some gateways do): its reports tell nothing of who sends; it is heard and sent to.
class E2EMediaSourceOutsider : public OutsiderCall {};

TEST_F(E2EMediaSourceOutsider, ANatdCalleeSendingItsRtcpFromItsRtpPortIsFollowed) {
    ASSERT_NO_FATAL_FAILURE(StartPhone());
    ASSERT_NO_FATAL_FAILURE(AwaitInvite());
    const int port = m_far->MediaPort();
    m_far->Answer(kInner, 4000);
    Stream& callee = NewStream(kNat, 0xCA11EE01, 100, 0x20000000, kPeerHz);
    callee.SendReports(kReportEvery);
    callee.Start(Clock::now() + 30ms, {port});
    Pump([&] { return callee.Sent() >= 150; }, 30s);
    callee.Stop();
    const vtest::WavAudio wav = HangUp();
    const double heard = Heard(wav, kPeerHz);
    const long long followed =
        callee.Ours() > 0 ? Ms(callee.FirstOursAfter(callee.FirstSent()) - callee.FirstSent()) : -1;
    char figures[300];
    std::snprintf(
        figures, sizeof figures,
        "the callee heard %.2f s of 3.00 (a report every %d packets); our RTP to its NAT: %d packets, the first "
        "%lld ms after its first packet",
        heard, kReportEvery, callee.Ours(), followed);
    const std::string evidence = figures + Moves();
    std::printf("%s\n", evidence.c_str());
    EXPECT_GE(heard, kPeerHeardShare * 3.0) << evidence << "\n" << m_phone.Log();
    ASSERT_GT(callee.Ours(), 0) << evidence;
    EXPECT_LE(followed, 200 + 1000 * kPeerLate) << evidence;
}

// A NAT'd callee is followed; strangers on two other addresses then stream from 64 ports each
// (as many as the call keeps of one address) and go on; the callee's NAT re-maps it: the same
// stream from a new port of the NAT's address, the old port stopped. What the strangers' ports
// fill must not cost the call what it knows of the callee's address: the new mapping is followed
// within 200 ms and heard, and the strangers get nothing.
TEST_F(E2EMediaSourceOutsider, ARemappedCalleeIsFollowedWhileTwoAddressesSprayFromManyPorts) {
    constexpr uint32_t kOtherOutsider = 0x7F000004;  // 127.0.0.4
    constexpr int kSprayPorts = 64;
    ASSERT_NO_FATAL_FAILURE(StartPhone());
    ASSERT_NO_FATAL_FAILURE(AwaitInvite());
    const int port = m_far->MediaPort();
    m_far->Answer(kInner, 4000);
    constexpr uint16_t kFirstSequence = 1000;
    constexpr uint32_t kFirstTimestamp = 0x30000000;
    Stream& callee = NewStream(kNat, 0xCA11EE02, kFirstSequence, kFirstTimestamp, kPeerHz);
    callee.Start(Clock::now() + 30ms, {port});
    Pump([&] { return callee.Sent() >= 50; }, 30s);
    std::vector<Stream*> sprayers;
    for (uint32_t host : {kOutsider, kOtherOutsider})
        for (int i = 0; i < kSprayPorts; ++i) {
            Stream& s = NewStream(host, 0x5A000000u + host * 256 + static_cast<uint32_t>(i),
                                  static_cast<uint16_t>(i * 300), static_cast<uint32_t>(i) * 7000u, kStrangerHz);
            // Spread over the packet time, as independent sockets are.
            s.Start(Clock::now() + std::chrono::microseconds(i * 20000 / kSprayPorts), {port});
            sprayers.push_back(&s);
        }
    PumpFor(500ms);
    // The re-mapping: the callee's stream goes on, its next packet from a new port.
    const int sent = callee.Sent();
    callee.Stop();
    Stream& remapped = NewStream(kNat, 0xCA11EE02, static_cast<uint16_t>(kFirstSequence + sent),
                                 kFirstTimestamp + 160u * static_cast<uint32_t>(sent), kPeerLaterHz);
    const Clock::time_point stopped = callee.LastSent();
    remapped.Start(callee.Due(), {port});
    Pump([&] { return remapped.Sent() >= 150; }, 30s);
    remapped.Stop();
    for (Stream* s : sprayers) s->Stop();
    const vtest::WavAudio wav = HangUp();

    int toStrangers = 0;
    for (Stream* s : sprayers) toStrangers += s->Ours();
    const double heard = Heard(wav, kPeerLaterHz), strangersHeard = Heard(wav, kStrangerHz);
    const int toNew = remapped.OursAfter(stopped);
    const long long followed = toNew > 0 ? Ms(remapped.FirstOursAfter(stopped) - stopped) : -1;
    char figures[400];
    std::snprintf(figures, sizeof figures,
                  "the re-mapped callee heard %.2f s of %.2f; our RTP to its new port: %d packets, the first %lld "
                  "ms after the old port's last; the strangers (%d ports) heard %.2f s, got %d of ours",
                  heard, Seconds(remapped.LastSent() - remapped.FirstSent()) + 0.02, toNew, followed, 2 * kSprayPorts,
                  strangersHeard, toStrangers);
    const std::string evidence = figures + Moves();
    std::printf("%s\n", evidence.c_str());
    EXPECT_GE(heard, kPeerHeardShare * 3.0) << evidence << "\n" << m_phone.Log();
    ASSERT_GT(toNew, 0) << evidence;
    EXPECT_LE(followed, 200 + 1000 * kPeerLate) << evidence;
    EXPECT_LE(toStrangers, kStrangerPackets) << evidence;
    EXPECT_LE(strangersHeard, kStrangerHeard) << evidence;
}

// ---------------------------------------------------------------------------------------------
// A NAT'd callee holds (inactive) and stops sending; a neighbour behind its NAT (the NAT's
// address, another port) streams to us from within the hold and goes on; the callee resumes and
// sends again half a second after its resume re-INVITE: its clock moved on over the hold,
// frozen (many stacks stop it while held), or a new SSRC. The callee is heard again at once, the
// neighbour gets no more than a stranger may.
enum class EResume { kClockMoved, kClockFrozen, kNewSsrc };
struct TResumeCase {
    const char* name;
    EResume resume;
};
void PrintTo(const TResumeCase& c, std::ostream* out) { *out << c.name; }

class PeerResumesSlowly : public OutsiderCall, public ::testing::WithParamInterface<TResumeCase> {};

TEST_P(PeerResumesSlowly, TheCalleeIsHeardAgainAndTheNeighbourGetsNothing) {
    const TResumeCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartPhone());
    ASSERT_NO_FATAL_FAILURE(AwaitInvite());
    const int port = m_far->MediaPort();
    m_far->Answer(kInner, 4000);
    Stream& callee = NewStream(kNat, 0xCAFE0001, 2000, 0x40000000, kPeerHz);
    callee.Start(Clock::now() + 30ms, {port});
    Pump([&] { return callee.Sent() >= 50; }, 30s);
    m_far->ReInvite("inactive");
    callee.Stop();
    ASSERT_TRUE(Pump([&] { return m_far->ReInviteAnswered(); }, 20s)) << m_far->Trace() << m_phone.Log();
    PumpFor(300ms);
    Stream& neighbour = NewStream(kNat, 0x0E1B0000, 9000, 0x50000000, kStrangerHz);
    neighbour.Start(Clock::now(), {port});
    PumpFor(700ms);
    m_far->ReInvite("sendrecv");
    const Clock::time_point resumeSent = Clock::now();
    ASSERT_TRUE(Pump([&] { return m_far->ReInviteAnswered(); }, 20s)) << m_far->Trace() << m_phone.Log();
    const Clock::time_point resumed = resumeSent + 500ms;
    Pump([&] { return Clock::now() >= resumed; }, 20s);
    if (c.resume == EResume::kClockMoved)
        callee.MoveClock(static_cast<uint32_t>(8 * Ms(Clock::now() - callee.LastSent())));
    else if (c.resume == EResume::kNewSsrc) callee.NewSsrc(0xCAFE0002, 31000, 0x60000000);
    callee.SetTone(kPeerLaterHz);
    const int before = callee.Sent();
    const Clock::time_point restarted = Clock::now();
    callee.Start(restarted, {port});
    Pump([&] { return callee.Sent() >= before + 135; }, 30s);
    callee.Stop();
    const vtest::WavAudio wav = HangUp();
    neighbour.Stop();

    const double heard = Heard(wav, kPeerLaterHz), neighbourHeard = Heard(wav, kStrangerHz);
    const int toCallee = callee.OursAfter(restarted);
    const long long followed = toCallee > 0 ? Ms(callee.FirstOursAfter(restarted) - restarted) : -1;
    char figures[400];
    std::snprintf(
        figures, sizeof figures,
        "%s: the callee heard %.2f s of 2.70 after its resume; the neighbour heard %.2f s, got %d of our "
        "packets (%d after the callee resumed); our RTP to the callee after it resumed: %d, the first %lld ms "
        "after",
        c.name, heard, neighbourHeard, neighbour.Ours(), neighbour.OursAfter(restarted), toCallee, followed);
    const std::string evidence = figures + Moves();
    std::printf("%s\n", evidence.c_str());
    EXPECT_GE(heard, kPeerHeardShare * 2.7) << evidence << "\n" << m_phone.Log();
    EXPECT_LE(neighbour.Ours(), kStrangerPackets) << evidence << "\n" << m_phone.Log();
    EXPECT_LE(neighbourHeard, kStrangerHeard) << evidence;
    ASSERT_GT(toCallee, 0) << evidence;
    EXPECT_LE(followed, 200 + 1000 * kPeerLate) << evidence;
}

INSTANTIATE_TEST_SUITE_P(E2EMediaSourceOutsider, PeerResumesSlowly,
                         ::testing::Values(TResumeCase{"ClockMoved", EResume::kClockMoved},
                                           TResumeCase{"ClockFrozen", EResume::kClockFrozen},
                                           TResumeCase{"NewSsrc", EResume::kNewSsrc}),
                         [](const auto& info) { return std::string(info.param.name); });

// The media port of the phone's answer in sipp's trace.
int AnswerPort(const std::string& messages) {
    const size_t ok = messages.find("SIP/2.0 200");
    const size_t m = ok == std::string::npos ? ok : messages.find("m=audio ", ok);
    return m == std::string::npos ? 0 : std::atoi(messages.c_str() + m + 8);
}

// ---------------------------------------------------------------------------------------------
// A NAT'd caller calls the phone through kamailio, which challenges its requests and stamps
// where it saw it on its Via (its NAT's address); its SDP names its inner address and its media
// comes from its NAT half a second after our answer. An outsider on another address streams
// first, from our answer on. The caller's address is known before our SDP goes out: the
// outsider gets no more than a stranger may, and the caller is heard from its first packets.

TEST_F(E2EMediaSourceOutsider, AProxiedNatCallerIsHeardAndAnOutsiderStreamingFromOurAnswerGetsNothing) {
    if (vtest::FindProgram("kamailio").empty() || vtest::FindProgram("sipp").empty())
        GTEST_SKIP() << "kamailio or sipp is not installed";
    vtest::KamailioPeer kamailio;
    vtest::KamailioPeer::Options ko;
    ko.challengeInDialog = 407;
    ASSERT_TRUE(kamailio.Start(ko)) << kamailio.Error();
    vtest::PhoneProcess::Options o;
    o.captureWav = m_dir.File("say.wav");
    o.user = "bob";
    o.password = kamailio.Password("bob");
    o.registrar = kamailio.HostPort();
    o.autoAnswer = true;
    ASSERT_TRUE(m_phone.Start(o)) << m_phone.Log();
    ASSERT_TRUE(kamailio.WaitRegistered("bob", 20s)) << m_phone.Log() << kamailio.Log();

    vtest::SippPeer sipp;
    vtest::SippPeer::Options so;
    so.scenario = "e2e_nat_caller_auth_uac.xml";
    so.target = kamailio.HostPort();
    so.service = "bob";
    so.authUser = "carol";
    so.authPassword = kamailio.Password("carol");
    so.keys = {{"inner", "100.64.77.5"}};
    so.extraArgs = {"-i", "127.0.0.2"};  // its signalling leaves from its NAT's address too
    so.timeout = 60s;
    ASSERT_TRUE(sipp.Start(so)) << sipp.Error();
    Stream& outsider = NewStream(kOutsider, 0x0BADF00D, 7000, 0x10000000, kStrangerHz);
    int port = 0;
    ASSERT_TRUE(Pump([&] { return (port = AnswerPort(sipp.Messages())) != 0; }, 30s))
        << sipp.Report() << m_phone.Log() << kamailio.Log();
    const Clock::time_point answered = Clock::now();
    outsider.Start(answered, {port});
    Stream& caller = NewStream(kNat, 0xCA11E200, 100, 0x20000000, kPeerHz);
    caller.Start(answered + 500ms, {port});
    Pump([&] { return caller.Sent() >= 175; }, 30s);  // three and a half seconds of the caller
    caller.Stop();
    outsider.Stop();
    EXPECT_EQ(sipp.Wait(30s), 0) << sipp.Report() << kamailio.Log();
    EXPECT_TRUE(m_phone.WaitLog("line: NotifyLineHungUp", 20s)) << m_phone.Log();
    vtest::WavAudio wav;
    ASSERT_TRUE(vtest::ReadWav(m_phone.PlaybackWav(), &wav)) << m_phone.Log();

    const double heard = Heard(wav, kPeerHz), outsiderHeard = Heard(wav, kStrangerHz);
    const long long followed =
        caller.Ours() > 0 ? Ms(caller.FirstOursAfter(caller.FirstSent()) - caller.FirstSent()) : -1;
    char figures[400];
    std::snprintf(figures, sizeof figures,
                  "the caller heard %.2f s of 3.50; the outsider heard %.2f s, got %d of our packets; our RTP to the "
                  "caller's NAT: %d, the first %lld ms after its first packet",
                  heard, outsiderHeard, outsider.Ours(), caller.Ours(), followed);
    const std::string evidence = figures + Moves();
    std::printf("%s\n", evidence.c_str());
    EXPECT_GE(heard, kPeerHeardShare * 3.5) << evidence << "\n" << m_phone.Log();
    EXPECT_LE(outsider.Ours(), kStrangerPackets) << evidence << "\n" << m_phone.Log();
    EXPECT_LE(outsiderHeard, kStrangerHeard) << evidence;
    ASSERT_GT(caller.Ours(), 0) << evidence;
    EXPECT_LE(followed, 200 + 1000 * kPeerLate) << evidence;
}

}  // namespace media_outsider_e2e
