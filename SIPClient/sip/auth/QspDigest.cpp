/*
 * Computes SIP digest credentials. QspReadDigestChallenges turns each 401 or 407 into per-realm
 * challenge records, and CQspDigestAuthenticator::Accept decides whether one answer's records earn
 * a retry and holds them if so. Apply then hashes every held record into an Authorization or
 * Proxy-Authorization header through QspDigestResponse, which joins fields with colons and takes
 * their MD5 hex. A CQspDigestNonceCounter that callers may share supplies the nc value for each
 * nonce. Apply writes headers only for challenges that an earlier Accept has stored.
 */
#include "SIPClient/sip/auth/QspDigest.h"

#include <algorithm>
#include <cstdio>

#include "Lb/LbUtils/LbMD5Core.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"

namespace {

constexpr char kEmptyBodyMD5[] = "d41d8cd98f00b204e9800998ecf8427e";

// Each byte becomes two digits, high nibble first, so the 16-byte MD5 digest becomes 32
// characters.
void AppendHex(std::string* out, const uint8_t* bytes, size_t n, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        out->push_back(digits[bytes[i] >> 4]);
        out->push_back(digits[bytes[i] & 15]);
    }
}

// Puts ':' only between parts, never at either end, and hashes the UTF-8 bytes; for example
// {alice, home, pw} hashes "alice:home:pw". No pointer in the list may be null.
CLbString HashJoined(std::initializer_list<const CLbString*> parts) {
    std::string text;
    bool first = true;
    for (const CLbString* part : parts) {
        if (!first) text.push_back(':');
        first = false;
        text.append(part->GetUTF8(), static_cast<size_t>(part->GetLength()));
    }
    return QspMD5Hex(text.data(), text.size());
}

}  // namespace

CLbString QspMD5Hex(const void* data, size_t length) {
    uint8_t digest[16];
    LbMD5Digest(data, length, digest);
    std::string hex;
    AppendHex(&hex, digest, sizeof digest, false);
    return CLbString(hex.c_str());
}

namespace {

// One challenge record as we answer it; false for an algorithm we do not speak.
bool ReadOne(const CQspSIPMessage::TDigestChallenge& offered, bool proxy, TQspDigestChallenge* out) {
    // An empty algorithm is answered as MD5. Otherwise the first three letters must be "MD5" in
    // any case, which admits both "MD5" and "MD5-sess".
    if (!offered.algorithm.IsEmpty() && offered.algorithm.Left(3).Compare("MD5", true) != 0) return false;
    TQspDigestChallenge result;
    result.b401 = !proxy;
    result.b407 = proxy;
    result.bStale = offered.bStalePresent && offered.bStale;
    result.realm = offered.realm;
    result.nonce = offered.nonce;
    result.opaque = offered.opaque;
    result.algorithm = offered.algorithm;
    result.qop = offered.qop;
    // Only a comma list is narrowed. Blanks are stripped and the list is wrapped in commas so that
    // only a whole token matches; for example "auth-int, auth" becomes ",auth-int,auth," and
    // yields "auth". A list without auth, or a single value, is kept as sent.
    if (offered.qop.Find(0, ',') >= 0) {
        CLbString list(offered.qop);
        list.Remove(" ");
        list.Remove("\t");
        CLbString bracketed(",");
        bracketed += list;
        bracketed += ",";
        if (bracketed.Find(0, ",auth,", true) >= 0) result.qop = "auth";
    }
    *out = result;
    return true;
}

}  // namespace

