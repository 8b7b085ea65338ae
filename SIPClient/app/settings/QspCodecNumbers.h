#pragma once
// The internal codec numbers (the "InternalMagicNumber" of a codec section) and which of them
// this program can carry a call with: the one rule that the offer and answer, the codec manager
// and the menu follow. A codec it cannot carry is never offered nor taken, and cannot be switched
// on, whatever the settings say.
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
inline bool QspIsCodecCarried(uint32_t internalNumber) { return QspCodecNotCarriedReason(internalNumber) == nullptr; }
