/*
 * Checks the digest code at three levels: QspDigestResponse against the RFC 2617 known answer and
 * a second computation written out by hand, the reading of challenges from 401 and 407 answers,
 * and CQspDigestAuthenticator's choice of whether to resend. A challenge goes from a parsed
 * message through QspReadDigestChallenge(s) into Accept, which returns whether the request is
 * resent. Apply then writes one credential per accepted challenge into the next request. Nonce
 * counts live in a CQspDigestNonceCounter outside the authenticator, which counts per nonce across
 * every Apply. Most tests give the authenticator a fixed cnonce so each response can be recomputed
 * here.
 */
#include "SIPClient/sip/auth/QspDigest.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// The example of RFC 2617 section 3.5.
TQspDigestInput Rfc2617Example() {
    // The base input for the whole file: its response is the known answer checked below, and the
    // other tests change only the fields their case concerns.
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

// Hex MD5 from the library's own QspMD5Hex, returned as std::string so that Expected can join its
// pieces with plain concatenation.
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
    // HA1 hashes user, realm and password. For md5-sess it is hashed again with nonce and cnonce.
    // The Compare flag must ignore case, since the cases "MD5-sess" and "md5-sess" share one known
    // answer.
    std::string ha1 = Md5(u + ":" + r + ":" + p);
    if (in.algorithm.Compare("md5-sess", true) == 0) ha1 = Md5(ha1 + ":" + n + ":" + c);
    std::string a2 = m + ":" + uri;
    // Only auth-int adds the body's hash to A2. An empty body still adds MD5 of the empty string,
    // so "auth-int empty body" differs from plain auth.
    if (qop == "auth-int") a2 += ":" + Md5(body);
    const std::string ha2 = Md5(a2);
    // With no qop the older form is used: nc, cnonce and qop stay out of the hash.
    if (qop.empty()) return Md5(ha1 + ":" + n + ":" + ha2);
    return Md5(ha1 + ":" + n + ":" + nc + ":" + c + ":" + qop + ":" + ha2);
}

TEST(QspDigest, Rfc2617KnownAnswer) {
    EXPECT_STREQ(QspDigestResponse(Rfc2617Example()).GetUTF8(), "6629fae49393a05397450978507c4ef1");
}

// Each variant must equal both Expected and a fixed literal. An error shared by the library and
// Expected would still fail on the literal.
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
        // The null body stays null in in.body while Expected gets an empty string, so the library
        // must treat a null body of length 0 as empty.
        std::string body = c.body != nullptr ? c.body : "";
        // The auth-int cases switch to a SIP method and URI, so their answers differ from the
        // plain HTTP example.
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

// A parse failure is recorded as a test failure, but the message is still returned, so the caller
// goes on with what was parsed.
std::unique_ptr<CQspSIPMessage> Parse(const std::string& text) {
    auto msg = std::make_unique<CQspSIPMessage>(text.data(), static_cast<uint32_t>(text.size()));
    EXPECT_FALSE(msg->IsInvalid()) << msg->GetInvalidReason();
    return msg;
}

// Builds a minimal response with the given status around one or more challenge header lines, which
// the caller joins with CRLF. The reason phrase plays no part.
std::string Challenge(int status, const std::string& header) {
    std::string text = "SIP/2.0 " + std::to_string(status) +
                       " Nope\r\n"
                       "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK1\r\n"
                       "From: <sip:a@h>;tag=1\r\nTo: <sip:a@h>;tag=2\r\nCall-ID: c1\r\nCSeq: 1 REGISTER\r\n";
    text += header + "\r\nContent-Length: 0\r\n\r\n";
    return text;
}

