// An incoming INVITE with Replaces (RFC 3891): it takes over a line only when the Call-ID and
// both tags name one of our dialogs that is confirmed, or early and begun by us; "early-only"
// keeps a confirmed dialog. Anything else is refused and no call is hung up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SIPClient/sip/lines/LinesFixture.h"

namespace {

struct ReplacesCase {
    const char* name;
    int32_t oldState;    // of line 1, the call named
    const char* callId;  // empty: line 1's
    const char* toTag;
    const char* fromTag;
    const char* flags;  // more parameters
    uint32_t refusal;   // 0: taken over
};
void PrintTo(const ReplacesCase& c, std::ostream* os) { *os << c.name; }

class Replaces : public vtest::LinesFixture, public ::testing::WithParamInterface<ReplacesCase> {};

TEST_P(Replaces, TakesOverOnlyAMatchingDialog) {
    const ReplacesCase& c = GetParam();
    Start();
    TQspLineInfo* old = CallOnLine(1, c.oldState);
    // The user talks on the call that is named (selecting a ringing call would answer it).
    if (c.oldState != eLineStateIncomingForwarding) m_sip->RequestLineSelect(1);
    const std::string callId = c.callId[0] != '\0' ? c.callId : old->m_strCallID.GetUTF8();
    const std::string header =
        "Replaces: " + callId + ";to-tag=" + c.toTag + ";from-tag=" + c.fromTag + c.flags + "\r\n";
    TQspLineInfo* line = Incoming("in-replaces", "alice", header);
    if (c.refusal != 0) {
        // Refused before it rings: its one answer is the refusal (no 100, no 180), and no line
        // ever shows it.
        EXPECT_EQ(line, nullptr);
        const auto answers = m_sip->SentStartingWith("SIP/2.0 ");
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].rfind("SIP/2.0 " + std::to_string(c.refusal), 0), 0u) << answers[0];
        EXPECT_TRUE(States(2).empty());
        Tick();
        Drain();
        // The call it named goes on.
        EXPECT_EQ(old->m_nState, c.oldState);
        EXPECT_FALSE(old->m_bClosed);
        EXPECT_TRUE(m_sip->SentStartingWith("BYE ").empty());
        EXPECT_TRUE(m_sip->SentStartingWith("CANCEL ").empty());
        return;
    }
    ASSERT_NE(line, nullptr);
    ASSERT_EQ(line->m_nLine, 2);
    m_sip->NotifyRTPReady(2, 40300, 40300);
    Tick();
    Drain();
    // The new call is selected and answered; the one it replaces is hung up.
    EXPECT_TRUE(ui.log.Has("NotifyRequestLineSelect(2,0)"));
    EXPECT_EQ(m_sip->GetSelectedLine(), 2);
    EXPECT_EQ(ServerInviteStatus(CallOf(line)), 200u);
    EXPECT_EQ(line->m_nState, eLineStateConnected);
    EXPECT_EQ(old->m_nState, eLineStateHangingUp);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, Replaces,
    ::testing::Values(
        ReplacesCase{"Confirmed", eLineStateConnected, "", "localtag1", "remotetag1", "", 0},
        ReplacesCase{"OnHold", eLineStateCallOnHold, "", "localtag1", "remotetag1", "", 0},
        ReplacesCase{"EarlyOurs", eLineStateRinging, "", "localtag1", "remotetag1", "", 0},
        ReplacesCase{"EarlyOnlyEarly", eLineStateRinging, "", "localtag1", "remotetag1", ";early-only", 0},
        ReplacesCase{"EarlyOnlyConfirmed", eLineStateConnected, "", "localtag1", "remotetag1", ";early-only", 486},
        ReplacesCase{"WrongToTag", eLineStateConnected, "", "othertag", "remotetag1", "", 481},
        ReplacesCase{"WrongFromTag", eLineStateConnected, "", "localtag1", "othertag", "", 481},
        ReplacesCase{"TagsSwapped", eLineStateConnected, "", "remotetag1", "localtag1", "", 481},
        ReplacesCase{"NoTags", eLineStateConnected, "", "", "", "", 481},
        ReplacesCase{"UnknownCall", eLineStateConnected, "nosuchcall@127.0.0.1", "localtag1", "remotetag1", "", 481},
        ReplacesCase{"EarlyNotOurs", eLineStateIncomingForwarding, "", "localtag1", "remotetag1", "", 481},
        ReplacesCase{"Ending", eLineStateHangingUp, "", "localtag1", "remotetag1", "", 481}),
    [](const auto& info) { return std::string(info.param.name); });

// A Call-ID is any RFC 3261 `word` (with one "@" at most) and is compared byte for byte, as
// the dialog's own requests are: never unescaped, never read as a host name.
struct CallIdCase {
    const char* name;
    const char* liveCallId;      // the call on line 1
    const char* replacesCallId;  // what the Replaces names
    bool takenOver;
};
void PrintTo(const CallIdCase& c, std::ostream* os) { *os << c.name; }

