/*
 * Reads one Contact-style entry from a shared cursor into a display name, a URI and the q, action,
 * expires and tag parameters, and writes it back as header text. The display name, expires text
 * and tag are spans read back through m_store.View, so a span means something only together with
 * the store it came from; Assign and SetText keep the two in step. AppendText rebuilds the text
 * from the parsed fields, and both GetText and operator== use it, so equality means the same
 * written form rather than the same input. Instances are allocated through a per-thread block
 * cache sized to the class.
 */
#include "SIPClient/sip/message/CQspContact.h"

#include <cstdio>
#include <strings.h>

#include "SIPClient/sip/message/CQspBlockCache.h"
#include "SIPClient/sip/message/QspSIPScan.h"

#include "Lb/LbUtils/CLbNumeric.h"

namespace {

typedef TQspTextSpan TSpan;
typedef TQspSIPTextStore<48> TStore;

// Reads as 0 at or past end, so every scan below stops at the end of the range or at a NUL,
// whichever comes first.
inline char Ch(const char* p, const char* end) { return p < end ? *p : 0; }
inline uint8_t UCh(const char* p, const char* end) { return static_cast<uint8_t>(Ch(p, end)); }

void SkipSpaces(const char** p, const char* end) {
    while (Ch(*p, end) == ' ') ++*p;
}

// To the next entry: past the next ',' and the ',' and SP after it.
void ToNextEntry(const char** p, const char* end) {
    while (Ch(*p, end) != 0 && **p != ',') ++*p;
    while (Ch(*p, end) == ',' || Ch(*p, end) == ' ') ++*p;
}

inline bool EqualNoCase(std::string_view a, std::string_view b) { return QspEqualNoCase(a, b); }

// A quoted string at *p (on the opening quote) decoded into the store; false for a byte
// outside the quoted-text set or a missing closing quote.
template <class Store>
bool ReadQuoted(const char** p, const char* end, Store* store, TSpan* out) {
    // On failure *p is left on the opening quote. An escape is taken only when the byte after the
    // backslash is 0x01..0x7F; otherwise the backslash is judged as a plain quoted-text byte.
    const char* q = *p + 1;
    const char* start = q;
    while (Ch(q, end) != '"') {
        if (Ch(q, end) == '\\' && UCh(q + 1, end) >= 0x01 && UCh(q + 1, end) <= 0x7F) q += 2;
        else if (q < end && *q != 0 && QspIsQuotedTextCharByte(static_cast<uint8_t>(*q))) ++q;
        else return false;
    }
    // Reserves the raw length, escapes included, as an upper bound that decoding only shrinks: the
    // 4 raw bytes a\"b commit as the 3 bytes a"b.
    char* w = store->Reserve(static_cast<uint32_t>(q - start));
    // A null reservation is an error only when there is something to write; an empty "" commits
    // nothing and yields an empty span.
    if (w == nullptr && q != start) return false;
    char* begin = w;
    for (const char* r = start; r < q;) {
        if (*r == '\\') {
            *w++ = r[1];
            r += 2;
        } else {
            *w++ = *r++;
        }
    }
    *out = q == start ? TSpan{} : store->Commit(static_cast<uint32_t>(w - begin));
    *p = q + 1;
    return true;
}

CLbString ContactViewText(std::string_view view) {
    CLbString s;
    s.Append(view.data(), static_cast<int>(view.size()));
    return s;
}

}  // namespace

CQspContact::CQspContact() : m_url() { Init(); }

CQspContact::CQspContact(const CQspSIPURL& url) : m_url(url) { Init(); }

CQspContact::CQspContact(const CQspContact& other) = default;

CQspContact& CQspContact::operator=(const CQspContact& other) {
    Assign(other);
    return *this;
}

CQspContact::~CQspContact() = default;

void CQspContact::Init() {
    m_dQ = 0.5;
    m_bActionPresent = false;
    m_eAction = eActionNone;
    m_bExpiresPresent = false;
    m_nExpires = 0;
    m_bAngleBrackets = true;
    m_bQuotedDisplayName = false;
}

void CQspContact::Clear() {
    m_store.Clear();
    m_displayName = m_expiresText = m_tag = TSpan{};
    m_url.Clear();
    Init();
}

