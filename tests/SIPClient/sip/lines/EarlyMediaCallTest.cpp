// Early media through the whole program: the headless phone dials sipp, which answers 183 with
// SDP and streams a tone, rings with 180 while the stream goes on as another tone, answers with
// 200 and a third tone, and ends the call with BYE. What the phone's speaker played (a WAV file)
// says whether the far end was heard through its ringing, or our own ringback was played over it.
// A forked call has two far ends in early media, one of them played by the test itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include <atomic>
#include <thread>

#include "e2e/PhoneProcess.h"
#include "support/AudioCompare.h"
#include "support/LoopbackUdp.h"
#include "support/SippPeer.h"

namespace {

using namespace std::chrono_literals;

// The far end's three tones, one for each stage of the call, well away from the ringback's
// 440 + 480 Hz and from each other.
constexpr double kBeforeRingingHz = 1000;
constexpr double kAfterRingingHz = 1400;
constexpr double kAfterAnswerHz = 1800;
constexpr double kRingbackHz[] = {440, 480};

// Blocks of 50 ms at 8000 Hz: every tone here, the ringback's two included, is a whole number of
// cycles in one, so each falls on a single Goertzel bin, and the dial tone's 350 + 440 Hz is not
// taken for the ringback's 440 + 480 Hz.
constexpr size_t kBlock = 400;
constexpr size_t kBlocksPerSecond = 20;

// One fork's RTP, sent by the test itself: PCMU of a tone in 20 ms packets, paced by the clock,
// from a port of its own to the phone's RTP port, from Start until Stop.
class ForkStream {
public:
    explicit ForkStream(double hz) {
        for (int16_t s : vtest::Tone(hz, 8000, 8000)) m_tone.push_back(static_cast<char>(vtest::MuLaw(s)));
    }
    ~ForkStream() { Stop(); }
    int Port() const { return m_socket.Port(); }
    void Start(int phonePort) {
        m_thread = std::thread([this, phonePort] {
            constexpr size_t kSamples = 160;
            uint16_t sequence = 4711;
            uint32_t timestamp = 90000;
            auto due = std::chrono::steady_clock::now();
            for (size_t at = 0; !m_stop; at = (at + kSamples) % m_tone.size()) {
                std::string packet = {'\x80',
                                      '\x00',
                                      static_cast<char>(sequence >> 8),
                                      static_cast<char>(sequence),
                                      static_cast<char>(timestamp >> 24),
                                      static_cast<char>(timestamp >> 16),
                                      static_cast<char>(timestamp >> 8),
                                      static_cast<char>(timestamp),
                                      '\x0b',
                                      '\x0f',
                                      '\x0a',
                                      '\x0b'};
                packet.append(m_tone, at, kSamples);
                m_socket.SendTo(packet, phonePort);
                ++sequence;
                timestamp += kSamples;
                due += 20ms;
                std::this_thread::sleep_until(due);
            }
        });
    }
    void Stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }

private:
    std::string m_tone;
    vtest::LoopbackUdp m_socket;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// For each block of a recording: whether it is made of the given frequencies, each of them
// carrying an equal part of the block's power at least half (its Goertzel power against the
// block's whole power), above a floor that leaves out the comfort noise.
std::vector<bool> BlocksOf(const std::vector<int16_t>& x, std::initializer_list<double> frequencies) {
    std::vector<bool> found;
    for (size_t at = 0; at + kBlock <= x.size(); at += kBlock) {
        double energy = 0;
        for (size_t i = at; i < at + kBlock; ++i) energy += double(x[i]) * x[i];
        bool all = energy > kBlock * 300.0 * 300.0;
        for (double hz : frequencies) {
            // GoertzelPower is normalised by the length squared: a block of one pure tone at a
            // bin's frequency has a share of 1.
            const double share = vtest::GoertzelPower(&x[at], kBlock, hz) * kBlock / (energy / 2);
            all = all && share > 0.5 / static_cast<double>(frequencies.size());
        }
        found.push_back(all);
    }
    return found;
}

// Where a block begins in the recording.
size_t Ms(size_t block) { return block * kBlock / 8; }
size_t CountBlocks(const std::vector<bool>& blocks) {
    return static_cast<size_t>(std::count(blocks.begin(), blocks.end(), true));
}
// The first and last block that holds the tone; blocks.size() when none does.
size_t FirstBlock(const std::vector<bool>& blocks) {
    return static_cast<size_t>(std::find(blocks.begin(), blocks.end(), true) - blocks.begin());
}
size_t LastBlock(const std::vector<bool>& blocks) {
    const auto it = std::find(blocks.rbegin(), blocks.rend(), true);
    return it == blocks.rend() ? blocks.size() : static_cast<size_t>(blocks.rend() - it - 1);
}

class EarlyMediaCall : public ::testing::Test {
protected:
    void SetUp() override {
        if (vtest::FindProgram("sipp").empty()) GTEST_SKIP() << "sipp (Debian package sip-tester) is not installed";
        ASSERT_TRUE(vtest::WriteMuLawTone(m_dir.File("early-tone-a.ul"), kBeforeRingingHz));
        ASSERT_TRUE(vtest::WriteMuLawTone(m_dir.File("early-tone-b.ul"), kAfterRingingHz));
        ASSERT_TRUE(vtest::WriteMuLawTone(m_dir.File("early-tone-c.ul"), kAfterAnswerHz));
    }

