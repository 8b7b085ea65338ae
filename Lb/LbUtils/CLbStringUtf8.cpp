/*
 * Converts between UTF-8 and UTF-16 one character at a time. LbUtf8DecodeNext is the single
 * decoder: the character and skip helpers, the unit counter and the whole-string converter all go
 * through it. They therefore agree on how invalid bytes are replaced and how far each step
 * advances. LbUtf16EncodeNext handles surrogate pairs and otherwise defers to LbUtf16EncodeChar.
 * The string converters size their output from the input length before writing.
 */
#include "Lb/LbUtils/CLbString.h"

#include <cstring>
#include <string>

#include "Lb/LbUtils/LbErrorSink.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"

#define LB_STRING_UTF8_UNIT LB_UNIT_PATH_UTILS("CLbStringUtf8.cpp")

namespace {

inline bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
inline bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

// ---------------------------------------------------------------------------------------
// Codec

int LbUtf8DecodeNext(const char** position, char16_t* units) {
    const auto* p = reinterpret_cast<const unsigned char*>(*position);
    const unsigned b0 = p[0];
    if (b0 < 0x80) {
        units[0] = static_cast<char16_t>(b0);
        *position += 1;
        return 1;
    }
    // Leads C0 and C1 could only give overlong forms, so 2-byte leads start at C2. Each && chain
    // stops at the first byte that is not a continuation, so a sequence cut short by the NUL never
    // reads past it.
    if (b0 >= 0xC2 && b0 <= 0xDF && IsContinuation(p[1])) {
        units[0] = static_cast<char16_t>(((b0 & 0x1F) << 6) | (p[1] & 0x3F));
        *position += 2;
        return 1;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF && IsContinuation(p[1]) && IsContinuation(p[2])) {
        const unsigned cp = ((b0 & 0x0F) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
        // Values below 0x800 are overlong. Lone surrogate values fall through to the pair check
        // and otherwise to U+FFFD.
        if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) {
            units[0] = static_cast<char16_t>(cp);
            *position += 3;
            return 1;
        }
        // Older builds stored a pair as two 3-byte sequences; read it back as the pair.
        if (cp >= 0xD800 && cp <= 0xDBFF && p[3] == 0xED && IsContinuation(p[4]) && IsContinuation(p[5])) {
            // The second lead is checked to be ED, so its top bits are 0xD000 and only the low 12
            // bits come from its continuations.
            const unsigned low = 0xD000 | ((p[4] & 0x3Fu) << 6) | (p[5] & 0x3Fu);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                units[0] = static_cast<char16_t>(cp);
                units[1] = static_cast<char16_t>(low);
                *position += 6;
                return 2;
            }
        }
    }
    if (b0 >= 0xF0 && b0 <= 0xF4 && IsContinuation(p[1]) && IsContinuation(p[2]) && IsContinuation(p[3])) {
        // Example: F0 9F 98 80 gives 0x1F600, written as the pair D83D DE00. The range check
        // rejects overlong forms and values above U+10FFFF.
        const unsigned cp = ((b0 & 0x07) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            units[0] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            units[1] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
            *position += 4;
            return 2;
        }
    }
    // Consuming only the lead byte lets the next call resynchronise on the byte after it.
    units[0] = 0xFFFD;
    *position += 1;
    return 1;
}

char16_t LbUtf8DecodeChar(const char** position) {
    char16_t units[2];
    // The position still moves past the whole 4-byte or stored-pair sequence even though U+FFFD is
    // returned.
    return LbUtf8DecodeNext(position, units) == 2 ? char16_t(0xFFFD) : units[0];
}

void LbUtf8SkipChar(const char** position) {
    char16_t units[2];
    LbUtf8DecodeNext(position, units);
}

// The caller must leave room for 3 bytes at *position.
void LbUtf16EncodeChar(char16_t unit, char** position) {
    auto* o = reinterpret_cast<unsigned char*>(*position);
    const unsigned u = unit;
    if (u < 0x80) {
        o[0] = static_cast<unsigned char>(u);
        *position += 1;
    } else if (u < 0x800) {
        o[0] = static_cast<unsigned char>(0xC0 | (u >> 6));
        o[1] = static_cast<unsigned char>(0x80 | (u & 0x3F));
        *position += 2;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
        o[0] = 0xEF;
        o[1] = 0xBF;
        o[2] = 0xBD;
        *position += 3;
    } else {
        o[0] = static_cast<unsigned char>(0xE0 | (u >> 12));
        o[1] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
        o[2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
        *position += 3;
    }
}

int LbUtf16EncodeNext(const char16_t* units, char** position) {
    // units[1] is read only when units[0] is a high surrogate. A terminating NUL there is not a
    // low surrogate, so a final high surrogate takes the single-unit path and becomes U+FFFD.
    if (IsHighSurrogate(units[0]) && IsLowSurrogate(units[1])) {
        const unsigned cp = 0x10000 + ((units[0] - 0xD800u) << 10) + (units[1] - 0xDC00u);
        auto* o = reinterpret_cast<unsigned char*>(*position);
        o[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
        o[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
        o[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        o[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        *position += 4;
        return 2;
    }
    LbUtf16EncodeChar(units[0], position);
    return 1;
}

int LbUtf8CountUnits(const char* text) {
    if (!text) return 0;
    int count = 0;
    char16_t units[2];
    while (*text) count += LbUtf8DecodeNext(&text, units);
    return count;
}

char16_t* LbUtf8ToUtf16(const char* text) {
    if (!text || !*text) return nullptr;
    try {
        // Never more units than bytes: 4 bytes give 2 units, 6 (stored pair) give 2.
        char16_t* out = new char16_t[std::strlen(text) + 1];
        size_t n = 0;
        while (*text) n += LbUtf8DecodeNext(&text, out + n);
        out[n] = 0;
        return out;
    }
    LB_CATCH_ALL(LB_STRING_UTF8_UNIT)
    return nullptr;
}

char* LbUtf16ToUtf8(const char16_t* text) {
    if (!text) return nullptr;
    try {
        // At most 3 bytes per unit: a pair takes 4 bytes for 2 units.
        char* out = new char[3 * std::char_traits<char16_t>::length(text) + 1];
        char* o = out;
        // Each step advances by the units LbUtf16EncodeNext consumed, so a pair is never split
        // across steps.
        for (size_t i = 0; text[i];) i += LbUtf16EncodeNext(text + i, &o);
        *o = 0;
        return out;
    }
    LB_CATCH_ALL(LB_STRING_UTF8_UNIT)
    return nullptr;
}
