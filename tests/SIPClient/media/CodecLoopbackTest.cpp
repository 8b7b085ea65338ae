// A call's worth of audio through the real media path on loopback: codec manager (encode) ->
// RTP manager line 1 -> UDP -> RTP manager line 2 -> codec manager (decode) -> audio manager,
// for G.711, GSM and G.729. The two lines send to each other; every block must come out
// whole, in order, with no gap and none twice, so the timestamps kept their step for the
// whole call; and the audio must be exactly what the codec's own encoder and one decoder
// state running through the whole call make of it, so the decoder was never reset.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "Lb/LbCodec/LbG711/LbG711.h"
#include "SIPClient/sip/types/TLineState.h"
#include "codecs/g729/G729Adapter.h"
#include "codecs/gsm/GsmCodec.h"
#include "Lb/LbNet/CLbConnectionServer.h"
#include "Lb/LbUtils/CLbProxyRegistrar.h"
#include "Lb/LbUtils/CLbTimer.h"
#include "Lb/LbUtils/LbWorkMessage.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspAudioManager.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspSIPProtocol.h"
#include "SIPClient/app/settings/CQspCodecSettings.h"
#include "SIPClient/app/account/CQspNetworkSettings.h"
#include "SIPClient/app/settings/CQspSettingsStore.h"
#include "SIPClient/app/settings/QspIniText.h"
#include "SIPClient/media/CQspCodecManager.h"
#include "SIPClient/media/CQspRTPManager.h"
#include "platform/MessageQueue.h"
#include "platform/Thread.h"
#include "support/PeerProcess.h"
#include "support/UnownedPeer.h"

namespace {

constexpr uint32_t kLoopbackHost = 0x7F000001;
constexpr uint32_t kSendLine = 1;
constexpr uint32_t kReceiveLine = 2;
// Each block handed to Encode is 160 samples, so a G.729 block leaves as two 80-sample payloads
// and every other codec's block leaves as one.
constexpr uint32_t kBlock = 160;  // what the capture path hands on
// After every 40 blocks, and after the last one, the test pumps until every payload due so far has
// been played, so at most about one batch is ever queued.
constexpr uint32_t kBatch = 40;
// Limit for each PumpUntil wait, not for the whole test.
constexpr auto kLoopbackDeadline = std::chrono::seconds(20);

template <class Base>
using LoopbackUnowned = vtest::Unowned<Base>;

struct LoopbackReady {
    uint32_t line;
    uint16_t port;
};

// Stands in for the SIP side and only records the local port each line reports when its RTP pair
// opens; the remote port argument is ignored.
class LoopbackFakeSIP : public LoopbackUnowned<CLbIgnoringIQspSIPProtocol> {
public:
    int32_t NotifyRTPReady(uint32_t line, uint16_t local, uint16_t) override {
        ready.push_back({line, local});
        return 0;
    }
    std::vector<LoopbackReady> ready;
};

// Keeps every block played on the receiving line; a gap is recorded as a block without samples.
class LoopbackFakeAudio : public LoopbackUnowned<CLbIgnoringIQspAudioManager> {
public:
    // The buffer is freed for every line, not only the receiving one, and `count` is read as a
    // count of 16-bit samples.
    int32_t Play(uint32_t line, uint8_t* data, uint32_t count) override {
        if (line == kReceiveLine) {
            std::vector<int16_t> block;
            if (data != nullptr) {
                auto* s = reinterpret_cast<int16_t*>(data);
                block.assign(s, s + count);
            } else {
                ++gaps;
            }
            played.push_back(std::move(block));
        }
        LbHeapFree(&data);
        return 0;
    }
    std::vector<std::vector<int16_t>> played;
    uint32_t gaps = 0;
};

// Registers `fake` with the proxy registrar under `name` on the given thread, paired with `proxy`,
// so calls through the proxy's interface reach the fake as work messages on that thread.
template <class I, class Proxy, class F>
class LoopbackRegistered {
public:
    LoopbackRegistered(const char* name, uint32_t thread) : m_name(name) {
        CLbProxyRegistrar::GetInstance()->RegisterProxy(name, 0, thread, static_cast<I*>(&fake),
                                                        static_cast<ILbReference*>(static_cast<I*>(&fake)),
                                                        proxy.GetProxy(), proxy.GetInterface(), nullptr);
    }
    ~LoopbackRegistered() { Unregister(); }
    // Clearing the name makes a second call, such as the one from the destructor after TearDown,
    // do nothing.
    void Unregister() {
        if (m_name != nullptr) CLbProxyRegistrar::GetInstance()->UnregisterProxy(m_name);
        m_name = nullptr;
    }
    F fake;
    Proxy proxy;

private:
    const char* m_name;
};

// Asks for a run of four free UDP ports, an RTP pair for each of the two lines; 0 means no run was
// found.
uint16_t LoopbackFreePairs() { return vtest::FreeUdpPortRun(4); }

// What the codec's own coder makes of `pcm` (whole blocks), decoded with one state.
using Reference = std::vector<int16_t> (*)(const std::vector<int16_t>& pcm);

// μ-law keeps no state between samples, so a per-sample round trip is the whole reference.
std::vector<int16_t> G711Reference(const std::vector<int16_t>& pcm) {
    std::vector<int16_t> out(pcm.size());
    for (size_t i = 0; i < pcm.size(); ++i) out[i] = LbULawToLinear(LbLinearToULaw(pcm[i]));
    return out;
}

// One encoder and one decoder state run across all 160-sample frames, as an unreset receiving
// decoder would; 2000 blocks of 160 samples give 2000 frames of 33 bytes.
std::vector<int16_t> GsmReference(const std::vector<int16_t>& pcm) {
    GsmState* enc = GsmCreate();
    GsmState* dec = GsmCreate();
    std::vector<int16_t> out(pcm.size());
    uint8_t frame[33];
    for (size_t at = 0; at + 160 <= pcm.size(); at += 160) {
        GsmEncode(enc, &pcm[at], frame);
        GsmDecode(dec, frame, &out[at]);
    }
    GsmDestroy(enc);
    GsmDestroy(dec);
    return out;
}

// Same scheme with 80-sample frames and 10-byte payloads; the decoder yields floats, which are
// converted to 16-bit PCM, so 2000 blocks give 4000 frames.
std::vector<int16_t> G729Reference(const std::vector<int16_t>& pcm) {
    g729::EncoderState* enc = G729CreateEncoder();
    g729::DecoderState* dec = G729CreateDecoder();
    std::vector<int16_t> out(pcm.size());
    uint8_t frame[10];
    float samples[80];
    for (size_t at = 0; at + 80 <= pcm.size(); at += 80) {
        G729EncodeCore(enc, &pcm[at], frame);
        G729DecodeCore(dec, frame, 0, samples);
        G729FloatToPcm(samples, &out[at], 80);
    }
    G729FreeEncoder(enc);
    G729FreeDecoder(dec);
    return out;
}

struct LoopCase {
    const char* name;
    // These numbers match the MagicNumber entries written into the ini text in SetUp.
    uint32_t codec;           // internal number and RTP payload type alike
    uint32_t blocks;          // 20 ms blocks sent
    uint32_t payloadSamples;  // samples each received payload gives
    Reference reference;
};

// Lets gtest show the case by name in failure messages.
void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.name; }

