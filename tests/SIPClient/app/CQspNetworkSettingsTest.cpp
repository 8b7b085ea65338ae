/*
 * Exercises CQspNetworkSettings as it reads the fixture's settings. It covers the merged DNS
 * server list, manual and learned listen addresses with their ports, per-account keys loaded into
 * CQspProxyInfo, the startup report, and when host names reach a resolver. The fixture points the
 * DNS configuration at a resolv.conf in the test's own directory, empty unless a test writes it,
 * so the machine's real servers never enter the results. Tests that swap the name resolver or load
 * the shared instance put them back before they end.
 */
#include "SIPClient/app/account/CQspNetworkSettings.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "Lb/LbNet/CLbDns.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/settings/QspResources.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/app/account/CQspProxyInfo.h"
#include "SettingsFixture.h"
#include "platform/Socket.h"
#include "support/LoopbackUdp.h"

namespace {

std::vector<std::string> Texts(const CLbIpAddressList& list) {
    std::vector<std::string> out;
    LbForEachIpAddress(list, [&out](const CLbIpAddress& a) { out.push_back(a.GetAddressString(true).GetUTF8()); });
    return out;
}

std::string Text(const CLbIpAddress& a) { return a.GetAddressString(true).GetUTF8(); }

class NetworkSettings : public SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        // The machine's DNS servers come from a file of the test's own.
        m_resolv = m_dir + "/resolv.conf";
        // Written empty before the path is set, so a test that never calls WriteResolv sees no
        // machine servers at all.
        WriteResolv("");
        LbSetDnsConfigPath(m_resolv.c_str());
    }
    void TearDown() override {
        // Setting the path back to null undoes SetUp before the base fixture tears down.
        LbSetDnsConfigPath(nullptr);
        SettingsFixture::TearDown();
    }
    void WriteResolv(const char* text) {
        FILE* f = fopen(m_resolv.c_str(), "w");
        // An ASSERT in a void helper ends only this helper, not the test, if the file cannot be
        // opened.
        ASSERT_NE(nullptr, f);
        fputs(text, f);
        fclose(f);
    }

    std::string m_resolv;
    CQspNetworkSettings m_network;
};

TEST_F(NetworkSettings, DnsServersInOrderWithoutRepeats) {
    WriteResolv("nameserver 10.0.0.1\nnameserver 10.0.0.3\n");
    Load(
        "[DNS]\nPrimaryDNSServer=10.0.0.1\nSecondaryDNSServer=10.0.0.2\nProviderDNSServer=10.0.0.3\n"
        "[hosts]\nAutoDetectNetworkSettings=0\nListenSIPAddress=10.1.1.1\n");
    ASSERT_TRUE(m_network.LoadNetworkSettings());
    CLbIpAddressList servers;
    m_network.GetDnsServers(&servers);
    EXPECT_EQ((std::vector<std::string>{"10.0.0.1:53", "10.0.0.2:53", "10.0.0.3:53"}), Texts(servers));
}

TEST_F(NetworkSettings, LoadedAccountsCarryTheDnsServers) {
    Load(
        "[DNS]\nPrimaryDNSServer=10.0.0.1\n[hosts]\nAutoDetectNetworkSettings=0\nListenSIPAddress=10.1.1.1\n"
        "[general]\nUsername=alice\nDisplayName=Alice\nDomain=example.com\n");
    ASSERT_TRUE(m_network.LoadNetworkSettings());
    CQspProxyInfo record;
    bool changed = false;
    // Account 0 is loaded with tolerance on, and the record is expected to carry the DNS servers
    // loaded just before.
    ASSERT_TRUE(m_network.LoadProxyInfo(0, record, true, &changed));
    EXPECT_EQ((std::vector<std::string>{"10.0.0.1:53"}), Texts(record.GetDnsServers()));

    QspSetSettingString(CLbString("DNS:PrimaryDNSServer"), CLbString("10.0.0.2"), true);
    // The record only sees the new primary after the network settings are loaded again.
    ASSERT_TRUE(m_network.LoadNetworkSettings());
    ASSERT_TRUE(m_network.LoadProxyInfo(0, record, true, &changed));
    EXPECT_EQ((std::vector<std::string>{"10.0.0.2:53"}), Texts(record.GetDnsServers()));
    EXPECT_FALSE(changed) << "other DNS servers are no change of the account";
}

