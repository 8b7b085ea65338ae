// Offers and answers against a real peer: sipp on loopback checks the SDP of the phone's INVITE
// and of its hold re-INVITE, and calls the phone with an offer whose answer must list only the
// codecs in common, then with a re-INVITE the phone must refuse with 488 while the call stays.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "SIPClient/sip/module/SippModuleFixture.h"
#include "SIPClient/sip/types/TLineState.h"

namespace {

using namespace std::chrono_literals;

class CallHostSipp : public vtest::SippModuleFixture {};

TEST_F(CallHostSipp, OurOfferAndOurHold) {
    StartModule(true);
    StartSipp("wire_offer_uas.xml", false);
    // Line 1, the selected one (a line not selected is put on hold by the tick), through the
    // start-up handshake: the INVITE leaves once RTP is ready.
    m_sip->m_nSelectedLine = 1;
    m_sip->RequestCall(1, ("sip:bob@127.0.0.1:" + std::to_string(m_sippPort)).c_str(), 0, "");
    TQspLineInfo* line = m_sip->GetLineInfo(1);
    ASSERT_NE(line, nullptr);
    m_sip->NotifyRTPReady(1, 40010, 40012);
    m_sip->NotifyAudioAdBeginPlayed(1);
    ASSERT_TRUE(PumpUntil([&] { return line->m_nState == eLineStateConnected; })) << line->m_nState << "\n"
                                                                                  << PeerOutput();
    // Holding is selecting no line, as a user does it. (Setting the state of the selected
    // line instead would have the next tick resume it, with a re-INVITE sipp no longer takes.)
    m_sip->RequestLineSelect(static_cast<uint32_t>(-1));
    EXPECT_EQ(line->m_nState, eLineStatePlacingOnHold);
    EXPECT_EQ(WaitSipp(), 0) << PeerOutput();
    EXPECT_TRUE(PumpUntil([&] { return line->m_nState == eLineStateCallOnHold; })) << line->m_nState;
    // And it stays held: no tick takes it back.
    for (int i = 0; i < 3; ++i) Tick();
    EXPECT_EQ(line->m_nState, eLineStateCallOnHold);
}

TEST_F(CallHostSipp, TheirOfferIsAnsweredAndAnOfferWithNothingInCommonRefused) {
    StartModule(true);
    StartSipp("wire_answer_uac.xml", true);
    TQspLineInfo* in = nullptr;
    ASSERT_TRUE(PumpUntil([&] {
        for (const auto& l : m_sip->Lines())
            if (!l->m_bClosed) in = l.get();
        return in != nullptr;
    })) << PeerOutput();
    const uint32_t number = static_cast<uint32_t>(in->m_nLine);
    m_sip->NotifyRTPReady(number, 40020, 40020);
    ASSERT_TRUE(PumpUntil([&] { return in->m_nState == eLineStateIncomingForwarding; })) << in->m_nState;
    m_sip->RequestLineSelect(number);
    EXPECT_EQ(WaitSipp(), 0) << PeerOutput();
    Drain();
    // The refused re-INVITE left the call up; the peer's BYE ended it.
    EXPECT_FALSE(ui.log.Has("NotifyLineState(" + std::to_string(number) + ",0,21,0)"));
    EXPECT_TRUE(ui.log.Has("NotifyLineState(" + std::to_string(number) + ",0,16,0)"));
}

}  // namespace
