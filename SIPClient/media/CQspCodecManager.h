#pragma once
// The codec manager: per call line one encoder for the line's sending codec and one decoder
// for every configured codec. Captured blocks come from the audio manager (Encode), received
// payloads from the RTP manager (Decode); packets go on to the RTP manager, samples to the
// audio manager. Runs on its own queue thread, where its control calls arrive through its
// proxy; the per-frame calls (Encode, SilenceStarted, Decode) are made on the caller's thread
// (the audio thread's frame tick, the socket reactor), so the lines and codecs are under a lock.
// The lock is never held while a peer is called: what a codec hands on is collected under it
// and passed on once it is let go.
#include <cstdint>
#include <mutex>
#include <vector>

#include "Lb/LbUtils/CLbLifeTime.h"
#include "Lb/LbUtils/CLbListMap.h"
#include "SIPClient/app/interfaces/CLbModuleGlue.h"
#include "SIPClient/app/interfaces/CLbProxyILbLifeTime.h"
#include "SIPClient/app/interfaces/CLbProxyILbTimerSink.h"
#include "SIPClient/app/interfaces/IQspAudioManager.h"
#include "SIPClient/app/interfaces/IQspCodecManager.h"
#include "SIPClient/app/interfaces/IQspRTPManager.h"
#include "SIPClient/media/codec/IQspDecodeCodec.h"
#include "SIPClient/media/codec/IQspEncodeCodec.h"

class CQspCodecSettings;

class CQspCodecManager : public CLbLifeTime,
                         public ILbTimerSink,
                         public IQspDecodeCodecSink,
                         public IQspEncodeCodecSink,
                         public IQspCodecManager {
public:
    // What an encoder started afresh after packets held back codes as silence (200 ms): the far
    // end's new decoder may begin a few packets into the resumed stream (it starts up beside our
    // answer), and one that begins on the silence is in step with the encoder when sound comes.
    static constexpr uint32_t kRestartSilenceSamples = 1600;
    // A line's codecs. Freeing it stops and releases every codec.
    struct TCodecInfo {
        TCodecInfo(uint32_t line, uint32_t codec, uint32_t parameter);
        ~TCodecInfo();
        TCodecInfo(const TCodecInfo&) = delete;
        TCodecInfo& operator=(const TCodecInfo&) = delete;

        uint32_t line;
        uint32_t codec;      // internal number of the sending codec
        uint32_t parameter;  // handed to every codec's Init
        IQspEncodeCodec* encoder = nullptr;
        // Its last packet stayed home for the far end's hold: it starts afresh before the next,
        // and codes silence for its first samples (those still to go here).
        bool restartEncoder = false;
        uint32_t leadingSilence = 0;
        IQspDecodeCodec** decoders = nullptr;  // one slot per configured codec index
        uint32_t* decoderNumbers = nullptr;    // the codec number of each slot
        int32_t decoderCount = 0;
    };

    CQspCodecManager();
    ~CQspCodecManager() override;

    LB_FORWARD_REFERENCE(CLbLifeTime)

    // Member initialisation after construction; cannot fail.
    void InitMembers();
    // For a host that wires the peers itself instead of finding them at stage 1: each peer
    // given is referenced and let go at stage 5 or destruction.
    void SetPeers(IQspRTPManager* rtpManager, IQspAudioManager* audioManager);
    // The codec list to follow; the process-wide one unless set.
    void SetCodecSettings(CQspCodecSettings* codecs) { m_pCodecs = codecs; }

    // The line's record, or null.
    const TCodecInfo* GetCodecInfo(uint32_t line) const;

    int32_t Init(uint32_t stage) override;
    int32_t Done(uint32_t stage) override;
    int32_t NotifyTimeEvent(uint32_t id, uint32_t event) override;

    int32_t StartCodec(uint32_t line, uint32_t codec, uint32_t frameValue, uint32_t parameter) override;
    int32_t StopCodec(uint32_t line) override;
    int32_t Decode(uint32_t line, uint32_t codec, uint32_t timestamp, uint8_t* data, uint32_t length) override;
    // `samples` holds `count` 16-bit samples.
    int32_t Encode(uint32_t line, uint8_t* samples, uint32_t count, uint32_t untransmitted) override;
    int32_t SilenceStarted(uint32_t line) override;

    int32_t NotifyEncoded(uint32_t line, uint32_t timestamp, uint32_t codec, uint8_t* payload, uint32_t length,
                          bool marker) override;
    int32_t NotifyDecoded(uint32_t line, int16_t* samples, uint32_t count) override;

private:
    // What the codecs handed on during one call, passed to the peers once the lock is let go.
    struct TEncoded {
        uint32_t line, timestamp, codec;
        uint8_t* payload;
        uint32_t length;
        bool marker;
    };
    struct TDecoded {
        uint32_t line;
        int16_t* samples;
        uint32_t count;
    };
    struct TOutput {
        std::vector<TEncoded> encoded;
        std::vector<TDecoded> decoded;
    };
    // Holds the lock for one call and collects the codecs' output meanwhile; passes it on when
    // it lets the lock go.
    class TCall {
    public:
        explicit TCall(CQspCodecManager& owner);
        ~TCall();
        TCall(const TCall&) = delete;
        TCall& operator=(const TCall&) = delete;

    private:
        CQspCodecManager& m_owner;
        std::unique_lock<std::mutex> m_lock;
        TOutput m_output;
    };
    // The lines whose packet the RTP manager held back go to *heldBack when given.
    void PassOn(TOutput& output, IQspRTPManager* rtp, IQspAudioManager* audio,
                std::vector<uint32_t>* heldBack = nullptr);

    TCodecInfo* FindLine(uint32_t line) const;
    CQspCodecSettings& Codecs() const;
    // A started encoder for the internal number (the bogus one for a codec without one), or null.
    IQspEncodeCodec* MakeEncoder(uint32_t line, uint32_t codec, uint32_t frameValue, uint32_t parameter);
    // A started decoder for the internal number, or null when there is none.
    IQspDecodeCodec* MakeDecoder(uint32_t line, uint32_t codec, uint32_t frameValue, uint32_t parameter);
    // One line in the log for each configured, enabled codec that cannot carry a call.
    void LogCodecsNotCarried();

    LB_MODULE_INTERFACE(ILbLifeTime, GetRegisterListHead(), nullptr)
    LB_MODULE_INTERFACE(ILbTimerSink, GetRegisterListHead(), nullptr)
    LB_MODULE_INTERFACE(IQspCodecManager, GetRegisterListHead(), kModuleGUIDText_CQspCodecManager)

    std::mutex m_lock;
    TOutput* m_pOutput = nullptr;  // the output of the call holding the lock
    IQspRTPManager* m_pRTPManager = nullptr;
    IQspAudioManager* m_pAudioManager = nullptr;
    // The RTP manager itself, for encoded frames, called on the encoding thread.
    IQspRTPManager* m_pRTPDirect = nullptr;
    CQspCodecSettings* m_pCodecs = nullptr;
    bool m_bClosing = false;
    uint32_t m_nTimerId = 0;
    CLbListMap<uint32_t, TCodecInfo*> m_Lines{false, 101, 11};
};
