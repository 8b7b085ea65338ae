// Answers to our INVITE that come after the call gave up on it, or from a second fork after
// the call took the first one: each such 2xx made a dialog at the far end, which is
// acknowledged and then ended with BYE (RFC 3261 13.2.2.4), while the call itself goes on as
// it was. Datagrams are fed in; sends are captured; the clock is the fixture's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SIPClient/sip/lines/LinesFixture.h"

namespace {

using vtest::HeaderOf;

// A fork's answer to the captured INVITE, with its own tag, Contact and route.
std::string ForkAnswer(const std::string& invite, int status, const std::string& tag, const std::string& body = "") {
    std::string text = "SIP/2.0 " + std::to_string(status) + (status == 200 ? " OK" : " Session Progress") +
                       "\r\nVia: " + HeaderOf(invite, "Via") + "\r\nFrom: " + HeaderOf(invite, "From") +
                       "\r\nTo: " + HeaderOf(invite, "To") + ";tag=" + tag +
                       "\r\nCall-ID: " + HeaderOf(invite, "Call-ID") + "\r\nCSeq: " + HeaderOf(invite, "CSeq") +
                       "\r\nContact: <sip:bob@127.0.0.1:" + (tag == "fork-a" ? "5071" : "5072") +
                       ">\r\nRecord-Route: <sip:127.0.0.1:5088;lr>\r\n";
    if (!body.empty()) text += "Content-Type: application/sdp\r\n";
    return text + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The final answer to a captured request of ours.
std::string OkTo(const std::string& request) {
    return "SIP/2.0 200 OK\r\nVia: " + HeaderOf(request, "Via") + "\r\nFrom: " + HeaderOf(request, "From") +
           "\r\nTo: " + HeaderOf(request, "To") + "\r\nCall-ID: " + HeaderOf(request, "Call-ID") +
           "\r\nCSeq: " + HeaderOf(request, "CSeq") + "\r\nContent-Length: 0\r\n\r\n";
}

std::string FirstLine(const std::string& message) { return message.substr(0, message.find("\r\n")); }
uint32_t CSeqNumber(const std::string& message) { return static_cast<uint32_t>(std::stoul(HeaderOf(message, "CSeq"))); }

class LateAndForkedAnswers : public vtest::LinesFixture {
protected:
    // An outgoing call from line 1 to bob; the INVITE as sent.
    std::string DialBob() {
        m_sip->RequestCall(1, "sip:bob@127.0.0.1:5099", 0, "");
        m_sip->NotifyRTPReady(1, 40402, 40402);
        m_sip->NotifyAudioAdBeginPlayed(1);
        const auto invites = m_sip->SentStartingWith("INVITE ");
        return invites.empty() ? std::string() : invites.back();
    }
    int32_t LineState() {
        TQspLineInfo* line = m_sip->GetLineInfo(1);
        return line == nullptr ? -1 : line->m_nState;
    }
    // Ticks for `ms` of the fixture's clock.
    void RunFor(uint64_t ms) {
        for (uint64_t t = 0; t < ms; t += 250) {
            Advance(250);
            Tick();
        }
    }
    // A request of ours to the fork with the tag: along the route it recorded, to its Contact.
    static void ExpectInForkDialog(const std::string& request, const std::string& method, const std::string& port,
                                   const std::string& tag) {
        EXPECT_EQ(FirstLine(request), method + " sip:bob@127.0.0.1:" + port + " SIP/2.0") << request;
        const std::string to = HeaderOf(request, "To");
        EXPECT_EQ(to.substr(to.find(";tag=") + 5), tag) << request;
        EXPECT_EQ(HeaderOf(request, "Route"), "<sip:127.0.0.1:5088;lr>") << request;
    }
};

// A 200 after the INVITE timed out: the far end's call is up, so it is acknowledged and ended,
// once however often the 200 is repeated; the failed line stays as it was.
TEST_F(LateAndForkedAnswers, AnswerAfterTheTimeOutIsAckedThenEnded) {
    Start();
    const std::string invite = DialBob();
    ASSERT_FALSE(invite.empty());
    for (int i = 0; i < 400 && LineState() != eLineStateReorder; ++i) RunFor(250);
    ASSERT_EQ(LineState(), eLineStateReorder);
    const size_t states = States(1).size(), messages = ui.log.Texts("NotifyLineMessage").size();
    ASSERT_GT(messages, 0u);
    ASSERT_EQ(ui.log.Texts("NotifyLineMessage").back().rfind("NotifyLineMessage(1,7,Call failed: 408", 0), 0u);
    m_sip->sent.clear();

    // A late provisional answer asks for nothing.
    Feed(ForkAnswer(invite, 183, "fork-b", vtest::kOfferPcmu));
    EXPECT_TRUE(m_sip->sent.empty()) << m_sip->sent[0].text;

    Feed(ForkAnswer(invite, 200, "fork-b", vtest::kOfferPcmu));
    ASSERT_EQ(m_sip->sent.size(), 2u);
    const std::string ack = m_sip->sent[0].text, bye = m_sip->sent[1].text;
    ExpectInForkDialog(ack, "ACK", "5072", "fork-b");
    EXPECT_EQ(HeaderOf(ack, "CSeq"), std::to_string(CSeqNumber(invite)) + " ACK");
    ExpectInForkDialog(bye, "BYE", "5072", "fork-b");
    EXPECT_GT(CSeqNumber(bye), CSeqNumber(invite));
    EXPECT_EQ(HeaderOf(bye, "Call-ID"), HeaderOf(invite, "Call-ID"));
    EXPECT_EQ(HeaderOf(bye, "From"), HeaderOf(invite, "From"));

    // The 200 again (our ACK was lost): the ACK again, no second BYE.
    m_sip->sent.clear();
    Feed(ForkAnswer(invite, 200, "fork-b", vtest::kOfferPcmu));
    ASSERT_EQ(m_sip->sent.size(), 1u);
    EXPECT_EQ(m_sip->sent[0].text, ack);

    // The BYE is repeated until answered, then nothing more is sent.
    m_sip->sent.clear();
    RunFor(2000);
    ASSERT_FALSE(m_sip->SentStartingWith("BYE ").empty());
    Feed(OkTo(bye));
    m_sip->sent.clear();
    RunFor(10000);
    EXPECT_TRUE(m_sip->sent.empty()) << m_sip->sent[0].text;

    // The line heard nothing of it.
    EXPECT_EQ(States(1).size(), states);
    EXPECT_EQ(ui.log.Texts("NotifyLineMessage").size(), messages);
}

// A second fork answers after the first: that fork's call is acknowledged and ended, the line
// stays connected to the first, and the user's hang-up ends the first.
TEST_F(LateAndForkedAnswers, SecondForksAnswerIsAckedThenEnded) {
    Start();
    const std::string invite = DialBob();
    ASSERT_FALSE(invite.empty());
    Feed(ForkAnswer(invite, 200, "fork-a", vtest::kOfferPcmu));
    ASSERT_EQ(LineState(), eLineStateConnected);
    m_sip->sent.clear();

    Feed(ForkAnswer(invite, 200, "fork-b", vtest::kOfferPcmu));
    ASSERT_EQ(m_sip->sent.size(), 2u);
    ExpectInForkDialog(m_sip->sent[0].text, "ACK", "5072", "fork-b");
    const std::string bye = m_sip->sent[1].text;
    ExpectInForkDialog(bye, "BYE", "5072", "fork-b");
    Feed(OkTo(bye));
    EXPECT_EQ(LineState(), eLineStateConnected);

    // The first fork's 200 again still gets its own ACK.
    m_sip->sent.clear();
    Feed(ForkAnswer(invite, 200, "fork-a", vtest::kOfferPcmu));
    ASSERT_EQ(m_sip->sent.size(), 1u);
    ExpectInForkDialog(m_sip->sent[0].text, "ACK", "5071", "fork-a");

    m_sip->sent.clear();
    m_sip->RequestLineHangup(1);
    Drain();
    const auto byes = m_sip->SentStartingWith("BYE ");
    ASSERT_EQ(byes.size(), 1u);
    ExpectInForkDialog(byes[0], "BYE", "5071", "fork-a");
}

// A peer that answers with ever new tags: every 2xx is acknowledged (RFC 3261 13.2.2.4), one
// ACK a datagram, while only the first few of those dialogs get a BYE.
TEST_F(LateAndForkedAnswers, EveryStrayAnswerIsAckedAndTheByesAreCapped) {
    Start();
    const std::string invite = DialBob();
    ASSERT_FALSE(invite.empty());
    Feed(ForkAnswer(invite, 200, "fork-a", vtest::kOfferPcmu));
    ASSERT_EQ(LineState(), eLineStateConnected);
    for (int i = 1; i <= 20; ++i) {
        SCOPED_TRACE(i);
        m_sip->sent.clear();
        const std::string tag = "stray-" + std::to_string(i);
        Feed(ForkAnswer(invite, 200, tag, vtest::kOfferPcmu));
        const auto acks = m_sip->SentStartingWith("ACK ");
        ASSERT_EQ(acks.size(), 1u);
        ExpectInForkDialog(acks[0], "ACK", "5072", tag);
        EXPECT_EQ(m_sip->SentStartingWith("BYE ").size(), i <= int(CQspSIPCall::kMaxStrayDialogs) ? 1u : 0u);
        EXPECT_EQ(m_sip->sent.size(), acks.size() + m_sip->SentStartingWith("BYE ").size());
    }
    // A repeat of a dialog past the cap (its ACK lost) is acknowledged again.
    m_sip->sent.clear();
    Feed(ForkAnswer(invite, 200, "stray-20", vtest::kOfferPcmu));
    ASSERT_EQ(m_sip->sent.size(), 1u);
    ExpectInForkDialog(m_sip->sent[0].text, "ACK", "5072", "stray-20");
    EXPECT_EQ(LineState(), eLineStateConnected);
}

}  // namespace