bool QspReadDigestChallenges(const CQspSIPMessage& response, std::vector<TQspDigestChallenge>* out) {
    if (out == nullptr) return false;
    out->clear();
    // The list is already cleared, so a caller sees an empty list on every false return.
    if (response.m_bRequest) return false;
    const uint32_t status = response.GetCanonicalStatusCode();
    if (status != 401 && status != 407) return false;
    const bool proxy = status == 407;
    // Indexes run up until GetChallenge returns null. Unusable records are skipped, and later
    // records of a realm already read are dropped.
    for (size_t i = 0; const CQspSIPMessage::TDigestChallenge* offered = response.GetChallenge(proxy, i); ++i) {
        TQspDigestChallenge challenge;
        if (!ReadOne(*offered, proxy, &challenge)) continue;
        const bool known = std::any_of(out->begin(), out->end(),
                                       [&](const TQspDigestChallenge& c) { return c.realm == challenge.realm; });
        if (!known) out->push_back(challenge);
    }
    return !out->empty();
}

bool QspReadDigestChallenge(const CQspSIPMessage& response, TQspDigestChallenge* out) {
    std::vector<TQspDigestChallenge> all;
    if (out == nullptr || !QspReadDigestChallenges(response, &all)) return false;
    *out = all.front();
    return true;
}

CLbString QspDigestResponse(const TQspDigestInput& in) {
    CLbString ha1 = HashJoined({&in.username, &in.realm, &in.password});
    // Only an exact, case-insensitive "md5-sess" switches to the session key; every other accepted
    // algorithm is hashed as plain MD5.
    if (in.algorithm.Compare("md5-sess", true) == 0) {
        // The session key hashes the hex text of the first digest (RFC 2617 3.2.2.2 as its
        // errata and RFC 7616 read), which is what servers compute.
        ha1 = HashJoined({&ha1, &in.nonce, &in.cnonce});
    }
    CLbString ha2;
    if (in.qop.Compare("auth-int", true) == 0) {
        // With qop auth-int and no body, or a zero length, this constant is used as the body
        // digest.
        CLbString bodyHash(kEmptyBodyMD5);
        if (in.body != nullptr && in.bodyLength > 0) bodyHash = QspMD5Hex(in.body, in.bodyLength);
        ha2 = HashJoined({&in.method, &in.uri, &bodyHash});
    } else {
        ha2 = HashJoined({&in.method, &in.uri});
    }
    // Without qop the nc and cnonce fields take no part: the result is MD5(HA1:nonce:HA2).
    if (in.qop.IsEmpty()) return HashJoined({&ha1, &in.nonce, &ha2});
    return HashJoined({&ha1, &in.nonce, &in.nc, &in.cnonce, &in.qop, &ha2});
}

// Repeated calls with one nonce return 1, 2, 3 and so on. m_order maps a rising serial to each
// nonce, so its first entry is the nonce seen first. At kMaxNonces that entry is evicted even if
// it is still in use, and its count restarts at 1 if it comes back.
uint32_t CQspDigestNonceCounter::Next(const CLbString& nonce) {
    std::string key(nonce.GetUTF8(), static_cast<size_t>(nonce.GetLength()));
    auto it = m_counts.find(key);
    if (it != m_counts.end()) return ++it->second;
    if (m_counts.size() >= kMaxNonces) {
        auto oldest = m_order.begin();
        m_counts.erase(oldest->second);
        m_order.erase(oldest);
    }
    m_counts.emplace(key, 1u);
    m_order.emplace(++m_nSerial, key);
    return 1;
}

// An empty source falls back to NewCnonce.
CQspDigestAuthenticator::CQspDigestAuthenticator(CQspDigestNonceCounter* counter, TCnonceSource cnonce)
    : m_pCounter(counter), m_cnonce(cnonce ? std::move(cnonce) : TCnonceSource(&CQspDigestAuthenticator::NewCnonce)) {}

const TQspDigestChallenge& CQspDigestAuthenticator::Challenge() const {
    static const TQspDigestChallenge kNone;
    return m_held.empty() ? kNone : m_held[m_nLatest].challenge;
}

size_t CQspDigestAuthenticator::Find(const TQspDigestChallenge& challenge) const {
    for (size_t i = 0; i < m_held.size(); ++i)
        if (m_held[i].challenge.b407 == challenge.b407 && m_held[i].challenge.realm == challenge.realm) return i;
    return m_held.size();
}

