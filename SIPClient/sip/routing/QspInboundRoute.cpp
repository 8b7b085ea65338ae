/*
 * Routes a received SIP message and reads raw header text, through three functions that share no
 * state. QspRouteInbound picks the route from request or response, the method, and whether a
 * dialog of its Call-ID is known. QspFindRawHeader scans only the header block of the raw text for
 * a header in full or compact form. QspReferToScheme takes the lower-cased scheme from a Refer-To
 * value.
 */
#include "SIPClient/sip/routing/QspInboundRoute.h"

#include <strings.h>

EQspInboundRoute QspRouteInbound(const CQspSIPMessage& message, bool dialogKnown) {
    // A response goes to its dialog when one is known; otherwise nothing of ours awaits it and it
    // is dropped.
    if (!message.m_bRequest) return dialogKnown ? EQspInboundRoute::eToDialog : EQspInboundRoute::eDrop;
    const CQspSIPMessage::TMethod method = message.m_eMethod;
    // REFER is tested before dialogKnown, so a REFER inside a known dialog still goes to eRefer.
    if (method == CQspSIPMessage::eRefer) return EQspInboundRoute::eRefer;
    if (dialogKnown) return EQspInboundRoute::eToDialog;
    // An ACK is never answered, so one with no dialog is dropped instead of refused.
    if (method == CQspSIPMessage::eAck) return EQspInboundRoute::eDrop;
    // A BYE or CANCEL always belongs to a dialog or transaction; an INVITE with a To tag is a
    // re-INVITE (RFC 3261 12.2.2, 9.2).
    if (method == CQspSIPMessage::eBye || method == CQspSIPMessage::eCancel ||
        (method == CQspSIPMessage::eInvite && !message.To().TagView().empty()))
        return EQspInboundRoute::eRefuseUnknownDialog;
    // Any other request with no known dialog, such as an INVITE without a To tag, starts a new
    // dialog.
    return EQspInboundRoute::eNewDialog;
}

bool QspFindRawHeader(std::string_view text, std::string_view full, std::string_view compact, std::string_view* value) {
    // Searching starts after the first newline, so the start line is never taken for a header;
    // text without a newline yields false.
    size_t pos = text.find('\n');
    // pos + 1 < size stops the loop when the last newline is the text's final byte.
    while (pos != std::string_view::npos && pos + 1 < text.size()) {
        const size_t start = pos + 1;
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) return false;  // end of the headers
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            std::string_view name = line.substr(0, colon);
            while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
            auto same = [&](std::string_view n) {
                // Sizes are compared first, so strncasecmp never reads past either view.
                return n.size() == name.size() && strncasecmp(n.data(), name.data(), n.size()) == 0;
            };
            if (same(full) || same(compact)) {
                std::string_view v = line.substr(colon + 1);
                while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
                *value = v;
                return true;
            }
        }
        pos = end;
    }
    return false;
}

// Example: "Name <TEL:+1>" is cut after '<' to "TEL:+1", and "tel" is returned; a value with no
// '<' is read from its start.
std::string QspReferToScheme(std::string_view value) {
    const size_t open = value.find('<');
    if (open != std::string_view::npos) value.remove_prefix(open + 1);
    std::string scheme;
    for (char c : value) {
        // A colon ends the scheme; a colon in first place returns the empty scheme.
        if (c == ':') return scheme;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
              c == '.'))
            return std::string();
        // OR-ing 0x20 lower-cases letters and leaves digits, '+', '-' and '.' unchanged, since
        // those already have that bit set.
        scheme += static_cast<char>(c | 0x20);
    }
    // No colon at all: no scheme.
    return std::string();
}
