// A call's worth of audio through the real media path on loopback: codec manager (encode) ->
// RTP manager line 1 -> UDP -> RTP manager line 2 -> codec manager (decode) -> audio manager.
// The two lines send to each other; every 20 ms block must come out whole, in order, with
// no gap and none twice, so the timestamps kept their step for the whole call.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Lb/LbCodec/LbG711/LbG711.h"
#include "Lb/LbNet/CLbConnectionServer.h"
#include "Lb/LbUtils/CLbProxyRegistrar.h"
#include "Lb/LbUtils/CLbTimer.h"
#include "Lb/LbUtils/LbWorkMessage.h"
#include "SIPClient/app/CQspCodecSettings.h"
#include "SIPClient/app/CQspNetworkSettings.h"
#include "SIPClient/app/CQspSettingsStore.h"
#include "SIPClient/app/QspIniText.h"
#include "SIPClient/media/CQspCodecManager.h"
#include "SIPClient/media/CQspRTPManager.h"
#include "platform/MessageQueue.h"
#include "platform/Thread.h"
#include "support/PeerProcess.h"
#include "support/UnownedPeer.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;
constexpr uint32_t kSendLine = 1;
constexpr uint32_t kReceiveLine = 2;
constexpr uint32_t kFrames = 10000;
constexpr uint32_t kBatch = 40;
constexpr auto kDeadline = std::chrono::seconds(20);

template <class Base>
using Unowned = vtest::Unowned<Base>;

struct Ready {
    uint32_t line;
    uint16_t port;
};

class FakeSIP : public Unowned<CLbIgnoringIQspSIPProtocol> {
public:
    int32_t NotifyRTPReady(uint32_t line, uint16_t local, uint16_t) override {
        ready.push_back({line, local});
        return 0;
    }
    std::vector<Ready> ready;
};

// Keeps every block played on the receiving line; a gap is recorded as a block without samples.
class FakeAudio : public Unowned<CLbIgnoringIQspAudioManager> {
public:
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

template <class I, class Proxy, class F>
class Registered {
public:
    Registered(const char* name, uint32_t thread) : m_name(name) {
        CLbProxyRegistrar::GetInstance()->RegisterProxy(name, 0, thread, static_cast<I*>(&fake),
                                                        static_cast<ILbReference*>(static_cast<I*>(&fake)),
                                                        proxy.GetProxy(), proxy.GetInterface(), nullptr);
    }
    ~Registered() { Unregister(); }
    void Unregister() {
        if (m_name != nullptr) CLbProxyRegistrar::GetInstance()->UnregisterProxy(m_name);
        m_name = nullptr;
    }
    F fake;
    Proxy proxy;

private:
    const char* m_name;
};

uint16_t FreePairs() { return vtest::FreeUdpPortRun(4); }

// Noise that differs from frame to frame, so a block out of place cannot pass for another.
int16_t SampleAt(uint64_t n) {
    uint64_t x = (n + 1) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    return static_cast<int16_t>(static_cast<int32_t>(x % 24001) - 12000);
}

bool PumpUntil(const std::function<bool()>& cond) {
    auto end = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < end) {
        LbRunPendingWorkMessages();
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

void Drain() {
    for (int i = 0; i < 50 && LbRunPendingWorkMessages() > 0; ++i) {
    }
}

class CodecLoopbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/vantro-codecloop-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
        setenv("VANTRO_HKCU_FILE", (m_dir + "/hkcu").c_str(), 1);
        setenv("VANTRO_HKLM_FILE", (m_dir + "/hklm").c_str(), 1);
        CQspSettingsStore::SetInstance(&m_store);
        uint16_t base = FreePairs();
        ASSERT_NE(base, 0) << "no free port pairs";
        std::string ini = "[hosts]\nAutoDetectNetworkSettings=0\nListenSIPAddress=127.0.0.1\n"
                          "ListenRTTPAddress=127.0.0.1\nListenRTTPBasePort=" + std::to_string(base) +
                          "\n[codecs]\ncodec1=g711u\n[g711u]\nEnabled=1\nMagicNumber=0\nInternalMagicNumber=0\n"
                          "SamplesPerFrame=160\n";
        QspParseIniText(ini.c_str(), &m_store.GetIniMap(), false, false);
        CQspNetworkSettings::GetInstance().LoadNetworkSettings();

        vplat::EnsureMessageQueue();
        m_thread = vplat::GetCurrentThreadId();
        ASSERT_TRUE(m_server.Start(0));
        m_timerThread = CLbTimer::GetInstance()->Start(10, 0);
        ASSERT_NE(m_timerThread, nullptr);
        m_sip = std::make_unique<Registered<IQspSIPProtocol, CLbProxyIQspSIPProtocol, FakeSIP>>(
            kModuleGUIDText_CQspSIPProtocol, m_thread);
        m_audio = std::make_unique<Registered<IQspAudioManager, CLbProxyIQspAudioManager, FakeAudio>>(
            kModuleGUIDText_CQspAudioManager, m_thread);

        m_codec = new CQspCodecManager();
        m_codec->InitMembers();
        m_codec->SetCodecSettings(&m_codecs);
        LbRegisterInterfaces(*m_codec->GetRegisterListHead(), 0, m_thread, nullptr);

        m_rtp = new CQspRTPManager();
        m_rtp->InitMembers();
        m_rtp->SetConnectionServer(&m_server);
        LbRegisterInterfaces(*m_rtp->GetRegisterListHead(), 0, m_thread, nullptr);
        m_rtp->Init(1);
        m_rtp->Init(2);
        // The codec manager reaches both peers directly: everything runs on this thread.
        m_codec->SetPeers(m_rtp, &m_audio->fake);
    }

