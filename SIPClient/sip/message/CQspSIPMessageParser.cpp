// The lenient reader of received SIP text: start line, header lines (folding, quoted
// strings), the headers the model holds, and the body. Every read is bounded by the end of
// the datagram; bounds on lines, counts and lengths refuse the message instead of cutting it.
#include <algorithm>
#include <cstring>
#include <strings.h>
#include <vector>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <string>
#include <vector>

#include "Lb/LbUtils/CLbNumeric.h"
#include "Lb/LbUtils/LbErrorSink.h"
#include "Lb/LbUtils/LbPeerLogLimit.h"
#include "SIPClient/sip/message/CQspSIPMessage.h"
#include "SIPClient/sip/message/QspSIPScan.h"

namespace {

inline bool IsBreak(char c) { return c == '\r' || c == '\n'; }
inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }
inline bool IsToken(char c) { return QspIsTokenCharByte(static_cast<uint8_t>(c)); }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One of CR LF, LF CR, CR or LF.
__attribute__((always_inline)) inline const char* AfterLineBreak(const char* p, const char* end)
{
    if (end - p >= 2 && p[0] == '\r' && p[1] == '\n') return p + 2;   // the usual one
    if (p >= end || !IsBreak(*p)) return p;
    char first = *p++;
    if (p < end && IsBreak(*p) && *p != first) ++p;
    return p;
}

inline bool ParserEqualNoCase(std::string_view a, std::string_view b) { return QspEqualNoCase(a, b); }

inline bool StartsNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && QspEqualNoCase(text.substr(0, prefix.size()), prefix);
}

bool ContainsNoCase(std::string_view hay, std::string_view needle)
{
    size_t n = needle.size();
    if (n == 0 || n > hay.size()) return false;
    char first = static_cast<char>(needle[0] | 0x20);
    for (size_t i = 0; i + n <= hay.size(); ++i)
        if ((hay[i] | 0x20) == first && QspEqualNoCase(hay.substr(i, n), needle)) return true;
    return false;
}

void Assign(CLbString* s, std::string_view v)
{
    s->Empty();
    s->Append(v.data(), static_cast<int>(v.size()));
}

// The leading token of a value and the rest after it.
std::string_view LeadingToken(std::string_view v, size_t* after)
{
    size_t i = 0;
    while (i < v.size() && IsToken(v[i])) ++i;
    if (after) *after = i;
    return v.substr(0, i);
}

uint32_t DecimalOrZero(std::string_view v)
{
    uint32_t n = 0;
    return QspParseDecimal(v, &n) ? n : 0;
}

enum THeader {
    hUnknown, hAccept, hCallID, hContact, hRecordRoute, hRoute, hContentLength, hContentType, hCSeq, hExpires,
    hFrom, hTo, hReferTo, hReferredBy, hMaxForwards, hOrganization, hRetryAfter, hSubject, hVia, hAlso, hEvent,
    hWWWAuthenticate, hProxyAuthenticate, hAllow, hReplaces, hSubscriptionState, hMinExpires
};

struct THeaderName {
    std::string_view name;
    THeader id;
};

// Full names, then the compact forms of RFC 3261 section 7.3.3 and its extensions for the
// headers the model holds (e, k, u, x and y name headers it does not hold).
const THeaderName kHeaderNames[] = {
    {"Accept", hAccept}, {"Call-ID", hCallID}, {"Contact", hContact}, {"Record-Route", hRecordRoute},
    {"Route", hRoute}, {"Content-Length", hContentLength}, {"Content-Type", hContentType}, {"CSeq", hCSeq},
    {"Expires", hExpires}, {"From", hFrom}, {"To", hTo}, {"Refer-To", hReferTo}, {"Referred-By", hReferredBy},
    {"Max-Forwards", hMaxForwards}, {"Organization", hOrganization}, {"Retry-After", hRetryAfter},
    {"Subject", hSubject}, {"Via", hVia}, {"Also", hAlso}, {"Event", hEvent},
    {"WWW-Authenticate", hWWWAuthenticate}, {"Proxy-Authenticate", hProxyAuthenticate}, {"Allow", hAllow},
    {"Replaces", hReplaces}, {"Subscription-State", hSubscriptionState}, {"Min-Expires", hMinExpires},
};

