/*
 * Tests the free SIP transport rules on parsed messages. They cover where a response goes by its
 * top Via and which address a caller had at its first hop behind a proxy. They also cover where an
 * answering callee is, whether a response came straight from the party, and stamping received and
 * rport on a received request. The rest cover masking secrets in log text with the log header
 * lines, and building an account's Contact and local SIP URL. Name look-ups go through
 * TableResolver, a fixed host table, so no result depends on the network.
 */
#include "SIPClient/sip/transport/QspSIPTransportRules.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Name look-ups from a table.
class TableResolver : public IQspSIPResolver {
public:
    // Keys are matched as the exact text of GetHostName, so address literals that a case needs
    // resolved are listed as entries mapping to their own value.
    std::map<std::string, uint32_t> hosts;
    // Does nothing, leaving the output list untouched.
    void ResolveSRV(const char*, const char*, const CLbIpAddressList&, CLbIpAddressList*) override {}
    // On a hit overwrites the address with the table value and the given port; on a miss leaves
    // the address as it is and returns false.
    bool ResolveHost(CLbIpAddress* address, uint16_t port) override {
        auto it = hosts.find(address->GetHostName().GetUTF8());
        if (it == hosts.end()) return false;
        address->Set(it->second, port);
        return true;
    }
};

// Uses EXPECT rather than ASSERT, so an invalid message is still returned and the test goes on to
// fail on its own checks.
std::unique_ptr<CQspSIPMessage> Parse(const std::string& text) {
    auto msg = std::make_unique<CQspSIPMessage>(text.data(), static_cast<uint32_t>(text.size()));
    EXPECT_FALSE(msg->IsInvalid()) << msg->GetInvalidReason();
    return msg;
}

// Puts the chosen Via on top, above a fixed second Via for second.example, in a minimal request or
// 200 response, so tests can tell the top Via from the bottom one.
std::string WithVia(bool request, const std::string& via) {
    std::string text = request ? "OPTIONS sip:a@b SIP/2.0\r\n" : "SIP/2.0 200 OK\r\n";
    return text + "Via: " + via +
           "\r\nVia: SIP/2.0/UDP second.example;branch=z9hG4bK2\r\n"
           "From: <sip:a@h>;tag=1\r\nTo: <sip:a@h>\r\nCall-ID: c\r\nCSeq: 1 OPTIONS\r\n"
           "Content-Length: 0\r\n\r\n";
}

