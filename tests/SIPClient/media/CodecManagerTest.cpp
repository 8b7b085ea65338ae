// The codec manager driven directly on this thread, its peers recording stand-ins: which
// codecs a line gets, what survives a repeated start, and where packets and samples go.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspAudioManager.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspRTPManager.h"
#include "SIPClient/app/settings/CQspCodecSettings.h"
#include "SIPClient/app/settings/QspResources.h"
#include "SIPClient/app/SettingsFixture.h"
#include "SIPClient/media/CQspCodecManager.h"
#include "SIPClient/media/codec/CQspCodecG711Decode.h"
#include "SIPClient/media/codec/CQspCodecG711Encode.h"
#include "SIPClient/media/codec/CQspCodecG729Decode.h"
#include "SIPClient/media/codec/CQspCodecG729Encode.h"
#include "SIPClient/media/codec/CQspCodecGSMDecode.h"
#include "SIPClient/media/codec/CQspCodecGSMEncode.h"
#include "SIPClient/media/codec/CQspCodecSpeexDecode.h"
#include "SIPClient/media/codec/CQspCodecSpeexEncode.h"
#include "SIPClient/media/codec/CQspEncodeCodecBogus.h"
#include "platform/Thread.h"
#include "support/AudioFixture.h"
#include "support/UnownedPeer.h"

namespace {

template <class Base>
using Unowned = vtest::Unowned<Base>;

struct Sent {
    uint32_t line, timestamp, codec;
    std::vector<uint8_t> bytes;
    bool marker;
};
struct Played {
    uint32_t line;
    std::vector<int16_t> samples;
    uint32_t count;
};

class RecordingRTP : public Unowned<CLbIgnoringIQspRTPManager> {
public:
    int32_t NotifyEncoded(uint32_t line, uint32_t ts, uint32_t codec, uint8_t* data, uint32_t length,
                          bool marker) override {
        sent.push_back({line, ts, codec, std::vector<uint8_t>(data, data + length), marker});
        LbHeapFree(&data);
        return holding ? kQspEncodedHeldBack : 0;
    }
    std::vector<Sent> sent;
    bool holding = false;  // the far end takes none of our media: packets are held back
};

class RecordingAudio : public Unowned<CLbIgnoringIQspAudioManager> {
public:
    int32_t Play(uint32_t line, uint8_t* data, uint32_t count) override {
        Played p{line, {}, count};
        if (data != nullptr) {
            auto* s = reinterpret_cast<int16_t*>(data);
            p.samples.assign(s, s + count);
        }
        played.push_back(std::move(p));
        LbHeapFree(&data);
        return 0;
    }
    std::vector<Played> played;
};

uint8_t* CodecHeapCopy(const void* data, size_t bytes) {
    auto* block = static_cast<uint8_t*>(LbHeapAlloc(bytes));
    std::memcpy(block, data, bytes);
    return block;
}

class CodecManagerTest : public SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        m_manager = new CQspCodecManager();
        m_manager->InitMembers();
        m_manager->SetCodecSettings(&m_codecs);
        m_manager->SetPeers(&m_rtp, &m_audio);
    }
    void TearDown() override {
        m_manager->Unreference();
        SettingsFixture::TearDown();
    }
    void LoadBuiltIn() {
        uint32_t size = 0;
        BYTE* text = QspLoadResourceBytes(130, &size);
        ASSERT_NE(nullptr, text);
        Load(reinterpret_cast<const char*>(text));
        LbHeapFree(&text);
    }
    void EncodeBlock(uint32_t line, const std::vector<int16_t>& block, uint32_t untransmitted = 0) {
        m_manager->Encode(line, CodecHeapCopy(block.data(), block.size() * 2), static_cast<uint32_t>(block.size()),
                          untransmitted);
    }

    CQspCodecSettings m_codecs;
    RecordingRTP m_rtp;
    RecordingAudio m_audio;
    CQspCodecManager* m_manager = nullptr;
};