// Equal without regard to case, against a name of letters and '-' written in lower case:
// OR-ing 0x20 maps no token byte but a letter onto a letter, nor any but '-' onto '-'.
// The last piece is a load that overlaps the one before, so no byte loop is left.
inline bool EqualsLowerName8(const char* a, const char* lower)
{
    uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, lower, 8);
    return (x | 0x2020202020202020ull) == y;
}
inline bool EqualsLowerName(const char* a, const char* lower, size_t n)
{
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

THeader LookUpHeader(std::string_view name)
{
    if (name.size() == 1) {
        switch (name[0] | 0x20) {
        case 'i': return hCallID;
        case 'm': return hContact;
        case 'l': return hContentLength;
        case 'c': return hContentType;
        case 'f': return hFrom;
        case 't': return hTo;
        case 'r': return hReferTo;
        case 'b': return hReferredBy;
        case 's': return hSubject;
        case 'v': return hVia;
        case 'o': return hEvent;
        default: return hUnknown;
        }
    }
    // Names sorted by length first, so most lines compare against one or two names at most.
    static constexpr size_t kCount = sizeof kHeaderNames / sizeof kHeaderNames[0];
    static const struct TByLength {
        uint8_t first[20];
        uint8_t count[20];
        THeader id[kCount];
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
    if (name.size() >= 20) return hUnknown;
    for (uint8_t i = kByLength.first[name.size()], stop = static_cast<uint8_t>(i + kByLength.count[name.size()]); i < stop; ++i)
        if (EqualsLowerName(name.data(), kByLength.lower[i], name.size())) return kByLength.id[i];
    return hUnknown;
}

enum TLine { eHeader, eNoHeader, eRefuse };

struct TByteSet {
    bool t[256];
};
constexpr TByteSet MakeLineSpecial()
{
    TByteSet s{};
    s.t[0] = s.t[static_cast<uint8_t>('\r')] = s.t[static_cast<uint8_t>('\n')] = true;
    s.t[static_cast<uint8_t>(' ')] = s.t[static_cast<uint8_t>('\t')] = s.t[static_cast<uint8_t>('"')] = true;
    return s;
}
constexpr TByteSet kLineSpecial = MakeLineSpecial();

// Quoted text that is copied as it stands: not the closing quote, a backslash or a line end.
// (NUL is no quoted text.)
inline bool IsPlainQuoted(char c)
{
    return c != '"' && c != '\\' && !IsBreak(c) && QspIsQuotedTextCharByte(static_cast<uint8_t>(c));
}

// The first CR or LF at or after q (end when there is none), in one pass; *plain becomes
// false when a quote, TAB, NUL or two spaces in a row stand before it (the value then needs
// rewriting). Sixteen bytes at a time where the datagram has them.
const char* ScanLine(const char* q, const char* end, bool* plain)
{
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
        unsigned breaks = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf))));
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
        if (IsBreak(c)) return q;
        if (c == '"' || c == '\t' || c == 0 || (c == ' ' && prevSpace)) *plain = false;
        prevSpace = c == ' ';
    }
    return end;
}

// For a line [q, brk) that ScanLine did not find plain: true when it holds no TAB, NUL or run
// of spaces after all, and every quoted string in it closes before its end and holds only
// what the rewriting copies unchanged (plain quoted text, pairs of a backslash and a byte of
// 0x01-0x7F). Such a line (a quoted display name) reads the same as it stands.
bool QuotedLineStandsAsRead(const char* q, const char* brk)
{
    bool plain = true;
    const char* s = q;
#ifdef __SSE2__
    const __m128i tab = _mm_set1_epi8('\t'), nul = _mm_setzero_si128(), sp = _mm_set1_epi8(' ');
    bool prevSpace = false;
    for (; brk - s >= 16; s += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        unsigned odd = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, nul))));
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

TLine SkipHeaderValue(const char** cursor, const char* end, const char** reason);