// "auth" is chosen whenever it is offered, in either order. "auth-int" is taken only when it
// stands alone, and no qop leaves the field empty. SHA-256 is unusable, a 401 holding only
// Proxy-Authenticate has no challenge to answer, and a 403 is not a challenge at all.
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
        // Nothing more is checked for an unusable challenge.
        if (!c.usable) continue;
        EXPECT_STREQ(ch.qop.GetUTF8(), c.qop);
        // The flags record which answer the challenge came from, and so which header Apply later
        // writes.
        EXPECT_EQ(ch.b401, c.status == 401);
        EXPECT_EQ(ch.b407, c.status == 407);
        EXPECT_STREQ(ch.realm.GetUTF8(), "r");
        EXPECT_STREQ(ch.nonce.GetUTF8(), "n");
    }
}

// A challenge with qop "auth" in the RFC example's realm. The proxy flag turns it into the 407
// form, which Apply answers with proxy credentials.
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

// Each block has a fresh authenticator over the shared counter. In the first, a second challenge
// without stale means the password was refused. In the second, stale with a new nonce is accepted
// once and Challenge() then holds "n2", but a second stale is refused. In the third, stale that
// names the nonce just tried is refused, since resending would draw the same answer.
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

// The state of one request over a chain of challenges: each step is one answer with its
// challenges ("407 realm nonce [stale]", several in one answer joined by " + "), and whether
// the request is resent; after the last step the resend carries credentials for these realms.
TEST(QspDigest, ChainOfChallengesAcrossRealms) {
    // The cases show several rules. Each realm under each header is answered once, stale renews
    // only its own realm and only once, and one refused challenge refuses the whole answer. In the
    // last case eight realms are accepted and the ninth is refused.
    struct Step {
        const char* challenges;
        bool resent;
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
        const char* carried;  // "header realm nonce" per credentials, in order, joined by " + "
    } cases[] = {
        {"two proxies of two realms",
         {{"407 enterprise e1", true}, {"407 provider p1", true}},
         "Proxy enterprise e1 + Proxy provider p1"},
        {"the same realm again refuses",
         {{"407 enterprise e1", true}, {"407 enterprise e2", false}},
         "Proxy enterprise e1"},
        {"a realm answered before refuses after another",
         {{"407 enterprise e1", true}, {"407 provider p1", true}, {"407 enterprise e2", false}},
         "Proxy enterprise e1 + Proxy provider p1"},
        {"stale renews its realm only",
         {{"407 enterprise e1", true}, {"407 provider p1", true}, {"407 enterprise e2 stale", true}},
         "Proxy enterprise e2 + Proxy provider p1"},
        {"stale once per realm",
         {{"407 enterprise e1", true},
          {"407 enterprise e2 stale", true},
          {"407 provider p1", true},
          {"407 provider p2 stale", true},
          {"407 enterprise e3 stale", false}},
         "Proxy enterprise e2 + Proxy provider p2"},
        {"stale with the nonce already tried refuses",
         {{"407 enterprise e1", true}, {"407 enterprise e1 stale", false}},
         "Proxy enterprise e1"},
        {"a proxy then the far end",
         {{"407 enterprise e1", true}, {"401 home h1", true}},
         "Www home h1 + Proxy enterprise e1"},
        {"one realm under both headers is two challenges",
         {{"401 shared s1", true}, {"407 shared s2", true}},
         "Www shared s1 + Proxy shared s2"},
        {"several in one answer",
         {{"407 enterprise e1 + 407 provider p1", true}},
         "Proxy enterprise e1 + Proxy provider p1"},
        {"one refused in an answer refuses all of it",
         {{"407 enterprise e1", true}, {"407 provider p1 + 407 enterprise e2", false}},
         "Proxy enterprise e1"},
        {"a chain without end stops",
         {{"407 r1 n1", true},
          {"407 r2 n2", true},
          {"407 r3 n3", true},
          {"407 r4 n4", true},
          {"407 r5 n5", true},
          {"407 r6 n6", true},
          {"407 r7 n7", true},
          {"407 r8 n8", true},
          {"407 r9 n9", false}},
         "Proxy r1 n1 + Proxy r2 n2 + Proxy r3 n3 + Proxy r4 n4 + Proxy r5 n5 + Proxy r6 n6 + Proxy r7 n7 + Proxy r8 "
         "n8"},
    };
    // Turns "407 realm nonce [stale]" into a challenge. With no fourth word, stale stays empty and
    // the challenge is not stale. The realm replaces Ch's default.
    auto challengeOf = [](const std::string& text) {
        std::istringstream in(text);
        int status = 0;
        std::string realm, nonce, stale;
        in >> status >> realm >> nonce >> stale;
        TQspDigestChallenge c = Ch(nonce.c_str(), stale == "stale", status == 407);
        c.realm = realm.c_str();
        return c;
    };
    // Splits on " + ". For "a + b": the separator is found at 1, so "a" is pushed and at becomes
    // 4. The next find gives npos, and substr(4, npos - 4) yields "b" because substr clamps the
    // count.
    auto split = [](const std::string& text) {
        std::vector<std::string> parts;
        for (size_t at = 0;;) {
            const size_t plus = text.find(" + ", at);
            parts.push_back(text.substr(at, plus - at));
            if (plus == std::string::npos) return parts;
            at = plus + 3;
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CQspDigestNonceCounter counter;
        // The second argument supplies the cnonce, fixed to the RFC example's value so Expected,
        // built from Rfc2617Example, reproduces each response.
        CQspDigestAuthenticator auth(&counter, [] { return CLbString("0a4f113b"); });
        for (const Step& step : c.steps) {
            std::vector<TQspDigestChallenge> challenges;
            for (const std::string& one : split(step.challenges)) challenges.push_back(challengeOf(one));
            // All challenges of one answer go to Accept together, which is how "one refused in an
            // answer refuses all of it" is checked.
            EXPECT_EQ(auth.Accept(challenges), step.resent) << step.challenges;
        }
        CQspSIPMessage request(CQspSIPMessage::eInvite, CQspSIPURL(CLbString("sip:bob@far.test")));
        auth.Apply(&request, "Mufasa", "Circle Of Life");
        std::vector<std::string> carried;
        // Non-proxy credentials are read before proxy ones, each by rising index until
        // GetCredentials returns null. That, not the order of arrival, is why "Www home h1"
        // precedes "Proxy enterprise e1".
        for (const bool proxy : {false, true}) {
            for (size_t i = 0; const auto* cred = request.GetCredentials(proxy, i); ++i) {
                carried.push_back(std::string(proxy ? "Proxy " : "Www ") + cred->realm.GetUTF8() + " " +
                                  cred->nonce.GetUTF8());
                // Each is the digest of its own realm and nonce.
                TQspDigestInput in = Rfc2617Example();
                in.realm = cred->realm;
                in.nonce = cred->nonce;
                in.method = "INVITE";
                in.uri = "sip:bob@far.test";
                // nc is taken from the credential itself, because the count depends on how often
                // that nonce was used.
                in.nc = cred->nc;
                EXPECT_EQ(std::string(cred->response.GetUTF8()), Expected(in, "")) << carried.back();
            }
        }
        EXPECT_EQ(carried, split(c.carried));
    }
}

// The challenges of one answer as the parser keeps them: one per header, the first usable one of
// each realm, an algorithm we do not speak passed over for the next of its realm.
TEST(QspDigest, ReadEveryChallengeOfAnAnswer) {
    const struct {
        const char* name;
        int status;
        std::vector<std::string> headers;
        const char* read;  // "realm nonce algorithm" per challenge, joined by " + "; "" for none
    } cases[] = {
        {"two proxies' challenges gathered by a fork",
         407,
         {"Proxy-Authenticate: Digest realm=\"a\", nonce=\"n1\"",
          "Proxy-Authenticate: Digest realm=\"b\", nonce=\"n2\", algorithm=MD5"},
         "a n1  + b n2 MD5"},
        {"one realm by algorithm, ours second",
         401,
         {"WWW-Authenticate: Digest realm=\"a\", nonce=\"n1\", algorithm=SHA-256",
          "WWW-Authenticate: Digest realm=\"a\", nonce=\"n2\", algorithm=MD5"},
         "a n2 MD5"},
        {"one realm twice: the first",
         401,
         {"WWW-Authenticate: Digest realm=\"a\", nonce=\"n1\"", "WWW-Authenticate: Digest realm=\"a\", nonce=\"n2\""},
         "a n1 "},
        {"none usable", 401, {"WWW-Authenticate: Digest realm=\"a\", nonce=\"n1\", algorithm=SHA-256"}, ""},
        {"the other header's challenge is not ours to answer",
         401,
         {"Proxy-Authenticate: Digest realm=\"a\", nonce=\"n1\"", "WWW-Authenticate: Digest realm=\"b\", nonce=\"n2\""},
         "b n2 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string headers;
        for (const std::string& h : c.headers) headers += (headers.empty() ? "" : "\r\n") + h;
        auto msg = Parse(Challenge(c.status, headers));
        std::vector<TQspDigestChallenge> read;
        // The function returns true exactly when some challenge was read, so the case's
        // expectation is whether its text is non-empty.
        EXPECT_EQ(QspReadDigestChallenges(*msg, &read), *c.read != 0);
        std::string got;
        for (const TQspDigestChallenge& ch : read) {
            // A challenge with no algorithm yields an empty string here, which leaves the double
            // space in "a n1  + b n2 MD5" and the trailing space in "a n1 ".
            got += std::string(got.empty() ? "" : " + ") + ch.realm.GetUTF8() + " " + ch.nonce.GetUTF8() + " " +
                   ch.algorithm.GetUTF8();
            EXPECT_EQ(ch.b407, c.status == 407);
        }
        EXPECT_EQ(got, c.read);
    }
    // More challenge headers than a message keeps: the rest are not read, and the message still is.
    std::string many;
    // 40 headers with realms r0 to r39, more than kMaxDigestRecords. The message must still parse
    // as valid and keep only that many.
    for (int i = 0; i < 40; ++i)
        many += std::string(i ? "\r\n" : "") + "Proxy-Authenticate: Digest realm=\"r" + std::to_string(i) +
                "\", nonce=\"n\"";
    auto msg = Parse(Challenge(407, many));
    EXPECT_EQ(msg->ChallengeCount(true), CQspSIPMessage::kMaxDigestRecords);
    std::vector<TQspDigestChallenge> read;
    ASSERT_TRUE(QspReadDigestChallenges(*msg, &read));
    EXPECT_EQ(read.size(), CQspSIPMessage::kMaxDigestRecords);
}

// A proxy challenge, answered by three Applys under one nonce. The count rises as eight hex
// digits, from 00000001 to 00000003. Each credential goes under the proxy header only and names
// the request URI.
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

    // An ACK gets no credentials from Apply, even with an accepted challenge held.
    CQspSIPMessage ack(CQspSIPMessage::eAck, CQspSIPURL(CLbString("sip:host.com")));
    auth.Apply(&ack, "Mufasa", "Circle Of Life");
    EXPECT_EQ(ack.GetCredentials(true), nullptr);
}

// NewCnonce gives 32 upper-case hex digits, and two calls in a row must differ.
TEST(QspDigest, NewCnonceIs32UpperHexDigits) {
    const CLbString a = CQspDigestAuthenticator::NewCnonce();
    ASSERT_EQ(a.GetLength(), 32);
    for (int i = 0; i < 32; ++i) EXPECT_NE(std::string("0123456789ABCDEF").find(a.GetAt(i)), std::string::npos);
    EXPECT_NE(a, CQspDigestAuthenticator::NewCnonce());
}

}  // namespace
