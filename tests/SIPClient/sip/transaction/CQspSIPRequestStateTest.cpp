#include "SIPClient/sip/transaction/CQspSIPRequest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// The four RFC 3261 (17.1.1, 17.1.2, 17.2.1, 17.2.2) machines, stepped event by event, with
// the state the transaction keeps checked after each.
namespace {

using TState = CQspSIPRequest::TState;

class CStateHost : public IQspSIPTransactionHost {
public:
    TQspSIPTimings timings;
    uint32_t guids = 0;
    uint32_t expires = 3600;
    int spareDestinations = 0;
    bool closing = false;
    uint64_t closingClock = 0;
    std::vector<CQspSIPMessage::TMethod> sentRequests;
    std::vector<uint32_t> sentStatuses;
    std::vector<std::unique_ptr<CQspSIPRequest>> retries;
    TQspSIPAnswer answer;  // what a received request is answered first

    const TQspSIPTimings& Timings() const override { return timings; }
    GUID NewGuid() override {
        GUID g{};
        g.Data1 = ++guids;
        return g;
    }
    void Send(const CQspSIPRequest&, const CQspSIPMessage& m) override {
        if (m.m_bRequest) sentRequests.push_back(m.m_eMethod);
        else sentStatuses.push_back(m.m_nStatusCode);
    }
    void Update(CQspSIPRequest&) override {}
    bool MoveToNextDestination(const CQspSIPRequest&) override {
        if (spareDestinations == 0) return false;
        --spareDestinations;
        return true;
    }
    CLbString CallID() const override { return "state@127.0.0.1"; }
    bool IsClosing() const override { return closing; }
    uint64_t& ClosingClock() override { return closingClock; }
    CQspSIPURL LocalVia() const override { return CQspSIPURL(CLbString("sip:127.0.0.1:5070")); }
    TQspSIPAnswer ChooseAnswer(const CQspSIPRequest&, const CQspSIPMessage&) override { return answer; }
    CQspDigestNonceCounter counter;
    CQspDigestNonceCounter* NonceCounter() override { return &counter; }
    bool GetLogin(CLbString* user, CLbString* password) const override {
        *user = "alice";
        *password = "secret";
        return true;
    }
    void QueueRetry(const CQspSIPRequest& failed) override {
        retries.push_back(std::make_unique<CQspSIPRequest>(this));
        retries.back()->PrepareRetry(failed, failed.CSeq() + 1);
    }
    uint32_t RegistrationExpires() const override { return expires; }
};

enum class EEvent {
    kSend,          // client: the first timer step sends the request
    kProvisional,   // client: a 180 arrives; server: the phone answers 180
    kSuccess,       // client: a 200 arrives; server: the phone answers 200
    kFailure,       // client: a 486 arrives; server: the phone answers 486
    kTerminated,    // client: the 487 of a cancelled INVITE arrives
    kChallenge,     // client: a 401 with a Digest challenge arrives
    kRetry,         // the retry the challenge queued becomes the transaction stepped
    kCancel,        // client: the hang-up turns the INVITE into its CANCEL; server: a CANCEL arrives
    kCancelAnswer,  // client: the 200 for our CANCEL arrives
    kAck,           // server: the ACK arrives
    kClosing,       // the dialog starts closing, and six seconds pass (its limit is five)
    kStop,          // the phone stops (its bound two seconds on), and six seconds pass
    kTimeOut,       // the timers run for two minutes
    kFirstTimeOut,  // the timers run just past the first Timer B or F
    kClear,         // the dialog clears the transaction for reuse
};

struct TStep {
    EEvent event;
    TState state;
};

struct TCase {
    const char* name;
    bool server;
    CQspSIPMessage::TMethod method;
    std::vector<TStep> steps;
    int spareDestinations = 0;
    uint32_t expires = 3600;
};

std::unique_ptr<CQspSIPMessage> Parse(const std::string& text) {
    auto msg = std::make_unique<CQspSIPMessage>(text.c_str(), static_cast<uint32_t>(text.size()));
    EXPECT_FALSE(msg->IsInvalid()) << msg->GetInvalidReason();
    return msg;
}

// A request of the peer; the transaction matches it by its branch.
std::unique_ptr<CQspSIPMessage> PeerRequest(const char* method, CQspSIPMessage::TMethod cseqMethod) {
    return Parse(std::string(method) +
                 " sip:me@127.0.0.1 SIP/2.0\r\n"
                 "Via: SIP/2.0/UDP 127.0.0.2:5060;branch=z9hG4bKpeer\r\n"
                 "From: <sip:peer@127.0.0.2>;tag=ft\r\nTo: <sip:me@127.0.0.1>;tag=lt\r\n"
                 "Call-ID: state@127.0.0.1\r\nCSeq: 5 " +
                 CQspSIPMessage::GetMethodWord(cseqMethod) + "\r\nContent-Length: 0\r\n\r\n");
}

std::unique_ptr<CQspSIPMessage> Answer(uint32_t code, CQspSIPMessage::TMethod cseqMethod) {
    std::string text = "SIP/2.0 " + std::to_string(code) +
                       " Answer\r\n"
                       "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKx\r\n"
                       "From: <sip:me@127.0.0.1>;tag=lt\r\nTo: <sip:peer@127.0.0.2>;tag=rt\r\n"
                       "Call-ID: state@127.0.0.1\r\nCSeq: 7 " +
                       CQspSIPMessage::GetMethodWord(cseqMethod) + "\r\n";
    if (code == 401) text += "WWW-Authenticate: Digest realm=\"vantro.test\", nonce=\"n1\", algorithm=MD5\r\n";
    return Parse(text + "Content-Length: 0\r\n\r\n");
}

// One transaction and its host, stepped through one case.
struct CMachine {
    CStateHost host;
    CQspSIPRequest first{&host};
    CQspSIPRequest* req = &first;
    uint64_t now = 1000;

