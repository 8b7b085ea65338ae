/*
 * Drives server-side SIP transactions with a fake host that records every response sent, every
 * status reported through Update, and every time the dialog is asked for an answer. Each test
 * builds a request with Request, passes it to InitServer, then delivers it through OnMessage; that
 * delivery makes the transaction ask ChooseAnswer and send the result. Later answers are given
 * with SetAnswer followed by ClearTimers and a timer tick. Run steps OnTimer in 10 ms increments
 * so retransmissions and deadlines can be counted against the host's records.
 */
#include "SIPClient/sip/transaction/CQspSIPRequest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A copy of what a sent message carried, taken inside Send because only a reference to the message
// is passed in.
struct TSent {
    uint32_t status;
    CQspSIPMessage::TMethod cseqMethod;
    std::string topBranch;
    std::string allow;
    std::string unsupported;
    std::string warning;
};

// A host whose overrides record traffic and return fixed values. The tests read its public vectors
// and counters directly.
class CServerHost : public IQspSIPTransactionHost {
public:
    TQspSIPTimings timings;
    // NewGuid numbers GUIDs 1, 2, 3… in Data1 and leaves the other fields zero.
    uint32_t guids = 0;
    std::vector<TSent> sent;
    std::vector<uint32_t> updates;
    bool account = true;
    // ClosingClock returns a reference to this member, so the transaction can write through it.
    uint64_t clock = 0;

    const TQspSIPTimings& Timings() const override { return timings; }
    GUID NewGuid() override {
        GUID g{};
        g.Data1 = ++guids;
        return g;
    }
    // The branch is read from the response's top Via so tests can check that the request's own
    // branch is echoed.
    void Send(const CQspSIPRequest&, const CQspSIPMessage& m) override {
        CQspSIPURL via;
        m.GetTopVia(&via);
        sent.push_back({m.m_nStatusCode, m.m_eCSeqMethod, std::string(via.ParameterView("branch")),
                        m.m_strAllow.GetUTF8(), m.m_strUnsupported.GetUTF8(), m.m_strWarning.GetUTF8()});
    }
    // Records the status at each report. Tests count these to show that repeated sends are not
    // reported again.
    void Update(CQspSIPRequest& r) override { updates.push_back(r.Status()); }
    bool MoveToNextDestination(const CQspSIPRequest&) override { return false; }
    // Matches the Call-ID that Request writes.
    CLbString CallID() const override { return "abc@10.0.0.2"; }
    bool IsClosing() const override { return false; }
    uint64_t& ClosingClock() override { return clock; }
    CQspSIPURL LocalVia() const override { return CQspSIPURL(CLbString("sip:127.0.0.1")); }
    bool HasAccount() const override { return account; }
    // The dialog's choice, set by the test; by default an INVITE rings after a 100 and any
    // other request gets 200.
    bool answerSet = false;
    TQspSIPAnswer answer;
    // Tests expect exactly 1 after a retransmission, which shows the stored answer is reused
    // instead of asking again.
    int asked = 0;
    // By default an INVITE gets 180 with both a 100 first and a report, while any other method
    // gets a plain 200.
    TQspSIPAnswer ChooseAnswer(const CQspSIPRequest& r, const CQspSIPMessage&) override {
        ++asked;
        if (answerSet) return answer;
        TQspSIPAnswer a;
        const bool invite = r.Method() == CQspSIPMessage::eInvite;
        a.nStatus = invite ? 180 : 200;
        a.bTrying = a.bUpdate = invite;
        return a;
    }
    // Resets the whole answer first, so no field from an earlier loop case leaks into the next
    // one.
    void Answer(uint32_t status, bool update, bool trying, const char* unsupported = "") {
        answerSet = true;
        answer = TQspSIPAnswer{};
        answer.nStatus = status;
        answer.bUpdate = update;
        answer.bTrying = trying;
        answer.strUnsupported = unsupported;
    }
    CQspDigestNonceCounter counter;
    CQspDigestNonceCounter* NonceCounter() override { return &counter; }
};

