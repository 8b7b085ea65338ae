#pragma once
// HTTP Digest authentication (RFC 2617: MD5 and MD5-sess, qop "auth" and "auth-int") as the
// SIP requests use it: reading the challenges of a 401 or 407, and computing the credentials a
// retried request carries in Authorization or Proxy-Authorization.
//
// A request may pass several servers that each want credentials of their own realm (proxies
// in a chain, a proxy and then the far end's registrar): each challenge is kept per realm, and
// every resend answers all of them (RFC 3261 22.3).
//
// Nonce counts are kept per nonce (RFC 2617 3.2.2: the count restarts at 1 for each new nonce
// and rises with each request sent under it), so a server that checks them accepts us.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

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
// With several challenges, the first usable one.
bool QspReadDigestChallenge(const CQspSIPMessage& response, TQspDigestChallenge* challenge);
// Every usable challenge of a 401 or 407, in the order received, one per realm (the first of
// a realm: a server that offers several algorithms lists them in its order of preference).
// False, and the list empty, when there is none.
bool QspReadDigestChallenges(const CQspSIPMessage& response, std::vector<TQspDigestChallenge>* challenges);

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

// Authentication state of one request across its retries: decides whether new challenges are
// answered and puts the credentials on the retried message.
class CQspDigestAuthenticator {
public:
    // Makes the client nonce; tests put a fixed one in its place.
    using TCnonceSource = std::function<CLbString()>;
    // Realms answered at most: a chain of servers that keeps naming new ones does not make us
    // resend without end.
    static constexpr size_t kMaxRealms = 8;

    explicit CQspDigestAuthenticator(CQspDigestNonceCounter* counter, TCnonceSource cnonce = {});

    // True when the challenges of one answer should be answered, and then they are held: a
    // realm not answered yet always (up to kMaxRealms); a realm the request already answered
    // only when it says stale=true with a nonce we have not tried, once per realm, so a server
    // that keeps rejecting the password does not make us loop. One refused challenge refuses
    // the answer (nothing of it is held).
    bool Accept(const std::vector<TQspDigestChallenge>& challenges);
    bool Accept(const TQspDigestChallenge& challenge);
    // The challenge held last (of the newest realm, or the one renewed last); an empty one (no
    // flag set) before any.
    const TQspDigestChallenge& Challenge() const;
    bool HasChallenge() const { return !m_held.empty(); }
    size_t RealmCount() const { return m_held.size(); }

    // Adds Authorization and/or Proxy-Authorization for every held challenge, each realm once,
    // in the order the challenges came (nothing for ACK or without a challenge). uri is the
    // request URI as written.
    void Apply(CQspSIPMessage* request, const CLbString& username, const CLbString& password) const;

    // 32 upper-case hex digits of a new GUID.
    static CLbString NewCnonce();

private:
    struct THeld {
        TQspDigestChallenge challenge;
        bool bStaleUsed = false;
    };
    // Where the held challenge of the realm under that kind of header is; m_held.size() when
    // there is none.
    size_t Find(const TQspDigestChallenge& challenge) const;

    CQspDigestNonceCounter* m_pCounter;
    TCnonceSource m_cnonce;
    std::vector<THeld> m_held;
    size_t m_nLatest = 0;
};
