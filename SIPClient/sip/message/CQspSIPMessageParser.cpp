// The lenient reader of received SIP text: start line, the headers the model holds (each
// line read by QspReadHeaderLine), and the body. Every read is bounded by the end of
// the datagram; bounds on lines, counts and lengths refuse the message instead of cutting it.
#include <algorithm>
#include <cstring>
#include <strings.h>

#include <string>
#include <vector>

#include "Lb/LbUtils/CLbNumeric.h"
#include "Lb/LbUtils/LbErrorSink.h"
#include "Lb/LbUtils/LbPeerLogLimit.h"
#include "SIPClient/sip/message/CQspSIPMessage.h"
#include "SIPClient/sip/message/QspSIPHeaderLine.h"
#include "SIPClient/sip/message/QspSIPScan.h"

namespace {

inline bool IsToken(char c) { return QspIsTokenCharByte(static_cast<uint8_t>(c)); }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

inline bool ParserEqualNoCase(std::string_view a, std::string_view b) { return QspEqualNoCase(a, b); }

inline bool StartsNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && QspEqualNoCase(text.substr(0, prefix.size()), prefix);
}

// An empty needle, or one longer than hay, gives false. OR-ing with 0x20 folds ASCII letter case,
// so the first-byte test lets either case through. QspEqualNoCase then makes the real decision,
// and only at positions that pass that cheap test.
bool ContainsNoCase(std::string_view hay, std::string_view needle) {
    size_t n = needle.size();
    if (n == 0 || n > hay.size()) return false;
    char first = static_cast<char>(needle[0] | 0x20);
    for (size_t i = 0; i + n <= hay.size(); ++i)
        if ((hay[i] | 0x20) == first && QspEqualNoCase(hay.substr(i, n), needle)) return true;
    return false;
}

// Replaces the string's content rather than appending to it. So a header seen twice keeps only its
// last value wherever this is used.
void Assign(CLbString* s, std::string_view v) {
    s->Empty();
    s->Append(v.data(), static_cast<int>(v.size()));
}

// The bytes of the UTF-8 character at the start of v: a lead byte with all its continuation
// bytes, else the one byte (a stray or cut-short sequence counts as one character).
size_t Utf8CharBytes(std::string_view v) {
    // A lead byte below 0xC0 (ASCII or a stray continuation byte) counts as one byte. 0xC0–0xDF
    // counts as two, 0xE0–0xEF as three, 0xF0–0xF7 as four, and anything above as one. For
    // example, 0xE2 0x82 0xAC is one three-byte character.
    const auto lead = static_cast<uint8_t>(v[0]);
    const size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : 1;
    // A sequence cut off by the end of v counts as one byte, so the caller still advances and
    // never reads past the view.
    if (length > v.size()) return 1;
    for (size_t i = 1; i < length; ++i)
        if ((static_cast<uint8_t>(v[i]) & 0xC0) != 0x80) return 1;
    return length;
}

// A reason phrase goes whole into the line's text, our output and the log: a peer's phrase of
// any length is cut here, once, on a character boundary, the cut marked "...".
void AssignReasonPhrase(CLbString* s, std::string_view phrase) {
    constexpr size_t kMax = CQspSIPMessage::kMaxReasonPhraseChars;
    constexpr std::string_view kMark = "...";
    // chars counts characters seen and at is the byte offset. keep records the byte offset where
    // character kMax−3 starts, so the first kMax−3 characters plus the three-byte mark make
    // exactly kMax characters.
    size_t chars = 0, at = 0, keep = 0;
    // Counting stops once kMax+1 characters are seen, which is enough to know a cut is needed; the
    // rest of a long phrase is never walked.
    while (at < phrase.size() && chars <= kMax) {
        if (chars == kMax - kMark.size()) keep = at;
        at += Utf8CharBytes(phrase.substr(at));
        ++chars;
    }
    // A phrase of kMax characters or fewer is kept whole, mark and all.
    if (chars <= kMax) {
        Assign(s, phrase);
        return;
    }
    Assign(s, phrase.substr(0, keep));
    s->Append(kMark.data(), static_cast<int>(kMark.size()));
}

// The leading token of a value and the rest after it.
std::string_view LeadingToken(std::string_view v, size_t* after) {
    size_t i = 0;
    while (i < v.size() && IsToken(v[i])) ++i;
    if (after) *after = i;
    return v.substr(0, i);
}

