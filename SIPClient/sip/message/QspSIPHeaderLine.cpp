#include "SIPClient/sip/message/QspSIPHeaderLine.h"

#include <cstring>
#include <string_view>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "SIPClient/sip/message/QspSIPScan.h"

namespace {

struct THeaderName {
    std::string_view name;
    EQspSIPHeader id;
};

// Full names, then the compact forms of RFC 3261 section 7.3.3 and its extensions for the
// headers the model holds (e, k, u, x and y name headers it does not hold).
const THeaderName kHeaderNames[] = {
    {"Accept", EQspSIPHeader::kAccept},
    {"Call-ID", EQspSIPHeader::kCallID},
    {"Contact", EQspSIPHeader::kContact},
    {"Record-Route", EQspSIPHeader::kRecordRoute},
    {"Route", EQspSIPHeader::kRoute},
    {"Content-Length", EQspSIPHeader::kContentLength},
    {"Content-Type", EQspSIPHeader::kContentType},
    {"CSeq", EQspSIPHeader::kCSeq},
    {"Expires", EQspSIPHeader::kExpires},
    {"From", EQspSIPHeader::kFrom},
    {"To", EQspSIPHeader::kTo},
    {"Refer-To", EQspSIPHeader::kReferTo},
    {"Referred-By", EQspSIPHeader::kReferredBy},
    {"Max-Forwards", EQspSIPHeader::kMaxForwards},
    {"Organization", EQspSIPHeader::kOrganization},
    {"Retry-After", EQspSIPHeader::kRetryAfter},
    {"Subject", EQspSIPHeader::kSubject},
    {"Via", EQspSIPHeader::kVia},
    {"Also", EQspSIPHeader::kAlso},
    {"Event", EQspSIPHeader::kEvent},
    {"WWW-Authenticate", EQspSIPHeader::kWWWAuthenticate},
    {"Proxy-Authenticate", EQspSIPHeader::kProxyAuthenticate},
    {"Allow", EQspSIPHeader::kAllow},
    {"Replaces", EQspSIPHeader::kReplaces},
    {"Subscription-State", EQspSIPHeader::kSubscriptionState},
    {"Min-Expires", EQspSIPHeader::kMinExpires},
    {"Require", EQspSIPHeader::kRequire},
};

// Equal without regard to case, against a name of letters and '-' written in lower case:
// OR-ing 0x20 maps no token byte but a letter onto a letter, nor any but '-' onto '-'.
// The last piece is a load that overlaps the one before, so no byte loop is left.
inline bool EqualsLowerName8(const char* a, const char* lower) {
    uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, lower, 8);
    return (x | 0x2020202020202020ull) == y;
}
inline bool EqualsLowerName(const char* a, const char* lower, size_t n) {
    if (n >= 8) {
        for (size_t i = 0; i + 8 <= n; i += 8)
            if (!EqualsLowerName8(a + i, lower + i)) return false;
        return n % 8 == 0 || EqualsLowerName8(a + n - 8, lower + n - 8);
    }
    if (n >= 4) {
        uint32_t x, y, u, v;
        std::memcpy(&x, a, 4);
        std::memcpy(&y, lower, 4);
        std::memcpy(&u, a + n - 4, 4);
        std::memcpy(&v, lower + n - 4, 4);
        return (x | 0x20202020u) == y && (u | 0x20202020u) == v;
    }
    for (size_t i = 0; i < n; ++i)
        if ((a[i] | 0x20) != lower[i]) return false;
    return true;
}