class ReplacesCallId : public vtest::LinesFixture, public ::testing::WithParamInterface<CallIdCase> {};

TEST_P(ReplacesCallId, IsMatchedExactly) {
    const CallIdCase& c = GetParam();
    Start();
    TQspLineInfo* old = m_sip->AddLineRecord(1, 0, c.liveCallId);
    old->m_nState = eLineStateConnected;
    CQspSIPCall* call = m_sip->AddCall(0, old->m_strCallID);
    CQspContact local(CQspSIPURL(CLbString("sip:alice@127.0.0.1")));
    local.SetTag("localtag1");
    call->m_local = local;
    CQspContact remote(CQspSIPURL(CLbString("sip:bob@127.0.0.1:5099")));
    remote.SetTag("remotetag1");
    call->m_remote = remote;
    m_sip->RequestLineSelect(1);

    TQspLineInfo* line =
        Incoming("in-replaces", "alice",
                 std::string("Replaces: ") + c.replacesCallId + ";to-tag=localtag1;from-tag=remotetag1\r\n");
    if (!c.takenOver) {
        EXPECT_EQ(line, nullptr) << "a call naming no dialog of ours rang";
        const auto answers = m_sip->SentStartingWith("SIP/2.0 ");
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].rfind("SIP/2.0 481 ", 0), 0u) << answers[0];
        EXPECT_EQ(old->m_nState, eLineStateConnected);
        return;
    }
    ASSERT_NE(line, nullptr) << "the INVITE was refused";
    ASSERT_EQ(line->m_nLine, 2);
    m_sip->NotifyRTPReady(2, 40300, 40300);
    Tick();
    Drain();
    EXPECT_EQ(ServerInviteStatus(CallOf(line)), 200u);
    EXPECT_EQ(old->m_nState, eLineStateHangingUp);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ReplacesCallId,
    ::testing::Values(CallIdCase{"Marks", "a~b!c*d+e(f)g_h.i'j`k@127.0.0.1", "a~b!c*d+e(f)g_h.i'j`k@127.0.0.1", true},
                      CallIdCase{"Percent", "a%b%41@host", "a%b%41@host", true},
                      CallIdCase{"PercentIsNotAnEscape", "aAb@host", "a%41b@host", false},
                      CallIdCase{"LeadingDash", "-7f3a-9c", "-7f3a-9c", true},
                      CallIdCase{"TrailingDash", "7f3a-@-host-", "7f3a-@-host-", true},
                      CallIdCase{"Brackets", "<a>:/[b]?{c}\"q\"@h", "<a>:/[b]?{c}\"q\"@h", true},
                      CallIdCase{"Backslash", "a\\b@h", "a\\b@h", true}, CallIdCase{"NoAt", "xYz~123", "xYz~123", true},
                      CallIdCase{"OtherCall", "abc@host", "abd@host", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Two Replaces values name two dialogs: which call would be taken over is open, so the INVITE
// is refused 400 (RFC 3891 3) before it reaches a line, whether the values come as two header
// lines or as a list in one; the call named goes on.
struct TwoReplacesCase {
    const char* name;
    const char* headers;  // %s: the Call-ID of the call on line 1
};
void PrintTo(const TwoReplacesCase& c, std::ostream* os) { *os << c.name; }

class TwoReplaces : public vtest::LinesFixture, public ::testing::WithParamInterface<TwoReplacesCase> {};

TEST_P(TwoReplaces, AreRefused400AndTheNamedCallGoesOn) {
    Start();
    TQspLineInfo* old = CallOnLine(1, 16);
    m_sip->RequestLineSelect(1);
    ClearLogs();
    std::string headers = GetParam().headers;
    for (size_t at; (at = headers.find("%s")) != std::string::npos;) headers.replace(at, 2, old->m_strCallID.GetUTF8());
    EXPECT_EQ(Incoming("in-two-replaces", "alice", headers), nullptr);
    const auto refusals = m_sip->SentStartingWith("SIP/2.0 400");
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_NE(refusals[0].find("Replaces"), std::string::npos) << refusals[0];
    EXPECT_EQ(m_sip->sent.size(), 1u);
    EXPECT_EQ(old->m_nState, eLineStateConnected);
    EXPECT_FALSE(old->m_bClosed);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, TwoReplaces,
    ::testing::Values(
        TwoReplacesCase{"TwoHeaderLines",
                        "Replaces: %s;to-tag=localtag1;from-tag=remotetag1\r\n"
                        "Replaces: %s;to-tag=localtag1;from-tag=remotetag1\r\n"},
        TwoReplacesCase{"TwoValuesInOneLine",
                        "Replaces: %s;to-tag=localtag1;from-tag=remotetag1, other@127.0.0.1;to-tag=a;from-tag=b\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