TEST(QspSIPTransportRules, ResponseDestination) {
    TableResolver resolver;
    resolver.hosts = {{"peer.example", 0x0A000001}, {"192.0.2.7", 0xC0000207}, {"198.51.100.9", 0xC6336409}};
    struct Case {
        const char* via;
        const char* want;
    } cases[] = {
        {"SIP/2.0/UDP peer.example:5070;branch=z9hG4bK1;received=198.51.100.9;rport=40000", "198.51.100.9:40000"},
        {"SIP/2.0/UDP peer.example:5070;branch=z9hG4bK1;received=198.51.100.9", "198.51.100.9:5070"},
        {"SIP/2.0/UDP peer.example;branch=z9hG4bK1;rport=40001", "10.0.0.1:40001"},
        {"SIP/2.0/UDP peer.example:5080;branch=z9hG4bK1", "10.0.0.1:5080"},
        {"SIP/2.0/UDP peer.example;branch=z9hG4bK1", "10.0.0.1:5060"},
        {"SIP/2.0/UDP peer.example;branch=z9hG4bK1;rport", "10.0.0.1:5060"},  // asked, never filled
        {"SIP/2.0/UDP unknown.example;branch=z9hG4bK1", "0.0.0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.via);
        auto msg = Parse(WithVia(false, c.via));
        EXPECT_STREQ(QspResponseDestinationFromVia(*msg, resolver).GetAddressString(true).GetUTF8(), c.want);
    }
}

// A caller reached through a proxy: where its first hop saw it, by the bottom Via.
TEST(QspSIPTransportRules, TheFirstHopSourceIsTheBottomVias) {
    // The proxy is 203.0.113.10. A received literal on the bottom Via wins, else a sent-by
    // literal; a name, an unreadable received value or an out-of-range one falls back to the
    // proxy's address. Addresses are compared without ports.
    const CLbIpAddress proxy(0xCB00710A, 5060);
    struct Case {
        const char* bottom;
        const char* want;
    } cases[] = {
        {"SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK1;received=198.51.100.9;rport=40000", "198.51.100.9"},
        {"SIP/2.0/UDP 198.51.100.7:5060;branch=z9hG4bK1", "198.51.100.7"},
        {"SIP/2.0/UDP caller.example;branch=z9hG4bK1", "203.0.113.10"},
        {"SIP/2.0/UDP 10.0.0.5;branch=z9hG4bK1;received=no.address", "203.0.113.10"},
        {"SIP/2.0/UDP caller.example;branch=z9hG4bK1;received=300.1.1.1", "203.0.113.10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bottom);
        const std::string text = std::string("INVITE sip:a@b SIP/2.0\r\n") +
                                 "Via: SIP/2.0/UDP proxy.example;branch=z9hG4bK9\r\nVia: " + c.bottom +
                                 "\r\nFrom: <sip:a@h>;tag=1\r\nTo: <sip:a@h>\r\nCall-ID: c\r\nCSeq: 1 INVITE\r\n"
                                 "Content-Length: 0\r\n\r\n";
        auto msg = Parse(text);
        EXPECT_STREQ(QspFirstHopSource(msg->Vias(), proxy).GetAddressString(false).GetUTF8(), c.want);
    }
    // With no Vias at all the given source comes back unchanged.
    EXPECT_TRUE(QspFirstHopSource(CQspSIPURLList(), proxy).IsEqual(proxy));
    // Straight from the caller: its source as it is, port and all.
    auto direct = Parse(WithVia(true, "SIP/2.0/UDP 10.0.0.5;branch=z9hG4bK1;received=198.51.100.9"));
    // A single Via means there was no proxy hop, so the source is returned as it is even though
    // that Via carries a received value.
    CQspSIPURLList one;
    one.AddTail(direct->Vias().GetHeadPosition()->value);
    EXPECT_TRUE(QspFirstHopSource(one, proxy).IsEqual(proxy));
}

// A callee of a call we place: its Contact as a proxy rewrote it (a public address literal)
// shows where it is; else the response's source, only when the response came straight from it:
// through a proxy the source is the proxy's, and the callee's own address is not known.
TEST(QspSIPTransportRules, TheAnswersSourceIsItsContactWhereThatIsPublic) {
    const CLbIpAddress source(0xCB00710A, 5060);  // 203.0.113.10
    struct Case {
        const char* contact;
        const char* proxied;  // the source is a proxy's
        const char* direct;   // the source is the callee's
    } cases[] = {
        {"sip:bob@198.51.100.9:40312", "198.51.100.9:40312", "198.51.100.9:40312"},
        {"sip:bob@198.51.100.9", "198.51.100.9:5060", "198.51.100.9:5060"},
        {"sip:bob@10.0.0.5:5060", "0.0.0.0", "203.0.113.10:5060"},                // not rewritten: an inner address
        {"sip:bob@100.64.77.5:5060", "0.0.0.0", "203.0.113.10:5060"},             // RFC 6598
        {"sip:bob@phone.example", "0.0.0.0", "203.0.113.10:5060"},                // a name shows nothing
        {"sip:bob@203.0.113.10:5099", "203.0.113.10:5060", "203.0.113.10:5060"},  // the source itself
        {"sip:bob@0.0.0.0", "0.0.0.0", "203.0.113.10:5060"},
        {"", "0.0.0.0", "203.0.113.10:5060"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contact);
        const CQspSIPURL contact{CLbString(c.contact)};
        EXPECT_STREQ(QspAnswerSource(contact, source, false).GetAddressString(true).GetUTF8(), c.proxied);
        EXPECT_STREQ(QspAnswerSource(contact, source, true).GetAddressString(true).GetUTF8(), c.direct);
    }
}

// A response came straight from the party only when our request went to the address its
// Request-URI names and the response came from there, that address is no server of ours, and
// no proxy is on the route.
TEST(QspSIPTransportRules, AnAnswerCameStraightOnlyFromTheRequestUrisOwnAddress) {
    const CLbIpAddress callee(0xC6336409, 5060);  // 198.51.100.9
    struct Case {
        const char* what;
        const char* target;
        bool routed, ourServer;
        bool want;
    } cases[] = {
        {"dialled by its address", "sip:bob@198.51.100.9", false, false, true},
        {"dialled by its address and another port", "sip:bob@198.51.100.9:5070", false, false, true},
        {"through a proxy: the answer comes from it", "sip:bob@203.0.113.10", false, false, false},
        {"a name, sent to what it resolved to", "sip:bob@example.com", false, false, false},
        {"the account's own server, dialled by its address", "sip:bob@198.51.100.9", false, true, false},
        {"a proxy Record-Routed it", "sip:bob@198.51.100.9", true, false, false},
        {"no Request-URI", "", false, false, false},
    };
    // Only the first two cases are true: the target's host literal equals the callee's address,
    // whatever port the target names. A set routed or ourServer flag turns such a target false, as
    // does a target named by a host name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(QspAnsweredDirectly(CQspSIPURL(CLbString(c.target)), callee, c.routed, c.ourServer), c.want);
    }
    EXPECT_FALSE(QspAnsweredDirectly(CQspSIPURL(CLbString("sip:bob@0.0.0.0")), CLbIpAddress(), false, false));
}

TEST(QspSIPTransportRules, ReceivedRequestsAreStampedOnTheTopViaOnly) {
    struct Case {
        const char* via;
        const char* received;
        const char* rport;
    } cases[] = {
        {"SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK1;rport", "192.0.2.7", "34567"},
        {"SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK1", "192.0.2.7", ""},
        // A value of the sender's own is replaced: the answer goes where the request came from.
        {"SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK1;rport=1111", "192.0.2.7", "34567"},
    };
    // received is set to the source host 192.0.2.7. rport takes the source port 34567 only when
    // the Via already had rport, bare or with a value; without it, rport stays absent and reads as
    // empty text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.via);
        auto msg = Parse(WithVia(true, c.via));
        QspStampReceivedOnTopVia(msg.get(), CLbIpAddress(0xC0000207, 34567));
        CQspSIPURL top;
        msg->GetTopVia(&top);
        EXPECT_STREQ(top.GetParameter("received").GetUTF8(), c.received);
        EXPECT_STREQ(top.GetParameter("rport").GetUTF8(), c.rport);
        CQspSIPURLList vias;
        msg->GetVias(&vias);
        // The bottom Via, second.example, is never stamped.
        EXPECT_FALSE(vias.GetTailPosition()->value.HasParameter("received", true));
        // The stamped Via is what the response goes back to.
        TableResolver resolver;
        resolver.hosts = {{"192.0.2.7", 0xC0000207}};
        // After stamping, the response destination is the received address rather than the Via's
        // 10.0.0.1.
        EXPECT_EQ(QspResponseDestinationFromVia(*msg, resolver).GetAddress(), 0xC0000207u);
    }
    auto response = Parse(WithVia(false, "SIP/2.0/UDP 10.0.0.1;branch=z9hG4bK1"));
    // A response is left unstamped.
    QspStampReceivedOnTopVia(response.get(), CLbIpAddress(0xC0000207, 34567));
    CQspSIPURL top;
    response->GetTopVia(&top);
    EXPECT_FALSE(top.HasParameter("received", true));
}

