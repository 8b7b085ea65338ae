#pragma once
// Interface of the Hollo audio-message client.
// Implemented by CQspHollo; called across threads through CLbProxyIQspHollo.
#include <cstdint>

#include "Lb/LbUtils/ILbReference.h"
#include "SIPClient/app/interfaces/CLbStubCall.h"

// {7731FD0A-E07C-4857-93F3-9365276B7297}
inline constexpr IID IID_IQspHollo = {0x7731FD0A, 0xE07C, 0x4857, {0x93, 0xF3, 0x93, 0x65, 0x27, 0x6B, 0x72, 0x97}};
inline constexpr const char* kIIDText_IQspHollo = "{7731FD0A-E07C-4857-93F3-9365276B7297}";
// The name under which CQspHollo registers its proxy and its peers look it up.
inline constexpr const char* kModuleGUIDText_CQspHollo = "{A0FCF201-699D-41f3-A294-E97AFE2C3B2C}";

// Methods in slot order (after the eight of ILbReference).
#define LB_METHODS_IQspHollo(M, M0)                                                                                   \
    M0(NotifyReloadSettings)                                                                                          \
    M(NotifyKeepAliveDurationOkay, (uint32_t duration), (duration))                                                   \
    M(NotifyLinesActive, (uint32_t active), (active))                                                                 \
    M(NotifyReportPlayed, (GUID fileId, uint32_t begin, uint32_t during, uint32_t end), (fileId, begin, during, end)) \
    M(NotifyDisplayTextAd, (GUID messageId), (messageId))

class IQspHollo : public ILbReference {
public:
    LB_DECLARE_INTERFACE_METHODS(LB_METHODS_IQspHollo)

protected:
    ~IQspHollo() = default;
};

LB_DECLARE_PROXY(IQspHollo, LB_METHODS_IQspHollo, kIIDText_IQspHollo)
