/*
 * Decides for each internal codec number whether a call can be carried with it: PCMU, PCMA, GSM,
 * G.729 and Speex give null, while iLBC and every other number, G.723 included, give a reason for
 * the log.
 */
#include "SIPClient/app/settings/QspCodecNumbers.h"

const char* QspCodecNotCarriedReason(uint32_t internalNumber) {
    switch (internalNumber) {
    case kQspCodecPCMU:
    case kQspCodecPCMA:
    case kQspCodecGSM:
    case kQspCodecG729:
    case kQspCodecSpeex:
        return nullptr;
    case kQspCodeciLBC:
        return "iLBC is not available in this build (no iLBC library for this system); the codec is not offered";
    default:
        return "no codec of this program has that number; it is not offered";
    }
}