// The spans are read through m_store, so the store is copied together with them; copying the spans
// alone would leave them pointing into this object's own, different store.
void CQspContact::Assign(const CQspContact& other) {
    if (this == &other) return;
    m_store = other.m_store;
    m_displayName = other.m_displayName;
    m_url = other.m_url;
    m_dQ = other.m_dQ;
    m_bActionPresent = other.m_bActionPresent;
    m_eAction = other.m_eAction;
    m_bExpiresPresent = other.m_bExpiresPresent;
    m_nExpires = other.m_nExpires;
    m_expiresText = other.m_expiresText;
    m_tag = other.m_tag;
    m_bAngleBrackets = other.m_bAngleBrackets;
    m_bQuotedDisplayName = other.m_bQuotedDisplayName;
}

// Compares written text, so a parsed q=0.5 and no q at all count as equal, as do unquoted display
// names that differed only in white space.
bool CQspContact::operator==(const CQspContact& other) const {
    std::string a, b;
    AppendText(&a);
    other.AppendText(&b);
    return a == b;
}

void CQspContact::ClearPort() {
    m_url.ClearPart(eQspURLPort);
    m_url.SetPortGiven(false);
}

bool CQspContact::SetText(TSpan* field, std::string_view text) {
    // Setters are rare (builders); keep the store from growing without end.
    if (m_store.GetUsed() > 4 * TStore::kInlineBytes) {
        // Above four inline capacities, the three live texts are copied into a new store, so bytes
        // left behind by earlier setters or repeated parameters are dropped; each Add rewrites its
        // span to point into the new store. The field being set is carried over too and is
        // replaced only by the Add below.
        TStore fresh;
        fresh.Add(m_store.View(m_displayName), &m_displayName);
        fresh.Add(m_store.View(m_expiresText), &m_expiresText);
        fresh.Add(m_store.View(m_tag), &m_tag);
        m_store = fresh;
    }
    TSpan span;
    // When this Add fails, the field keeps its previous text and false is returned.
    if (!m_store.Add(text, &span)) return false;
    *field = span;
    return true;
}

CLbString CQspContact::GetDisplayName() const { return ContactViewText(DisplayNameView()); }
void CQspContact::SetDisplayName(const CLbString& name) {
    SetText(&m_displayName, std::string_view(name.GetUTF8(), static_cast<size_t>(name.GetLength())));
}
CLbString CQspContact::GetTag() const { return ContactViewText(TagView()); }
void CQspContact::SetTag(const CLbString& tag) {
    SetText(&m_tag, std::string_view(tag.GetUTF8(), static_cast<size_t>(tag.GetLength())));
}
CLbString CQspContact::GetExpiresText() const { return ContactViewText(m_store.View(m_expiresText)); }

// Drops any kept expires text, because AppendText prefers that text whenever the number is 0;
// SetExpires(0) therefore writes expires=0.
void CQspContact::SetExpires(uint32_t seconds) {
    m_bExpiresPresent = true;
    m_nExpires = seconds;
    m_expiresText = TSpan{};
}

// Ends the whole header: the contact is left cleared, the cursor is moved past the current entry,
// and false tells the caller to read no more entries.
bool CQspContact::Stop(const char** cursor, const char* end) {
    Clear();
    if (*cursor != nullptr) ToNextEntry(cursor, end);
    return false;
}