// A value that does not parse reads as 0, the same as a literal "0". Callers that need to tell
// them apart also keep the text.
uint32_t DecimalOrZero(std::string_view v) {
    uint32_t n = 0;
    return QspParseDecimal(v, &n) ? n : 0;
}

// A quoted string at v[*i] (the opening quote) decoded; false when it does not close.
bool ReadQuotedValue(std::string_view v, size_t* i, std::string* out) {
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

void SkipBlanks(std::string_view v, size_t* i) {
    while (*i < v.size() && QspIsLineBlank(v[*i])) ++*i;
}

// name = value pairs after a leading word, separated by `separator`, for the challenge and
// Subscription-State readers. Calls f(name, value) per pair; stops at the first malformed one.
template <class F>
void ReadParameters(std::string_view v, size_t i, char separator, F f) {
    // Repeated separators and blanks between pairs are skipped. A pair without '=' ends the whole
    // reading, so later pairs in that header are ignored.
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
            // An unclosed or badly quoted string also ends the reading, and no pair from that
            // point is reported.
            if (!ReadQuotedValue(v, &i, &value)) return;
        } else {
            start = i;
            while (i < v.size() && v[i] != ' ' && v[i] != separator) ++i;
            value.assign(v.data() + start, i - start);
        }
        // value is a local string, so the view lives only during this call. The callbacks copy
        // anything they keep through Assign.
        f(name, std::string_view(value));
    }
}

}  // namespace

bool CQspSIPMessage::Refuse(const char* reason) {
    // Clears everything read so far, so a refused message never leaves half a model behind. The
    // reason pointer is kept as given.
    Reset();
    m_pszInvalidReason = reason;
    if (g_bErrorSinkLogging) {
        // A peer decides how often this is said: the one limit of such lines applies.
        std::string line = "SIP message refused: ";
        line += reason;
        std::vector<std::string> summaries;
        // LbTakePeerLogLine decides whether this line may be logged. Any summary lines it hands
        // back are passed on before the line itself.
        const bool allowed = LbTakePeerLogLine(line, &summaries);
        for (const std::string& summary : summaries) LbErrorSinkNotifyMessage(summary.c_str(), nullptr, 0);
        if (allowed) LbErrorSinkNotifyMessage(line.c_str(), nullptr, 0);
    }
    // Always false, so readers can end with "return Refuse(...)".
    return false;
}

bool CQspSIPMessage::Parse(const char* text, uint32_t length) {
    // ParseText relies on starting from a reset model, since it only adds to the fields.
    Reset();
    return ParseText(text, length);
}

bool CQspSIPMessage::ParseText(const char* text, uint32_t length) {
    if (text == nullptr || length == 0) return Refuse("empty message");
    if (length > kMaxMessageBytes) return Refuse("message larger than 65535 bytes");
    const char* p = text;
    const char* end = text + length;
    // Only a message starting with "SIP/" in any case is read as a response; everything else is
    // tried as a request. The length check keeps strncasecmp inside the datagram.
    bool ok = length >= 4 && strncasecmp(text, "SIP/", 4) == 0 ? ParseStatusLine(&p, end) : ParseRequestLine(&p, end);
    if (!ok) return false;
    if (!ParseHeaders(&p, end)) return false;
    if (!ParseBody(p, end)) return false;
    // The message is marked valid only after every part has been read.
    m_bInvalid = false;
    m_pszInvalidReason = "";
    return true;
}

bool CQspSIPMessage::ParseRequestLine(const char** cursor, const char* end) {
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
    // An unrecognised method keeps its text so the writer can send it back unchanged.
    if (m_eMethod == eUnknown) Assign(&m_strMethodText, method);
    // Exactly one space is skipped; the URI reader starts right after it.
    ++p;
    p = m_requestURI.Parse(p, end);
    if (m_requestURI.IsOverLimit()) return Refuse("request URI past its bounds");
    if (m_requestURI.IsEmpty()) return Refuse("request URI without a host");
    // Nine bytes are needed after the URI: a space, "SIP/", digit, '.', digit and a line break.
    // For example " SIP/2.0\r" puts '\r' at p[8].
    if (end - p < 9 || p[0] != ' ' || std::memcmp(p + 1, "SIP/", 4) != 0 || !IsDigit(p[5]) || p[6] != '.' ||
        !IsDigit(p[7]) || !QspIsLineBreak(p[8]))
        return Refuse("bad SIP version on the request line");
    *cursor = QspAfterLineBreak(p + 8, end);
    return true;
}

