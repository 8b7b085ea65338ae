#include "SIPClient/sip/transaction/CQspSIPRequest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

struct TSentRequest {
    uint64_t at;
    CQspSIPMessage::TMethod method;
    std::string branch;
    std::string to;
    uint32_t cseq = 0;
    bool authorization = false;
    bool proxyAuthorization = false;
};

// Records what the transaction sends and reports; GUIDs count up.
class CFakeHost : public IQspSIPTransactionHost {
public:
    TQspSIPTimings timings;
    uint32_t guidCounter = 0;
    std::vector<TSentRequest> sent;
    std::vector<uint32_t> updates;
    int spareDestinations = 0;
    bool closing = false;
    uint64_t closingClock = 0;
    uint64_t now = 0;

    const TQspSIPTimings& Timings() const override { return timings; }
    GUID NewGuid() override {
        GUID g{};
        g.Data1 = 0xabcdef00u + ++guidCounter;
        g.Data4[7] = 0x5a;
        return g;
    }
    void Send(const CQspSIPRequest&, const CQspSIPMessage& m) override {
        CQspSIPURL via;
        m.GetTopVia(&via);
        sent.push_back({now, m.m_eMethod, std::string(via.ParameterView("branch")), std::string(m.To().TagView()),
                        m.m_nCSeq, m.GetCredentials(false) != nullptr, m.GetCredentials(true) != nullptr});
    }
    CQspDigestNonceCounter counter;
    CQspDigestNonceCounter* NonceCounter() override { return &counter; }
    TQspSIPAnswer ChooseAnswer(const CQspSIPRequest&, const CQspSIPMessage&) override { return TQspSIPAnswer{}; }
    bool GetLogin(CLbString* user, CLbString* password) const override {
        *user = "alice";
        *password = "secret";
        return true;
    }
    // The dialog's part of a retry: the same request again, next CSeq, the challenge kept.
    std::vector<std::unique_ptr<CQspSIPRequest>> retries;
    void QueueRetry(const CQspSIPRequest& failed) override {
        auto r = std::make_unique<CQspSIPRequest>(this);
        r->PrepareRetry(failed, failed.CSeq() + 1);
        retries.push_back(std::move(r));
        retries.back()->OnTimer(now);
    }
    void Update(CQspSIPRequest& r) override { updates.push_back(r.Status()); }
    std::vector<std::string> strays;  // To tags of the 2xx answers handed over as stray
    void OnStrayAnswer(const CQspSIPRequest&, const CQspSIPMessage& answer, const CLbIpAddress&, uint64_t) override {
        strays.emplace_back(answer.To().TagView());
    }
    bool MoveToNextDestination(const CQspSIPRequest&) override {
        if (spareDestinations == 0) return false;
        --spareDestinations;
        return true;
    }
    uint32_t registrationExpires = 3600;
    uint32_t RegistrationExpires() const override { return registrationExpires; }
    CLbString CallID() const override { return "call-1@127.0.0.1"; }
    bool IsClosing() const override { return closing; }
    uint64_t& ClosingClock() override { return closingClock; }
    CQspSIPURL LocalVia() const override { return CQspSIPURL(CLbString("sip:127.0.0.1:5070")); }
};

struct TransactionFixture : ::testing::Test {
    CFakeHost host;
    CQspSIPRequest req{&host};
    static constexpr uint64_t kStart = 1000;
    static constexpr uint64_t kTick = 10;

