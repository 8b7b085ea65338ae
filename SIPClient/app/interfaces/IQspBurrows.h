#pragma once
// Interface of the Burrows tunnel and relay client.
// Implemented by CQspBurrows; called across threads through CLbProxyIQspBurrows.
#include <cstdint>

#include "Lb/LbUtils/ILbReference.h"
#include "SIPClient/app/interfaces/CLbStubCall.h"

// {EEF9310F-1E3A-445e-9270-F1E50A256207}
inline constexpr IID IID_IQspBurrows = {0xEEF9310F, 0x1E3A, 0x445E, {0x92, 0x70, 0xF1, 0xE5, 0x0A, 0x25, 0x62, 0x07}};
inline constexpr const char* kIIDText_IQspBurrows = "{EEF9310F-1E3A-445e-9270-F1E50A256207}";
// The name under which CQspBurrows registers its proxy and its peers look it up.
inline constexpr const char* kModuleGUIDText_CQspBurrows = "{7F9CB71B-702C-4a10-A402-70701F24BA4F}";

// Methods in slot order (after the eight of ILbReference).
#define LB_METHODS_IQspBurrows(M, M0)                                                                          \
    M0(NotifyDiscoverNAT)                                                                                      \
    M0(NotifyReloadSettings)                                                                                   \
    M(NotifyNATMode, (uint32_t mode), (mode))                                                                  \
    M0(NotifyRequestSIPPort)                                                                                   \
    M(NotifyRequestRTPPorts, (uint32_t line), (line))                                                          \
    M(NotifyRequestClosePort, (uint16_t port), (port))                                                         \
    M(NotifySendPacket, (uint16_t fromPort, uint32_t address, uint16_t port, uint8_t * data, uint32_t length), \
      (fromPort, address, port, data, length))                                                                 \
    M(RequestEngageVeilcode, (const char* text, GUID id), (text, id))

class IQspBurrows : public ILbReference {
public:
    LB_DECLARE_INTERFACE_METHODS(LB_METHODS_IQspBurrows)

protected:
    ~IQspBurrows() = default;
};

LB_DECLARE_PROXY(IQspBurrows, LB_METHODS_IQspBurrows, kIIDText_IQspBurrows)
