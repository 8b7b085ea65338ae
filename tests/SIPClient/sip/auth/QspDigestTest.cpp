#include "SIPClient/sip/auth/QspDigest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The example of RFC 2617 section 3.5.
TQspDigestInput Rfc2617Example() {
    TQspDigestInput in;
    in.username = "Mufasa";
    in.password = "Circle Of Life";
    in.realm = "testrealm@host.com";
    in.nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
    in.method = "GET";
    in.uri = "/dir/index.html";
    in.qop = "auth";
    in.nc = "00000001";
    in.cnonce = "0a4f113b";
    return in;
}

std::string Md5(const std::string& s) {
    CLbString hex = QspMD5Hex(s.data(), s.size());
    return hex.GetUTF8();
}

// The digest written out step by step from RFC 2617's definitions, so the library's
// response is checked against a second, plain computation.
std::string Expected(const TQspDigestInput& in, const std::string& body) {
    const std::string u = in.username.GetUTF8(), r = in.realm.GetUTF8(), p = in.password.GetUTF8();
    const std::string n = in.nonce.GetUTF8(), c = in.cnonce.GetUTF8(), nc = in.nc.GetUTF8();
    const std::string qop = in.qop.GetUTF8(), m = in.method.GetUTF8(), uri = in.uri.GetUTF8();
    std::string ha1 = Md5(u + ":" + r + ":" + p);
    if (in.algorithm.Compare("md5-sess", true) == 0) ha1 = Md5(ha1 + ":" + n + ":" + c);
    std::string a2 = m + ":" + uri;
    if (qop == "auth-int") a2 += ":" + Md5(body);
    const std::string ha2 = Md5(a2);
    if (qop.empty()) return Md5(ha1 + ":" + n + ":" + ha2);
    return Md5(ha1 + ":" + n + ":" + nc + ":" + c + ":" + qop + ":" + ha2);
}

TEST(QspDigest, Rfc2617KnownAnswer) {
    EXPECT_STREQ(QspDigestResponse(Rfc2617Example()).GetUTF8(), "6629fae49393a05397450978507c4ef1");
}