    void SetUp() override {
        req.Prepare(7, CQspSIPMessage::eRegister, 0, CQspSIPURL(CLbString("sip:127.0.0.1:5060")));
        CQspContact local(CQspSIPURL(CLbString("sip:me@127.0.0.1"))), remote(req.Target());
        local.SetTag("ltag");
        req.SetParties(local, remote);
    }
    // Makes `req` a request of another method (and kind), keeping its CSeq and target.
    void Prepare(CQspSIPMessage::TMethod method, int32_t kind = 0) {
        req.Prepare(req.CSeq(), method, kind, req.Target());
    }
    // A fresh request of the method and kind, nothing sent or reported yet, no stop under way.
    void StartOver(CQspSIPMessage::TMethod method, int32_t kind) {
        host.sent.clear();
        host.updates.clear();
        host.timings.nStopDeadline = 0;
        host.closing = false;
        req.Clear();
        Prepare(method, kind);
    }
    // Steps the timer from `from` up to `to` inclusive.
    void Run(uint64_t from, uint64_t to) {
        for (uint64_t t = from; t <= to; t += kTick) {
            host.now = t;
            req.OnTimer(t);
        }
    }
    void Respond(uint32_t code, uint64_t at, const char* toTag = "rtag",
                 CQspSIPMessage::TMethod cseqMethod = CQspSIPMessage::eUnknown) {
        CQspSIPMessage m(code);
        CQspContact to(req.Remote());
        to.SetTag(toTag);
        m.SetTo(to);
        m.m_eCSeqMethod = cseqMethod == CQspSIPMessage::eUnknown ? req.Method() : cseqMethod;
        host.now = at;
        req.OnMessage(m, CLbIpAddress(), at);
    }
    // Makes `req` an INVITE and takes it to its end by kStart + 40000: answered with `final`,
    // or (0) unanswered until it times out.
    void EndInvite(uint32_t final) {
        Prepare(CQspSIPMessage::eInvite);
        Run(kStart, kStart + 100);
        if (final) Respond(final, kStart + 200);
        else Run(kStart + 110, kStart + 40000);
    }
    std::vector<uint64_t> SendTimes() const {
        std::vector<uint64_t> out;
        for (const TSentRequest& s : host.sent) out.push_back(s.at - kStart);
        return out;
    }
};

TEST_F(TransactionFixture, BranchesAreMagicCookieAndUpperHex) {
    const std::string b1 = req.Branch1().GetUTF8(), b2 = req.Branch2().GetUTF8();
    ASSERT_EQ(b1.size(), 7u + 32u);
    EXPECT_EQ(b1.rfind("z9hG4bK", 0), 0u);
    for (char c : b1.substr(7)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << b1;
    EXPECT_NE(b1, b2);
}

// Unanswered requests on the injected clock: resend times and the moment of the 408.
struct TScheduleCase {
    const char* name;
    CQspSIPMessage::TMethod method;
    uint64_t resend, timeOut;
    std::vector<uint64_t> sends;  // relative to the first send
    uint64_t timeOutAt;
};

TEST_F(TransactionFixture, UnansweredScheduleAndTimeOut) {
    const TScheduleCase cases[] = {
        // Non-INVITE doubles up to 4 s, then keeps the uncapped schedule's deadline.
        {"register built-in", CQspSIPMessage::eRegister, 1500, 9000, {0, 1500, 4500, 8500, 12500, 16500}, 19500},
        {"invite built-in", CQspSIPMessage::eInvite, 1500, 9000, {0, 1500, 4500, 10500}, 19500},
        {"options T1",
         CQspSIPMessage::eOptions,
         500,
         32000,
         {0, 500, 1500, 3500, 7500, 11500, 15500, 19500, 23500, 27500, 31500, 35500, 39500, 43500, 47500, 51500, 55500,
          59500},
         63500},
        {"invite T1", CQspSIPMessage::eInvite, 500, 32000, {0, 500, 1500, 3500, 7500, 15500, 31500}, 63500},
    };
    for (const TScheduleCase& c : cases) {
        SCOPED_TRACE(c.name);
        host.sent.clear();
        host.updates.clear();
        host.timings.nT1 = c.resend;
        host.timings.nTimerB = c.timeOut;
        req.Clear();
        Prepare(c.method);
        Run(kStart, kStart + c.timeOutAt + 2000);
        const std::vector<uint64_t> got = SendTimes();
        ASSERT_EQ(got.size(), c.sends.size());
        // Each resend waits for the next tick after its interval, so drift adds up.
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_GE(got[i], c.sends[i]) << i;
            EXPECT_LE(got[i], c.sends[i] + (i + 1) * kTick) << i;
        }
        ASSERT_EQ(host.updates, std::vector<uint32_t>{408});
        EXPECT_EQ(req.Status(), 408u);
        for (const TSentRequest& s : host.sent) EXPECT_EQ(s.branch, std::string(req.Branch1().GetUTF8()));
    }
}