// cseqMethod lets the CSeq method differ from the request line. A parse failure is flagged, but
// the message is still returned.
std::unique_ptr<CQspSIPMessage> Request(const char* method, const char* branch, const char* cseqMethod = nullptr) {
    std::string m = method;
    std::string text = m +
                       " sip:me@127.0.0.1 SIP/2.0\r\n"
                       "Via: SIP/2.0/UDP 10.0.0.2:5060;branch=" +
                       branch +
                       "\r\n"
                       "From: <sip:peer@10.0.0.2>;tag=ft\r\n"
                       "To: <sip:me@127.0.0.1>\r\n"
                       "Call-ID: abc@10.0.0.2\r\n"
                       "CSeq: 5 " +
                       (cseqMethod ? cseqMethod : method) +
                       "\r\n"
                       "Content-Length: 0\r\n\r\n";
    auto msg = std::make_unique<CQspSIPMessage>(text.c_str(), static_cast<uint32_t>(text.size()));
    EXPECT_FALSE(msg->IsInvalid()) << msg->GetInvalidReason();
    return msg;
}

struct ServerFixture : ::testing::Test {
    CServerHost host;
    // host is declared before req, so it is constructed first and is live when req receives its
    // pointer.
    CQspSIPRequest req{&host};
    void Receive(const CQspSIPMessage& m, uint64_t at) { req.OnMessage(m, CLbIpAddress(), at); }
    void Run(uint64_t from, uint64_t to) {
        // Inclusive of to, so Run(1200, 1200) fires exactly one tick.
        for (uint64_t t = from; t <= to; t += 10) req.OnTimer(t);
    }
    std::vector<uint32_t> Statuses() const {
        std::vector<uint32_t> out;
        for (const TSent& s : host.sent) out.push_back(s.status);
        return out;
    }
};

// The dialog chooses once; the transaction sends that answer once, with the headers its
// status calls for, and repeats it for a retransmission without asking or reporting again.
TEST_F(ServerFixture, ChosenAnswerIsSentOnceAndRepeatedForRetransmissions) {
    // Allow is expected only with OPTIONS' 200 and the 405, and Unsupported only with the 420.
    struct {
        const char* method;
        uint32_t status;
        bool update;
        const char* unsupported;
        const char* allow;
        const char* sentUnsupported;
    } cases[] = {
        {"OPTIONS", 200, false, "", "INVITE,ACK,BYE,CANCEL,OPTIONS,REFER,NOTIFY", ""},
        {"BYE", 200, true, "", "", ""},
        {"PUBLISH", 405, false, "", "INVITE,ACK,BYE,CANCEL,OPTIONS,REFER,NOTIFY", ""},
        {"NOTIFY", 420, false, "x-nosuch, timer", "", "x-nosuch, timer"},
        // Unsupported belongs to a 420 only.
        {"MESSAGE", 200, true, "stray", "", ""},
    };
    // One transaction serves every case; Clear and the resets here keep results from spilling
    // between cases.
    for (auto c : cases) {
        SCOPED_TRACE(c.method);
        host.sent.clear();
        host.updates.clear();
        host.asked = 0;
        req.Clear();
        // trying is false, so no 100 precedes the chosen answer.
        host.Answer(c.status, c.update, false, c.unsupported);
        auto m = Request(c.method, "z9hG4bKone");
        req.InitServer(*m);
        Receive(*m, 1000);
        ASSERT_EQ(Statuses(), std::vector<uint32_t>{c.status});
        EXPECT_EQ(host.sent[0].topBranch, "z9hG4bKone");
        EXPECT_EQ(host.sent[0].allow, c.allow);
        EXPECT_EQ(host.sent[0].unsupported, c.sentUnsupported);
        EXPECT_EQ(host.updates.size(), c.update ? 1u : 0u);
        // Sent once; a retransmission gets the same answer without a second report.
        Run(1010, 40000);
        EXPECT_EQ(host.sent.size(), 1u);
        Receive(*m, 40010);
        EXPECT_EQ(Statuses(), (std::vector<uint32_t>{c.status, c.status}));
        EXPECT_EQ(host.sent[1].unsupported, c.sentUnsupported);
        EXPECT_EQ(host.updates.size(), c.update ? 1u : 0u);
        EXPECT_EQ(host.asked, 1);
    }
}

