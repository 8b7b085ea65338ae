// What a person without a window reads from the real program, against kamailio: the start-up
// summary, the account's registration state (registered; refused with the registrar's status;
// no answer from a registrar that is down), a call followed by its line texts, and a "-do="
// start told why its command was refused.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "e2e/PhoneProcess.h"
#include "support/KamailioPeer.h"

namespace {

using namespace std::chrono_literals;

class HeadlessFace : public ::testing::Test {
protected:
    void SetUp() override {
        if (vtest::FindProgram("kamailio").empty()) GTEST_SKIP() << "kamailio is not installed";
        ASSERT_TRUE(m_kamailio.Start()) << m_kamailio.Error();
    }
    vtest::PhoneProcess::Options Account(const std::string& user, const std::string& password) {
        vtest::PhoneProcess::Options o;
        o.user = user;
        o.password = password;
        o.registrar = m_kamailio.HostPort();
        return o;
    }
    vtest::KamailioPeer m_kamailio;
};

TEST_F(HeadlessFace, GoodAccountRegistersAndACallIsFollowedByItsLineTexts) {
    vtest::PhoneProcess bob;
    vtest::PhoneProcess::Options b = Account("bob", m_kamailio.Password("bob"));
    b.autoAnswer = true;
    ASSERT_TRUE(bob.Start(b));
    ASSERT_TRUE(bob.WaitLog("account 0: Registered\n", 20s)) << bob.Log() << m_kamailio.Log();
    const std::string summary = bob.Log();
    EXPECT_NE(summary.find("settings: built-in defaults"), std::string::npos) << summary;
    EXPECT_NE(summary.find("listening for SIP on 127.0.0.1:" + std::to_string(bob.SipPort()) + " (UDP)"),
              std::string::npos)
        << summary;
    EXPECT_NE(summary.find("account 0 (bob@127.0.0.1 via " + m_kamailio.HostPort() + "): complete and used, registers"),
              std::string::npos)
        << summary;
    EXPECT_NE(summary.find("press Ctrl-C to stop"), std::string::npos) << summary;

    // Nothing is selected yet: the command start says why it did nothing, and exits with 1.
    std::string printed;
    EXPECT_EQ(bob.CommandExit("hold", &printed), 1) << printed;
    EXPECT_NE(printed.find("command refused: no line is selected"), std::string::npos) << printed;

    vtest::PhoneProcess alice;
    ASSERT_TRUE(alice.Start(Account("alice", m_kamailio.Password("alice")), {"bob"}));
    ASSERT_TRUE(alice.WaitLog("account 0: Registered\n", 20s)) << alice.Log() << m_kamailio.Log();
    ASSERT_TRUE(alice.WaitLog("line 1: Connected - ", 20s)) << alice.Log() << bob.Log();
    // Incoming calls take the highest free line.
    ASSERT_TRUE(bob.WaitLog("line 6: Connected - alice <", 10s)) << bob.Log();
    EXPECT_NE(alice.Log().find("line 1: Dialing - sip:bob@127.0.0.1"), std::string::npos) << alice.Log();
    EXPECT_NE(bob.Log().find("line 6: Call Incoming - alice <"), std::string::npos) << bob.Log();

    // Long enough for the call time to show.
    std::this_thread::sleep_for(1500ms);
    std::string done;
    EXPECT_EQ(alice.CommandExit("hangup", &done), 0) << done << alice.Log();
    EXPECT_NE(done.find("hanging up line 1"), std::string::npos) << done;
    // The hang-up tells the call time.
    EXPECT_TRUE(alice.WaitLog("line 1: Hung up - bob@127.0.0.1", 10s)) << alice.Log();
    EXPECT_TRUE(bob.WaitLog("line 6: Hung up - alice <", 10s)) << bob.Log();
    EXPECT_NE(alice.Log().find("line 1: Hung up - bob@127.0.0.1 - 0:00:0"), std::string::npos) << alice.Log();
    EXPECT_EQ(alice.Stop(), 0) << alice.Log();
    EXPECT_EQ(bob.Stop(), 0) << bob.Log();
}

// A second account without a domain is not dropped in silence: the log says what it lacks,
// once, and the good account still registers and dials.
TEST_F(HeadlessFace, AnAccountThatCannotBeUsedIsToldOnce) {
    vtest::PhoneProcess alice;
    vtest::PhoneProcess::Options o = Account("alice", m_kamailio.Password("alice"));
    o.texts = {{"general:Username1", "alice2"}, {"general:DisplayName1", "Alice Two"}};
    ASSERT_TRUE(alice.Start(o));
    ASSERT_TRUE(alice.WaitLog("account 0: Registered\n", 20s)) << alice.Log() << m_kamailio.Log();
    const std::string log = alice.Log();
    const size_t told = log.find("account 1: no domain\n");
    EXPECT_NE(told, std::string::npos) << log;
    EXPECT_EQ(log.find("account 1: no domain", told + 1), std::string::npos) << log;
    EXPECT_EQ(alice.Stop(), 0) << alice.Log();
}

TEST_F(HeadlessFace, WrongPasswordIsToldWithTheRegistrarsStatus) {
    vtest::PhoneProcess alice;
    ASSERT_TRUE(alice.Start(Account("alice", "not-the-password")));
    ASSERT_TRUE(alice.WaitLog("account 0: Registration failed (40", 20s)) << alice.Log() << m_kamailio.Log();
    const std::string log = alice.Log();
    EXPECT_TRUE(log.find("Registration failed (401 Unauthorized)") != std::string::npos ||
                log.find("Registration failed (403 Forbidden)") != std::string::npos)
        << log;
    EXPECT_EQ(log.find("account 0: Registered\n"), std::string::npos) << log;
    EXPECT_EQ(alice.Stop(), 0) << alice.Log();
}

// A registrar that is down: its port takes datagrams and never answers.
TEST_F(HeadlessFace, RegistrarThatIsDownIsToldAsNoAnswer) {
    const int silent = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    socklen_t length = sizeof(address);
    ASSERT_EQ(0, getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length));