TEST_F(TransactionFixture, ByeTimeOutForHangUp) {
    Prepare(CQspSIPMessage::eBye, CQspSIPRequest::kKindHangUp);
    Run(kStart, kStart + 20000);
    // 0, 1.5, 4.5 s; then the 4 s time-out from the last send passes first.
    EXPECT_EQ(SendTimes().size(), 3u);
    ASSERT_EQ(host.updates, std::vector<uint32_t>{408});
}

TEST_F(TransactionFixture, TimeOutMovesToNextDestinationWithFreshSchedule) {
    host.spareDestinations = 1;
    Run(kStart, kStart + 45000);
    const std::vector<uint64_t> got = SendTimes();
    ASSERT_EQ(got.size(), 12u);
    // The seventh send is the first to the next address, right at the first time-out.
    EXPECT_GE(got[6], 19500u);
    EXPECT_LE(got[6], 19500u + 7 * kTick);
    EXPECT_GE(got[7] - got[6], 1500u);
    EXPECT_LE(got[7] - got[6], 1500u + kTick);
    EXPECT_EQ(host.updates, std::vector<uint32_t>{408});
}

TEST_F(TransactionFixture, ProvisionalAnswers) {
    // An INVITE that rang is never resent and waits for its final answer.
    Prepare(CQspSIPMessage::eInvite);
    Run(kStart, kStart + 100);
    Respond(180, kStart + 200);
    Run(kStart + 210, kStart + 120000);
    EXPECT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(host.updates, std::vector<uint32_t>{180});  // reported, so the line rings

    // A non-INVITE with 100 is resent only after 10 s of silence, and ends with 408
    // once the provisional time-out has passed since the last send.
    host.sent.clear();
    req.Clear();
    Prepare(CQspSIPMessage::eOptions);
    Run(kStart, kStart + 100);
    Respond(100, kStart + 200);
    Run(kStart + 210, kStart + 9000);
    EXPECT_EQ(host.sent.size(), 1u);
    Run(kStart + 9010, kStart + 10300);
    ASSERT_EQ(host.sent.size(), 2u);
    EXPECT_GE(host.sent[1].at, kStart + 10200);
    EXPECT_EQ(host.updates, (std::vector<uint32_t>{180, 100}));
}

TEST_F(TransactionFixture, FinalAnswerToInviteGetsAckOnItsBranch) {
    struct {
        uint32_t code;
        bool ownBranch;
    } cases[] = {{200, true}, {486, false}};
    for (auto c : cases) {
        SCOPED_TRACE(c.code);
        host.sent.clear();
        host.updates.clear();
        req.Clear();
        Prepare(CQspSIPMessage::eInvite);
        Run(kStart, kStart + 100);
        Respond(c.code, kStart + 200);
        ASSERT_EQ(host.sent.size(), 2u);
        EXPECT_EQ(host.sent[1].method, CQspSIPMessage::eAck);
        EXPECT_EQ(host.sent[1].branch, std::string((c.ownBranch ? req.Branch2() : req.Branch1()).GetUTF8()));
        EXPECT_EQ(host.sent[1].to, "rtag");
        EXPECT_EQ(host.updates, std::vector<uint32_t>{c.code});
        // Nothing more on the timer; a repeated final answer gets the ACK again only.
        Run(kStart + 210, kStart + 30000);
        EXPECT_EQ(host.sent.size(), 2u);
        Respond(c.code, kStart + 30010);
        ASSERT_EQ(host.sent.size(), 3u);
        EXPECT_EQ(host.sent[2].method, CQspSIPMessage::eAck);
        EXPECT_EQ(host.updates.size(), 1u);
    }
}