EQspSIPHeader LookUpHeader(std::string_view name) {
    if (name.size() == 1) {
        switch (name[0] | 0x20) {
        case 'i':
            return EQspSIPHeader::kCallID;
        case 'm':
            return EQspSIPHeader::kContact;
        case 'l':
            return EQspSIPHeader::kContentLength;
        case 'c':
            return EQspSIPHeader::kContentType;
        case 'f':
            return EQspSIPHeader::kFrom;
        case 't':
            return EQspSIPHeader::kTo;
        case 'r':
            return EQspSIPHeader::kReferTo;
        case 'b':
            return EQspSIPHeader::kReferredBy;
        case 's':
            return EQspSIPHeader::kSubject;
        case 'v':
            return EQspSIPHeader::kVia;
        case 'o':
            return EQspSIPHeader::kEvent;
        default:
            return EQspSIPHeader::kUnknown;
        }
    }
    // Names sorted by length first, so most lines compare against one or two names at most.
    static constexpr size_t kCount = sizeof kHeaderNames / sizeof kHeaderNames[0];
    static const struct TByLength {
        uint8_t first[20];
        uint8_t count[20];
        EQspSIPHeader id[kCount];
        char lower[kCount][20];
        TByLength() : first{}, count{}, id{}, lower{} {
            size_t n = 0;
            for (size_t len = 0; len < 20; ++len) {
                first[len] = static_cast<uint8_t>(n);
                for (const THeaderName& h : kHeaderNames) {
                    if (h.name.size() != len) continue;
                    id[n] = h.id;
                    for (size_t i = 0; i < len; ++i) lower[n][i] = static_cast<char>(h.name[i] | 0x20);
                    ++n;
                }
                count[len] = static_cast<uint8_t>(n - first[len]);
            }
        }
    } kByLength;
    if (name.size() >= 20) return EQspSIPHeader::kUnknown;
    for (uint8_t i = kByLength.first[name.size()], stop = static_cast<uint8_t>(i + kByLength.count[name.size()]);
         i < stop; ++i)
        if (EqualsLowerName(name.data(), kByLength.lower[i], name.size())) return kByLength.id[i];
    return EQspSIPHeader::kUnknown;
}

struct TByteSet {
    bool t[256];
};
constexpr TByteSet MakeLineSpecial() {
    TByteSet s{};
    s.t[0] = s.t[static_cast<uint8_t>('\r')] = s.t[static_cast<uint8_t>('\n')] = true;
    s.t[static_cast<uint8_t>(' ')] = s.t[static_cast<uint8_t>('\t')] = s.t[static_cast<uint8_t>('"')] = true;
    return s;
}
constexpr TByteSet kLineSpecial = MakeLineSpecial();

// Quoted text that is copied as it stands: not the closing quote, a backslash or a line end.
// (NUL is no quoted text.)
inline bool IsPlainQuoted(char c) {
    return c != '"' && c != '\\' && !QspIsLineBreak(c) && QspIsQuotedTextCharByte(static_cast<uint8_t>(c));
}

// The first CR or LF at or after q (end when there is none), in one pass; *plain becomes
// false when a quote, TAB, NUL or two spaces in a row stand before it (the value then needs
// rewriting). Sixteen bytes at a time where the datagram has them.
const char* ScanLine(const char* q, const char* end, bool* plain) {
    bool prevSpace = false;
#ifdef __SSE2__
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), quote = _mm_set1_epi8('"');
    const __m128i tab = _mm_set1_epi8('\t'), nul = _mm_setzero_si128(), sp = _mm_set1_epi8(' ');
    while (end - q >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        // Every byte looked for (CR, LF, quote, TAB, NUL, space) is at most '"': sixteen bytes
        // above it (most of a URI) pass with one test, and quote, TAB and NUL are only looked
        // for when such a byte is neither a break nor a space.
        unsigned low = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, quote), v)));
        if (low == 0) {
            prevSpace = false;
            q += 16;
            continue;
        }
        unsigned breaks =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf))));
        unsigned spaces = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, sp)));
        // Bit i: byte i is a space that follows another.
        unsigned odd = spaces & ((spaces << 1) | (prevSpace ? 1u : 0u));
        if ((low & ~(breaks | spaces)) != 0)
            odd |= static_cast<unsigned>(_mm_movemask_epi8(
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, tab)), _mm_cmpeq_epi8(v, nul))));
        if (breaks != 0) {
            if ((odd & ((breaks & (0u - breaks)) - 1)) != 0) *plain = false;
            return q + __builtin_ctz(breaks);
        }
        if (odd != 0) *plain = false;
        prevSpace = (spaces & 0x8000u) != 0;
        q += 16;
    }
