// What a person without a window reads from the real program, against kamailio: the start-up
// summary, the account's registration state (registered; refused with the registrar's status;
// no answer from a registrar that is down, and never "registered" at the stop), a call followed
// by its line texts, a "-do=" start told why its command was refused, and the listen address
// beside the socket's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/PhoneProcess.h"
#include "support/KamailioPeer.h"
#include "support/LoopbackUdp.h"

namespace {

using namespace std::chrono_literals;

// The "address:port" of each UDP socket of the process bound to `port`, as /proc/net/udp
// shows them (what ss reads): the sockets are found by the inodes of the process's descriptors.
std::vector<std::string> BoundUdpAddresses(pid_t pid, int port) {
    std::set<std::string> inodes;
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
        if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
    }
    std::vector<std::string> found;
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
            continue;
        const size_t colon = local.find(':');
        if (colon == std::string::npos || std::stoi(local.substr(colon + 1), nullptr, 16) != port ||
            inodes.count(inode) == 0)
            continue;
        // The address is in the host's byte order: on this little-endian machine the last
        // byte printed is the first of the address.
        const unsigned long address = std::stoul(local.substr(0, colon), nullptr, 16);
        found.push_back(std::to_string(address & 0xFF) + "." + std::to_string((address >> 8) & 0xFF) + "." +
                        std::to_string((address >> 16) & 0xFF) + "." + std::to_string(address >> 24) + ":" +
                        std::to_string(port));
    }
    return found;
}

// With a listen address named (loopback), no automatic detection and no account yet, there is
// no server to learn the address peers are told from: the start-up line still names the
// address the SIP socket is bound to, not "0.0.0.0".
TEST(HeadlessStart, NamesTheAddressTheSIPSocketIsBoundTo) {
    vtest::PhoneProcess phone;
    vtest::PhoneProcess::Options o;
    o.account = false;
    o.texts = {{"custom_login:Server", "127.0.0.1:9"}, {"STUN:DiscoverLocalIPServer", ""}};
    ASSERT_TRUE(phone.Start(o));
    ASSERT_TRUE(phone.WaitLog("running; press Ctrl-C to stop", 20s)) << phone.Log();
    std::vector<std::string> bound;
    ASSERT_TRUE(vtest::WaitFor(
        [&] {
            bound = BoundUdpAddresses(phone.Pid(), phone.SipPort());
            return !bound.empty();
        },
        10s))
        << "no UDP socket of the phone on port " << phone.SipPort() << "\n"
        << phone.Log();
    ASSERT_EQ(bound.size(), 1u);
    EXPECT_EQ(bound[0], "127.0.0.1:" + std::to_string(phone.SipPort()));
    const std::string log = phone.Log();
    EXPECT_NE(log.find("listening for SIP on " + bound[0] + " (UDP)"), std::string::npos)
        << "the socket is bound to " << bound[0] << "\n"
        << log;
    EXPECT_EQ(phone.Stop(), 0) << phone.Log();
}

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

// A first start: before it registers, the phone waits for its start-up steps (the audio tuning
// wizard, answered by itself without a display). Its account is there all the while: "No proxy
// configured" is never said.
TEST_F(HeadlessFace, AFirstStartWithAnAccountNeverSaysNoProxyConfigured) {
    vtest::PhoneProcess alice;
    vtest::PhoneProcess::Options o = Account("alice", m_kamailio.Password("alice"));
    o.numbers = {{"audio_tuning_wizard:ShownAudioTuningWizardOnce", 0}};
    ASSERT_TRUE(alice.Start(o));
    ASSERT_TRUE(alice.WaitLog("account 0: Registered\n", 20s)) << alice.Log() << m_kamailio.Log();
    EXPECT_EQ(alice.Stop(), 0) << alice.Log();
    const std::string log = alice.Log();
    EXPECT_EQ(log.find("No proxy configured"), std::string::npos) << log;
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

// A registrar that is down: its port takes datagrams and never answers. The REGISTER is given
// up about 20 s after its first send (Timer F, 9 s with the built-in timings, runs on the
// uncapped resend schedule: 1.5 + 3 + 6 s, then 9 s), and the account is told as not answered.
// A stop, before that or after it, never tells the account registered: it unregisters what the
// registrar may have taken and says nothing that is not so.
struct TSilentRegistrarCase {
    const char* name;
    bool stopAfterNoAnswer;  // else while the first REGISTER is still out
};
void PrintTo(const TSilentRegistrarCase& c, std::ostream* os) { *os << c.name; }

class SilentRegistrar : public ::testing::TestWithParam<TSilentRegistrarCase> {};

TEST_P(SilentRegistrar, IsToldAsNoAnswerAndTheStopNeverSaysRegistered) {
    vtest::LoopbackUdp silent;
    ASSERT_GT(silent.Port(), 0);
    vtest::PhoneProcess alice;
    vtest::PhoneProcess::Options o;
    o.user = "alice";
    o.password = "alice-pw";
    o.registrar = "127.0.0.1:" + std::to_string(silent.Port());
    ASSERT_TRUE(alice.Start(o));
    std::string received;
    ASSERT_TRUE(vtest::WaitFor(
        [&] {
            received = silent.Receive(200ms);
            return received.rfind("REGISTER ", 0) == 0;
        },
        20s))
        << "no REGISTER reached the registrar\n"
        << alice.Log();
    if (GetParam().stopAfterNoAnswer) {
        EXPECT_TRUE(alice.WaitLog("account 0: No answer from proxy\n", 45s)) << alice.Log();
    }
    // A REGISTER out at the stop (the first, or the next round's, which may leave in the same
    // pass as the failure) is undone; the close waits for that at most until the phone's own
    // close deadline (10 s), so the grace must outlast it.
    EXPECT_EQ(alice.Stop(15s), 0) << alice.Log();
    const std::string log = alice.Log();
    EXPECT_EQ(log.find("account 0: Registered"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(HeadlessFace, SilentRegistrar,
                         ::testing::Values(TSilentRegistrarCase{"StoppedWhileTheRegisterIsOut", false},
                                           TSilentRegistrarCase{"StoppedAfterNoAnswer", true}),
                         [](const auto& info) { return std::string(info.param.name); });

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