TEST_F(CodecManagerTest, StartCodecChoosesEncoderAndDecodersByNumber) {
    LoadBuiltIn();
    struct Row {
        uint32_t codec;
        const char* encoder;  // "u", "a", "gsm", "g729", "speex" or "bogus"
    };
    // iLBC is not carried in this build: like any unknown number it sends nothing.
    const Row rows[] = {{0, "u"},      {8, "a"},      {3, "gsm"},   {18, "g729"},
                        {97, "speex"}, {98, "bogus"}, {4, "bogus"}, {99, "bogus"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.codec);
        m_manager->StartCodec(5, row.codec, 0, 0);
        const auto* info = m_manager->GetCodecInfo(5);
        ASSERT_NE(nullptr, info);
        EXPECT_EQ(row.codec, info->codec);
        IQspEncodeCodec* e = info->encoder;
        ASSERT_NE(nullptr, e);
        std::string kind = dynamic_cast<CQspEncodeCodecBogus*>(e)   ? "bogus"
                           : dynamic_cast<CQspCodecSpeexEncode*>(e) ? "speex"
                           : dynamic_cast<CQspCodecGSMEncode*>(e)   ? "gsm"
                           : dynamic_cast<CQspCodecG729Encode*>(e)  ? "g729"
                           : dynamic_cast<CQspCodecG711Encode*>(e)
                               ? (dynamic_cast<CQspCodecG711Encode*>(e)->GetCodecNumber() == 8 ? "a" : "u")
                               : "?";
        EXPECT_EQ(row.encoder, kind);
        // The built-in list g711u, g711a, gsm, g729, iLBC, Speex: decoders where a codec is carried.
        ASSERT_EQ(6, info->decoderCount);
        auto* u = dynamic_cast<CQspCodecG711Decode*>(info->decoders[0]);
        auto* a = dynamic_cast<CQspCodecG711Decode*>(info->decoders[1]);
        ASSERT_NE(nullptr, u);
        ASSERT_NE(nullptr, a);
        EXPECT_EQ(0u, u->GetCodecNumber());
        EXPECT_EQ(8u, a->GetCodecNumber());
        EXPECT_NE(nullptr, dynamic_cast<CQspCodecGSMDecode*>(info->decoders[2]));
        EXPECT_NE(nullptr, dynamic_cast<CQspCodecG729Decode*>(info->decoders[3]));
        EXPECT_EQ(nullptr, info->decoders[4]);
        EXPECT_NE(nullptr, dynamic_cast<CQspCodecSpeexDecode*>(info->decoders[5]));
        m_manager->StopCodec(5);
        EXPECT_EQ(nullptr, m_manager->GetCodecInfo(5));
    }
}

TEST_F(CodecManagerTest, CodecsWithoutDecoderGetNoSlot) {
    Load(
        "[codecs]\ncodec1=g723\ncodec2=evrc\ncodec3=g711a\n"
        "[g723]\nInternalMagicNumber=4\n[evrc]\nInternalMagicNumber=99\n[g711a]\nInternalMagicNumber=8\n");
    m_manager->StartCodec(1, 8, 0, 0);
    const auto* info = m_manager->GetCodecInfo(1);
    ASSERT_NE(nullptr, info);
    ASSERT_EQ(3, info->decoderCount);
    EXPECT_EQ(nullptr, info->decoders[0]);
    EXPECT_EQ(nullptr, info->decoders[1]);
    EXPECT_NE(nullptr, info->decoders[2]);
}

