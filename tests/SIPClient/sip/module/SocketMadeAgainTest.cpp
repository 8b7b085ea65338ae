// The SIP socket made again, over the real module on loopback with a registrar of the test's
// own: whatever closed it (the connection layer, a new listen port in the settings), every
// account registers again as soon as it listens, from the socket it now has, and meanwhile the
// user is never told that no account exists.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "SIPClient/sip/SIPModuleFixture.h"
#include "support/LoopbackUdp.h"

namespace {

using namespace std::chrono_literals;

class SocketMadeAgain : public vtest::SIPModuleFixture {
protected:
    std::string ExtraIni() const override {
        return "[hosts]\nAutoDetectNetworkSettings=0\nListenSIPAddress=127.0.0.1\nListenSIPPort=" +
               std::to_string(m_port) +
               "\n[general]\nUsername=alice\nDisplayName=Alice\nDomain=127.0.0.1\nProxyServer=127.0.0.1:" +
               std::to_string(m_registrar.Port()) + "\nShouldRegister=1\n[settings]\nReregisterProxyInSeconds=3600\n";
    }

    // Waits for the next REGISTER (keep-alives skipped) and answers it 200 for an hour; the
    // REGISTER's Via, empty when none came in time.
    std::string AnswerRegister(std::chrono::milliseconds deadline) {
        std::string request;
        int from = 0;
        PumpUntil(
            [&] {
                const std::string got = m_registrar.Receive(0ms, &from);
                if (got.rfind("REGISTER ", 0) == 0) request = got;
                return !request.empty();
            },
            deadline);
        if (request.empty()) return std::string();
        using vtest::HeaderOf;
        m_registrar.SendTo(
            "SIP/2.0 200 OK\r\nVia: " + HeaderOf(request, "Via") + "\r\nFrom: " + HeaderOf(request, "From") +
                "\r\nTo: " + HeaderOf(request, "To") + ";tag=registrar\r\nCall-ID: " + HeaderOf(request, "Call-ID") +
                "\r\nCSeq: " + HeaderOf(request, "CSeq") + "\r\nContact: " + HeaderOf(request, "Contact") +
                "\r\nExpires: 3600\r\nContent-Length: 0\r\n\r\n",
            from);
        return HeaderOf(request, "Via");
    }

    bool Told(const std::string& call) {
        return PumpUntil([&] { return ui.log.Has(call); }, 10s);
    }

    vtest::LoopbackUdp m_registrar;
};

struct MadeAgainCase {
    const char* name;
    bool newPort;  // the settings move the listen port; else the connection layer closes the socket
};
void PrintTo(const MadeAgainCase& c, std::ostream* os) { *os << c.name; }

class SocketMadeAgainFor : public SocketMadeAgain, public ::testing::WithParamInterface<MadeAgainCase> {};

TEST_P(SocketMadeAgainFor, EveryAccountRegistersAgainAtOnce) {
    ASSERT_GT(m_registrar.Port(), 0);
    StartModule(true);
    m_sip->NotifyNATMode(0);
    m_sip->NotifyDoneAudioTuningWizard();
    ASSERT_NE(AnswerRegister(10s), "") << "the first REGISTER never came";
    ASSERT_TRUE(Told("NotifyRegisterForProxyID(0,2)"));
    ASSERT_TRUE(Told("NotifyRegister(2)"));
    ui.log.Clear();

    int port = m_port;
    if (GetParam().newPort) {
        port = vtest::FreePort(true);
        AddIni("[hosts]\nListenSIPPort=" + std::to_string(port) + "\n");
        m_sip->NotifySettingsChanged();
    } else {
        Server()->Close(m_sip->GetSocketConnectionId(), 0);
    }
    ASSERT_TRUE(PumpUntil([&] { return m_sip->GetSocketOpenCount() == 2 && m_sip->IsListening(); }, 10s))
        << "the socket was not made again";
    // The binding would be refreshed an hour on; the new socket registers now.
    const std::string via = AnswerRegister(10s);
    ASSERT_NE(via, "") << "no REGISTER since the socket was made again; the UI was told: "
                       << testing::PrintToString(ui.log.Texts("NotifyRegister"));
    EXPECT_NE(via.find("127.0.0.1:" + std::to_string(port) + ";"), std::string::npos) << via;
    // The account's own state stayed "registered"; the overall one comes back to it.
    ASSERT_TRUE(Told("NotifyRegister(2)"));
    // The accounts were there all along: "no usable account" was never said.
    for (const std::string& told : ui.log.Texts("NotifyRegister")) EXPECT_NE(told, "NotifyRegister(3)");
    for (const std::string& told : ui.log.Texts("NotifyRegisterForProxyID"))
        EXPECT_NE(told, "NotifyRegisterForProxyID(0,3)");
}

INSTANTIATE_TEST_SUITE_P(Module, SocketMadeAgainFor,
                         ::testing::Values(MadeAgainCase{"ClosedUnderneath", false},
                                           MadeAgainCase{"NewListenPort", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
