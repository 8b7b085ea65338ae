#pragma once
// Byte loops the readers of received text share: every URI, name and value goes through
// them, so they check the bound once per eight bytes instead of once per byte, and copy short
// texts without a library call. Neither reads outside the range it is given.
#include <cstdint>
#include <cstring>

// The first byte at or after p (end when there is none) for which in(byte) is false.
template <class Pred>
inline const char* QspSkipWhile(const char* p, const char* end, Pred in) {
    while (end - p >= 8) {
        if (!in(static_cast<uint8_t>(p[0]))) return p;
        if (!in(static_cast<uint8_t>(p[1]))) return p + 1;
        if (!in(static_cast<uint8_t>(p[2]))) return p + 2;
        if (!in(static_cast<uint8_t>(p[3]))) return p + 3;
        if (!in(static_cast<uint8_t>(p[4]))) return p + 4;
        if (!in(static_cast<uint8_t>(p[5]))) return p + 5;
        if (!in(static_cast<uint8_t>(p[6]))) return p + 6;
        if (!in(static_cast<uint8_t>(p[7]))) return p + 7;
        p += 8;
    }
    if (end - p >= 4) {
        if (!in(static_cast<uint8_t>(p[0]))) return p;
        if (!in(static_cast<uint8_t>(p[1]))) return p + 1;
        if (!in(static_cast<uint8_t>(p[2]))) return p + 2;
        if (!in(static_cast<uint8_t>(p[3]))) return p + 3;
        p += 4;
    }
    while (p < end && in(static_cast<uint8_t>(*p))) ++p;
    return p;
}

// memcpy for the short texts of a URI: up to 16 bytes as two overlapping fixed-size moves.
__attribute__((always_inline)) inline void QspCopyShort(char* to, const char* from, uint32_t n) {
    if (n >= 8 && n <= 16) {
        uint64_t a, b;
        std::memcpy(&a, from, 8);
        std::memcpy(&b, from + n - 8, 8);
        std::memcpy(to, &a, 8);
        std::memcpy(to + n - 8, &b, 8);
    } else if (n >= 4 && n < 8) {
        uint32_t a, b;
        std::memcpy(&a, from, 4);
        std::memcpy(&b, from + n - 4, 4);
        std::memcpy(to, &a, 4);
        std::memcpy(to + n - 4, &b, 4);
    } else if (n < 4) {
        for (uint32_t i = 0; i < n; ++i) to[i] = from[i];
    } else {
        std::memcpy(to, from, n);
    }
}