bool CQspDigestAuthenticator::Accept(const std::vector<TQspDigestChallenge>& challenges) {
    if (challenges.empty()) return false;
    // Judged as a whole first, so a refused answer leaves the state as it was.
    size_t realms = m_held.size();
    for (const TQspDigestChallenge& challenge : challenges) {
        const size_t at = Find(challenge);
        if (at == m_held.size()) {
            if (++realms > kMaxRealms) return false;
            continue;
        }
        // A realm we answered challenging again means it refused the credentials; only a
        // stale nonce, once, earns another try.
        const THeld& held = m_held[at];
        if (!challenge.bStale || held.bStaleUsed || challenge.nonce == held.challenge.nonce) return false;
    }
    // m_nLatest ends on the answer's last challenge. A renewed realm is marked as stale-used, so a
    // second stale challenge for it is refused.
    for (const TQspDigestChallenge& challenge : challenges) {
        m_nLatest = Find(challenge);
        if (m_nLatest == m_held.size()) {
            m_held.push_back({challenge, false});
        } else {
            m_held[m_nLatest].challenge = challenge;
            m_held[m_nLatest].bStaleUsed = true;
        }
    }
    return true;
}

bool CQspDigestAuthenticator::Accept(const TQspDigestChallenge& challenge) {
    return Accept(std::vector<TQspDigestChallenge>{challenge});
}

void CQspDigestAuthenticator::Apply(CQspSIPMessage* request, const CLbString& username,
                                    const CLbString& password) const {
    if (request == nullptr || !request->m_bRequest || request->m_eMethod == CQspSIPMessage::eAck) return;
    // For an unknown method the text exactly as received goes into the hash.
    const CLbString method = request->m_eMethod == CQspSIPMessage::eUnknown
                                 ? request->m_strMethodText
                                 : CQspSIPMessage::GetMethodText(request->m_eMethod);
    const CLbString uri = request->m_requestURI.GetURL();
    const char* body = nullptr;
    uint32_t bodyLength = 0;
    request->GetBody(&body, &bodyLength);
    for (const THeld& held : m_held) {
        const TQspDigestChallenge& challenge = held.challenge;
        // Skips a record that has neither header flag set.
        if (!challenge.b401 && !challenge.b407) continue;
        TQspDigestInput in;
        in.username = username;
        in.password = password;
        in.realm = challenge.realm;
        in.nonce = challenge.nonce;
        in.algorithm = challenge.algorithm;
        in.qop = challenge.qop;
        in.method = method;
        in.uri = uri;
        if (!in.qop.IsEmpty()) {
            // Each challenge gets a fresh cnonce. nc is eight lower-case hex digits, so the third
            // request under one nonce sends "00000003". Without a counter it is always "00000001".
            in.cnonce = m_cnonce();
            char nc[16];
            std::snprintf(nc, sizeof nc, "%08x", m_pCounter != nullptr ? m_pCounter->Next(in.nonce) : 1u);
            in.nc = nc;
        }
        in.body = body;
        in.bodyLength = bodyLength;
        const CLbString response = QspDigestResponse(in);
        if (challenge.b401) {
            request->SetAuthorization(in.username, in.realm, in.nonce, response, in.uri, challenge.opaque, in.algorithm,
                                      in.qop, in.cnonce, in.nc);
        }
        if (challenge.b407) {
            request->SetProxyAuthorization(in.username, in.realm, in.nonce, response, in.uri, challenge.opaque,
                                           in.algorithm, in.qop, in.cnonce, in.nc);
        }
    }
}

// Braces and hyphens are stripped from the GUID's text form, leaving its hex digits.
CLbString CQspDigestAuthenticator::NewCnonce() {
    GUID guid{};
    LbCreateGuid(&guid);
    CLbString text(guid);
    std::string hex;
    for (const char* p = text.GetUTF8(); *p != '\0'; ++p) {
        if (*p != '{' && *p != '}' && *p != '-') hex.push_back(*p);
    }
    return CLbString(hex.c_str());
}