// A request that only got a 100 and then silence is resent at the T2 cap, which keeps its
// last send moving; it still gives up with 408 (RFC 3261 17.1.2.2, Timer F) and then sends
// nothing more.
TEST_F(TransactionFixture, NonInviteWithOnlyAProvisionalAnswerGivesUp) {
    for (CQspSIPMessage::TMethod method : {CQspSIPMessage::eRegister, CQspSIPMessage::eOptions}) {
        SCOPED_TRACE(CQspSIPMessage::GetMethodWord(method));
        host.sent.clear();
        host.updates.clear();
        req.Clear();
        Prepare(method);
        Run(kStart, kStart + 100);
        Respond(100, kStart + 200);
        Run(kStart + 210, kStart + 300000);
        ASSERT_EQ(host.updates, (std::vector<uint32_t>{100, 408}));
        EXPECT_EQ(req.State(), CQspSIPRequest::eTerminated);
        // Not before the provisional time-out has passed since the 100.
        EXPECT_GT(host.sent.back().at, kStart + 200 + host.timings.nProvisionalTimeOut - 4000);
        EXPECT_LT(host.sent.back().at, kStart + 120000);
    }
}

// Only a repeated final answer means our ACK was lost (RFC 3261 17.1.1.2): a provisional
// answer overtaken by the final one, or late after the time-out, gets no ACK.
TEST_F(TransactionFixture, LateProvisionalAnswerToEndedInviteGetsNoAck) {
    struct {
        const char* name;
        uint32_t final;  // 0: no answer, the INVITE times out
        CQspSIPRequest::TState state;
    } cases[] = {
        {"answered", 200, CQspSIPRequest::eTerminated},
        {"refused", 486, CQspSIPRequest::eCompleted},
        {"timed out", 0, CQspSIPRequest::eTerminated},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        host.sent.clear();
        host.updates.clear();
        req.Clear();
        EndInvite(c.final);
        ASSERT_TRUE(req.HasFinalResponse());
        const size_t sent = host.sent.size();
        Respond(180, kStart + 40010);
        Respond(183, kStart + 40020);
        Run(kStart + 40030, kStart + 41000);
        EXPECT_EQ(host.sent.size(), sent);
        EXPECT_EQ(req.State(), c.state);
    }
}

// A 2xx that is not the dialog the INVITE took (after a failure or the time-out, or from
// another fork than the 2xx taken) goes to the host, each time it comes, and the transaction
// sends nothing for it; the taken 2xx repeated gets the ACK again.
TEST_F(TransactionFixture, LateAnswerOfAnotherDialogGoesToTheHost) {
    struct {
        const char* name;
        uint32_t final;  // 0: no answer, the INVITE times out
        const char* lateTag;
        bool stray;
    } cases[] = {
        {"answered, same fork", 200, "rtag", false},
        {"answered, other fork", 200, "fork", true},
        {"refused", 486, "fork", true},
        {"timed out", 0, "fork", true},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        host.sent.clear();
        host.updates.clear();
        host.strays.clear();
        req.Clear();
        EndInvite(c.final);
        ASSERT_TRUE(req.HasFinalResponse());
        const size_t sent = host.sent.size();
        const std::vector<uint32_t> updates = host.updates;
        Respond(200, kStart + 40010, c.lateTag);
        Respond(200, kStart + 40020, c.lateTag);
        Run(kStart + 40030, kStart + 41000);
        EXPECT_EQ(host.updates, updates);
        if (c.stray) {
            EXPECT_EQ(host.strays, (std::vector<std::string>{c.lateTag, c.lateTag}));
            EXPECT_EQ(host.sent.size(), sent);
        } else {
            EXPECT_TRUE(host.strays.empty());
            ASSERT_EQ(host.sent.size(), sent + 2);
            EXPECT_EQ(host.sent.back().method, CQspSIPMessage::eAck);
            EXPECT_EQ(host.sent.back().to, "rtag");
        }
    }
}