// Reads one header line at *cursor into the header's number and its value (value unfolded
// into buf: folds and runs of SP/HT become one SP, quoted strings kept with their quotes and
// quoted pairs, trailing blanks dropped; empty for a header the model does not hold).
// eNoHeader leaves the cursor at the line's start.
TLine ReadHeaderLine(const char** cursor, const char* end, THeader* header, char* buf, uint32_t capacity,
                     std::string_view* value, const char** reason)
{
    const char* q = *cursor;
    const char* nameStart = q;
    q = QspSkipWhile(q, end, [](uint8_t b) { return QspIsTokenCharByte(b); });
    if (q < end && *q == 0) {
        *reason = "NUL byte in the header section";
        return eRefuse;
    }
    if (q >= end || *q != ':' || q == nameStart) return eNoHeader;
    *header = LookUpHeader(std::string_view(nameStart, static_cast<size_t>(q - nameStart)));
    ++q;
    for (;;) {
        if (q < end && IsBlank(*q)) {
            ++q;
            continue;
        }
        const char* after = AfterLineBreak(q, end);
        if (after != q && after < end && IsBlank(*after)) {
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
        const char* next = AfterLineBreak(brk, end);
        size_t len = static_cast<size_t>(brk - q);
        if (len <= capacity && !(brk < end && next < end && IsBlank(*next)) &&
            (plain || (*header != hUnknown && QuotedLineStandsAsRead(q, brk)))) {
            while (len != 0 && q[len - 1] == ' ') --len;
            *value = std::string_view(q, len);
            *cursor = next;
            return eHeader;
        }
    }
    if (*header == hUnknown) {
        // A value nobody reads (an Authorization we receive, say) is only walked. A walk
        // longer than a value may be goes the reading way instead, which answers whether
        // the line is too long before anything else.
        const char* stop = q;
        TLine line = SkipHeaderValue(&stop, end, reason);
        if (static_cast<size_t>(stop - q) < capacity) {
            if (line == eHeader) *cursor = stop;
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
        return eRefuse;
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
        if (IsBreak(c)) {
            const char* after = AfterLineBreak(q, end);
            if (after < end && IsBlank(*after)) {
                if (n != 0 && buf[n - 1] != ' ' && !put(' ')) return tooLong();
                q = after;
                while (q < end && IsBlank(*q)) ++q;
                continue;
            }
            q = after;
            break;
        }
        if (IsBlank(c)) {
            if ((n == 0 || buf[n - 1] != ' ') && !put(' ')) return tooLong();
            while (q < end && IsBlank(*q)) ++q;
            continue;
        }
        if (c == 0) {
            *reason = "NUL byte in the header section";
            return eRefuse;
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
                if (q >= end) return eNoHeader;   // a string left open ends the header section
                char d = *q;
                if (d == '"') {
                    if (!put('"')) return tooLong();
                    ++q;
                    break;
                }
                if (IsBreak(d)) {
                    // A fold inside the string is white space; any other line end would let
                    // the string run into the next header line (RFC 3261 25.1).
                    const char* after = AfterLineBreak(q, end);
                    if (after >= end || !IsBlank(*after)) {
                        *reason = "line break inside a quoted string";
                        return eRefuse;
                    }
                    if (buf[n - 1] != ' ' && !put(' ')) return tooLong();
                    q = after;
                    while (q < end && IsBlank(*q)) ++q;
                    continue;
                }
                if (d == '\\' && q + 1 < end && IsBreak(q[1])) {
                    *reason = "line break escaped inside a quoted string";
                    return eRefuse;
                }
                if (d == '\\' && q + 1 < end && static_cast<uint8_t>(q[1]) >= 0x01 && static_cast<uint8_t>(q[1]) <= 0x7F) {
                    // Kept as a pair: the reader of the structured value decodes it.
                    if (!put('\\') || !put(q[1])) return tooLong();
                    q += 2;
                    continue;
                }
                if (d == 0) {
                    *reason = "NUL byte in the header section";
                    return eRefuse;
                }
                if (!QspIsQuotedTextCharByte(static_cast<uint8_t>(d))) return eNoHeader;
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
    return eHeader;
}

// The first byte at or after q that a walk over a value must look at: a quote, a control
// byte other than TAB (line ends, NUL) and, inside a quoted string, a backslash. Sixteen
// bytes at a time where the datagram has them.
template <bool kQuoted>
const char* FindValueStop(const char* q, const char* end)
{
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
TLine SkipHeaderValue(const char** cursor, const char* end, const char** reason)
{
    const char* q = *cursor;
    TLine line = eHeader;
    for (;;) {
        q = FindValueStop<false>(q, end);
        if (q >= end) break;
        char c = *q;
        if (IsBreak(c)) {
            const char* after = AfterLineBreak(q, end);
            q = after;
            if (after < end && IsBlank(*after)) continue;
            break;
        }
        if (c == 0) {
            *reason = "NUL byte in the header section";
            line = eRefuse;
            break;
        }
        if (c != '"') {
            ++q;   // another control byte: ordinary text outside a quoted string
            continue;
        }
        ++q;
        for (;;) {
            q = FindValueStop<true>(q, end);
            if (q >= end) {
                line = eNoHeader;   // a string left open ends the header section
                break;
            }
            char d = *q;
            if (d == '"') {
                ++q;
                break;
            }
            if (IsBreak(d)) {
                const char* after = AfterLineBreak(q, end);
                if (after >= end || !IsBlank(*after)) {
                    *reason = "line break inside a quoted string";
                    line = eRefuse;
                    break;
                }
                q = after;
                continue;
            }
            if (d == '\\' && q + 1 < end && IsBreak(q[1])) {
                *reason = "line break escaped inside a quoted string";
                line = eRefuse;
                break;
            }
            if (d == '\\' && q + 1 < end && static_cast<uint8_t>(q[1]) >= 0x01 && static_cast<uint8_t>(q[1]) <= 0x7F) {
                q += 2;
                continue;
            }
            if (d == 0) {
                *reason = "NUL byte in the header section";
                line = eRefuse;
                break;
            }
            if (!QspIsQuotedTextCharByte(static_cast<uint8_t>(d))) {
                line = eNoHeader;
                break;
            }
            ++q;
        }
        if (line != eHeader) break;
    }
    *cursor = q;
    return line;
}

// A quoted string at v[*i] (the opening quote) decoded; false when it does not close.
bool ReadQuotedValue(std::string_view v, size_t* i, std::string* out)
{
    size_t k = *i + 1;
    while (k < v.size()) {
        char c = v[k];
        if (c == '"') {
            *i = k + 1;
            return true;
        }
        if (c == '\\' && k + 1 < v.size()) {
            out->push_back(v[k + 1]);
            k += 2;
            continue;
        }
        if (!QspIsQuotedTextCharByte(static_cast<uint8_t>(c))) return false;
        out->push_back(c);
        ++k;
    }
    return false;
}

void SkipBlanks(std::string_view v, size_t* i)
{
    while (*i < v.size() && IsBlank(v[*i])) ++*i;
}

// name = value pairs after a leading word, separated by `separator`, for the challenge and
// Subscription-State readers. Calls f(name, value) per pair; stops at the first malformed one.
template <class F>
void ReadParameters(std::string_view v, size_t i, char separator, F f)
{
    while (i < v.size()) {
        SkipBlanks(v, &i);
        if (i >= v.size()) break;
        if (v[i] == separator) {
            ++i;
            continue;
        }
        size_t start = i;
        while (i < v.size() && IsToken(v[i])) ++i;
        std::string_view name = v.substr(start, i - start);
        SkipBlanks(v, &i);
        if (i >= v.size() || v[i] != '=') return;
        ++i;
        SkipBlanks(v, &i);
        std::string value;
        if (i < v.size() && v[i] == '"') {
            if (!ReadQuotedValue(v, &i, &value)) return;
        } else {
            start = i;
            while (i < v.size() && v[i] != ' ' && v[i] != separator) ++i;
            value.assign(v.data() + start, i - start);
        }
        f(name, std::string_view(value));
    }
}

}  // namespace

bool CQspSIPMessage::Refuse(const char* reason)
{
    Reset();
    m_pszInvalidReason = reason;
    if (g_bErrorSinkLogging) {
        // A peer decides how often this is said: the one limit of such lines applies.
        std::string line = "SIP message refused: ";
        line += reason;
        std::vector<std::string> summaries;
        const bool allowed = LbTakePeerLogLine(line, &summaries);
        for (const std::string& summary : summaries) LbErrorSinkNotifyMessage(summary.c_str(), nullptr, 0);
        if (allowed) LbErrorSinkNotifyMessage(line.c_str(), nullptr, 0);
    }
    return false;
}

bool CQspSIPMessage::Parse(const char* text, uint32_t length)
{
    Reset();
    return ParseText(text, length);
}

bool CQspSIPMessage::ParseText(const char* text, uint32_t length)
{
    if (text == nullptr || length == 0) return Refuse("empty message");
    if (length > kMaxMessageBytes) return Refuse("message larger than 65535 bytes");
    const char* p = text;
    const char* end = text + length;
    bool ok = length >= 4 && strncasecmp(text, "SIP/", 4) == 0 ? ParseStatusLine(&p, end) : ParseRequestLine(&p, end);
    if (!ok) return false;
    if (!ParseHeaders(&p, end)) return false;
    if (!ParseBody(p, end)) return false;
    m_bInvalid = false;
    m_pszInvalidReason = "";
    return true;
}

bool CQspSIPMessage::ParseRequestLine(const char** cursor, const char* end)
{
    const char* p = *cursor;
    m_bRequest = true;
    const char* word = p;
    while (p < end && *p != ' ') ++p;
    if (p >= end) return Refuse("request line without a space after the method");
    std::string_view method(word, static_cast<size_t>(p - word));
    if (method.empty()) return Refuse("empty method");
    for (char c : method)
        if (!IsToken(c)) return Refuse("method is not a token");
    m_eMethod = GetMethodFromWord(method);
    if (m_eMethod == eUnknown) Assign(&m_strMethodText, method);
    ++p;
    p = m_requestURI.Parse(p, end);
    if (m_requestURI.IsOverLimit()) return Refuse("request URI past its bounds");
    if (m_requestURI.IsEmpty()) return Refuse("request URI without a host");
    if (end - p < 9 || p[0] != ' ' || std::memcmp(p + 1, "SIP/", 4) != 0 || !IsDigit(p[5]) || p[6] != '.' ||
        !IsDigit(p[7]) || !IsBreak(p[8]))
        return Refuse("bad SIP version on the request line");
    *cursor = AfterLineBreak(p + 8, end);
    return true;
}

bool CQspSIPMessage::ParseStatusLine(const char** cursor, const char* end)
{
    const char* p = *cursor;
    m_bRequest = false;
    if (end - p < 9 || std::memcmp(p, "SIP/", 4) != 0 || !IsDigit(p[4]) || p[5] != '.' || !IsDigit(p[6]) || p[7] != ' ')
        return Refuse("bad SIP version on the status line");
    p += 8;
    const char* code = p;
    uint32_t status = 0;
    if (end - p >= 4 && IsDigit(p[0]) && IsDigit(p[1]) && IsDigit(p[2]) && !IsToken(p[3])) {
        // The usual three digits, read in place.
        status = static_cast<uint32_t>(p[0] - '0') * 100 + static_cast<uint32_t>(p[1] - '0') * 10 + static_cast<uint32_t>(p[2] - '0');
        p += 3;
    } else {
        while (p < end && IsToken(*p)) ++p;
        status = DecimalOrZero(std::string_view(code, static_cast<size_t>(p - code)));
    }
    if (status < 100 || status >= 700) return Refuse("status code outside 100-699");
    if (p >= end || *p != ' ') return Refuse("no space after the status code");
    m_nStatusCode = status;
    const char* reason = ++p;
    while (p < end && !IsBreak(*p)) {
        if (*p == 0) return Refuse("NUL byte on the status line");
        ++p;
    }
    Assign(&m_strReasonPhrase, std::string_view(reason, static_cast<size_t>(p - reason)));
    *cursor = AfterLineBreak(p, end);
    return true;
}

bool CQspSIPMessage::ParseHeaders(const char** cursor, const char* end)
{
    char buf[kMaxHeaderLineBytes];
    uint32_t lines = 0;
    for (;;) {
        std::string_view value;
        THeader header = hUnknown;
        const char* reason = "";
        TLine line = ReadHeaderLine(cursor, end, &header, buf, sizeof buf, &value, &reason);
        if (line == eRefuse) return Refuse(reason);
        if (line == eNoHeader) break;
        if (++lines > kMaxHeaderLines) return Refuse("too many header lines");
        if (!ParseHeader(header, value)) return false;
    }
    SortContactsByQ();
    return true;
}

bool CQspSIPMessage::ParseHeader(int header, std::string_view v)
{
    switch (static_cast<THeader>(header)) {
    case hAccept: m_bAcceptsSDP = ContainsNoCase(v, "application/sdp"); break;
    case hCallID: Assign(&m_strCallID, v); break;
    case hContact: return ParseContactList(v, &m_contacts);
    case hRecordRoute: return ParseContactList(v, &m_recordRoutes);
    case hRoute: return ParseContactList(v, &m_routes);
    case hContentLength: return ParseContentLength(v);
    case hContentType: ReadContentType(v); break;
    case hCSeq: {
        // The usual number is short enough to read in place; a longer or odd one goes the
        // general way.
        size_t i = 0;
        uint32_t number = 0;
        for (; i < v.size() && i < 9 && IsDigit(v[i]); ++i) number = number * 10 + static_cast<uint32_t>(v[i] - '0');
        if (i == 0 || (i < v.size() && IsToken(v[i]))) number = DecimalOrZero(LeadingToken(v, &i));
        m_nCSeq = number;
        while (i < v.size() && v[i] == ' ') ++i;
        std::string_view word = LeadingToken(v.substr(i), nullptr);
        m_eCSeqMethod = GetMethodFromWord(word);
        m_strCSeqMethodText.Empty();
        if (m_eCSeqMethod == eUnknown) Assign(&m_strCSeqMethodText, word);
        break;
    }
    case hExpires:
        m_bExpiresPresent = true;
        m_nExpires = DecimalOrZero(v);
        Assign(&m_strExpiresText, v);
        break;
    case hFrom: return ParseOneContact(v, &m_from, &m_bHasFrom);
    case hTo: return ParseOneContact(v, &m_to, &m_bHasTo);
    case hReferTo: return ParseOptionalContact(v, &m_pReferTo, &m_bHasReferTo);
    case hReferredBy: return ParseOptionalContact(v, &m_pReferredBy, &m_bHasReferredBy);
    case hMinExpires: m_nMinExpires = DecimalOrZero(v); break;
    case hMaxForwards:
        m_bMaxForwardsPresent = true;
        m_nMaxForwards = DecimalOrZero(v);
        break;
    case hOrganization: Assign(&m_strOrganization, v); break;
    case hRetryAfter: {
        // The delta-seconds lead the value; a comment or parameters may follow.
        size_t i = 0;
        while (i < v.size() && IsDigit(v[i])) ++i;
        m_bRetryAfterPresent = DecimalOrZero(v.substr(0, i)) != 0;
        Assign(&m_strRetryAfterText, v);
        break;
    }
    case hSubject: Assign(&m_strSubject, v); break;
    case hVia: return ParseVia(v);
    case hAlso: Assign(&m_strAlso, v); break;
    case hEvent: Assign(&m_strEvent, v); break;
    case hWWWAuthenticate: ParseDigestChallenge(v, false); break;
    case hProxyAuthenticate: ParseDigestChallenge(v, true); break;
    case hAllow: Assign(&m_strAllow, v); break;
    case hReplaces: return ParseReplaces(v);
    case hSubscriptionState: ParseSubscriptionState(v); break;
    case hUnknown: break;
    }
    return true;
}

void CQspSIPMessage::ReadContentType(std::string_view v)
{
    // The usual value first: it holds no other type.
    if (v.size() == 15 && QspEqualNoCase(v, "application/sdp")) {
        m_bBodyIsSDP = true;
        return;
    }
    // Each type counts wherever it stands in the value; one pass looks for all of them from
    // the bytes they can start with.
    for (size_t i = 0; i < v.size(); ++i) {
        char c = static_cast<char>(v[i] | 0x20);
        if (c != 'a' && c != 'm') continue;
        std::string_view rest = v.substr(i);
        if (c == 'm') {
            if (StartsNoCase(rest, "message/sipfrag")) m_bBodyIsSipfrag = true;
            continue;
        }
        if (!StartsNoCase(rest, "application/")) continue;
        rest.remove_prefix(12);
        if (StartsNoCase(rest, "sdp")) m_bBodyIsSDP = true;
        else if (StartsNoCase(rest, "sms")) m_bBodyIsBinary = true;
        else if (StartsNoCase(rest, "message-summary") || StartsNoCase(rest, "simple-message-summary"))
            m_bBodyIsMessageSummary = true;
    }
}

bool CQspSIPMessage::ParseContentLength(std::string_view v)
{
    uint32_t length = 0;
    bool digits = !v.empty() && v.size() <= 9;
    for (size_t i = 0; digits && i < v.size(); ++i) {
        digits = IsDigit(v[i]);
        length = length * 10 + static_cast<uint32_t>(v[i] - '0');
    }
    // Longer values (and refusals) go the general way.
    if (!digits && !QspParseDecimal(v, &length)) return Refuse("Content-Length is not a decimal number");
    if (m_bContentLengthSeen && length != m_nBodyLength) return Refuse("two Content-Length values disagree");
    m_bContentLengthSeen = true;
    m_nBodyLength = length;
    return true;
}

bool CQspSIPMessage::ParseContactList(std::string_view value, CQspContactList* list)
{
    const char* p = value.data();
    const char* end = p + value.size();
    for (;;) {
        CQspContact* contact = new (std::nothrow) CQspContact();
        if (contact == nullptr) return Refuse("out of memory");
        bool valid = false;
        bool goOn = contact->Parse(&p, end, &valid);
        if (contact->URL().IsOverLimit()) {
            delete contact;
            return Refuse("URI past its bounds");
        }
        if (valid) {
            if (list->GetCount() >= kMaxListEntries) {
                delete contact;
                return Refuse("too many entries in a list header");
            }
            if (list->AddTail(contact) == nullptr) {
                delete contact;
                return Refuse("out of memory");
            }
        } else {
            delete contact;
        }
        if (!goOn || p >= end) return true;
    }
}

bool CQspSIPMessage::ParseOneContact(std::string_view value, CQspContact* contact, bool* has)
{
    const char* p = value.data();
    bool valid = false;
    if (!*has) {
        // The first occurrence is read in place; an unusable one leaves the field empty.
        contact->Parse(&p, p + value.size(), &valid);
        if (contact->URL().IsOverLimit()) return Refuse("URI past its bounds");
        if (valid) *has = true;
        else contact->Clear();
        return true;
    }
    CQspContact parsed;
    parsed.Parse(&p, p + value.size(), &valid);
    if (parsed.URL().IsOverLimit()) return Refuse("URI past its bounds");
    if (valid) *contact = parsed;
    return true;
}

bool CQspSIPMessage::ParseOptionalContact(std::string_view value, std::unique_ptr<CQspContact>* contact, bool* has)
{
    if (!*contact) {
        contact->reset(new (std::nothrow) CQspContact());
        if (!*contact) return Refuse("out of memory");
    }
    return ParseOneContact(value, contact->get(), has);
}

void CQspSIPMessage::SortContactsByQ()
{
    if (m_contacts.GetCount() < 2) return;
    // Highest q first; stable, so equal q keep their order of arrival.
    std::vector<CQspContact*> items;
    items.reserve(m_contacts.GetCount());
    for (auto* n = m_contacts.GetHeadPosition(); n != nullptr; n = n->pNext) items.push_back(n->value);
    std::stable_sort(items.begin(), items.end(), [](const CQspContact* a, const CQspContact* b) { return a->GetQ() > b->GetQ(); });
    auto* n = m_contacts.GetHeadPosition();
    for (CQspContact* c : items) {
        n->value = c;
        n = n->pNext;
    }
}

bool CQspSIPMessage::ParseVia(std::string_view v)
{
    size_t i = 0;
    while (i < v.size()) {
        while (i < v.size() && v[i] == ' ') ++i;
        if (i >= v.size()) break;
        if (v[i] == ',') {
            ++i;
            continue;
        }
        if (v.size() - i < 4 || v.compare(i, 4, "SIP/") != 0) return true;
        size_t slash = v.find('/', i + 4);
        if (slash == std::string_view::npos) return true;
        i = slash + 1;
        size_t start = i;
        while (i < v.size() && IsToken(v[i])) ++i;
        std::string_view transport = v.substr(start, i - start);
        if (transport.empty()) return true;
        while (i < v.size() && v[i] == ' ') ++i;
        if (m_vias.GetCount() >= kMaxListEntries) return Refuse("too many Via entries");
        auto* node = m_vias.AddTailDefault();
        if (node == nullptr) return Refuse("out of memory");
        CQspSIPURL& via = node->value;
        // The sent-by and the parameters read as a SIP URI's host, port and parameters.
        const char* stop = via.ParseAfterScheme(v.data() + i, v.data() + v.size(), transport);
        if (via.IsEmpty()) {
            bool over = via.IsOverLimit();
            m_vias.RemoveAt(node);
            return over ? Refuse("URI past its bounds") : true;
        }
        i = static_cast<size_t>(stop - v.data());
    }
    return true;
}

void CQspSIPMessage::ParseDigestChallenge(std::string_view v, bool proxy)
{
    size_t i = 0;
    SkipBlanks(v, &i);
    size_t after = 0;
    if (LeadingToken(v.substr(i), &after).empty()) return;
    i += after;
    ReadParameters(v, i, ',', [&](std::string_view name, std::string_view value) {
        TDigestChallenge& c = EditChallenge(proxy);
        if (ParserEqualNoCase(name, "realm")) Assign(&c.realm, value);
        else if (ParserEqualNoCase(name, "domain")) Assign(&c.domain, value);
        else if (ParserEqualNoCase(name, "nonce")) Assign(&c.nonce, value);
        else if (ParserEqualNoCase(name, "opaque")) Assign(&c.opaque, value);
        else if (ParserEqualNoCase(name, "algorithm")) Assign(&c.algorithm, value);
        else if (ParserEqualNoCase(name, "qop")) Assign(&c.qop, value);
        else if (ParserEqualNoCase(name, "stale")) {
            c.bStalePresent = true;
            c.bStale = ParserEqualNoCase(value, "true");
        }
    });
}

void CQspSIPMessage::ParseSubscriptionState(std::string_view v)
{
    size_t i = 0;
    SkipBlanks(v, &i);
    size_t after = 0;
    if (LeadingToken(v.substr(i), &after).empty()) return;
    i += after;
    m_bSubscriptionStatePresent = true;
    ReadParameters(v, i, ';', [&](std::string_view name, std::string_view value) {
        if (ParserEqualNoCase(name, "expires")) {
            m_nSubscriptionExpires = DecimalOrZero(value);
            Assign(&m_strSubscriptionExpiresText, value);
        } else if (ParserEqualNoCase(name, "reason")) {
            Assign(&m_strSubscriptionReason, value);
        } else if (ParserEqualNoCase(name, "retry-after")) {
            m_nSubscriptionRetryAfter = DecimalOrZero(value);
            Assign(&m_strSubscriptionRetryAfterText, value);
        }
    });
}

bool CQspSIPMessage::ParseReplaces(std::string_view v)
{
    // One dialog only, and only an INVITE may name it (RFC 3891 3): two values (two header
    // lines, or a comma, which no Call-ID holds) would leave open which call is taken over.
    if (m_bReplacesSeen || v.find(',') != std::string_view::npos) return Refuse("more than one Replaces header");
    if (m_bRequest && m_eMethod != eInvite) return Refuse("Replaces header in a request other than INVITE");
    m_bReplacesSeen = true;
    // The Call-ID reads as user and host, the tags as URI parameters.
    char text[kMaxHeaderLineBytes + 4];
    size_t n = 0;
    if (!(v.size() >= 4 && strncasecmp(v.data(), "sip:", 4) == 0)) {
        std::memcpy(text, "sip:", 4);
        n = 4;
    }
    std::memcpy(text + n, v.data(), v.size());
    n += v.size();
    CQspSIPURL url;
    url.Parse(text, text + n);
    if (!url.IsEmpty()) m_replaces = url;
    return true;
}

bool CQspSIPMessage::ParseBody(const char* p, const char* end)
{
    p = AfterLineBreak(p, end);
    uint32_t remaining = static_cast<uint32_t>(end - p);
    if (!m_bContentLengthSeen) {
        m_nBodyLength = 0;
        return true;
    }
    if (m_nBodyLength > remaining) return Refuse("Content-Length larger than the body that arrived");
    if (m_nBodyLength == 0) return true;
    if (m_bBodyIsBinary) {
        m_pBinaryBody = new (std::nothrow) char[m_nBodyLength];
        if (m_pBinaryBody == nullptr) return Refuse("out of memory");
        std::memcpy(m_pBinaryBody, p, m_nBodyLength);
        return true;
    }
    if (std::memchr(p, 0, m_nBodyLength) != nullptr) return Refuse("NUL byte in a text body");
    m_strTextBody.Append(p, static_cast<int>(m_nBodyLength));
    return true;
}
