// Outcome handlers against a real peer: sipp on loopback answers the phone's INVITE (progress,
// busy, redirect) or calls the phone and then transfers, reports transfer progress, tries a
// transfer from outside the dialog and reports waiting messages. The module listens on a real
// socket; the line states seen by the outcome handlers are recorded in order.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "SIPClient/sip/module/SippModuleFixture.h"

namespace {

using namespace std::chrono_literals;

class SippOutcomes : public vtest::SippModuleFixture {
protected:
    // Our INVITE to bob (at sipp) from line 1.
    void PlaceCall() {
        line = m_sip->AddLineRecord(1, 0, "");
        line->m_nState = eLineStateConnecting;
        call = m_sip->AddCall(0, line->m_strCallID);
        CQspContact local(CQspSIPURL(CLbString("sip:alice@127.0.0.1")));
        local.SetTag("alicetag");
        call->m_local = local;
        TCallInfo info;
        info.nKind = TCallInfo::eInvite;
        info.urls[4] = CQspSIPURL(CLbString(("sip:bob@127.0.0.1:" + std::to_string(m_sippPort)).c_str()));
        call->NewRequest(info);
    }

    TQspLineInfo* line = nullptr;
    CQspSIPCall* call = nullptr;
};

TEST_F(SippOutcomes, ProgressAndAnswerMoveTheLineThroughItsStates) {
    StartModule(true);
    StartSipp("module_invite_progress_uas.xml", false);
    // The states are read after each answer arrives: sipp pauses between them.
    std::vector<int32_t> states;
    m_sip->onUpdate = [&](const CLbString& callId) {
        TQspLineInfo* l = m_sip->FindLineByCallID(callId);
        if (l != nullptr && (states.empty() || states.back() != l->m_nState)) states.push_back(l->m_nState);
    };
    PlaceCall();
    EXPECT_EQ(WaitSipp(), 0) << PeerOutput();
    EXPECT_EQ(states, (std::vector<int32_t>{eLineStateTrying, eLineStateRinging, eLineStateTryingSessionProgress,
                                            eLineStateConnected}));
    EXPECT_EQ(line->m_nCodecMagicNumber, 8) << "the peer lists PCMA first";
    const std::vector<std::string> media = rtp.log.Last("NotifyPeerMedia");
    ASSERT_EQ(media.size(), 6u);
    EXPECT_EQ(media[1], "127.0.0.1:41000");
    // Dated by when its message was read off the socket, not by when it was handled.
    EXPECT_NE(media[5], "0");
    EXPECT_TRUE(codec.log.Has("StartCodec(1,8,0,0)"));
}

TEST_F(SippOutcomes, BusyShowsTheFailureTextThenTheBusyState) {
    StartModule(true);
    StartSipp("module_invite_busy_uas.xml", false);
    PlaceCall();
    EXPECT_EQ(WaitSipp(), 0) << PeerOutput();
    EXPECT_EQ(line->m_nState, eLineStateBusy);
    EXPECT_TRUE(ui.log.Has("NotifyLineMessage(1,7,Call failed: 486 Busy Here)"));
}

TEST_F(SippOutcomes, RedirectRedialsTheContactOnTheSameLine) {
    StartModule(true);
    StartSipp("module_invite_redirect_uas.xml", false);
    PlaceCall();
    EXPECT_EQ(WaitSipp(), 0) << PeerOutput();
    Drain();
    EXPECT_TRUE(line->m_bClosed);
    EXPECT_EQ(m_sip->requests.Texts("RequestCall"),
              std::vector<std::string>{"RequestCall(1,sip:carol@127.0.0.1:" + std::to_string(m_sippPort) + ",0,)"});
    EXPECT_TRUE(ui.log.Has("NotifyLineMessage(1,5,Forwarding)"));
}

TEST_F(SippOutcomes, TransferFromThePeerProgressAndWaitingMessages) {
    StartModule(true);
    StartSipp("module_refer_notify_uac.xml", true);
    // Answer the call once it rings on a line.
    TQspLineInfo* in = nullptr;
    ASSERT_TRUE(PumpUntil([&] {
        for (const auto& l : m_sip->Lines())
            if (!l->m_bClosed) in = l.get();
        return in != nullptr;
    })) << PeerOutput();
    EXPECT_EQ(in->m_nLine, 6);
    CQspSIPCall* incoming = m_sip->FindCallByCallID(in->m_strCallID);
    ASSERT_NE(incoming, nullptr);
    TCallInfo answer;
    answer.nKind = TCallInfo::eAnswer200;
    incoming->NewRequest(answer);

    EXPECT_EQ(WaitSipp(), 0) << PeerOutput();
    // Then a stranger: a REFER outside any dialog, and waiting messages for alice.
    m_peer.Stop();
    StartSipp("module_outside_refer_mwi_uac.xml", true);
    EXPECT_EQ(WaitSipp(), 0) << PeerOutput();
    Drain();
    // The REFER from the peer placed the call to carol on the next free line.
    EXPECT_EQ(m_sip->requests.Texts("RequestCall"),
              std::vector<std::string>{"RequestCall(5,sip:carol@127.0.0.1:" + std::to_string(m_sippPort) + ",0,)"});
    // The referrer's NOTIFY reported a transfer alice never asked for: refused, it moved nothing
    // (the referred call's own answer ends the old call); the outside REFER did nothing either.
    EXPECT_EQ(m_sip->requests.Count("RequestLineHangup"), 0);
    EXPECT_FALSE(ui.log.Has("NotifyLineMessage(6,9,Call transfer status: OK)"));
    EXPECT_EQ(ui.log.Texts("NotifyMWIInformation"), std::vector<std::string>{"NotifyMWIInformation(0,3,5,1,1,2)"});
}

}  // namespace
