// The Burrows client as the owner of the firewall discovery, among the real components: asked
// for a discovery, it classifies against the classic STUN server on loopback with its own
// sockets and timer, and the SIP module hears the NAT mode, then the first open duration.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "Lb/LbUtils/CLbLifeTime.h"
#include "Lb/LbUtils/CLbProxyRegistrar.h"
#include "Lb/LbUtils/LbUtilsRegistry.h"
#include "SIPClient/app/account/CQspNetworkSettings.h"
#include "SIPClient/app/CQspSIPClientModule.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspSIPProtocol.h"
#include "SIPClient/app/interfaces/IQspBurrows.h"
#include "SIPClient/app/interfaces/CLbModuleGlue.h"
#include "SIPClient/app/interfaces/CLbProxyILbLifeTime.h"
#include "SIPClient/composition/QspComponentFactory.h"
#include "SIPClient/services/burrows/CQspBurrows.h"
#include "SIPClient/nat/StunTestNetwork.h"
#include "platform/Window.h"

namespace {

// What the stand-in SIP module heard, on its own thread.
std::mutex g_lock;
std::vector<uint32_t> g_natModes;
std::vector<uint32_t> g_durations;

// Stands in for the SIP module: registers under its name and records what the Burrows client tells it.
class CRecordingSIPProtocol : public CLbLifeTime, public CLbIgnoringIQspSIPProtocol {
public:
    LB_FORWARD_REFERENCE(CLbLifeTime)
    int32_t NotifyNATMode(uint32_t mode) override {
        std::lock_guard<std::mutex> guard(g_lock);
        g_natModes.push_back(mode);
        return 0;
    }
    int32_t NotifyKeepAliveDurationOkay(uint32_t duration) override {
        std::lock_guard<std::mutex> guard(g_lock);
        g_durations.push_back(duration);
        return 0;
    }

private:
    LB_MODULE_INTERFACE(ILbLifeTime, GetRegisterListHead(), nullptr)
    LB_MODULE_INTERFACE(IQspSIPProtocol, GetRegisterListHead(), kModuleGUIDText_CQspSIPProtocol)
};

CLbLifeTime* CreateRecordingSIPProtocol() { return new CRecordingSIPProtocol(); }

class BurrowsDiscovery : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vantro-burrows-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_base = pattern;
        setenv("XDG_RUNTIME_DIR", m_base.c_str(), 1);
        setenv("VANTRO_HKCU_FILE", (m_base + "/hkcu").c_str(), 1);
        setenv("VANTRO_HKLM_FILE", (m_base + "/hklm").c_str(), 1);
        {
            std::lock_guard<std::mutex> guard(g_lock);
            g_natModes.clear();
            g_durations.clear();
        }
        const CQspSIPClientModule::PFNQspCreateComponent* factory = QspGetComponentFactory();
        for (int i = 0; i < CQspSIPClientModule::kComponentCount; ++i) m_factory[i] = factory[i];
        m_factory[CQspSIPClientModule::kSIPProtocol] = &CreateRecordingSIPProtocol;
        vplat::EnsureMessageQueue();
        QspSetSIPClientModule(&m_module);
        m_module.SetComponentFactory(m_factory);
    }
    void TearDown() override {
        m_module.DestroyComponents();
        QspSetSIPClientModule(nullptr);
        unsetenv("XDG_RUNTIME_DIR");
        unsetenv("VANTRO_HKCU_FILE");
        unsetenv("VANTRO_HKLM_FILE");
        (void)std::system(("rm -rf '" + m_base + "'").c_str());
    }

    std::string m_base;
    CQspSIPClientModule::PFNQspCreateComponent m_factory[CQspSIPClientModule::kComponentCount] = {};
    CQspSIPClientModule m_module;
};