// The same codec and parameter keep the running codecs and their state; anything else
// rebuilds every codec of the line.
TEST_F(CodecManagerTest, RepeatedStartKeepsOrRebuilds) {
    LoadBuiltIn();
    std::vector<int16_t> block = vtest::Tone(400, 5000, 160);
    m_manager->StartCodec(1, 0, 0, 0);
    const auto* info = m_manager->GetCodecInfo(1);
    IQspEncodeCodec* encoder = info->encoder;
    IQspDecodeCodec* decoder = info->decoders[0];
    EncodeBlock(1, block);
    m_manager->StartCodec(1, 0, 0, 0);
    EncodeBlock(1, block);
    ASSERT_EQ(2u, m_rtp.sent.size());
    EXPECT_EQ(info, m_manager->GetCodecInfo(1));
    EXPECT_EQ(encoder, info->encoder);
    EXPECT_EQ(decoder, info->decoders[0]);
    // The clock ran on and no second marker went out.
    EXPECT_EQ(320u, m_rtp.sent[1].timestamp);
    EXPECT_FALSE(m_rtp.sent[1].marker);

    m_manager->StartCodec(1, 0, 0, 7);  // another parameter
    EncodeBlock(1, block);
    ASSERT_EQ(3u, m_rtp.sent.size());
    EXPECT_EQ(160u, m_rtp.sent[2].timestamp);
    EXPECT_TRUE(m_rtp.sent[2].marker);
    EXPECT_EQ(7u, m_manager->GetCodecInfo(1)->parameter);

    m_manager->StartCodec(1, 8, 0, 7);  // another codec
    EncodeBlock(1, block);
    ASSERT_EQ(4u, m_rtp.sent.size());
    EXPECT_EQ(8u, m_rtp.sent[3].codec);
    EXPECT_TRUE(m_rtp.sent[3].marker);
}

TEST_F(CodecManagerTest, EncodeAndDecodeRouteBetweenPeers) {
    LoadBuiltIn();
    std::vector<int16_t> block = vtest::Tone(600, 9000, 160);
    m_manager->StartCodec(2, 0, 80, 0);  // frame value 80: two packets a block
    EncodeBlock(2, block);
    m_manager->SilenceStarted(2);
    EncodeBlock(2, block, 320);
    ASSERT_EQ(4u, m_rtp.sent.size());
    const uint32_t stamps[] = {80, 160, 560, 640};
    const bool markers[] = {true, false, true, false};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(2u, m_rtp.sent[i].line);
        EXPECT_EQ(80u, m_rtp.sent[i].bytes.size());
        EXPECT_EQ(stamps[i], m_rtp.sent[i].timestamp);
        EXPECT_EQ(markers[i], m_rtp.sent[i].marker);
    }

    // Received: by the codec number of the payload, whatever the line sends.
    const auto& p = m_rtp.sent[0].bytes;
    m_manager->Decode(2, 8, 1000, CodecHeapCopy(p.data(), p.size()), 80);
    m_manager->Decode(2, 0, 1000, CodecHeapCopy(p.data(), p.size()), 80);
    ASSERT_EQ(2u, m_audio.played.size());
    EXPECT_EQ(2u, m_audio.played[1].line);
    ASSERT_EQ(80u, m_audio.played[1].samples.size());
    for (size_t i = 0; i < 80; ++i) EXPECT_NEAR(block[i], m_audio.played[1].samples[i], 400) << i;
    // A timestamp jump reaches the audio manager as a gap before the samples.
    m_manager->Decode(2, 0, 1000 + 80 + 160, CodecHeapCopy(p.data(), p.size()), 80);
    ASSERT_EQ(5u, m_audio.played.size());
    EXPECT_TRUE(m_audio.played[2].samples.empty());
    EXPECT_EQ(80u, m_audio.played[2].count);
    EXPECT_EQ(80u, m_audio.played[3].count);

    // Dropped (and freed): a codec not in the list, one without decoder, an unknown line.
    m_manager->Decode(2, 4, 2000, CodecHeapCopy(p.data(), p.size()), 80);
    m_manager->Decode(2, 98, 2000, CodecHeapCopy(p.data(), p.size()), 80);
    m_manager->Decode(9, 0, 2000, CodecHeapCopy(p.data(), p.size()), 80);
    EncodeBlock(9, block);
    m_manager->SilenceStarted(9);
    EXPECT_EQ(5u, m_audio.played.size());
    EXPECT_EQ(4u, m_rtp.sent.size());
}

