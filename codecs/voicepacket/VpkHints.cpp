#include "codecs/voicepacket/VpkHints.h"

#include <atomic>

#include "codecs/voicepacket/vpk.h"

namespace {
// Full-quality search until told otherwise.
std::atomic<int> s_celpSearchSize{256};
std::atomic<int> s_gsmLtpCut{0};
} // namespace

int VpkCelpSearchSize() { return s_celpSearchSize.load(std::memory_order_relaxed); }
int VpkGsmLtpCut() { return s_gsmLtpCut.load(std::memory_order_relaxed); }

void VpkSetHints(int celpSearchSize, int gsmLtpCut)
{
    s_celpSearchSize.store(celpSearchSize, std::memory_order_relaxed);
    s_gsmLtpCut.store(gsmLtpCut, std::memory_order_relaxed);
}

void VpkSetCelpSearchSize(int celpSearchSize) { s_celpSearchSize.store(celpSearchSize, std::memory_order_relaxed); }

extern "C" void vpkHint(int32_t hint, int32_t value)
{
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
