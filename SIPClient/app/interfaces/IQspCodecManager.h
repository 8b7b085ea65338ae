#pragma once
// Interface of the codec manager: one encoder and the decoders of each line.
// Implemented by CQspCodecManager; called across threads through CLbProxyIQspCodecManager.
#include <cstdint>

#include "Lb/LbUtils/ILbReference.h"
#include "SIPClient/app/interfaces/CLbStubCall.h"

// {3342E2F7-B997-4ea1-AA5F-978BB1FC2A44}
inline constexpr IID IID_IQspCodecManager = {
    0x3342E2F7, 0xB997, 0x4EA1, {0xAA, 0x5F, 0x97, 0x8B, 0xB1, 0xFC, 0x2A, 0x44}};
inline constexpr const char* kIIDText_IQspCodecManager = "{3342E2F7-B997-4ea1-AA5F-978BB1FC2A44}";
// The name under which CQspCodecManager registers its proxy and its peers look it up.
inline constexpr const char* kModuleGUIDText_CQspCodecManager = "{BB9943FA-FC60-4a54-8747-76C10FE91773}";

// Methods in slot order (after the eight of ILbReference).
#define LB_METHODS_IQspCodecManager(M, M0)                                                                  \
    M(StartCodec, (uint32_t line, uint32_t codec, uint32_t frameValue, uint32_t parameter),                 \
      (line, codec, frameValue, parameter))                                                                 \
    M(StopCodec, (uint32_t line), (line))                                                                   \
    M(Decode, (uint32_t line, uint32_t payloadNumber, uint32_t timestamp, uint8_t * data, uint32_t length), \
      (line, payloadNumber, timestamp, data, length))                                                       \
    M(Encode, (uint32_t line, uint8_t * samples, uint32_t count, uint32_t untransmitted),                   \
      (line, samples, count, untransmitted))                                                                \
    M(SilenceStarted, (uint32_t line), (line))

class IQspCodecManager : public ILbReference {
public:
    LB_DECLARE_INTERFACE_METHODS(LB_METHODS_IQspCodecManager)

protected:
    ~IQspCodecManager() = default;
};

LB_DECLARE_PROXY(IQspCodecManager, LB_METHODS_IQspCodecManager, kIIDText_IQspCodecManager)