// A 488 says why (RFC 3261 20.43), named by our own address.
TEST_F(ServerFixture, RefusedOfferCarriesIncompatibleMediaWarning) {
    // Both the 100 and the 488 are sent, but only the 488 carries the warning.
    host.Answer(488, true, true);
    auto invite = Request("INVITE", "z9hG4bKinv");
    req.InitServer(*invite);
    Receive(*invite, 1000);
    ASSERT_EQ(Statuses(), (std::vector<uint32_t>{100, 488}));
    EXPECT_EQ(host.sent[0].warning, "");
    EXPECT_EQ(host.sent[1].warning, "305 127.0.0.1:5060 \"Incompatible media format\"");
}

TEST_F(ServerFixture, InviteRingsThenFinalIsRepeatedUntilAck) {
    auto invite = Request("INVITE", "z9hG4bKinv");
    req.InitServer(*invite);
    Receive(*invite, 1000);
    EXPECT_EQ(Statuses(), (std::vector<uint32_t>{100, 180}));
    EXPECT_EQ(host.updates, std::vector<uint32_t>{180});
    // A retransmitted INVITE gets the stored 180 only.
    Receive(*invite, 1500);
    EXPECT_EQ(Statuses(), (std::vector<uint32_t>{100, 180, 180}));
    EXPECT_EQ(host.updates.size(), 1u);

    // The user answers: the 200 is repeated until the ACK arrives.
    host.sent.clear();
    // SetAnswer is always paired with ClearTimers here, so the next tick sends the new final
    // answer.
    req.SetAnswer(200);
    req.ClearTimers();
    // Following the schedule at 324, the 200 goes out at 2000, 3500 and 6500; the next would be
    // 10500, beyond this run.
    Run(2000, 7000);
    EXPECT_EQ(Statuses(), (std::vector<uint32_t>{200, 200, 200}));
    // The ACK's branch differs from the INVITE's, yet it still acknowledges the 200.
    auto ack = Request("ACK", "z9hG4bKother");
    Receive(*ack, 7010);
    EXPECT_TRUE(req.IsAcknowledged());
    Run(7020, 40000);
    EXPECT_EQ(host.sent.size(), 3u);
}

TEST_F(ServerFixture, FinalWithoutAckGivesUpAfterTimeOut) {
    auto invite = Request("INVITE", "z9hG4bKinv");
    req.InitServer(*invite);
    // The answer is set after InitServer; it is read only when the request arrives.
    host.Answer(486, true, true);
    Receive(*invite, 1000);
    EXPECT_EQ(Statuses(), (std::vector<uint32_t>{100, 486}));
    // Resends at 2500, 5500, 9500, 13500 and 17500 give the 5 extra sends. The give-up at 20500
    // also makes IsAcknowledged true without any ACK.
    Run(1010, 60000);
    EXPECT_TRUE(req.IsAcknowledged());
    // 0, 1.5, 4.5, then every 4 s until the 19.5 s deadline.
    EXPECT_EQ(host.sent.size(), 2u + 5u);
}

