// The writer: the exact wire text of a message, in one fixed order of headers.
#include <cstring>
#include <new>
#include <strings.h>

#include "SIPClient/sip/message/CQspSIPMessage.h"

namespace {

// The length comes from GetLength rather than a NUL search.
std::string_view View(const CLbString& s) { return std::string_view(s.GetUTF8(), static_cast<size_t>(s.GetLength())); }

void AppendNumber(std::string* out, uint32_t n) {
    // Ten places hold the largest 32-bit value, 4294967295.
    char digits[10];
    int i = 0;
    // Digits come out lowest first and are pushed back in reverse. 407 fills '7','0','4' and
    // writes "407", and the do-while writes "0" for zero.
    do {
        digits[i++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    while (i > 0) out->push_back(digits[--i]);
}

void AppendQuoted(std::string* out, const CLbString& s, bool force) { QspAppendQuotedHeaderValue(out, View(s), force); }

// strchr stops at the first NUL, so only the text up to there is searched.
bool HasComma(const CLbString& s) { return std::strchr(s.GetUTF8(), ',') != nullptr; }

// Parameters go in one fixed order. qop is forced only when it holds a comma, algorithm never, and
// stale is written as true or false only when it was present.
void AppendChallenge(std::string* out, const char* prefix, const CQspSIPMessage::TDigestChallenge& c) {
    out->append(prefix);
    bool written = false;
    QspAppendDigestParam(out, "realm", c.realm, &written, true);
    QspAppendDigestParam(out, "domain", c.domain, &written, true);
    QspAppendDigestParam(out, "nonce", c.nonce, &written, true);
    QspAppendDigestParam(out, "opaque", c.opaque, &written, true);
    QspAppendDigestParam(out, "qop", c.qop, &written, HasComma(c.qop));
    if (c.bStalePresent) QspAppendDigestParam(out, "stale", c.bStale ? "true" : "false", &written, true);
    QspAppendDigestParam(out, "algorithm", c.algorithm, &written, false);
    out->append("\r\n");
}

void AppendCredentials(std::string* out, const char* prefix, const CQspSIPMessage::TDigestCredentials& d) {
    out->append(prefix);
    bool written = false;
    QspAppendDigestParam(out, "username", d.username, &written, true);
    QspAppendDigestParam(out, "realm", d.realm, &written, true);
    QspAppendDigestParam(out, "nonce", d.nonce, &written, true);
    QspAppendDigestParam(out, "response", d.response, &written, true);
    QspAppendDigestParam(out, "uri", d.uri, &written, true);
    QspAppendDigestParam(out, "algorithm", d.algorithm, &written, false);
    QspAppendDigestParam(out, "opaque", d.opaque, &written, true);
    QspAppendDigestParam(out, "qop", d.qop, &written, HasComma(d.qop));
    QspAppendDigestParam(out, "cnonce", d.cnonce, &written, true);
    QspAppendDigestParam(out, "nc", d.nc, &written, false);
    out->append("\r\n");
}

// An empty list writes no header. The separator lets Contact entries go on folded continuation
// lines while the route headers stay on one line.
void AppendContactList(std::string* out, const char* prefix, const CQspContactList& list, const char* separator) {
    if (list.IsEmpty()) return;
    out->append(prefix);
    bool first = true;
    for (auto* n = list.GetHeadPosition(); n != nullptr; n = n->pNext) {
        if (!first) out->append(separator);
        first = false;
        n->value->AppendText(out);
    }
    out->append("\r\n");
}

// An empty value omits the header entirely.
void AppendTextHeader(std::string* out, const char* prefix, const CLbString& value) {
    if (value.IsEmpty()) return;
    out->append(prefix);
    AppendQuoted(out, value, false);
    out->append("\r\n");
}

}  // namespace

void QspAppendDigestParam(std::string* out, const char* name, const CLbString& value, bool* written, bool quote) {
    // An empty value writes nothing and leaves *written unchanged. With realm empty and nonce set,
    // nonce still gets the leading space, and only later parameters get commas.
    if (value.IsEmpty()) return;
    out->push_back(*written ? ',' : ' ');
    *written = true;
    out->append(name);
    out->push_back('=');
    AppendQuoted(out, value, quote);
}

void CQspSIPMessage::AppendText(std::string* out) const {
    // c selects the one-letter header names where this writer has them.
    const bool c = m_bCompact;
    // Start line.
    if (m_bRequest) {
        if (m_eMethod == eUnknown) out->append(View(m_strMethodText));
        else out->append(GetMethodWord(m_eMethod));
        out->push_back(' ');
        m_requestURI.AppendURL(out);
        // The version is always written as SIP/2.0, whatever version was received.
        out->append(" SIP/2.0\r\n");
    } else {
        out->append("SIP/2.0 ");
        AppendNumber(out, m_nStatusCode);
        out->push_back(' ');
        // Our own phrase only when it is printable text on one line.
        const std::string_view own = View(m_strReasonPhrase);
        // Our own phrase is used only when flagged, non-empty, and free of control bytes and DEL;
        // otherwise the canonical phrase of the status code is written.
        bool useOwn = m_bOwnReasonPhrase && !own.empty();
        for (char ch : own)
            if (static_cast<uint8_t>(ch) < 0x20 || ch == 0x7F) useOwn = false;
        if (useOwn) out->append(own);
        else out->append(GetReasonPhraseText(QspCanonicalStatusCode(m_nStatusCode)));
        out->append("\r\n");
    }

    for (auto* n = m_vias.GetHeadPosition(); n != nullptr; n = n->pNext) {
        // The Via is copied so clearing its parts does not change the stored entry.
        CQspSIPURL via(n->value);
        // Only a transport parameter equal to tcp, in any case, writes TCP; any other transport is
        // written as UDP.
        bool tcp = strcasecmp(std::string(via.ParameterView("transport")).c_str(), "tcp") == 0;
        via.ClearPart(eQspURLUser);
        via.ClearPart(eQspURLTransport);
        out->append(c ? "v: SIP/2.0/" : "Via: SIP/2.0/");
        out->append(tcp ? "TCP " : "UDP ");
        size_t at = out->size();
        via.AppendURL(out);
        // The URI text begins with "sip:", which is not part of a Via. min keeps the erase inside
        // what was appended.
        out->erase(at, std::min<size_t>(4, out->size() - at));  // the "sip:" of the URI text
        out->append("\r\n");
    }
    if (m_bHasFrom) {
        out->append(c ? "f: " : "From: ");
        m_from.AppendText(out);
        out->append("\r\n");
    }
    if (m_bHasTo) {
        out->append(c ? "t: " : "To: ");
        m_to.AppendText(out);
        out->append("\r\n");
    }
    AppendContactList(out, c ? "m: " : "Contact: ", m_contacts, ",\r\n    ");
    AppendContactList(out, "Record-Route: ", m_recordRoutes, ",");
    AppendContactList(out, "Route: ", m_routes, ",");
    AppendTextHeader(out, c ? "i: " : "Call-ID: ", m_strCallID);
    AppendTextHeader(out, "Allow: ", m_strAllow);
    if (!m_bRequest) {
        AppendTextHeader(out, "Unsupported: ", m_strUnsupported);
        // Its text is a quoted string of its own (RFC 3261 20.43): written as it stands, line
        // ends aside.
        if (!m_strWarning.IsEmpty()) {
            out->append("Warning: ");
            // Line ends become spaces, so a stored value cannot end the header early.
            for (char ch : View(m_strWarning)) out->push_back(ch == '\r' || ch == '\n' ? ' ' : ch);
            out->append("\r\n");
        }
    }
    if (!m_replaces.IsEmpty()) {
        out->append("Replaces: ");
        m_replaces.AppendText(out);
        out->append("\r\n");
    }
    // kNoCSeq marks a message without CSeq.
    if (m_nCSeq != kNoCSeq) {
        out->append("CSeq: ");
        AppendNumber(out, m_nCSeq);
        out->push_back(' ');
        if (m_eCSeqMethod == eUnknown) out->append(View(m_strCSeqMethodText));
        else out->append(GetMethodWord(m_eCSeqMethod));
        out->append("\r\n");
    }
    if (m_bHasReferTo) {
        out->append(c ? "r: " : "Refer-To: ");
        m_pReferTo->AppendText(out);
        out->append("\r\n");
    }
    if (m_bHasReferredBy) {
        out->append("Referred-By: ");
        m_pReferredBy->AppendText(out);
        out->append("\r\n");
    }
    if (m_bExpiresPresent) {
        out->append("Expires: ");
        // A zero number with stored text repeats the received text, so a value that read as 0,
        // such as a non-numeric one, goes out unchanged.
        if (m_nExpires == 0 && !m_strExpiresText.IsEmpty()) AppendQuoted(out, m_strExpiresText, false);
        else AppendNumber(out, m_nExpires);
        out->append("\r\n");
    }
    // One header a record (these are never joined into one comma list).
    for (size_t i = 0; const TDigestChallenge* r = GetChallenge(false, i); ++i)
        AppendChallenge(out, "WWW-Authenticate: Digest", *r);
    for (size_t i = 0; const TDigestChallenge* r = GetChallenge(true, i); ++i)
        AppendChallenge(out, "Proxy-Authenticate: Digest", *r);
    for (size_t i = 0; const TDigestCredentials* r = GetCredentials(false, i); ++i)
        AppendCredentials(out, "Authorization: Digest", *r);
    for (size_t i = 0; const TDigestCredentials* r = GetCredentials(true, i); ++i)
        AppendCredentials(out, "Proxy-Authorization: Digest", *r);
    // Max-Forwards, Organization and Subject are written only for requests; Retry-After only for
    // responses.
    if (m_bMaxForwardsPresent && m_bRequest) {
        out->append("Max-Forwards: ");
        AppendNumber(out, m_nMaxForwards);
        out->append("\r\n");
    }
    if (m_bRequest) AppendTextHeader(out, "Organization: ", m_strOrganization);
    if (m_bRetryAfterPresent && !m_bRequest) {
        out->append("Retry-After: ");
        // A nonzero number wins; otherwise the stored text is written.
        if (m_nRetryAfter != 0) AppendNumber(out, m_nRetryAfter);
        else AppendQuoted(out, m_strRetryAfterText, false);
        out->append("\r\n");
    }
    if (m_bRequest) AppendTextHeader(out, "Subject: ", m_strSubject);
    AppendTextHeader(out, "Also: ", m_strAlso);
    AppendTextHeader(out, "Event: ", m_strEvent);
    if (m_bSubscriptionStatePresent) {
        out->append("Subscription-State: ");
        out->append(View(m_strSubscriptionState));
        // Each parameter is written as a number when nonzero, else as its stored text, and is left
        // out when both are empty.
        if (m_nSubscriptionExpires != 0) {
            out->append("; expires=");
            AppendNumber(out, m_nSubscriptionExpires);
        } else if (!m_strSubscriptionExpiresText.IsEmpty()) {
            out->append("; expires=");
            AppendQuoted(out, m_strSubscriptionExpiresText, false);
        }
        if (!m_strSubscriptionReason.IsEmpty()) {
            out->append("; reason=");
            AppendQuoted(out, m_strSubscriptionReason, false);
        }
        if (m_nSubscriptionRetryAfter != 0) {
            out->append("; retry-after=");
            AppendNumber(out, m_nSubscriptionRetryAfter);
        } else if (!m_strSubscriptionRetryAfterText.IsEmpty()) {
            out->append("; retry-after=");
            AppendQuoted(out, m_strSubscriptionRetryAfterText, false);
        }
        out->append("\r\n");
    }
    // Each body flag writes its own Content-Type line, so several set flags give several lines.
    if (m_bBodyIsSDP) out->append(c ? "c: application/sdp\r\n" : "Content-Type: application/sdp\r\n");
    if (m_bBodyIsSipfrag) out->append(c ? "c: message/sipfrag\r\n" : "Content-Type: message/sipfrag\r\n");
    if (m_bBodyIsBinary) out->append(c ? "c: application/sms\r\n" : "Content-Type: application/sms\r\n");
    if (m_bBodyIsMessageSummary)
        out->append(c ? "c: application/simple-message-summary\r\n"
                      : "Content-Type: application/simple-message-summary\r\n");
    // Every request except ACK carries User-Agent, and every response carries Server.
    if (m_bRequest && m_eMethod != eAck) {
        out->append("User-Agent: ");
        out->append(kQspProductToken);
        out->append("\r\n");
    }
    if (!m_bRequest) {
        out->append("Server: ");
        out->append(kQspProductToken);
        out->append("\r\n");
    }
    out->append(c ? "l: " : "Content-Length: ");
    bool binary = m_pBinaryBody != nullptr;
    // The length is taken from the body actually appended below, binary when present, else text.
    AppendNumber(out, binary ? m_nBodyLength : static_cast<uint32_t>(m_strTextBody.GetLength()));
    out->append("\r\n\r\n");
    if (binary) out->append(m_pBinaryBody, m_nBodyLength);
    else out->append(View(m_strTextBody));
}

bool CQspSIPMessage::Write(char** buffer, uint32_t* length) const {
    std::string text;
    try {
        // The reserve is a first guess of headers plus the body, so most messages need no
        // regrowth.
        text.reserve(1024 + static_cast<size_t>(m_strTextBody.GetLength()) + (m_pBinaryBody ? m_nBodyLength : 0));
        AppendText(&text);
    } catch (...) {
        return false;
    }
    // The block comes from ::operator new and so pairs with ::operator delete. It is
    // NUL-terminated, and *length excludes that NUL.
    char* block = static_cast<char*>(::operator new(text.size() + 1, std::nothrow));
    if (block == nullptr) return false;
    std::memcpy(block, text.data(), text.size());
    block[text.size()] = 0;
    *buffer = block;
    *length = static_cast<uint32_t>(text.size());
    return true;
}