TEST_F(BurrowsDiscovery, FindsTheTypeAndPassesItToTheSIPModule) {
    vtest::TempDir dir;
    stuntest::LoopbackStund stund;
    if (!stund.Start(dir)) GTEST_SKIP() << "the classic STUN server (package stun-server) could not be started";
    CLbString root(kQspDefaultRegistryRoot);
    ASSERT_TRUE(LbRegWriteString(HKEY_CURRENT_USER, root, CLbString("STUN:PrimarySTUNServer"),
                                 CLbString(("127.0.0.1:" + std::to_string(stund.m_port)).c_str())));
    ASSERT_TRUE(LbRegWriteString(HKEY_CURRENT_USER, root, CLbString("general:CleanedRegistryAtPrivateBuildNumber"),
                                 CLbString("999999")));
    // The client's UDP ports follow from the listen address; one of loopback's many makes
    // them unlikely to be another test's (a busy one is left for the next after ten tries).
    ASSERT_TRUE(LbRegWriteDword(HKEY_CURRENT_USER, root, CLbString("hosts:AutoDetectNetworkSettings"), 0));
    const std::string listen = "127.0.0." + std::to_string(2 + getpid() % 250);
    ASSERT_TRUE(
        LbRegWriteString(HKEY_CURRENT_USER, root, CLbString("hosts:ListenSIPAddress"), CLbString(listen.c_str())));
    ASSERT_TRUE(m_module.LoadNetworkSettings());
    ASSERT_TRUE(m_module.CreateComponents());
    auto* burrows = static_cast<IQspBurrows*>(CLbProxyRegistrar::GetInstance()->FindProxy(kModuleGUIDText_CQspBurrows));
    ASSERT_NE(nullptr, burrows);
    burrows->NotifyDiscoverNAT();

    // The Burrows sockets take every local address and 127.0.0.1 is one of this machine's: an
    // open address, then an idle second survived.
    auto heard = [] {
        std::lock_guard<std::mutex> guard(g_lock);
        return !g_natModes.empty() && !g_durations.empty();
    };
    const bool both = vtest::WaitFor(heard, std::chrono::seconds(20));
    std::lock_guard<std::mutex> guard(g_lock);
    ASSERT_TRUE(both) << g_natModes.size() << " modes (first "
                      << (g_natModes.empty() ? -1 : static_cast<int>(g_natModes[0])) << "), " << g_durations.size()
                      << " durations";
    EXPECT_EQ(std::vector<uint32_t>{0}, g_natModes);
    EXPECT_EQ(1000u, g_durations.front());
}

// With no STUN server to ask, a discovery request is answered with the forced type when one is
// set, else "not discovered" (no relay is configured, so that is the mode put into effect), and
// with automatic detection off the external address published is the one in the settings.
TEST_F(BurrowsDiscovery, WithoutAServerAnswersForcedOrNotDiscovered) {
    struct TCase {
        int32_t forced;  // "STUN:ForceFirewallType"; -1 leaves the built-in "none"
        uint32_t expected;
    } cases[] = {{3, 3}, {-1, 14}};
    CLbString root(kQspDefaultRegistryRoot);
    ASSERT_TRUE(LbRegWriteString(HKEY_CURRENT_USER, root, CLbString("general:CleanedRegistryAtPrivateBuildNumber"),
                                 CLbString("999999")));
    ASSERT_TRUE(LbRegWriteDword(HKEY_CURRENT_USER, root, CLbString("hosts:AutoDetectNetworkSettings"), 0));
    ASSERT_TRUE(
        LbRegWriteString(HKEY_CURRENT_USER, root, CLbString("hosts:NATFirewallAddress"), CLbString("192.0.2.77")));
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.forced);
        if (c.forced >= 0) {
            ASSERT_TRUE(LbRegWriteDword(HKEY_CURRENT_USER, root, CLbString("STUN:ForceFirewallType"),
                                        static_cast<DWORD>(c.forced)));
        } else {
            LbRegDeleteValue(HKEY_CURRENT_USER, root, CLbString("STUN:ForceFirewallType"));
        }
        ASSERT_TRUE(m_module.CreateComponents());
        CQspNetworkSettings::GetInstance().SetNATFirewallAddress(CLbIpAddress());
        auto* burrows =
            static_cast<IQspBurrows*>(CLbProxyRegistrar::GetInstance()->FindProxy(kModuleGUIDText_CQspBurrows));
        ASSERT_NE(nullptr, burrows);
        burrows->NotifyDiscoverNAT();
        auto heard = [] {
            std::lock_guard<std::mutex> guard(g_lock);
            return !g_natModes.empty();
        };
        ASSERT_TRUE(vtest::WaitFor(heard, std::chrono::seconds(20)));
        {
            std::lock_guard<std::mutex> guard(g_lock);
            EXPECT_EQ(std::vector<uint32_t>{c.expected}, g_natModes);
            g_natModes.clear();
        }
        m_module.DestroyComponents();
        CLbIpAddress published;
        CQspNetworkSettings::GetInstance().GetNATFirewallAddress(&published);
        EXPECT_STREQ("192.0.2.77", published.GetAddressString(false).GetUTF8());
    }
}

}  // namespace
