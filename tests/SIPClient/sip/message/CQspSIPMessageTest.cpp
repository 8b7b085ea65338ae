/*
 * Checks CQspSIPMessage from both sides: text goes in through the constructor taking bytes and a
 * length (wrapped by Parsed), and coming out as fields, accessors or a refusal seen through
 * IsInvalid and GetInvalidReason; messages built in code go out through Write (wrapped by Written)
 * and are searched or parsed again. The fixed bounds (kMaxHeaderLineBytes, kMaxHeaderLines,
 * kMaxListEntries, kMaxMessageBytes, CQspSIPURL::kMaxParameters) are pushed one past each limit. A
 * round trip requires a parsed message to write the very text it came from once the fields the
 * parser does not keep are restored. The last test installs a capturing error sink, resetting the
 * peer log limit before parsing and the loaded sink after it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Lb/LbUtils/LbErrorSink.h"
#include "Lb/LbUtils/LbPeerLogLimit.h"
#include "SIPClient/sip/message/CQspSIPMessage.h"
#include "support/LbText.h"

namespace {

using vtest::Str;

// Write hands back a buffer and its length; the copy is taken by length so NUL and high bytes in a
// body survive, the byte one past the length must be a terminating NUL, and the buffer is released
// with QspFreeSIPMessageText.
std::string Written(const CQspSIPMessage& m) {
    char* buffer = nullptr;
    uint32_t length = 0;
    EXPECT_TRUE(m.Write(&buffer, &length));
    std::string text(buffer, length);
    EXPECT_EQ(buffer[length], 0);
    QspFreeSIPMessageText(buffer);
    return text;
}

// The size, not strlen, is passed, so a test string holding NUL bytes reaches the parser whole.
struct Parsed {
    explicit Parsed(const std::string& text) : m(text.data(), static_cast<uint32_t>(text.size())) {}
    CQspSIPMessage m;
};

// The head stops before Content-Length and the blank line, so each test appends both with the body
// length it chooses.
const std::string kInviteHead =
    "INVITE sip:bob@biloxi.example.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP pc33.atlanta.example.com:5060;branch=z9hG4bK776asdhds;rport\r\n"
    "Max-Forwards: 70\r\n"
    "To: Bob <sip:bob@biloxi.example.com>\r\n"
    "From: \"Alice\" <sip:alice@atlanta.example.com>;tag=1928301774\r\n"
    "Call-ID: a84b4c76e66710@pc33.atlanta.example.com\r\n"
    "CSeq: 314159 INVITE\r\n"
    "Contact: <sip:alice@pc33.atlanta.example.com>\r\n"
    "Content-Type: application/sdp\r\n";

TEST(CQspSIPMessage, ParsesATypicalInvite) {
    std::string body = "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\n";
    // Content-Length is the body's own size: 5 bytes for "v=0" with its CRLF plus 26 for the o=
    // line, so 31.
    Parsed p(kInviteHead + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    const CQspSIPMessage& m = p.m;
    ASSERT_FALSE(m.IsInvalid()) << m.GetInvalidReason();
    EXPECT_TRUE(m.m_bRequest);
    EXPECT_EQ(m.m_eMethod, CQspSIPMessage::eInvite);
    EXPECT_EQ(Str(m.m_requestURI.GetURL()), "sip:bob@biloxi.example.com");
    EXPECT_EQ(m.m_nMaxForwards, 70u);
    EXPECT_EQ(Str(m.To().GetDisplayName()), "Bob");
    EXPECT_EQ(Str(m.From().GetTag()), "1928301774");
    EXPECT_EQ(Str(m.m_strCallID), "a84b4c76e66710@pc33.atlanta.example.com");
    EXPECT_EQ(m.m_nCSeq, 314159u);
    EXPECT_EQ(m.m_eCSeqMethod, CQspSIPMessage::eInvite);
    EXPECT_TRUE(m.m_bBodyIsSDP);
    EXPECT_EQ(Str(m.m_strTextBody), body);
    EXPECT_EQ(m.m_nBodyLength, body.size());
    CQspSIPURL via;
    // The top Via is copied into a URL: the sent-by host and port become the host and port parts,
    // the last word of SIP/2.0/UDP becomes the transport part, and the bare rport is found only
    // when HasParameter's second argument is true.
    m.GetTopVia(&via);
    EXPECT_EQ(Str(via.GetPart(eQspURLHost)), "pc33.atlanta.example.com");
    EXPECT_EQ(Str(via.GetPart(eQspURLPort)), "5060");
    EXPECT_EQ(Str(via.GetParameter("branch")), "z9hG4bK776asdhds");
    EXPECT_TRUE(via.HasParameter("rport", true));
    EXPECT_EQ(Str(via.GetPart(eQspURLTransport)), "UDP");
    EXPECT_TRUE(m.HasMandatoryHeaders());
}

struct StartLineCase {
    const char* text;
    bool valid;
};

TEST(CQspSIPMessage, StartLines) {
    // A status code needs the space after it but may have an empty reason; codes 100 to 699 pass,
    // 99 and 700 do not; 4294967496 is 2^32 + 200 and must be refused rather than read as 200
    // after wrapping. A response line may end without CRLF, a request line may not; the method is
    // matched in any case, but the version and the sip scheme are not; one space separates each
    // part, and bare LF line ends are accepted.
    const StartLineCase cases[] = {
        {"SIP/2.0 200 OK\r\n\r\n", true},
        {"SIP/2.0 200 \r\n\r\n", true},
        {"SIP/2.0 200\r\n\r\n", false},
        {"sip/2.0 200 OK\r\n\r\n", false},
        {"SIP/2.0 99 Low\r\n\r\n", false},
        {"SIP/2.0 700 High\r\n\r\n", false},
        {"SIP/2.0 100 Trying\r\n\r\n", true},
        {"SIP/2.0 699 X\r\n\r\n", true},
        {"SIP/2.0 2x0 OK\r\n\r\n", false},
        {"SIP/2.0 4294967496 OK\r\n\r\n", false},
        {"SIP/2.0 200 OK", true},
        {"invite sip:a@b SIP/2.0\r\n\r\n", true},
        {"INVITE sip:a@b SIP/2.0 \r\n\r\n", false},
        {"INVITE sip:a@b SIP/2.0", false},
        {"INVITE sip:a@b SIP/20\r\n\r\n", false},
        {"INVITE  sip:a@b SIP/2.0\r\n\r\n", false},
        {"INVITE SIP:a@b SIP/2.0\r\n\r\n", false},
        {"INVITE tel:+1234 SIP/2.0\r\n\r\n", false},
        {"INVITE sip:a@b sip/2.0\r\n\r\n", false},
        {"INVITEsip:a@b SIP/2.0\r\n\r\n", false},
        {"INVITE", false},
        {"", false},
        {"NEWMETHOD sip:a@b SIP/2.0\n\n", true},
        {"IN\"VITE sip:a@b SIP/2.0\r\n\r\n", false},
    };
    for (const StartLineCase& c : cases) {
        Parsed p(c.text);
        // Validity must match the row, and a refused line must always carry a non-empty reason.
        EXPECT_EQ(!p.m.IsInvalid(), c.valid) << c.text << " / " << p.m.GetInvalidReason();
        if (p.m.IsInvalid()) {
            EXPECT_STRNE(p.m.GetInvalidReason(), "") << c.text;
        }
    }
    // The method token is matched without regard to case, while an unknown token keeps its text
    // under eUnknown.
    Parsed lower("invite sip:a@b SIP/2.0\r\n\r\n");
    EXPECT_EQ(lower.m.m_eMethod, CQspSIPMessage::eInvite);
    Parsed unknown("NEWMETHOD sip:a@b SIP/2.0\n\n");
    EXPECT_EQ(unknown.m.m_eMethod, CQspSIPMessage::eUnknown);
    EXPECT_EQ(Str(unknown.m.m_strMethodText), "NEWMETHOD");
    Parsed reason("SIP/2.0 486 Busy Here\r\n\r\n");
    // The reason phrase is everything after the code and its space, inner spaces included.
    EXPECT_EQ(Str(reason.m.m_strReasonPhrase), "Busy Here");
}

// A reason phrase is shown and logged wherever it goes: it is kept to 128 characters where it
// comes in, a longer one cut before a character that would pass the bound and marked "...", never
// inside a UTF-8 sequence. A byte that starts no valid sequence counts as one character.
TEST(CQspSIPMessage, ReasonPhraseCutToItsBound) {
    const std::string e = "\xC3\xA9";             // U+00E9, two bytes
    const std::string clef = "\xF0\x9D\x84\x9E";  // U+1D11E, four bytes
    auto times = [](const std::string& s, size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i) out += s;
        return out;
    };
    struct TCase {
        const char* name;
        std::string phrase;
        std::string kept;
    };
    const std::vector<TCase> cases = {
        {"short", "Busy Here", "Busy Here"},
        {"empty", "", ""},
        {"exactly the bound", std::string(128, 'a'), std::string(128, 'a')},
        {"one past the bound", std::string(129, 'a'), std::string(125, 'a') + "..."},
        {"64 KB", std::string(64000, 'b'), std::string(125, 'b') + "..."},
        {"two-byte characters at the bound", times(e, 128), times(e, 128)},
        {"two-byte characters past it", times(e, 129), times(e, 125) + "..."},
        {"four-byte characters past it", times(clef, 200), times(clef, 125) + "..."},
        {"a sequence across the cut", std::string(124, 'c') + clef + std::string(10, 'c'),
         std::string(124, 'c') + clef + "..."},
        {"stray continuation bytes count one each", std::string(300, '\x80'), std::string(125, '\x80') + "..."},
        {"a lead byte whose sequence ends early", std::string(124, 'd') + "\xE2\x82" + std::string(10, 'd'),
         std::string(124, 'd') + "\xE2..."},
    };
    for (const TCase& c : cases) {
        // Each phrase sits in a full response with a Call-ID after it, so cutting the phrase must
        // not stop the reading of later lines.
        Parsed response("SIP/2.0 486 " + c.phrase + "\r\nCall-ID: x\r\n\r\n");
        ASSERT_FALSE(response.m.IsInvalid()) << c.name << ": " << response.m.GetInvalidReason();
        const std::string kept = Str(response.m.m_strReasonPhrase);
        // Compared whole, printed by its length and ends: a failure must not print 64 KB.
        EXPECT_TRUE(kept == c.kept) << c.name << ": kept " << kept.size() << " bytes ending \""
                                    << kept.substr(kept.size() > 8 ? kept.size() - 8 : 0) << "\", not "
                                    << c.kept.size();
        // The Call-ID after even the 64000-byte phrase must still be read.
        EXPECT_EQ(Str(response.m.m_strCallID), "x") << c.name;
        // A transfer's status comes as a message fragment in a NOTIFY: read the same way.
        Parsed fragment("SIP/2.0 503 " + c.phrase + "\r\n");
        EXPECT_TRUE(Str(fragment.m.m_strReasonPhrase) == c.kept) << c.name;
    }
}

TEST(CQspSIPMessage, HeaderLinesFoldingAndWhitespace) {
    Parsed p(
        "OPTIONS sip:a@b SIP/2.0\r\n"
        "Subject:   two    words  \r\n"
        "Organization: first\r\n second\r\n\tthird\r\n"
        "X-Unknown: whatever\r\n"
        "Event:\r\n"
        " presence\r\n"
        "Via : SIP/2.0/UDP h\r\n"
        "Call-ID: after-the-bad-line\r\n\r\n");
    ASSERT_FALSE(p.m.IsInvalid());
    // Runs of spaces inside a value become one and leading and trailing ones are dropped.
    EXPECT_EQ(Str(p.m.m_strSubject), "two words");
    // A line starting with a space or tab continues the previous one, joined by a single space.
    EXPECT_EQ(Str(p.m.m_strOrganization), "first second third");
    // An empty value folded onto the next line still yields the folded text.
    EXPECT_EQ(Str(p.m.m_strEvent), "presence");
    EXPECT_FALSE(p.m.HasVia());  // a space before the colon ends the headers
    // The Call-ID after the bad Via line is never read, yet the message stays valid: headers
    // simply ended there.
    EXPECT_EQ(Str(p.m.m_strCallID), "");
}

TEST(CQspSIPMessage, ContentLengthRules) {
    struct Case {
        std::string text;
        bool valid;
        std::string body;
    } cases[] = {
        {"SIP/2.0 200 OK\r\nContent-Length: 5\r\n\r\nhello", true, "hello"},
        {"SIP/2.0 200 OK\r\nl: 3\r\n\r\nhello", true, "hel"},
        {"SIP/2.0 200 OK\r\nContent-Length: 0\r\n\r\nhello", true, ""},
        {"SIP/2.0 200 OK\r\n\r\nhello", true, ""},
        {"SIP/2.0 200 OK\r\nContent-Length: 10\r\n\r\nhello", false, ""},
        {"SIP/2.0 200 OK\r\nContent-Length: 99999999999\r\n\r\nhello", false, ""},
        {"SIP/2.0 200 OK\r\nContent-Length: -1\r\n\r\nhello", false, ""},
        {"SIP/2.0 200 OK\r\nContent-Length: five\r\n\r\nhello", false, ""},
        {"SIP/2.0 200 OK\r\nContent-Length: 5\r\nl: 4\r\n\r\nhello", false, ""},
        {"SIP/2.0 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nhello", true, "hello"},
        {std::string("SIP/2.0 200 OK\r\nContent-Length: 5\r\n\r\nhe\0lo", 41), false, ""},
        {std::string("SIP/2.0 200 OK\r\nCall-ID: a\0b\r\n\r\n", 33), false, ""},
    };
    for (const Case& c : cases) {
        Parsed p(c.text);
        EXPECT_EQ(!p.m.IsInvalid(), c.valid) << c.text;
        EXPECT_EQ(Str(p.m.m_strTextBody), c.body) << c.text;
    }
}

TEST(CQspSIPMessage, BinaryBodyKeepsItsBytes) {
    std::string text =
        std::string("MESSAGE sip:a@b SIP/2.0\r\nContent-Type: application/sms\r\nContent-Length: 4\r\n\r\n") +
        std::string("\x01\0\xff\x02", 4);
    Parsed p(text);
    ASSERT_FALSE(p.m.IsInvalid()) << p.m.GetInvalidReason();
    const char* bytes = nullptr;
    uint32_t length = 0;
    // GetBody hands out a pointer and a length, so bytes such as NUL or 0xFF are kept exactly.
    p.m.GetBody(&bytes, &length);
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(std::string(bytes, 4), std::string("\x01\0\xff\x02", 4));
    std::string written = Written(p.m);
    // The body is the last part of the written text, so its final four bytes must be the same
    // four.
    EXPECT_EQ(written.substr(written.size() - 4), std::string("\x01\0\xff\x02", 4));
}

TEST(CQspSIPMessage, ContactsSortedByQAndBadEntriesDropped) {
    Parsed p(
        "REGISTER sip:b SIP/2.0\r\n"
        "m: <sip:a@h>;q=0.1, <sip:b@h>;q=0.9\r\n"
        "Contact: <sip:c@h>, <sip:>, <sip:d@h>;q=0.9;expires=30\r\n\r\n");
    ASSERT_FALSE(p.m.IsInvalid());
    std::string order;
    for (auto* n = p.m.Contacts().GetHeadPosition(); n != nullptr; n = n->pNext)
        order += Str(n->value->URL().GetPart(eQspURLUser));
    // The compact m line and the Contact line form one list; <sip:> is dropped; higher q comes
    // first, b and d tie at 0.9 and keep their arrival order, c without q falls between 0.9 and
    // 0.1.
    EXPECT_EQ(order, "bdca");
    uint32_t expires = 0;
    // 30 is d's expires parameter, the only one in the list.
    EXPECT_TRUE(p.m.GetContactExpires(&expires));
    EXPECT_EQ(expires, 30u);

    Parsed q("REGISTER sip:b SIP/2.0\r\nContact: <sip:x@h>;q=0.5, <sip:y@h>;q=1.0, <sip:z@h>\r\n\r\n");
    order.clear();
    for (auto* n = q.m.Contacts().GetHeadPosition(); n != nullptr; n = n->pNext)
        order += Str(n->value->URL().GetPart(eQspURLUser));
    // A contact with no q comes after x at q=0.5 here.
    EXPECT_EQ(order, "yxz");
}

TEST(CQspSIPMessage, ViaEntries) {
    Parsed p(
        "SIP/2.0 200 OK\r\n"
        "Via: SIP/2.0/UDP 192.0.2.1:5062;branch=z9hG4bKa;rport=5062;received=192.0.2.9, SIP/2.0/TCP proxy.example\r\n"
        "v: SIP/2.0/UDP third.example;branch=z9hG4bKc\r\n"
        "Via: X/1/UDP dropped.example\r\n\r\n");
    ASSERT_FALSE(p.m.IsInvalid());
    CQspSIPURLList vias;
    p.m.GetVias(&vias);
    // Three entries: the two comma-separated ones on the first line and the compact v line; the
    // X/1 one is dropped.
    ASSERT_EQ(vias.GetCount(), 3u);
    auto* n = vias.GetHeadPosition();
    EXPECT_EQ(Str(n->value.GetPart(eQspURLHost)), "192.0.2.1");
    EXPECT_EQ(Str(n->value.GetPart(eQspURLPort)), "5062");
    EXPECT_EQ(Str(n->value.GetParameter("received")), "192.0.2.9");
    n = n->pNext;
    EXPECT_EQ(Str(n->value.GetPart(eQspURLTransport)), "TCP");
    EXPECT_EQ(Str(n->value.GetPart(eQspURLHost)), "proxy.example");
    std::string written = Written(p.m);
    // Each entry is written on its own Via line, parameters in the order they arrived.
    EXPECT_NE(written.find("Via: SIP/2.0/UDP 192.0.2.1:5062;branch=z9hG4bKa;rport=5062;received=192.0.2.9\r\n"),
              std::string::npos)
        << written;
    EXPECT_NE(written.find("Via: SIP/2.0/TCP proxy.example\r\n"), std::string::npos) << written;
}

// A Via's parameters keep the order and values they arrive with, the default ttl and the
// transport after them, whether the sent-by reads in one go or part by part (escapes,
// repeated names, a given ttl or transport).
TEST(CQspSIPMessage, ViaParametersInArrivalOrder) {
    struct Case {
        const char* via;
        const char* params;  // name=value in the URI's order
    };
    // A bare rport gets an empty value; ttl=1 and the transport are added after the given
    // parameters when absent; a given transport keeps its place but takes the sent-protocol's word
    // (sctp becomes TCP); a given ttl is kept; escapes are decoded as the expected value shows; a
    // name repeated in another case keeps its first place with the later value; spaces before a
    // semicolon are allowed.
    const Case cases[] = {
        {"SIP/2.0/UDP h:5060;branch=z9;rport", "branch=z9;rport=;ttl=1;transport=UDP"},
        {"SIP/2.0/TCP h;transport=sctp;branch=b", "transport=TCP;branch=b;ttl=1"},
        {"SIP/2.0/UDP h;x=%41;branch=b", "x=A;branch=b;ttl=1;transport=UDP"},
        {"SIP/2.0/UDP h;ttl=5", "ttl=5;transport=UDP"},
        {"SIP/2.0/UDP h;a=1;A=2", "a=2;ttl=1;transport=UDP"},
        {"SIP/2.0/TLS h ;lr ;x=1", "lr=;x=1;ttl=1;transport=TLS"},
    };
    for (const Case& c : cases) {
        Parsed p(std::string("SIP/2.0 200 OK\r\nVia: ") + c.via + "\r\n\r\n");
        ASSERT_EQ(p.m.Vias().GetCount(), 1u) << c.via;
        const CQspSIPURL& via = p.m.Vias().GetHeadPosition()->value;
        std::string params;
        for (uint32_t i = 0; i < via.GetParameterCount(); ++i) {
            if (i != 0) params += ';';
            params += std::string(via.GetParameterName(i)) + "=" + std::string(via.GetParameterValue(i));
        }
        EXPECT_EQ(params, c.params) << c.via;
        // The host reads as "h" in every row, even with a space before the first semicolon.
        EXPECT_EQ(via.HostView(), "h") << c.via;
    }
}

TEST(CQspSIPMessage, DigestChallengeAndSubscriptionState) {
    // The challenge folds onto a second line, escapes a quote inside the nonce, spells stale in
    // capitals, and quotes a qop that holds a comma; the Proxy-Authenticate separates its
    // parameters by a space only, and both must still be read.
    Parsed p(
        "SIP/2.0 401 Unauthorized\r\n"
        "WWW-Authenticate: Digest realm=\"atlanta.example\", nonce=\"ab\\\"c\",\r\n"
        "  stale=TRUE, qop=\"auth,auth-int\", algorithm=MD5, opaque=\"\"\r\n"
        "Proxy-Authenticate: Digest realm=x nonce=1\r\n"
        "Subscription-State: active;expires=600;reason=\"timeout\"\r\n\r\n");
    ASSERT_FALSE(p.m.IsInvalid());
    CLbString realm, domain, nonce, opaque, algorithm, qop;
    bool stalePresent = false, stale = false;
    ASSERT_TRUE(p.m.GetWWWAuthenticate(&realm, &domain, &nonce, &opaque, &stalePresent, &stale, &algorithm, &qop));
    EXPECT_EQ(Str(realm), "atlanta.example");
    EXPECT_EQ(Str(nonce), "ab\"c");
    EXPECT_TRUE(stalePresent);
    EXPECT_TRUE(stale);
    EXPECT_EQ(Str(qop), "auth,auth-int");
    EXPECT_EQ(Str(algorithm), "MD5");
    ASSERT_TRUE(p.m.GetProxyAuthenticate(&realm, &domain, &nonce, &opaque, &stalePresent, &stale, &algorithm, &qop));
    EXPECT_EQ(Str(realm), "x");
    EXPECT_EQ(Str(nonce), "1");

    bool present = false;
    CLbString state, expiresText, reason, retryText;
    uint32_t expires = 0, retry = 0;
    p.m.GetSubscriptionState(&present, &state, &expires, &expiresText, &reason, &retry, &retryText);
    EXPECT_TRUE(present);
    EXPECT_EQ(Str(state), "");  // the word is not kept
    EXPECT_EQ(expires, 600u);
    EXPECT_EQ(Str(expiresText), "600");
    // The quotes around the reason are removed.
    EXPECT_EQ(Str(reason), "timeout");
}

TEST(CQspSIPMessage, ReplacesAndUnknownCSeqMethod) {
    Parsed p(
        "INVITE sip:a@b SIP/2.0\r\n"
        "Replaces: 425928@bobster.example.org;to-tag=7743;from-tag=6472\r\n"
        "CSeq: 7 FROBNICATE\r\n\r\n");
    ASSERT_FALSE(p.m.IsInvalid());
    EXPECT_EQ(Str(p.m.m_replaces.CallID()), "425928@bobster.example.org");
    EXPECT_EQ(Str(p.m.m_replaces.ToTag()), "7743");
    EXPECT_EQ(Str(p.m.m_replaces.FromTag()), "6472");
    EXPECT_EQ(p.m.m_eCSeqMethod, CQspSIPMessage::eUnknown);
    // An unknown CSeq method keeps its text under eUnknown and is written back unchanged.
    EXPECT_EQ(Str(p.m.m_strCSeqMethodText), "FROBNICATE");
    std::string written = Written(p.m);
    EXPECT_NE(written.find("CSeq: 7 FROBNICATE\r\n"), std::string::npos);
    EXPECT_NE(written.find("Replaces: 425928@bobster.example.org;to-tag=7743;from-tag=6472\r\n"), std::string::npos);
}

// Every Require header counts (RFC 3261 7.3.1); Unsupported and Warning are a response's.
TEST(CQspSIPMessage, RequireListsJoinAndRefusalHeadersAreWrittenOnlyInResponses) {
    Parsed p(
        "OPTIONS sip:a@b SIP/2.0\r\n"
        "Require: 100rel\r\n"
        "require:   timer ,  x-nosuch\r\n"
        "Require:\r\n"
        "CSeq: 7 OPTIONS\r\n\r\n");
    ASSERT_FALSE(p.m.IsInvalid());
    // All Require lines are joined with ", " in arrival order; leading spaces are dropped, the run
    // of spaces before x-nosuch becomes one, the one before the comma stays, and the empty line
    // adds nothing.
    EXPECT_EQ(Str(p.m.m_strRequire), "100rel, timer , x-nosuch");

    // The constructor taking a status code builds a response, which writes Unsupported and
    // Warning; the request built from a method and URI below holds the same fields but must write
    // neither.
    CQspSIPMessage response(420);
    response.m_strUnsupported = "x-nosuch";
    response.m_strWarning = "305 host \"Incompatible media format\"";
    std::string text = Written(response);
    EXPECT_NE(text.find("\r\nUnsupported: x-nosuch\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\nWarning: 305 host \"Incompatible media format\"\r\n"), std::string::npos) << text;
    CQspSIPURL uri;
    uri.Parse("sip:bob@b");
    CQspSIPMessage request(CQspSIPMessage::eOptions, uri);
    request.m_strUnsupported = "x-nosuch";
    request.m_strWarning = "305 host";
    text = Written(request);
    EXPECT_EQ(text.find("Unsupported"), std::string::npos);
    EXPECT_EQ(text.find("Warning"), std::string::npos);
}

TEST(CQspSIPMessage, BoundsRefuseInsteadOfTruncating) {
    // Each message goes one past a single bound and must be refused rather than cut: a line one
    // byte too long, one header line too many, one contact too many, one URI parameter too many
    // (with its own reason) and one byte past the message size.
    std::string longLine =
        "OPTIONS sip:a@b SIP/2.0\r\nSubject: " + std::string(CQspSIPMessage::kMaxHeaderLineBytes + 1, 'x') + "\r\n\r\n";
    EXPECT_TRUE(Parsed(longLine).m.IsInvalid());
    std::string many = "OPTIONS sip:a@b SIP/2.0\r\n";
    for (uint32_t i = 0; i <= CQspSIPMessage::kMaxHeaderLines; ++i) many += "X-H: 1\r\n";
    EXPECT_TRUE(Parsed(many + "\r\n").m.IsInvalid());
    std::string contacts = "REGISTER sip:a@b SIP/2.0\r\nContact: ";
    for (uint32_t i = 0; i <= CQspSIPMessage::kMaxListEntries; ++i) contacts += "<sip:u" + std::to_string(i) + "@h>,";
    EXPECT_TRUE(Parsed(contacts + "\r\n\r\n").m.IsInvalid());
    std::string params = "OPTIONS sip:a@b SIP/2.0\r\nTo: <sip:a@b";
    for (uint32_t i = 0; i <= CQspSIPURL::kMaxParameters; ++i) params += ";p" + std::to_string(i);
    Parsed overParams(params + ">\r\n\r\n");
    EXPECT_TRUE(overParams.m.IsInvalid());
    EXPECT_STREQ(overParams.m.GetInvalidReason(), "URI past its bounds");
    std::string big(CQspSIPMessage::kMaxMessageBytes + 1, 'x');
    EXPECT_TRUE(Parsed(big).m.IsInvalid());
}

// A Replaces names one dialog, and only in an INVITE (RFC 3891 3).
TEST(CQspSIPMessage, ReplacesOnceAndOnlyInAnInvite) {
    const std::string value = "Replaces: c1@h;to-tag=a;from-tag=b\r\n";
    const struct {
        const char* name;
        std::string text;
        const char* refusal;  // null: read
    } cases[] = {
        {"one in an INVITE", "INVITE sip:a@b SIP/2.0\r\n" + value + "\r\n", nullptr},
        {"two lines", "INVITE sip:a@b SIP/2.0\r\n" + value + value + "\r\n", "more than one Replaces header"},
        {"a list", "INVITE sip:a@b SIP/2.0\r\nReplaces: c1@h;to-tag=a;from-tag=b, c2@h\r\n\r\n",
         "more than one Replaces header"},
        {"in an OPTIONS", "OPTIONS sip:a@b SIP/2.0\r\n" + value + "\r\n",
         "Replaces header in a request other than INVITE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Parsed p(c.text);
        EXPECT_EQ(p.m.IsInvalid(), c.refusal != nullptr);
        if (c.refusal != nullptr) EXPECT_STREQ(p.m.GetInvalidReason(), c.refusal);
        else EXPECT_EQ(Str(p.m.m_replaces.GetText()), "c1@h;to-tag=a;from-tag=b");
    }
}

// Values of headers the model does not hold are only walked, not read: the walk must refuse
// a line, or end the header section, exactly where reading the same value under a held
// header's name does.
TEST(CQspSIPMessage, UnknownHeaderLinesEndOrRefuseLikeHeldOnes) {
    enum TOutcome { eReadsOn, eEndsHeaders, eRefused };
    struct TCase {
        const char* name;
        std::string value;
        TOutcome outcome;
        const char* reason;
    };
    // The value alone is kMaxHeaderLineBytes plus two quote bytes, so only the whole unfolded line
    // passes the bound.
    const std::string longQuoted = "\"" + std::string(CQspSIPMessage::kMaxHeaderLineBytes, 'q') + "\"";
    const std::vector<TCase> cases = {
        {"plain", "a b", eReadsOn, ""},
        {"quoted with pair and comma", "Digest realm=\"a\\\"b, c\", nc=1", eReadsOn, ""},
        {"fold outside a string", "a\r\n  b", eReadsOn, ""},
        {"fold inside a string", "\"a\r\n\tb\"", eReadsOn, ""},
        {"control byte outside a string", std::string("a\x01b"), eReadsOn, ""},
        {"TAB inside a string", "\"a\tb\"", eReadsOn, ""},
        {"control byte inside a string", std::string("\"a\x01b\""), eEndsHeaders, ""},
        {"backslash before a high byte", std::string("\"a\\\xC3\xA9\""), eEndsHeaders, ""},
        {"NUL outside a string", std::string("a\0b", 3), eRefused, "NUL byte in the header section"},
        {"NUL inside a string", std::string("\"a\0b\"", 5), eRefused, "NUL byte in the header section"},
        {"line end inside a string", "\"a\r\nCall-ID: injected\"", eRefused, "line break inside a quoted string"},
        {"escaped line end", "\"a\\\r\n b\"", eRefused, "line break escaped inside a quoted string"},
        {"too long once unfolded", longQuoted, eRefused, "header line too long"},
        {"too long before a NUL", std::string(CQspSIPMessage::kMaxHeaderLineBytes + 1, 'x') + std::string("\0", 1),
         eRefused, "header line too long"},
    };
    for (const TCase& c : cases) {
        // The same value is tried under a name the model does not hold and under Subject, which it
        // reads; both must end the same way.
        for (const char* header : {"X-Unknown", "Subject"}) {
            SCOPED_TRACE(std::string(c.name) + " in " + header);
            Parsed p("OPTIONS sip:a@b SIP/2.0\r\n" + std::string(header) + ": " + c.value +
                     "\r\nCall-ID: after\r\n\r\n");
            EXPECT_EQ(p.m.IsInvalid(), c.outcome == eRefused);
            // A message that is not refused gives an empty reason, so one comparison covers all
            // three outcomes.
            EXPECT_STREQ(p.m.GetInvalidReason(), c.reason);
            if (c.outcome != eRefused) {
                // A value that ends the headers leaves the message valid but the Call-ID after it
                // unread.
                EXPECT_EQ(Str(p.m.m_strCallID), c.outcome == eReadsOn ? "after" : "");
            }
        }
    }
}

TEST(CQspSIPMessage, ReasonPhrasesAndCanonicalCodes) {
    EXPECT_EQ(Str(CQspSIPMessage::GetReasonPhrase(201)), "");
    // 201 has no phrase of its own; QspCanonicalStatusCode maps it to 299 and codes outside 100 to
    // 699 to 0.
    EXPECT_EQ(QspCanonicalStatusCode(201), 299u);
    EXPECT_EQ(QspCanonicalStatusCode(99), 0u);
    EXPECT_EQ(QspCanonicalStatusCode(700), 0u);
    struct Case {
        uint32_t code;
        const char* line;
    } cases[] = {{201, "SIP/2.0 201 Ok\r\n"},
                 {250, "SIP/2.0 250 Ok\r\n"},
                 {183, "SIP/2.0 183 Session Progess\r\n"},
                 {450, "SIP/2.0 450 Unknown error\r\n"},
                 {486, "SIP/2.0 486 Busy\r\n"},
                 {488, "SIP/2.0 488 Not Acceptable Here\r\n"},
                 {302, "SIP/2.0 302 Redirecting\r\n"}};
    for (const Case& c : cases) {
        CQspSIPMessage m(c.code);
        // rfind with position 0 only looks for the line at the very start, so the written text
        // must begin with this status line.
        EXPECT_EQ(Written(m).rfind(c.line, 0), 0u) << c.code;
    }
    EXPECT_EQ(Str(CQspSIPMessage::GetMethodText(0)), "UNKNOWN");
    EXPECT_EQ(Str(CQspSIPMessage::GetMethodText(13)), "INCALL");
    // 13 is the last index with a method text; 14 gives an empty one.
    EXPECT_EQ(Str(CQspSIPMessage::GetMethodText(14)), "");
}

TEST(CQspSIPMessage, AccessorsCopyAndOwn) {
    CQspSIPURL uri;
    uri.Parse("sip:bob@b");
    CQspSIPMessage m(CQspSIPMessage::eInvite, uri);
    CQspContact from;
    m.GetFrom(&from);
    // A new request has no From, so the copied contact's URL is empty, and there is no first
    // contact yet.
    EXPECT_TRUE(from.URL().IsEmpty());
    CQspSIPURL contactURI;
    m.GetFirstContactURL(&contactURI);
    EXPECT_TRUE(contactURI.IsEmpty());
    m.AddContact(uri);
    m.GetFirstContactURL(&contactURI);
    EXPECT_EQ(Str(contactURI.GetURL()), "sip:bob@b");
    CQspContactList routes;
    routes.AddCopy(CQspContact(uri));
    m.AddRoutes(routes);
    m.AddRoutes(routes);
    CQspContactList out;
    m.GetRoutes(&out);
    // Adding the same one-route list twice appends it twice, giving two routes.
    EXPECT_EQ(out.GetCount(), 2u);
    m.m_strTextBody = "text";
    m.SetBinaryBody("\x01\x02", 2);
    const char* bytes = nullptr;
    uint32_t length = 0;
    // After SetBinaryBody the binary bytes are what GetBody returns, even with a text body set
    // before.
    m.GetBody(&bytes, &length);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(bytes[0], 1);
    m.Reset();
    // Reset brings the message back to its defaults: invalid, no CSeq, SDP accepted, no contacts.
    EXPECT_TRUE(m.IsInvalid());
    EXPECT_EQ(m.m_nCSeq, CQspSIPMessage::kNoCSeq);
    EXPECT_TRUE(m.m_bAcceptsSDP);
    EXPECT_TRUE(m.Contacts().IsEmpty());
}

// A request and a response holding every header the writer knows.
void FillEverything(CQspSIPMessage* m) {
    CQspSIPURL via;
    // The Vias are parsed as sip URIs and then given a transport part, the form GetVias returns.
    via.Parse("sip:192.0.2.1:5062;branch=z9hG4bK1;rport");
    via.SetPart(eQspURLTransport, "UDP");
    m->AddVia(via);
    CQspSIPURL via2;
    via2.Parse("sip:proxy.example;branch=z9hG4bK2");
    via2.SetPart(eQspURLTransport, "TCP");
    m->AddVia(via2);
    CQspContact from;
    const char* p = "\"Al \\\"x\\\"\" <sip:alice@a.example>;tag=88";
    bool valid = false;
    // Parse takes the cursor by pointer along with the end, reporting through valid, which is not
    // checked here.
    from.Parse(&p, p + std::strlen(p), &valid);
    m->SetFrom(from);
    CQspContact to;
    p = "<sip:bob@b.example>";
    to.Parse(&p, p + std::strlen(p), &valid);
    m->SetTo(to);
    CQspContact c1, c2;
    p = "<sip:alice@192.0.2.1:5062>;expires=300";
    c1.Parse(&p, p + std::strlen(p), &valid);
    p = "<sip:alice@192.0.2.2>;q=0.1";
    c2.Parse(&p, p + std::strlen(p), &valid);
    m->AddContact(c1);
    m->AddContact(c2);
    CQspContactList routes;
    CQspContact r;
    p = "<sip:p1.example;lr>";
    r.Parse(&p, p + std::strlen(p), &valid);
    routes.AddCopy(r);
    p = "<sip:p2.example;lr>";
    r.Parse(&p, p + std::strlen(p), &valid);
    routes.AddCopy(r);
    m->AddRecordRoutes(routes);
    m->AddRoutes(routes);
    m->m_strCallID = "call-1@a.example";
    m->m_strAllow = "INVITE, ACK, BYE";
    m->m_replaces.Parse("id@host;to-tag=1;from-tag=2");
    m->m_nCSeq = 12;
    m->m_eCSeqMethod = CQspSIPMessage::eInvite;
    CQspContact referTo;
    p = "<sip:carol@c.example>";
    referTo.Parse(&p, p + std::strlen(p), &valid);
    m->SetReferTo(referTo);
    m->SetReferredBy(from);
    m->m_bExpiresPresent = true;
    m->m_nExpires = 3600;
    m->m_strExpiresText = "3600";
    CQspSIPMessage::TDigestChallenge& challenge = m->EditChallenge(false);
    challenge.realm = "r";
    challenge.nonce = "n";
    challenge.qop = "auth,auth-int";
    challenge.bStalePresent = true;
    challenge.bStale = true;
    challenge.algorithm = "MD5";
    m->EditChallenge(true).realm = "pr";
    m->SetAuthorization("alice", "r", "n", "0123", "sip:b", "op", "MD5", "auth", "cn", "00000001");
    m->SetProxyAuthorization("alice", "pr", "pn", "4567", "sip:b", "", "", "", "", "");
    m->m_bMaxForwardsPresent = true;
    m->m_nMaxForwards = 70;
    m->m_strOrganization = "Org";
    m->m_bRetryAfterPresent = true;
    m->m_nRetryAfter = 30;
    m->m_strSubject = "Hello there";
    m->m_strAlso = "also";
    m->m_strEvent = "refer";
    m->SetSubscriptionState(true, "active", 600, "600", "", 0, "");
    m->m_bBodyIsSDP = true;
    m->m_strTextBody = "v=0\r\n";
}

// Only fields the parser keeps are compared; the method only for a request, since a response
// carries none.
void ExpectSameFields(const CQspSIPMessage& a, const CQspSIPMessage& b) {
    EXPECT_EQ(a.m_bRequest, b.m_bRequest);
    if (a.m_bRequest) {
        EXPECT_EQ(a.m_eMethod, b.m_eMethod);
    }
    EXPECT_EQ(a.m_nStatusCode, b.m_nStatusCode);
    EXPECT_EQ(Str(a.From().GetText()), Str(b.From().GetText()));
    EXPECT_EQ(Str(a.To().GetText()), Str(b.To().GetText()));
    EXPECT_EQ(a.Contacts().GetCount(), b.Contacts().GetCount());
    EXPECT_EQ(Str(a.m_strCallID), Str(b.m_strCallID));
    EXPECT_EQ(a.m_nCSeq, b.m_nCSeq);
    EXPECT_EQ(a.m_eCSeqMethod, b.m_eCSeqMethod);
    EXPECT_EQ(a.Vias().GetCount(), b.Vias().GetCount());
    EXPECT_EQ(a.m_bBodyIsSDP, b.m_bBodyIsSDP);
    EXPECT_EQ(Str(a.m_strTextBody), Str(b.m_strTextBody));
    EXPECT_EQ(Str(a.m_strEvent), Str(b.m_strEvent));
    EXPECT_EQ(a.HasReferTo(), b.HasReferTo());
    EXPECT_EQ(a.HasReferredBy(), b.HasReferredBy());
}

TEST(CQspSIPMessage, WriteThenParseRoundTripFullAndCompact) {
    for (bool compact : {false, true}) {
        for (bool request : {true, false}) {
            CQspSIPURL uri;
            uri.Parse("sip:bob@b.example");
            CQspSIPMessage built(CQspSIPMessage::eInvite, uri);
            if (!request) {
                built.m_bRequest = false;
                built.m_nStatusCode = 200;
            }
            FillEverything(&built);
            built.m_bCompact = compact;
            std::string first = Written(built);
            Parsed again(first);
            ASSERT_FALSE(again.m.IsInvalid()) << again.m.GetInvalidReason() << "\n" << first;
            // Compact writing is a choice of the writer and is not read from the text, so it is
            // set again before writing.
            again.m.m_bCompact = compact;
            // The parsed message writes the same text, but for what the parser does not keep:
            // the credentials it never reads and the Subscription-State word.
            again.m.SetAuthorization("alice", "r", "n", "0123", "sip:b", "op", "MD5", "auth", "cn", "00000001");
            again.m.SetProxyAuthorization("alice", "pr", "pn", "4567", "sip:b", "", "", "", "", "");
            again.m.m_strSubscriptionState = "active";
            if (!request) {
                // Responses carry no Retry-After number on parsing: it is read as text.
                again.m.m_nRetryAfter = 30;
            }
            ExpectSameFields(built, again.m);
            // The second writing must equal the first byte for byte, in all four combinations of
            // compact or full and request or response.
            EXPECT_EQ(Written(again.m), first)
                << (compact ? "compact " : "full ") << (request ? "request" : "response");
        }
    }
}

TEST(CQspSIPMessage, WriterDetails) {
    CQspSIPURL uri;
    uri.Parse("sip:bob@b");
    CQspSIPMessage ack(CQspSIPMessage::eAck, uri);
    std::string text = Written(ack);
    EXPECT_EQ(text.find("User-Agent"), std::string::npos);
    // An ACK has no User-Agent, and with no body still ends with a zero Content-Length and the
    // blank line.
    EXPECT_NE(text.find("Content-Length: 0\r\n\r\n"), std::string::npos);

    CQspSIPMessage invite(CQspSIPMessage::eInvite, uri);
    invite.m_strCallID = "a\"b";
    invite.m_bExpiresPresent = true;
    invite.AddContact(uri);
    CQspSIPURL second;
    second.Parse("sip:c@d");
    invite.AddContact(second);
    invite.EditCredentials(false).qop = "auth";
    invite.EditCredentials(false).username = "u";
    text = Written(invite);
    EXPECT_NE(text.find("User-Agent: Dialbeck release 1105c\r\n"), std::string::npos);
    // A Call-ID holding a quote is written as a quoted string with the quote escaped.
    EXPECT_NE(text.find("Call-ID: \"a\\\"b\"\r\n"), std::string::npos);
    // Expires present with no number set is written as 0.
    EXPECT_NE(text.find("Expires: 0\r\n"), std::string::npos);
    // A second contact goes on a continuation line starting with four spaces.
    EXPECT_NE(text.find("Contact: <sip:bob@b>,\r\n    <sip:c@d>\r\n"), std::string::npos);
    // Only the credential fields that are set are written, and qop without quotes.
    EXPECT_NE(text.find("Authorization: Digest username=\"u\",qop=auth\r\n"), std::string::npos);

    invite.m_bCompact = true;
    invite.m_nCSeq = 1;
    invite.m_eCSeqMethod = CQspSIPMessage::eInvite;
    invite.m_bMaxForwardsPresent = true;
    invite.m_nMaxForwards = 70;
    text = Written(invite);
    // Compact writing uses the short names m, i and l, while CSeq and Max-Forwards keep their full
    // names.
    EXPECT_NE(text.find("m: <sip:bob@b>"), std::string::npos);
    EXPECT_NE(text.find("i: "), std::string::npos);
    EXPECT_NE(text.find("l: 0\r\n"), std::string::npos);
    EXPECT_NE(text.find("CSeq: 1 INVITE\r\n"), std::string::npos);
    EXPECT_NE(text.find("Max-Forwards: 70\r\n"), std::string::npos);
    EXPECT_NE(text.find("Authorization: Digest"), std::string::npos);

    CQspSIPMessage response(500);
    response.m_bMaxForwardsPresent = true;
    response.m_strSubject = "s";
    text = Written(response);
    // Max-Forwards and Subject are not written in a response even when set; the response carries a
    // Server line instead of a User-Agent one.
    EXPECT_EQ(text.find("Max-Forwards"), std::string::npos);
    EXPECT_EQ(text.find("Subject"), std::string::npos);
    EXPECT_NE(text.find("Server: Dialbeck release 1105c\r\n"), std::string::npos);
}

TEST(CQspSIPMessage, SipfragBodyParsesAsAStatusLine) {
    Parsed notify(
        "NOTIFY sip:a@b SIP/2.0\r\nEvent: refer\r\nContent-Type: message/sipfrag\r\nContent-Length: 16\r\n\r\n"
        "SIP/2.0 200 OK\r\n");
    ASSERT_FALSE(notify.m.IsInvalid());
    EXPECT_TRUE(notify.m.m_bBodyIsSipfrag);
    // The sipfrag body is parsed as a message of its own, a status line with no headers.
    Parsed fragment(Str(notify.m.m_strTextBody));
    ASSERT_FALSE(fragment.m.IsInvalid());
    EXPECT_EQ(fragment.m.m_nStatusCode, 200u);
}

}  // namespace

namespace {

// Keeps the text of each logged message, a null one as empty, and ignores the other callbacks;
// Release does nothing because the one instance is static.
class CCapturingSink : public ILbErrorSink {
public:
    std::vector<std::string> lines;
    void Release() override {}
    void Reserved() override {}
    void NotifyMessage(const char* text, const char*, uint32_t) override { lines.push_back(text ? text : ""); }
    void NotifyErrorStackElement(const CLbErrorStack::STLbErrorStackElement*) override {}
    void NotifyErrorStack(const CLbErrorStack*) override {}
};

TEST(CQspSIPMessage, RefusalsAreLoggedWithTheirReason) {
    // Static so it outlives its installation; the loaded sink is reset right after parsing so
    // later tests do not log into it.
    static CCapturingSink sink;
    // The line passes the limit of peer-caused lines: counted afresh, as in a new process.
    LbResetPeerLogLimit();
    LbErrorSinkInstallForTest(&sink);
    // Content-Length 40 against the 5 bytes of "short" is refused, and exactly one line with that
    // reason must reach the sink.
    std::string text = "SIP/2.0 200 OK\r\nContent-Length: 40\r\n\r\nshort";
    CQspSIPMessage m(text.data(), static_cast<uint32_t>(text.size()));
    LbErrorSinkResetLoadedForTest();
    ASSERT_TRUE(m.IsInvalid());
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0], "SIP message refused: Content-Length larger than the body that arrived");
}

}  // namespace