#endif
    for (; q < end; ++q) {
        char c = *q;
        if (QspIsLineBreak(c)) return q;
        if (c == '"' || c == '\t' || c == 0 || (c == ' ' && prevSpace)) *plain = false;
        prevSpace = c == ' ';
    }
    return end;
}

// For a line [q, brk) that ScanLine did not find plain: true when it holds no TAB, NUL or run
// of spaces after all, and every quoted string in it closes before its end and holds only
// what the rewriting copies unchanged (plain quoted text, pairs of a backslash and a byte of
// 0x01-0x7F). Such a line (a quoted display name) reads the same as it stands.
bool QuotedLineStandsAsRead(const char* q, const char* brk) {
    bool plain = true;
    const char* s = q;
#ifdef __SSE2__
    const __m128i tab = _mm_set1_epi8('\t'), nul = _mm_setzero_si128(), sp = _mm_set1_epi8(' ');
    bool prevSpace = false;
    for (; brk - s >= 16; s += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        unsigned odd =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, nul))));
        unsigned spaces = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, sp)));
        if ((odd | (spaces & ((spaces << 1) | (prevSpace ? 1u : 0u)))) != 0) return false;
        prevSpace = (spaces & 0x8000u) != 0;
    }
    if (s != q && s < brk && *s == ' ' && s[-1] == ' ') return false;
#endif
    for (const char* r = s; r < brk; ++r)
        if (*r == '\t' || *r == 0 || (*r == ' ' && r > q && r[-1] == ' ')) plain = false;
    if (!plain) return false;
    for (;;) {
        q = static_cast<const char*>(std::memchr(q, '"', static_cast<size_t>(brk - q)));
        if (q == nullptr) return true;
        for (++q;; ++q) {
            if (q >= brk) return false;
            char c = *q;
            if (c == '"') break;
            if (c == '\\') {
                if (brk - q < 2 || static_cast<uint8_t>(q[1]) < 0x01 || static_cast<uint8_t>(q[1]) > 0x7F) return false;
                ++q;
                continue;
            }
            if (!IsPlainQuoted(c)) return false;
        }
        ++q;
    }
}

// The first byte at or after q that a walk over a value must look at: a quote, a control
// byte other than TAB (line ends, NUL) and, inside a quoted string, a backslash. Sixteen
// bytes at a time where the datagram has them.
template <bool kQuoted>
const char* FindValueStop(const char* q, const char* end) {
#ifdef __SSE2__
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), tab = _mm_set1_epi8('\t');
    const __m128i control = _mm_set1_epi8(0x1F);
    while (end - q >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        __m128i stop = _mm_andnot_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(_mm_min_epu8(v, control), v));
        stop = _mm_or_si128(stop, _mm_cmpeq_epi8(v, quote));
        if (kQuoted) stop = _mm_or_si128(stop, _mm_cmpeq_epi8(v, backslash));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
        if (mask != 0) return q + __builtin_ctz(mask);
        q += 16;
    }
#endif
    for (; q < end; ++q) {
        uint8_t c = static_cast<uint8_t>(*q);
        if (c == '"' || (c < 0x20 && c != '\t') || (kQuoted && c == '\\')) return q;
    }
    return end;
}