TEST_F(TransactionFixture, FinalAnswerToNonInviteStopsResends) {
    Run(kStart, kStart + 2000);
    ASSERT_EQ(host.sent.size(), 2u);
    Respond(200, kStart + 2010);
    Run(kStart + 2020, kStart + 60000);
    EXPECT_EQ(host.sent.size(), 2u);
    EXPECT_EQ(host.updates, std::vector<uint32_t>{200});
}

TEST_F(TransactionFixture, CancelOnlyAfterProvisionalAndTimesOutOnByeScale) {
    // Without any answer the CANCEL is never sent; the INVITE ends with 408.
    Prepare(CQspSIPMessage::eInvite);
    Run(kStart, kStart + 100);
    req.Cancel();
    req.ClearTimers();
    Run(kStart + 110, kStart + 10000);
    EXPECT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(host.updates, std::vector<uint32_t>{408});

    // After a 180 the CANCEL reuses the INVITE's branch and is resent until answered;
    // a 487 for the INVITE then gets its ACK.
    host.sent.clear();
    host.updates.clear();
    req.Clear();
    Prepare(CQspSIPMessage::eInvite);
    Run(kStart, kStart + 100);
    Respond(180, kStart + 200);
    req.Cancel();
    req.ClearTimers();
    Run(kStart + 210, kStart + 2000);
    ASSERT_EQ(host.sent.size(), 3u);
    EXPECT_EQ(host.sent[1].method, CQspSIPMessage::eCancel);
    EXPECT_EQ(host.sent[2].method, CQspSIPMessage::eCancel);
    EXPECT_EQ(host.sent[1].branch, std::string(req.Branch1().GetUTF8()));
    Respond(200, kStart + 2010, "rtag", CQspSIPMessage::eCancel);
    Run(kStart + 2020, kStart + 4000);
    EXPECT_EQ(host.sent.size(), 3u);  // the CANCEL is answered: no more resends
    EXPECT_EQ(host.updates, std::vector<uint32_t>{180});
    Respond(487, kStart + 4010);
    EXPECT_EQ(host.sent.back().method, CQspSIPMessage::eAck);
    EXPECT_EQ(host.updates, (std::vector<uint32_t>{180, 487}));
}

TEST_F(TransactionFixture, ClosingDialogGivesUpOnProvisionalAfterFiveSeconds) {
    Prepare(CQspSIPMessage::eInvite);
    Run(kStart, kStart + 100);
    Respond(183, kStart + 200);
    host.closing = true;
    Run(kStart + 300, kStart + 5290);
    EXPECT_EQ(host.updates, std::vector<uint32_t>{183});
    Run(kStart + 5300, kStart + 9000);
    EXPECT_EQ(host.updates, (std::vector<uint32_t>{183, 408}));
}

// A BYE answered only with 100 is resent on its own schedule, as a request that got no answer
// at all, and gives up at its own time-out (RFC 3261 17.1.2.2: Timer E runs on in Proceeding
// until Timer F), in a closing dialog (a BYE's) as in any other.
TEST_F(TransactionFixture, HangUpAnsweredOnlyWithTryingIsResentUntilItsTimeOut) {
    for (bool closing : {true, false}) {
        SCOPED_TRACE(closing ? "closing dialog" : "open dialog");
        host.sent.clear();
        host.updates.clear();
        req.Clear();
        host.closing = closing;
        Prepare(CQspSIPMessage::eBye, CQspSIPRequest::kKindHangUp);
        Run(kStart, kStart + 40);
        Respond(100, kStart + 50);
        Run(kStart + 60, kStart + 30000);
        // 0, 1.5 and 4.5 s; then the uncapped schedule's deadline (4.5 s + the 4 s time-out).
        const std::vector<uint64_t> sends = SendTimes();
        ASSERT_EQ(sends.size(), 3u);
        EXPECT_GE(sends[1], 1500u);
        EXPECT_LE(sends[1], 1500u + kTick);
        ASSERT_EQ(host.updates, (std::vector<uint32_t>{100, 408}));
        EXPECT_EQ(req.State(), CQspSIPRequest::eTerminated);
    }
}

