#pragma once
// The internal codec numbers (the "InternalMagicNumber" of a codec section) and which of them
// this program can carry a call with. A codec it cannot carry is never offered.
#include <cstdint>

enum : uint32_t {
    kQspCodecPCMU = 0,
    kQspCodecGSM = 3,
    kQspCodecG723 = 4,
    kQspCodecPCMA = 8,
    kQspCodecG729 = 18,
    kQspCodecSpeex = 97,
    kQspCodeciLBC = 98,
};

// Why a configured codec is not carried, for the log; null when it is carried (both an encoder
// and a decoder exist for the internal number).
const char* QspCodecNotCarriedReason(uint32_t internalNumber);
