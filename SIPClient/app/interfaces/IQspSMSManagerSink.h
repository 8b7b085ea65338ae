/*
 * Declares the short-message sink as an IID, its text and one method list that drives both the
 * class and its proxy. Unlike the other module interfaces it has no module GUID text, so
 * QspFindPeer cannot find it by name.
 */
#pragma once
// Second interface of the user-interface module, for short-message events. Registered without
// a name.
// Implemented by CQspSIPUI; called across threads through CLbProxyIQspSMSManagerSink.
#include <cstdint>

#include "Lb/LbUtils/ILbReference.h"
#include "SIPClient/app/interfaces/CLbStubCall.h"

// {C3688DDB-0ADC-473b-B42C-BAEB20D0829E}
inline constexpr IID IID_IQspSMSManagerSink = {
    0xC3688DDB, 0x0ADC, 0x473B, {0xB4, 0x2C, 0xBA, 0xEB, 0x20, 0xD0, 0x82, 0x9E}};
// Matched case-insensitively by LbIsGuidText: the text's 473b names the IID's 0x473B.
inline constexpr const char* kIIDText_IQspSMSManagerSink = "{C3688DDB-0ADC-473b-B42C-BAEB20D0829E}";

// Methods in slot order (after the eight of ILbReference).
#define LB_METHODS_IQspSMSManagerSink(M, M0)                                                             \
    M(OnMessageInfo,                                                                                     \
      (uint32_t value1, uint32_t value2, uint32_t value3, uint32_t value4, uint32_t value5, bool flag,   \
       const char* text1, const char* text2, const char* text3),                                         \
      (value1, value2, value3, value4, value5, flag, text1, text2, text3))                               \
    M(OnMessageSaved, (uint32_t value), (value))                                                         \
    M(OnMessageDeleted, (uint32_t value), (value))                                                       \
    M(OnMessageRead,                                                                                     \
      (uint32_t value1, uint32_t value2, uint32_t value3, uint32_t value4, bool flag, const char* text1, \
       const char* text2, const char* text3, const char* text4),                                         \
      (value1, value2, value3, value4, flag, text1, text2, text3, text4))                                \
    M(OnSendSuccess, (GUID messageId, uint32_t value), (messageId, value))                               \
    M(OnSendFailure, (GUID messageId), (messageId))                                                      \
    M(OnMoreMessagesToDeliver, (bool more), (more))                                                      \
    M(NotifyAddSMSDiagnosticInformation, (const char* information), (information))                       \
    M(OnMessageWaitingIndication, (uint32_t kind, bool flag), (kind, flag))

// Adds no data; results arrive as unnamed numbers, a flag and texts, and OnSendSuccess and
// OnSendFailure pair an outcome with the GUID of the message sent.
class IQspSMSManagerSink : public ILbReference {
public:
    // Slot order follows the list, so a new callback belongs at its end.
    LB_DECLARE_INTERFACE_METHODS(LB_METHODS_IQspSMSManagerSink)

protected:
    // Protected and not virtual: the sink is released through its reference count, never deleted
    // through this type.
    ~IQspSMSManagerSink() = default;
};

// Shares the method list and IID text with the class above.
LB_DECLARE_PROXY(IQspSMSManagerSink, LB_METHODS_IQspSMSManagerSink, kIIDText_IQspSMSManagerSink)