bool CQspSIPMessage::ParseStatusLine(const char** cursor, const char* end) {
    const char* p = *cursor;
    m_bRequest = false;
    // "SIP/2.0 " is eight bytes, and at least one more must follow for the status code.
    if (end - p < 9 || std::memcmp(p, "SIP/", 4) != 0 || !IsDigit(p[4]) || p[5] != '.' || !IsDigit(p[6]) || p[7] != ' ')
        return Refuse("bad SIP version on the status line");
    p += 8;
    const char* code = p;
    uint32_t status = 0;
    // The fast path needs three digits followed by a non-token byte, so "200 OK" gives
    // 2*100+0*10+0 = 200. "2000" or "20x" fall to the general read.
    if (end - p >= 4 && IsDigit(p[0]) && IsDigit(p[1]) && IsDigit(p[2]) && !IsToken(p[3])) {
        // The usual three digits, read in place.
        status = static_cast<uint32_t>(p[0] - '0') * 100 + static_cast<uint32_t>(p[1] - '0') * 10 +
                 static_cast<uint32_t>(p[2] - '0');
        p += 3;
    } else {
        while (p < end && IsToken(*p)) ++p;
        // The whole token is read. "2000" gives 2000 and "20x" gives 0, and both are then refused
        // by the range check.
        status = DecimalOrZero(std::string_view(code, static_cast<size_t>(p - code)));
    }
    if (status < 100 || status >= 700) return Refuse("status code outside 100-699");
    if (p >= end || *p != ' ') return Refuse("no space after the status code");
    m_nStatusCode = status;
    // The reason phrase runs to the line break and may be empty.
    const char* reason = ++p;
    while (p < end && !QspIsLineBreak(*p)) {
        if (*p == 0) return Refuse("NUL byte on the status line");
        ++p;
    }
    AssignReasonPhrase(&m_strReasonPhrase, std::string_view(reason, static_cast<size_t>(p - reason)));
    *cursor = QspAfterLineBreak(p, end);
    return true;
}

bool CQspSIPMessage::ParseHeaders(const char** cursor, const char* end) {
    // buf is handed to the reader for every line. Each header is fully handled by ParseHeader
    // before the next line is read.
    char buf[kMaxHeaderLineBytes];
    uint32_t lines = 0;
    for (;;) {
        std::string_view value;
        EQspSIPHeader header = EQspSIPHeader::kUnknown;
        const char* reason = "";
        EQspHeaderLine line = QspReadHeaderLine(cursor, end, &header, buf, sizeof buf, &value, &reason);
        if (line == EQspHeaderLine::kRefuse) return Refuse(reason);
        if (line == EQspHeaderLine::kNoHeader) break;
        // Only real header lines count toward the limit; the check comes after the end of headers
        // has been ruled out.
        if (++lines > kMaxHeaderLines) return Refuse("too many header lines");
        if (!ParseHeader(static_cast<int>(header), value)) return false;
    }
    // Sorting waits until all Contact lines are in, so entries from several Contact headers are
    // ordered together.
    SortContactsByQ();
    return true;
}