// The far end's hold: the RTP manager holds our packets back and says so. What goes after it
// comes from an encoder started afresh on a short silence, so the far end's decoder, new at its
// resume, is in step with it wherever in that silence it begins: the bytes a line started then
// makes of that silence and the same sound after. An encoder that ran on would not match that
// decoder, and a steady tone would come out loud and distorted.
TEST_F(CodecManagerTest, AnEncoderHeldBackStartsAfreshOnASilence) {
    LoadBuiltIn();
    const auto block = [](uint32_t k) {
        std::vector<int16_t> b(160);
        for (uint32_t i = 0; i < 160; ++i)
            b[i] = static_cast<int16_t>(9800 * std::sin(2 * M_PI * 1000.0 * (k * 160 + i) / 8000.0));
        return b;
    };
    m_manager->StartCodec(1, 97, 0, 0);  // Speex, whose frames build up state
    for (uint32_t k = 0; k < 50; ++k) EncodeBlock(1, block(k));
    m_rtp.holding = true;
    for (uint32_t k = 50; k < 200; ++k) EncodeBlock(1, block(k));
    m_rtp.holding = false;
    const size_t resumed = m_rtp.sent.size();
    // A line started now: the silence, then the same sound.
    m_manager->StartCodec(2, 97, 0, 0);
    constexpr uint32_t kSilentBlocks = CQspCodecManager::kRestartSilenceSamples / 160;
    for (uint32_t k = 200; k < 200 + 2 * kSilentBlocks; ++k) {
        EncodeBlock(1, block(k));
        EncodeBlock(2, k < 200 + kSilentBlocks ? std::vector<int16_t>(160) : block(k));
    }
    std::vector<std::vector<uint8_t>> held, fresh;
    for (size_t i = resumed; i < m_rtp.sent.size(); ++i)
        (m_rtp.sent[i].line == 1 ? held : fresh).push_back(m_rtp.sent[i].bytes);
    ASSERT_EQ(2 * kSilentBlocks, held.size());
    EXPECT_EQ(fresh, held);
    // Without a hold nothing starts again: the sound goes on as it was.
    const size_t later = m_rtp.sent.size();
    EncodeBlock(1, block(220));
    ASSERT_EQ(later + 1, m_rtp.sent.size());
    EXPECT_NE(std::vector<uint8_t>(m_rtp.sent.back().bytes.size(), 0), m_rtp.sent.back().bytes);
}

TEST_F(CodecManagerTest, BogusEncoderSendsNothing) {
    LoadBuiltIn();
    m_manager->StartCodec(1, 4, 0, 0);
    for (int i = 0; i < 5; ++i) EncodeBlock(1, vtest::Tone(300, 3000, 160));
    EXPECT_TRUE(m_rtp.sent.empty());
}

TEST_F(CodecManagerTest, SettingsChooseG711FrameAndSpeexQuality) {
    LoadBuiltIn();
    Load("[g711u]\nSamplesPerFrame=80\n[g711a]\nSamplesPerFrame=0\n[Speex]\nSpeexQuality=0\n");
    std::vector<int16_t> block = vtest::Tone(500, 7000, 160);
    m_manager->StartCodec(1, 0, 0, 0);
    m_manager->StartCodec(2, 8, 0, 0);
    m_manager->StartCodec(3, 97, 0, 0);
    m_manager->StartCodec(4, 0, 160, 0);  // a frame value given wins over the setting
    for (uint32_t line = 1; line <= 4; ++line) EncodeBlock(line, block);
    ASSERT_EQ(5u, m_rtp.sent.size());
    EXPECT_EQ(80u, m_rtp.sent[0].bytes.size());
    EXPECT_EQ(80u, m_rtp.sent[1].bytes.size());
    EXPECT_EQ(160u, m_rtp.sent[2].bytes.size());  // 0 is read as 160
    EXPECT_EQ(6u, m_rtp.sent[3].bytes.size());    // quality 0: 6 bytes a frame
    EXPECT_EQ(160u, m_rtp.sent[4].bytes.size());
}

