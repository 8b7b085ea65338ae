/*
 * Declares the signalling module's contract three ways that must agree: a binary IID, the same
 * GUID as text, and one X-macro list of its methods. The list goes both to
 * LB_DECLARE_INTERFACE_METHODS for the class and to LB_DECLARE_PROXY for the cross-thread proxy,
 * so the two cannot drift apart in names, parameters or order. Each M entry carries a name, its
 * parameter list and the same names again as an argument list; M0 marks a method with no
 * parameters. The module GUID text is a separate key, used to find the registered proxy, apart
 * from the interface's identity.
 */
#pragma once
// Interface of the SIP signalling module: the user interface asks it to place, select, transfer and
// end calls; the media modules and the service clients report their state to it.
// Implemented by CQspSIPProtocol; called across threads through CLbProxyIQspSIPProtocol.
#include <cstdint>

#include "Lb/LbUtils/ILbReference.h"
#include "SIPClient/app/interfaces/CLbStubCall.h"

// {B13475BA-CE77-4779-AFF3-A0712161EE83}
inline constexpr IID IID_IQspSIPProtocol = {
    0xB13475BA, 0xCE77, 0x4779, {0xAF, 0xF3, 0xA0, 0x71, 0x21, 0x61, 0xEE, 0x83}};
// Must spell the same GUID as IID_IQspSIPProtocol: LbQueryInterfaceByText matches a query against
// such text through LbIsGuidText, so a wrong digit leaves the interface unreachable by its IID
// while IID_IUnknown still answers. Digit case does not matter.
inline constexpr const char* kIIDText_IQspSIPProtocol = "{B13475BA-CE77-4779-AFF3-A0712161EE83}";
// The name under which CQspSIPProtocol registers its proxy and its peers look it up.
inline constexpr const char* kModuleGUIDText_CQspSIPProtocol = "{9254D33B-D979-435f-A58E-9B3844E3B146}";

// Methods in slot order (after the eight of ILbReference).
#define LB_METHODS_IQspSIPProtocol(M, M0)                                                                        \
    M(RequestCall, (uint32_t line, const char* address, uint32_t accountId, const char* referredBy),             \
      (line, address, accountId, referredBy))                                                                    \
    M(RequestLineSelect, (uint32_t line), (line))                                                                \
    M(RequestLineHangup, (uint32_t line), (line))                                                                \
    M(RequestTransfer, (uint32_t line, const char* target), (line, target))                                      \
    M(RequestMonitoredTransfer, (uint32_t line, uint32_t otherLine), (line, otherLine))                          \
    M(RequestMute, (bool mute), (mute))                                                                          \
    M(RequestTalkPushed, (bool pushed), (pushed))                                                                \
    M(RequestDigitDialed, (uint32_t line, bool second), (line, second))                                          \
    M(RequestDTMF, (uint32_t line, uint32_t digit, bool playLocally, bool doNotSend),                            \
      (line, digit, playLocally, doNotSend))                                                                     \
    M(RequestSpeakerVolumeLevel, (uint32_t level), (level))                                                      \
    M(RequestMicrophoneVolumeLevel, (uint32_t level), (level))                                                   \
    M(RequestSilenceDetectionLevel, (uint32_t level), (level))                                                   \
    M(NotifyAudioState, (uint32_t state), (state))                                                               \
    M0(NotifyApplicationClose)                                                                                   \
    M0(NotifySettingsChanged)                                                                                    \
    M0(RequestAllowSIPRegistration)                                                                              \
    M(RequestAllowCodec, (uint32_t magicNumber, bool allow), (magicNumber, allow))                               \
    M(NotifyNATMode, (uint32_t mode), (mode))                                                                    \
    M(RequestEnableConferencing, (bool on), (on))                                                                \
    M(RequestDurationUntilForwardToVoiceMail, (uint32_t duration), (duration))                                   \
    M(RequestDND, (bool on), (on))                                                                               \
    M(RequestAutoAnswer, (bool on), (on))                                                                        \
    M(RequestAutoConference, (bool on), (on))                                                                    \
    M(RequestIgnore, (uint32_t line), (line))                                                                    \
    M(RequestSendToVoiceMail, (uint32_t line), (line))                                                           \
    M(RequestSecureLine, (uint32_t line, bool on), (line, on))                                                   \
    M(NotifyRTPReady, (uint32_t line, uint16_t firstPort, uint16_t secondPort), (line, firstPort, secondPort))   \
    M0(NotifyDoneAudioTuningWizard)                                                                              \
    M0(NotifyDoneCustomLoginDialog)                                                                              \
    M0(NotifyReloadSettings)                                                                                     \
    M(NotifyBurrows, (uint32_t state), (state))                                                                  \
    M(NotifyBurrowsReady, (uint32_t externalAddress, bool force), (externalAddress, force))                      \
    M(NotifyBurrowsSIPPort, (uint16_t port), (port))                                                             \
    M(NotifyPacketArrivedFromBurrows, (uint32_t address, uint16_t port, uint8_t * data, uint32_t length),        \
      (address, port, data, length))                                                                             \
    M(NotifyKeepAliveDurationOkay, (uint32_t duration), (duration))                                              \
    M(NotifyVeilcodeInfo, (const char* information), (information))                                              \
    M(NotifyEngagedVeilcode, (const char* text1, GUID id, uint32_t value, const char* text2, const char* text3), \
      (text1, id, value, text2, text3))                                                                          \
    M(NotifyAudioAdBeginPlayed, (uint32_t line), (line))                                                         \
    M0(NotifyIPAddressChanged)

// Holds no data; besides the generated methods it inherits only ILbReference, whose Reference and
// Unreference govern its lifetime as QspFindPeer and QspReleasePeer use them.
class IQspSIPProtocol : public ILbReference {
public:
    // Expands the list above; the entries are in slot order, so inserting or moving one shifts the
    // slot of every later method, and the implementer, the proxy and every caller then have to be
    // rebuilt together.
    LB_DECLARE_INTERFACE_METHODS(LB_METHODS_IQspSIPProtocol)

protected:
    // Protected and not virtual, so deleting through an IQspSIPProtocol pointer does not compile;
    // the object ends only when its last reference is released.
    ~IQspSIPProtocol() = default;
};

// Built from the same list and IID text as the class, so the proxy carries exactly these methods
// and is tied to this interface's identity.
LB_DECLARE_PROXY(IQspSIPProtocol, LB_METHODS_IQspSIPProtocol, kIIDText_IQspSIPProtocol)
