#pragma once
// HTTP Digest authentication (RFC 2617: MD5 and MD5-sess, qop "auth" and "auth-int") as the
// SIP requests use it: reading the challenge of a 401 or 407, and computing the credentials a
// retried request carries in Authorization or Proxy-Authorization.
//
// Nonce counts are kept per nonce (RFC 2617 3.2.2: the count restarts at 1 for each new nonce
// and rises with each request sent under it), so a server that checks them accepts us.
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/sip/message/CQspSIPMessage.h"

// A held challenge, as a retried request needs it.
struct TQspDigestChallenge {
    bool b401 = false;  // WWW-Authenticate: answer with Authorization
    bool b407 = false;  // Proxy-Authenticate: answer with Proxy-Authorization
    bool bStale = false;
    CLbString realm, nonce, opaque, qop, algorithm;
};

// Reads the challenge of a 401 (WWW-Authenticate) or 407 (Proxy-Authenticate). False for any
// other status, no challenge, or an algorithm that is not MD5 or MD5-sess. The qop offered is
// narrowed to the one we answer with: "auth" when it is in a list, else the offer unchanged.
bool QspReadDigestChallenge(const CQspSIPMessage& response, TQspDigestChallenge* challenge);

// Everything a response digest is computed from.
struct TQspDigestInput {
    CLbString username, password, realm, nonce, algorithm, qop, method, uri, cnonce, nc;
    const char* body = nullptr;  // message body for qop auth-int; null/0 hashes as empty
    uint32_t bodyLength = 0;
};

// 32 lower-case hex digits of MD5 over the bytes.
CLbString QspMD5Hex(const void* data, size_t length);
// The "response" value of RFC 2617 3.2.2.1.
CLbString QspDigestResponse(const TQspDigestInput& in);

// Per-nonce counters of one account's requests.
class CQspDigestNonceCounter {
public:
    // The count to send with the next request under this nonce: 1 for a new nonce.
    uint32_t Next(const CLbString& nonce);

private:
    static constexpr size_t kMaxNonces = 64;  // servers rotate nonces; forget the oldest
    std::map<std::string, uint32_t> m_counts;
    std::map<uint64_t, std::string> m_order;
    uint64_t m_nSerial = 0;
};

// Authentication state of one request across its retries: decides whether a new challenge is
// answered and puts the credentials on the retried message.
class CQspDigestAuthenticator {
public:
    // Makes the client nonce; tests put a fixed one in its place.
    using TCnonceSource = std::function<CLbString()>;

    explicit CQspDigestAuthenticator(CQspDigestNonceCounter* counter, TCnonceSource cnonce = {});

    // True when the challenge should be answered: the first one always; a later one only when
    // it says stale=true with a nonce we have not tried, so a server that keeps rejecting the
    // password does not make us loop.
    bool Accept(const TQspDigestChallenge& challenge);
    const TQspDigestChallenge& Challenge() const { return m_challenge; }
    bool HasChallenge() const { return m_nAccepted > 0; }

    // Adds Authorization and/or Proxy-Authorization for the held challenge (nothing for ACK or
    // without a challenge). uri is the request URI as written.
    void Apply(CQspSIPMessage* request, const CLbString& username, const CLbString& password) const;

    // 32 upper-case hex digits of a new GUID.
    static CLbString NewCnonce();

private:
    CQspDigestNonceCounter* m_pCounter;
    TCnonceSource m_cnonce;
    TQspDigestChallenge m_challenge;
    int m_nAccepted = 0;
    bool m_bStaleUsed = false;
};