bool CQspSIPMessage::ParseHeader(int header, std::string_view v) {
    // Headers that only record information never refuse. Refusals come only from the readers that
    // return their own result.
    switch (static_cast<EQspSIPHeader>(header)) {
    case EQspSIPHeader::kAccept:
        // Each Accept header overwrites the flag, so the last one decides.
        m_bAcceptsSDP = ContainsNoCase(v, "application/sdp");
        break;
    case EQspSIPHeader::kCallID:
        Assign(&m_strCallID, v);
        break;
    case EQspSIPHeader::kContact:
        return ParseContactList(v, &m_contacts);
    case EQspSIPHeader::kRecordRoute:
        return ParseContactList(v, &m_recordRoutes);
    case EQspSIPHeader::kRoute:
        return ParseContactList(v, &m_routes);
    case EQspSIPHeader::kContentLength:
        return ParseContentLength(v);
    case EQspSIPHeader::kContentType:
        ReadContentType(v);
        break;
    case EQspSIPHeader::kCSeq: {
        // The usual number is short enough to read in place; a longer or odd one goes the
        // general way.
        size_t i = 0;
        uint32_t number = 0;
        // At most nine digits are read in place, because 999999999 always fits in 32 bits.
        for (; i < v.size() && i < 9 && IsDigit(v[i]); ++i) number = number * 10 + static_cast<uint32_t>(v[i] - '0');
        // No leading digit, or digits followed by a token byte, re-reads the whole token.
        // "1234567890 INVITE" stops at nine digits with '0' next and re-reads as 1234567890, while
        // "12a" reads as 0.
        if (i == 0 || (i < v.size() && IsToken(v[i]))) number = DecimalOrZero(LeadingToken(v, &i));
        m_nCSeq = number;
        while (i < v.size() && v[i] == ' ') ++i;
        std::string_view word = LeadingToken(v.substr(i), nullptr);
        m_eCSeqMethod = GetMethodFromWord(word);
        m_strCSeqMethodText.Empty();
        if (m_eCSeqMethod == eUnknown) Assign(&m_strCSeqMethodText, word);
        break;
    }
    case EQspSIPHeader::kExpires:
        m_bExpiresPresent = true;
        m_nExpires = DecimalOrZero(v);
        // The text is kept so the writer can repeat a value that is not a number.
        Assign(&m_strExpiresText, v);
        break;
    case EQspSIPHeader::kFrom:
        return ParseOneContact(v, &m_from, &m_bHasFrom);
    case EQspSIPHeader::kTo:
        return ParseOneContact(v, &m_to, &m_bHasTo);
    case EQspSIPHeader::kReferTo:
        return ParseOptionalContact(v, &m_pReferTo, &m_bHasReferTo);
    case EQspSIPHeader::kReferredBy:
        return ParseOptionalContact(v, &m_pReferredBy, &m_bHasReferredBy);
    case EQspSIPHeader::kMinExpires:
        m_nMinExpires = DecimalOrZero(v);
        break;
    case EQspSIPHeader::kMaxForwards:
        m_bMaxForwardsPresent = true;
        m_nMaxForwards = DecimalOrZero(v);
        break;
    case EQspSIPHeader::kOrganization:
        Assign(&m_strOrganization, v);
        break;
    case EQspSIPHeader::kRetryAfter: {
        // The delta-seconds lead the value; a comment or parameters may follow.
        size_t i = 0;
        while (i < v.size() && IsDigit(v[i])) ++i;
        // Retry-After counts as present only when its leading digits are nonzero; "0" or a value
        // without digits leaves it absent.
        m_bRetryAfterPresent = DecimalOrZero(v.substr(0, i)) != 0;
        Assign(&m_strRetryAfterText, v);
        break;
    }
    case EQspSIPHeader::kSubject:
        Assign(&m_strSubject, v);
        break;
    case EQspSIPHeader::kVia:
        return ParseVia(v);
    case EQspSIPHeader::kAlso:
        Assign(&m_strAlso, v);
        break;
    case EQspSIPHeader::kEvent:
        Assign(&m_strEvent, v);
        break;
    case EQspSIPHeader::kWWWAuthenticate:
        ParseDigestChallenge(v, false);
        break;
    case EQspSIPHeader::kProxyAuthenticate:
        ParseDigestChallenge(v, true);
        break;
    case EQspSIPHeader::kAllow:
        Assign(&m_strAllow, v);
        break;
    case EQspSIPHeader::kRequire:
        // Several Require headers make one list (RFC 3261 7.3.1).
        if (!v.empty()) {
            if (!m_strRequire.IsEmpty()) m_strRequire += ", ";
            m_strRequire.Append(v.data(), static_cast<int>(v.size()));
        }
        break;
    case EQspSIPHeader::kReplaces:
        return ParseReplaces(v);
    case EQspSIPHeader::kSubscriptionState:
        ParseSubscriptionState(v);
        break;
    case EQspSIPHeader::kUnknown:
        break;
    }
    return true;
}

// Flags are only ever set, never cleared, so several Content-Type lines add up.
void CQspSIPMessage::ReadContentType(std::string_view v) {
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
        // 12 is the length of "application/".
        rest.remove_prefix(12);
        if (StartsNoCase(rest, "sdp")) m_bBodyIsSDP = true;
        else if (StartsNoCase(rest, "sms")) m_bBodyIsBinary = true;
        else if (StartsNoCase(rest, "message-summary") || StartsNoCase(rest, "simple-message-summary"))
            m_bBodyIsMessageSummary = true;
    }
}

