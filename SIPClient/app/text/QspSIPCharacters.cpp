/*
 * Builds two lookup tables at compile time and answers every SIP byte question by indexing them.
 * One table gives a class bit set for each of the 256 byte values; the other holds six
 * allowed-byte tables, one per kind of URI part. The position predicates read one to three bytes
 * at a pointer. The escape routine copies allowed runs as they are and turns any other byte into
 * %hh, and QspUnescape reverses this. QspAppendQuotedHeaderValue chooses between writing a value
 * bare and writing it as a quoted string.
 */
#include "SIPClient/app/text/QspSIPCharacters.h"

namespace {

constexpr uint8_t kDigit = kQspClassDigit, kAlpha = kQspClassAlpha, kMark = kQspClassMark, kToken = kQspClassToken,
                  kQuotedText = kQspClassQuotedText, kHex = kQspClassHex, kParamUnreserved = kQspClassParamUnreserved,
                  kHeaderUnreserved = kQspClassHeaderUnreserved;

// A linear search usable in constant evaluation; the terminating NUL is never matched, so byte 0
// belongs to no listed set.
constexpr bool Contains(const char* set, unsigned ch) {
    for (; *set != 0; ++set)
        if (static_cast<unsigned char>(*set) == ch) return true;
    return false;
}

constexpr TQspCharClasses MakeClasses() {
    TQspCharClasses r{};
    uint8_t* t = r.t;
    // Each byte gets its bits independently and may belong to several classes. For example, '5' is
    // digit, hex, token and quoted text, while 'G' is alpha, token and quoted text but not hex.
    for (unsigned c = 0; c < 256; ++c) {
        uint8_t bits = 0;
        if (c >= '0' && c <= '9') bits |= kDigit | kHex;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) bits |= kAlpha;
        if ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) bits |= kHex;
        if (Contains("-_.!~*'()", c)) bits |= kMark;
        if ((bits & (kDigit | kAlpha)) || Contains("-.!%*_+`'~", c)) bits |= kToken;
        // Quoted text excludes only the double quote (0x22), the backslash (0x5C) and controls
        // other than TAB, LF and CR; every byte from 0x7F up is included.
        if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '!' || (c >= 0x23 && c <= 0x5B) ||
            (c >= 0x5D && c <= 0x7E) || c >= 0x7F)
            bits |= kQuotedText;
        if (Contains("$&+/:[]", c)) bits |= kParamUnreserved;
        if (Contains("$&+,/:;=?@", c)) bits |= kHeaderUnreserved;
        t[c] = bits;
    }
    return r;
}

// Allowed bytes per table, in TQspEscapeTables order: user, password, host, port, parameters,
// headers. The port table is digits only, and the parameter table also allows the double quote and
// the backslash.
constexpr const char* kTableTexts[6] = {
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_.!~*'()&=+$,;?/",
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_.!~*'()&=+$,",
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-._",
    "0123456789",
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_.!~*'()\"\\",
    // URI headers: RFC 3261's unreserved and hnv-unreserved. "@" and "," are reserved there and
    // a strict reader cuts a header value at a bare one; no other byte is escaped, as careless
    // readers misread escapes (baresip 1.0 takes a Refer-To's "%2d" for a format conversion).
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_.!~*'()[]/?:+$",
};

// Each listed byte maps to itself and every other entry stays 0 from value-initialisation; that 0
// is what tells QspAppendEscaped to escape the byte.
constexpr TQspEscapeTables MakeTables() {
    TQspEscapeTables r{};
    for (int i = 0; i < 6; ++i)
        for (const char* p = kTableTexts[i]; *p != 0; ++p)
            r.t[i][static_cast<unsigned char>(*p)] = static_cast<uint8_t>(*p);
    return r;
}

inline bool Has(uint8_t ch, uint8_t bits) { return QspHasClass(ch, bits); }
inline uint8_t At(const char* p) { return static_cast<uint8_t>(*p); }

}  // namespace

constinit const TQspEscapeTables g_QspEscapeTables = MakeTables();

constinit const TQspCharClasses g_QspCharClasses = MakeClasses();

const uint8_t* QspGetEscapeTable(int part) {
    // Parts 0-3 have their own tables, 4-10 share the parameter table and 11 uses the header
    // table; for example, part 9 gives table 4.
    if (part < 0 || part > 11) part = 0;
    int table = part <= 3 ? part : (part <= 10 ? 4 : 5);
    return g_QspEscapeTables.t[table];
}

bool QspIsDigit(const char* p) { return Has(At(p), kDigit); }
bool QspIsAlphaNumeric(const char* p) { return Has(At(p), kDigit | kAlpha); }
bool QspIsMark(const char* p) { return Has(At(p), kMark); }
bool QspIsUnreserved(const char* p) { return Has(At(p), kDigit | kAlpha | kMark); }
bool QspIsTokenChar(const char* p) { return Has(At(p), kToken); }
bool QspIsQuotedTextChar(const char* p) { return Has(At(p), kQuotedText); }
bool QspIsQuotedPair(const char* p) { return p[0] == '\\' && At(p + 1) >= 0x01 && At(p + 1) <= 0x7F; }
bool QspIsHexDigit(const char* p) { return Has(At(p), kHex); }
// The && chain stops at the first failed test, so when p[1] is the terminator, p[2] is never read.
bool QspIsEscaped(const char* p) { return p[0] == '%' && Has(At(p + 1), kHex) && Has(At(p + 2), kHex); }
bool QspIsParamUnreserved(const char* p) { return Has(At(p), kParamUnreserved); }
bool QspIsParamChar(const char* p) { return Has(At(p), kParamUnreserved | kDigit | kAlpha | kMark) || QspIsEscaped(p); }
bool QspIsHeaderUnreserved(const char* p) { return Has(At(p), kHeaderUnreserved); }
bool QspIsHeaderChar(const char* p) {
    return Has(At(p), kHeaderUnreserved | kDigit | kAlpha | kMark) || QspIsEscaped(p);
}