// Passes over the value at *cursor of a header the model does not hold, to the next line:
// nothing is copied, but the walk refuses the line, or ends the header section, exactly
// where reading the value would. *cursor ends where the walk stopped, whatever it answers.
EQspHeaderLine SkipHeaderValue(const char** cursor, const char* end, const char** reason) {
    const char* q = *cursor;
    EQspHeaderLine line = EQspHeaderLine::kHeader;
    for (;;) {
        q = FindValueStop<false>(q, end);
        if (q >= end) break;
        char c = *q;
        if (QspIsLineBreak(c)) {
            const char* after = QspAfterLineBreak(q, end);
            q = after;
            if (after < end && QspIsLineBlank(*after)) continue;
            break;
        }
        if (c == 0) {
            *reason = "NUL byte in the header section";
            line = EQspHeaderLine::kRefuse;
            break;
        }
        if (c != '"') {
            ++q;  // another control byte: ordinary text outside a quoted string
            continue;
        }
        ++q;
        for (;;) {
            q = FindValueStop<true>(q, end);
            if (q >= end) {
                line = EQspHeaderLine::kNoHeader;  // a string left open ends the header section
                break;
            }
            char d = *q;
            if (d == '"') {
                ++q;
                break;
            }
            if (QspIsLineBreak(d)) {
                const char* after = QspAfterLineBreak(q, end);
                if (after >= end || !QspIsLineBlank(*after)) {
                    *reason = "line break inside a quoted string";
                    line = EQspHeaderLine::kRefuse;
                    break;
                }
                q = after;
                continue;
            }
            if (d == '\\' && q + 1 < end && QspIsLineBreak(q[1])) {
                *reason = "line break escaped inside a quoted string";
                line = EQspHeaderLine::kRefuse;
                break;
            }
            if (d == '\\' && q + 1 < end && static_cast<uint8_t>(q[1]) >= 0x01 && static_cast<uint8_t>(q[1]) <= 0x7F) {
                q += 2;
                continue;
            }
            if (d == 0) {
                *reason = "NUL byte in the header section";
                line = EQspHeaderLine::kRefuse;
                break;
            }
            if (!QspIsQuotedTextCharByte(static_cast<uint8_t>(d))) {
                line = EQspHeaderLine::kNoHeader;
                break;
            }
            ++q;
        }
        if (line != EQspHeaderLine::kHeader) break;
    }
    *cursor = q;
    return line;
}

}  // namespace

