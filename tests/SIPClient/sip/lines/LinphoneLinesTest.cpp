// Attended transfers with linphone's command-line client on loopback, both ways: the phone
// hands a call over to linphone, which must read the Refer-To's Replaces (escaped in a URI
// header) whole and replace the phone's other call with it; and linphone hands a call over to
// the phone, whose call the transferee's INVITE with Replaces must take over. The phone is the
// SIP module on its real socket; the media modules are stand-ins.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "SIPClient/sip/lines/LinesFixture.h"
#include "support/LinphonePeer.h"

namespace {

using namespace std::chrono_literals;

class LinphoneTransfers : public vtest::LinesFixture {
protected:
    // Both peers run before the phone's settings are written: each of its two accounts has
    // one of them as its proxy, so line 1 (account 0) reaches the transfer target and line 2
    // (account 1) the transferee.
    void SetUp() override {
        if (vtest::FindProgram("linphonec").empty())
            GTEST_SKIP() << "linphonec (Debian package linphone-cli) is not installed";
        ASSERT_TRUE(m_target.Start({"erin", true, {}})) << m_target.Error();
        ASSERT_TRUE(m_transferee.Start({"frank", true, {}})) << m_transferee.Error();
        LinesFixture::SetUp();
    }
    std::string ExtraIni() const override {
        auto hostPort = [](const vtest::LinphonePeer& p) { return "127.0.0.1:" + std::to_string(p.SipPort()); };
        return "[hosts]\nAutoDetectNetworkSettings=0\nListenSIPAddress=127.0.0.1\nListenSIPPort=" +
               std::to_string(m_port) +
               "\n[general]\nUsername=alice\nDisplayName=Alice\nDomain=127.0.0.1\nShouldRegister=0\nProxyServer=" +
               hostPort(m_target) +
               "\nUsername1=alice\nDisplayName1=Alice\nDomain1=127.0.0.1\nShouldRegister1=0\nProxyServer1=" +
               hostPort(m_transferee) + "\n[settings]\nIncomingCallsStartOnLine1=1\n" + Settings();
    }
    std::string Settings() const override { return "AutoAnswerEnabled=1\nSecondsUntilAutoAnswer=0\n"; }

    void StartOpen() {
        StartModule(true);
        m_sip->NotifyNATMode(0);
        m_sip->NotifyDoneAudioTuningWizard();
    }
    bool Pump(const std::function<bool()>& cond, std::chrono::milliseconds deadline = 30s) {
        return PumpAnsweringRtp(cond, deadline);
    }
    bool LineIn(int32_t number, int32_t state) {
        TQspLineInfo* line = m_sip->GetLineInfo(number);
        return line != nullptr && !line->m_bClosed && line->m_nState == state;
    }
    // Calls the peer on the line, selected, and pumps until it is answered.
    bool Call(uint32_t number, const vtest::LinphonePeer& peer) {
        m_sip->RequestLineSelect(number);
        m_sip->RequestCall(number, peer.Uri().c_str(), number - 1, "");
        m_sip->NotifyRTPReady(number, 41100, 41100);
        m_sip->NotifyAudioAdBeginPlayed(number);
        return Pump([&] { return LineIn(static_cast<int32_t>(number), eLineStateConnected); });
    }
    std::string Trace(const vtest::LinphonePeer& a, const vtest::LinphonePeer& b) const {
        std::string states;
        for (const auto& c : ui.log.calls) states += c.Text() + "\n";
        return "phone:\n" + states + "first peer:\n" + a.Output() + "second peer:\n" + b.Output();
    }

