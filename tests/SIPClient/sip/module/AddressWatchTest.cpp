// The module's address watcher in a network namespace of the test's own: each address change
// reaches the module once, and the SIP socket is opened again only when the listen address
// changed. The test thread works inside the namespace, so every thread the module starts
// (watcher, connection server, timer) belongs to it too.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "SIPClient/sip/SIPModuleFixture.h"

namespace {

using namespace std::chrono_literals;

bool Sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A namespace named after this process that the calling thread enters; leaving it (and
// deleting it) happens when the object goes, after the fixture has stopped the module.
class EnteredNamespace {
public:
    EnteredNamespace() : m_name("vsipm" + std::to_string(::getpid())) {
        if (::geteuid() != 0 || !Sh("ip netns add " + m_name)) return;
        m_made = true;
        m_own = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int target = ::open(("/run/netns/" + m_name).c_str(), O_RDONLY | O_CLOEXEC);
        m_entered = m_own >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
        if (target >= 0) ::close(target);
    }
    ~EnteredNamespace() {
        if (m_entered && ::setns(m_own, CLONE_NEWNET) != 0) std::abort();  // the process must not stay inside
        if (m_own >= 0) ::close(m_own);
        if (m_made) Sh("ip netns del " + m_name);
    }
    bool Entered() const { return m_entered; }
    bool Ip(const std::string& arguments) const { return Sh("ip -n " + m_name + " " + arguments); }

private:
    std::string m_name;
    bool m_made = false;
    bool m_entered = false;
    int m_own = -1;
};

class ModuleAddressWatch : public vtest::SIPModuleFixture {
protected:
    // Made before SetUp: the whole fixture runs inside.
    EnteredNamespace m_ns;
};

TEST_F(ModuleAddressWatch, EachChangeReachesTheModuleOnceAndOnlyAListenChangeReopensTheSocket) {
    if (!m_ns.Entered())
        GTEST_SKIP() << "cannot make and enter a network namespace (needs root and iproute2's ip netns)";
    ASSERT_TRUE(m_ns.Ip("link set lo up"));
    StartModule(true, true);
    ASSERT_EQ(m_sip->GetSocketOpenCount(), 1u);

    auto reaches = [&](uint32_t n) { return PumpUntil([&] { return m_sip->GetAddressChangeCount() >= n; }, 10s); };
    // A second report would come within a few of the watcher's quiet periods.
    auto staysAt = [&](uint32_t n) { return !PumpUntil([&] { return m_sip->GetAddressChangeCount() > n; }, 1500ms); };

    // An address comes that is not the listen address: noticed, socket kept.
    ASSERT_TRUE(m_ns.Ip("addr add 10.77.0.1/32 dev lo"));
    ASSERT_TRUE(reaches(1));
    EXPECT_TRUE(staysAt(1));
    EXPECT_EQ(m_sip->GetSocketOpenCount(), 1u);
    EXPECT_TRUE(m_sip->IsListening());

    // The settings now name the new address: the next change moves the listen address there.
    AddIni("[hosts]\nListenSIPAddress=10.77.0.1\n");
    ASSERT_TRUE(m_ns.Ip("addr add 10.77.0.2/32 dev lo"));
    ASSERT_TRUE(reaches(2));
    EXPECT_TRUE(staysAt(2));
    EXPECT_STREQ(m_sip->GetLocalAddress().GetAddressString(false).GetUTF8(), "10.77.0.1");
    // Reopened (the port may still be held a moment by the closing socket: then it is retried).
    EXPECT_TRUE(PumpUntil([&] { return m_sip->IsListening(); }, 10s));
    const uint32_t opens = m_sip->GetSocketOpenCount();
    EXPECT_GE(opens, 2u);

    // A removal is a change too; the listen address stays, so does the socket.
    ASSERT_TRUE(m_ns.Ip("addr del 10.77.0.2/32 dev lo"));
    ASSERT_TRUE(reaches(3));
    EXPECT_TRUE(staysAt(3));
    EXPECT_EQ(m_sip->GetSocketOpenCount(), opens);

    // Done ends the watcher at once.
    const auto begin = std::chrono::steady_clock::now();
    m_sip->Done(5);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
}

}  // namespace