TEST(QspDigest, VariantsMatchTheirDefinitions) {
    struct Case {
        const char* name;
        const char* algorithm;
        const char* qop;
        const char* body;
        const char* known;  // worked out separately with a stock MD5 tool
    } cases[] = {
        {"md5-sess", "MD5-sess", "auth", nullptr, "8e3825c57e897f5a0dec6c2d4e5059d0"},
        {"md5-sess lower case", "md5-sess", "auth", nullptr, "8e3825c57e897f5a0dec6c2d4e5059d0"},
        {"auth-int with body", "MD5", "auth-int", "v=0\r\n", "6a6e449f512a9f3e11597febd92718ea"},
        {"auth-int empty body", "", "auth-int", nullptr, "0b1b215b76a4e1cad9a903e04951f6ed"},
        {"no qop", "", "", nullptr, "670fd8c2df070c60b045671b8b24ff02"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TQspDigestInput in = Rfc2617Example();
        in.algorithm = c.algorithm;
        in.qop = c.qop;
        std::string body = c.body != nullptr ? c.body : "";
        if (in.qop == "auth-int") {
            in.method = "INVITE";
            in.uri = "sip:bob@example.com";
        }
        in.body = c.body;
        in.bodyLength = static_cast<uint32_t>(body.size());
        const std::string got = QspDigestResponse(in).GetUTF8();
        EXPECT_EQ(got, Expected(in, body));
        EXPECT_EQ(got, c.known);
    }
}

std::unique_ptr<CQspSIPMessage> Parse(const std::string& text) {
    auto msg = std::make_unique<CQspSIPMessage>(text.data(), static_cast<uint32_t>(text.size()));
    EXPECT_FALSE(msg->IsInvalid()) << msg->GetInvalidReason();
    return msg;
}

std::string Challenge(int status, const std::string& header) {
    std::string text = "SIP/2.0 " + std::to_string(status) +
                       " Nope\r\n"
                       "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK1\r\n"
                       "From: <sip:a@h>;tag=1\r\nTo: <sip:a@h>;tag=2\r\nCall-ID: c1\r\nCSeq: 1 REGISTER\r\n";
    text += header + "\r\nContent-Length: 0\r\n\r\n";
    return text;
}

TEST(QspDigest, ReadChallenge) {
    struct Case {
        int status;
        const char* header;
        bool usable;
        const char* qop;
    } cases[] = {
        {401, "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth,auth-int\"", true, "auth"},
        {401, "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth-int, auth\"", true, "auth"},
        {401, "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\"", true, "auth-int"},
        {401, "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"", true, ""},
        {407, "Proxy-Authenticate: Digest realm=\"r\", nonce=\"n\", algorithm=md5-sess, qop=\"auth\"", true, "auth"},
        {401, "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256", false, ""},
        {401, "Proxy-Authenticate: Digest realm=\"r\", nonce=\"n\"", false, ""},  // wrong header
        {403, "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        auto msg = Parse(Challenge(c.status, c.header));
        TQspDigestChallenge ch;
        ASSERT_EQ(QspReadDigestChallenge(*msg, &ch), c.usable);
        if (!c.usable) continue;
        EXPECT_STREQ(ch.qop.GetUTF8(), c.qop);
        EXPECT_EQ(ch.b401, c.status == 401);
        EXPECT_EQ(ch.b407, c.status == 407);
        EXPECT_STREQ(ch.realm.GetUTF8(), "r");
        EXPECT_STREQ(ch.nonce.GetUTF8(), "n");
    }
}

TQspDigestChallenge Ch(const char* nonce, bool stale = false, bool proxy = false) {
    TQspDigestChallenge c;
    c.b401 = !proxy;
    c.b407 = proxy;
    c.realm = "testrealm@host.com";
    c.nonce = nonce;
    c.qop = "auth";
    c.bStale = stale;
    return c;
}

TEST(QspDigest, StaleChallengeAnsweredOnceNoLoop) {
    CQspDigestNonceCounter counter;
    {
        CQspDigestAuthenticator auth(&counter);
        EXPECT_TRUE(auth.Accept(Ch("n1")));
        EXPECT_FALSE(auth.Accept(Ch("n2")));  // plain re-challenge: password refused
    }
    {
        CQspDigestAuthenticator auth(&counter);
        EXPECT_TRUE(auth.Accept(Ch("n1")));
        EXPECT_TRUE(auth.Accept(Ch("n2", true)));  // stale: retry with the new nonce
        EXPECT_STREQ(auth.Challenge().nonce.GetUTF8(), "n2");
        EXPECT_FALSE(auth.Accept(Ch("n3", true)));  // but only once
    }
    {
        CQspDigestAuthenticator auth(&counter);
        EXPECT_TRUE(auth.Accept(Ch("n1")));
        EXPECT_FALSE(auth.Accept(Ch("n1", true)));  // stale with the same nonce would loop
    }
}

TEST(QspDigest, ApplyPutsCredentialsWithPerNonceCount) {
    CQspDigestNonceCounter counter;
    CQspDigestAuthenticator auth(&counter, [] { return CLbString("0a4f113b"); });
    ASSERT_TRUE(auth.Accept(Ch("dcd98b7102dd2f0e8b11d0f600bfb0c093", false, true)));

    const char* expectedNc[] = {"00000001", "00000002", "00000003"};
    for (const char* nc : expectedNc) {
        CQspSIPMessage req(CQspSIPMessage::eRegister, CQspSIPURL(CLbString("sip:host.com")));
        auth.Apply(&req, "Mufasa", "Circle Of Life");
        EXPECT_EQ(req.GetCredentials(false), nullptr);
        const auto* cred = req.GetCredentials(true);
        ASSERT_NE(cred, nullptr);
        EXPECT_STREQ(cred->nc.GetUTF8(), nc);
        EXPECT_STREQ(cred->cnonce.GetUTF8(), "0a4f113b");
        EXPECT_STREQ(cred->uri.GetUTF8(), "sip:host.com");
        TQspDigestInput in = Rfc2617Example();
        in.method = "REGISTER";
        in.uri = "sip:host.com";
        in.nc = nc;
        EXPECT_EQ(std::string(cred->response.GetUTF8()), Expected(in, ""));
    }
    // A new nonce starts again at 1; the old one keeps its own count.
    EXPECT_EQ(counter.Next("other"), 1u);
    EXPECT_EQ(counter.Next("dcd98b7102dd2f0e8b11d0f600bfb0c093"), 4u);

    CQspSIPMessage ack(CQspSIPMessage::eAck, CQspSIPURL(CLbString("sip:host.com")));
    auth.Apply(&ack, "Mufasa", "Circle Of Life");
    EXPECT_EQ(ack.GetCredentials(true), nullptr);
}

TEST(QspDigest, NewCnonceIs32UpperHexDigits) {
    const CLbString a = CQspDigestAuthenticator::NewCnonce();
    ASSERT_EQ(a.GetLength(), 32);
    for (int i = 0; i < 32; ++i) EXPECT_NE(std::string("0123456789ABCDEF").find(a.GetAt(i)), std::string::npos);
    EXPECT_NE(a, CQspDigestAuthenticator::NewCnonce());
}

}  // namespace
