/*
 * Tests CQspProxyInfo on its own, with no settings store. It covers the host, display name and SIP
 * user cleaning helpers, each setter's return value and its m_byChanged mark, and the predicates
 * for registering, outbound proxy, internal IP, voice mail and forwarding. It also covers copying,
 * and resolution of the domain through the DNS servers the record carries.
 */
#include "SIPClient/app/account/CQspProxyInfo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "support/SRVResponder.h"

namespace {

// Walks the username list node by node through pNext, giving the names in stored order.
std::vector<std::string> Names(const CQspProxyInfo& r) {
    CLbStringList list;
    r.GetUsernames(&list);
    std::vector<std::string> out;
    for (auto* n = list.GetHeadPosition(); n != nullptr; n = n->pNext) out.emplace_back(n->value.GetUTF8());
    return out;
}

TEST(CQspProxyInfo, TextCleaning) {
    struct Case {
        const char* text;
        const char* fallback;
        bool ports;
        const char* want;
    } hosts[] = {
        {"pro xy.example.com", "old", true, "proxy.example.com"},
        {"  host:5070 ", "old", true, "host:5070"},
        {"host:5070x", "old", true, "old"},
        {"host:5070", "old", false, "old"},
        {"host:", "old", false, "host"},
        {"host/path/more", "old", true, "host"},
        {"-host", "old", true, "old"},
        {".host", "old", true, "old"},
        {"a..b", "old", true, "old"},
        {"a.-b", "old", true, "old"},
        {"host.", "old", true, "old"},
        {"", "old", true, ""},
    };
    // Inner spaces are dropped and the ends trimmed. A bad port, a port where ports are not
    // allowed, a label starting with - or ., an empty label or a trailing dot all give the
    // fallback. A path is cut off, a bare trailing colon is dropped, and empty text stays empty.
    for (const auto& c : hosts) {
        SCOPED_TRACE(c.text);
        EXPECT_STREQ(QspValidateHostAndPort(c.text, c.fallback, c.ports).GetUTF8(), c.want);
    }
    EXPECT_STREQ(QspNormalizeDisplayName("John\tSmith").GetUTF8(), "John Smith");
    EXPECT_STREQ(QspNormalizeDisplayName(" John\tSmith ").GetUTF8(), " John Smith ") << "no double space: not trimmed";
    // Runs of blanks become one space, and when such a run is present the ends are trimmed too.
    EXPECT_STREQ(QspNormalizeDisplayName(" John \t Smith ").GetUTF8(), "John Smith");
    // Spaces are removed from a user; a < makes it fall back, while the listed punctuation is all
    // kept.
    EXPECT_STREQ(QspValidateSIPUser(" al ice ", "x").GetUTF8(), "alice");
    EXPECT_STREQ(QspValidateSIPUser("a<b", "x").GetUTF8(), "x");
    EXPECT_STREQ(QspValidateSIPUser("a!#$%&()*+,-.;=?@[]^_{|}~`9", "x").GetUTF8(), "a!#$%&()*+,-.;=?@[]^_{|}~`9");
}

TEST(CQspProxyInfo, Setters) {
    using Setter = std::function<bool(CQspProxyInfo&)>;
    using Getter = std::function<std::string(const CQspProxyInfo&)>;
    struct Case {
        const char* name;
        Setter before;  // puts a previous value in place
        Setter set;
        bool result;
        bool changed;
        Getter get;
        const char* want;
    };
    auto none = [](CQspProxyInfo&) { return true; };
    auto domain = [](const CQspProxyInfo& r) { return std::string(r.GetDomain().GetUTF8()); };
    auto proxy = [](const CQspProxyInfo& r) { return std::string(r.GetProxyServer().GetUTF8()); };
    auto vm = [](const CQspProxyInfo& r) { return std::string(r.GetVoiceMailServer().GetUTF8()); };
    auto fw = [](const CQspProxyInfo& r) { return std::string(r.GetForwardTo().GetUTF8()); };
    auto display = [](const CQspProxyInfo& r) { return std::string(r.GetDisplayName().GetUTF8()); };
    auto names = [](const CQspProxyInfo& r) {
        std::string s;
        for (const auto& n : Names(r)) s += n + "|";
        return s;
    };
    auto prefixes = [](const CQspProxyInfo& r) {
        std::string s;
        for (auto* n = r.GetDialPrefixRules().GetHeadPosition(); n != nullptr; n = n->pNext)
            s += std::string(n->value.GetUTF8()) + "|";
        return s;
    };
    // Usernames are split on commas and trimmed, and a repeat differing only in case is dropped.
    // An invalid first name keeps the old first name, but the rest are still taken. A proxy with a
    // bad port returns true yet changes nothing, voice mail gains sip: when it has no scheme, and
    // a display name of blanks is refused.
    const Case cases[] = {
        {"three names, second repeats first", none, [](auto& r) { return r.SetUsername("alice, ALICE ,bob"); }, true,
         true, names, "alice|bob|"},
        {"bad first name keeps old", [](auto& r) { return r.SetUsername("old"); },
         [](auto& r) { return r.SetUsername("a<b,c"); }, true, true, names, "old|c|"},
        {"bad first name without old", none, [](auto& r) { return r.SetUsername("a<b"); }, false, false, names, ""},
        {"empty user clears", [](auto& r) { return r.SetUsername("old"); },
         [](auto& r) { return r.SetUsername(" \t"); }, true, true,
         [](const CQspProxyInfo& r) { return std::string(r.GetUsername().GetUTF8()); }, ""},
        {"domain with port refused", [](auto& r) { return r.SetDomain("old.example"); },
         [](auto& r) { return r.SetDomain("host:5070"); }, false, false, domain, "old.example"},
        {"domain with path keeps host", none, [](auto& r) { return r.SetDomain("example.com/x"); }, true, true, domain,
         "example.com"},
        {"proxy with spaces", none, [](auto& r) { return r.SetProxyServer("pro xy:5070"); }, true, true, proxy,
         "proxy:5070"},
        {"proxy bad port keeps old", [](auto& r) { return r.SetProxyServer("old:5060"); },
         [](auto& r) { return r.SetProxyServer("host:5070x"); }, true, false, proxy, "old:5060"},
        {"voice mail without scheme", none, [](auto& r) { return r.SetVoiceMailServer(" 123\t"); }, true, true, vm,
         "sip:123"},
        {"voice mail scheme any case kept", none, [](auto& r) { return r.SetVoiceMailServer("SIP:vm@host"); }, false,
         false, vm, ""},
        {"voice mail without host refused", none, [](auto& r) { return r.SetVoiceMailServer("sip:user@"); }, false,
         false, vm, ""},
        {"forward cleared", [](auto& r) { return r.SetForwardTo("sip:a@b"); },
         [](auto& r) { return r.SetForwardTo(""); }, true, true, fw, ""},
        {"display name tab", none, [](auto& r) { return r.SetDisplayName("John\tSmith"); }, true, true, display,
         "John Smith"},
        {"display name of blanks refused", none, [](auto& r) { return r.SetDisplayName("  \t "); }, false, false,
         display, ""},
        {"dial prefixes two rules", none, [](auto& r) { return r.SetDialPrefixes(" 9;+1; 011 ;8;;"); }, true, true,
         prefixes, "9|+1|011|8|||"},
        {"dial prefixes same again", [](auto& r) { return r.SetDialPrefixes("9;+1;011"); },
         [](auto& r) { return r.SetDialPrefixes("9; +1;011;"); }, true, false, prefixes, "9|+1|011|"},
        {"password spaces removed", none, [](auto& r) { return r.SetPassword(" se cret "); }, true, true,
         [](const CQspProxyInfo& r) { return std::string(r.GetPassword().GetUTF8()); }, "secret"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CQspProxyInfo r;
        c.before(r);
        // Cleared after the before step, so only the setter under test can mark the record
        // changed.
        r.m_byChanged = 0;
        EXPECT_EQ(c.set(r), c.result);
        EXPECT_EQ(r.m_byChanged != 0, c.changed);
        EXPECT_EQ(c.get(r), c.want);
    }
}

TEST(CQspProxyInfo, Predicates) {
    CQspProxyInfo r;
    // Completeness needs display name, domain and username; the first two alone are not enough.
    EXPECT_FALSE(r.IsComplete());
    r.SetDisplayName("A");
    r.SetDomain("example.com");
    EXPECT_FALSE(r.IsComplete());
    r.SetUsername("alice");
    EXPECT_TRUE(r.IsComplete());
    EXPECT_TRUE(r.ShouldRegister());
    r.m_bDirectDialIP = 1;
    // Direct dialing by IP turns registration off.
    EXPECT_FALSE(r.ShouldRegister());

    // Outbound proxy wanted but not configured.
    r.SetShouldUseOutboundSIPProxy(1);
    EXPECT_FALSE(r.ShouldUseOutboundSIPProxy(2));
    r.SetOutboundSIPProxy("127.0.0.1:5070");
    EXPECT_TRUE(r.ShouldUseOutboundSIPProxy(0));
    // With the setting at -1 the answer depends on the argument: 1 gives false, 7 gives true.
    r.SetShouldUseOutboundSIPProxy(-1);
    EXPECT_FALSE(r.ShouldUseOutboundSIPProxy(1));
    EXPECT_TRUE(r.ShouldUseOutboundSIPProxy(7));

    CLbIpAddress privateAddr, publicAddr;
    privateAddr.Set(0xC0A80001, 5060);  // 192.168.0.1
    publicAddr.Set(0x08080808, 5060);
    // With argument 0 the answer follows the address: the private one gives true, the other false.
    // Arguments 3 and 15 give true even for the non-private one, and SetSendInternalIP(0) makes
    // even argument 15 with a private address give false.
    EXPECT_TRUE(r.ShouldSendInternalIP(0, privateAddr));
    EXPECT_FALSE(r.ShouldSendInternalIP(0, publicAddr));
    EXPECT_TRUE(r.ShouldSendInternalIP(3, publicAddr)) << "outbound proxy resolves";
    EXPECT_TRUE(r.ShouldSendInternalIP(15, publicAddr));
    r.SetSendInternalIP(0);
    EXPECT_FALSE(r.ShouldSendInternalIP(15, privateAddr));

    EXPECT_FALSE(r.HasVoiceMail());
    // A voice mail server without a scheme is still accepted, so HasVoiceMail turns true.
    r.SetVoiceMailServer("vm@example.com");
    EXPECT_TRUE(r.HasVoiceMail());
    r.SetUseVoiceMail(false);
    r.SetForwardTo("sip:bob@example.com");
    EXPECT_TRUE(r.ShouldForward());

    CLbIpAddressList list;
    // The outbound proxy is numeric, so resolving gives exactly that address with its port 5070.
    r.ResolveOutboundProxy(&list, false);
    ASSERT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(list.GetHeadPosition()->value.GetPort(), 5070);
    // A copy carries everything, the further names included.
    r.SetUsername("alice,bob");
    CQspProxyInfo copy;
    copy = r;
    EXPECT_EQ(Names(copy), (std::vector<std::string>{"alice", "bob"}));
    EXPECT_STREQ(copy.GetForwardTo().GetUTF8(), "sip:bob@example.com");
}

TEST(CQspProxyInfo, ResolvesItsDomainWithTheDnsServersItWasGiven) {
    // No settings store and no network settings: the record and its copies carry their servers.
    SRVResponder dns;
    // The process id makes the domain name differ between test processes run at the same time.
    const std::string domain = "acct" + std::to_string(::getpid()) + ".example.test";
    CQspProxyInfo r;
    r.SetDomain(domain.c_str());
    CLbIpAddressList servers;
    servers.AddTail(dns.Address());
    r.SetDnsServers(servers);
    // The DNS servers pass through both copy construction and assignment before the lookup.
    const CQspProxyInfo copy(r);
    CQspProxyInfo resolving;
    resolving = copy;
    CLbIpAddressList list;
    resolving.ResolveProxy(&list, false);
    // The SRV question for the domain reaches the responder, and its single answer comes back as
    // the one list entry.
    EXPECT_EQ("_sip._udp." + domain, dns.Asked());
    ASSERT_EQ(list.GetCount(), 1u);
    EXPECT_STREQ(list.GetHeadPosition()->value.GetAddressString(true).GetUTF8(), "192.0.2.44:3479");
}

}  // namespace