// The stop: every request of ours still without a final answer ends with 408 at the stop's
// deadline, not before, and is sent again inside it; a REGISTER that asked for time is given up
// at once (the unregister follows it).
TEST_F(TransactionFixture, AtTheStopEveryRequestEndsAtOneDeadlineAfterAResend) {
    struct {
        const char* name;
        CQspSIPMessage::TMethod method;
        int32_t kind;
        uint32_t expires;      // what a REGISTER asks for
        uint32_t provisional;  // answered with this first (0: nothing)
        bool cancel;           // the INVITE is cancelled at the stop
        uint64_t sentBefore;   // the request went this long before the stop
        bool givenUpAtOnce;
    } cases[] = {
        {"BYE unanswered", CQspSIPMessage::eBye, CQspSIPRequest::kKindHangUp, 0, 0, false, 0, false},
        {"BYE answered 100", CQspSIPMessage::eBye, CQspSIPRequest::kKindHangUp, 0, 100, false, 0, false},
        {"BYE under way since before", CQspSIPMessage::eBye, CQspSIPRequest::kKindHangUp, 0, 0, false, 1600, false},
        {"unregister unanswered", CQspSIPMessage::eRegister, CQspSIPRequest::kKindRegister, 0, 0, false, 0, false},
        {"unregister answered 100", CQspSIPMessage::eRegister, CQspSIPRequest::kKindRegister, 0, 100, false, 0, false},
        {"CANCEL of a ringing INVITE", CQspSIPMessage::eInvite, CQspSIPRequest::kKindInvite, 0, 180, true, 0, false},
        {"REGISTER in flight", CQspSIPMessage::eRegister, CQspSIPRequest::kKindRegister, 3600, 0, false, 700, true},
        {"REGISTER in flight answered 100", CQspSIPMessage::eRegister, CQspSIPRequest::kKindRegister, 3600, 100, false,
         700, true},
    };
    constexpr uint64_t kBound = 2000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.registrationExpires = c.expires;
        StartOver(c.method, c.kind);
        const uint64_t stop = kStart + c.sentBefore;
        Run(kStart, kStart);
        if (c.provisional) Respond(c.provisional, kStart + 5);
        Run(kStart + kTick, stop - kTick);
        // The stop: the deadline is set, the dialog closes, and its requests are stepped at once.
        host.timings.nStopDeadline = stop + kBound;
        host.closing = c.method != CQspSIPMessage::eRegister;
        if (c.cancel) {
            req.Cancel();
            req.ClearTimers();
        }
        const size_t before = host.sent.size();
        if (c.givenUpAtOnce) {
            Run(stop, stop);
            EXPECT_EQ(host.updates.back(), 408u);
            Run(stop + kTick, stop + 10000);
            EXPECT_EQ(host.sent.size(), before);
            continue;
        }
        Run(stop, stop + kBound - kTick);
        EXPECT_TRUE(host.updates.empty() || host.updates.back() != 408u);
        EXPECT_GE(host.sent.size(), before + (c.cancel ? 2u : 1u)) << "resent inside the bound";
        Run(stop + kBound, stop + kBound);
        ASSERT_FALSE(host.updates.empty());
        EXPECT_EQ(host.updates.back(), 408u);
        const size_t ended = host.sent.size();
        Run(stop + kBound + kTick, stop + 20000);
        EXPECT_LE(host.sent.size(), ended + (c.method == CQspSIPMessage::eInvite ? 1u : 0u));  // an ACK at most
    }
}

