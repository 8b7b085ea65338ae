// Private X servers started one after another, as window tests run side by side: a server
// started while another is stopping gets a display of its own, and the stopping one's exit
// leaves the new one's socket alone.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "support/XvfbSession.h"

namespace {

int Number(const std::string& name) { return std::stoi(name.substr(1)); }

class E2EPrivateDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        if (!vtest::XvfbInstalled()) GTEST_SKIP() << vtest::kXvfbMissing;
    }
};

// A test's stop sends SIGTERM and the next test's server starts at once, while the first is
// still on its way out. Rounds, because the old server's exit closes its listeners a moment
// before it has gone: each round meets that moment somewhere else.
TEST_F(E2EPrivateDisplay, AServerStartedAsAnotherStopsGetsADisplayOfItsOwn) {
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        vtest::XvfbSession first;
        ASSERT_TRUE(first.Start()) << first.Error();
        const std::string firstName = first.Name();
        ASSERT_EQ(::kill(first.Pid(), SIGTERM), 0);
        vtest::XvfbSession second;
        ASSERT_TRUE(second.Start()) << second.Error();
        EXPECT_NE(second.Name(), firstName) << "the second server took the display of one still stopping";
        first.Stop();
        EXPECT_TRUE(vtest::XSocketAccepts(Number(second.Name())))
            << "the first server's exit took the socket of " << second.Name();
    }
}

// Back to back: a server stopped, then the next started, both answer in turn.
TEST_F(E2EPrivateDisplay, ServersStartedBackToBackEachAnswer) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        vtest::XvfbSession session;
        ASSERT_TRUE(session.Start()) << session.Error();
        EXPECT_TRUE(vtest::XSocketAccepts(Number(session.Name())));
        session.Stop();
    }
}

// A number an X server outside these tests answers on (no reservation of its own) is passed
// over: the session comes up on another.
TEST_F(E2EPrivateDisplay, ADisplayAnotherServerAnswersOnIsPassedOver) {
    // Where this program's sessions begin their search.
    const int number = vtest::XvfbSession::kFirstDisplay + static_cast<int>(::getpid() % vtest::XvfbSession::kDisplays);
    if (vtest::XSocketAccepts(number)) GTEST_SKIP() << "display :" << number << " is in use already";
    vtest::TempDir dir;
    vtest::PeerProcess other;
    ASSERT_TRUE(other.Start({"Xvfb", ":" + std::to_string(number), "-nolisten", "tcp"}, dir.File("xvfb.log")));
    ASSERT_TRUE(vtest::WaitFor([&] { return vtest::XSocketAccepts(number); }, std::chrono::seconds(60)))
        << other.Output();
    vtest::XvfbSession session;
    ASSERT_TRUE(session.Start()) << session.Error();
    EXPECT_NE(Number(session.Name()), number);
    EXPECT_TRUE(vtest::XSocketAccepts(Number(session.Name())));
    EXPECT_TRUE(vtest::XSocketAccepts(number)) << "the other server was disturbed";
}

}  // namespace
