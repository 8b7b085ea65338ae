// The address watcher in a network namespace of its own: each address change (and each burst
// of changes) reaches the callback once, and a stop ends the thread at once.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>

#include "SIPClient/sip/ipwatch/CQspCheckIPThread.h"
#include "support/PeerProcess.h"

namespace {

using namespace std::chrono_literals;

bool Sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// One namespace named after this process, deleted with everything in it when the object goes.
class TestNamespace {
public:
    TestNamespace() : m_name("vipw" + std::to_string(::getpid())) {
        m_made = ::geteuid() == 0 && Sh("ip netns add " + m_name);
    }
    ~TestNamespace() {
        if (m_made) Sh("ip netns del " + m_name);
    }
    bool Made() const { return m_made; }
    bool Ip(const std::string& arguments) const { return Sh("ip -n " + m_name + " " + arguments); }
    // Several commands from one process, so they come within a moment of each other.
    bool IpBatch(const std::string& lines) const {
        return Sh("printf '" + lines + "' | ip -n " + m_name + " -batch -");
    }
    // Runs open() with this thread inside the namespace, so the watcher's socket belongs to it.
    bool OpenInside(CQspCheckIPThread* watcher) const {
        int own = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        int target = ::open(("/run/netns/" + m_name).c_str(), O_RDONLY | O_CLOEXEC);
        bool opened = false;
        if (own >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0) {
            opened = watcher->Open();
            if (::setns(own, CLONE_NEWNET) != 0) std::abort();  // the test process must not stay inside
        }
        if (own >= 0) ::close(own);
        if (target >= 0) ::close(target);
        return opened;
    }

private:
    std::string m_name;
    bool m_made = false;
};

constexpr uint32_t kQuietMs = 500;

TEST(CheckIPThread, EachChangeAndEachBurstReachesTheCallbackOnce) {
    TestNamespace ns;
    if (!ns.Made()) GTEST_SKIP() << "cannot make a network namespace (needs root and iproute2's ip netns)";
    ASSERT_TRUE(ns.Ip("link set lo up"));

    std::atomic<int> calls{0};
    CQspCheckIPThread* watcher = new CQspCheckIPThread([&calls] { ++calls; }, kQuietMs);
    ASSERT_TRUE(ns.OpenInside(watcher));
    ASSERT_TRUE(watcher->Start(0, 0));

    auto reaches = [&calls](int n) { return vtest::WaitFor([&] { return calls.load() >= n; }, 10s); };
    // More than expected would show within a few quiet periods.
    auto staysAt = [&calls](int n) {
        return !vtest::WaitFor([&] { return calls.load() > n; }, 3 * std::chrono::milliseconds(kQuietMs));
    };

    ASSERT_TRUE(ns.Ip("addr add 10.77.0.1/32 dev lo"));
    EXPECT_TRUE(reaches(1));
    EXPECT_TRUE(staysAt(1));

    ASSERT_TRUE(ns.Ip("addr del 10.77.0.1/32 dev lo"));
    EXPECT_TRUE(reaches(2));
    EXPECT_TRUE(staysAt(2));

    // Three changes in one go are one notification.
    ASSERT_TRUE(
        ns.IpBatch("addr add 10.77.0.2/32 dev lo\\naddr add 10.77.0.3/32 dev lo\\naddr del 10.77.0.2/32 dev lo\\n"));
    EXPECT_TRUE(reaches(3));
    EXPECT_TRUE(staysAt(3));

    auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(watcher->Stop(5000));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s) << "the stop must wake the thread, not wait it out";
    watcher->Unreference();
}

TEST(CheckIPThread, StopsAtOnceWithNoChangeSeen) {
    std::atomic<int> calls{0};
    CQspCheckIPThread* watcher = new CQspCheckIPThread([&calls] { ++calls; });
    if (!watcher->Open()) {
        watcher->Unreference();
        GTEST_SKIP() << "no netlink route socket here";
    }
    ASSERT_TRUE(watcher->Start(0, 0));
    EXPECT_TRUE(watcher->Stop(2000));
    EXPECT_EQ(0, calls.load());
    watcher->Unreference();
}

}  // namespace