const LoopCase kLoopCases[] = {
    {"G711", 0, 10000, 160, G711Reference},
    {"GSM", 3, 2000, 160, GsmReference},
    {"G729", 18, 2000, 80, G729Reference},
};

// Noise that differs from frame to frame, so a block out of place cannot pass for another.
int16_t SampleAt(uint64_t n) {
    // The index is spread by a multiply and a shift, then folded by `% 24001` into 0..24000 and
    // shifted to -12000..12000, so every sample fits in int16_t with no clipping.
    uint64_t x = (n + 1) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    return static_cast<int16_t>(static_cast<int32_t>(x % 24001) - 12000);
}

// Proxied calls such as Play arrive as work messages for this thread, so `cond` only changes
// between passes of LbRunPendingWorkMessages; returns false once the 20-second deadline passes
// without `cond` holding.
bool PumpUntil(const std::function<bool()>& cond) {
    auto end = std::chrono::steady_clock::now() + kLoopbackDeadline;
    while (std::chrono::steady_clock::now() < end) {
        LbRunPendingWorkMessages();
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Repeats while a pass still ran messages, since handlers may post more, with at most 50 passes.
void Drain() {
    for (int i = 0; i < 50 && LbRunPendingWorkMessages() > 0; ++i) {}
}

class CodecLoopbackTest : public ::testing::TestWithParam<LoopCase> {
protected:
    void SetUp() override {
        // Settings files live in a fresh temporary directory named through the environment, so no
        // test reads or writes another run's settings.
        char dir[] = "/tmp/vantro-codecloop-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
        setenv("VANTRO_HKCU_FILE", (m_dir + "/hkcu").c_str(), 1);
        setenv("VANTRO_HKLM_FILE", (m_dir + "/hklm").c_str(), 1);
        CQspSettingsStore::SetInstance(&m_store);
        uint16_t base = LoopbackFreePairs();
        ASSERT_NE(base, 0) << "no free port pairs";
        std::string ini =
            "[hosts]\nAutoDetectNetworkSettings=0\nListenSIPAddress=127.0.0.1\n"
            "ListenRTTPAddress=127.0.0.1\nListenRTTPBasePort=" +
            std::to_string(base) +
            "\n[codecs]\ncodec1=g711u\ncodec2=gsm\ncodec3=g729\n"
            "[g711u]\nEnabled=1\nMagicNumber=0\nInternalMagicNumber=0\nSamplesPerFrame=160\n"
            "[gsm]\nEnabled=1\nMagicNumber=3\nInternalMagicNumber=3\n"
            "[g729]\nEnabled=1\nMagicNumber=18\nInternalMagicNumber=18\nFramesPerPacket=1\n";
        // Parsed into the store set as the instance above, then the network settings are reloaded
        // so the RTP base port comes from the free run.
        QspParseIniText(ini.c_str(), &m_store.GetIniMap(), false, false);
        CQspNetworkSettings::GetInstance().LoadNetworkSettings();

        // The message queue must exist before this thread's id is taken for the registrations and
        // before any proxied call is posted to it.
        vplat::EnsureMessageQueue();
        m_thread = vplat::GetCurrentThreadId();
        ASSERT_TRUE(m_server.Start(0));
        m_timerThread = CLbTimer::GetInstance()->Start(10, 0);
        ASSERT_NE(m_timerThread, nullptr);
        m_sip = std::make_unique<LoopbackRegistered<IQspSIPProtocol, CLbProxyIQspSIPProtocol, LoopbackFakeSIP>>(
            kModuleGUIDText_CQspSIPProtocol, m_thread);
        m_audio = std::make_unique<LoopbackRegistered<IQspAudioManager, CLbProxyIQspAudioManager, LoopbackFakeAudio>>(
            kModuleGUIDText_CQspAudioManager, m_thread);

        m_codec = new CQspCodecManager();
        m_codec->InitMembers();
        m_codec->SetCodecSettings(&m_codecs);
        LbRegisterInterfaces(*m_codec->GetRegisterListHead(), 0, m_thread, nullptr);

        m_rtp = new CQspRTPManager();
        m_rtp->InitMembers();
        m_rtp->SetConnectionServer(&m_server);
        LbRegisterInterfaces(*m_rtp->GetRegisterListHead(), 0, m_thread, nullptr);
        // Both line numbers used by the test are set up here, before any StartRTP.
        m_rtp->Init(1);
        m_rtp->Init(2);
        // As in the program: encoded frames go straight on to the RTP manager, decoded audio
        // (decoded on the connection server's thread) through the audio manager's proxy to
        // this thread.
        m_codec->SetPeers(m_rtp, m_audio->proxy.GetInterface());
    }

    // The RTP lines and the connection server stop first so no more packets are decoded, and the
    // queue is drained before any interface is unregistered.
    void TearDown() override {
        if (m_rtp != nullptr) m_rtp->Done(5);
        m_server.Stop();
        Drain();
        if (m_rtp != nullptr) {
            LbUnregisterInterfaces(*m_rtp->GetRegisterListHead());
            m_rtp->Unreference();
        }
        if (m_codec != nullptr) {
            // Peers are cleared before the codec manager is released, so it keeps no pointer to
            // the RTP manager or the audio proxy.
            m_codec->SetPeers(nullptr, nullptr);
            LbUnregisterInterfaces(*m_codec->GetRegisterListHead());
            Drain();
            m_codec->Unreference();
        }
        Drain();
        // The fakes are unregistered and their queued messages drained before they are destroyed.
        m_sip->Unregister();
        m_audio->Unregister();
        Drain();
        m_sip.reset();
        m_audio.reset();
        if (m_timerThread != nullptr) CLbTimer::GetInstance()->Stop(m_timerThread);
        Drain();
        // Cleared before m_store, a member, is destroyed with the fixture.
        CQspSettingsStore::SetInstance(nullptr);
        (void)std::system(("rm -rf '" + m_dir + "'").c_str());
    }

    // 0 means the line has not yet reported its port, which the test uses as "not open yet".
    uint16_t PortOf(uint32_t line) const {
        for (const LoopbackReady& r : m_sip->fake.ready)
            if (r.line == line) return r.port;
        return 0;
    }

    std::string m_dir;
    CQspSettingsStore m_store;
    CQspCodecSettings m_codecs;
    uint32_t m_thread = 0;
    CLbConnectionServer m_server{5003};
    CLbTimer::CLbTimerThread* m_timerThread = nullptr;
    std::unique_ptr<LoopbackRegistered<IQspSIPProtocol, CLbProxyIQspSIPProtocol, LoopbackFakeSIP>> m_sip;
    std::unique_ptr<LoopbackRegistered<IQspAudioManager, CLbProxyIQspAudioManager, LoopbackFakeAudio>> m_audio;
    CQspCodecManager* m_codec = nullptr;
    CQspRTPManager* m_rtp = nullptr;
};

TEST_P(CodecLoopbackTest, EveryBlockArrivesInOrderAndDecodesAsOneStream) {
    const LoopCase& c = GetParam();
    // Each line opens its pair at the base port: the second line gets the next pair as its base.
    m_rtp->StartRTP(kSendLine);
    ASSERT_TRUE(PumpUntil([&] { return PortOf(kSendLine) != 0; })) << "the first RTP pair did not open";
    // The settings are reloaded before the second StartRTP, so the receiving line reads the new
    // base, for example 40002 when the first pair opened at 40000.
    std::string next = "[hosts]\nListenRTTPBasePort=" + std::to_string(PortOf(kSendLine) + 2) + "\n";
    QspParseIniText(next.c_str(), &m_store.GetIniMap(), false, false);
    CQspNetworkSettings::GetInstance().LoadNetworkSettings();
    m_rtp->StartRTP(kReceiveLine);
    ASSERT_TRUE(PumpUntil([&] { return PortOf(kReceiveLine) != 0; })) << "the second RTP pair did not open";
    for (uint32_t line : {kSendLine, kReceiveLine}) {
        // Both lines use the case's codec number for every payload argument, each sends to the
        // other's port on the loopback host, and each is marked connected before its codec starts.
        m_rtp->NotifyPayloadNumber(line, c.codec, c.codec, c.codec);
        uint32_t other = line == kSendLine ? kReceiveLine : kSendLine;
        m_rtp->NotifyPeerMedia(line, CLbIpAddress(kLoopbackHost, PortOf(other)), true, true, CLbIpAddress(), 0);
        m_rtp->SetState(line, eLineStateConnected);
        m_codec->StartCodec(line, c.codec, 0, 0);
    }

    LoopbackFakeAudio& audio = m_audio->fake;
    // For example, G.711 sends 10000 × 160 = 1,600,000 samples.
    std::vector<int16_t> sent(size_t(c.blocks) * kBlock);
    for (size_t n = 0; n < sent.size(); ++n) sent[n] = SampleAt(n);
    // 160 / 160 = 1 for G.711 and GSM, 160 / 80 = 2 for G.729.
    const uint32_t payloadsPerBlock = kBlock / c.payloadSamples;
    for (uint32_t block = 0; block < c.blocks; ++block) {
        // Each block goes to Encode in its own heap buffer, copied from `sent`.
        auto* heap = static_cast<uint8_t*>(LbHeapAlloc(sizeof(int16_t) * kBlock));
        ASSERT_NE(nullptr, heap);
        std::memcpy(heap, &sent[size_t(block) * kBlock], sizeof(int16_t) * kBlock);
        m_codec->Encode(kSendLine, heap, kBlock, 0);
        // A few packets in flight at a time: loopback keeps them all.
        if ((block + 1) % kBatch == 0 || block + 1 == c.blocks) {
            // For example, G.729 after block 39 waits for 40 × 2 = 80 payloads.
            size_t due = size_t(block + 1) * payloadsPerBlock;
            ASSERT_TRUE(PumpUntil([&] { return audio.played.size() >= due; }))
                << "block " << block << ": " << audio.played.size() << " payloads played";
        }
    }
    // A last drain lets any extra or duplicated payload arrive, so the exact count check below can
    // catch it.
    Drain();
    EXPECT_EQ(0u, audio.gaps);
    ASSERT_EQ(size_t(c.blocks) * payloadsPerBlock, audio.played.size());
    // The reference runs over the whole stream at once, so a decoder reset anywhere in the call
    // shows up as a wrong payload.
    const std::vector<int16_t> expected = c.reference(sent);
    uint32_t wrong = 0;
    for (size_t p = 0; p < audio.played.size(); ++p) {
        const auto& got = audio.played[p];
        // Payload p must equal samples p × payloadSamples onward, for example G.729 payload 5
        // against samples 400 to 479.
        const int16_t* want = &expected[p * c.payloadSamples];
        bool same = got.size() == c.payloadSamples && std::equal(got.begin(), got.end(), want);
        // Only the first five mismatches are reported, but `wrong` counts all of them.
        if (!same && wrong++ < 5) ADD_FAILURE() << "payload " << p << " came out wrong";
    }
    EXPECT_EQ(0u, wrong);
}

// Each case is named after its `name` field, so the tests appear as
// Codecs/CodecLoopbackTest…/G711, …/GSM and …/G729.
INSTANTIATE_TEST_SUITE_P(Codecs, CodecLoopbackTest, ::testing::ValuesIn(kLoopCases),
                         [](const ::testing::TestParamInfo<LoopCase>& info) { return std::string(info.param.name); });

}  // namespace