// Leading commas and spaces are skipped, so empty list elements such as ",, <sip:a@b>" are passed
// over.
bool CQspContact::Parse(const char** cursor, const char* end, bool* valid) {
    *valid = false;
    Clear();
    if (cursor == nullptr || *cursor == nullptr || Ch(*cursor, end) == 0) return false;
    const char* p = *cursor;
    while (Ch(p, end) == ',' || Ch(p, end) == ' ') ++p;
    // Marks just this entry unusable: it clears what was read, moves to the next entry and returns
    // true, so the caller goes on with *valid still false.
    auto invalid = [&]() {
        Clear();
        ToNextEntry(&p, end);
        *cursor = p;
        return true;
    };

    // Only an exact lowercase "sip:" takes the bare path. Any other text, "sips:" or "SIP:"
    // included, is read as a display name and needs a '<' after it, or the header stops.
    if (end - p >= 4 && std::memcmp(p, "sip:", 4) == 0) {
        // Bare form: the URI ends before the first ';', '?', ',' or space; what follows
        // belongs to the entry.
        const char* uriEnd = p;
        while (uriEnd < end && *uriEnd != 0 && *uriEnd != ';' && *uriEnd != '?' && *uriEnd != ',' && *uriEnd != ' ' &&
               *uriEnd != '\t')
            ++uriEnd;
        // The URI parser sees only the range up to uriEnd, so the ";tag=1" in "sip:a@b;tag=1" is
        // left for the parameter loop below.
        const char* stopped = m_url.Parse(p, uriEnd);
        if (m_url.IsEmpty()) return invalid();
        p = stopped;
        m_bAngleBrackets = false;
    } else {
        if (Ch(p, end) == '"') {
            m_bQuotedDisplayName = true;
            if (!ReadQuoted(&p, end, &m_store, &m_displayName)) {
                *cursor = p;
                return Stop(cursor, end);
            }
        } else {
            // Unquoted: up to '<', each run of white space (folds included) as one SP, none
            // at either end.
            const char* q = p;
            while (Ch(q, end) != 0 && *q != '<') ++q;
            char* w = m_store.Reserve(static_cast<uint32_t>(q - p));
            if (w == nullptr && q != p) {
                *cursor = q;
                return Stop(cursor, end);
            }
            char* begin = w;
            // pendingSpace is set only once something has been written, so leading white space is
            // dropped. It is acted on only before a following byte, so trailing white space is
            // dropped too: "  Bob \t Smith  <" gives "Bob Smith".
            bool pendingSpace = false;
            for (const char* r = p; r < q; ++r) {
                char c = *r;
                if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                    pendingSpace = w != begin;
                    continue;
                }
                if (pendingSpace) *w++ = ' ';
                pendingSpace = false;
                *w++ = c;
            }
            m_displayName = w == begin ? TSpan{} : m_store.Commit(static_cast<uint32_t>(w - begin));
            p = q;
        }
        SkipSpaces(&p, end);
        if (Ch(p, end) != '<') {
            *cursor = p;
            return Stop(cursor, end);
        }
        ++p;
        SkipSpaces(&p, end);
        // The URI parser is given the rest of the range and returns where it stopped. A missing
        // '>' is tolerated, and parameters are then read from wherever the URI ended.
        p = m_url.Parse(p, end);
        if (m_url.IsEmpty()) return invalid();
        SkipSpaces(&p, end);
        if (Ch(p, end) == '>') ++p;
    }

    // Header parameters.
    for (;;) {
        SkipSpaces(&p, end);
        if (Ch(p, end) == 0) {
            *valid = true;
            *cursor = p;
            return true;
        }
        // Any other byte, such as the ',' before the next entry, ends this entry's parameters; the
        // entry is still valid.
        if (*p != ';') {
            *valid = true;
            ToNextEntry(&p, end);
            *cursor = p;
            return true;
        }
        ++p;
        const char* nameStart = p;
        p = QspSkipWhile(p, end, [](uint8_t b) { return QspIsTokenCharByte(b); });
        std::string_view name(nameStart, static_cast<size_t>(p - nameStart));
        if (name.empty()) return invalid();
        SkipSpaces(&p, end);
        if (Ch(p, end) != '=') {
            // A parameter without a value (lr) ends the entry's parameters.
            *valid = true;
            ToNextEntry(&p, end);
            *cursor = p;
            return true;
        }
        ++p;
        SkipSpaces(&p, end);
        TSpan valueSpan;
        std::string_view value;
        if (Ch(p, end) == '"') {
            if (!ReadQuoted(&p, end, &m_store, &valueSpan)) {
                *cursor = p;
                return Stop(cursor, end);
            }
            // An empty quoted value "" is treated like an empty token value and makes the entry
            // unusable.
            if (valueSpan.nLength == 0) return invalid();
            value = m_store.View(valueSpan);
        } else {
            const char* valueStart = p;
            p = QspSkipWhile(p, end, [](uint8_t b) { return QspIsTokenCharByte(b); });
            value = std::string_view(valueStart, static_cast<size_t>(p - valueStart));
            if (value.empty()) return invalid();
        }
        // Parameter names are matched ignoring case. Unknown names, and action values other than
        // proxy or redirect, are passed over. A repeated parameter overwrites the earlier one.
        if (EqualNoCase(name, "q")) {
            double q = 0;
            // SetQ clamps the value into 0..1, so q=1.7 is kept as 1.0.
            CLbNumeric(ContactViewText(value)).ParseDouble(&q);
            SetQ(q != q ? 0.0 : q);  // NaN counts as no number
        } else if (EqualNoCase(name, "action")) {
            if (EqualNoCase(value, "proxy")) SetAction(eActionProxy);
            else if (EqualNoCase(value, "redirect")) SetAction(eActionRedirect);
        } else if (EqualNoCase(name, "expires")) {
            // The raw text is stored alongside the number, so a value whose number reads as 0 is
            // written back as it came.
            m_bExpiresPresent = true;
            m_nExpires = 0;
            QspParseDecimal(value, &m_nExpires);
            if (!m_store.Add(value, &m_expiresText)) return invalid();
        } else if (EqualNoCase(name, "tag")) {
            if (!m_store.Add(value, &m_tag)) return invalid();
        }
    }
}