TEST_F(NetworkSettings, ManualAddressesAndPorts) {
    struct Case {
        const char* ini;
        const char* sip;
        const char* rtp;
        const char* nat;
    };
    // Each case sets only [hosts] keys. 5060 is the SIP port and 6000 the RTP port whenever no
    // address text or port setting gives one, and the NAT address falls back to the SIP host
    // without a port.
    const Case cases[] = {
        // The port of the address text stands while the port setting is 0.
        {"ListenSIPAddress=192.168.5.6:5070\nListenSIPPort=0\n", "192.168.5.6:5070", "192.168.5.6:6000", "192.168.5.6"},
        // A port setting wins over the address text.
        {"ListenSIPAddress=192.168.5.6:5070\nListenSIPPort=5080\n", "192.168.5.6:5080", "192.168.5.6:6000",
         "192.168.5.6"},
        {"ListenSIPAddress=192.168.5.6\nListenRTTPAddress=192.168.7.7:9000\nListenRTTPBasePort=0\n"
         "NATFirewallAddress=203.0.113.9:5062\n",
         "192.168.5.6:5060", "192.168.7.7:9000", "203.0.113.9:5062"},
        {"ListenSIPAddress=192.168.5.6\nListenRTTPBasePort=7000\n", "192.168.5.6:5060", "192.168.5.6:7000",
         "192.168.5.6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        // Clearing the store first keeps one case's keys out of the next, and each case loads into
        // a new CQspNetworkSettings.
        m_store.GetIniMap().RemoveAll();
        Load((std::string("[hosts]\nAutoDetectNetworkSettings=0\n") + c.ini).c_str());
        CQspNetworkSettings network;
        ASSERT_TRUE(network.LoadNetworkSettings());
        CLbIpAddress sip, rtp, nat;
        network.GetListenSIPAddress(&sip);
        network.GetListenRTTPAddress(&rtp);
        network.GetNATFirewallAddress(&nat);
        EXPECT_EQ(c.sip, Text(sip));
        EXPECT_EQ(c.rtp, Text(rtp));
        EXPECT_EQ(c.nat, Text(nat));
    }
}

// Automatic detection is left on here: the SIP address is learned, RTP and NAT share its host, and
// the ports come from the default 5060 and ListenRTTPBasePort.
TEST_F(NetworkSettings, LearnedAddressIsSharedAndKeepsThePorts) {
    // A configured server guarantees that a local address can be learned on any machine.
    Load("[general]\nProxyServer=127.0.0.1:5060\n[hosts]\nListenRTTPBasePort=8000\n");
    ASSERT_TRUE(m_network.LoadNetworkSettings());
    CLbIpAddress sip, rtp, nat;
    m_network.GetListenSIPAddress(&sip);
    m_network.GetListenRTTPAddress(&rtp);
    m_network.GetNATFirewallAddress(&nat);
    EXPECT_FALSE(sip.IsEmpty());
    EXPECT_EQ(5060, sip.GetPort());
    EXPECT_EQ(sip.GetAddress(), rtp.GetAddress());
    EXPECT_EQ(8000, rtp.GetPort());
    EXPECT_EQ(sip.GetAddress(), nat.GetAddress());

    // A NAT address found later replaces it; a manual load without one keeps it.
    m_network.SetNATFirewallAddress(CLbIpAddress(0xCB007109, 0));
    m_store.GetIniMap().RemoveAll();
    // This load turns detection off and names no NATFirewallAddress, which is what lets the
    // earlier NAT address survive.
    Load("[hosts]\nAutoDetectNetworkSettings=0\nListenSIPAddress=10.2.2.2\n");
    ASSERT_TRUE(m_network.LoadNetworkSettings());
    m_network.GetNATFirewallAddress(&nat);
    EXPECT_EQ("203.0.113.9", Text(nat));
}

// Proxies come in account order, 0 then 3 then 9, with each account's ProxyServer before its
// cOutboundProxy. A proxy without a port gets 5060, and the STUN server comes last with port 80.
TEST_F(NetworkSettings, DiscoveredServersFollowTheAccountsInOrder) {
    Load(
        "[general]\nProxyServer=10.0.0.1\ncOutboundProxy=10.0.0.2:5070\nProxyServer3=10.0.0.3:5090\n"
        "cOutboundProxy9=10.0.0.4\n[STUN]\nDiscoverLocalIPServer=10.0.0.9\n");
    CLbIpAddressList servers;
    QspDiscoverConfiguredServers(CLbIpAddressList(), &servers);
    EXPECT_EQ(
        (std::vector<std::string>{"10.0.0.1:5060", "10.0.0.2:5070", "10.0.0.3:5090", "10.0.0.4:5060", "10.0.0.9:80"}),
        Texts(servers));
}

TEST_F(NetworkSettings, AccountKeysCarryTheAccountNumber) {
    struct Case {
        int n;
        const char* suffix;
    };
    // Account 0 uses the bare key names; account n appends n to every key, the password included.
    for (const Case& c : {Case{0, ""}, Case{3, "3"}, Case{9, "9"}}) {
        SCOPED_TRACE(c.n);
        m_store.GetIniMap().RemoveAll();
        std::string s = c.suffix;
        // The ProxyServer value opens with a space and a tab, which the load removes.
        Load(("[general]\nUsername" + s + "=alice\nDisplayName" + s + "=Alice\nDomain" + s +
              "=sip.example.test\nProxyServer" + s + "= \tproxy.example.test:5070\n\nOutboundSIPProxy" + s +
              "=out.example.test\nAuthorizationUsername" + s + "=auth\nVoiceMailServer" + s +
              "=sip:vm@example.test\nForwardTo" + s + "=sip:fw@example.test\nDialPrefixes" + s + "=9\nUseVoiceMail" +
              s + "=0\nSendInternalIP" + s + "=1\nShouldRegister" + s + "=0\nShouldUseOutboundSIPProxy" + s +
              "=1\nDirectDialIP" + s + "=1\nProxyServerEnabled" + s + "=0\nServerAssignedGloballyUniqueAccountID" + s +
              "=acc\nUpdateUserSettingsURL" + s + "=http://u\nProviderWebURL" + s + "=http://w\n")
                 .c_str());
        // The password is not in the ini text; it is stored through QspSetSettingPassword under
        // the same account key.
        QspSetSettingPassword(CLbString(("general:Password" + s).c_str()), CLbString("s3cret"), false);

        CQspProxyInfo record;
        bool changed = false;
        ASSERT_TRUE(m_network.LoadProxyInfo(c.n, record, false, &changed));
        // The first load into an empty record reports a change.
        EXPECT_TRUE(changed);
        EXPECT_STREQ("alice", record.GetUsername().GetUTF8());
        EXPECT_STREQ("Alice", record.GetDisplayName().GetUTF8());
        EXPECT_STREQ("sip.example.test", record.GetDomain().GetUTF8());
        EXPECT_STREQ("proxy.example.test:5070", record.GetProxyServer().GetUTF8());
        EXPECT_STREQ("out.example.test", record.GetOutboundSIPProxy().GetUTF8());
        EXPECT_STREQ("auth", record.GetAuthorizationUsername().GetUTF8());
        EXPECT_STREQ("sip:vm@example.test", record.GetVoiceMailServer().GetUTF8());
        EXPECT_STREQ("sip:fw@example.test", record.GetForwardTo().GetUTF8());
        EXPECT_STREQ("9", record.GetDialPrefixes().GetUTF8());
        EXPECT_STREQ("acc", record.GetServerAssignedGloballyUniqueAccountID().GetUTF8());
        EXPECT_STREQ("http://u", record.GetUpdateUserSettingsURL().GetUTF8());
        EXPECT_STREQ("http://w", record.GetProviderWebURL().GetUTF8());
        EXPECT_STREQ("s3cret", record.GetPassword().GetUTF8());
        EXPECT_FALSE(record.GetUseVoiceMail());
        EXPECT_EQ(1, record.GetSendInternalIP());
        EXPECT_EQ(0, record.m_nShouldRegister);
        EXPECT_EQ(1, record.GetShouldUseOutboundSIPProxy());
        EXPECT_EQ(1, record.m_bDirectDialIP);
        EXPECT_EQ(0, record.m_bProxyServerEnabled);
        EXPECT_EQ(0, record.m_byChanged) << "the mark is handed to the caller and cleared";

        // Loading the same settings again changes nothing.
        ASSERT_TRUE(m_network.LoadProxyInfo(c.n, record, false, &changed));
        EXPECT_FALSE(changed);
        // One changed key is enough to mark the next load as a change.
        QspSetSettingString(CLbString(("general:DisplayName" + s).c_str()), CLbString("Alice B"), true);
        ASSERT_TRUE(m_network.LoadProxyInfo(c.n, record, false, &changed));
        EXPECT_TRUE(changed);
    }
}

TEST_F(NetworkSettings, RefusedOrIncompleteAccountsAreReset) {
    struct Case {
        const char* ini;
        bool loads;            // without tolerance
        const char* username;  // left in the record when tolerated
    };
    // loads is the strict result; the tolerant load always succeeds and keeps whatever username
    // was read. A record with no username still loads strictly when DirectDialIP is set. A missing
    // display name or domain, or a domain with a port, makes the strict load fail.
    const Case cases[] = {
        {"Username=bob\nDisplayName=Bob\nDomain=example.test\n", true, "bob"},
        {"DisplayName=Bob\nDirectDialIP=1\n", true, ""},
        {"Username=bob\nDomain=example.test\n", false, "bob"},                        // no display name
        {"Username=bob\nDisplayName=Bob\n", false, "bob"},                            // no domain
        {"Username=bob\nDisplayName=Bob\nDomain=example.test:5060\n", false, "bob"},  // refused domain
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        m_store.GetIniMap().RemoveAll();
        Load((std::string("[general]\n") + c.ini).c_str());
        CQspProxyInfo record;
        bool changed = false;
        EXPECT_EQ(c.loads, m_network.LoadProxyInfo(0, record, false, &changed));
        if (!c.loads) {
            EXPECT_TRUE(record.GetUsername().IsEmpty()) << "reset after a failed load";
        }
        // A fresh record for the tolerant load, so nothing from the strict attempt carries over.
        CQspProxyInfo tolerated;
        EXPECT_TRUE(m_network.LoadProxyInfo(0, tolerated, true, &changed));
        EXPECT_STREQ(c.username, tolerated.GetUsername().GetUTF8());
    }
}

TEST_F(NetworkSettings, StartupReportNamesTheAddresses) {
    Load(
        "[DNS]\nPrimaryDNSServer=10.0.0.53\n[hosts]\nAutoDetectNetworkSettings=0\nListenSIPAddress=10.1.1.1:5070\n"
        "NATFirewallAddress=203.0.113.9\n");
    ASSERT_TRUE(m_network.LoadNetworkSettings());
    std::string report = m_network.DescribeNetworkSettings().GetUTF8();
    // The RTP line shows the SIP host with the default RTP port 6000, and the NAT address has no
    // port because none was given.
    EXPECT_NE(std::string::npos, report.find("Listen SIP address: 10.1.1.1:5070\n"));
    EXPECT_NE(std::string::npos, report.find("Listen RTP address: 10.1.1.1:6000\n"));
    EXPECT_NE(std::string::npos, report.find("NAT firewall address: 203.0.113.9\n"));
    EXPECT_NE(std::string::npos, report.find("DNS servers: 10.0.0.53:53\n"));
}

// Counts the host names asked of the machine's resolver; none resolves.
int g_builtInNamesAsked = 0;
// Installed as the machine resolver; it counts every name and fails each lookup, so no address is
// ever found.
bool CountNamesAsked(const char*, std::vector<uint32_t>*) {
    ++g_builtInNamesAsked;
    return false;
}

// With nothing but the built-in settings (a first start, no account), loading the network
// settings looks up no host name: no server the phone never uses is asked after.
TEST_F(NetworkSettings, BuiltInSettingsAskTheResolverForNoName) {
    uint32_t size = 0;
    BYTE* builtIn = QspLoadResourceBytes(130, &size);
    ASSERT_NE(builtIn, nullptr);
    Load(reinterpret_cast<char*>(builtIn));
    LbHeapFree(&builtIn);
    // Forgets failed lookups recorded by earlier tests before counting starts.
    LbForgetFailedHostLookups();
    vplat::SetNameResolver(CountNamesAsked);
    g_builtInNamesAsked = 0;
    const bool loaded = m_network.LoadNetworkSettings();
    // Restored right after the load, so no later test runs with the counting resolver.
    vplat::SetNameResolver(nullptr);
    EXPECT_TRUE(loaded);
    EXPECT_EQ(g_builtInNamesAsked, 0);
    // Both servers are empty in the built-in settings, so neither can give rise to a lookup.
    EXPECT_TRUE(QspGetSettingString(CLbString("DNS:ProviderDNSServer"), CLbString("x")).IsEmpty());
    EXPECT_TRUE(QspGetSettingString(CLbString("STUN:DiscoverLocalIPServer"), CLbString("x")).IsEmpty());
}

}  // namespace

