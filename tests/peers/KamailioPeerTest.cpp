// The registrar of the real-peer tests: kamailio started on a port of its own challenges a
// REGISTER, takes one whose Digest credentials are right (sipp answers the challenge), refuses
// a wrong password or another user's credentials, and shows the binding and its lapse over its
// control socket.
#include <gtest/gtest.h>

#include <string>

#include "support/KamailioPeer.h"
#include "support/LoopbackUdp.h"
#include "support/SippPeer.h"

namespace {

using namespace std::chrono_literals;

// Each test gets a fresh kamailio started in SetUp, so registrations never carry over from one
// test to the next.
class KamailioPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A missing kamailio skips the test instead of failing it, and the test body never runs.
        if (vtest::FindProgram("kamailio").empty()) GTEST_SKIP() << "kamailio is not installed";
        ASSERT_TRUE(m_kamailio.Start()) << m_kamailio.Error();
    }

    // Registers user with sipp using the password; sipp's exit code.
    int SippRegister(const std::string& user, const std::string& password, int expires, vtest::SippPeer& sipp) {
        // The helper sets service and authUser to the same user, so the account registers itself.
        // The expires value reaches the scenario as a key.
        vtest::SippPeer::Options o;
        o.scenario = "register_auth_uac.xml";
        o.target = m_kamailio.HostPort();
        o.service = user;
        o.authUser = user;
        o.authPassword = password;
        o.keys = {{"expires", std::to_string(expires)}};
        o.timeout = 20s;
        // ASSERT cannot be used in a function that returns int. The failure is recorded instead,
        // and -1 makes the caller's check against 0 fail too.
        if (!sipp.Start(o)) {
            ADD_FAILURE() << sipp.Error();
            return -1;
        }
        // Gives sipp's exit code, where 0 means the whole scenario ran, challenge included.
        return sipp.Wait(30s);
    }

    vtest::KamailioPeer m_kamailio;
};

TEST_F(KamailioPeerTest, ChallengesAnUnauthenticatedRegister) {
    // The local socket's address goes into Via and Contact, so kamailio's answer comes back to it.
    vtest::LoopbackUdp udp;
    ASSERT_NE(udp.Port(), 0);
    const std::string local = "127.0.0.1:" + std::to_string(udp.Port());
    // A hand-built REGISTER with no Authorization header. The branch starts with the z9hG4bK
    // cookie of RFC 3261, and rport asks kamailio to answer the sending port.
    const std::string request = "REGISTER sip:" + m_kamailio.HostPort() +
                                " SIP/2.0\r\n"
                                "Via: SIP/2.0/UDP " +
                                local +
                                ";branch=z9hG4bK-vtest-1;rport\r\n"
                                "From: <sip:alice@" +
                                m_kamailio.HostPort() +
                                ">;tag=t1\r\n"
                                "To: <sip:alice@" +
                                m_kamailio.HostPort() +
                                ">\r\n"
                                "Call-ID: vtest-challenge@127.0.0.1\r\n"
                                "CSeq: 1 REGISTER\r\n"
                                "Contact: <sip:alice@" +
                                local +
                                ">\r\n"
                                "Max-Forwards: 70\r\n"
                                "Content-Length: 0\r\n\r\n";
    ASSERT_TRUE(udp.SendTo(request, m_kamailio.Port()));
    const std::string answer = udp.Receive(5000ms);
    ASSERT_FALSE(answer.empty()) << m_kamailio.Log();
    // rfind with position 0 only matches at the start, so the status line itself must be 401.
    EXPECT_EQ(answer.rfind("SIP/2.0 401 ", 0), 0u) << answer;
    EXPECT_NE(answer.find("WWW-Authenticate: Digest realm=\"" + m_kamailio.Realm() + "\""), std::string::npos)
        << answer;
    EXPECT_NE(answer.find("nonce=\""), std::string::npos) << answer;
    // A challenge alone must not bind anything.
    EXPECT_FALSE(m_kamailio.IsRegistered("alice"));
}

TEST_F(KamailioPeerTest, DigestRegisterBindsTheContactForTheGrantedTime) {
    vtest::SippPeer sipp;
    ASSERT_EQ(SippRegister("alice", m_kamailio.Password("alice"), 120, sipp), 0) << sipp.Report();
    const auto contacts = m_kamailio.Contacts("alice");
    ASSERT_EQ(contacts.size(), 1u) << m_kamailio.Log();
    EXPECT_EQ(contacts[0], "sip:alice@" + sipp.HostPort());
    // With 120 s asked, the bounds allow up to 20 s between registering and this query, and they
    // also show the time was not lengthened.
    const int left = m_kamailio.ExpiresIn("alice");
    EXPECT_GT(left, 100);
    EXPECT_LE(left, 120);
    EXPECT_FALSE(m_kamailio.IsRegistered("bob"));
    // A count of 1 shows that only the authenticated REGISTER is counted, not the challenged
    // attempt before it.
    EXPECT_EQ(m_kamailio.AcceptedRegisters("alice"), 1u);
    EXPECT_EQ(m_kamailio.AcceptedRegisters("bob"), 0u);
}

TEST_F(KamailioPeerTest, RefusesWrongPasswordAndForeignAuthUser) {
    vtest::SippPeer wrong;
    // With a wrong password the retried REGISTER is challenged again, so sipp fails and reports
    // 401.
    EXPECT_NE(SippRegister("alice", "not-the-password", 60, wrong), 0) << wrong.Report();
    EXPECT_NE(wrong.Errors().find("401"), std::string::npos) << wrong.Report();
    EXPECT_FALSE(m_kamailio.IsRegistered("alice"));

    // bob's good credentials do not register alice.
    vtest::SippPeer foreign;
    // These options are built by hand because the helper always uses the registering user as the
    // auth user. Bob's credentials are valid, so kamailio answers 403 for the mismatch rather than
    // a new 401 challenge.
    vtest::SippPeer::Options o;
    o.scenario = "register_auth_uac.xml";
    o.target = m_kamailio.HostPort();
    o.service = "alice";
    o.authUser = "bob";
    o.authPassword = m_kamailio.Password("bob");
    o.keys = {{"expires", "60"}};
    ASSERT_TRUE(foreign.Start(o)) << foreign.Error();
    EXPECT_NE(foreign.Wait(30s), 0) << foreign.Report();
    EXPECT_NE(foreign.Errors().find("403"), std::string::npos) << foreign.Report();
    EXPECT_FALSE(m_kamailio.IsRegistered("alice"));
}

TEST_F(KamailioPeerTest, GrantsShortExpiriesAndLetsThemLapse) {
    vtest::SippPeer sipp;
    // A two-second grant that is never refreshed must lapse by itself within the 10 s wait.
    ASSERT_EQ(SippRegister("bob", m_kamailio.Password("bob"), 2, sipp), 0) << sipp.Report();
    EXPECT_TRUE(m_kamailio.IsRegistered("bob"));
    EXPECT_TRUE(m_kamailio.WaitUnregistered("bob", 10s)) << m_kamailio.Log();
}

}  // namespace