TEST(QspSIPTransportRules, LogTextMasksSecrets) {
    const std::string text =
        "REGISTER sip:example.com SIP/2.0\r\n"
        "Authorization: Digest username=\"alice\", realm=\"r\", nonce=\"n\", uri=\"sip:example.com\", "
        "response=\"6629fae49393a05397450978507c4ef1\", algorithm=MD5\r\n"
        "proxy-authorization: Digest username=\"alice\",response=0123abcd,nc=00000001\r\n"
        "Subject: response=keep this, my pw is hunter2\r\n\r\n";
    // The response= values in the Authorization and proxy-authorization headers, quoted or not,
    // become as many asterisks, and each listed secret is masked wherever it appears. response= in
    // the Subject line is left alone, and the length is unchanged, so offsets in the text stay
    // valid.
    const std::string masked = QspMaskSecretsForLog(text.data(), static_cast<uint32_t>(text.size()), {"hunter2"});
    EXPECT_EQ(masked.find("6629fae4"), std::string::npos);
    EXPECT_EQ(masked.find("0123abcd"), std::string::npos);
    EXPECT_EQ(masked.find("hunter2"), std::string::npos);
    EXPECT_NE(masked.find("response=\"********************************\", algorithm=MD5"), std::string::npos);
    EXPECT_NE(masked.find("response=********,nc=00000001"), std::string::npos);
    EXPECT_NE(masked.find("Subject: response=keep this, my pw is *******"), std::string::npos);
    EXPECT_NE(masked.find("username=\"alice\", realm=\"r\", nonce=\"n\""), std::string::npos);
    EXPECT_EQ(masked.size(), text.size());

    // The first argument picks the direction: false gives RECEIVE << and true gives SEND >>. The
    // time is framed by CRLF on both sides, and the message text passes through unchanged.
    const auto texts = QspSIPLogTexts(false, 1234, CLbIpAddress(0x7F000001, 5062), masked);
    EXPECT_STREQ(texts.time.GetUTF8(), "\r\nRECEIVE TIME: 1234\r\n");
    EXPECT_STREQ(texts.peer.GetUTF8(), "RECEIVE << 127.0.0.1:5062\r\n");
    EXPECT_EQ(std::string(texts.message.GetUTF8()), masked);
    EXPECT_STREQ(QspSIPLogTexts(true, 5, CLbIpAddress(0x7F000001, 5060), "").peer.GetUTF8(),
                 "SEND >> 127.0.0.1:5060\r\n");
}

