/*
 * Parses, stores and prints sip: URIs. Every text part (user, password, host, port, parameter and
 * header names and values) is a span into one text store, and parameters and headers are vectors
 * of name/value span pairs. A parse tries ParsePlainRest first; it checks the whole text before
 * writing, then copies it in once. Text it declines is reread by ParseRestByParts, which decodes
 * escapes and reads headers. Both readings add the default port and "ttl=1", which the printers
 * leave out again. Setters append new text and call CompactIfWasteful first, so the store's size
 * stays bounded.
 */
#include "SIPClient/sip/message/CQspSIPURL.h"

#include <strings.h>

#include "Lb/LbUtils/CLbNumeric.h"
#include "SIPClient/sip/message/QspSIPHostScan.h"
#include "SIPClient/sip/message/QspSIPScan.h"
#include "SIPClient/sip/message/QspSIPURLEscape.h"

namespace {

typedef CQspSIPTextStore::TSpan TSpan;

// Besides filling an empty port, this text decides whether a stored port counts as explicit when
// printing and resolving.
const char kDefaultPort[] = "5060";
// Indexed by part - eQspURLTransport, so it must hold one name per part from eQspURLTransport to
// eQspURLMaddr, in that order.
const char* const kPartParameterNames[] = {"transport", "user", "method", "ttl", "tag", "maddr"};

// The end of the text counts as a NUL byte, so a datagram needs no terminator.
inline char URLCh(const char* p, const char* end) { return p < end ? *p : 0; }
// Unsigned, so the byte can index a 256-entry set or the hex tests directly.
inline uint8_t URLUCh(const char* p, const char* end) { return static_cast<uint8_t>(URLCh(p, end)); }
// A '%' within two bytes of the end reads a 0 there and fails, so "%4" at the end is no escape.
inline bool IsEsc(const char* p, const char* end) {
    return URLCh(p, end) == '%' && QspIsHexDigitByte(URLUCh(p + 1, end)) && QspIsHexDigitByte(URLUCh(p + 2, end));
}
// Expects IsEsc to have passed at p; "%41" gives 4 * 16 + 1 = 65.
inline char Decode(const char* p) { return static_cast<char>(QspHexDigitValue(p[1]) * 16 + QspHexDigitValue(p[2])); }
// One flag per byte value, so testing membership is a single indexed load.
struct TSet {
    bool t[256];
};
// The list ends at its NUL, so byte 0 is never in any set; the 0 that URLCh returns past the end
// therefore stops every scan loop.
constexpr TSet MakeSet(const char* chars) {
    TSet s{};
    for (; *chars != 0; ++chars) s.t[static_cast<unsigned char>(*chars)] = true;
    return s;
}
// Bytes besides the unreserved ones that the user-information scan, the user and the
// password may hold.
constexpr const char kUnreserved[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_.!~*'()";
// Union of two lists, so each set below is the unreserved bytes plus its own extras.
constexpr TSet MakeSet(const char* a, const char* b) {
    TSet s = MakeSet(a);
    for (; *b != 0; ++b) s.t[static_cast<unsigned char>(*b)] = true;
    return s;
}
// Runs the loops pass over; '%' (an escape) and the bytes that end a part are left out.
constexpr TSet kUserScan = MakeSet(kUnreserved, "#$&+,:=");  // ';' means no user information
// Unlike the scan set, this holds ';' but not ':'. Once an '@' is known to follow, the user may
// carry ';', and a ':' ends it before a password.
constexpr TSet kUserExtra = MakeSet(kUnreserved, "#$&+,;=");
// Neither ':' nor ';' is here, so the password ends at '@' or at the first byte outside the set.
constexpr TSet kPasswordExtra = MakeSet(kUnreserved, "$&+,=");
// ';' and '?' are left out so they end a value and the next parameter or the headers can start.
constexpr TSet kParamValue = MakeSet(kUnreserved, "$&+/:[]");
// Token bytes but '%': a parameter name the plain reading takes (it leaves escapes alone).
constexpr TSet kPlainParamName = MakeSet("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", "-.!*_+`'~");
// Header names and values share these bytes except '='; a '=' ends a name but stays in a value.
constexpr TSet kHeaderName = MakeSet(kUnreserved, "$+,/:;?@[]");    // '&' and '=' end a name
constexpr TSet kHeaderValue = MakeSet(kUnreserved, "$+,/:;=?@[]");  // '&' ends a value
// The cast makes bytes above 127 index 128..255, not a negative slot.
inline bool In(char ch, const TSet& set) { return set.t[static_cast<unsigned char>(ch)]; }

inline bool URLEqualNoCase(std::string_view a, std::string_view b) { return QspEqualNoCase(a, b); }

// Past a run of `set` bytes and escapes; *escaped becomes true when an escape was among them.
inline const char* ScanEscaped(const char* p, const char* end, const TSet& set, bool* escaped) {
    // Alternates a run of set bytes with one escape. A '%' without two hex digits ends the scan at
    // that '%'; for "a%41b;" with the user set, p stops at ';' and *escaped is true.
    for (;;) {
        while (p < end && In(*p, set)) ++p;
        if (!IsEsc(p, end)) return p;
        *escaped = true;
        p += 3;
    }
}

// Copies [from, to) into the store with every escape decoded (the range was checked);
// `escaped` false says the scan met no '%' there.
bool StoreDecodedSlow(CQspSIPTextStore* store, const char* from, const char* to, TSpan* span);
// The default escaped = true sends callers that did not track escapes to the slow path, which
// still checks for a '%'. An empty range gives an empty span without touching the store, so it
// never fails.
inline bool StoreDecoded(CQspSIPTextStore* store, const char* from, const char* to, TSpan* span, bool escaped = true) {
    uint32_t raw = static_cast<uint32_t>(to - from);
    if (raw == 0) {
        *span = TSpan{};
        return true;
    }
    // Without an escape the bytes go in unchanged with one reserve and one copy.
    if (escaped) return StoreDecodedSlow(store, from, to, span);
    char* out = store->Reserve(raw);
    if (out == nullptr) return false;
    std::memcpy(out, from, raw);
    *span = store->Commit(raw);
    return true;
}

// Reserving the raw length is enough because decoding only shrinks: each 3-byte escape writes 1
// byte. Only the bytes written are committed, so "a%20b" reserves 5 and commits 3.
bool StoreDecodedSlow(CQspSIPTextStore* store, const char* from, const char* to, TSpan* span) {
    uint32_t raw = static_cast<uint32_t>(to - from);
    char* out = store->Reserve(raw);
    if (out == nullptr) return false;
    // Covers callers that passed escaped = true for a range with no '%'.
    if (std::memchr(from, '%', raw) == nullptr) {
        std::memcpy(out, from, raw);
        *span = store->Commit(raw);
        return true;
    }
    char* w = out;
    for (const char* p = from; p < to;) {
        // The to - p >= 3 test keeps the escape within the range, so a '%' near its end is copied
        // as it is.
        if (*p == '%' && to - p >= 3 && QspIsHexDigitByte(static_cast<uint8_t>(p[1])) &&
            QspIsHexDigitByte(static_cast<uint8_t>(p[2]))) {
            *w++ = Decode(p);
            p += 3;
        } else {
            *w++ = *p++;
        }
    }
    *span = store->Commit(static_cast<uint32_t>(w - out));
    return true;
}

// Blanks are skipped only when the separator follows them; otherwise p stays and the blanks end
// the URI. "host ;x" moves p to ';', while "host x" leaves it at the blank.
inline void SkipSpaceBefore(const char** p, const char* end, char separator) {
    const char* q = *p;
    if (q < end && *q == separator) return;
    while (q < end && (*q == ' ' || *q == '\t' || *q == '\r' || *q == '\n')) ++q;
    if (q != *p && URLCh(q, end) == separator) *p = q;
}

// The view borrows the string's bytes and is valid only while `text` lives unchanged.
std::string_view ViewOf(const CLbString& text) {
    return std::string_view(text.GetUTF8(), static_cast<size_t>(text.GetLength()));
}
// Copies the view, so the result stays valid after the store changes.
CLbString URLViewText(std::string_view view) {
    CLbString s;
    s.Append(view.data(), static_cast<int>(view.size()));
    return s;
}

}  // namespace

// Null for any part outside transport..maddr, which GetPart and SetPart read as "not a parameter
// part".
const char* QspSIPURLParameterName(int part) {
    return part >= eQspURLTransport && part <= eQspURLMaddr ? kPartParameterNames[part - eQspURLTransport] : nullptr;
}

CQspSIPURL::CQspSIPURL() : m_bPortGiven(false), m_bOverLimit(false) {
    // SetDefaults on a fresh URI (every message makes several): its inline store has room.
    char* room = m_store.Reserve(8);
    std::memcpy(room, "5060ttl1", 8);
    // The three Commits cut the 8 reserved bytes in order: port "5060" at 0..4, name "ttl" at
    // 4..7, value "1" at 7..8.
    m_port = m_store.Commit(4);
    TSpan name = m_store.Commit(3);
    TSpan value = m_store.Commit(1);
    m_params.push_back(TPair{name, value});
}

// The text needs no NUL because the parse is bounded by its length. Text without "sip:" leaves the
// URI cleared.
CQspSIPURL::CQspSIPURL(const CLbString& text) : m_bPortGiven(false), m_bOverLimit(false) {
    Parse(text.GetUTF8(), text.GetUTF8() + text.GetLength());
}

// Spans are offsets, not pointers, so copying the store and the pair vectors yields a URI whose
// spans point into its own copy.
CQspSIPURL::CQspSIPURL(const CQspSIPURL& other) = default;
CQspSIPURL::~CQspSIPURL() = default;

CQspSIPURL& CQspSIPURL::operator=(const CQspSIPURL& other) {
    Assign(other);
    return *this;
}

CQspSIPURL& CQspSIPURL::operator=(const CLbString& text) {
    Parse(text.GetUTF8(), text.GetUTF8() + text.GetLength());
    return *this;
}

// Equality compares the printed forms. Escaping, parameter order and the omitted defaults all
// count: "sip:a@h" equals "sip:a@h;ttl=1", because ttl=1 is not printed.
bool CQspSIPURL::operator==(const CQspSIPURL& other) const {
    std::string a, b;
    AppendURL(&a);
    other.AppendURL(&b);
    return a == b;
}

// The spans are copied as they are; they are correct because the store they index is copied with
// them.
void CQspSIPURL::Assign(const CQspSIPURL& other) {
    if (this == &other) return;
    m_store = other.m_store;
    m_user = other.m_user;
    m_password = other.m_password;
    m_host = other.m_host;
    m_port = other.m_port;
    m_bPortGiven = other.m_bPortGiven;
    m_bOverLimit = other.m_bOverLimit;
    m_params = other.m_params;
    m_headers = other.m_headers;
}

// The store keeps any heap block for reuse. m_bPortGiven and m_bOverLimit are not touched here.
void CQspSIPURL::Clear() {
    m_store.Clear();
    m_user = m_password = m_host = m_port = TSpan{};
    m_params.clear();
    m_headers.clear();
}

void CQspSIPURL::Reset() {
    Clear();
    SetDefaults();
}

// The block copy runs only on a completely empty URI. Otherwise an empty port gets "5060" and a
// missing ttl gets "1"; a ttl that already has any value is kept.
void CQspSIPURL::SetDefaults() {
    if (m_store.GetUsed() == 0 && m_params.empty()) {
        // A fresh URI (every message holds several): one copy of the default texts.
        char* room = m_store.Reserve(8);
        if (room != nullptr) {
            std::memcpy(room, "5060ttl1", 8);
            m_port = m_store.Commit(4);
            TSpan name = m_store.Commit(3);
            TSpan value = m_store.Commit(1);
            m_params.push_back(TPair{name, value});
            return;
        }
    }
    // SetText and Put report a failure, but it is dropped here, so under store or limit pressure a
    // default may stay absent.
    if (m_port.nLength == 0) SetText(&m_port, kDefaultPort);
    if (ParameterView("ttl").empty()) Put(&m_params, kMaxParameters, "ttl", "1");
}

// A null text gives a null end, and Parse returns null.
const char* CQspSIPURL::Parse(const char* text) {
    return Parse(text, text == nullptr ? nullptr : text + std::strlen(text));
}

// Returns where reading stopped. When it returns `text` itself, the text was empty, lacked the
// scheme or failed to parse, and the URI holds nothing or only the defaults.
const char* CQspSIPURL::Parse(const char* text, const char* end) {
    Clear();
    if (text == nullptr || text >= end || *text == 0) return text;
    // The scheme match is exact and case-sensitive, so "SIP:" is rejected.
    if (end - text < 4 || std::memcmp(text, "sip:", 4) != 0) return text;
    const char* stop = ParseRest(text + 4, end);
    return stop != nullptr ? stop : text;
}

// For text whose scheme was consumed elsewhere. A non-empty transport is stored as the "transport"
// parameter.
const char* CQspSIPURL::ParseAfterScheme(const char* text, const char* end, std::string_view transport) {
    Clear();
    const char* stop = ParseRest(text, end, transport);
    return stop != nullptr ? stop : text;
}

// Linear and case-insensitive; returns the first match, or -1.
int CQspSIPURL::FindIn(const TPairs& pairs, std::string_view name) const {
    for (uint32_t i = 0; i < pairs.size(); ++i)
        if (URLEqualNoCase(m_store.View(pairs[i].name), name)) return static_cast<int>(i);
    return -1;
}

// Inline: the spans come straight from the scan, and a call would pass them through memory.
inline bool CQspSIPURL::PutSpans(TPairs* pairs, uint32_t limit, TSpan name, TSpan value) {
    // A repeated name keeps its first slot and only takes the new value span, so the later value
    // wins. The dead name bytes stay in the store until compaction.
    int i = FindIn(*pairs, m_store.View(name));
    if (i >= 0) {
        (*pairs)[static_cast<uint32_t>(i)].value = value;
        return true;
    }
    // The limit applies only to new names; a replacement always succeeds.
    if (pairs->size() >= limit) return false;
    return pairs->push_back(TPair{name, value});
}

// Null from the plain reading means it declined. Either nothing was written, or Clear ran after a
// heap refusal, so the part-by-part reading can start again from the same p.
const char* CQspSIPURL::ParseRest(const char* p, const char* end, std::string_view transport) {
    if (const char* stop = ParsePlainRest(p, end, transport)) return stop;
    const char* stop = ParseRestByParts(p, end);
    // Put replaces any transport the text gave, so the given transport wins. The plain reading
    // declines exactly that case to leave it to this path.
    if (stop != nullptr && !transport.empty()) SetParameterText(QspSIPURLParameterName(eQspURLTransport), transport);
    return stop;
}

// Every received URI and Via comes through here. The text is scanned first with nothing
// stored; then the text read goes into the store whole, in one copy, the spans of its parts
// pointing into it, and the defaults and transport follow, so both readings leave the same
// parts in the same order. Anything unusual declines before the first write and is left to
// that reading.
const char* CQspSIPURL::ParsePlainRest(const char* p, const char* end, std::string_view transport) {
    // A part as a pointer into the input and a length; nothing is copied until the text has passed
    // every check.
    struct TPart {
        const char* text;
        uint32_t length;
    };
    // Parts that are absent point at the text all the same (their spans are then empty).
    TPart user{p, 0}, host{p, 0}, port{p, 0};
    // Sized kMaxParameters, but the loop below stops two short, so the default ttl and a transport
    // always fit.
    TPart names[kMaxParameters], values[kMaxParameters];
    uint32_t count = 0;
    bool portGiven = false;
    const char* const text = p;

    size_t left = p < end ? static_cast<size_t>(end - p) : 0;
    size_t window = left < 128 ? left : 128;
    // A text longer than 128 bytes is always looked at, while a short one is looked at only if it
    // holds an '@'. For "example.com;lr" the look is skipped and p stays at the host.
    if (window < left || (window != 0 && std::memchr(p, '@', window) != nullptr)) {
        const char* q = p;
        // An escape declines because only the other reading decodes. An '@' means user
        // information; any other stop means there is none.
        q = QspSkipWhile(q, end, [](uint8_t b) { return kUserScan.t[b]; });
        char c = URLCh(q, end);
        if (c == '%') return nullptr;
        if (c == '@') {
            const char* start = p;
            // The rescan stops at ':', so a password leaves p off the '@' and the whole text
            // declines.
            p = QspSkipWhile(p, end, [](uint8_t b) { return kUserExtra.t[b]; });
            if (URLCh(p, end) != '@') return nullptr;  // an escape, a password or no URI
            user = TPart{start, static_cast<uint32_t>(p - start)};
            ++p;
        }
    }

    const char* hostStart = p;
    // A host may not start with '-' or '.'.
    if (URLCh(p, end) == '-' || URLCh(p, end) == '.') return nullptr;
    p = QspScanHost(p, end);
    // The host must be non-empty and may not end with '.' or '-'.
    if (p == nullptr || p == hostStart || p[-1] == '.' || p[-1] == '-') return nullptr;
    host = TPart{hostStart, static_cast<uint32_t>(p - hostStart)};

    // "host:" counts as a given port with no digits. The default "5060" is filled in later, and
    // because the port was given it is still printed.
    if (URLCh(p, end) == ':') {
        portGiven = true;
        const char* start = ++p;
        p = QspSkipWhile(p, end, [](uint8_t b) { return QspIsDigitByte(b); });
        port = TPart{start, static_cast<uint32_t>(p - start)};
    }

    // Blanks before a ';' are skipped; blanks before anything else end the URI.
    SkipSpaceBefore(&p, end, ';');
    while (URLCh(p, end) == ';') {
        // Room stays for the default "ttl" and a transport, as the part-by-part reading has.
        if (count >= kMaxParameters - 2) return nullptr;
        ++p;
        const char* nameStart = p;
        // A '%' stops the name: only the part-by-part reading decodes escapes.
        p = QspSkipWhile(p, end, [](uint8_t b) { return kPlainParamName.t[b]; });
        uint32_t length = static_cast<uint32_t>(p - nameStart);
        // An empty name declines, and so does a name that stops at '%'.
        if (length == 0 || URLCh(p, end) == '%') return nullptr;
        std::string_view name(nameStart, length);
        // Any ttl in the text declines, so the default ttl can be appended without a lookup.
        // Repeated names also decline, because the other reading merges them.
        if (length == 3 && URLEqualNoCase(name, "ttl")) return nullptr;
        for (uint32_t i = 0; i < count; ++i)
            if (names[i].length == length && URLEqualNoCase(std::string_view(names[i].text, length), name))
                return nullptr;
        // A parameter without '=' gets an empty value span.
        TPart value{p, 0};
        if (URLCh(p, end) == '=') {
            const char* start = ++p;
            p = QspSkipWhile(p, end, [](uint8_t b) { return kParamValue.t[b]; });
            // A real escape declines. A lone '%' that starts no escape just ends the value, and
            // reading stops there.
            if (URLCh(p, end) == '%' && IsEsc(p, end)) return nullptr;
            value = TPart{start, static_cast<uint32_t>(p - start)};
        }
        names[count] = TPart{nameStart, length};
        values[count] = value;
        ++count;
        SkipSpaceBefore(&p, end, ';');
    }
    // `stop` marks the last byte copied whole. p may move on past blanks before a '?'.
    const char* stop = p;
    SkipSpaceBefore(&p, end, '?');
    // Headers decline. A '?' with nothing after it is accepted, and the returned p points at it,
    // as in the other reading.
    if (URLCh(p, end) == '?' && URLCh(p + 1, end) != 0) return nullptr;

    static constexpr std::string_view kTransport = "transport";
    // A transport passed in alongside one in the text declines, so the other reading can let the
    // passed one replace it.
    if (!transport.empty()) {
        for (uint32_t i = 0; i < count; ++i)
            if (URLEqualNoCase(std::string_view(names[i].text, names[i].length), kTransport)) return nullptr;
    }

    // When the text read fits the store as it is, it goes in whole, in one copy, separators
    // and blanks between the parts included; otherwise part by part, which takes less room.
    const uint32_t copied = static_cast<uint32_t>(stop - text);
    const uint32_t extra = (port.length == 0 ? 4 : 0) + 4 +
                           (transport.empty() ? 0 : static_cast<uint32_t>(transport.size() + kTransport.size()));
    // The whole copy is taken only when it fits without growing; otherwise `total` counts just the
    // parts' bytes, and Reserve may grow.
    const bool whole = uint64_t{copied} + extra <= m_store.GetRoom();
    uint64_t total = uint64_t{extra} + (whole ? copied : uint64_t{user.length} + host.length + port.length);
    if (!whole)
        for (uint32_t i = 0; i < count; ++i) total += names[i].length + values[i].length;
    // After this single Reserve every put below has room, so `room` stays valid and no later call
    // can move the store.
    if (total > CQspSIPTextStore::kMaxBytes) return nullptr;
    char* room = m_store.Reserve(static_cast<uint32_t>(total));
    if (room == nullptr) return nullptr;

    // An empty part commits nothing and gets the empty span.
    auto put = [&](const char* from, uint32_t length) __attribute__((always_inline)) {
        if (length == 0) return TSpan{};
        QspCopyShort(room, from, length);
        room += length;
        return m_store.Commit(length);
    };
    bool stored = true;
    if (whole) {
        std::memcpy(room, text, copied);
        const uint32_t offset = m_store.Commit(copied).nOffset;
        room += copied;
        auto at = [&](const TPart& part) __attribute__((always_inline)) {
            return TSpan{static_cast<uint16_t>(offset + static_cast<uint32_t>(part.text - text)),
                         static_cast<uint16_t>(part.length)};
        };
        m_user = at(user);
        m_host = at(host);
        m_port = at(port);
        // Once a push fails, `stored` short-circuits and the later pushes are skipped.
        for (uint32_t i = 0; i < count; ++i) stored = stored && m_params.push_back(TPair{at(names[i]), at(values[i])});
    } else {
        m_user = put(user.text, user.length);
        m_host = put(host.text, host.length);
        m_port = put(port.text, port.length);
        for (uint32_t i = 0; i < count; ++i) {
            TSpan name = put(names[i].text, names[i].length);
            TSpan value = put(values[i].text, values[i].length);
            stored = stored && m_params.push_back(TPair{name, value});
        }
    }
    if (portGiven) m_bPortGiven = true;
    // Reached when no port digits were read, including "host:".
    if (m_port.nLength == 0) m_port = put(kDefaultPort, 4);
    TSpan ttlName = put("ttl", 3);
    TSpan ttlValue = put("1", 1);
    stored = stored && m_params.push_back(TPair{ttlName, ttlValue});
    // The value is written before the name; the byte order in the store does not matter, since
    // each part has its own span.
    if (!transport.empty()) {
        TSpan value = put(transport.data(), static_cast<uint32_t>(transport.size()));
        TSpan name = put(kTransport.data(), static_cast<uint32_t>(kTransport.size()));
        stored = stored && m_params.push_back(TPair{name, value});
    }
    if (!stored) {
        // The heap refused a parameter block: the other reading says so the usual way.
        Clear();
        return nullptr;
    }
    // Reached only when every part was stored.
    m_bOverLimit = false;
    return p;
}

// Each part is decoded and stored as it is read. Every failure clears the URI back to its defaults
// and returns null. failBound also sets m_bOverLimit when the store, the heap or a count limit
// refused a part, while malformed text leaves it false.
const char* CQspSIPURL::ParseRestByParts(const char* p, const char* end) {
    m_bOverLimit = false;
    auto fail = [&]() -> const char* {
        Clear();
        SetDefaults();
        return nullptr;
    };
    auto failBound = [&]() {
        m_bOverLimit = true;
        return fail();
    };

    // User information is there when an '@' comes before anything a user part cannot hold
    // (without an '@' at all, as in most Vias and routes, nothing needs a look).
    bool hasUser = false;
    // The look is bounded: a request line's URI is followed by the rest of the datagram.
    size_t left = p < end ? static_cast<size_t>(end - p) : 0;
    size_t window = left < 128 ? left : 128;
    // The same 128-byte rule as the plain reading, but this look passes over escapes too.
    bool anyAt = window < left || (window != 0 && std::memchr(p, '@', window) != nullptr);
    for (const char* q = p; anyAt;) {
        while (q < end && In(*q, kUserScan)) ++q;
        char c = URLCh(q, end);
        if (c == '@') {
            hasUser = true;
            break;
        }
        if (!IsEsc(q, end)) break;
        q += 3;
    }
    // When set, an '@' is known to follow, so the user ends only at '@' or at a ':' that starts a
    // password.
    if (hasUser) {
        const char* start = p;
        bool escaped = false;
        p = ScanEscaped(p, end, kUserExtra, &escaped);
        if (URLCh(p, end) != '@' && URLCh(p, end) != ':') return fail();
        if (!StoreDecoded(&m_store, start, p, &m_user, escaped)) return failBound();
        if (URLCh(p, end) == ':') {
            start = ++p;
            escaped = false;
            p = ScanEscaped(p, end, kPasswordExtra, &escaped);
            // The password must be followed by '@'. The check just below rejects a password that
            // runs to the end of the text.
            if (URLCh(p, end) != '@' && URLCh(p, end) != 0) return fail();
            if (!StoreDecoded(&m_store, start, p, &m_password, escaped)) return failBound();
        }
        if (URLCh(p, end) != '@') return fail();
        ++p;
    }

    // Host: letters, digits, '_', '.', '-' with no empty or hyphen-edged labels.
    const char* hostStart = p;
    if (URLCh(p, end) == '-' || URLCh(p, end) == '.') return fail();
    // `previous` is 'a' after a run of word bytes, or the last '.' or '-'. This rejects "..", "-."
    // and ".-" but allows "a--b".
    char previous = 0;
    for (;;) {
        // Runs of letters, digits and '_' go over in one loop; only '.' and '-' need a look.
        const char* run = p;
        while (p < end && QspIsHostWordByte(static_cast<uint8_t>(*p))) ++p;
        if (p != run) previous = 'a';
        char c = URLCh(p, end);
        if (c == '.') {
            if (previous == '.' || previous == '-') return fail();
        } else if (c == '-') {
            if (previous == '.') return fail();
        } else {
            break;
        }
        previous = c;
        ++p;
    }
    // Rejects an empty host and one ending in '.' or '-'.
    if (p == hostStart || previous == '.' || previous == '-') return fail();
    // The host is stored as read, without escape decoding.
    if (!m_store.Add(std::string_view(hostStart, static_cast<size_t>(p - hostStart)), &m_host)) return failBound();

    // "host:" stores an empty port that counts as given; the defaults below then fill in "5060".
    if (URLCh(p, end) == ':') {
        m_bPortGiven = true;
        const char* start = ++p;
        while (QspIsDigitByte(URLUCh(p, end))) ++p;
        if (!m_store.Add(std::string_view(start, static_cast<size_t>(p - start)), &m_port)) return failBound();
    }

    SkipSpaceBefore(&p, end, ';');
    bool ttlGiven = false;
    while (URLCh(p, end) == ';') {
        ++p;
        const char* nameStart = p;
        // Tracks whether the name passed a '%', so the decoding copy runs only then.
        bool percent = false;
        while (QspIsTokenCharByte(URLUCh(p, end))) percent |= *p++ == '%';
        const char* nameEnd = p;
        if (nameEnd == nameStart) return fail();
        TSpan name, value;
        // Names are written escaped like values, so escapes in them are decoded too: a name
        // passed on unchanged must not gain a "%25" at every hop.
        if (!StoreDecoded(&m_store, nameStart, nameEnd, &name, percent)) return failBound();
        if (URLCh(p, end) == '=') {
            const char* start = ++p;
            bool escaped = false;
            p = ScanEscaped(p, end, kParamValue, &escaped);
            if (!StoreDecoded(&m_store, start, p, &value, escaped)) return failBound();
        }
        // A repeated name replaces the earlier value. Past kMaxParameters distinct names the whole
        // parse fails as over the limit.
        if (!PutSpans(&m_params, kMaxParameters, name, value)) return failBound();
        if (name.nLength == 3 && URLEqualNoCase(m_store.View(name), "ttl")) ttlGiven = true;
        SkipSpaceBefore(&p, end, ';');
    }

    // Headers are read only when something follows the '?'.
    SkipSpaceBefore(&p, end, '?');
    if (URLCh(p, end) == '?' && URLCh(p + 1, end) != 0) {
        ++p;
        for (;;) {
            const char* start = p;
            for (;;) {
                while (p < end && In(*p, kHeaderName)) ++p;
                if (!IsEsc(p, end)) break;
                p += 3;
            }
            if (p == start) return fail();
            TSpan name, value;
            // No escape flag is passed, so the slow path decides by searching for '%'.
            if (!StoreDecoded(&m_store, start, p, &name)) return failBound();
            if (URLCh(p, end) == '=') {
                start = ++p;
                for (;;) {
                    while (p < end && In(*p, kHeaderValue)) ++p;
                    if (!IsEsc(p, end)) break;
                    p += 3;
                }
                if (!StoreDecoded(&m_store, start, p, &value)) return failBound();
            }
            // Repeated header names merge as parameters do, capped at kMaxHeaders.
            if (!PutSpans(&m_headers, kMaxHeaders, name, value)) return failBound();
            // An '&' followed by more text starts the next header; a trailing '&' is consumed and
            // ends the list.
            if (URLCh(p, end) == '&' && URLCh(p + 1, end) != 0) {
                ++p;
                continue;
            }
            if (URLCh(p, end) == '&') ++p;
            break;
        }
    }
    // Without a ttl in the text and with a free parameter slot, one block copy adds "ttl1", plus
    // "5060" first when no port was read.
    if (!ttlGiven && m_params.size() < kMaxParameters) {
        // The usual case: the defaults are simply missing, and nothing needs looking up.
        bool port = m_port.nLength == 0;
        // A refused Reserve falls through to SetDefaults, which adds each default separately.
        char* room = m_store.Reserve(port ? 8 : 4);
        if (room != nullptr) {
            std::memcpy(room, port ? "5060ttl1" : "ttl1", port ? 8 : 4);
            if (port) m_port = m_store.Commit(4);
            TSpan name = m_store.Commit(3);
            TSpan value = m_store.Commit(1);
            m_params.push_back(TPair{name, value});
            return p;
        }
    }
    SetDefaults();
    return p;
}

// The value is stored first, so an existing name keeps its span and only its value changes. A new
// name is stored after its value. On failure the pairs are unchanged, but any bytes already added
// stay behind as garbage.
bool CQspSIPURL::Put(TPairs* pairs, uint32_t limit, std::string_view name, std::string_view value) {
    int i = FindIn(*pairs, name);
    // Only a new name can be refused by the limit.
    if (i < 0 && pairs->size() >= limit) return false;
    TSpan valueSpan;
    if (!m_store.Add(value, &valueSpan)) return false;
    if (i >= 0) {
        (*pairs)[static_cast<uint32_t>(i)].value = valueSpan;
        return true;
    }
    TSpan nameSpan;
    if (!m_store.Add(name, &nameSpan)) return false;
    return pairs->push_back(TPair{nameSpan, valueSpan});
}

// On failure the field keeps its old span. An empty text sets an empty span.
bool CQspSIPURL::SetText(TSpan* field, std::string_view text) {
    TSpan span;
    if (!m_store.Add(text, &span)) return false;
    *field = span;
    return true;
}

// Setters leave the old text behind; rebuild once the dead bytes outweigh the live ones.
void CQspSIPURL::CompactIfWasteful() {
    // Live bytes are the sum of every span in use; shared or dead bytes are not counted.
    uint32_t live = m_user.nLength + m_password.nLength + m_host.nLength + m_port.nLength;
    for (const TPair& p : m_params) live += p.name.nLength + p.value.nLength;
    for (const TPair& p : m_headers) live += p.name.nLength + p.value.nLength;
    // Compacts only when used > 2 * live + 96. With 30 live bytes, that means more than 156 used.
    if (m_store.GetUsed() <= 2 * live + CQspSIPTextStore::kInlineBytes) return;
    // Each span is copied into a fresh store in field order and rewritten in place. Empty spans
    // stay empty, and the fresh store replaces the old one.
    CQspSIPTextStore fresh;
    auto move = [&](TSpan* s) { fresh.Add(m_store.View(*s), s); };
    move(&m_user);
    move(&m_password);
    move(&m_host);
    move(&m_port);
    for (TPair& p : m_params) {
        move(&p.name);
        move(&p.value);
    }
    for (TPair& p : m_headers) {
        move(&p.name);
        move(&p.value);
    }
    m_store = fresh;
}

// The view points into the store, so it is valid only until the next call that grows, compacts or
// reassigns it.
std::string_view CQspSIPURL::ParameterView(std::string_view name) const {
    int i = FindIn(m_params, name);
    return i < 0 ? std::string_view() : m_store.View(m_params[static_cast<uint32_t>(i)].value);
}

CLbString CQspSIPURL::GetParameter(const CLbString& name) const { return URLViewText(ParameterView(ViewOf(name))); }

// A parameter without a value counts only when acceptEmpty is true.
bool CQspSIPURL::HasParameter(const CLbString& name, bool acceptEmpty) const {
    int i = FindIn(m_params, ViewOf(name));
    if (i < 0) return false;
    return acceptEmpty || m_params[static_cast<uint32_t>(i)].value.nLength != 0;
}

// An empty value removes the parameter unless keepEmpty is set; a kept empty value prints as
// ";name" with no '='.
void CQspSIPURL::SetParameter(const CLbString& name, const CLbString& value, bool keepEmpty) {
    if (name.IsEmpty()) return;
    // erase keeps the other parameters in order; the removed texts stay in the store.
    if (value.IsEmpty() && !keepEmpty) {
        int i = FindIn(m_params, ViewOf(name));
        if (i >= 0) m_params.erase(static_cast<uint32_t>(i));
        return;
    }
    CompactIfWasteful();
    Put(&m_params, kMaxParameters, ViewOf(name), ViewOf(value));
}

void CQspSIPURL::SetParameterText(std::string_view name, std::string_view value) {
    if (name.empty()) return;
    CompactIfWasteful();
    Put(&m_params, kMaxParameters, name, value);
}

// Removes the default ttl too. The texts remain until compaction.
void CQspSIPURL::ClearParameters() { m_params.clear(); }

CLbString CQspSIPURL::GetHeader(const CLbString& name) const {
    int i = FindIn(m_headers, ViewOf(name));
    return i < 0 ? CLbString() : URLViewText(m_store.View(m_headers[static_cast<uint32_t>(i)].value));
}

void CQspSIPURL::SetHeader(const CLbString& name, const CLbString& value) {
    if (name.IsEmpty()) return;
    CompactIfWasteful();
    Put(&m_headers, kMaxHeaders, ViewOf(name), ViewOf(value));
}

void CQspSIPURL::ClearHeaders() { m_headers.clear(); }

// User, password, host, port and the named parameters come back decoded. The parameter and header
// parts come back escaped and printed, with their leading ';' or '?', and without ttl=1.
CLbString CQspSIPURL::GetPart(int part) const {
    switch (part) {
    case eQspURLUser:
        return URLViewText(UserView());
    case eQspURLPassword:
        return URLViewText(PasswordView());
    case eQspURLHost:
        return URLViewText(HostView());
    case eQspURLPort:
        return URLViewText(PortView());
    // Builds the printed form, so it matches what AppendURL writes for this section.
    case eQspURLParameters: {
        std::string s;
        AppendParameters(&s);
        return URLViewText(s);
    }
    case eQspURLHeaders: {
        std::string s;
        AppendHeaders(&s);
        return URLViewText(s);
    }
    default: {
        const char* name = QspSIPURLParameterName(part);
        return name == nullptr ? CLbString() : URLViewText(ParameterView(name));
    }
    }
}

// Compaction runs before the write. Parameter parts go through SetParameter, so an empty text
// removes that parameter.
void CQspSIPURL::SetPart(int part, const CLbString& text) {
    CompactIfWasteful();
    switch (part) {
    case eQspURLUser:
        SetText(&m_user, ViewOf(text));
        break;
    case eQspURLPassword:
        SetText(&m_password, ViewOf(text));
        break;
    case eQspURLHost:
        SetText(&m_host, ViewOf(text));
        break;
    case eQspURLPort:
        SetText(&m_port, ViewOf(text));
        break;
    default: {
        const char* name = QspSIPURLParameterName(part);
        if (name != nullptr) SetParameter(name, text);
        break;
    }
    }
}

void CQspSIPURL::AppendParameters(std::string* out) const {
    for (const TPair& p : m_params) {
        std::string_view name = m_store.View(p.name), value = m_store.View(p.value);
        // ttl=1 is the default and is never printed; any other ttl value is.
        if (URLEqualNoCase(name, "ttl") && URLEqualNoCase(value, "1")) continue;
        out->push_back(';');
        QspAppendURLEscaped(out, name, kQspURLParameterName);
        if (!value.empty()) {
            out->push_back('=');
            QspAppendURLEscaped(out, value, eQspURLParameters);
        }
    }
}

void CQspSIPURL::AppendHeaders(std::string* out) const {
    bool first = true;
    for (const TPair& p : m_headers) {
        out->push_back(first ? '?' : '&');
        first = false;
        QspAppendURLEscaped(out, m_store.View(p.name), eQspURLHeaders);
        // Headers always print '=', even with an empty value, unlike parameters.
        out->push_back('=');
        QspAppendURLEscaped(out, m_store.View(p.value), eQspURLHeaders);
    }
}

// The output depends only on the stored parts, so operator== and GetURL agree.
void CQspSIPURL::AppendURL(std::string* out) const {
    if (IsEmpty()) return;
    out->append("sip:", 4);
    // A password without a user is printed after the user name "guest".
    if (m_user.nLength != 0 || m_password.nLength != 0) {
        if (m_user.nLength != 0) QspAppendURLEscaped(out, UserView(), eQspURLUser);
        else out->append("guest");
        if (m_password.nLength != 0) {
            out->push_back(':');
            QspAppendURLEscaped(out, PasswordView(), eQspURLPassword);
        }
        out->push_back('@');
    }
    QspAppendURLEscaped(out, HostView(), eQspURLHost);
    // A port is printed when the text gave it or when it differs from "5060". So "sip:h:5060"
    // prints its port, while a defaulted one prints as "sip:h".
    if (m_port.nLength != 0 && (m_bPortGiven || PortView() != kDefaultPort)) {
        out->push_back(':');
        QspAppendURLEscaped(out, PortView(), eQspURLPort);
    }
    AppendParameters(out);
    AppendHeaders(out);
}

CLbString CQspSIPURL::GetURL() const {
    std::string s;
    AppendURL(&s);
    return URLViewText(s);
}

// Only a dotted-quad host gives an address, and no lookup is done. An empty port means 5060.
CLbIpAddress CQspSIPURL::LiteralAddress() const {
    uint32_t address = 0;
    const std::string_view host = HostView();
    if (host.empty() || !LbParseDottedQuad(host.data(), host.size(), &address)) return CLbIpAddress();
    const std::string_view portText = PortView();
    uint32_t port = portText.empty() ? 5060 : 0;
    for (const char c : portText) {
        // The check runs before each multiply, so the running value never passes 65535 * 10 + 9.
        // "70000" builds 70000 and is then rejected below.
        if (c < '0' || c > '9' || port > 65535) return CLbIpAddress();
        port = port * 10 + static_cast<uint32_t>(c - '0');
    }
    // Port 0 is rejected.
    if (port == 0 || port > 65535) return CLbIpAddress();
    return CLbIpAddress(address, static_cast<uint16_t>(port));
}

// A non-empty maddr parameter is used before the host. An empty, non-numeric or zero port returns
// an empty address without any lookup.
CLbIpAddress CQspSIPURL::ResolveAddress(const CLbIpAddressList& dnsServers, IQspSIPResolver& resolver) const {
    CLbIpAddress result;
    std::string host(HostView());
    std::string maddr(ParameterView("maddr"));
    const std::string& name = maddr.empty() ? host : maddr;
    if (name.empty()) return result;

    std::string_view portText = PortView();
    // Explicit when the port was given in the text or differs from "5060", the same rule AppendURL
    // uses.
    bool explicitPort = !portText.empty() && (m_bPortGiven || portText != kDefaultPort);
    uint16_t port = 5060;
    if (!portText.empty()) {
        port = 0;
        if (!CLbNumeric(URLViewText(portText)).ParseUInt16(&port) || port == 0) return result;  // no usable port
    }

    // RFC 3263: a URI that names its own port is not looked up by SRV.
    if (!explicitPort) {
        CLbIpAddressList answers;
        // The SRV query always uses "_sip._udp.", whatever the transport parameter says, and only
        // the first answer is used.
        resolver.ResolveSRV("_sip._udp.", name.c_str(), dnsServers, &answers);
        if (!answers.IsEmpty()) {
            result = answers.GetHead();
            if (result.IsEmpty()) result.Clear();
            return result;
        }
    }

    // The address record lookup for the chosen name, using the port parsed above.
    result.SetHostAndPort(name.c_str(), 0);
    resolver.ResolveHost(&result, port);
    // When an maddr gave no address, the host is tried with the same port.
    if (result.IsEmpty() && !maddr.empty() && !host.empty()) {
        result = CLbIpAddress();
        result.SetHostAndPort(host.c_str(), 0);
        resolver.ResolveHost(&result, port);
    }
    if (result.IsEmpty()) result.Clear();
    return result;
}