    void TearDown() override {
        if (m_rtp != nullptr) m_rtp->Done(5);
        m_server.Stop();
        Drain();
        if (m_rtp != nullptr) {
            LbUnregisterInterfaces(*m_rtp->GetRegisterListHead());
            m_rtp->Unreference();
        }
        if (m_codec != nullptr) {
            m_codec->SetPeers(nullptr, nullptr);
            LbUnregisterInterfaces(*m_codec->GetRegisterListHead());
            Drain();
            m_codec->Unreference();
        }
        Drain();
        m_sip->Unregister();
        m_audio->Unregister();
        Drain();
        m_sip.reset();
        m_audio.reset();
        if (m_timerThread != nullptr) CLbTimer::GetInstance()->Stop(m_timerThread);
        Drain();
        CQspSettingsStore::SetInstance(nullptr);
        (void)std::system(("rm -rf '" + m_dir + "'").c_str());
    }

    uint16_t PortOf(uint32_t line) const {
        for (const Ready& r : m_sip->fake.ready)
            if (r.line == line) return r.port;
        return 0;
    }

    std::string m_dir;
    CQspSettingsStore m_store;
    CQspCodecSettings m_codecs;
    uint32_t m_thread = 0;
    CLbConnectionServer m_server{5003};
    CLbTimer::CLbTimerThread* m_timerThread = nullptr;
    std::unique_ptr<Registered<IQspSIPProtocol, CLbProxyIQspSIPProtocol, FakeSIP>> m_sip;
    std::unique_ptr<Registered<IQspAudioManager, CLbProxyIQspAudioManager, FakeAudio>> m_audio;
    CQspCodecManager* m_codec = nullptr;
    CQspRTPManager* m_rtp = nullptr;
};

TEST_F(CodecLoopbackTest, TenThousandFramesKeepTheirTiming)
{
    // Each line opens its pair at the base port: the second line gets the next pair as its base.
    m_rtp->StartRTP(kSendLine);
    ASSERT_TRUE(PumpUntil([&] { return PortOf(kSendLine) != 0; })) << "the first RTP pair did not open";
    std::string next = "[hosts]\nListenRTTPBasePort=" + std::to_string(PortOf(kSendLine) + 2) + "\n";
    QspParseIniText(next.c_str(), &m_store.GetIniMap(), false, false);
    CQspNetworkSettings::GetInstance().LoadNetworkSettings();
    m_rtp->StartRTP(kReceiveLine);
    ASSERT_TRUE(PumpUntil([&] { return PortOf(kReceiveLine) != 0; })) << "the second RTP pair did not open";
    for (uint32_t line : {kSendLine, kReceiveLine}) {
        m_rtp->NotifyPayloadNumber(line, 0, 0, 0);
        uint32_t other = line == kSendLine ? kReceiveLine : kSendLine;
        m_rtp->NotifyPeerRTPPort(line, CLbIpAddress(kLoopback, PortOf(other)));
        m_rtp->SetState(line, 16);
        m_codec->StartCodec(line, 0, 0, 0);
    }

    FakeAudio& audio = m_audio->fake;
    std::vector<int16_t> block(160);
    for (uint32_t frame = 0; frame < kFrames; ++frame) {
        for (uint32_t i = 0; i < 160; ++i) block[i] = SampleAt(uint64_t(frame) * 160 + i);
        auto* heap = static_cast<uint8_t*>(LbHeapAlloc(sizeof(int16_t) * 160));
        ASSERT_NE(nullptr, heap);
        std::memcpy(heap, block.data(), sizeof(int16_t) * 160);
        m_codec->Encode(kSendLine, heap, 160, 0);
        // A few packets in flight at a time: loopback keeps them all.
        if ((frame + 1) % kBatch == 0 || frame + 1 == kFrames) {
            ASSERT_TRUE(PumpUntil([&] { return audio.played.size() >= frame + 1; }))
                << "frame " << frame << ": " << audio.played.size() << " blocks played";
        }
    }
    Drain();
    EXPECT_EQ(0u, audio.gaps);
    ASSERT_EQ(kFrames, audio.played.size());
    uint32_t wrong = 0;
    for (uint32_t frame = 0; frame < kFrames; ++frame) {
        const auto& got = audio.played[frame];
        bool same = got.size() == 160;
        for (uint32_t i = 0; same && i < 160; ++i)
            same = got[i] == LbULawToLinear(LbLinearToULaw(SampleAt(uint64_t(frame) * 160 + i)));
        if (!same && wrong++ < 5) ADD_FAILURE() << "frame " << frame << " came out wrong";
    }
    EXPECT_EQ(0u, wrong);
}

}  // namespace