// GSM and G.729 lines: packets of the codec's own size and clock go to the RTP manager, and
// each received payload is decoded by the decoder of its codec number, whatever the line
// sends: two GSM frames in one payload give 320 samples, two G.729 frames 160.
TEST_F(CodecManagerTest, GsmAndG729LinesEncodeAndDecode) {
    LoadBuiltIn();
    Load("[g729]\nFramesPerPacket=2\n");
    std::vector<int16_t> block = vtest::Tone(700, 8000, 160);
    m_manager->StartCodec(1, 3, 0, 0);
    m_manager->StartCodec(2, 18, 0, 0);
    for (int i = 0; i < 2; ++i) {
        EncodeBlock(1, block);
        EncodeBlock(2, block);
    }
    ASSERT_EQ(4u, m_rtp.sent.size());
    std::vector<uint8_t> gsm, g729;
    for (const Sent& s : m_rtp.sent) {
        std::vector<uint8_t>& bytes = s.line == 1 ? gsm : g729;
        bytes.insert(bytes.end(), s.bytes.begin(), s.bytes.end());
    }
    EXPECT_EQ(3u, m_rtp.sent[0].codec);
    EXPECT_EQ(33u, m_rtp.sent[0].bytes.size());
    EXPECT_EQ(160u, m_rtp.sent[0].timestamp);
    EXPECT_EQ(320u, m_rtp.sent[2].timestamp);
    EXPECT_EQ(18u, m_rtp.sent[1].codec);
    EXPECT_EQ(20u, m_rtp.sent[1].bytes.size());  // FramesPerPacket 2
    EXPECT_EQ(0u, m_rtp.sent[1].timestamp);
    EXPECT_EQ(160u, m_rtp.sent[3].timestamp);

    // Line 1 sends GSM but hears both: the payload's codec number picks the decoder.
    m_manager->Decode(1, 3, 500, CodecHeapCopy(gsm.data(), gsm.size()), static_cast<uint32_t>(gsm.size()));
    m_manager->Decode(1, 18, 900, CodecHeapCopy(g729.data(), 20), 20);
    m_manager->Decode(1, 18, 1060, CodecHeapCopy(g729.data(), 22), 22);  // not whole frames: dropped
    ASSERT_EQ(2u, m_audio.played.size());
    EXPECT_EQ(320u, m_audio.played[0].samples.size());
    EXPECT_EQ(160u, m_audio.played[1].samples.size());
    for (const Played& p : m_audio.played) EXPECT_EQ(1u, p.line);
}

