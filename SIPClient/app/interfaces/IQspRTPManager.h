#pragma once
// Interface of the RTP manager: the RTP and RTCP streams of each line.
// Implemented by CQspRTPManager; called across threads through CLbProxyIQspRTPManager.
#include <cstdint>

#include "Lb/LbUtils/ILbReference.h"
#include "Lb/LbNet/CLbIpAddress.h"
#include "SIPClient/app/interfaces/CLbStubCall.h"
#include "SIPClient/app/interfaces/CLbStubArgIpAddress.h"

// {08E770F1-B250-471e-9210-29249707E772}
inline constexpr IID IID_IQspRTPManager = {
    0x08E770F1, 0xB250, 0x471E, {0x92, 0x10, 0x29, 0x24, 0x97, 0x07, 0xE7, 0x72}};
inline constexpr const char* kIIDText_IQspRTPManager = "{08E770F1-B250-471e-9210-29249707E772}";
// The name under which CQspRTPManager registers its proxy and its peers look it up.
inline constexpr const char* kModuleGUIDText_CQspRTPManager = "{07E8C173-4947-476b-BD62-644D5BD000AC}";

// NotifyPayloadNumber's "none" (send and receive numbers): a codec received but not sent, or
// sent but not received. All three none ends an agreement: the line then receives only on the
// numbers given since the last end.
inline constexpr uint32_t kQspNoPayloadNumber = 0xFFFFFFFFu;

// NotifyEncoded's answer for a packet that stayed home because the far end takes none of our
// media (its hold): the encoder starts afresh before its next packet, so what the far end's
// decoder, new at its resume, gets first decodes as a call's first packet does.
inline constexpr int32_t kQspEncodedHeldBack = 1;

// Methods in slot order (after the eight of ILbReference).
// NotifyPeerMedia: what the peer's latest SDP says of its media, in one notice: the address and
// port it names (as written, whatever the direction; address 0 for none), whether the peer
// sends and whether it receives (its direction), and the peer's public address as its SIP
// shows it (where the caller's first proxy saw it; the callee's Contact as a proxy rewrote it),
// and when the message carrying the SDP was read (LbGetTimeMs; 0 when unknown).
#define LB_METHODS_IQspRTPManager(M, M0)                                                                           \
    M(StartRTP, (uint32_t line), (line))                                                                           \
    M(StopRTP, (uint32_t line), (line))                                                                            \
    M(SetState, (uint32_t line, uint32_t state), (line, state))                                                    \
    M(NotifyLineHungUp, (uint32_t line), (line))                                                                   \
    M(RequestDTMF, (uint32_t line, uint32_t digit), (line, digit))                                                 \
    M(NotifyEncoded,                                                                                               \
      (uint32_t line, uint32_t timestamp, uint32_t codec, uint8_t * data, uint32_t length, bool marker),           \
      (line, timestamp, codec, data, length, marker))                                                              \
    M(NotifyPayloadNumber, (uint32_t line, uint32_t sendPayloadType, uint32_t codec, uint32_t receivePayloadType), \
      (line, sendPayloadType, codec, receivePayloadType))                                                          \
    M(NotifyPreferredCodecMagicNumber, (uint32_t line, uint32_t magicNumber), (line, magicNumber))                 \
    M(NotifyPeerMedia,                                                                                             \
      (uint32_t line, CLbIpAddress media, bool sends, bool receives, CLbIpAddress signalling, uint64_t sdpReadMs), \
      (line, media, sends, receives, signalling, sdpReadMs))                                                       \
    M(SetSecurityKey, (uint32_t line, const char* key), (line, key))                                               \
    M0(NotifyReloadSettings)                                                                                       \
    M(NotifyNATMode, (uint32_t mode), (mode))                                                                      \
    M(NotifyUseKestrelNAT, (bool on), (on))                                                                        \
    M(NotifyBurrowsRTPPorts, (uint32_t line, uint16_t basePort), (line, basePort))                                 \
    M(NotifyPacketArrivedFromBurrows,                                                                              \
      (uint16_t flags, uint32_t line, uint32_t address, uint16_t port, uint8_t * data, uint32_t length),           \
      (flags, line, address, port, data, length))                                                                  \
    M(NotifyKeepAliveDurationOkay, (uint32_t duration), (duration))

class IQspRTPManager : public ILbReference {
public:
    LB_DECLARE_INTERFACE_METHODS(LB_METHODS_IQspRTPManager)

protected:
    ~IQspRTPManager() = default;
};

LB_DECLARE_PROXY(IQspRTPManager, LB_METHODS_IQspRTPManager, kIIDText_IQspRTPManager)
