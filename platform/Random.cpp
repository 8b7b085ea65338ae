#include "platform/Random.h"

#include <sys/random.h>

#include <cerrno>

namespace vplat {

bool CryptoRandom(void* buffer, size_t count) {
    if (!buffer && count) return false;
    auto* out = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = getrandom(out + done, count - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool NewGuid(uint8_t out[16]) {
    if (!out || !CryptoRandom(out, 16)) return false;
    // Data3 is stored little-endian, so its high nibble (the version) sits in byte 7.
    out[7] = static_cast<uint8_t>((out[7] & 0x0F) | 0x40);
    // Variant 10xx in the first byte of Data4.
    out[8] = static_cast<uint8_t>((out[8] & 0x3F) | 0x80);
    return true;
}

}  // namespace vplat
