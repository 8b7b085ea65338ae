// The line while our hold or resume waits out the far end's 491 (RFC 3261 14.1): the opposite
// request asked meanwhile replaces the waiting retry (nothing is sent and the line goes back to
// where it was), and the retry goes at its due time, not on the module's next tick after it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SIPClient/sip/lines/LinesFixture.h"
#include "SIPClient/sip/types/TLineState.h"

namespace {

using Strings = std::vector<std::string>;
using vtest::HeaderOf;
using vtest::ResponseTo;

class GlareRetryLine : public vtest::LinesFixture {
protected:
    // Line 1 dialled to bob, answered, then held by selecting no line; the hold answered 491.
    // The line as it is then.
    TQspLineInfo* HoldRefused491() {
        m_sip->RequestLineSelect(1);
        m_sip->RequestCall(1, "sip:bob@127.0.0.1:5099", 0, "");
        m_sip->NotifyRTPReady(1, 40010, 40012);
        m_sip->NotifyAudioAdBeginPlayed(1);
        Strings invites = m_sip->SentStartingWith("INVITE ");
        if (invites.size() != 1) return nullptr;
        TQspLineInfo* line = m_sip->GetLineInfo(1);
        Feed(ResponseTo(invites[0], 200, "OK", vtest::kOfferPcmu));
        if (line == nullptr || line->m_nState != eLineStateConnected) return nullptr;
        Advance(1000);
        m_sip->RequestLineSelect(static_cast<uint32_t>(-1));
        invites = m_sip->SentStartingWith("INVITE ");
        if (invites.size() != 2) return nullptr;
        Feed(ResponseTo(invites[1], 491, "Request Pending"));
        return line;
    }
};

// The person takes the line back while the refused hold waits for its retry: the far end never
// had the call on hold, so nothing is sent and the line is connected again at once.
TEST_F(GlareRetryLine, AResumeWhileTheHoldWaitsSendsNothingAndTheCallGoesOn) {
    Start();
    TQspLineInfo* line = HoldRefused491();
    ASSERT_NE(line, nullptr);
    ASSERT_EQ(CallOf(line)->Usage().State(), EQspUsageState::kGlareWait);
    EXPECT_EQ(line->m_nState, eLineStatePlacingOnHold);
    m_sip->RequestLineSelect(1);
    Tick();
    EXPECT_EQ(line->m_nState, eLineStateConnected);
    EXPECT_EQ(CallOf(line)->Usage().Wish(), CallOf(line)->Usage().Agreed()) << "nothing left to send";
    // Past the longest wait, nothing more went, and the line stays as it is.
    for (int i = 0; i < 30; ++i) {
        Advance(250);
        Tick();
    }
    EXPECT_EQ(m_sip->SentStartingWith("INVITE ").size(), 2u);
    EXPECT_EQ(line->m_nState, eLineStateConnected);
}

// The retry goes at its due time: with the module's repeating tick stopped, the one-shot it sets
// for the retry (on the tick before the due time) sends it.
TEST_F(GlareRetryLine, TheRetryGoesAtItsDueTimeNotOnALaterTick) {
    Start();
    TQspLineInfo* line = HoldRefused491();
    ASSERT_NE(line, nullptr);
    ASSERT_EQ(CallOf(line)->Usage().State(), EQspUsageState::kGlareWait);
    const uint64_t due = CallOf(line)->NextDue();
    ASSERT_NE(due, 0u);
    // The last tick before the due time.
    m_sip->fakeNow = due - 100;
    Tick();
    EXPECT_EQ(m_sip->SentStartingWith("INVITE ").size(), 2u);
    m_sip->fakeNow = due;
    ASSERT_NO_FATAL_FAILURE(RunOnlyOneShotTimers());
    EXPECT_EQ(m_sip->SentStartingWith("INVITE ").size(), 3u) << "no retry without a tick at its due time";
}

}  // namespace