// A numeric proxy or domain is its own route: no SRV question reaches the DNS server. A name
// still asks, which shows the server would have heard a question.
TEST_F(NetworkSettings, NumericHostsAskNoDns) {
    // A loopback UDP socket plays the DNS server named in the settings; a port of 0 means it
    // failed to bind.
    vtest::LoopbackUdp dns;
    ASSERT_NE(0, dns.Port());
    const std::string ini = "[DNS]\nPrimaryDNSServer=127.0.0.1:" + std::to_string(dns.Port()) +
                            "\n[hosts]\nAutoDetectNetworkSettings=0\nListenSIPAddress=127.0.0.1\n";
    Load(ini.c_str());
    // The shared instance is loaded here, and its DNS servers are copied into each account.
    CQspNetworkSettings& shared = CQspNetworkSettings::GetInstance();
    ASSERT_TRUE(shared.LoadNetworkSettings());
    struct Case {
        const char* proxy;
        const char* domain;
        bool asks;
    } cases[] = {
        {"127.0.0.1:5060", "example.invalid", false},
        {"127.0.0.1", "127.0.0.1", false},
        {"", "192.0.2.7", false},
        {"", "example.invalid", true},
    };
    // A numeric proxy, or a numeric domain with no proxy, sends nothing; only the name domain with
    // no proxy sends an SRV question.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.proxy) + " / " + c.domain);
        CQspProxyInfo account;
        CLbIpAddressList servers;
        shared.GetDnsServers(&servers);
        account.SetDnsServers(servers);
        account.SetProxyServer(CLbString(c.proxy));
        account.SetDomain(CLbString(c.domain));
        CLbIpAddressList list;
        account.ResolveOutboundProxy(&list, false);
        // The look-up is over when it returns: a question sent is already waiting.
        const std::string question = dns.Receive(std::chrono::milliseconds(0));
        EXPECT_EQ(c.asks, !question.empty());
        if (!question.empty()) {
            EXPECT_NE(std::string::npos, question.find("_outboundsip"));
        }
    }
    // Clearing the store and reloading the shared instance drops this test's DNS port from it for
    // later tests.
    m_store.GetIniMap().RemoveAll();
    shared.LoadNetworkSettings();
}