TEST_F(ServerFixture, CancelAnswers487And200TogetherUntilAck) {
    auto invite = Request("INVITE", "z9hG4bKinv");
    req.InitServer(*invite);
    Receive(*invite, 1000);
    host.sent.clear();
    host.updates.clear();
    // The CANCEL shares the INVITE's branch. The 487 for the INVITE goes out before the 200 for
    // the CANCEL, and only the 487 is reported.
    auto cancel = Request("CANCEL", "z9hG4bKinv");
    Receive(*cancel, 2000);
    ASSERT_EQ(host.sent.size(), 2u);
    EXPECT_EQ(host.sent[0].status, 487u);
    EXPECT_EQ(host.sent[0].cseqMethod, CQspSIPMessage::eInvite);
    EXPECT_EQ(host.sent[1].status, 200u);
    EXPECT_EQ(host.sent[1].cseqMethod, CQspSIPMessage::eCancel);
    EXPECT_EQ(host.updates, std::vector<uint32_t>{487});
    // One resend of the pair at 3500, 1.5 s after the first.
    Run(2010, 4000);
    ASSERT_EQ(host.sent.size(), 4u);
    EXPECT_EQ(host.sent[2].status, 487u);
    EXPECT_EQ(host.sent[3].status, 200u);
    // A repeated CANCEL repeats the pair without a second report.
    Receive(*cancel, 4010);
    EXPECT_EQ(host.sent.size(), 6u);
    EXPECT_EQ(host.updates.size(), 1u);
    // Unlike the ACK at 308, this one carries the INVITE's branch.
    auto ack = Request("ACK", "z9hG4bKinv");
    Receive(*ack, 4020);
    Run(4030, 40000);
    EXPECT_EQ(host.sent.size(), 6u);
}

// A CANCEL after the final answer matched the transaction: 200, and the answer stands (RFC 3261
// 9.2). An ACK before the final answer acknowledges nothing.
TEST_F(ServerFixture, CancelAfterFinalGets200AndChangesNothingAndAckBeforeFinalIsIgnored) {
    auto invite = Request("INVITE", "z9hG4bKinv");
    req.InitServer(*invite);
    Receive(*invite, 1000);
    auto ack = Request("ACK", "z9hG4bKinv");
    // No final answer has been sent yet, so this ACK changes nothing.
    Receive(*ack, 1100);
    EXPECT_FALSE(req.IsAcknowledged());
    req.SetAnswer(200);
    req.ClearTimers();
    Run(1200, 1200);
    host.sent.clear();
    auto cancel = Request("CANCEL", "z9hG4bKinv");
    // Status stays 200, and only the CANCEL's own 200 is sent.
    Receive(*cancel, 1300);
    EXPECT_EQ(req.Status(), 200u);
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(host.sent[0].status, 200u);
    EXPECT_EQ(host.sent[0].cseqMethod, CQspSIPMessage::eCancel);
}

}  // namespace

TEST_F(ServerFixture, StateFollowsAnswersAndAck) {
    auto invite = Request("INVITE", "z9hG4bKinv");
    req.InitServer(*invite);
    // An INVITE is in Proceeding from InitServer on, before any answer is sent.
    EXPECT_EQ(req.State(), CQspSIPRequest::eProceeding);
    Receive(*invite, 1000);
    EXPECT_EQ(req.State(), CQspSIPRequest::eProceeding);  // ringing
    req.SetAnswer(200);
    req.ClearTimers();
    Run(2000, 2000);
    EXPECT_EQ(req.State(), CQspSIPRequest::eCompleted);
    Receive(*Request("ACK", "z9hG4bKother"), 2010);
    EXPECT_EQ(req.State(), CQspSIPRequest::eConfirmed);

    // Clear lets the same object take a new request, which starts in Trying and reaches Completed
    // once its 200 is sent.
    req.Clear();
    auto options = Request("OPTIONS", "z9hG4bKopt");
    req.InitServer(*options);
    EXPECT_EQ(req.State(), CQspSIPRequest::eTrying);
    Receive(*options, 3000);
    EXPECT_EQ(req.State(), CQspSIPRequest::eCompleted);
}
