#include "SIPClient/sip/auth/QspDigest.h"

#include <cstdio>

#include "Lb/LbUtils/LbMD5Core.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"

namespace {

constexpr char kEmptyBodyMD5[] = "d41d8cd98f00b204e9800998ecf8427e";

void AppendHex(std::string* out, const uint8_t* bytes, size_t n, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        out->push_back(digits[bytes[i] >> 4]);
        out->push_back(digits[bytes[i] & 15]);
    }
}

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

bool QspReadDigestChallenge(const CQspSIPMessage& response, TQspDigestChallenge* out) {
    if (out == nullptr || response.m_bRequest) return false;
    const uint32_t status = response.GetCanonicalStatusCode();
    if (status != 401 && status != 407) return false;
    const CQspSIPMessage::TDigestChallenge* offered = response.GetChallenge(status == 407);
    if (offered == nullptr) return false;
    if (!offered->algorithm.IsEmpty() && offered->algorithm.Left(3).Compare("MD5", true) != 0) return false;

    TQspDigestChallenge result;
    result.b401 = status == 401;
    result.b407 = status == 407;
    result.bStale = offered->bStalePresent && offered->bStale;
    result.realm = offered->realm;
    result.nonce = offered->nonce;
    result.opaque = offered->opaque;
    result.algorithm = offered->algorithm;
    result.qop = offered->qop;
    if (offered->qop.Find(0, ',') >= 0) {
        CLbString list(offered->qop);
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

CLbString QspDigestResponse(const TQspDigestInput& in) {
    CLbString ha1 = HashJoined({&in.username, &in.realm, &in.password});
    if (in.algorithm.Compare("md5-sess", true) == 0) {
        // The session key hashes the hex text of the first digest (RFC 2617 3.2.2.2 as its
        // errata and RFC 7616 read), which is what servers compute.
        ha1 = HashJoined({&ha1, &in.nonce, &in.cnonce});
    }
    CLbString ha2;
    if (in.qop.Compare("auth-int", true) == 0) {
        CLbString bodyHash(kEmptyBodyMD5);
        if (in.body != nullptr && in.bodyLength > 0) bodyHash = QspMD5Hex(in.body, in.bodyLength);
        ha2 = HashJoined({&in.method, &in.uri, &bodyHash});
    } else {
        ha2 = HashJoined({&in.method, &in.uri});
    }
    if (in.qop.IsEmpty()) return HashJoined({&ha1, &in.nonce, &ha2});
    return HashJoined({&ha1, &in.nonce, &in.nc, &in.cnonce, &in.qop, &ha2});
}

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

CQspDigestAuthenticator::CQspDigestAuthenticator(CQspDigestNonceCounter* counter, TCnonceSource cnonce)
    : m_pCounter(counter), m_cnonce(cnonce ? std::move(cnonce) : TCnonceSource(&CQspDigestAuthenticator::NewCnonce)) {}

bool CQspDigestAuthenticator::Accept(const TQspDigestChallenge& challenge) {
    if (m_nAccepted > 0) {
        // A plain second challenge means the credentials were refused; only a stale nonce,
        // once, earns another try.
        if (!challenge.bStale || m_bStaleUsed || challenge.nonce == m_challenge.nonce) return false;
        m_bStaleUsed = true;
    }
    m_challenge = challenge;
    ++m_nAccepted;
    return true;
}

void CQspDigestAuthenticator::Apply(CQspSIPMessage* request, const CLbString& username,
                                    const CLbString& password) const {
    if (request == nullptr || !request->m_bRequest || request->m_eMethod == CQspSIPMessage::eAck) return;
    if (m_nAccepted == 0 || (!m_challenge.b401 && !m_challenge.b407)) return;

    TQspDigestInput in;
    in.username = username;
    in.password = password;
    in.realm = m_challenge.realm;
    in.nonce = m_challenge.nonce;
    in.algorithm = m_challenge.algorithm;
    in.qop = m_challenge.qop;
    in.method = request->m_eMethod == CQspSIPMessage::eUnknown ? request->m_strMethodText
                                                               : CQspSIPMessage::GetMethodText(request->m_eMethod);
    in.uri = request->m_requestURI.GetURL();
    if (!in.qop.IsEmpty()) {
        in.cnonce = m_cnonce();
        char nc[16];
        std::snprintf(nc, sizeof nc, "%08x", m_pCounter != nullptr ? m_pCounter->Next(in.nonce) : 1u);
        in.nc = nc;
    }
    request->GetBody(&in.body, &in.bodyLength);
    const CLbString response = QspDigestResponse(in);
    if (m_challenge.b401) {
        request->SetAuthorization(in.username, in.realm, in.nonce, response, in.uri, m_challenge.opaque, in.algorithm,
                                  in.qop, in.cnonce, in.nc);
    }
    if (m_challenge.b407) {
        request->SetProxyAuthorization(in.username, in.realm, in.nonce, response, in.uri, m_challenge.opaque,
                                       in.algorithm, in.qop, in.cnonce, in.nc);
    }
}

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
