// Call lines and registration against sipp on loopback: registration with a Digest challenge,
// a refresh before a short binding lapses (by the registrar's clock) and the unregistration at
// close; the phone as the
// target of an attended transfer (an INVITE with Replaces takes over its call), a Replaces
// with a wrong tag refused with 481; an incoming call forwarded with 302.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/sip/lines/LinesFixture.h"
#include "support/LoopbackUdp.h"

namespace {

using namespace std::chrono_literals;

// One sipp run on its own port, in the test's folder.
class Sipp {
public:
    Sipp() : m_port(vtest::FreePort(true)) {}
    int Port() const { return m_port; }
    bool Start(const std::string& program, const std::string& scenario, int phonePort, bool client,
               const std::vector<std::pair<std::string, std::string>>& vars = {}) {
        std::vector<std::string> args = {program,
                                         "-sf",
                                         std::string(VANTRO_SIPP_DIR) + "/" + scenario,
                                         "-i",
                                         "127.0.0.1",
                                         "-p",
                                         std::to_string(m_port),
                                         "-m",
                                         "1",
                                         "-timeout",
                                         "40s",
                                         "-nostdin",
                                         "-trace_err",
                                         "-error_file",
                                         m_dir.File("errors.log"),
                                         "-trace_msg",
                                         "-message_file",
                                         m_dir.File("messages.log")};
        if (client) args.insert(args.begin() + 1, "127.0.0.1:" + std::to_string(phonePort));
        for (const auto& [name, value] : vars) {
            args.push_back("-set");
            args.push_back(name);
            args.push_back(value);
        }
        if (!m_process.Start(args, m_dir.File("sipp.log"), {}, m_dir.Path())) return false;
        // A server scenario must listen before the phone sends.
        return client || vtest::WaitFor([&] { return vtest::UdpPortBound(m_port); }, 10s);
    }
    bool Running() { return m_process.Running(); }
    int Exit() { return m_process.WaitExit(0ms); }
    std::string Output() {
        return m_process.Output() + vtest::ReadFile(m_dir.File("errors.log")) +
               vtest::ReadFile(m_dir.File("messages.log"));
    }

private:
    int m_port;
    vtest::TempDir m_dir;
    vtest::PeerProcess m_process;
};

class SippLines : public vtest::LinesFixture {
protected:
    void SetUp() override {
        m_sippProgram = vtest::FindProgram("sipp");
        if (m_sippProgram.empty()) GTEST_SKIP() << "sipp (Debian package sip-tester) is not installed";
        for (int i = 0; i < 20 && (m_port == 0 || m_port == m_registrar.Port() || m_port == m_peerA.Port() ||
                                   m_port == m_peerB.Port());
             ++i)
            m_port = vtest::FreePort(true);
        LinesFixture::SetUp();
    }
    std::string ExtraIni() const override {
        return "[hosts]\nAutoDetectNetworkSettings=0\nListenSIPAddress=127.0.0.1\nListenSIPPort=" +
               std::to_string(m_port) +
               "\n[general]\nUsername=alice\nDisplayName=Alice\nDomain=127.0.0.1\n"
               "ProxyServer=127.0.0.1:" +
               std::to_string(ProxyPort()) + "\nShouldRegister=" + Register() + "\nAuthorizationUsername=alice\n" +
               Accounts() + "[settings]\nIncomingCallsStartOnLine1=1\nAutoAnswerEnabled=1\nSecondsUntilAutoAnswer=0\n";
    }
    virtual std::string Register() const { return "0"; }
    // Where the account's requests go (no proxy runs: the peer stands in for it).
    virtual int ProxyPort() const { return m_registrar.Port(); }

    // Listening on the real socket, NAT known and the wizard done: registration may begin.
    void StartOpen() {
        // Passwords are kept enciphered: stored through the settings, not as INI text.
        QspSetSettingPassword(CLbString("general:Password"), CLbString("Lion7Heart"), false);
        StartModule(true);
        m_sip->NotifyNATMode(0);
        m_sip->NotifyDoneAudioTuningWizard();
    }
    bool Pump(const std::function<bool()>& cond, std::chrono::milliseconds deadline = 20s) {
        return PumpAnsweringRtp(cond, deadline);
    }
    // Pumps until the sipp run ends; its exit status.
    int WaitSipp(Sipp& sipp) {
        Pump([&] { return !sipp.Running(); }, 40s);
        return sipp.Exit();
    }

    // The registrar plays the scenario and the phone registers with it; *call is the
    // registration's call.
    void StartRegistered(const char* scenario, CQspSIPCall** call) {
        ASSERT_TRUE(m_registrar.Start(m_sippProgram, scenario, m_port, false)) << m_registrar.Output();
        StartOpen();
        ASSERT_TRUE(Pump([&] { return ui.log.Has("NotifyRegister(2)"); }, 20s)) << m_registrar.Output();
        *call = m_sip->FindCallByCallID(m_sip->GetRegistrationCallID(0));
        ASSERT_NE(*call, nullptr);
    }
    // Whether every transaction of the call has its final response.
    static bool Settled(CQspSIPCall* call) {
        for (size_t i = 0; i < call->TransactionCount(); ++i)
            if (!call->Transaction(i).HasFinalResponse()) return false;
        return true;
    }