TEST(QspSIPTransportRules, AccountAddresses) {
    CQspProxyInfo account;
    account.SetDisplayName("Alice");
    account.SetUsername("alice");
    const CLbIpAddress local(0xC0A80002, 5062), burrows(0x0A000009, 7000), external(0xCB007101, 5060);
    // Without a domain the Contact is empty. Once a domain is set, its host is the domain and its
    // port is local's 5062 for 0, or the burrows address's 7000 for 9.
    EXPECT_TRUE(QspGetAccountContact(account, 0, burrows, local).URL().IsEmpty()) << "incomplete account";
    account.SetDomain("example.com");
    EXPECT_STREQ(QspGetAccountContact(account, 0, burrows, local).URL().GetURL().GetUTF8(),
                 "sip:alice@example.com:5062");
    EXPECT_STREQ(QspGetAccountContact(account, 9, burrows, local).URL().GetURL().GetUTF8(),
                 "sip:alice@example.com:7000");

    account.SetSendInternalIP(0);
    EXPECT_STREQ(QspGetLocalSIPURL(account, 0, burrows, external, local, true, external, 40000).GetURL().GetUTF8(),
                 "sip:alice@203.0.113.1:40000;rport");
    EXPECT_STREQ(QspGetLocalSIPURL(account, 0, burrows, external, local, false, external, 0).GetURL().GetUTF8(),
                 "sip:alice@203.0.113.1:5062");
    account.SetSendInternalIP(1);
    EXPECT_STREQ(QspGetLocalSIPURL(account, 0, burrows, external, local, false, external, 0).GetURL().GetUTF8(),
                 "sip:alice@192.168.0.2:5062");
    EXPECT_STREQ(QspGetLocalSIPURL(account, 8, burrows, external, local, false, external, 0).GetURL().GetUTF8(),
                 "sip:alice@10.0.0.9:7000");
}

}  // namespace