void CQspContact::AppendText(std::string* out) const {
    std::string_view name = DisplayNameView();
    if (!name.empty()) {
        // Quoting is forced when the name came quoted, or when it holds a byte that is neither a
        // token byte nor white space, such as '<'.
        bool force = m_bQuotedDisplayName;
        for (char c : name)
            if (!QspIsTokenCharByte(static_cast<uint8_t>(c)) && c != ' ' && c != '\t' && c != '\r' && c != '\n') {
                force = true;
                break;
            }
        QspAppendQuotedHeaderValue(out, name, force);
        out->push_back(' ');
    }
    // Brackets are left out only for a contact parsed or set bare that has no display name and no
    // parameter. Otherwise "sip:a@b;tag=1", read bare, is written as "<sip:a@b>;tag=1", which
    // keeps the tag an entry parameter.
    bool brackets =
        m_bAngleBrackets || !name.empty() || m_tag.nLength != 0 || m_bExpiresPresent || m_bActionPresent || m_dQ != 0.5;
    if (brackets) out->push_back('<');
    m_url.AppendURL(out);
    if (brackets) out->push_back('>');
    // 0.5 means no q and is never written. Because q is clamped to 0..1, "%f" gives at most
    // ";q=1.000000", well within the 32 bytes.
    if (m_dQ != 0.5) {
        char q[32];
        int n = std::snprintf(q, sizeof q, ";q=%f", m_dQ);
        out->append(q, static_cast<size_t>(n));
    }
    if (m_bActionPresent) out->append(m_eAction == eActionProxy ? ";action=proxy" : ";action=redirect");
    if (m_bExpiresPresent) {
        out->append(";expires=");
        // The kept text wins only when the number is 0; a number set by SetExpires has no kept
        // text.
        if (m_nExpires == 0 && m_expiresText.nLength != 0)
            QspAppendQuotedHeaderValue(out, m_store.View(m_expiresText), false);
        else out->append(std::to_string(m_nExpires));
    }
    if (m_tag.nLength != 0) {
        out->append(";tag=");
        QspAppendQuotedHeaderValue(out, TagView(), false);
    }
}

CLbString CQspContact::GetText() const {
    std::string s;
    AppendText(&s);
    return ContactViewText(s);
}

// ---- blocks -------------------------------------------------------------------------------

namespace {
// Only blocks of exactly sizeof(CQspContact) are cached, up to 64 per thread; a larger size
// requested for a derived class goes to the global heap.
typedef CQspBlockCache<sizeof(CQspContact), 64> TCQspContactBlocks;
}

void* CQspContact::operator new(size_t size) { return TCQspContactBlocks::Take(size, false); }
void* CQspContact::operator new(size_t size, const std::nothrow_t&) noexcept {
    return TCQspContactBlocks::Take(size, true);
}
// The size is passed on so that only blocks of the cached size are kept.
void CQspContact::operator delete(void* block, size_t size) noexcept { TCQspContactBlocks::Give(block, size); }
// This overload runs when a constructor throws after the nothrow new. The block goes straight to
// the global heap, which is also where every cached block came from.
void CQspContact::operator delete(void* block, const std::nothrow_t&) noexcept { ::operator delete(block); }