    // The phone dials bob at sipp running `scenario` (its tone files are found in this test's
    // folder); returns when sipp has ended the call, the phone has seen it end and has stopped,
    // with what its speaker played in `heard`.
    // A fork played by the test, when given, is told its port through the scenario's
    // [fork_a_port] and streams to the phone for the whole call.
    void Call(const std::string& scenario, vtest::WavAudio* heard, ForkStream* fork = nullptr) {
        vtest::SippPeer::Options s;
        s.scenario = std::string(VANTRO_SIPP_DIR) + "/" + scenario;
        s.workDir = m_dir.Path();
        s.timeout = 40s;
        if (fork != nullptr) s.keys = {{"fork_a_port", std::to_string(fork->Port())}};
        ASSERT_TRUE(m_sipp.Start(s)) << m_sipp.Error();

        vtest::PhoneProcess::Options o;
        o.user = "alice";
        o.registrar = m_sipp.HostPort();
        o.shouldRegister = false;
        ASSERT_TRUE(m_phone.Start(o, {"bob"}));
        // Line 1 takes the first port of the phone's RTP range.
        if (fork != nullptr) fork->Start(m_phone.RtpBasePort());

        // sipp's scenario ran to its end: every answer sent, the ACK taken, its BYE answered.
        ASSERT_EQ(m_sipp.Wait(40s), 0) << m_sipp.Report() << m_phone.Log();
        ASSERT_TRUE(m_phone.WaitLog("line: NotifyLineHungUp 1", 10s)) << m_phone.Log();
        EXPECT_TRUE(m_phone.LogContains("line: NotifyLineState 1 0 16 0")) << m_phone.Log();
        if (fork != nullptr) fork->Stop();
        EXPECT_EQ(m_phone.Stop(), 0) << m_phone.Log();
        ASSERT_TRUE(vtest::ReadWav(m_phone.PlaybackWav(), heard)) << m_phone.Log();
        ASSERT_EQ(heard->rate, 8000);
        ASSERT_EQ(heard->channels, 1);
    }

