// What the STUN clients take from the settings and the HTTP fallback's reading of a reply.
#include <gtest/gtest.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Lb/LbUtils/LbUtilsRegistry.h"
#include "SIPClient/app/settings/CQspSettingsStore.h"
#include "SIPClient/app/settings/QspIniText.h"
#include "SIPClient/nat/QspSTUNSettings.h"
#include "SIPClient/nat/TSTUNMessage.h"
#include "support/SRVResponder.h"

namespace {

std::string AddressText(const CLbIpAddress& a) { return a.GetAddressString(true).GetUTF8(); }

TEST(NATAddressReply, TakesOnlyAnIPv4Literal) {
    const struct {
        const char* reply;
        const char* address;  // null: refused
    } cases[] = {
        {"Your ip is 192.0.2.7", "192.0.2.7"},
        {"<html><body>Your ip is \t 203.0.113.250</body></html>", "203.0.113.250"},
        {"Your ip is 198.51.100.1.", nullptr},    // five parts with the dot
        {" 192.0.2.7\r\n", "192.0.2.7"},          // the whole reply
        {"Your ip is www.example.com", nullptr},  // names are never resolved
        {"localhost", nullptr},
        {"192.0.2", nullptr},
        {"256.1.1.1", nullptr},
        {"1.2.3.4.5", nullptr},
        {"0001.2.3.4", nullptr},
        {"0.0.0.0", nullptr},
        {"192.0.2.7 and more", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        CLbIpAddress address(1, 1);
        bool ok = QspParseNATAddressReply(c.reply, static_cast<uint32_t>(std::strlen(c.reply)), &address);
        EXPECT_EQ(c.address != nullptr, ok);
        EXPECT_EQ(c.address != nullptr ? c.address : "0.0.0.0", std::string(address.GetAddressString(false).GetUTF8()));
    }
    CLbIpAddress address;
    // An empty server URL gives false.
    EXPECT_FALSE(QspDiscoverNATAddressByHTTP(&address, CLbString()));
}

TEST(STUNServers, PrimaryThenSecondaryWithTheDefaultPort) {
    TQspSTUNSettings settings;
    settings.primaryServer = "192.0.2.1";
    settings.secondaryServer = "192.0.2.2:5000";
    CLbIpAddressList servers;
    // A leftover entry goes in first; the expected result has only the two configured servers, so
    // resolving replaces the list rather than adding to it.
    servers.AddTail(CLbIpAddress(7, 7));
    QspResolveSTUNServers(&servers, settings, CLbIpAddressList());
    std::vector<std::string> seen;
    for (auto* n = servers.GetHeadPosition(); n != nullptr; n = n->pNext) seen.push_back(AddressText(n->value));
    EXPECT_EQ((std::vector<std::string>{"192.0.2.1:3478", "192.0.2.2:5000"}), seen);

    // With both names empty, the list that still holds the two servers above comes back empty.
    settings.primaryServer.Empty();
    settings.secondaryServer.Empty();
    QspResolveSTUNServers(&servers, settings, CLbIpAddressList());
    EXPECT_TRUE(servers.IsEmpty());
}

// Only a name needs DNS (and a thread of its own to wait for it on).
TEST(STUNServers, NumericWhenEveryNameIsAnAddressOrEmpty) {
    struct Case {
        const char* primary;
        const char* secondary;
        bool numeric;
    };
    // "192.0.2" has only three parts, so it counts as a name needing DNS, not as an address.
    for (const Case& c : {Case{"", "", true}, Case{"192.0.2.1", "", true}, Case{"192.0.2.1:3478", "198.51.100.2", true},
                          Case{"stun.example.net", "", false}, Case{"192.0.2.1", "stun.example.net", false},
                          Case{"192.0.2", "", false}}) {
        TQspSTUNSettings settings;
        settings.primaryServer = c.primary;
        settings.secondaryServer = c.secondary;
        EXPECT_EQ(c.numeric, QspSTUNServersAreNumeric(settings)) << c.primary << " / " << c.secondary;
    }
}

TEST(STUNServers, NamesAreLookedUpAsSRVFirst) {
    // A local DNS responder stands in for the system resolver and records the last name it was
    // asked.
    SRVResponder dns;
    CLbIpAddressList dnsServers;
    dnsServers.AddTail(dns.Address());
    TQspSTUNSettings settings;
    settings.primaryServer = ("provider" + std::to_string(::getpid()) + ".example.test").c_str();
    settings.secondaryServer = "192.0.2.2";
    CLbIpAddressList servers;
    QspResolveSTUNServers(&servers, settings, dnsServers);
    // A name is first asked as an SRV record under _stun._udp.
    EXPECT_EQ("_stun._udp." + std::string(settings.primaryServer.GetUTF8()), dns.Asked());
    std::vector<std::string> seen;
    for (auto* n = servers.GetHeadPosition(); n != nullptr; n = n->pNext) seen.push_back(AddressText(n->value));
    // The SRV answer gives both the address and the port, 3479 instead of the default, and keeps
    // the primary's place before the numeric secondary.
    EXPECT_EQ((std::vector<std::string>{"192.0.2.44:3479", "192.0.2.2:3478"}), seen);
}

class STUNSettingsStore : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's, so each run gets its own directory.
        char dir[] = "/tmp/vantro-stun-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
        // Both the user and the system store are redirected to files in the temporary directory,
        // so the test reads and writes only there.
        setenv("VANTRO_HKCU_FILE", (m_dir + "/hkcu").c_str(), 1);
        setenv("VANTRO_HKLM_FILE", (m_dir + "/hklm").c_str(), 1);
        CQspSettingsStore::SetInstance(&m_store);
    }
    void TearDown() override {
        CQspSettingsStore::SetInstance(nullptr);
        // The integrity key is reset so that later tests start from the default key again.
        TSTUNMessage::SetIntegrityKey(CLbString());
        (void)std::system(("rm -rf '" + m_dir + "'").c_str());
    }
    std::string m_dir;
    CQspSettingsStore m_store;
};