    vtest::LinphonePeer m_target, m_transferee;
};

// The phone talks to two linphones, holds both and transfers the first call to the second:
// the second linphone reads the Refer-To's Replaces whole (Call-ID and both tags), the first
// takes its INVITE in place of the phone's call, and the phone, told of the success, is left
// with no call.
TEST_F(LinphoneTransfers, ThePhoneHandsItsCallOverToLinphone) {
    vtest::LinphonePeer& target = m_target;
    vtest::LinphonePeer& transferee = m_transferee;
    StartOpen();

    ASSERT_TRUE(Call(1, target)) << Trace(target, transferee);
    ASSERT_TRUE(Call(2, transferee)) << Trace(target, transferee);
    m_sip->RequestLineSelect(static_cast<uint32_t>(-1));
    ASSERT_TRUE(Pump([&] { return LineIn(1, eLineStateCallOnHold) && LineIn(2, eLineStateCallOnHold); }))
        << Trace(target, transferee);
    TQspLineInfo* first = m_sip->GetLineInfo(1);
    TQspLineInfo* second = m_sip->GetLineInfo(2);

    m_sip->RequestMonitoredTransfer(1, 2);
    ASSERT_TRUE(Pump([&] { return first->m_bClosed && second->m_bClosed; }, 40s)) << Trace(target, transferee);
    // Line 2 was hung up by the phone itself (state 23), as the transferee reported success.
    EXPECT_TRUE(ui.log.Has("NotifyLineState(2,1,23,0)")) << Trace(target, transferee);
    // The target took the transferee's call in place of ours.
    EXPECT_TRUE(target.WaitOutput("Call 2 with sip:frank@127.0.0.1 connected.", 30s)) << Trace(target, transferee);
}

// linphone's side of the same: linphone talks to a second linphone, holds it, calls the
// phone and transfers the first call to the phone. The second linphone's INVITE with Replaces
// (linphone's own Call-ID, which may hold "-" and "~") must take over the phone's call: the
// phone answers it and ends the replaced call. linphone names the phone in the Refer-To by
// its address without a port, so the transferee sends its new calls through the phone.
class LinphoneTransfersToThePhone : public LinphoneTransfers {
protected:
    void SetUp() override {
        if (vtest::FindProgram("linphonec").empty())
            GTEST_SKIP() << "linphonec (Debian package linphone-cli) is not installed";
        m_port = vtest::FreePort(true);
        ASSERT_TRUE(m_target.Start({"erin", false, {}})) << m_target.Error();
        ASSERT_TRUE(m_transferee.Start({"frank", true, "127.0.0.1:" + std::to_string(m_port)})) << m_transferee.Error();
        LinesFixture::SetUp();
    }
};

TEST_F(LinphoneTransfersToThePhone, LinphoneHandsItsCallOverToThePhone) {
    vtest::LinphonePeer& transferor = m_target;
    vtest::LinphonePeer& transferee = m_transferee;
    StartOpen();

    ASSERT_TRUE(transferor.Send("call " + transferee.Uri()));
    ASSERT_TRUE(transferor.WaitOutput("Call 1 with " + transferee.Uri() + " connected.", 30s))
        << Trace(transferor, transferee);
    ASSERT_TRUE(transferor.Send("pause"));
    ASSERT_TRUE(transferor.WaitOutput("is now paused.", 30s)) << Trace(transferor, transferee);
    ASSERT_TRUE(transferor.Send("call sip:alice@127.0.0.1:" + std::to_string(m_port)));
    ASSERT_TRUE(Pump([&] { return LineIn(1, eLineStateConnected); })) << Trace(transferor, transferee);
    TQspLineInfo* first = m_sip->GetLineInfo(1);
    const std::string replacedCallId = first->m_strCallID.GetUTF8();
    ASSERT_TRUE(transferor.WaitOutput("Call 2 with sip:alice@127.0.0.1:" + std::to_string(m_port) + " connected.", 30s))
        << Trace(transferor, transferee);

    ASSERT_TRUE(transferor.Send("transfer 1 --to-call 2"));
    TQspLineInfo* taken = nullptr;
    ASSERT_TRUE(Pump([&] {
        for (TQspLineInfo* line : m_sip->LineSnapshot())
            if (line != first && !line->m_bClosed && line->m_nState == eLineStateConnected) taken = line;
        return taken != nullptr && first->m_bClosed;
    })) << "replaced Call-ID "
        << replacedCallId << "\n"
        << Trace(transferor, transferee);
    EXPECT_NE(std::string(taken->m_remoteURL.GetURL().GetUTF8()).find("sip:frank@"), std::string::npos)
        << taken->m_remoteURL.GetURL().GetUTF8();
    EXPECT_TRUE(transferee.WaitOutput("Call 2 with ", 30s)) << Trace(transferor, transferee);
}

}  // namespace
