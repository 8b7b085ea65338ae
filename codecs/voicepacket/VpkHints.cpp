/*
 * Keeps the CELP search size and GSM LTP cut packed into one atomic 64-bit word, so readers always
 * get a pair that a single call stored. Preset hints replace both values; hint 4 replaces only the
 * search size and keeps the current cut.
 */
#include "codecs/voicepacket/VpkHints.h"

#include <atomic>
#include <cstdint>

#include "codecs/voicepacket/vpk.h"

namespace {

// Both hints in one word, so a reader never sees a pair no call set.
uint64_t Pack(int celpSearchSize, int gsmLtpCut) {
    // Search size goes in the high 32 bits and the cut in the low 32; the casts through uint32_t
    // keep negative values from spilling into the other half.
    return (static_cast<uint64_t>(static_cast<uint32_t>(celpSearchSize)) << 32) | static_cast<uint32_t>(gsmLtpCut);
}

// Full-quality search until told otherwise.
std::atomic<uint64_t> s_hints{Pack(256, 0)};

}  // namespace

VpkHintValues VpkCurrentHints() {
    uint64_t packed = s_hints.load(std::memory_order_relaxed);
    return {static_cast<int>(static_cast<uint32_t>(packed >> 32)), static_cast<int>(static_cast<uint32_t>(packed))};
}

void VpkSetHints(int celpSearchSize, int gsmLtpCut) {
    s_hints.store(Pack(celpSearchSize, gsmLtpCut), std::memory_order_relaxed);
}

void VpkSetCelpSearchSize(int celpSearchSize) {
    uint64_t old = s_hints.load(std::memory_order_relaxed);
    // Rebuilds the word from the latest low half on each retry, so a cut stored by another thread
    // between load and exchange is kept.
    while (!s_hints.compare_exchange_weak(old, Pack(celpSearchSize, static_cast<int>(static_cast<uint32_t>(old))),
                                          std::memory_order_relaxed)) {}
}

// Unknown hint numbers are ignored; value is read only by hint 4.
extern "C" void vpkHint(int32_t hint, int32_t value) {
    switch (hint) {
    case 1:
        VpkSetHints(256, 0);
        break;
    case 2:
        VpkSetHints(128, 1);
        break;
    case 3:
        VpkSetHints(32, 1);
        break;
    case 4:
        VpkSetCelpSearchSize(value);
        break;
    default:
        break;
    }
}
