/*
 * Parses the stored text into integers, floats or GUIDs. The 32- and 16-bit parses pick a radix
 * with DetectRadix, read the digits with ParseDigits and then range-check the value. ParseUInt64
 * uses its own decimal loop with an overflow guard. Float and double go through strtod, and
 * ParseGUID reads fixed-width hex fields with optional separators.
 */
#include "Lb/LbUtils/CLbNumeric.h"

#include <cstdlib>
#include <cstring>

#include "Lb/LbUtils/LbErrorSink.h"

namespace {

// Table value for a character that is not a digit in the given table.
constexpr uint8_t kNoDigit = 255;

// Built at compile time. dec maps only '0' to '9'; hex also maps 'A' to 'F' and 'a' to 'f' to 10
// to 15.
struct DigitTables {
    uint8_t dec[256];
    uint8_t hex[256];
    constexpr DigitTables() : dec(), hex() {
        for (int i = 0; i < 256; ++i) dec[i] = hex[i] = kNoDigit;
        for (int i = 0; i < 10; ++i) dec['0' + i] = hex['0' + i] = static_cast<uint8_t>(i);
        for (int i = 0; i < 6; ++i) {
            hex['A' + i] = static_cast<uint8_t>(10 + i);
            hex['a' + i] = static_cast<uint8_t>(10 + i);
        }
    }
};
constexpr DigitTables kDigits;

// Any radix other than 10 uses the hex table; ParseDigits then rejects digit values not below the
// radix.
inline uint8_t Digit(uint32_t radix, char c) {
    const uint8_t b = static_cast<uint8_t>(c);
    return radix == 10 ? kDigits.dec[b] : kDigits.hex[b];
}

// The same six characters as isspace in the C locale, with no locale lookup.
inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Radix from the field, or from a "0x" prefix at the very start of the whole text.
uint32_t DetectRadix(uint32_t radixField, const char* text, const char*& pos) {
    if (radixField != 0) return radixField;
    // Fewer than three characters left means decimal, so "0x" alone is read as decimal and fails
    // on the 'x', while "0x5" is read as hex.
    if (std::strlen(pos) < 3) return 10;
    // The prefix is checked at the start of the whole text, not at pos. For "-0x10", or " 0x10"
    // after whitespace is skipped, text[0] is not '0', so the text is read as decimal and fails on
    // the 'x'.
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        // The prefix is skipped only when parsing begins at the very start of the text.
        if (pos == text) pos += 2;
        return 16;
    }
    return 10;
}

// Digits from pos up to whitespace or the end, then the trailing part. At most 10
// significant decimal or 8 hexadecimal digits, so the value never overflows 64 bits.
bool ParseDigits(const char* pos, uint32_t radix, bool strict, uint64_t* value) {
    // Ten decimal digits stay below 10^10 and eight hex digits below 2^32, so v cannot overflow.
    // Leading zeros are not counted: "000000000012" passes.
    const int maxSignificant = radix == 10 ? 10 : 8;
    int significant = 0;
    int digits = 0;
    uint64_t v = 0;
    for (; *pos && !IsSpace(*pos); ++pos) {
        uint8_t d = Digit(radix, *pos);
        if (d == kNoDigit || d >= radix) return false;
        ++digits;
        if (significant > 0 || d != 0) {
            if (++significant > maxSignificant) return false;
        }
        v = v * radix + d;
    }
    if (digits == 0) return false;
    // Trailing whitespace is accepted unless strict, but anything after it fails: "12 3" is
    // refused.
    if (*pos) {
        if (strict) return false;
        for (; *pos; ++pos)
            if (!IsSpace(*pos)) return false;
    }
    *value = v;
    return true;
}

}  // namespace

CLbNumeric::CLbNumeric(const CLbString& text) : m_strText(text), m_bStrict(false), m_dwRadix(0) {}

CLbNumeric::~CLbNumeric() = default;

bool CLbNumeric::ParseInt32(int32_t* out) const {
    if (!out) return false;
    const char* text = m_strText.GetUTF8();
    const char* pos = text;
    // With detection (radix 0), the first character is checked as decimal, which still admits
    // "0x..." because it starts with '0'. Leading whitespace always fails this check, even when
    // not strict.
    const uint32_t firstRadix = m_dwRadix == 16 ? 16 : 10;
    bool negative = false;
    if (*pos == '+' || *pos == '-') {
        // After a sign, the next character must be a decimal digit, whatever the radix.
        if (Digit(10, pos[1]) == kNoDigit) return false;
        negative = *pos == '-';
        ++pos;
    } else if (Digit(firstRadix, *pos) == kNoDigit) {
        return false;
    }
    const uint32_t radix = DetectRadix(m_dwRadix, text, pos);
    uint64_t magnitude = 0;
    if (!ParseDigits(pos, radix, m_bStrict, &magnitude)) return false;
    if (negative) {
        // One more is allowed for negatives so "-2147483648" gives INT32_MIN.
        if (magnitude > 2147483648ull) return false;
        *out = static_cast<int32_t>(-static_cast<int64_t>(magnitude));
    } else {
        if (magnitude > 2147483647ull) return false;
        *out = static_cast<int32_t>(magnitude);
    }
    return true;
}

