// The texts a headless user reads in place of the window: the program's own status texts for
// line and registration states, and the registrar's answer that explains a failure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/settings/CQspSettingsStore.h"
#include "SIPClient/app/settings/QspIniText.h"
#include "SIPClient/app/settings/QspResources.h"
#include "SIPClient/sip/types/TLineState.h"
#include "SIPClient/ui/headless/QspHeadlessTexts.h"
#include "support/PeerProcess.h"

namespace {

// The built-in settings, as the program starts with them.
class HeadlessTexts : public testing::Test {
protected:
    // SetUp points both settings files into the test's own temporary directory before the store
    // becomes the global instance. It then parses the text of resource 130 into the store's map,
    // which is where the tested texts are read from.
    void SetUp() override {
        setenv("VANTRO_HKCU_FILE", m_dir.File("hkcu").c_str(), 1);
        setenv("VANTRO_HKLM_FILE", m_dir.File("hklm").c_str(), 1);
        CQspSettingsStore::SetInstance(&m_store);
        BYTE* text = QspLoadResourceBytes(130, nullptr);
        ASSERT_NE(text, nullptr);
        QspParseIniText(reinterpret_cast<const char*>(text), &m_store.GetIniMap(), true, false);
        // The resource bytes are given back as soon as they are parsed.
        LbHeapFree(&text);
    }
    // TearDown clears the global instance first, so no later test reaches a store that has been
    // destroyed.
    void TearDown() override {
        CQspSettingsStore::SetInstance(nullptr);
        unsetenv("VANTRO_HKCU_FILE");
        unsetenv("VANTRO_HKLM_FILE");
    }
    // Members are destroyed in reverse order, so the directory outlives the store whose files it
    // holds.
    vtest::TempDir m_dir;
    CQspSettingsStore m_store;
};

// Any state without its own text reads as empty, as 24 and 0xFFFFFFFF show here.
TEST_F(HeadlessTexts, LineStatesReadAsTheWindowShowsThem) {
    const std::pair<uint32_t, const char*> cases[] = {
        {eLineStateIdle, ""},
        {eLineStateDialTone, "Enter Phone Number"},
        {eLineStateIncomingWaitingForRTP, "Call Incoming"},
        {eLineStateIncomingForwarding, "Call Incoming"},
        {eLineStateDialing, "Dialing"},
        {eLineStateRinging, "Ringing"},
        {eLineStateConnected, "Connected"},
        {eLineStatePlacingOnHold, "Placing On hold"},
        {eLineStateCallOnHold, "Call On Hold"},
        {eLineStateBusy, "Busy"},
        {eLineStateReorder, ""},  // reorder has an empty text of its own; the failure comes as a line message
        {eLineStateIgnored, "Busy"},
        {eLineStateHangingUp, "Hanging Up"},
        {24, ""},  // a released line, never reported
        {0xFFFFFFFFu, ""},
    };
    // SCOPED_TRACE puts the state's number into any failure message.
    for (const auto& [state, text] : cases) {
        SCOPED_TRACE(state);
        EXPECT_EQ(text, QspLineStateText(state));
    }
}

// Only state 4 shows the registrar's reason, and only when the reason is not empty. State 5 has a
// fixed text and drops its reason; state 6 has no text at all.
TEST_F(HeadlessTexts, RegistrationStatesAndTheirReasons) {
    EXPECT_EQ("Registered", QspRegistrationText(2, ""));
    EXPECT_EQ("Not Registered", QspRegistrationText(1, ""));
    EXPECT_EQ("Registration failed (403 Forbidden)", QspRegistrationText(4, "403 Forbidden"));
    EXPECT_EQ("Registration failed", QspRegistrationText(4, ""));
    EXPECT_EQ("No answer from proxy", QspRegistrationText(5, "408 Request Timeout"));
    EXPECT_EQ("No proxy configured", QspRegistrationText(3, ""));
    EXPECT_EQ("", QspRegistrationText(6, ""));
}

// The call time is given in milliseconds: 65000 ms is 65 s, shown as 0:01:05. An empty peer and a
// zero time each drop their part of the text.
TEST(HeadlessLineText, NamesTheLineThePeerAndTheCallTime) {
    EXPECT_EQ("line 1: Connected - Bob <sip:bob@example.com> - 0:01:05",
              QspHeadlessLineText(1, false, "Connected", "Bob <sip:bob@example.com>", 65000));
    EXPECT_EQ("line 10 (hidden): Call Incoming - sip:carol@example.com",
              QspHeadlessLineText(10, true, "Call Incoming", "sip:carol@example.com", 0));
    EXPECT_EQ("line 2: Dialing", QspHeadlessLineText(2, false, "Dialing", "", 0));
    // 43200999 ms shows as 12:00:00: the 999 ms are dropped, and the hours are not padded.
    EXPECT_EQ("12:00:00", QspFormatCallTime(12 * 3600 * 1000ull + 999));
}

// Only a response whose CSeq method is REGISTER is taken, with the header's case and spacing free.
// A request, a status without a reason, a message without CSeq, an empty text or null is refused.
// Control bytes are shown as '?'.
TEST(HeadlessRegisterAnswer, TakesTheStatusOfAnAnswerToARegisterOnly) {
    const struct {
        const char* message;
        const char* answer;  // null: not taken
    } cases[] = {
        {"SIP/2.0 401 Unauthorized\r\nVia: x\r\nCSeq: 2 REGISTER\r\n\r\n", "401 Unauthorized"},
        {"SIP/2.0 403 Forbidden\r\ncseq:7   register  \r\n\r\n", "403 Forbidden"},
        {"SIP/2.0 486 Busy Here\r\nCSeq: 1 INVITE\r\n\r\n", nullptr},
        {"REGISTER sip:x SIP/2.0\r\nCSeq: 1 REGISTER\r\n\r\n", nullptr},
        {"SIP/2.0 4\r\nCSeq: 1 REGISTER\r\n", nullptr},
        {"SIP/2.0 500 Bad\x01\x1b[31m\r\nCSeq: 1 REGISTER\r\n", "500 Bad??[31m"},
        {"SIP/2.0 401 Unauthorized\r\n", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // The preset "kept" shows that a refused message leaves the output untouched.
        std::string answer = "kept";
        EXPECT_EQ(c.answer != nullptr, QspRegisterAnswer(c.message, &answer));
        EXPECT_EQ(c.answer != nullptr ? c.answer : "kept", answer);
    }
    std::string answer;
    EXPECT_FALSE(QspRegisterAnswer(nullptr, &answer));
    // A long reason is cut, never copied whole.
    const std::string longReason = "SIP/2.0 401 " + std::string(5000, 'x') + "\r\nCSeq: 1 REGISTER\r\n";
    ASSERT_TRUE(QspRegisterAnswer(longReason.c_str(), &answer));
    // A 5000-character reason comes back at 84 characters or fewer.
    EXPECT_LE(answer.size(), 84u);
}

}  // namespace