// On the module's 250 ms tick a timer fires at the tick that lands on its due time, not one
// tick later: the RFC 3261 doubling (Timers A and E) keeps its instants, a time-out due at the
// same tick as a resend wins, and at the stop a request is sent again every 500 ms, not 750.
TEST_F(TransactionFixture, OnAQuarterSecondTickEachTimerFiresAtItsDueTick) {
    constexpr uint64_t kModuleTick = 250;
    constexpr uint64_t kNoStop = ~uint64_t{0};
    struct {
        const char* name;
        CQspSIPMessage::TMethod method;
        int32_t kind;
        uint64_t stopAt;  // after the first send; the stop's bound is 2 s
        std::vector<uint64_t> sends;
        uint64_t timeOutAt;
    } cases[] = {
        {"BYE: Timer E, then its Timer F",
         CQspSIPMessage::eBye,
         CQspSIPRequest::kKindHangUp,
         kNoStop,
         {0, 1500, 4500},
         8500},
        {"INVITE: Timer A, then Timer B",
         CQspSIPMessage::eInvite,
         CQspSIPRequest::kKindInvite,
         kNoStop,
         {0, 1500, 4500, 10500},
         19500},
        {"BYE sent at the stop", CQspSIPMessage::eBye, CQspSIPRequest::kKindHangUp, 0, {0, 500, 1000, 1500}, 2000},
        {"BYE under way at the stop",
         CQspSIPMessage::eBye,
         CQspSIPRequest::kKindHangUp,
         1000,
         {0, 1000, 1500, 2000, 2500},
         3000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartOver(c.method, c.kind);
        uint64_t timedOutAt = 0;
        for (uint64_t t = 0; t <= 30000 && timedOutAt == 0; t += kModuleTick) {
            host.now = kStart + t;
            if (t == c.stopAt) {
                host.timings.nStopDeadline = kStart + t + 2000;
                host.closing = true;
            }
            req.OnTimer(kStart + t);
            if (!host.updates.empty()) timedOutAt = t;
        }
        EXPECT_EQ(SendTimes(), c.sends);
        EXPECT_EQ(host.updates, std::vector<uint32_t>{408});
        EXPECT_EQ(timedOutAt, c.timeOutAt);
        const std::vector<uint64_t> sends = SendTimes();
        for (size_t i = 1; i < sends.size(); ++i) {
            if (sends[i - 1] < c.stopAt) continue;
            EXPECT_LE(sends[i] - sends[i - 1], host.timings.nStopResend) << i;
        }
    }
}

std::unique_ptr<CQspSIPMessage> Challenge(uint32_t code, const char* nonce, bool stale, CQspSIPMessage::TMethod m) {
    std::string text = "SIP/2.0 " + std::to_string(code) +
                       " Unauthorized\r\n"
                       "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKx\r\n"
                       "From: <sip:me@127.0.0.1>;tag=ltag\r\nTo: <sip:127.0.0.1:5060>;tag=rt\r\n"
                       "Call-ID: call-1@127.0.0.1\r\nCSeq: 7 " +
                       CQspSIPMessage::GetMethodWord(m) + "\r\n" +
                       (code == 401 ? "WWW-Authenticate" : "Proxy-Authenticate") +
                       ": Digest realm=\"vantro.test\", nonce=\"" + nonce + "\", algorithm=MD5" +
                       (stale ? ", stale=true" : "") + "\r\nContent-Length: 0\r\n\r\n";
    auto msg = std::make_unique<CQspSIPMessage>(text.c_str(), static_cast<uint32_t>(text.size()));
    EXPECT_FALSE(msg->IsInvalid()) << msg->GetInvalidReason();
    return msg;
}

TEST_F(TransactionFixture, DigestRetryWithNewCSeqAndNoLoop) {
    struct {
        const char* name;
        CQspSIPMessage::TMethod method;
        uint32_t code;
    } cases[] = {
        {"register 401", CQspSIPMessage::eRegister, 401},
        {"invite 407", CQspSIPMessage::eInvite, 407},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        host.sent.clear();
        host.updates.clear();
        host.retries.clear();
        req.Clear();
        req.Prepare(7, c.method, 0, req.Target());
        host.now = kStart;
        req.OnTimer(kStart);
        req.OnMessage(*Challenge(c.code, "n1", false, c.method), CLbIpAddress(), kStart + 50);
        ASSERT_EQ(host.retries.size(), 1u);
        EXPECT_TRUE(host.updates.empty());
        const TSentRequest& again = host.sent.back();
        EXPECT_EQ(again.method, c.method);
        EXPECT_EQ(again.cseq, 8u);
        EXPECT_EQ(again.authorization, c.code == 401);
        EXPECT_EQ(again.proxyAuthorization, c.code == 407);
        if (c.method == CQspSIPMessage::eInvite) {
            // The challenged INVITE itself is acknowledged, without credentials.
            ASSERT_GE(host.sent.size(), 3u);
            EXPECT_EQ(host.sent[1].method, CQspSIPMessage::eAck);
            EXPECT_FALSE(host.sent[1].authorization || host.sent[1].proxyAuthorization);
        }

        // A stale nonce is answered once more; the next challenge is a failure.
        CQspSIPRequest& second = *host.retries.back();
        second.OnMessage(*Challenge(c.code, "n2", true, c.method), CLbIpAddress(), kStart + 100);
        ASSERT_EQ(host.retries.size(), 2u);
        CQspSIPRequest& third = *host.retries.back();
        EXPECT_EQ(third.CSeq(), 9u);
        third.OnMessage(*Challenge(c.code, "n3", true, c.method), CLbIpAddress(), kStart + 150);
        EXPECT_EQ(host.retries.size(), 2u);
        EXPECT_EQ(host.updates, std::vector<uint32_t>{c.code});
    }
}

TEST_F(TransactionFixture, CancelNeverCarriesCredentials) {
    Prepare(CQspSIPMessage::eInvite);
    host.now = kStart;
    req.OnTimer(kStart);
    req.OnMessage(*Challenge(407, "n1", false, CQspSIPMessage::eInvite), CLbIpAddress(), kStart + 50);
    ASSERT_EQ(host.retries.size(), 1u);
    CQspSIPRequest& retry = *host.retries.back();
    CQspSIPMessage ringing(180);
    ringing.m_eCSeqMethod = CQspSIPMessage::eInvite;
    retry.OnMessage(ringing, CLbIpAddress(), kStart + 100);
    retry.Cancel();
    retry.ClearTimers();
    host.now = kStart + 200;
    retry.OnTimer(kStart + 200);
    ASSERT_EQ(host.sent.back().method, CQspSIPMessage::eCancel);
    EXPECT_FALSE(host.sent.back().authorization || host.sent.back().proxyAuthorization);
}

}  // namespace