// Leading whitespace is skipped unless strict. An empty or all-whitespace text yields 0 and
// succeeds.
bool CLbNumeric::ParseUnsigned(uint64_t maximum, uint64_t* out) const {
    const char* text = m_strText.GetUTF8();
    const char* pos = text;
    while (IsSpace(*pos)) {
        if (m_bStrict) return false;
        ++pos;
    }
    if (!*pos) {
        *out = 0;
        return true;
    }
    const uint32_t radix = DetectRadix(m_dwRadix, text, pos);
    uint64_t value = 0;
    // The caller's maximum bounds the value: "65536" fails for ParseUInt16.
    if (!ParseDigits(pos, radix, m_bStrict, &value) || value > maximum) return false;
    *out = value;
    return true;
}

bool CLbNumeric::ParseUInt32(uint32_t* out) const {
    uint64_t v;
    if (!out || !ParseUnsigned(0xFFFFFFFFull, &v)) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// Parses as 32 bits, then widens into the caller's unsigned long.
bool CLbNumeric::ParseUInt32(unsigned long* out) const {
    uint32_t v;
    if (!out || !ParseUInt32(&v)) return false;
    *out = v;
    return true;
}

bool CLbNumeric::ParseUInt16(uint16_t* out) const {
    uint64_t v;
    if (!out || !ParseUnsigned(0xFFFFull, &v)) return false;
    *out = static_cast<uint16_t>(v);
    return true;
}

// Decimal only: no sign and no hex prefix, and leading whitespace fails. Parsing stops at the
// first whitespace unless strict, and the text after it is not examined. An empty text gives 0 and
// succeeds.
bool CLbNumeric::ParseUInt64(uint64_t* out) const {
    if (!out) return false;
    try {
        *out = 0;
        uint64_t v = 0;
        for (const char* pos = m_strText.GetUTF8();; ++pos) {
            if (!*pos) break;
            if (IsSpace(*pos)) {
                if (m_bStrict) return false;
                break;
            }
            uint8_t d = Digit(10, *pos);
            if (d == kNoDigit) return false;
            // A value past 64 bits is refused rather than wrapped.
            if (v > (UINT64_MAX - d) / 10) return false;
            // Example: v = 1844674407370955161 passes the guard for d = 5 and gives
            // 18446744073709551615, but fails it for d = 6.
            v = v * 10 + d;
        }
        *out = v;
        return true;
    }
    LB_CATCH_ALL(LB_UNIT_PATH_UTILS("CLbNumeric.cpp"))
    *out = 0;
    return false;
}

bool CLbNumeric::ParseFloat(float* out) const {
    double d;
    // The result of ParseDouble is not checked; a text that is no number converts to 0.
    ParseDouble(&d);
    if (out) *out = static_cast<float>(d);
    return true;
}

bool CLbNumeric::ParseDouble(double* out) const {
    // strtod skips leading whitespace, stops at the first character it cannot use and gives 0 when
    // nothing converts.
    double d = std::strtod(m_strText.GetUTF8(), nullptr);
    if (out) *out = d;
    return true;
}

// Accepts the 8-4-4-4-12 hex layout, with an optional opening brace and optional dashes; text
// after the last byte pair is not examined. Example: "{01234567-89ab-cdef-0123-456789abcdef}".
bool CLbNumeric::ParseGUID(GUID* out) const {
    if (!out) return false;
    try {
        GUID g{};
        const char* pos = m_strText.GetUTF8();
        // Reads exactly `digits` hex characters; a terminator maps to kNoDigit, so a short text
        // fails here rather than reading past its end.
        auto hexField = [&pos](int digits, uint64_t* value) {
            uint64_t v = 0;
            for (int i = 0; i < digits; ++i, ++pos) {
                uint8_t d = Digit(16, *pos);
                if (d == kNoDigit) return false;
                v = (v << 4) | d;
            }
            *value = v;
            return true;
        };
        auto optional = [&pos](char c) {
            if (*pos == c) ++pos;
        };
        uint64_t v = 0;
        bool ok = true;
        optional('{');
        ok = hexField(8, &v);
        g.Data1 = static_cast<uint32_t>(v);
        if (ok) {
            optional('-');
            ok = hexField(4, &v);
            g.Data2 = static_cast<uint16_t>(v);
        }
        if (ok) {
            optional('-');
            ok = hexField(4, &v);
            g.Data3 = static_cast<uint16_t>(v);
        }
        if (ok) optional('-');
        for (int i = 0; ok && i < 8; ++i) {
            // A dash is allowed before byte 0 (at 786) and before byte 2, which splits Data4 as
            // 4-12.
            if (i == 2) optional('-');
            ok = hexField(2, &v);
            g.Data4[i] = static_cast<uint8_t>(v);
        }
        if (ok) {
            *out = g;
            return true;
        }
    }
    LB_CATCH_ALL(LB_UNIT_PATH_UTILS("CLbNumeric.cpp"))
    std::memset(out, 0, sizeof(GUID));
    return false;
}
