/*
 * Checks how CQspSIPURL reads sip: text into its parts and writes it back through GetURL. The
 * parts are user, password, host, port, parameters and headers, and escapes are decoded when read.
 * Parse returns a pointer to where it stopped. When parsing fails it returns its start and leaves
 * the URL empty, though once the sip: scheme matched, the 5060 port and ttl 1 defaults are still
 * set. Tables pin which hosts are refused, where parsing stops and what text comes out, and
 * further tests cover setters, the parameter bound, range parsing, SRV and host resolution through
 * a table resolver, and IPv4 literals.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "SIPClient/sip/message/CQspSIPURL.h"
#include "support/LbText.h"

namespace {

using vtest::Str;

// A default URL is empty but already holds port 5060 and ttl 1. Text without a port keeps 5060,
// but IsPortGiven stays false and GetURL writes no port. An explicit :5060 counts as given and is
// written back.
TEST(CQspSIPURL, DefaultsAndRoundTrip) {
    CQspSIPURL url;
    EXPECT_TRUE(url.IsEmpty());
    EXPECT_EQ(Str(url.GetPart(eQspURLPort)), "5060");
    EXPECT_EQ(Str(url.GetPart(eQspURLTtl)), "1");
    EXPECT_EQ(Str(url.GetURL()), "");

    const char* text = "sip:alice@example.com";
    EXPECT_EQ(url.Parse(text), text + std::strlen(text));
    EXPECT_EQ(Str(url.GetPart(eQspURLUser)), "alice");
    EXPECT_EQ(Str(url.GetPart(eQspURLHost)), "example.com");
    EXPECT_EQ(Str(url.GetPart(eQspURLPort)), "5060");
    EXPECT_FALSE(url.IsPortGiven());
    EXPECT_EQ(Str(url.GetParameter("ttl")), "1");
    EXPECT_EQ(Str(url.GetURL()), text);

    url.Parse("sip:alice@example.com:5060");
    EXPECT_TRUE(url.IsPortGiven());
    EXPECT_EQ(Str(url.GetURL()), "sip:alice@example.com:5060");
}

// Empty text and a foreign scheme leave the port empty. Text that fails after a matching sip:
// scheme still carries the 5060 default, even though the URL reads as empty.
TEST(CQspSIPURL, TextConstructorAppliesNoDefaultsToAFailure) {
    CQspSIPURL empty{CLbString("")};
    EXPECT_EQ(Str(empty.GetPart(eQspURLPort)), "");
    CQspSIPURL other{CLbString("tel:+123")};
    EXPECT_EQ(Str(other.GetPart(eQspURLPort)), "");
    CQspSIPURL bad{CLbString("sip:-bad.example")};  // a failed parse after the scheme sets defaults
    EXPECT_TRUE(bad.IsEmpty());
    EXPECT_EQ(Str(bad.GetPart(eQspURLPort)), "5060");
}

// One expectation: ok is whether the URL is non-empty after parsing, formatted is the GetURL text,
// and consumed is the stop offset.
struct ParseCase {
    const char* text;
    bool ok;
    const char* formatted;  // GetURL after the parse
    int consumed;           // bytes taken (-1: all)
};

TEST(CQspSIPURL, ParseTable) {
    // Uppercase SIP: and sips: fail at the scheme. A host with a leading, trailing or doubled dot,
    // or a hyphen beside a dot, is refused. An empty user with a password is written as guest.
    // ttl=1 matches the default and is not written, while ttl=2 is. A later parameter whose name
    // differs only in case replaces the earlier one, so ;a=1;A=2 leaves a=2. Space before ';' is
    // skipped, but space before anything else stops the parse.
    const ParseCase cases[] = {
        {"sip:example.com", true, "sip:example.com", -1},
        {"sip::pw@example.com", true, "sip:guest:pw@example.com", -1},
        {"SIP:alice@example.com", false, "", 0},
        {"sips:alice@example.com", false, "", 0},
        {"sip:alice@example.com;lr>", true, "sip:alice@example.com;lr", 24},
        {"sip:-a.example", false, "", 0},
        {"sip:.a.example", false, "", 0},
        {"sip:a..example", false, "", 0},
        {"sip:a.-example", false, "", 0},
        {"sip:a-.example", false, "", 0},
        {"sip:a.example.", false, "", 0},
        {"sip:a.example-", false, "", 0},
        {"sip:alice@", false, "", 0},
        {"sip:al;ice@example.com", true, "sip:al;ice", 10},  // ';' ends the user-information scan
        {"sip:a%20b:p%40w@h", true, "sip:a%20b:p%40w@h", -1},
        {"sip:a<b@h", true, "sip:a", 5},  // no user information: the host ends at the foreign byte
        {"sip:h;TTL=1", true, "sip:h", -1},
        {"sip:h;ttl=2", true, "sip:h;ttl=2", -1},
        {"sip:h;maddr=239.1.1.1;transport=udp", true, "sip:h;maddr=239.1.1.1;transport=udp", -1},
        {"sip:h;a=1;A=2", true, "sip:h;a=2", -1},
        {"sip:h;=1", false, "", 0},
        {"sip:h?subject=a%20b&priority=urgent", true, "sip:h?subject=a%20b&priority=urgent", -1},
        {"sip:h?=x", false, "", 0},
        {"sip:h:", true, "sip:h:5060", -1},  // an empty port becomes the default, given
        {"sip:h:5070;x=%41", true, "sip:h:5070;x=A", -1},
        {"sip:h  ;lr", true, "sip:h;lr", -1},
        {"sip:h SIP/2.0", true, "sip:h", 5},
        {"sip:[::1]", false, "", 0},
    };
    for (const ParseCase& c : cases) {
        CQspSIPURL url;
        const char* stop = url.Parse(c.text);
        EXPECT_EQ(!url.IsEmpty(), c.ok) << c.text;
        EXPECT_EQ(Str(url.GetURL()), c.formatted) << c.text;
        int consumed = c.consumed < 0 ? static_cast<int>(std::strlen(c.text)) : c.consumed;
        EXPECT_EQ(stop - c.text, consumed) << c.text;
        // Every outcome past the scheme keeps the defaults.
        if (std::strncmp(c.text, "sip:", 4) != 0) continue;
        EXPECT_FALSE(url.GetPart(eQspURLPort).IsEmpty()) << c.text;
        EXPECT_FALSE(url.GetPart(eQspURLTtl).IsEmpty()) << c.text;
    }
}

// Read through the getters, each escape is decoded: %20 to space, %3a to ':', %3b to ';' and %41
// to 'A'. A header name is decoded too, so it is looked up as nAme. GetURL still gives back
// exactly the parsed text, lowercase hex included.
TEST(CQspSIPURL, EscapesAreDecodedAndWrittenBack) {
    CQspSIPURL url;
    url.Parse("sip:a%20b:p%3aw@h;x=%3b?n%41me=v%26");
    EXPECT_EQ(Str(url.GetPart(eQspURLUser)), "a b");
    EXPECT_EQ(Str(url.GetPart(eQspURLPassword)), "p:w");
    EXPECT_EQ(Str(url.GetParameter("x")), ";");
    EXPECT_EQ(Str(url.GetHeader("nAme")), "v&");
    EXPECT_EQ(Str(url.GetURL()), "sip:a%20b:p%3aw@h;x=%3b?nAme=v%26");
}

// A URI header value escapes only what RFC 3261's hnv-unreserved and unreserved leave out, and
// what is written so reads back the same.
TEST(CQspSIPURL, HeaderValuesEscapeOnlyWhatTheyMayNotHold) {
    CQspSIPURL url;
    url.Parse("sip:bob@h");
    // The value mixes bytes a header value may hold as they are with '@', ';' and '=', which must
    // be escaped. Reading the written text back must give both the same value and the same text.
    url.SetHeader("Replaces", "c-1.x_(y)!~*'@[::1];to-tag=a");
    const std::string text = Str(url.GetURL());
    EXPECT_EQ(text, "sip:bob@h?Replaces=c-1.x_(y)!~*'%40[::1]%3bto-tag%3da");
    CQspSIPURL back;
    back.Parse(text.c_str());
    EXPECT_EQ(Str(back.GetHeader("Replaces")), "c-1.x_(y)!~*'@[::1];to-tag=a") << text;
    EXPECT_EQ(Str(back.GetURL()), text);
}

// Emptying the ttl part removes the parameter, and SetDefaults restores it as 1. A user set with a
// space is escaped on output.
TEST(CQspSIPURL, PartsAndParameters) {
    CQspSIPURL url;
    url.Parse("sip:bob@h;transport=tcp;lr");
    EXPECT_EQ(Str(url.GetPart(eQspURLTransport)), "tcp");
    EXPECT_TRUE(url.HasParameter("LR", true));
    EXPECT_FALSE(url.HasParameter("lr", false));
    url.SetPart(eQspURLTtl, "");
    EXPECT_FALSE(url.HasParameter("ttl", true));
    url.SetDefaults();
    EXPECT_EQ(Str(url.GetPart(eQspURLTtl)), "1");
    url.SetParameter("transport", "udp");  // keeps its place
    EXPECT_EQ(Str(url.GetPart(eQspURLParameters)), ";transport=udp;lr");
    // A true third argument with an empty value adds the bare name, with no '='.
    url.SetParameter("x", "", true);
    EXPECT_EQ(Str(url.GetPart(eQspURLParameters)), ";transport=udp;lr;x");
    // Setting the whole parameters part changes nothing, as the GetURL check below shows.
    url.SetPart(eQspURLParameters, "ignored");
    url.SetPart(eQspURLPort, "5070");
    url.SetPart(eQspURLUser, "a b");
    EXPECT_EQ(Str(url.GetURL()), "sip:a%20b@h:5070;transport=udp;lr;x");
    // An empty header value still writes its '='.
    url.SetHeader("h", "");
    EXPECT_EQ(Str(url.GetPart(eQspURLHeaders)), "?h=");
    // The copy compares equal and keeps its full text after the original is cleared.
    CQspSIPURL copy(url);
    EXPECT_TRUE(copy == url);
    url.Clear();
    EXPECT_TRUE(url.IsEmpty());
    EXPECT_EQ(Str(copy.GetURL()), "sip:a%20b@h:5070;transport=udp;lr;x?h=");
}

// Setting one parameter 100000 times replaces its value in place, so the URL ends up with a single
// tag holding the last value.
TEST(CQspSIPURL, RepeatedSettersDoNotGrowWithoutEnd) {
    CQspSIPURL url;
    url.Parse("sip:alice@example.com");
    for (int i = 0; i < 100000; ++i) url.SetParameter("tag", CLbString(static_cast<unsigned long>(i)));
    EXPECT_EQ(Str(url.GetParameter("tag")), "99999");
    EXPECT_EQ(Str(url.GetURL()), "sip:alice@example.com;tag=99999");
}

// Exactly kMaxParameters parameters still parse, so Parse moves past the start, and ttl is not
// added on top of them. One more makes Parse fail, returning its start with the URL empty.
TEST(CQspSIPURL, ParametersAreBounded) {
    std::string text = "sip:h";
    for (uint32_t i = 0; i < CQspSIPURL::kMaxParameters; ++i) text += ";p" + std::to_string(i);
    CQspSIPURL url;
    EXPECT_TRUE(url.Parse(text.c_str()) != text.c_str());  // ttl is not added past the bound
    text += ";one-more";
    EXPECT_EQ(url.Parse(text.c_str()), text.c_str());
    EXPECT_TRUE(url.IsEmpty());
}

TEST(CQspSIPURL, ParseOfARangeStopsAtItsEnd) {
    const char text[] = "sip:alice@example.comXYZ";
    CQspSIPURL url;
    const char* stop = url.Parse(text, text + 21);
    EXPECT_EQ(stop, text + 21);
    EXPECT_EQ(Str(url.GetPart(eQspURLHost)), "example.com");
}

// A table of names in place of DNS.
class CTableResolver : public IQspSIPResolver {
public:
    std::map<std::string, CLbIpAddress> srv;
    std::map<std::string, uint32_t> hosts;
    std::vector<std::string> srvAsked;
    // Records each SRV query as prefix plus name, and answers from srv by the name alone.
    void ResolveSRV(const char* prefix, const char* name, const CLbIpAddressList&, CLbIpAddressList* results) override {
        srvAsked.push_back(std::string(prefix) + name);
        auto it = srv.find(name);
        if (it != srv.end()) results->AddTail(it->second);
    }
    // Looks up the host name held in address. On a hit it sets the table's address with the port
    // it was given, and on a miss it returns false.
    bool ResolveHost(CLbIpAddress* address, uint16_t port) override {
        auto it = hosts.find(address->GetHostName().GetUTF8());
        if (it == hosts.end()) return false;
        address->Set(it->second, port);
        return true;
    }
};

// SRV is asked only when the port is not explicit, and then the SRV record's port wins. Otherwise,
// or when SRV finds nothing, maddr is resolved before the host, falling back to the host if maddr
// fails, with the URL's port. A name nothing resolves, or port 99999, gives a zero address and
// port.
TEST(CQspSIPURL, ResolveAddress) {
    CTableResolver dns;
    dns.srv["srv.example"] = CLbIpAddress(0x0A000001, 5080);
    dns.hosts["srv.example"] = 0x0A000002;
    dns.hosts["a.example"] = 0x0A000003;
    dns.hosts["m.example"] = 0x0A000004;
    CLbIpAddressList servers;
    struct Case {
        const char* uri;
        uint32_t address;
        uint16_t port;
        bool srvAsked;
    } cases[] = {
        {"sip:srv.example", 0x0A000001, 5080, true},        // SRV port, not the default text
        {"sip:srv.example:5070", 0x0A000002, 5070, false},  // an explicit port skips SRV
        {"sip:srv.example:5060", 0x0A000002, 5060, false},
        {"sip:a.example", 0x0A000003, 5060, true},  // no SRV: address record, 5060
        {"sip:x;maddr=m.example", 0x0A000004, 5060, true},
        {"sip:a.example;maddr=nowhere.example", 0x0A000003, 5060, true},  // maddr fails: the host
        {"sip:nowhere.example", 0, 0, true},
        {"sip:a.example:99999", 0, 0, false},
    };
    for (const Case& c : cases) {
        dns.srvAsked.clear();
        CQspSIPURL url;
        url.Parse(c.uri);
        CLbIpAddress a = url.ResolveAddress(servers, dns);
        EXPECT_EQ(a.GetAddress(), c.address) << c.uri;
        EXPECT_EQ(a.GetPort(), c.port) << c.uri;
        EXPECT_EQ(!dns.srvAsked.empty(), c.srvAsked) << c.uri;
    }
    // A port set by a builder to something other than the default is explicit too.
    CQspSIPURL url;
    url.Parse("sip:srv.example");
    url.SetPart(eQspURLPort, "5090");
    EXPECT_EQ(url.ResolveAddress(servers, dns).GetPort(), 5090);
    dns.srvAsked.clear();
    // Clearing the port makes it implicit again, so SRV is asked with the _sip._udp. prefix and
    // its port 5080 is used.
    url.ClearPart(eQspURLPort);
    EXPECT_EQ(url.ResolveAddress(servers, dns).GetPort(), 5080);
    EXPECT_EQ(dns.srvAsked.front(), "_sip._udp.srv.example");
}

// A peer's URI read as an address without DNS: only an IPv4 literal and a usable port.
TEST(CQspSIPURL, LiteralAddress) {
    // An octet over 255, three or five octets, port 0 or 65536, and a bracketed IPv6 host all give
    // a zero address and port.
    struct Case {
        const char* uri;
        uint32_t address;
        uint16_t port;
    } cases[] = {
        {"sip:bob@127.0.0.1:5096", 0x7F000001, 5096},
        {"sip:bob@10.0.0.2", 0x0A000002, 5060},  // no port: 5060
        {"sip:bob@10.0.0.2:5096;transport=udp", 0x0A000002, 5096},
        {"sip:bob@example.com:5096", 0, 0},  // a name is never looked up
        {"sip:bob@10.0.0.256", 0, 0},
        {"sip:bob@10.0.0", 0, 0},
        {"sip:bob@10.0.0.2.7", 0, 0},
        {"sip:bob@10.0.0.2:0", 0, 0},
        {"sip:bob@10.0.0.2:65536", 0, 0},
        {"sip:bob@[::1]:5096", 0, 0},
    };
    for (const Case& c : cases) {
        CQspSIPURL url;
        url.Parse(c.uri);
        const CLbIpAddress a = url.LiteralAddress();
        EXPECT_EQ(a.GetAddress(), c.address) << c.uri;
        EXPECT_EQ(a.GetPort(), c.port) << c.uri;
    }
}

}  // namespace

namespace {

// Some of these texts hold odd escapes or misspelled parameter names. The first writing may differ
// from the input, but once written the text must stay fixed.
TEST(CQspSIPURL, FormattingIsStableAcrossHops) {
    // Each text is read and written twice; the second writing must equal the first.
    const char* texts[] = {"sip::eia@example.com:5070;tnsport=udp;lr%20b",
                           "sip:h;a%25b=c",
                           "sip:h;x=a:b;y=[1]",
                           "sip:u@h;n%=v",
                           "sip:h?a=b:c&d=%41",
                           "sip:h;maddr=1%22b%5c",
                           "sip:a%3b%3f%2f@h",
                           "sip:h;%28x%29=1"};
    for (const char* text : texts) {
        CQspSIPURL first;
        first.Parse(text);
        ASSERT_FALSE(first.IsEmpty()) << text;
        CLbString once = first.GetURL();
        CQspSIPURL second;
        second.Parse(once.GetUTF8());
        EXPECT_EQ(std::string(second.GetURL().GetUTF8()), once.GetUTF8()) << text;
    }
    CQspSIPURL quoted;
    // An escaped quote and backslash in a parameter value decode to the raw bytes, and they are
    // written back escaped rather than as a quoted string.
    quoted.Parse("sip:h;x=a%22b%5cc");
    EXPECT_EQ(std::string(quoted.GetParameter("x").GetUTF8()), "a\"b\\c");
    EXPECT_EQ(std::string(quoted.GetURL().GetUTF8()), "sip:h;x=a%22b%5cc");
    CQspSIPURL named;
    // An escaped space in a parameter name is decoded, so the parameter is found as "lr b".
    named.Parse("sip:h;lr%20b");
    EXPECT_TRUE(named.HasParameter("lr b", true));
}

}  // namespace