    vtest::TempDir m_dir;
    vtest::SippPeer m_sipp;
    vtest::PhoneProcess m_phone;
};

// RFC 3960 section 3: a 180 after a 183 with media does not end the early media; the far end is
// heard until the 200, and no local ringback is put in its place or in its gaps.
TEST_F(EarlyMediaCall, RingingAfterSessionProgressKeepsPlayingTheFarEnd) {
    vtest::WavAudio heard;
    ASSERT_NO_FATAL_FAILURE(Call("lines_early_media_uas.xml", &heard));
    // Session progress (10) came before ringing (11).
    const std::string log = m_phone.Log();
    ASSERT_NE(log.find("line: NotifyLineState 1 0 10 0"), std::string::npos) << log;
    ASSERT_NE(log.find("line: NotifyLineState 1 0 11 0"), std::string::npos) << log;
    EXPECT_LT(log.find("line: NotifyLineState 1 0 10 0"), log.find("line: NotifyLineState 1 0 11 0")) << log;

    const std::vector<bool> before = BlocksOf(heard.samples, {kBeforeRingingHz});
    const std::vector<bool> after = BlocksOf(heard.samples, {kAfterRingingHz});
    const std::vector<bool> answered = BlocksOf(heard.samples, {kAfterAnswerHz});
    const std::vector<bool> ringback = BlocksOf(heard.samples, {kRingbackHz[0], kRingbackHz[1]});
    // Each stage lasted 3 s (the answered call 1.5 s); a loaded machine may lose some of it. The
    // ringback is for the ringing alone, so none at all is heard in this call.
    EXPECT_GE(CountBlocks(before), kBlocksPerSecond / 2);
    EXPECT_GE(CountBlocks(after), kBlocksPerSecond);
    EXPECT_GE(CountBlocks(answered), kBlocksPerSecond / 5);
    EXPECT_EQ(CountBlocks(ringback), 0u) << "ringback from " << Ms(FirstBlock(ringback)) << " ms";
    // In the order sent, and what came after the 180 went on until the 200's.
    EXPECT_LT(FirstBlock(before), FirstBlock(after));
    ASSERT_LT(LastBlock(after), FirstBlock(answered));
    EXPECT_LT(FirstBlock(answered) - LastBlock(after), kBlocksPerSecond)
        << "the tone after the ringing stopped at " << Ms(LastBlock(after)) << " ms, the answer's began at "
        << Ms(FirstBlock(answered)) << " ms";
}

// Two forks play early media (RFC 3960). Fork B's, whose 183 came last, is heard while it
// sends; when it falls silent fork A, which has sent all along, is heard again rather than
// silence; once fork B answers only its media is heard, though fork A goes on sending.
TEST_F(EarlyMediaCall, ForkedEarlyMediaPlaysWhileAForkSendsThenFollowsTheAnswer) {
    ForkStream forkA(kBeforeRingingHz);
    ASSERT_NE(forkA.Port(), 0);
    vtest::WavAudio heard;
    ASSERT_NO_FATAL_FAILURE(Call("lines_forked_early_media_uas.xml", &heard, &forkA));

    const std::vector<bool> a = BlocksOf(heard.samples, {kBeforeRingingHz});
    const std::vector<bool> b = BlocksOf(heard.samples, {kAfterRingingHz});
    const std::vector<bool> answered = BlocksOf(heard.samples, {kAfterAnswerHz});
    const auto where = [&] {
        std::string text;
        for (size_t i = 0; i < a.size(); ++i) text += a[i] ? 'a' : b[i] ? 'b' : answered[i] ? 'c' : '.';
        return "heard, a letter for each 50 ms: " + text;
    };
    // Fork B's tone for a second, between fork A's before and after it; the answer's tone last,
    // and fork A never again once it began. A loaded machine may lose some of each.
    const size_t firstB = FirstBlock(b), lastB = LastBlock(b), firstC = FirstBlock(answered);
    ASSERT_LT(firstB, b.size()) << where();
    ASSERT_LT(firstC, answered.size()) << where();
    EXPECT_GE(CountBlocks(b), kBlocksPerSecond / 2) << where();
    EXPECT_LT(lastB, firstC) << where();
    EXPECT_LT(FirstBlock(a), firstB) << where();
    const auto aBetween = std::count(a.begin() + static_cast<std::ptrdiff_t>(lastB),
                                     a.begin() + static_cast<std::ptrdiff_t>(std::max(lastB, firstC)), true);
    EXPECT_GE(aBetween, static_cast<std::ptrdiff_t>(kBlocksPerSecond)) << "silence after fork B stopped; " << where();
    EXPECT_GE(CountBlocks(answered), kBlocksPerSecond / 5) << where();
    EXPECT_EQ(std::count(a.begin() + static_cast<std::ptrdiff_t>(firstC), a.end(), true), 0) << where();
}

// Without early media the 180 is heard as our own ringback, which stops at the answer.
TEST_F(EarlyMediaCall, RingingWithoutEarlyMediaPlaysLocalRingback) {
    vtest::WavAudio heard;
    ASSERT_NO_FATAL_FAILURE(Call("lines_ringing_without_media_uas.xml", &heard));
    EXPECT_TRUE(m_phone.LogContains("line: NotifyLineState 1 0 11 0")) << m_phone.Log();
    const std::vector<bool> ringback = BlocksOf(heard.samples, {kRingbackHz[0], kRingbackHz[1]});
    const std::vector<bool> answered = BlocksOf(heard.samples, {kAfterAnswerHz});
    // The ringback's first 2 s burst falls in the 3 s of ringing.
    EXPECT_GE(CountBlocks(ringback), kBlocksPerSecond);
    EXPECT_GE(CountBlocks(answered), kBlocksPerSecond / 5);
    EXPECT_LT(LastBlock(ringback), FirstBlock(answered));
}

}  // namespace