// The frames come on the audio thread (Encode) and the socket thread (Decode) while the
// manager's own thread starts and stops the line: nothing is used after it is freed, every
// packet goes on on the thread that encoded it, and every block is handed on or freed.
TEST_F(CodecManagerTest, FramesOnOtherThreadsMeetStartsAndStopsOfTheirLine) {
    LoadBuiltIn();
    class ThreadRecordingRTP : public Unowned<CLbIgnoringIQspRTPManager> {
    public:
        int32_t NotifyEncoded(uint32_t, uint32_t, uint32_t, uint8_t* data, uint32_t, bool) override {
            std::lock_guard<std::mutex> guard(lock);
            threads.push_back(vplat::GetCurrentThreadId());
            LbHeapFree(&data);
            return 0;
        }
        std::mutex lock;
        std::vector<uint32_t> threads;
    };
    class CountingAudio : public Unowned<CLbIgnoringIQspAudioManager> {
    public:
        int32_t Play(uint32_t, uint8_t* data, uint32_t) override {
            ++played;
            LbHeapFree(&data);
            return 0;
        }
        std::atomic<int> played{0};
    };
    ThreadRecordingRTP rtp;
    CountingAudio audio;
    m_manager->SetPeers(&rtp, &audio);
    m_manager->StartCodec(1, 0, 0, 0);

    std::atomic<bool> stop{false};
    std::atomic<uint32_t> encoderThread{0};
    const std::vector<int16_t> block(160, 1000);
    const std::vector<uint8_t> payload(160, 0x55);
    std::thread encoder([&] {
        encoderThread = vplat::GetCurrentThreadId();
        while (!stop) EncodeBlock(1, block);
    });
    std::thread receiver([&] {
        for (uint32_t ts = 0; !stop; ts += 160) m_manager->Decode(1, 0, ts, CodecHeapCopy(payload.data(), 160), 160);
    });
    for (int i = 0; i < 300; ++i) {
        m_manager->StopCodec(1);
        m_manager->StartCodec(1, i % 2 == 0 ? 8u : 0u, 0, 0);
        std::this_thread::yield();
    }
    stop = true;
    encoder.join();
    receiver.join();

    const uint32_t self = vplat::GetCurrentThreadId();
    for (uint32_t t : rtp.threads) ASSERT_TRUE(t == encoderThread || t == self);
    // The line is running at the end: one more frame from here goes straight on.
    const size_t before = rtp.threads.size();
    EncodeBlock(1, block);
    ASSERT_EQ(before + 1, rtp.threads.size());
    EXPECT_EQ(self, rtp.threads.back());
    m_manager->SetPeers(&m_rtp, &m_audio);
}

// A peer may call the manager back from the packet or samples it is handed (its own work on
// them can reach this manager): it must not find the manager still busy with the frame.
TEST_F(CodecManagerTest, PeersMayCallBackFromWhatTheyAreHanded) {
    LoadBuiltIn();
    class StoppingRTP : public Unowned<CLbIgnoringIQspRTPManager> {
    public:
        int32_t NotifyEncoded(uint32_t line, uint32_t, uint32_t, uint8_t* data, uint32_t, bool) override {
            ++sent;
            LbHeapFree(&data);
            manager->StopCodec(line);
            return 0;
        }
        CQspCodecManager* manager = nullptr;
        int sent = 0;
    };
    class RestartingAudio : public Unowned<CLbIgnoringIQspAudioManager> {
    public:
        int32_t Play(uint32_t line, uint8_t* data, uint32_t) override {
            ++played;
            LbHeapFree(&data);
            manager->StartCodec(line, 0, 0, 0);
            return 0;
        }
        CQspCodecManager* manager = nullptr;
        int played = 0;
    };
    StoppingRTP rtp;
    RestartingAudio audio;
    rtp.manager = audio.manager = m_manager;
    m_manager->SetPeers(&rtp, &audio);
    m_manager->StartCodec(1, 0, 0, 0);
    const std::vector<int16_t> block(160, 1000);
    EncodeBlock(1, block);
    EXPECT_EQ(1, rtp.sent);
    EXPECT_EQ(nullptr, m_manager->GetCodecInfo(1));
    EncodeBlock(1, block);
    EXPECT_EQ(1, rtp.sent);

    m_manager->StartCodec(1, 8, 0, 0);
    const std::vector<uint8_t> payload(160, 0x55);
    m_manager->Decode(1, 8, 0, CodecHeapCopy(payload.data(), 160), 160);
    EXPECT_EQ(1, audio.played);
    ASSERT_NE(nullptr, m_manager->GetCodecInfo(1));
    EXPECT_EQ(0u, m_manager->GetCodecInfo(1)->codec);
    m_manager->SetPeers(&m_rtp, &m_audio);
}

}  // namespace
