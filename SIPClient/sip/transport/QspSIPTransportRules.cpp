/*
 * Implements the transport rules that need no socket. A received request gets its top Via stamped
 * with its source address. The first-hop and answer sources are read from Vias and Contacts, and a
 * response's destination comes from its top Via through the caller's resolver. The account's
 * Contact and local URI are built from the firewall type and the relay, external and local
 * addresses. Message text is masked for the log and then wrapped by QspSIPLogTexts. The functions
 * keep no state between calls.
 */
#include "SIPClient/sip/transport/QspSIPTransportRules.h"

#include <cstring>

namespace {

CLbString DottedAddress(const CLbIpAddress& address) { return address.GetAddressString(false); }

// Whether [p, end) starts with word. Only the text's upper-case ASCII letters are folded to lower
// case, so word must be written in lower case to match at all. False when fewer than strlen(word)
// characters remain.
bool IEqualsPrefix(const char* p, const char* end, const char* word) {
    const size_t n = std::strlen(word);
    if (static_cast<size_t>(end - p) < n) return false;
    for (size_t i = 0; i < n; ++i) {
        char a = p[i], b = word[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// Masks the value of every response= parameter on one credentials line [p, end).
void MaskResponseValues(std::string* text, size_t from, size_t to) {
    // i + 9 <= to leaves room for "response" plus one more character. A match counts only at the
    // range's start or after a space, comma or tab, so "xresponse=" is left alone.
    for (size_t i = from; i + 9 <= to; ++i) {
        const char before = i == from ? ' ' : (*text)[i - 1];
        if (!(before == ' ' || before == ',' || before == '\t')) continue;
        if (!IEqualsPrefix(text->data() + i, text->data() + to, "response")) continue;
        // j starts just past "response". Blanks may surround the '=', as in response = "ab12", and
        // a name with no '=' after it is skipped.
        size_t j = i + 8;
        while (j < to && ((*text)[j] == ' ' || (*text)[j] == '\t')) ++j;
        if (j >= to || (*text)[j] != '=') continue;
        ++j;
        while (j < to && ((*text)[j] == ' ' || (*text)[j] == '\t')) ++j;
        // A quoted value is masked up to its closing quote, which is kept. An unquoted one is
        // masked up to the next comma, blank or line end. For example, response="9a3f" becomes
        // response="****".
        const bool quoted = j < to && (*text)[j] == '"';
        if (quoted) ++j;
        for (; j < to; ++j) {
            const char c = (*text)[j];
            if (quoted ? c == '"' : (c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n')) break;
            (*text)[j] = '*';
        }
    }
}

}  // namespace

void QspStampReceivedOnTopVia(CQspSIPMessage* request, const CLbIpAddress& source) {
    // Only requests with a Via and a known source are touched; a response passed here returns
    // unchanged.
    if (request == nullptr || !request->m_bRequest || !request->HasVia() || source.IsEmpty()) return;
    CQspSIPURLList vias;
    request->GetVias(&vias);
    // The Vias are read into a local list, so these edits reach the message only through SetVias
    // below.
    CQspSIPURL& top = vias.GetHeadPosition()->value;
    top.SetParameter("received", DottedAddress(source));
    // Whatever value the request carried: the port it came from is the one that reaches it
    // (RFC 3581 4), and a sender must not point our answers at some other port.
    if (top.HasParameter("rport", true)) {
        top.SetParameter("rport", CLbString(static_cast<unsigned int>(source.GetPort())));
    }
    request->SetVias(vias);
}

CLbIpAddress QspFirstHopSource(const CQspSIPURLList& vias, const CLbIpAddress& source) {
    // A request with one Via came straight from its sender.
    const auto* bottom = vias.GetTailPosition();
    // A request with no Via at all also falls back to source.
    if (bottom == nullptr || vias.GetCount() == 1) return source;
    CLbString host = bottom->value.GetParameter("received");
    // Without "received", the sent-by host is tried. A host name fails the dotted-quad parse and
    // falls back to source.
    if (host.IsEmpty()) host = bottom->value.GetPart(eQspURLHost);
    uint32_t address = 0;
    if (!LbParseDottedQuad(host.GetUTF8(), static_cast<size_t>(host.GetLength()), &address) || address == 0)
        return source;
    // The port is left 0: only the address is taken from the Via.
    return CLbIpAddress(address, 0);
}

CLbIpAddress QspAnswerSource(const CQspSIPURL& contact, const CLbIpAddress& source, bool direct) {
    // When the answer did not come straight from the callee, the fallback is an empty address, so
    // a proxy's source is never taken for the callee's.
    const CLbIpAddress fallback = direct ? source : CLbIpAddress();
    const CLbString host = contact.GetPart(eQspURLHost);
    uint32_t address = 0;
    if (!LbParseDottedQuad(host.GetUTF8(), static_cast<size_t>(host.GetLength()), &address) || address == 0)
        return fallback;
    const CLbIpAddress shown(address, 0);
    // A Contact in the inner ranges is not where the callee is seen from, so the fallback is used.
    if (shown.IsInner()) return fallback;
    // A Contact naming the source address itself gets the source's own port, where the packets
    // actually came from.
    if (address == source.GetAddress()) return source;
    uint32_t port = 0;
    const CLbString digits = contact.GetPart(eQspURLPort);
    // Digits are read until the first non-digit or until the value passes 65535, and such an
    // overflow gives port 0. For example, "5062" gives 5062, while "70000" stops at 70000 and
    // becomes 0; an empty port gives 0.
    for (const char* p = digits.GetUTF8(); *p >= '0' && *p <= '9' && port <= 65535; ++p)
        port = port * 10 + static_cast<uint32_t>(*p - '0');
    return CLbIpAddress(address, port <= 65535 ? static_cast<uint16_t>(port) : 0);
}

bool QspAnsweredDirectly(const CQspSIPURL& target, const CLbIpAddress& source, bool routed, bool ourServer) {
    // A routed request, one to our own server, or an unknown source (address 0) never counts. A
    // target host that is a name fails the parse, so only a literal IPv4 target can match.
    if (routed || ourServer || source.GetAddress() == 0) return false;
    const CLbString host = target.GetPart(eQspURLHost);
    uint32_t address = 0;
    return LbParseDottedQuad(host.GetUTF8(), static_cast<size_t>(host.GetLength()), &address) &&
           address == source.GetAddress();
}

CLbIpAddress QspResponseDestinationFromVia(const CQspSIPMessage& response, IQspSIPResolver& resolver) {
    CLbIpAddress result;
    if (!response.HasVia()) return result;
    CQspSIPURL via;
    response.GetTopVia(&via);
    CLbString host = via.GetParameter("received");
    if (host.IsEmpty()) host = via.GetPart(eQspURLHost);
    CLbString port = via.GetParameter("rport");
    if (port.IsEmpty()) port = via.GetPart(eQspURLPort);
    // 5060 applies only when neither rport nor the Via port has a value. An rport without a value
    // reads as empty, so it falls through to the Via port.
    uint32_t portNumber = 5060;
    if (!port.IsEmpty()) {
        portNumber = 0;
        for (const char* p = port.GetUTF8(); *p != '\0'; ++p) {
            // Any non-digit makes the port 0, which the check below refuses; so does "0". A value
            // that runs past 65535 ends up above 65535 and is also refused, e.g. "99999".
            if (*p < '0' || *p > '9' || portNumber > 65535) {
                portNumber = 0;
                break;
            }
            portNumber = portNumber * 10 + static_cast<uint32_t>(*p - '0');
        }
        if (portNumber == 0 || portNumber > 65535) return result;  // a port we cannot send to
    }
    if (host.IsEmpty()) return result;
    result.SetHostAndPort(host.GetUTF8(), static_cast<uint16_t>(portNumber));
    // The result is cleared on a failed resolve, so no unresolved host is handed back.
    if (!resolver.ResolveHost(&result, static_cast<uint16_t>(portNumber))) result.Clear();
    return result;
}

CQspContact QspGetAccountContact(const CQspProxyInfo& account, int32_t firewallType, const CLbIpAddress& burrows,
                                 const CLbIpAddress& local) {
    CQspContact contact;
    if (!account.IsComplete()) return contact;
    contact.SetDisplayName(account.GetDisplayName());
    CQspSIPURL url;
    url.SetPart(eQspURLUser, account.GetUsername());
    if (!account.GetDomain().IsEmpty()) {
        url.SetPart(eQspURLHost, account.GetDomain());
    } else {
        // Without a domain, the host is the relay address when one is known, else the local one.
        url.SetPart(eQspURLHost, DottedAddress(burrows.IsEmpty() ? local : burrows));
    }
    // The port follows the firewall type, not the host choice, so the two can come from different
    // places, e.g. a domain host with the relay's port. A port of 5060 or 0 is left out of the
    // URI, letting the SIP default apply.
    const uint16_t port = QspIsFirewallTypeBurrows(firewallType) ? burrows.GetPort() : local.GetPort();
    url.SetPart(eQspURLPort, port == 5060 || port == 0 ? CLbString() : CLbString(static_cast<unsigned int>(port)));
    contact.SetURL(url);
    return contact;
}

CQspSIPURL QspGetLocalSIPURL(CQspProxyInfo& account, int32_t firewallType, const CLbIpAddress& burrows,
                             const CLbIpAddress& external, const CLbIpAddress& local, bool addRport,
                             const CLbIpAddress& destination, uint16_t mappedPort) {
    CQspSIPURL url;
    url.SetPart(eQspURLUser, account.GetUsername());
    CLbIpAddress host;
    uint16_t port;
    // A Burrows type uses the relay address and port. An account that should send its internal
    // address to this destination uses the local one. Otherwise the external address is used, with
    // the NAT-mapped port when it is non-zero, else the local port.
    if (QspIsFirewallTypeBurrows(firewallType)) {
        host = burrows;
        port = burrows.GetPort();
    } else if (account.ShouldSendInternalIP(firewallType, destination)) {
        host = local;
        port = local.GetPort();
    } else {
        host = external;
        port = mappedPort != 0 ? mappedPort : local.GetPort();
    }
    url.SetPart(eQspURLHost, DottedAddress(host));
    // Unlike the Contact, this URI always carries its port, 5060 included.
    url.SetPart(eQspURLPort, CLbString(static_cast<unsigned int>(port)));
    // An empty rport parameter asks the receiver to fill in the port it saw (RFC 3581).
    if (addRport) url.SetParameter("rport", CLbString(), true);
    return url;
}

std::string QspMaskSecretsForLog(const char* text, uint32_t length, const std::vector<CLbString>& passwords) {
    // A null text gives an empty result whatever length says.
    std::string out(text != nullptr ? text : "", text != nullptr ? length : 0);
    // Credentials lines: Authorization and Proxy-Authorization (no compact forms exist).
    size_t lineStart = 0;
    // Lines are split on '\n' only: a '\r' stays at the line's end, and the last line needs no
    // newline.
    while (lineStart < out.size()) {
        size_t lineEnd = out.find('\n', lineStart);
        if (lineEnd == std::string::npos) lineEnd = out.size();
        const char* p = out.data() + lineStart;
        const char* e = out.data() + lineEnd;
        // The header name is matched as a case-insensitive prefix of the line.
        if (IEqualsPrefix(p, e, "authorization") || IEqualsPrefix(p, e, "proxy-authorization")) {
            // Masking starts after the first colon, so the header name itself is never scanned as
            // a parameter.
            const size_t colon = out.find(':', lineStart);
            if (colon != std::string::npos && colon < lineEnd) MaskResponseValues(&out, colon + 1, lineEnd);
        }
        lineStart = lineEnd + 1;
    }
    // Each password is searched for as plain text anywhere in the already masked message, and
    // every hit is overwritten with GetLength asterisks. The search resumes past the replaced run.
    for (const CLbString& password : passwords) {
        const size_t n = static_cast<size_t>(password.GetLength());
        // An empty password is skipped: its search would match at the same position forever.
        if (n == 0) continue;
        for (size_t at = out.find(password.GetUTF8()); at != std::string::npos;
             at = out.find(password.GetUTF8(), at + n)) {
            out.replace(at, n, n, '*');
        }
    }
    return out;
}

TQspSIPLogTexts QspSIPLogTexts(bool sent, uint64_t timeMs, const CLbIpAddress& peer, const std::string& maskedText) {
    TQspSIPLogTexts texts;
    // Each entry opens with CRLF, and the time is the raw millisecond count.
    texts.time = sent ? "\r\nSEND TIME: " : "\r\nRECEIVE TIME: ";
    texts.time += CLbString(static_cast<unsigned long long>(timeMs));
    texts.time += "\r\n";
    texts.peer = sent ? "SEND >> " : "RECEIVE << ";
    texts.peer += peer.GetAddressString(true);
    texts.peer += "\r\n";
    // The masked text is appended as it is; no CRLF is added after it.
    texts.message.Append(maskedText.data(), static_cast<int>(maskedText.size()));
    return texts;
}