// A DNS server given by name is looked up at the first need, once, not while the settings
// load: a start does not wait on a resolver that may never answer.
TEST_F(NetworkSettings, DnsServerNamesAreLookedUpAtFirstNeed) {
    WriteResolv("nameserver 10.0.0.3\n");
    Load(
        "[DNS]\nPrimaryDNSServer=10.0.0.1\nProviderDNSServer=dns.example.invalid\n"
        "[hosts]\nAutoDetectNetworkSettings=0\nListenSIPAddress=10.1.1.1\n");
    std::vector<std::string> asked;
    // The injected resolver records each name asked and answers with one fixed address at the
    // requested port.
    m_network.SetHostResolver([&asked](const CLbString& name, uint16_t port, CLbIpAddressList* out) {
        asked.emplace_back(name.GetUTF8());
        out->AddTail(CLbIpAddress(0x0A000009, port));
    });
    ASSERT_TRUE(m_network.LoadNetworkSettings());
    // Loading resolves no names; the name is left for the first GetDnsServers.
    EXPECT_TRUE(asked.empty());
    CLbIpAddressList servers;
    m_network.GetDnsServers(&servers);
    // The named provider server comes last, after the primary and the resolv.conf server, with
    // port 53 passed to the resolver.
    EXPECT_EQ((std::vector<std::string>{"10.0.0.1:53", "10.0.0.3:53", "10.0.0.9:53"}), Texts(servers));
    m_network.GetDnsServers(&servers);
    // The second GetDnsServers asks nothing, so the name was looked up exactly once.
    EXPECT_EQ(std::vector<std::string>{"dns.example.invalid"}, asked);
}