TEST_F(STUNSettingsStore, ReadsTheSettingsAndTheIntegrityKey) {
    // With no stored settings: no primary server, 200 ms between resends, 5 retries, -1 for no
    // forced type, a 1000 ms first keep-alive and the built-in integrity key.
    TQspSTUNSettings defaults = QspReadSTUNSettings();
    EXPECT_TRUE(defaults.primaryServer.IsEmpty());
    EXPECT_EQ(200u, defaults.resendIntervalMs);
    EXPECT_EQ(5u, defaults.maxRetries);
    EXPECT_EQ(-1, defaults.forcedFirewallType);
    EXPECT_EQ(1000u, defaults.firstKeepAliveDurationMs);
    EXPECT_STREQ("Dizere", TSTUNMessage::GetIntegrityKey().GetUTF8());

    // The INI text fills the store's map. The burrows host, the STUN section and the keep-alive
    // frequency from the settings section each feed one field checked below.
    QspParseIniText(
        "[burrows]\r\nBurrowsHost=relay.example\r\n[STUN]\r\nSecondarySTUNServer=192.0.2.2\r\n"
        "ResendSTUNMessagesFrequencyInMilliseconds=300\r\nMaxSTUNMessageRetries=2\r\nForceFirewallType=3\r\n"
        "BackupDiscoverNATIPServer=http://192.0.2.80/ip\r\n[settings]\r\n"
        "FrequencySendUDPKeepAliveMessagesToProxy=2000\r\n",
        &m_store.GetIniMap(), false, false);
    // The program cannot write the system store: build it with the user store's writer.
    ASSERT_TRUE(LbRegWriteString(HKEY_CURRENT_USER, m_store.GetRegistryRoot(), CLbString("STUN:IntegrityKey"),
                                 CLbString("k3y")));
    // Renaming the user file to the system file puts the written key where only the system store
    // holds it. The key is then read from there.
    ASSERT_EQ(0, std::system(("mv '" + m_dir + "/hkcu' '" + m_dir + "/hklm'").c_str()));
    TQspSTUNSettings s = QspReadSTUNSettings();
    EXPECT_STREQ("relay.example", s.primaryServer.GetUTF8()) << "the Burrows host stands in for an empty primary";
    EXPECT_STREQ("192.0.2.2", s.secondaryServer.GetUTF8());
    EXPECT_EQ(300u, s.resendIntervalMs);
    EXPECT_EQ(2u, s.maxRetries);
    EXPECT_EQ(3, s.forcedFirewallType);
    EXPECT_STREQ("http://192.0.2.80/ip", s.backupNATIPServer.GetUTF8());
    // The keep-alive frequency toward the proxy becomes the first keep-alive duration.
    EXPECT_EQ(2000u, s.firstKeepAliveDurationMs);
    EXPECT_STREQ("k3y", TSTUNMessage::GetIntegrityKey().GetUTF8());
}

}  // namespace