bool CQspSIPMessage::ParseContentLength(std::string_view v) {
    uint32_t length = 0;
    // Up to nine characters are read in place; a non-digit ends the fast path, and the general
    // parse then decides.
    bool digits = !v.empty() && v.size() <= 9;
    for (size_t i = 0; digits && i < v.size(); ++i) {
        digits = IsDigit(v[i]);
        length = length * 10 + static_cast<uint32_t>(v[i] - '0');
    }
    // Longer values (and refusals) go the general way.
    if (!digits && !QspParseDecimal(v, &length)) return Refuse("Content-Length is not a decimal number");
    // A repeated Content-Length is accepted only when it matches the first one, e.g. 10 then 10
    // passes, while 10 then 12 refuses.
    if (m_bContentLengthSeen && length != m_nBodyLength) return Refuse("two Content-Length values disagree");
    m_bContentLengthSeen = true;
    m_nBodyLength = length;
    return true;
}

// The contact reader advances p across comma-separated entries. Unusable entries are dropped
// silently, and the list takes ownership of each entry it adds.
bool CQspSIPMessage::ParseContactList(std::string_view value, CQspContactList* list) {
    const char* p = value.data();
    const char* end = p + value.size();
    for (;;) {
        CQspContact* contact = new (std::nothrow) CQspContact();
        if (contact == nullptr) return Refuse("out of memory");
        bool valid = false;
        // goOn false, or p reaching end, ends the list. Every path that does not add the contact
        // deletes it.
        bool goOn = contact->Parse(&p, end, &valid);
        if (contact->URL().IsOverLimit()) {
            delete contact;
            return Refuse("URI past its bounds");
        }
        if (valid) {
            // The count covers every line of the same header, since the list accumulates across
            // them.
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

bool CQspSIPMessage::ParseOneContact(std::string_view value, CQspContact* contact, bool* has) {
    const char* p = value.data();
    bool valid = false;
    // While no usable value has been seen, the next occurrence is read straight into the field.
    if (!*has) {
        // The first occurrence is read in place; an unusable one leaves the field empty.
        contact->Parse(&p, p + value.size(), &valid);
        if (contact->URL().IsOverLimit()) return Refuse("URI past its bounds");
        if (valid) *has = true;
        else contact->Clear();
        return true;
    }
    // A later occurrence is read aside and replaces the field only when usable, so a bad repeat
    // does not erase a good earlier value.
    CQspContact parsed;
    parsed.Parse(&p, p + value.size(), &valid);
    if (parsed.URL().IsOverLimit()) return Refuse("URI past its bounds");
    if (valid) *contact = parsed;
    return true;
}

bool CQspSIPMessage::ParseOptionalContact(std::string_view value, std::unique_ptr<CQspContact>* contact, bool* has) {
    // The contact is allocated at its first header and kept even when that value is unusable; *has
    // tells whether it holds one.
    if (!*contact) {
        contact->reset(new (std::nothrow) CQspContact());
        if (!*contact) return Refuse("out of memory");
    }
    return ParseOneContact(value, contact->get(), has);
}

void CQspSIPMessage::SortContactsByQ() {
    // Only the pointers held by the nodes are rearranged; the nodes stay in place. For example, q
    // 0.5, 1.0, 0.5 becomes 1.0, then the two 0.5 entries in arrival order.
    if (m_contacts.GetCount() < 2) return;
    // Highest q first; stable, so equal q keep their order of arrival.
    std::vector<CQspContact*> items;
    items.reserve(m_contacts.GetCount());
    for (auto* n = m_contacts.GetHeadPosition(); n != nullptr; n = n->pNext) items.push_back(n->value);
    std::stable_sort(items.begin(), items.end(),
                     [](const CQspContact* a, const CQspContact* b) { return a->GetQ() > b->GetQ(); });
    auto* n = m_contacts.GetHeadPosition();
    for (CQspContact* c : items) {
        n->value = c;
        n = n->pNext;
    }
}

bool CQspSIPMessage::ParseVia(std::string_view v) {
    size_t i = 0;
    while (i < v.size()) {
        while (i < v.size() && v[i] == ' ') ++i;
        if (i >= v.size()) break;
        if (v[i] == ',') {
            ++i;
            continue;
        }
        // Each entry looks like "SIP/2.0/UDP host:port;params". An entry of another form ends the
        // reading but keeps the message.
        if (v.size() - i < 4 || v.compare(i, 4, "SIP/") != 0) return true;
        // The protocol version is skipped by looking for the next '/'.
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
        // An entry with no sent-by host is removed again; only a URI past its bounds refuses the
        // message.
        if (via.IsEmpty()) {
            bool over = via.IsOverLimit();
            m_vias.RemoveAt(node);
            return over ? Refuse("URI past its bounds") : true;
        }
        // Reading resumes where the host and parameters ended, normally at a comma or blank before
        // the next entry.
        i = static_cast<size_t>(stop - v.data());
    }
    return true;
}

void CQspSIPMessage::ParseDigestChallenge(std::string_view v, bool proxy) {
    size_t i = 0;
    SkipBlanks(v, &i);
    size_t after = 0;
    // The scheme word must be present, but its value is not compared.
    if (LeadingToken(v.substr(i), &after).empty()) return;
    i += after;
    // Each header is a challenge of its own (a forking proxy gathers several, a server may
    // offer one per algorithm); its record is made at its first parameter. Past the bound the
    // rest are not read.
    TDigestChallenge* record = nullptr;
    bool full = false;
    // A header with no parameters adds no record. Once AddChallenge returns null, full stops
    // further attempts and later parameters are ignored.
    ReadParameters(v, i, ',', [&](std::string_view name, std::string_view value) {
        if (record == nullptr && !full) {
            record = AddChallenge(proxy);
            full = record == nullptr;
        }
        if (record == nullptr) return;
        TDigestChallenge& c = *record;
        if (ParserEqualNoCase(name, "realm")) Assign(&c.realm, value);
        else if (ParserEqualNoCase(name, "domain")) Assign(&c.domain, value);
        else if (ParserEqualNoCase(name, "nonce")) Assign(&c.nonce, value);
        else if (ParserEqualNoCase(name, "opaque")) Assign(&c.opaque, value);
        else if (ParserEqualNoCase(name, "algorithm")) Assign(&c.algorithm, value);
        else if (ParserEqualNoCase(name, "qop")) Assign(&c.qop, value);
        else if (ParserEqualNoCase(name, "stale")) {
            c.bStalePresent = true;
            // Only "true" in any case sets stale; any other value records it as present and false.
            c.bStale = ParserEqualNoCase(value, "true");
        }
    });
}

void CQspSIPMessage::ParseSubscriptionState(std::string_view v) {
    size_t i = 0;
    SkipBlanks(v, &i);
    size_t after = 0;
    // The state word is only required to be present; this reader does not store it.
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

bool CQspSIPMessage::ParseReplaces(std::string_view v) {
    // One dialog only, and only an INVITE may name it (RFC 3891 3): two values (two header
    // lines, or a comma, which no Call-ID holds) would leave open which call is taken over.
    if (m_bReplacesSeen || v.find(',') != std::string_view::npos) return Refuse("more than one Replaces header");
    // A response passes this check, since only requests carry a method.
    if (m_bRequest && m_eMethod != eInvite) return Refuse("Replaces header in a request other than INVITE");
    m_bReplacesSeen = true;
    const char* reason = nullptr;
    if (!m_replaces.Parse(v, &reason)) return Refuse(reason);
    return true;
}

bool CQspSIPMessage::ParseBody(const char* p, const char* end) {
    // p is moved past a line break before the remaining bytes are measured.
    p = QspAfterLineBreak(p, end);
    uint32_t remaining = static_cast<uint32_t>(end - p);
    // Without Content-Length the body length is 0, whatever bytes follow.
    if (!m_bContentLengthSeen) {
        m_nBodyLength = 0;
        return true;
    }
    // Bytes beyond Content-Length are ignored; fewer than announced refuse the message.
    if (m_nBodyLength > remaining) return Refuse("Content-Length larger than the body that arrived");
    if (m_nBodyLength == 0) return true;
    if (m_bBodyIsBinary) {
        m_pBinaryBody = new (std::nothrow) char[m_nBodyLength];
        if (m_pBinaryBody == nullptr) return Refuse("out of memory");
        std::memcpy(m_pBinaryBody, p, m_nBodyLength);
        return true;
    }
    // A text body goes into a string, so NUL bytes are refused; only an application/sms body keeps
    // arbitrary bytes.
    if (std::memchr(p, 0, m_nBodyLength) != nullptr) return Refuse("NUL byte in a text body");
    m_strTextBody.Append(p, static_cast<int>(m_nBodyLength));
    return true;
}
