#pragma once
// Interface of the USB handset module.
// Implemented by CQspUSB; called across threads through CLbProxyIQspUSB.
#include <cstdint>

#include "Lb/LbUtils/ILbReference.h"
#include "SIPClient/app/interfaces/CLbStubCall.h"

// {0D285B7D-3DA9-463e-ADB9-3BF182743A62}
inline constexpr IID IID_IQspUSB = {0x0D285B7D, 0x3DA9, 0x463E, {0xAD, 0xB9, 0x3B, 0xF1, 0x82, 0x74, 0x3A, 0x62}};
inline constexpr const char* kIIDText_IQspUSB = "{0D285B7D-3DA9-463e-ADB9-3BF182743A62}";
// The name under which CQspUSB registers its proxy and its peers look it up.
inline constexpr const char* kModuleGUIDText_CQspUSB = "{96247F61-AE2D-459d-B936-B8313F5FEDDF}";

// Methods in slot order (after the eight of ILbReference).
#define LB_METHODS_IQspUSB(M, M0)      \
    M0(NotifyReloadSettings)           \
    M(NotifyRing, (bool ring), (ring)) \
    M0(NotifyUpdateRinging)            \
    M(NotifyUpdateMute, (bool mute), (mute))

class IQspUSB : public ILbReference {
public:
    LB_DECLARE_INTERFACE_METHODS(LB_METHODS_IQspUSB)

protected:
    ~IQspUSB() = default;
};

LB_DECLARE_PROXY(IQspUSB, LB_METHODS_IQspUSB, kIIDText_IQspUSB)