    void Start(const TCase& c) {
        host.spareDestinations = c.spareDestinations;
        host.expires = c.expires;
        if (c.server) {
            host.answer = TQspSIPAnswer{};
            const bool invite = c.method == CQspSIPMessage::eInvite;
            // An INVITE rings after its 100; any other request waits with a 100 of its own.
            host.answer.nStatus = invite ? 180 : 100;
            host.answer.bTrying = invite;
            auto request = PeerRequest(CQspSIPMessage::GetMethodWord(c.method), c.method);
            req->InitServer(*request);
            EXPECT_EQ(req->State(), invite ? CQspSIPRequest::eProceeding : CQspSIPRequest::eTrying);
            req->OnMessage(*request, CLbIpAddress(), now);
        } else {
            req->Prepare(7, c.method, c.method == CQspSIPMessage::eRegister ? CQspSIPRequest::kKindRegister : 0,
                         CQspSIPURL(CLbString("sip:peer@127.0.0.2")));
        }
    }
    void Run(uint64_t span) {
        for (const uint64_t end = now + span; now < end;) {
            now += 10;
            req->OnTimer(now);
        }
    }
    void Respond(uint32_t code, CQspSIPMessage::TMethod cseqMethod) {
        now += 10;
        req->OnMessage(*Answer(code, cseqMethod), CLbIpAddress(), now);
    }
    // The phone's answer to a received request, as the dialog gives it.
    void Give(uint32_t status) {
        req->SetAnswer(status);
        req->ClearTimers();
        now += 10;
        req->OnTimer(now);
    }
    void Apply(const TCase& c, EEvent e) {
        const bool server = c.server;
        switch (e) {
        case EEvent::kSend:
            now += 10;
            req->OnTimer(now);
            break;
        case EEvent::kProvisional:
            server ? Give(180) : Respond(180, req->Method());
            break;
        case EEvent::kSuccess:
            server ? Give(200) : Respond(200, req->Method());
            break;
        case EEvent::kFailure:
            server ? Give(486) : Respond(486, req->Method());
            break;
        case EEvent::kTerminated:
            Respond(487, req->Method());
            break;
        case EEvent::kChallenge:
            Respond(401, req->Method());
            break;
        case EEvent::kRetry:
            ASSERT_FALSE(host.retries.empty());
            req = host.retries.back().get();
            break;
        case EEvent::kCancel:
            if (server) {
                now += 10;
                req->OnMessage(*PeerRequest("CANCEL", CQspSIPMessage::eCancel), CLbIpAddress(), now);
            } else {
                req->Cancel();
                req->ClearTimers();
                now += 10;
                req->OnTimer(now);
            }
            break;
        case EEvent::kCancelAnswer:
            Respond(200, CQspSIPMessage::eCancel);
            break;
        case EEvent::kAck:
            now += 10;
            req->OnMessage(*PeerRequest("ACK", CQspSIPMessage::eAck), CLbIpAddress(), now);
            break;
        case EEvent::kClosing:
            host.closing = true;
            Run(6000);
            break;
        case EEvent::kStop:
            host.timings.nStopDeadline = now + 2000;
            Run(6000);
            break;
        case EEvent::kTimeOut:
            Run(120000);
            break;
        case EEvent::kFirstTimeOut:
            // Timer B or F fires at 19.5 s with the built-in timing (sends at 0, 1.5, 4.5, 10.5 s).
            Run(20000);
            break;
        case EEvent::kClear:
            req->Clear();
            break;
        }
    }
};

const char* EventName(EEvent e) {
    static const char* const names[] = {"send",
                                        "1xx",
                                        "2xx",
                                        "486",
                                        "487",
                                        "401",
                                        "retry",
                                        "cancel",
                                        "cancel answered",
                                        "ack",
                                        "closing",
                                        "stop",
                                        "time-out",
                                        "first time-out",
                                        "clear"};
    return names[static_cast<int>(e)];
}

TEST(TransactionStateMachines, EachEventMovesTheStoredStateAsRfc3261Says) {
    using E = EEvent;
    constexpr TState kCalling = CQspSIPRequest::eCalling, kTrying = CQspSIPRequest::eTrying,
                     kProceeding = CQspSIPRequest::eProceeding, kCompleted = CQspSIPRequest::eCompleted,
                     kConfirmed = CQspSIPRequest::eConfirmed, kTerminated = CQspSIPRequest::eTerminated;
    const CQspSIPMessage::TMethod invite = CQspSIPMessage::eInvite, reg = CQspSIPMessage::eRegister,
                                  bye = CQspSIPMessage::eBye, options = CQspSIPMessage::eOptions;
    const TCase cases[] = {
        // Client INVITE (17.1.1): Calling, Proceeding on a 1xx, Completed on a failure (no
        // Timer D: it stays), Terminated on a 2xx or Timer B.
        {"INVITE answered",
         false,
         invite,
         {{E::kSend, kCalling},
          {E::kProvisional, kProceeding},
          {E::kProvisional, kProceeding},
          {E::kSuccess, kTerminated},
          {E::kSuccess, kTerminated},
          {E::kTimeOut, kTerminated}}},
        {"INVITE answered at once", false, invite, {{E::kSend, kCalling}, {E::kSuccess, kTerminated}}},
        {"INVITE refused",
         false,
         invite,
         {{E::kSend, kCalling},
          {E::kProvisional, kProceeding},
          {E::kFailure, kCompleted},
          {E::kFailure, kCompleted},
          {E::kTimeOut, kCompleted},
          {E::kClear, kCalling}}},
        {"INVITE unanswered", false, invite, {{E::kSend, kCalling}, {E::kTimeOut, kTerminated}}},
        {"INVITE to the next destination",
         false,
         invite,
         {{E::kSend, kCalling}, {E::kFirstTimeOut, kCalling}, {E::kTimeOut, kTerminated}},
         1},
        {"ringing INVITE cancelled, then its 487",
         false,
         invite,
         {{E::kSend, kCalling},
          {E::kProvisional, kProceeding},
          {E::kCancel, kProceeding},
          {E::kCancelAnswer, kProceeding},
          {E::kTerminated, kCompleted},
          {E::kTimeOut, kCompleted}}},
        {"ringing INVITE cancelled, answered after all",
         false,
         invite,
         {{E::kSend, kCalling}, {E::kProvisional, kProceeding}, {E::kCancel, kProceeding}, {E::kSuccess, kTerminated}}},
        {"INVITE cancelled before any answer", false, invite, {{E::kCancel, kCalling}, {E::kTimeOut, kTerminated}}},
        {"ringing INVITE of a closing dialog",
         false,
         invite,
         {{E::kSend, kCalling}, {E::kProvisional, kProceeding}, {E::kClosing, kTerminated}}},
        {"INVITE challenged, its retry answered",
         false,
         invite,
         {{E::kSend, kCalling},
          {E::kChallenge, kCompleted},
          {E::kRetry, kCalling},
          {E::kSend, kCalling},
          {E::kSuccess, kTerminated}}},
        // Client non-INVITE (17.1.2): Trying, Proceeding on a 1xx, Completed on any final
        // answer (no Timer K), Terminated on Timer F.
        {"REGISTER accepted",
         false,
         reg,
         {{E::kSend, kTrying},
          {E::kProvisional, kProceeding},
          {E::kSuccess, kCompleted},
          {E::kTimeOut, kCompleted},
          {E::kClear, kCalling}}},
        {"REGISTER challenged, its retry refused",
         false,
         reg,
         {{E::kSend, kTrying},
          {E::kChallenge, kCompleted},
          {E::kRetry, kTrying},
          {E::kSend, kTrying},
          {E::kFailure, kCompleted}}},
        {"REGISTER unanswered", false, reg, {{E::kSend, kTrying}, {E::kTimeOut, kTerminated}}},
        {"REGISTER to the next destination",
         false,
         reg,
         {{E::kSend, kTrying}, {E::kFirstTimeOut, kTrying}, {E::kTimeOut, kTerminated}},
         1},
        {"unregister that only got a 1xx",
         false,
         reg,
         {{E::kSend, kTrying}, {E::kProvisional, kProceeding}, {E::kStop, kTerminated}},
         0,
         0},
        {"REGISTER in flight at the stop", false, reg, {{E::kSend, kTrying}, {E::kStop, kTerminated}}},
        {"BYE that only got a 1xx",
         false,
         bye,
         {{E::kSend, kTrying}, {E::kProvisional, kProceeding}, {E::kTimeOut, kTerminated}}},
        // Server INVITE (17.2.1): Proceeding, Completed once a final answer is sent, Confirmed
        // on the ACK (no Timer I), Terminated on Timer H.
        {"received INVITE answered and acknowledged",
         true,
         invite,
         {{E::kProvisional, kProceeding}, {E::kSuccess, kCompleted}, {E::kAck, kConfirmed}, {E::kTimeOut, kConfirmed}}},
        {"received INVITE refused and acknowledged",
         true,
         invite,
         {{E::kFailure, kCompleted}, {E::kAck, kConfirmed}, {E::kAck, kConfirmed}}},
        {"received INVITE answered, no ACK", true, invite, {{E::kSuccess, kCompleted}, {E::kTimeOut, kTerminated}}},
        {"received INVITE cancelled",
         true,
         invite,
         {{E::kCancel, kCompleted}, {E::kAck, kConfirmed}, {E::kTimeOut, kConfirmed}}},
        {"received INVITE given up as the dialog closes",
         true,
         invite,
         {{E::kClosing, kCompleted}, {E::kTimeOut, kTerminated}}},
        // Server non-INVITE (17.2.2): Trying, Proceeding once a 1xx is sent, Completed once
        // the final answer is (no Timer J); an ACK or CANCEL does not belong to it.
        {"received OPTIONS answered",
         true,
         options,
         {{E::kSuccess, kCompleted}, {E::kAck, kCompleted}, {E::kCancel, kCompleted}, {E::kTimeOut, kCompleted}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        CMachine m;
        m.Start(c);
        if (c.server) {
            // The received request's own first answer (100 for non-INVITE; 180 for INVITE).
            EXPECT_EQ(m.req->State(), kProceeding);
        } else {
            EXPECT_EQ(m.req->State(), c.method == invite ? kCalling : kTrying);
        }
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(std::to_string(i) + ": " + EventName(c.steps[i].event));
            m.Apply(c, c.steps[i].event);
            EXPECT_EQ(m.req->State(), c.steps[i].state);
        }
        EXPECT_EQ(m.host.spareDestinations, 0) << "every destination was tried";
    }
}

}  // namespace
