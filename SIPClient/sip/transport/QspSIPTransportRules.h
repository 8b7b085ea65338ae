#pragma once
// Rules of the SIP transport that need no socket: Via stamping of received requests, the
// destination of responses, the account-side URIs, and the text the diagnostics log shows.
#include <cstdint>
#include <string>
#include <vector>

#include "Lb/LbNet/CLbIpAddress.h"
#include "SIPClient/app/account/record/CQspProxyInfo.h"
#include "SIPClient/sip/message/CQspContact.h"
#include "SIPClient/sip/message/CQspSIPMessage.h"
#include "SIPClient/sip/message/CQspSIPURL.h"

// Firewall types in which SIP travels through the Burrows relay.
inline bool QspIsFirewallTypeBurrows(int32_t type) { return type == 8 || type == 9; }

// Puts "received" (the source IP) on a request's top Via, and the source port in "rport" when
// the request asked for it with an rport, empty or not (RFC 3261 18.2.1, RFC 3581), so
// responses reach a peer behind NAT. Responses are left alone.
void QspStampReceivedOnTopVia(CQspSIPMessage* request, const CLbIpAddress& source);

// Where the sender of a received request was as its first hop saw it (RFC 3261 18.2.1): the
// bottom Via's "received", else its sent-by host when that is an IPv4 literal (a hop adds
// "received" only where they differ); `source` when neither, or when the request came straight
// from its sender (one Via). For a caller behind a NAT reached
// through a proxy, its public address, where its media comes from.
CLbIpAddress QspFirstHopSource(const CQspSIPURLList& vias, const CLbIpAddress& source);

// Where the callee of a call we place shows itself in a response: its Contact's host when that
// is an IPv4 literal outside the inner ranges (a proxy rewrote a NAT'd callee's Contact to where
// it saw it, and its media comes from there); else the response's `source` when the response
// came straight from the callee (`direct`, see QspAnsweredDirectly); else nothing (an empty
// address). A proxy's address is no callee's: taken for one, it makes the callee's own a
// stranger's.
CLbIpAddress QspAnswerSource(const CQspSIPURL& contact, const CLbIpAddress& source, bool direct);

// Whether a response came straight from the party our request was for. A response comes back
// the way its request went, so it did only when the request went to the IPv4 address its
// Request-URI `target` names and the response came from that address, that address is none of
// our servers (`ourServer`: an account's domain, proxy or outbound proxy, or the relay), and no
// proxy is on the route (`routed`: the request or its answers carry a route set).
bool QspAnsweredDirectly(const CQspSIPURL& target, const CLbIpAddress& source, bool routed, bool ourServer);

// Where a response goes by its top Via: the "received" host (else the Via host), the "rport"
// value (else the Via port, else 5060), resolved. 0.0.0.0 with port 0 when it does not resolve.
CLbIpAddress QspResponseDestinationFromVia(const CQspSIPMessage& response, IQspSIPResolver& resolver);

// The account's Contact: user and domain (or the relay / local address when there is no
// domain), the local port unless it is 5060. Empty when the account is not complete.
CQspContact QspGetAccountContact(const CQspProxyInfo& account, int32_t firewallType, const CLbIpAddress& burrows,
                                 const CLbIpAddress& local);

// The account's own SIP URI with the address peers should use.
CQspSIPURL QspGetLocalSIPURL(CQspProxyInfo& account, int32_t firewallType, const CLbIpAddress& burrows,
                             const CLbIpAddress& external, const CLbIpAddress& local, bool addRport,
                             const CLbIpAddress& destination, uint16_t mappedPort);

// The log form of a message: its text with the digest response of Authorization and
// Proxy-Authorization and every given password replaced by asterisks; everything else kept.
std::string QspMaskSecretsForLog(const char* text, uint32_t length, const std::vector<CLbString>& passwords);

// The three diagnostics texts of a message sent or received.
struct TQspSIPLogTexts {
    CLbString time, peer, message;
};
TQspSIPLogTexts QspSIPLogTexts(bool sent, uint64_t timeMs, const CLbIpAddress& peer, const std::string& maskedText);