// The RFC 3261 state the transaction keeps as the answers come.
TEST_F(TransactionFixture, ClientStateFollowsTheAnswers) {
    struct {
        const char* name;
        CQspSIPMessage::TMethod method;
        uint32_t answer;  // 0: none yet
        bool cancelled;
        CQspSIPRequest::TState state;
    } cases[] = {
        {"INVITE sent", CQspSIPMessage::eInvite, 0, false, CQspSIPRequest::eCalling},
        {"REGISTER sent", CQspSIPMessage::eRegister, 0, false, CQspSIPRequest::eTrying},
        {"INVITE ringing", CQspSIPMessage::eInvite, 180, false, CQspSIPRequest::eProceeding},
        {"REGISTER trying", CQspSIPMessage::eRegister, 100, false, CQspSIPRequest::eProceeding},
        {"INVITE refused", CQspSIPMessage::eInvite, 486, false, CQspSIPRequest::eCompleted},
        {"REGISTER accepted", CQspSIPMessage::eRegister, 200, false, CQspSIPRequest::eCompleted},
        {"ringing INVITE cancelled", CQspSIPMessage::eInvite, 180, true, CQspSIPRequest::eProceeding},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        req.Clear();
        req.Prepare(req.CSeq(), c.method, 0, CQspSIPURL(CLbString("sip:127.0.0.1:5060")));
        req.SetParties(req.Local(), CQspContact(req.Target()));
        Run(kStart, kStart);
        if (c.answer) Respond(c.answer, kStart + kTick);
        if (c.cancelled) req.Cancel();
        EXPECT_EQ(req.State(), c.state);
    }
}