char QspTakeQuotedPair(const char** p) {
    // Nothing is checked here; the function relies on QspIsQuotedPair having held at *p.
    char ch = (*p)[1];
    *p += 2;
    return ch;
}

int QspHexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

// Example: "%4a" gives 4 * 16 + 10 = 0x4A, which is 'J'.
char QspDecodeEscaped(const char* p) { return static_cast<char>(QspHexDigitValue(p[1]) * 16 + QspHexDigitValue(p[2])); }

bool QspSkipSpaceBefore(const char** p, char separator) {
    const char* q = *p;
    while (*q == ' ' || *q == '\t' || *q == '\r' || *q == '\n') ++q;
    // The new position is kept only if the skip moved and landed on the separator. For example, "
    // ;" moves *p to ';' and returns true, while ";" stays put and returns false.
    if (q != *p && *q == separator) {
        *p = q;
        return true;
    }
    return false;
}

void QspAppendEscaped(CLbString* out, const char* data, uint32_t length, int part) {
    static const char kHexDigits[] = "0123456789abcdef";
    const uint8_t* table = QspGetEscapeTable(part);
    uint32_t i = 0;
    while (i < length) {
        // Copy runs of allowed bytes at once: most parts need no escaping at all.
        uint32_t start = i;
        while (i < length && table[static_cast<uint8_t>(data[i])] != 0) ++i;
        if (i > start) out->Append(data + start, static_cast<int>(i - start));
        if (i < length) {
            uint8_t ch = static_cast<uint8_t>(data[i++]);
            // High nibble first, in lower case; for example, '@' (0x40) in a header part becomes
            // "%40".
            char escaped[3] = {'%', kHexDigits[ch >> 4], kHexDigits[ch & 15]};
            out->Append(escaped, 3);
        }
    }
}

CLbString QspEscapeSIPURLPart(const CLbString& text, int part) {
    CLbString result;
    QspAppendEscaped(&result, text.GetUTF8(), static_cast<uint32_t>(text.GetLength()), part);
    return result;
}

CLbString QspUnescape(const CLbString& text) {
    CLbString result;
    const char* p = text.GetUTF8();
    const char* run = p;
    // A % that is not followed by two hex digits fails QspIsEscaped, so it stays in the current
    // run as plain text.
    while (*p != 0) {
        if (QspIsEscaped(p)) {
            if (p > run) result.Append(run, static_cast<int>(p - run));
            char ch = QspDecodeEscaped(p);
            if (ch == 0) return result;  // a decoded NUL ends the text
            result += ch;
            p += 3;
            run = p;
        } else {
            ++p;
        }
    }
    // Flushes the run after the last escape; for example, "a%20b" appends "a", then a space, then
    // "b".
    if (p > run) result.Append(run, static_cast<int>(p - run));
    return result;
}

void QspAppendQuotedHeaderValue(std::string* out, std::string_view text, bool forceQuotes) {
    // A line end cannot be written inside a quoted string, not even as a pair (RFC 3261
    // 25.1): it would end the header line. It goes out as a space.
    auto isLineEnd = [](char c) { return c == '\r' || c == '\n'; };
    // The first pass finds whether any byte needs a backslash or a replacement. CR and LF count as
    // quoted text by class, yet they still force the rewritten form.
    bool escape = false;
    for (char c : text)
        if (!QspIsQuotedTextCharByte(static_cast<uint8_t>(c)) || isLineEnd(c)) {
            escape = true;
            break;
        }
    // An empty value always becomes a pair of double quotes, even when quotes are not forced.
    if (!forceQuotes && !escape && !text.empty()) {
        out->append(text);
        return;
    }
    out->push_back('"');
    if (!escape) {
        out->append(text);
    } else {
        for (char c : text) {
            if (isLineEnd(c)) {
                out->push_back(' ');
                continue;
            }
            // For example, a"b is written as "a\"b".
            if (!QspIsQuotedTextCharByte(static_cast<uint8_t>(c))) out->push_back('\\');
            out->push_back(c);
        }
    }
    out->push_back('"');
}

CLbString QspQuoteHeaderValue(const CLbString& text, bool forceQuotes) {
    std::string out;
    QspAppendQuotedHeaderValue(&out, std::string_view(text.GetUTF8(), static_cast<size_t>(text.GetLength())),
                               forceQuotes);
    CLbString result;
    result.Append(out.data(), static_cast<int>(out.size()));
    return result;
}

bool QspParseDecimal(std::string_view text, uint32_t* out) {
    if (text.empty()) return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // The check runs after each digit in 64 bits, so the first value past 4294967295 fails
        // before it can wrap; "4294967296" fails on its last digit.
        if (value > 0xFFFFFFFFu) return false;
    }
    *out = static_cast<uint32_t>(value);
    return true;
}
