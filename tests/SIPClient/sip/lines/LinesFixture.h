#pragma once
// The SIP module with three accounts for the line tests: 0 "alice" (neither voice mail nor
// forwarding), 1 "carol" (forwards to sip:fwd@127.0.0.1), 2 "dave" (voice mail at
// sip:vm@127.0.0.1). Incoming calls take the lowest free line. The clock is the fixture's.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "SIPClient/sip/SIPModuleFixture.h"

namespace vtest {

class LinesFixture : public SIPModuleFixture {
protected:
    static constexpr uint64_t kStart = 10000000;

    std::string ExtraIni() const override {
        return SIPModuleFixture::ExtraIni() + Accounts() + "[settings]\nIncomingCallsStartOnLine1=1\n" + Settings();
    }
    static std::string Accounts() {
        return "[general]\n"
               "Username1=carol\nDisplayName1=Carol\nDomain1=127.0.0.1\nProxyServer1=127.0.0.1\nShouldRegister1=0\n"
               "UseVoiceMail1=0\nForwardTo1=sip:fwd@127.0.0.1\n"
               "Username2=dave\nDisplayName2=Dave\nDomain2=127.0.0.1\nProxyServer2=127.0.0.1\nShouldRegister2=0\n"
               "UseVoiceMail2=1\nVoiceMailServer2=sip:vm@127.0.0.1\n";
    }
    // More "[settings]" lines for one test.
    virtual std::string Settings() const { return std::string(); }

    void Start() {
        StartModule();
        m_sip->fakeNow = kStart;
    }
    void Advance(uint64_t ms) { m_sip->fakeNow += ms; }

    void ClearLogs() {
        ui.log.Clear();
        audio.log.Clear();
        rtp.log.Clear();
        codec.log.Clear();
        hollo.log.Clear();
        m_sip->sent.clear();
    }

    // Pumps the module's thread until cond holds, answering for the media stand-ins: every
    // line whose RTP was asked for is ready at once.
    bool PumpAnsweringRtp(const std::function<bool()>& cond, std::chrono::milliseconds deadline) {
        return PumpUntil(
            [&] {
                for (; m_rtpAnswered < rtp.log.calls.size(); ++m_rtpAnswered) {
                    const auto& call = rtp.log.calls[m_rtpAnswered];
                    if (call.name == "StartRTP")
                        m_sip->NotifyRTPReady(static_cast<uint32_t>(std::stoul(call.args[0])), 41100, 41100);
                }
                return cond();
            },
            deadline);
    }

    // A line record with a call whose parties carry tags, as an established call has them.
    TQspLineInfo* CallOnLine(int32_t number, int32_t state, int32_t proxyId = 0) {
        TQspLineInfo* line = m_sip->AddLineRecord(number, proxyId, "");
        line->m_nState = state;
        CQspSIPCall* call = m_sip->AddCall(proxyId, line->m_strCallID);
        CQspContact local(CQspSIPURL(CLbString("sip:alice@127.0.0.1")));
        local.SetTag(CLbString(("localtag" + std::to_string(number)).c_str()));
        call->m_local = local;
        CQspContact remote(CQspSIPURL(CLbString("sip:bob@127.0.0.1:5099")));
        remote.SetTag(CLbString(("remotetag" + std::to_string(number)).c_str()));
        call->m_remote = remote;
        return line;
    }
    CQspSIPCall* CallOf(const TQspLineInfo* line) { return m_sip->FindCallByCallID(line->m_strCallID); }
    // The line's hold re-INVITE, the last INVITE sent, answered 2xx (recvonly); true once the line
    // is on hold.
    bool AnswerHold(const TQspLineInfo* line) {
        const std::vector<std::string> invites = m_sip->SentStartingWith("INVITE ");
        if (invites.empty() || invites.back().find("a=sendonly") == std::string::npos) return false;
        std::string answer = kOfferPcmu;
        answer += "a=recvonly\r\n";
        Feed(ResponseTo(invites.back(), 200, "OK", answer));
        return line->m_nState == eLineStateCallOnHold;
    }

    // An incoming call fed as a datagram; the line it rings on (null when none was made).
    TQspLineInfo* Incoming(const std::string& callId, const std::string& user = "alice",
                           const std::string& extra = "") {
        Feed(IncomingInvite(callId, user, extra));
        return m_sip->FindLineByCallID(CLbString(callId.c_str()));
    }

    // The kinds of the client transactions of a call, in order.
    static std::vector<int32_t> ClientKinds(CQspSIPCall* call) {
        std::vector<int32_t> kinds;
        for (size_t i = 0; call != nullptr && i < call->TransactionCount(); ++i)
            if (!call->Transaction(i).IsServerTransaction()) kinds.push_back(call->Transaction(i).Kind());
        return kinds;
    }
    // The status of the call's received INVITE; 0 when none.
    static uint32_t ServerInviteStatus(CQspSIPCall* call) {
        for (size_t i = 0; call != nullptr && i < call->TransactionCount(); ++i) {
            CQspSIPRequest& r = call->Transaction(i);
            if (r.IsServerTransaction() && r.Method() == CQspSIPMessage::eInvite) return r.Status();
        }
        return 0;
    }
    std::vector<std::string> States(uint32_t line) const {
        std::vector<std::string> states;
        for (const auto& c : ui.log.calls)
            if (c.name == "NotifyLineState" && c.args[0] == std::to_string(line)) states.push_back(c.args[2]);
        return states;
    }

    size_t m_rtpAnswered = 0;  // the RTP requests answered so far
};

}  // namespace vtest
