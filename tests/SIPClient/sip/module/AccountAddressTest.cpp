// A phone started with no account learns no local address (the listen address is loopback and
// no server is configured to learn one toward). The account then set up while it runs must
// carry a real address in its Contact and SDP, and the unregister at close names the binding
// that was registered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SIPClient/sip/SIPModuleFixture.h"

namespace {

using vtest::HeaderOf;

class AccountSetUpWhileRunning : public vtest::SIPModuleFixture {
protected:
    std::string ExtraIni() const override {
        return "[hosts]\nAutoDetectNetworkSettings=0\nListenSIPAddress=127.0.0.1\nListenSIPPort=" +
               std::to_string(m_port) + "\n[settings]\nIncomingCallsStartOnLine1=1\n";
    }

    std::vector<std::string> Registers() const { return m_sip->SentStartingWith("REGISTER "); }

    // The far end's final answer to the request (its To gets a tag when it has none yet).
    void AnswerLast(const std::string& request, int status, const std::string& reason) {
        std::string to = HeaderOf(request, "To");
        if (to.find(";tag=") == std::string::npos) to += ";tag=far";
        Feed("SIP/2.0 " + std::to_string(status) + " " + reason + "\r\nVia: " + HeaderOf(request, "Via") +
             "\r\nFrom: " + HeaderOf(request, "From") + "\r\nTo: " + to + "\r\nCall-ID: " +
             HeaderOf(request, "Call-ID") + "\r\nCSeq: " + HeaderOf(request, "CSeq") + "\r\nContent-Length: 0\r\n\r\n");
    }

    // The Contact's address without its parameters.
    static std::string ContactAddress(const std::string& message) {
        const std::string contact = HeaderOf(message, "Contact");
        const size_t open = contact.find('<'), close = contact.find('>');
        return open == std::string::npos || close == std::string::npos ? contact
                                                                       : contact.substr(open + 1, close - open - 1);
    }
};

TEST_F(AccountSetUpWhileRunning, RegistersAndAnswersWithARealAddressAndUnregistersThatBinding) {
    StartModule();
    EXPECT_EQ(m_sip->GetLocalAddress().GetAddress(), 0u) << "nothing to learn the address toward yet";
    m_sip->OnListening(0);
    m_sip->NotifyNATMode(0);
    m_sip->NotifyDoneAudioTuningWizard();
    Tick();
    EXPECT_TRUE(Registers().empty());

    // The person enters the account in the menu; leaving it tells the SIP side.
    AddIni(
        "[general]\nUsername=alice\nDisplayName=Alice\nDomain=127.0.0.1\nProxyServer=127.0.0.1:5099\n"
        "ShouldRegister=1\nPassword=secret\n");
    m_sip->NotifySettingsChanged();
    Tick();
    std::vector<std::string> registers = Registers();
    ASSERT_EQ(registers.size(), 1u);
    const std::string bound = ContactAddress(registers[0]);
    EXPECT_EQ(bound, "sip:alice@127.0.0.1:" + std::to_string(m_port)) << registers[0];
    AnswerLast(registers[0], 200, "OK");

    // A call comes in and is answered: its Contact and its SDP carry the same address.
    Feed(vtest::IncomingInvite("in-1"));
    m_sip->NotifyRTPReady(1, 40020, 40022);
    Tick();
    m_sip->RequestLineSelect(1);
    const std::vector<std::string> ok = m_sip->SentStartingWith("SIP/2.0 200");
    ASSERT_FALSE(ok.empty());
    EXPECT_EQ(ContactAddress(ok.back()).find("0.0.0.0"), std::string::npos) << ok.back();
    EXPECT_NE(ok.back().find("\r\nc=IN IP4 127.0.0.1\r\n"), std::string::npos) << ok.back();
    EXPECT_EQ(ok.back().find("0.0.0.0"), std::string::npos) << ok.back();

    // The rest of the settings are reloaded afterwards (the network settings first), as the menu does.
    CQspNetworkSettings::GetInstance().LoadNetworkSettings();
    m_sip->NotifyReloadSettings();
    m_sip->NotifyNATMode(0);  // the NAT type, asked for again, is known once more
    m_sip->RequestLineHangup(1);
    m_sip->NotifyApplicationClose();
    const std::vector<std::string> byes = m_sip->SentStartingWith("BYE ");
    ASSERT_EQ(byes.size(), 1u);
    AnswerLast(byes[0], 200, "OK");
    for (int i = 0; i < 8 && Registers().size() < 2; ++i) Tick();
    registers = Registers();
    ASSERT_GE(registers.size(), 2u);
    EXPECT_EQ(HeaderOf(registers.back(), "Expires"), "0");
    EXPECT_EQ(ContactAddress(registers.back()), bound) << registers.back();
}

}  // namespace