    std::string m_sippProgram;
    Sipp m_registrar, m_peerA, m_peerB;
};

class SippRegistration : public SippLines {
protected:
    std::string Register() const override { return "1"; }
    // The scenario grants 4 s bindings: refreshed every second with the floor let down to 1 s.
    std::string ExtraIni() const override { return SippLines::ExtraIni() + "MinReregisterProxyInSeconds=1\n"; }
};

TEST_F(SippRegistration, ChallengedRefreshedAndUnregisteredAtClose) {
    CQspSIPCall* call = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartRegistered("lines_register_refresh_uas.xml", &call));
    const uint32_t registered = call->m_nCSeq;
    // The 4 s binding is refreshed (challenged again) after a second without anyone asking.
    ASSERT_TRUE(Pump([&] { return call->m_nCSeq >= registered + 2 && Settled(call); }, 10s)) << m_registrar.Output();
    EXPECT_FALSE(ui.log.Has("NotifyRegisterForProxyID(0,4)"));

    m_sip->NotifyApplicationClose();
    ASSERT_TRUE(Pump([&] { return ui.log.Has("NotifyProtocolShutdownOk()"); }, 20s)) << m_registrar.Output();
    EXPECT_EQ(WaitSipp(m_registrar), 0) << m_registrar.Output();
    EXPECT_EQ(call->m_transactions.empty() ? -1 : call->m_transactions.back().info.nNumber, 0);
}

// A registrar granting 10 s with the built-in refresh floor: its own clock (the scenario's
// wait after its answer) sees the refresh come before the binding lapses.
class SippShortGrant : public SippLines {
protected:
    std::string Register() const override { return "1"; }
};

TEST_F(SippShortGrant, TenSecondBindingIsRefreshedBeforeItLapses) {
    CQspSIPCall* call = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartRegistered("lines_register_short_grant_uas.xml", &call));
    const uint32_t registered = call->m_nCSeq;
    ASSERT_TRUE(Pump([&] { return call->m_nCSeq > registered && Settled(call); }, 30s)) << m_registrar.Output();
    m_sip->NotifyApplicationClose();
    ASSERT_TRUE(Pump([&] { return ui.log.Has("NotifyProtocolShutdownOk()"); }, 20s)) << m_registrar.Output();
    EXPECT_EQ(WaitSipp(m_registrar), 0) << m_registrar.Output();
    EXPECT_FALSE(ui.log.Has("NotifyRegisterForProxyID(0,4)"));
}

class SippCalls : public SippLines {
protected:
    int ProxyPort() const override { return m_peerA.Port(); }
    // sipp A calls the phone, which answers it on line 1 (auto-answer); the call's Call-ID and
    // the phone's tag in it.
    void FirstCall(std::string* callId, std::string* ourTag) {
        ASSERT_TRUE(m_peerA.Start(m_sippProgram, "lines_replaced_call_uac.xml", m_port, true)) << m_peerA.Output();
        ASSERT_TRUE(Pump([&] {
            TQspLineInfo* line = m_sip->GetLineInfo(1);
            return line != nullptr && line->m_nState == eLineStateConnected;
        })) << m_peerA.Output();
        TQspLineInfo* line = m_sip->GetLineInfo(1);
        *callId = line->m_strCallID.GetUTF8();
        *ourTag = CallOf(line)->m_local.GetTag().GetUTF8();
        ASSERT_FALSE(ourTag->empty());
    }
};

// The phone as the target of an attended transfer: the transferee's INVITE with Replaces takes
// over line 1's call, which the phone then ends with a BYE.
TEST_F(SippCalls, ReplacesTakesOverTheCallItNames) {
    StartOpen();
    std::string callId, ourTag;
    FirstCall(&callId, &ourTag);
    TQspLineInfo* first = m_sip->GetLineInfo(1);
    ASSERT_TRUE(m_peerB.Start(m_sippProgram, "lines_replaces_uac.xml", m_port, true,
                              {{"callid", callId}, {"totag", ourTag}, {"fromtag", "replacedfrom"}}))
        << m_peerB.Output();
    EXPECT_EQ(WaitSipp(m_peerA), 0) << m_peerA.Output();  // took the phone's BYE
    EXPECT_EQ(WaitSipp(m_peerB), 0) << m_peerB.Output();
    // sipp may exit before the phone has read the last answer it sent.
    EXPECT_TRUE(Pump([&] { return first->m_bClosed; }, 10s));
    EXPECT_EQ(States(2), (std::vector<std::string>{"3", "4", "5", "14", "16"}));
}

// A Replaces whose tag is not the dialog's is refused with 481 and the call it named goes on.
TEST_F(SippCalls, ReplacesWithAWrongTagIsRefused) {
    StartOpen();
    std::string callId, ourTag;
    FirstCall(&callId, &ourTag);
    TQspLineInfo* first = m_sip->GetLineInfo(1);
    ASSERT_TRUE(m_peerB.Start(m_sippProgram, "lines_replaces_wrong_tag_uac.xml", m_port, true,
                              {{"callid", callId}, {"totag", ourTag + "x"}, {"fromtag", "replacedfrom"}}))
        << m_peerB.Output();
    EXPECT_EQ(WaitSipp(m_peerB), 0) << m_peerB.Output();
    EXPECT_FALSE(first->m_bClosed);
    EXPECT_EQ(first->m_nState, eLineStateConnected);
    // The first call ends when the user hangs it up.
    m_sip->RequestLineHangup(1);
    EXPECT_EQ(WaitSipp(m_peerA), 0) << m_peerA.Output();
    EXPECT_TRUE(Pump([&] { return first->m_bClosed; }, 10s));
}

TEST_F(SippCalls, AForwardingAccountAnswers302) {
    StartOpen();
    ASSERT_TRUE(m_peerA.Start(m_sippProgram, "lines_forwarded_uac.xml", m_port, true)) << m_peerA.Output();
    EXPECT_EQ(WaitSipp(m_peerA), 0) << m_peerA.Output();
    EXPECT_TRUE(ui.log.Has("NotifyLineMessage(1,1,Forwarding call to voice mail...)"));
    EXPECT_EQ(States(1), (std::vector<std::string>{"3", "4", "5", "19"}));
}

}  // namespace