    vtest::PhoneProcess alice;
    vtest::PhoneProcess::Options o = Account("alice", "alice-pw");
    o.registrar = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    ASSERT_TRUE(alice.Start(o));
    // A REGISTER is given up after 32 s without an answer (RFC 3261 Timer F).
    EXPECT_TRUE(alice.WaitLog("account 0: No answer from proxy\n", 45s)) << alice.Log();
    // The next round's REGISTER may leave in the same pass as the failure; the close then waits
    // for it until the phone's own close deadline (10 s), so the grace must outlast that.
    EXPECT_EQ(alice.Stop(15s), 0) << alice.Log();
    close(silent);
}

// With logging on, the log gets what the diagnostics window would show: every SIP message, the
// password never.
TEST_F(HeadlessFace, WithLoggingOnTheSIPMessagesGoToTheLog) {
    const std::string program = VANTRO_BINARY;
    const std::string library = program.substr(0, program.rfind('/')) + "/Lb/LbErrorSinkLog/libLbErrorSinkLog.so";
    if (access(library.c_str(), R_OK) != 0) GTEST_SKIP() << "the logging library is not built";
    vtest::TempDir dir{vtest::TempDir::BesideProgram{}};
    const std::string store = dir.File("hklm");
    const std::string script = std::string(VANTRO_SOURCE_DIR) + "/scripts/enable-logging.sh";
    ASSERT_EQ(0,
              std::system(("VANTRO_HKLM_FILE='" + store + "' '" + script + "' '" + library + "' >/dev/null").c_str()));

    vtest::PhoneProcess alice;
    vtest::PhoneProcess::Options o = Account("alice", m_kamailio.Password("alice"));
    o.environment = {"VANTRO_HKLM_FILE=" + store, "VANTRO_LOG_FILE=" + dir.File("vantro.log")};
    ASSERT_TRUE(alice.Start(o));
    ASSERT_TRUE(alice.WaitLog("account 0: Registered\n", 20s)) << alice.Log() << m_kamailio.Log();
    EXPECT_EQ(alice.Stop(), 0) << alice.Log();
    const std::string log = vtest::ReadFile(dir.File("vantro.log"));
    EXPECT_NE(log.find("diagnostics: REGISTER sip:127.0.0.1"), std::string::npos) << log.substr(0, 4000);
    EXPECT_NE(log.find("diagnostics: SIP/2.0 200 OK"), std::string::npos) << log.substr(0, 4000);
    EXPECT_NE(log.find("account 0: Registered"), std::string::npos) << log.substr(0, 4000);
    EXPECT_EQ(log.find(m_kamailio.Password("alice")), std::string::npos);
}

}  // namespace