EQspHeaderLine QspReadHeaderLine(const char** cursor, const char* end, EQspSIPHeader* header, char* buf,
                                 uint32_t capacity, std::string_view* value, const char** reason) {
    const char* q = *cursor;
    const char* nameStart = q;
    q = QspSkipWhile(q, end, [](uint8_t b) { return QspIsTokenCharByte(b); });
    if (q < end && *q == 0) {
        *reason = "NUL byte in the header section";
        return EQspHeaderLine::kRefuse;
    }
    if (q >= end || *q != ':' || q == nameStart) return EQspHeaderLine::kNoHeader;
    *header = LookUpHeader(std::string_view(nameStart, static_cast<size_t>(q - nameStart)));
    ++q;
    for (;;) {
        if (q < end && QspIsLineBlank(*q)) {
            ++q;
            continue;
        }
        const char* after = QspAfterLineBreak(q, end);
        if (after != q && after < end && QspIsLineBlank(*after)) {
            q = after;
            continue;
        }
        break;
    }
    {
        // Most lines need no rewriting: no fold, no TAB, no NUL, no run of spaces, and no
        // quote or only quoted strings that read as they stand (a display name; a value
        // nobody reads is walked below instead). Their value is a view into the datagram.
        bool plain = true;
        const char* brk = ScanLine(q, end, &plain);
        const char* next = QspAfterLineBreak(brk, end);
        size_t len = static_cast<size_t>(brk - q);
        if (len <= capacity && !(brk < end && next < end && QspIsLineBlank(*next)) &&
            (plain || (*header != EQspSIPHeader::kUnknown && QuotedLineStandsAsRead(q, brk)))) {
            while (len != 0 && q[len - 1] == ' ') --len;
            *value = std::string_view(q, len);
            *cursor = next;
            return EQspHeaderLine::kHeader;
        }
    }
    if (*header == EQspSIPHeader::kUnknown) {
        // A value nobody reads (an Authorization we receive, say) is only walked. A walk
        // longer than a value may be goes the reading way instead, which answers whether
        // the line is too long before anything else.
        const char* stop = q;
        EQspHeaderLine line = SkipHeaderValue(&stop, end, reason);
        if (static_cast<size_t>(stop - q) < capacity) {
            if (line == EQspHeaderLine::kHeader) *cursor = stop;
            *value = std::string_view();
            return line;
        }
        *reason = "";
    }
    uint32_t n = 0;
    auto put = [&](char c) {
        if (n >= capacity) return false;
        buf[n++] = c;
        return true;
    };
    auto tooLong = [&]() {
        *reason = "header line too long";
        return EQspHeaderLine::kRefuse;
    };
    while (q < end) {
        // Ordinary bytes go over in runs; only breaks, blanks, quotes and NUL need a look.
        const char* run = q;
        while (q < end && !kLineSpecial.t[static_cast<uint8_t>(*q)]) ++q;
        if (q != run) {
            size_t count = static_cast<size_t>(q - run);
            if (count > capacity - n) return tooLong();
            std::memcpy(buf + n, run, count);
            n += static_cast<uint32_t>(count);
            if (q >= end) break;
        }
        char c = *q;
        if (QspIsLineBreak(c)) {
            const char* after = QspAfterLineBreak(q, end);
            if (after < end && QspIsLineBlank(*after)) {
                if (n != 0 && buf[n - 1] != ' ' && !put(' ')) return tooLong();
                q = after;
                while (q < end && QspIsLineBlank(*q)) ++q;
                continue;
            }
            q = after;
            break;
        }
        if (QspIsLineBlank(c)) {
            if ((n == 0 || buf[n - 1] != ' ') && !put(' ')) return tooLong();
            while (q < end && QspIsLineBlank(*q)) ++q;
            continue;
        }
        if (c == 0) {
            *reason = "NUL byte in the header section";
            return EQspHeaderLine::kRefuse;
        }
        if (c == '"') {
            if (!put('"')) return tooLong();
            ++q;
            for (;;) {
                // Plain quoted text goes over in runs as well.
                const char* text = q;
                while (q < end && IsPlainQuoted(*q)) ++q;
                if (q != text) {
                    size_t count = static_cast<size_t>(q - text);
                    if (count > capacity - n) return tooLong();
                    std::memcpy(buf + n, text, count);
                    n += static_cast<uint32_t>(count);
                }
                if (q >= end) return EQspHeaderLine::kNoHeader;  // a string left open ends the header section
                char d = *q;
                if (d == '"') {
                    if (!put('"')) return tooLong();
                    ++q;
                    break;
                }
                if (QspIsLineBreak(d)) {
                    // A fold inside the string is white space; any other line end would let
                    // the string run into the next header line (RFC 3261 25.1).
                    const char* after = QspAfterLineBreak(q, end);
                    if (after >= end || !QspIsLineBlank(*after)) {
                        *reason = "line break inside a quoted string";
                        return EQspHeaderLine::kRefuse;
                    }
                    if (buf[n - 1] != ' ' && !put(' ')) return tooLong();
                    q = after;
                    while (q < end && QspIsLineBlank(*q)) ++q;
                    continue;
                }
                if (d == '\\' && q + 1 < end && QspIsLineBreak(q[1])) {
                    *reason = "line break escaped inside a quoted string";
                    return EQspHeaderLine::kRefuse;
                }
                if (d == '\\' && q + 1 < end && static_cast<uint8_t>(q[1]) >= 0x01 &&
                    static_cast<uint8_t>(q[1]) <= 0x7F) {
                    // Kept as a pair: the reader of the structured value decodes it.
                    if (!put('\\') || !put(q[1])) return tooLong();
                    q += 2;
                    continue;
                }
                if (d == 0) {
                    *reason = "NUL byte in the header section";
                    return EQspHeaderLine::kRefuse;
                }
                if (!QspIsQuotedTextCharByte(static_cast<uint8_t>(d))) return EQspHeaderLine::kNoHeader;
                if (!put(d)) return tooLong();
                ++q;
            }
            continue;
        }
        if (!put(c)) return tooLong();
        ++q;
    }
    while (n != 0 && buf[n - 1] == ' ') --n;
    *value = std::string_view(buf, n);
    *cursor = q;
    return EQspHeaderLine::kHeader;
}
