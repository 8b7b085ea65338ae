#include "SIPClient/sip/dialog/CQspSIPCall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

struct TWire {
    std::string text;
    bool request;
    CQspSIPMessage::TMethod method;
    uint32_t status;
    std::string branch;
    std::string destination;
};

class CModuleFake : public IQspSIPCallHost {
public:
    TQspSIPTimings timings;
    uint32_t guids = 0, randoms = 1000;
    std::vector<TWire> wire;
    std::vector<std::pair<CQspSIPMessage::TMethod, uint32_t>> updates;
    CQspDigestNonceCounter counter;
    int resolves = 0;

    const TQspSIPTimings& Timings() const override { return timings; }
    GUID NewGuid() override {
        GUID g{};
        g.Data1 = ++guids;
        return g;
    }
    uint32_t Random() override { return ++randoms; }
    void Send(const CQspSIPMessage& m, const CLbIpAddress& destination) override {
        std::string text;
        m.AppendText(&text);
        CQspSIPURL via;
        m.GetTopVia(&via);
        wire.push_back({text, m.m_bRequest, m.m_bRequest ? m.m_eMethod : m.m_eCSeqMethod, m.m_nStatusCode,
                        std::string(via.ParameterView("branch")),
                        destination.IsEmpty() ? "" : std::string(destination.GetAddressString(true).GetUTF8())});
    }
    // What the module's handlers order while an update is reported (they may ask the same
    // dialog for more).
    std::function<void(CQspSIPCall&, CQspSIPRequest&)> onUpdate;
    void OnRequestUpdate(CQspSIPCall& call, CQspSIPRequest& r, const TCallInfo& info) override {
        updates.push_back({r.Method(), r.Status()});
        infos.push_back(info);
        if (onUpdate) onUpdate(call, r);
    }
    CQspSIPURL LocalVia(int32_t) const override { return CQspSIPURL(CLbString("sip:127.0.0.1:5070")); }
    CQspDigestNonceCounter* NonceCounter(int32_t) override { return &counter; }
    void ResolveNextHop(CQspSIPCall&) override { ++resolves; }
    bool freeLine = true;
    bool HasFreeLine() const override { return freeLine; }
    bool GetLogin(int32_t, CLbString* user, CLbString* password) const override {
        *user = "alice";
        *password = "secret";
        return true;
    }
    std::vector<TCallInfo> infos;  // call information reported with each update
    // The INVITE usage's effects for the line, as the module is told them.
    std::vector<TQspUsageStep> effects;
    void OnUsageEffect(CQspSIPCall&, const TQspUsageStep& step, const CQspSIPRequest*, const CLbString&) override {
        effects.push_back(step);
    }
    uint32_t registrationExpires = 3600;
    uint32_t RegistrationExpires(int32_t) const override { return registrationExpires; }
    // Our 2xx to an offerless INVITE carries an offer (else no body goes anywhere).
    bool offersInAnswers = false;
    CLbString MakeSDP(CQspSIPCall&, const CQspSIPRequest& request, bool) override {
        if (offersInAnswers && request.IsServerTransaction() && request.Body().IsEmpty())
            return CLbString("v=0\r\nm=audio 4000 RTP/AVP 0\r\n");
        return CLbString();
    }
};

std::unique_ptr<CQspSIPMessage> Parse(const std::string& text) {
    auto m = std::make_unique<CQspSIPMessage>(text.c_str(), static_cast<uint32_t>(text.size()));
    EXPECT_FALSE(m->IsInvalid()) << m->GetInvalidReason() << "\n" << text;
    return m;
}

// A request from the peer, in the dialog "abc" (From tag "ft"; extra: more header lines).
std::unique_ptr<CQspSIPMessage> PeerRequest(const char* method, const char* branch, uint32_t cseq,
                                            const char* toTag = "", const char* cseqMethod = nullptr,
                                            const std::string& extra = {}) {
    std::string to = "<sip:me@127.0.0.1>";
    if (*toTag) to += std::string(";tag=") + toTag;
    return Parse(std::string(method) +
                 " sip:me@127.0.0.1 SIP/2.0\r\n"
                 "Via: SIP/2.0/UDP 127.0.0.1:5999;branch=" +
                 branch +
                 "\r\n"
                 "From: <sip:peer@127.0.0.1>;tag=ft\r\nTo: " +
                 to +
                 "\r\nCall-ID: abc\r\n"
                 "CSeq: " +
                 std::to_string(cseq) + " " + (cseqMethod ? cseqMethod : method) + "\r\n" + extra +
                 "Content-Length: 0\r\n\r\n");
}

// A response to one of our requests as it went on the wire (extra: more header lines).
std::unique_ptr<CQspSIPMessage> Answer(const TWire& sent, uint32_t status, const char* toTag = "pt",
                                       const std::string& extra = {}) {
    CQspSIPMessage req(sent.text.c_str(), static_cast<uint32_t>(sent.text.size()));
    std::string text = "SIP/2.0 " + std::to_string(status) +
                       " X\r\nVia: SIP/2.0/UDP 127.0.0.1:5070;branch=" + sent.branch +
                       "\r\nFrom: " + std::string(req.From().GetText().GetUTF8()) + "\r\nTo: <" +
                       std::string(req.To().URL().GetURL().GetUTF8()) + ">;tag=" + toTag +
                       "\r\nCall-ID: " + req.m_strCallID.GetUTF8() + "\r\nCSeq: " + std::to_string(req.m_nCSeq) + " " +
                       CQspSIPMessage::GetMethodWord(req.m_eMethod) + "\r\n" + extra + "Content-Length: 0\r\n\r\n";
    return Parse(text);
}

struct CallFixture : ::testing::Test {
    CModuleFake module;
    CLbIpAddress peer;
    std::unique_ptr<CQspSIPCall> call;
    uint64_t now = 1000;

    void SetUp() override {
        module.offersInAnswers = false;
        peer.Resolve("127.0.0.1", 5999);
        call = std::make_unique<CQspSIPCall>(&module, 0, "abc");
        call->m_destinations.push_back(peer);
        call->m_local.SetURL(CQspSIPURL(CLbString("sip:me@127.0.0.1")));
    }
    void Tick(uint64_t until) {
        for (; now <= until; now += 250) call->Step(now, true);
    }
    void Receive(const CQspSIPMessage& m) { call->OnMessage(m, peer, now); }
    void Ask(int32_t kind, int32_t number = 0) {
        TCallInfo info;
        info.nKind = kind;
        info.nNumber = number;
        info.urls[4] = CQspSIPURL(CLbString("sip:peer@127.0.0.1:5999"));
        call->NewRequest(info);
    }
    // A fresh call we placed, answered by the peer (tag "pt") and then held: its INVITE, ACK
    // and hold re-INVITE are on the wire.
    void HoldAnAnsweredCall() {
        SetUp();
        module.wire.clear();
        Ask(TCallInfo::eInvite);
        Receive(*Answer(module.wire[0], 200, "pt", "Contact: <sip:peer@127.0.0.1:5999>\r\n"));
        Ask(TCallInfo::eHold);
    }
    // A call the peer placed (its Contact sip:peer@127.0.0.1:5999), answered and acknowledged;
    // our tag, which the peer's requests name.
    std::string AnswerAnIncomingCall() {
        Receive(*PeerRequest("INVITE", "z9hG4bKi1", 1, "", nullptr, "Contact: <sip:peer@127.0.0.1:5999>\r\n"));
        Ask(TCallInfo::eAnswer200);
        const std::string tag(call->m_local.TagView());
        Receive(*PeerRequest("ACK", "z9hG4bKa1", 1, tag.c_str()));
        return tag;
    }
    std::vector<std::string> Methods() const {
        std::vector<std::string> out;
        for (const TWire& w : module.wire)
            out.push_back(w.request ? CQspSIPMessage::GetMethodWord(w.method) : std::to_string(w.status));
        return out;
    }
};

using V = std::vector<std::string>;

TEST_F(CallFixture, HangUpWhileRingingCancelsThen487Ends) {
    Ask(TCallInfo::eInvite);
    ASSERT_EQ(Methods(), V{"INVITE"});
    Receive(*Answer(module.wire[0], 180));
    Ask(TCallInfo::eHangUp);
    Tick(now);
    ASSERT_EQ(Methods(), (V{"INVITE", "CANCEL"}));
    EXPECT_EQ(module.wire[1].branch, module.wire[0].branch);
    Receive(*Answer(module.wire[1], 200));
    Receive(*Answer(module.wire[0], 487));
    EXPECT_EQ(Methods(), (V{"INVITE", "CANCEL", "ACK"}));
    EXPECT_TRUE(call->HasEnded());
    Tick(now + 20000);
    EXPECT_EQ(module.wire.size(), 3u);  // no BYE
}

TEST_F(CallFixture, OkCrossingCancelGetsAckThenBye) {
    Ask(TCallInfo::eInvite);
    Receive(*Answer(module.wire[0], 180));
    Ask(TCallInfo::eHangUp);
    Tick(now);
    Receive(*Answer(module.wire[0], 200));
    ASSERT_EQ(Methods(), (V{"INVITE", "CANCEL", "ACK", "BYE"}));
    EXPECT_NE(module.wire[2].branch, module.wire[0].branch);  // 2xx ACK: own branch
    EXPECT_NE(module.wire[3].text.find(";tag=pt"), std::string::npos);
    Receive(*Answer(module.wire[3], 200));
    EXPECT_TRUE(call->HasEnded());
}

TEST_F(CallFixture, HangUpAfterAnswerSendsBye) {
    Ask(TCallInfo::eInvite);
    Receive(*Answer(module.wire[0], 200));
    Ask(TCallInfo::eHangUp);
    EXPECT_EQ(Methods(), (V{"INVITE", "ACK", "BYE"}));
}

TEST_F(CallFixture, IncomingCallRetransmissionsAndAck) {
    auto invite = PeerRequest("INVITE", "z9hG4bKi1", 1);
    Receive(*invite);
    EXPECT_EQ(Methods(), (V{"100", "180"}));
    Receive(*invite);  // retransmission: stored answer, no second dispatch
    EXPECT_EQ(Methods(), (V{"100", "180", "180"}));
    EXPECT_EQ(call->TransactionCount(), 1u);
    EXPECT_EQ(module.updates.size(), 1u);
    Ask(TCallInfo::eAnswer200);
    ASSERT_EQ(module.wire.back().status, 200u);
    const std::string localTag(call->m_local.TagView());
    ASSERT_FALSE(localTag.empty());
    // The ACK for the 2xx has its own branch and is matched by tags and CSeq.
    auto ack = PeerRequest("ACK", "z9hG4bKack", 1, localTag.c_str());
    Receive(*ack);
    EXPECT_TRUE(call->Transaction(0).IsAcknowledged());
    const size_t sent = module.wire.size();
    Tick(now + 10000);
    EXPECT_EQ(module.wire.size(), sent);
}

TEST_F(CallFixture, HangUpOfUnansweredIncomingCallRefusesIt) {
    struct {
        int32_t number;
        uint32_t status;
    } cases[] = {{0, 486}, {603, 603}};
    for (auto c : cases) {
        SCOPED_TRACE(c.status);
        SetUp();
        module.wire.clear();
        Receive(*PeerRequest("INVITE", "z9hG4bKi1", 1));
        Ask(TCallInfo::eHangUp, c.number);
        ASSERT_EQ(module.wire.back().status, c.status);
        for (const TWire& w : module.wire) EXPECT_FALSE(w.request && w.method == CQspSIPMessage::eCancel);
    }
}

TEST_F(CallFixture, ByeMatchingByTags) {
    Receive(*PeerRequest("INVITE", "z9hG4bKi1", 1));
    Ask(TCallInfo::eAnswer200);
    const std::string localTag(call->m_local.TagView());
    Receive(*PeerRequest("ACK", "z9hG4bKa1", 1, localTag.c_str()));
    // A BYE naming another dialog's To tag is refused; the right one ends the call.
    module.wire.clear();
    Receive(*PeerRequest("BYE", "z9hG4bKb1", 2, "not-ours"));
    EXPECT_EQ(Methods(), V{"481"});
    EXPECT_FALSE(call->HasEnded());
    Receive(*PeerRequest("BYE", "z9hG4bKb2", 3, localTag.c_str()));
    EXPECT_EQ(Methods(), (V{"481", "200"}));
    EXPECT_TRUE(call->HasEnded());
    // The ended dialog still answers the BYE's retransmission until its grace time is over.
    Tick(now + 20000);
    EXPECT_FALSE(call->IsExpired(now));
    Receive(*PeerRequest("BYE", "z9hG4bKb2", 3, localTag.c_str()));
    EXPECT_EQ(Methods(), (V{"481", "200", "200"}));
    EXPECT_TRUE(call->IsExpired(call->m_nEndTime + CQspSIPCall::kEndedGraceMs));
}

TEST_F(CallFixture, ResponseToNothingOursIsDropped) {
    call->m_remote.SetURL(CQspSIPURL(CLbString("sip:registrar@127.0.0.1")));
    Ask(TCallInfo::eRegister);
    TWire forged = module.wire[0];
    forged.branch = "z9hG4bKforged";
    Receive(*Answer(forged, 200));
    EXPECT_TRUE(module.updates.empty());
    Receive(*Answer(module.wire[0], 200));
    EXPECT_EQ(module.updates.size(), 1u);
}

// The REGISTER that asks for no time (the unregister at stop) ends with 408 at the stop's
// deadline, whatever came meanwhile, and tries no further address; outside a stop a REGISTER
// keeps the transaction's usual schedule.
TEST_F(CallFixture, AnUnregisterGivesUpAtTheStopsBound) {
    const struct {
        const char* name;
        int32_t expires;
        bool trying;  // the registrar answered 100 Trying, then nothing
        bool ends;
    } cases[] = {
        {"unregister", 0, false, true},
        {"unregister after 100", 0, true, true},
        {"register", 3600, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        module.wire.clear();
        module.updates.clear();
        module.registrationExpires = static_cast<uint32_t>(c.expires);
        call->m_remote.SetURL(CQspSIPURL(CLbString("sip:registrar@127.0.0.1")));
        CLbIpAddress second;
        second.Resolve("127.0.0.2", 5060);
        call->m_destinations.push_back(second);
        Tick(now);  // the dialog's clock
        const uint64_t sentAt = now - 250;
        Ask(TCallInfo::eRegister);
        ASSERT_EQ(module.wire.size(), 1u);
        if (c.trying) Receive(*Answer(module.wire[0], 100));
        auto timedOut = [&] {
            return std::count(module.updates.begin(), module.updates.end(),
                              std::make_pair(CQspSIPMessage::eRegister, 408u)) != 0;
        };
        const uint64_t bound = 2000;
        module.timings.nStopDeadline = c.ends ? sentAt + bound : 0;
        Tick(sentAt + bound - 250);
        EXPECT_FALSE(timedOut());
        Tick(sentAt + bound);
        EXPECT_EQ(timedOut(), c.ends);
        EXPECT_GE(module.wire.size(), 2u) << "resent within the bound";
        for (const TWire& w : module.wire) EXPECT_EQ(w.destination, "127.0.0.1:5999");
    }
}

TEST_F(CallFixture, TimeOutFailsOverToNextAddress) {
    call->m_remote.SetURL(CQspSIPURL(CLbString("sip:registrar@127.0.0.1")));
    CLbIpAddress second;
    second.Resolve("127.0.0.2", 5060);
    call->m_destinations.push_back(second);
    Ask(TCallInfo::eRegister);
    Tick(now + 25000);
    ASSERT_GE(module.wire.size(), 7u);
    EXPECT_EQ(module.wire[0].destination, "127.0.0.1:5999");
    EXPECT_EQ(module.wire.back().destination, "127.0.0.2:5060");
    EXPECT_TRUE(module.updates.empty());
    Tick(now + 25000);
    ASSERT_EQ(module.updates.size(), 1u);
    EXPECT_EQ(module.updates[0].second, 408u);
    EXPECT_EQ(module.resolves, 2);  // at creation and once the list ran out
}

// The text of a header line of a message as sent ("" when absent).
std::string Header(const std::string& text, const std::string& name) {
    const size_t at = text.find("\r\n" + name + ": ");
    if (at == std::string::npos) return {};
    const size_t start = at + 2 + name.size() + 2;
    return text.substr(start, text.find("\r\n", start) - start);
}
std::string RequestLine(const std::string& text) { return text.substr(0, text.find("\r\n")); }

TEST_F(CallFixture, InDialogRequestsFollowContactAndRouteSet) {
    struct {
        const char* name;
        const char* recordRoute;
        const char* requestLine;
        const char* route;
    } cases[] = {
        // Loose routers: Record-Route reversed into Route, the peer's Contact as request URI.
        {"loose", "Record-Route: <sip:p2.test;lr>, <sip:p1.test;lr>\r\n", "BYE sip:peer@10.1.1.1:5999 SIP/2.0",
         "<sip:p1.test;lr>,<sip:p2.test;lr>"},
        // A strict router takes the request URI; the Contact goes last in Route.
        {"strict", "Record-Route: <sip:strict.test>\r\n", "BYE sip:strict.test SIP/2.0", "<sip:peer@10.1.1.1:5999>"},
        {"none", "", "BYE sip:peer@10.1.1.1:5999 SIP/2.0", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        module.wire.clear();
        Ask(TCallInfo::eInvite);
        EXPECT_NE(Header(module.wire[0].text, "Contact"), "");
        EXPECT_EQ(Header(module.wire[0].text, "Max-Forwards"), "70");
        EXPECT_FALSE(call->m_local.TagView().empty());  // our tag from the first request on
        Receive(
            *Answer(module.wire[0], 200, "pt", std::string("Contact: <sip:peer@10.1.1.1:5999>\r\n") + c.recordRoute));
        Ask(TCallInfo::eHangUp);
        ASSERT_EQ(Methods(), (V{"INVITE", "ACK", "BYE"}));
        for (size_t i : {1u, 2u}) {
            const std::string& text = module.wire[i].text;
            EXPECT_EQ(RequestLine(text).substr(RequestLine(text).find(' ')),
                      std::string(c.requestLine).substr(std::string(c.requestLine).find(' ')))
                << text;
            EXPECT_EQ(Header(text, "Route"), c.route) << text;
            EXPECT_NE(Header(text, "To").find(";tag=pt"), std::string::npos);
        }
    }
}

// A request without a To tag that only carries the Call-ID of an answered call is outside its
// dialog: only an OPTIONS is answered as such, and whatever its CSeq and Contact, the call stays,
// the peer's next request is taken and our BYE goes to the peer.
TEST_F(CallFixture, ATaglessRequestWithTheCallIDMovesNothingOfTheDialog) {
    // An answered incoming call, then the stranger's request and the answer it got; our tag for
    // the peer's requests.
    auto answerThenForge = [this](const std::string& method, std::string* answer) {
        SetUp();
        const std::string localTag = AnswerAnIncomingCall();
        module.wire.clear();
        Receive(*Parse(method +
                       " sip:me@127.0.0.1 SIP/2.0\r\n"
                       "Via: SIP/2.0/UDP 127.0.0.1:6666;branch=z9hG4bKf1\r\n"
                       "From: <sip:x@127.0.0.1>;tag=forger\r\nTo: <sip:me@127.0.0.1>\r\n"
                       "Call-ID: abc\r\nCSeq: 99999 " +
                       method + "\r\nContact: <sip:x@127.0.0.1:6666>\r\nContent-Length: 0\r\n\r\n"));
        *answer = Methods().empty() ? "" : Methods().back();
        EXPECT_FALSE(call->HasEnded());
        module.wire.clear();
        return localTag;
    };
    const struct {
        const char* method;
        const char* answer;
    } cases[] = {{"OPTIONS", "200"}, {"INVITE", "481"}, {"BYE", "481"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        std::string answer;
        answerThenForge(c.method, &answer);
        EXPECT_EQ(answer, c.answer);
        Ask(TCallInfo::eHangUp);
        ASSERT_FALSE(module.wire.empty());
        EXPECT_EQ(RequestLine(module.wire.back().text), "BYE sip:peer@127.0.0.1:5999 SIP/2.0");
        const std::string localTag = answerThenForge(c.method, &answer);
        Receive(*PeerRequest("BYE", "z9hG4bKb1", 2, localTag.c_str()));
        EXPECT_EQ(Methods(), V{"200"});
        EXPECT_TRUE(call->HasEnded());
    }
}

TEST_F(CallFixture, RequestKindsCarryTheirHeaders) {
    Ask(TCallInfo::eInvite);
    Receive(*Answer(module.wire[0], 200, "pt", "Contact: <sip:peer@127.0.0.1:5999>\r\n"));
    struct {
        const char* name;
        TCallInfo info;
        std::vector<std::pair<const char*, const char*>> headers;  // name, text it contains
        const char* body;
    } cases[5];
    cases[0].name = "refer";
    cases[0].info.nKind = TCallInfo::eRefer;
    cases[0].info.urls[1] = CQspSIPURL(CLbString("sip:carol@127.0.0.1"));
    cases[0].headers = {{"Refer-To", "sip:carol@127.0.0.1;method=INVITE"}, {"Referred-By", "sip:127.0.0.1:5070"}};
    cases[0].body = "";
    cases[1].name = "notify";
    cases[1].info.nKind = TCallInfo::eNotify;
    cases[1].info.strEvent = "refer";
    cases[1].info.strSubscriptionState = "terminated";
    cases[1].info.strSubscriptionReason = "noresource";
    cases[1].info.strBody = "SIP/2.0 200 OK\r\n\r\n";
    cases[1].headers = {{"Event", "refer"},
                        {"Subscription-State", "terminated"},
                        {"Subscription-State", "reason=noresource"},
                        {"Content-Type", "message/sipfrag"}};
    cases[1].body = "SIP/2.0 200 OK\r\n\r\n";
    cases[2].name = "subscribe";
    cases[2].info.nKind = TCallInfo::eSubscribe;
    cases[2].info.strEvent = "message-summary";
    cases[2].headers = {{"Event", "message-summary"}};
    cases[2].body = "";
    cases[3].name = "message";
    cases[3].info.nKind = TCallInfo::eMessage;
    cases[3].info.strBody = "hello";
    cases[3].headers = {{"CSeq", "MESSAGE"}};
    cases[3].body = "hello";
    cases[4].name = "bye with Also";
    cases[4].info.nKind = TCallInfo::eHangUp;
    cases[4].info.urls[0] = CQspSIPURL(CLbString("sip:dave@127.0.0.1"));
    cases[4].headers = {{"Also", "sip:dave@127.0.0.1"}};
    cases[4].body = "";
    uint32_t cseq = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = module.wire.size();
        call->NewRequest(c.info);
        ASSERT_EQ(module.wire.size(), before + 1);
        const std::string& text = module.wire.back().text;
        EXPECT_EQ(RequestLine(text).rfind(CQspSIPMessage::GetMethodWord(TCallInfo::MethodOf(c.info.nKind)), 0), 0u);
        EXPECT_EQ(RequestLine(text), std::string(CQspSIPMessage::GetMethodWord(TCallInfo::MethodOf(c.info.nKind))) +
                                         " sip:peer@127.0.0.1:5999 SIP/2.0");
        for (auto& [name, part] : c.headers)
            EXPECT_NE(Header(text, name).find(part), std::string::npos) << name << "\n" << text;
        EXPECT_EQ(text.substr(text.find("\r\n\r\n") + 4), c.body);
        CQspSIPMessage sent(text.c_str(), static_cast<uint32_t>(text.size()));
        EXPECT_GT(sent.m_nCSeq, cseq);
        cseq = sent.m_nCSeq;
        Receive(*Answer(module.wire.back(), 200));
    }
}

TEST_F(CallFixture, RegisterNamesTheAccountAndAsksForExpiry) {
    call->m_remote.SetURL(CQspSIPURL(CLbString("sip:someone:pw@registrar.test:5070;maddr=10.0.0.9")));
    call->m_local.SetURL(CQspSIPURL(CLbString("sip:alice@vantro.test")));
    Ask(TCallInfo::eRegister);
    const std::string& text = module.wire[0].text;
    EXPECT_EQ(RequestLine(text), "REGISTER sip:registrar.test SIP/2.0");
    EXPECT_EQ(Header(text, "To"), "<sip:alice@vantro.test>");
    EXPECT_EQ(Header(text, "From").rfind("<sip:alice@vantro.test>;tag=", 0), 0u);
    EXPECT_EQ(Header(text, "Expires"), "3600");
    EXPECT_NE(Header(text, "Contact").find("expires=3600"), std::string::npos);
    // The grant is read from our own binding, else from Expires.
    Receive(*Answer(module.wire[0], 200, "rt",
                    "Contact: <sip:other@10.0.0.1>;expires=50, <sip:127.0.0.1:5070>;expires=300\r\n"));
    EXPECT_EQ(call->Transaction(0).GrantedExpires(), 300u);
}

TEST_F(CallFixture, InviteOfTransferCarriesReplaces) {
    TCallInfo info;
    info.nKind = TCallInfo::eInvite;
    info.urls[4] = CQspSIPURL(CLbString("sip:peer@127.0.0.1:5999"));
    ASSERT_TRUE(info.replaces.Parse("abc@host;to-tag=1;from-tag=2"));
    call->NewRequest(info);
    EXPECT_EQ(Header(module.wire[0].text, "Replaces"), "abc@host;to-tag=1;from-tag=2");
}

TEST_F(CallFixture, ResponsesCopyRecordRouteAndRedirectNamesTheTarget) {
    Receive(*PeerRequest("INVITE", "z9hG4bKi1", 1, "", nullptr,
                         "Record-Route: <sip:p1.test;lr>\r\nContact: <sip:peer@10.2.2.2>\r\n"));
    ASSERT_EQ(Methods(), (V{"100", "180"}));
    EXPECT_EQ(Header(module.wire[1].text, "Record-Route"), "<sip:p1.test;lr>");
    EXPECT_NE(Header(module.wire[1].text, "Contact"), "");
    TCallInfo info;
    info.nKind = TCallInfo::eAnswer302;
    info.urls[1] = CQspSIPURL(CLbString("sip:voicemail@vm.test"));
    call->NewRequest(info);
    ASSERT_EQ(module.wire.back().status, 302u);
    EXPECT_EQ(Header(module.wire.back().text, "Contact"), "<sip:voicemail@vm.test>");
    EXPECT_TRUE(call->IsClosing());
}

TEST_F(CallFixture, ReceivedReferIsAcceptedOnlyWithTargetAndFreeLine) {
    Receive(*PeerRequest("INVITE", "z9hG4bKi1", 1));
    Ask(TCallInfo::eAnswer200);
    const std::string tag(call->m_local.TagView());
    Receive(*PeerRequest("ACK", "z9hG4bKa1", 1, tag.c_str()));
    struct {
        const char* name;
        std::string referTo;
        bool freeLine;
        uint32_t status;
    } cases[] = {
        {"accepted", "Refer-To: <sip:carol:pw@127.0.0.7:5080;user=phone;transport=udp?Replaces=x%40y%3Bto-tag%3D1>\r\n",
         true, 202},
        {"no free line", "Refer-To: <sip:carol@127.0.0.7>\r\n", false, 486},
        {"no target", "", true, 484},
    };
    uint32_t cseq = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        module.freeLine = c.freeLine;
        module.infos.clear();
        const std::string branch = "z9hG4bKr" + std::to_string(cseq);
        Receive(*PeerRequest("REFER", branch.c_str(), cseq++, tag.c_str(), nullptr, c.referTo));
        ASSERT_EQ(module.wire.back().status, c.status);
        ASSERT_EQ(module.infos.size(), 1u);
        if (c.status == 202) {
            EXPECT_EQ(std::string(module.infos[0].urls[1].GetURL().GetUTF8()),
                      "sip:carol:pw@127.0.0.7:5080;user=phone");
            EXPECT_EQ(std::string(module.infos[0].replaces.GetText().GetUTF8()), "x@y;to-tag=1");
        }
    }
}

TEST_F(CallFixture, OrdersMadeWhileAnUpdateIsReportedAreSafe) {
    // A handler that orders a NOTIFY on the same dialog when our cancelled INVITE is answered
    // after all: the dialog's own BYE must still follow.
    Ask(TCallInfo::eInvite);
    Receive(*Answer(module.wire[0], 180));
    Ask(TCallInfo::eHangUp);
    Tick(now);
    module.onUpdate = [](CQspSIPCall& c, CQspSIPRequest& r) {
        if (r.Method() != CQspSIPMessage::eInvite || r.Status() != 200) return;
        TCallInfo notify;
        notify.nKind = TCallInfo::eNotify;
        notify.strEvent = "refer";
        c.NewRequest(notify);
    };
    Receive(*Answer(module.wire[0], 200));
    module.onUpdate = nullptr;
    Receive(*Answer(module.wire.back(), 200));
    Tick(now + 500);
    const V methods = Methods();
    EXPECT_NE(std::find(methods.begin(), methods.end(), "NOTIFY"), methods.end());
    EXPECT_NE(std::find(methods.begin(), methods.end(), "BYE"), methods.end());
}

TEST_F(CallFixture, ReInvitesFromThePeerDoNotPileUp) {
    Receive(*PeerRequest("INVITE", "z9hG4bKi1", 1));
    Ask(TCallInfo::eAnswer200);
    const std::string tag(call->m_local.TagView());
    Receive(*PeerRequest("ACK", "z9hG4bKa1", 1, tag.c_str()));
    for (uint32_t cseq = 2; cseq < 200; ++cseq) {
        const std::string branch = "z9hG4bKre" + std::to_string(cseq);
        Receive(*PeerRequest("INVITE", branch.c_str(), cseq, tag.c_str()));
        ASSERT_EQ(module.wire.back().status, 200u);  // answered at once: the call is up
        Receive(*PeerRequest("ACK", ("z9hG4bKack" + std::to_string(cseq)).c_str(), cseq, tag.c_str()));
        // A burst between housekeeping passes does not pile them up either.
        ASSERT_LE(call->TransactionCount(), 2 * CQspSIPCall::kMaxKeptTransactions + 1);
    }
    // Acknowledged ones go at the next housekeeping, well within the time answers are kept.
    Tick(now + CQspSIPCall::kHousekeepingMs + 250);
    EXPECT_LE(call->TransactionCount(), CQspSIPCall::kMaxKeptTransactions);
    Tick(now + CQspSIPCall::kServerKeepMs + 2500);
    EXPECT_LE(call->TransactionCount(), CQspSIPCall::kMaxKeptTransactions);
    Receive(*PeerRequest("INVITE", "z9hG4bKlast", 500, tag.c_str()));
    EXPECT_EQ(module.wire.back().status, 200u);
}

// What the far end's final answer to our hold or resume does to the call, in one table: the
// effect the module is told (none while a 491 waits), whether the dialog ends, and what goes on
// the wire after the answer's ACK (RFC 3261 14.1: a refusal leaves the session as it was;
// 12.2.1.2 and 15: a 408 ends the dialog with a BYE, a 481 without one).
TEST_F(CallFixture, FinalAnswerToOurReInviteDecidesTheCall) {
    using E = EQspLineEffect;
    const struct {
        int32_t kind;
        uint32_t status;
        std::vector<E> told;  // the line's effects
        bool ended;
        V after;  // requests and answers of ours after the answer's ACK (2xx: none)
    } cases[] = {
        {TCallInfo::eHold, 200, {E::kHeld}, false, {}},
        {TCallInfo::eHold, 488, {E::kHoldRefused}, false, {}},
        {TCallInfo::eHold, 500, {E::kHoldRefused}, false, {}},
        {TCallInfo::eHold, 403, {E::kHoldRefused}, false, {}},
        {TCallInfo::eResume, 488, {E::kResumeRefused}, false, {}},
        {TCallInfo::eHold, 491, {}, false, {}},
        {TCallInfo::eHold, 481, {E::kFailed}, true, {}},
        {TCallInfo::eResume, 481, {E::kFailed}, true, {}},
        {TCallInfo::eHold, 408, {E::kFailed}, false, {"BYE"}},
        {TCallInfo::eResume, 408, {E::kFailed}, false, {"BYE"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " answered " + std::to_string(c.status));
        HoldAnAnsweredCall();
        if (c.kind == TCallInfo::eResume) {
            Receive(*Answer(module.wire[2], 200));
            Ask(TCallInfo::eResume);
        }
        const size_t at = module.wire.size() - 1;
        const TWire reInvite = module.wire[at];
        ASSERT_TRUE(reInvite.request && reInvite.method == CQspSIPMessage::eInvite);
        EXPECT_TRUE(call->Usage().IsReinviteOut());
        // What the module is told of the answer.
        module.effects.clear();
        Receive(*Answer(reInvite, c.status));
        std::vector<E> told;
        for (const TQspUsageStep& step : module.effects) told.push_back(step.line);
        EXPECT_EQ(told, c.told);
        EXPECT_EQ(call->HasEnded(), c.ended);
        const V all = Methods();
        V after(all.begin() + static_cast<std::ptrdiff_t>(at) + 1, all.end());
        {  // every final answer to an INVITE gets its ACK first
            ASSERT_FALSE(after.empty());
            EXPECT_EQ(after.front(), "ACK");
            after.erase(after.begin());
        }
        EXPECT_EQ(after, c.after);
        const bool refused = c.status != 200 && c.status != 491 && c.status != 408 && c.status != 481;
        if (c.status == 408) {
            // The BYE is the dialog's (the far end's tag) and ends it once answered.
            EXPECT_NE(module.wire.back().text.find(";tag=pt"), std::string::npos) << module.wire.back().text;
            Receive(*Answer(module.wire.back(), 200));
            EXPECT_TRUE(call->HasEnded());
        }
        if (refused) {
            // Nothing more goes by itself, and the user can ask again.
            Tick(now + 20000);
            EXPECT_EQ(module.wire.size(), at + 2);
            EXPECT_EQ(call->Usage().State(), EQspUsageState::kSettled);
            Ask(c.kind);
            EXPECT_EQ(Methods().back(), "INVITE");
        }
        if (c.status == 481) {
            Tick(now + 20000);
            Ask(TCallInfo::eHangUp);
            const V methods = Methods();
            EXPECT_EQ(std::count(methods.begin(), methods.end(), "BYE"), 0);
        }
    }
}

// Our re-INVITE that the far end never answers, or leaves at 100, gives up on Timer B's
// deadline as a 408 would: the dialog ends with its BYE, so the far end's call ends too.
TEST_F(CallFixture, ReInviteWithoutFinalAnswerEndsTheCallWithBye) {
    for (const bool trying : {false, true}) {
        SCOPED_TRACE(trying ? "answered 100" : "never answered");
        HoldAnAnsweredCall();
        const TWire reInvite = module.wire[2];
        const CQspSIPRequest& asked = call->Transaction(call->TransactionCount() - 1);
        if (trying) Receive(*Answer(reInvite, 100));
        const uint64_t sent = now;
        uint64_t byeAt = 0;
        for (; now <= sent + 60000 && byeAt == 0; now += 250) {
            call->Step(now, true);
            if (Methods().back() == "BYE") byeAt = now;
        }
        ASSERT_NE(byeAt, 0u) << "no BYE within a minute";
        ASSERT_FALSE(module.updates.empty());
        EXPECT_EQ(asked.Status(), 408u);
        ASSERT_FALSE(module.effects.empty());
        EXPECT_EQ(module.effects.back().line, EQspLineEffect::kFailed);
        EXPECT_EQ(call->Usage().State(), EQspUsageState::kEnding);
        // Not before Timer B has run out on the uncapped schedule (T1 doubling up to Timer B).
        EXPECT_GE(byeAt - sent, module.timings.nTimerB);
        const V methods = Methods();
        EXPECT_EQ(std::count(methods.begin(), methods.end(), "BYE"), 1);
        Receive(*Answer(module.wire.back(), 200));
        EXPECT_TRUE(call->HasEnded());
    }
}

// A 491 to our re-INVITE (the far end's crossed it) is retried once, after a random wait of
// 2.1-4 s when we placed the call and 0-2 s when the far end did (RFC 3261 14.1); a second 491
// is a refusal like any other.
TEST_F(CallFixture, GlareIsRetriedOnceAfterTheRandomWait) {
    const struct {
        const char* name;
        bool weCalled;
        uint32_t random;  // what the host's Random() gives for the wait
        uint64_t wait;    // the wait it makes
    } cases[] = {
        {"we placed the call, shortest wait", true, 191 * 7, 2100},
        {"we placed the call, longest wait", true, 191 * 7 + 190, 4000},
        {"the far end placed it, no wait", false, 201 * 7, 0},
        {"the far end placed it, longest wait", false, 201 * 7 + 200, 2000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        module.wire.clear();
        if (c.weCalled) {
            Ask(TCallInfo::eInvite);
            Receive(*Answer(module.wire[0], 200, "pt", "Contact: <sip:peer@127.0.0.1:5999>\r\n"));
        } else {
            AnswerAnIncomingCall();
        }
        Ask(TCallInfo::eHold);
        ASSERT_EQ(Methods().back(), "INVITE");
        const TWire first = module.wire.back();
        module.randoms = c.random - 1;
        const uint64_t answeredAt = now;
        Receive(*Answer(first, 491));
        EXPECT_EQ(call->Usage().State() == EQspUsageState::kGlareWait, c.wait != 0);
        // Stepped every 10 ms, the retry goes exactly when its wait is over.
        uint64_t retryAt = 0;
        for (; now <= answeredAt + 5000 && retryAt == 0; now += 10) {
            call->Step(now, true);
            if (Methods().back() == "INVITE") retryAt = now;
        }
        ASSERT_NE(retryAt, 0u) << "no retry";
        EXPECT_EQ(retryAt - answeredAt, c.wait);
        const TWire retry = module.wire.back();
        EXPECT_NE(retry.branch, first.branch);
        // The retry's 491 is final.
        Receive(*Answer(retry, 491));
        ASSERT_FALSE(module.effects.empty());
        EXPECT_EQ(module.effects.back().line, EQspLineEffect::kHoldRefused);
        Tick(now + 10000);
        EXPECT_EQ(Methods().back(), "ACK");
        const V methods = Methods();
        EXPECT_EQ(std::count(methods.begin(), methods.end(), "INVITE"), c.weCalled ? 3 : 2);
        EXPECT_FALSE(call->HasEnded());
    }
}

// A hang-up while the retry after a 491 waits: the retry never goes, the BYE does at once.
TEST_F(CallFixture, HangUpOvertakesAWaitingGlareRetry) {
    HoldAnAnsweredCall();
    Receive(*Answer(module.wire[2], 491));
    ASSERT_EQ(call->Usage().State(), EQspUsageState::kGlareWait);
    ASSERT_NE(call->NextDue(), 0u);
    Ask(TCallInfo::eHangUp);
    EXPECT_EQ(Methods().back(), "BYE");
    Tick(now + 10000);
    const V methods = Methods();
    EXPECT_EQ(std::count(methods.begin(), methods.end(), "INVITE"), 2);
    EXPECT_EQ(call->NextDue(), 0u);
}

// The far end's re-INVITE while ours waits for its final answer gets 491 and reaches no handler
// (RFC 3261 14.2); once ours is answered, the next one is taken as usual.
TEST_F(CallFixture, PeersReInviteCrossingOursGets491) {
    const std::string tag = AnswerAnIncomingCall();
    Ask(TCallInfo::eHold);
    ASSERT_EQ(Methods().back(), "INVITE");
    const TWire hold = module.wire.back();
    EXPECT_TRUE(call->Usage().IsReinviteOut());
    EXPECT_EQ(call->Usage().Offered(), EQspMediaWish::kHold);
    const size_t updates = module.updates.size();
    Receive(*PeerRequest("INVITE", "z9hG4bKx1", 2, tag.c_str()));
    ASSERT_EQ(module.wire.back().status, 491u) << Methods().back();
    EXPECT_EQ(module.updates.size(), updates);
    Receive(*Answer(hold, 200, "ft"));
    EXPECT_EQ(call->Usage().State(), EQspUsageState::kSettled);
    Receive(*PeerRequest("INVITE", "z9hG4bKx2", 3, tag.c_str()));
    EXPECT_EQ(module.wire.back().status, 200u) << Methods().back();
}

// A hang-up while our re-INVITE waits (the peer answered it 100 only, or not at all) sends
// the BYE at once: the call is up at the far end whatever becomes of the re-INVITE (RFC 3261
// 15), and waiting for its time-out would end the dialog here with no BYE at all.
TEST_F(CallFixture, HangUpWhileOurReInviteWaitsSendsTheByeAtOnce) {
    for (const bool trying : {true, false}) {
        SCOPED_TRACE(trying ? "re-INVITE answered 100" : "re-INVITE never answered");
        HoldAnAnsweredCall();
        ASSERT_EQ(Methods(), (V{"INVITE", "ACK", "INVITE"}));
        const TWire reInvite = module.wire[2];
        if (trying) Receive(*Answer(reInvite, 100));
        Tick(now + 500);
        Ask(TCallInfo::eHangUp);
        ASSERT_EQ(Methods().back(), "BYE");
        // Closing, not over: the usage's state says so, and it offers nothing more.
        EXPECT_TRUE(call->IsClosing());
        EXPECT_FALSE(call->HasEnded());
        EXPECT_EQ(call->Usage().State(), EQspUsageState::kEnding);
        EXPECT_EQ(call->NextDue(), 0u);
        const TWire bye = module.wire.back();
        EXPECT_NE(bye.text.find(";tag=pt"), std::string::npos) << bye.text;
        Receive(*Answer(bye, 200));
        EXPECT_TRUE(call->HasEnded());
        EXPECT_EQ(call->Usage().State(), EQspUsageState::kEnded);
        // The peer ends the re-INVITE for the BYE (487, RFC 3261 15.1.2): its ACK, nothing more.
        Receive(*Answer(reInvite, 487));
        EXPECT_EQ(Methods().back(), "ACK");
        Tick(now + 20000);
        const V methods = Methods();
        EXPECT_EQ(std::count(methods.begin(), methods.end(), "BYE"), 1);
        EXPECT_EQ(methods.back(), "ACK");
    }
}

// The far end's BYE while our hold is out ends the dialog, which the usage's state says: the hold's
// late answers (its 200, or a 481 for the dialog that is gone) get their ACK and change nothing
// the line shows, and no resume or retry goes after it.
TEST_F(CallFixture, TheFarEndsByeBehindOurHoldEndsItAndItsAnswerDecidesNothing) {
    for (const uint32_t status : {200u, 481u}) {
        SCOPED_TRACE(status);
        HoldAnAnsweredCall();
        ASSERT_EQ(Methods(), (V{"INVITE", "ACK", "INVITE"}));
        const TWire hold = module.wire[2];
        const std::string ours(call->m_local.TagView());
        // The far end's BYE names our tag as the To tag and its own ("pt") as the From tag.
        Receive(
            *Parse("BYE sip:me@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5999;branch=z9hG4bKb1\r\n"
                   "From: <sip:peer@127.0.0.1:5999>;tag=pt\r\nTo: <sip:me@127.0.0.1>;tag=" +
                   ours + "\r\nCall-ID: abc\r\nCSeq: 7 BYE\r\nContent-Length: 0\r\n\r\n"));
        ASSERT_EQ(Methods().back(), "200");
        EXPECT_TRUE(call->HasEnded());
        EXPECT_TRUE(call->IsClosing());
        EXPECT_EQ(call->Usage().State(), EQspUsageState::kEnded);
        EXPECT_EQ(call->NextDue(), 0u);
        const size_t effects = module.effects.size();
        Receive(*Answer(hold, status));
        EXPECT_EQ(Methods().back(), "ACK");
        Ask(TCallInfo::eResume);
        Tick(now + 40000);
        EXPECT_EQ(module.effects.size(), effects);
        const V methods = Methods();
        EXPECT_EQ(std::count(methods.begin(), methods.end(), "INVITE"), 2);
        EXPECT_EQ(std::count(methods.begin(), methods.end(), "BYE"), 0);
        EXPECT_TRUE(call->HasEnded());
    }
}

// Any final answer ends our CANCEL's transaction, a refusal as much as a 200: the CANCEL goes
// once, and the ringing INVITE still ends by the hang-up's own time-out when the peer says no
// more.
TEST_F(CallFixture, CancelIsNotResentOnceAnswered) {
    for (const uint32_t status : {200u, 481u, 500u}) {
        SCOPED_TRACE(status);
        SetUp();
        module.wire.clear();
        Ask(TCallInfo::eInvite);
        Receive(*Answer(module.wire[0], 180));
        Ask(TCallInfo::eHangUp);
        Tick(now);
        ASSERT_EQ(Methods(), (V{"INVITE", "CANCEL"}));
        Receive(*Answer(module.wire[1], status));
        Tick(now + module.timings.nByeTimerF + 2000);
        const V methods = Methods();
        EXPECT_EQ(std::count(methods.begin(), methods.end(), "CANCEL"), 1);
        EXPECT_TRUE(call->HasEnded());
    }
}

TEST_F(CallFixture, DigestCountsRiseUnderOneNonceAcrossRequests) {
    call->m_remote.SetURL(CQspSIPURL(CLbString("sip:registrar.test")));
    Ask(TCallInfo::eRegister);
    Receive(*Answer(module.wire[0], 401, "rt",
                    "WWW-Authenticate: Digest realm=\"r\", nonce=\"n1\", qop=\"auth\", algorithm=MD5\r\n"));
    ASSERT_EQ(Methods(), (V{"REGISTER", "REGISTER"}));
    EXPECT_NE(Header(module.wire[1].text, "Authorization").find("nc=00000001"), std::string::npos)
        << module.wire[1].text;
    Receive(*Answer(module.wire[1], 200));
    ASSERT_FALSE(module.infos.empty());
    // The refresh carries the challenge the module was told of: same nonce, next count.
    TCallInfo refresh;
    refresh.nKind = TCallInfo::eRegister;
    refresh.challenge = module.infos.back().challenge;
    ASSERT_TRUE(refresh.challenge.b401);
    call->NewRequest(refresh);
    ASSERT_EQ(module.wire.size(), 3u);
    EXPECT_NE(Header(module.wire[2].text, "Authorization").find("nc=00000002"), std::string::npos)
        << module.wire[2].text;
}

// A request inside the dialog that a proxy challenges (401 or 407) goes again as the dialog's
// requests go: the far end's tag, the route set and its Contact, the next CSeq, credentials. A
// first INVITE's resend drops the tag its refusal named: that is no dialog's yet.
TEST_F(CallFixture, AChallengedRequestInsideTheDialogIsResentInIt) {
    const struct {
        const char* name;
        int32_t kind;
        uint32_t status;
    } cases[] = {
        {"hold 401", TCallInfo::eHold, 401},     {"hold 407", TCallInfo::eHold, 407},
        {"resume 401", TCallInfo::eResume, 401}, {"resume 407", TCallInfo::eResume, 407},
        {"BYE 401", TCallInfo::eHangUp, 401},    {"BYE 407", TCallInfo::eHangUp, 407},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        module.wire.clear();
        Ask(TCallInfo::eInvite);
        Receive(*Answer(module.wire[0], 200, "pt",
                        "Contact: <sip:peer@10.1.1.1:5999>\r\nRecord-Route: <sip:p2.test;lr>, <sip:p1.test;lr>\r\n"));
        if (c.kind == TCallInfo::eResume) {
            Ask(TCallInfo::eHold);
            Receive(*Answer(module.wire.back(), 200, "pt"));
        }
        Ask(c.kind);
        const TWire asked = module.wire.back();
        ASSERT_TRUE(asked.request);
        const std::string challenge = c.status == 401 ? "WWW-Authenticate: Digest realm=\"r\", nonce=\"n1\"\r\n"
                                                      : "Proxy-Authenticate: Digest realm=\"r\", nonce=\"n1\"\r\n";
        // The proxy answers for the far end: the request's own To, tag and all.
        Receive(*Answer(asked, c.status, "pt", challenge));
        const TWire resent = module.wire.back();
        ASSERT_TRUE(resent.request) << Methods().back();
        ASSERT_EQ(resent.method, asked.method);
        EXPECT_NE(resent.branch, asked.branch);
        EXPECT_NE(Header(resent.text, "To").find(";tag=pt"), std::string::npos) << resent.text;
        EXPECT_EQ(Header(resent.text, "From"), Header(asked.text, "From"));
        EXPECT_EQ(Header(resent.text, "Route"), "<sip:p1.test;lr>,<sip:p2.test;lr>") << resent.text;
        EXPECT_EQ(RequestLine(resent.text).substr(0, RequestLine(resent.text).rfind(' ')),
                  RequestLine(asked.text).substr(0, RequestLine(asked.text).rfind(' ')));
        EXPECT_NE(RequestLine(resent.text).find("sip:peer@10.1.1.1:5999"), std::string::npos) << resent.text;
        CQspSIPMessage a(asked.text.c_str(), static_cast<uint32_t>(asked.text.size()));
        CQspSIPMessage r(resent.text.c_str(), static_cast<uint32_t>(resent.text.size()));
        EXPECT_EQ(r.m_nCSeq, a.m_nCSeq + 1);
        EXPECT_NE(Header(resent.text, c.status == 401 ? "Authorization" : "Proxy-Authorization"), "") << resent.text;
        // The resend's answer moves the call as the first one's would have.
        module.effects.clear();
        Receive(*Answer(resent, 200, "pt"));
        EXPECT_EQ(call->HasEnded(), c.kind == TCallInfo::eHangUp);
        if (c.kind != TCallInfo::eHangUp) {
            ASSERT_EQ(module.effects.size(), 1u);
            EXPECT_EQ(module.effects[0].line,
                      c.kind == TCallInfo::eHold ? EQspLineEffect::kHeld : EQspLineEffect::kResumed);
        }
    }
    // The first INVITE: its refusal's tag is dropped.
    SetUp();
    module.wire.clear();
    Ask(TCallInfo::eInvite);
    Receive(*Answer(module.wire[0], 407, "px", "Proxy-Authenticate: Digest realm=\"r\", nonce=\"n1\"\r\n"));
    ASSERT_EQ(Methods(), (V{"INVITE", "ACK", "INVITE"}));
    EXPECT_EQ(Header(module.wire[2].text, "To").find(";tag="), std::string::npos) << module.wire[2].text;
    EXPECT_NE(Header(module.wire[2].text, "Proxy-Authorization"), "");
}

// Every value of a header in a message as sent, "realm" of each Digest one.
std::vector<std::string> DigestRealms(const std::string& text, const std::string& name) {
    std::vector<std::string> out;
    const std::string line = "\r\n" + name + ": ";
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
        const size_t realm = text.find("realm=\"", at) + 7;
        out.push_back(text.substr(realm, text.find('"', realm) - realm));
    }
    return out;
}

// Every request of ours takes one path through two proxies of two realms (an enterprise's before
// a provider's): challenged by the first, it goes again with that realm's credentials; challenged
// by the second, again with both; the answer after that is the request's own. A realm that
// challenges the same credentials again (not stale) ends the attempt with its refusal.
TEST_F(CallFixture, EveryRequestAnswersEachRealmThatChallengedIt) {
    const std::string enterprise = "Proxy-Authenticate: Digest realm=\"enterprise\", nonce=\"e1\"\r\n";
    const std::string enterpriseAgain = "Proxy-Authenticate: Digest realm=\"enterprise\", nonce=\"e2\"\r\n";
    const std::string provider = "Proxy-Authenticate: Digest realm=\"provider\", nonce=\"p1\"\r\n";
    const std::string registrar = "WWW-Authenticate: Digest realm=\"home\", nonce=\"h1\"\r\n";
    const struct {
        const char* name;
        int32_t kind;
        std::string secondChallenge;
        uint32_t last;                                    // the status the request ends with
        std::vector<std::string> proxyRealms, wwwRealms;  // what the last resend carried
    } cases[] = {
        {"register", TCallInfo::eRegister, provider, 200, {"enterprise", "provider"}, {}},
        {"register at a registrar behind a proxy", TCallInfo::eRegister, registrar, 200, {"enterprise"}, {"home"}},
        {"invite", TCallInfo::eInvite, provider, 200, {"enterprise", "provider"}, {}},
        {"hold", TCallInfo::eHold, provider, 200, {"enterprise", "provider"}, {}},
        {"resume", TCallInfo::eResume, provider, 200, {"enterprise", "provider"}, {}},
        {"refer", TCallInfo::eRefer, provider, 202, {"enterprise", "provider"}, {}},
        {"notify", TCallInfo::eNotify, provider, 200, {"enterprise", "provider"}, {}},
        {"message", TCallInfo::eMessage, provider, 200, {"enterprise", "provider"}, {}},
        {"bye", TCallInfo::eHangUp, provider, 200, {"enterprise", "provider"}, {}},
        {"invite refused by its realm again", TCallInfo::eInvite, enterpriseAgain, 407, {"enterprise"}, {}},
        {"hold refused by its realm again", TCallInfo::eHold, enterpriseAgain, 407, {"enterprise"}, {}},
        {"bye refused by its realm again", TCallInfo::eHangUp, enterpriseAgain, 407, {"enterprise"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        module.wire.clear();
        const bool opensDialog = c.kind == TCallInfo::eRegister || c.kind == TCallInfo::eInvite;
        if (!opensDialog) {
            Ask(TCallInfo::eInvite);
            Receive(*Answer(module.wire[0], 200, "pt", "Contact: <sip:peer@127.0.0.1:5999>\r\n"));
            if (c.kind == TCallInfo::eResume) {
                Ask(TCallInfo::eHold);
                Receive(*Answer(module.wire.back(), 200, "pt"));
            }
        }
        if (c.kind == TCallInfo::eRegister) call->m_remote.SetURL(CQspSIPURL(CLbString("sip:registrar.test")));
        TCallInfo info;
        info.nKind = c.kind;
        info.urls[4] = CQspSIPURL(CLbString("sip:peer@127.0.0.1:5999"));
        info.urls[1] = CQspSIPURL(CLbString("sip:carol@127.0.0.1"));
        info.strEvent = "refer";
        info.strBody = "SIP/2.0 200 OK\r\n";
        call->NewRequest(info);
        module.updates.clear();
        // A proxy answers a request inside the dialog with its To as it came, a new one with a
        // tag of its own.
        const char* tag = opensDialog ? "px" : "pt";
        const TWire asked = module.wire.back();
        ASSERT_TRUE(asked.request);
        Receive(*Answer(asked, 407, tag, enterprise));
        const TWire once = module.wire.back();
        ASSERT_TRUE(once.request && once.method == asked.method) << Methods().back();
        EXPECT_EQ(DigestRealms(once.text, "Proxy-Authorization"), std::vector<std::string>{"enterprise"});
        auto sentOfItsMethod = [&] {
            return std::count_if(module.wire.begin(), module.wire.end(),
                                 [&](const TWire& w) { return w.request && w.method == asked.method; });
        };
        const auto sentBefore = sentOfItsMethod();
        Receive(*Answer(once, c.secondChallenge.find("WWW") == 0 ? 401 : 407, tag, c.secondChallenge));
        if (c.last == 407) {
            EXPECT_EQ(sentOfItsMethod(), sentBefore) << "resent after its realm refused it";
            ASSERT_FALSE(module.updates.empty());
            EXPECT_EQ(module.updates.back(), std::make_pair(asked.method, 407u));
            continue;
        }
        const TWire last = module.wire.back();
        ASSERT_TRUE(last.request && last.method == asked.method) << Methods().back();
        EXPECT_EQ(DigestRealms(last.text, "Proxy-Authorization"), c.proxyRealms) << last.text;
        EXPECT_EQ(DigestRealms(last.text, "Authorization"), c.wwwRealms) << last.text;
        Receive(*Answer(last, c.last, "pt"));
        ASSERT_FALSE(module.updates.empty());
        EXPECT_EQ(module.updates.back(), std::make_pair(asked.method, c.last));
    }
}

// The far end's re-INVITE without an offer: our 2xx carries the offer and its ACK the answer.
// No new offer of ours (a hold or a resume) goes until that ACK came (RFC 3264 4, RFC 6337 3.1);
// when it never comes, the call ends with a BYE once Timer H gave up on it (RFC 3261 13.3.1.4),
// and the hold never goes. A hang-up does not wait.
TEST_F(CallFixture, NoOfferOfOursWhileOursWaitsForItsAnswerInTheAck) {
    for (const bool acknowledged : {true, false}) {
        SCOPED_TRACE(acknowledged ? "the ACK comes" : "the ACK never comes");
        SetUp();
        module.wire.clear();
        const std::string tag = AnswerAnIncomingCall();
        module.offersInAnswers = true;
        Receive(*PeerRequest("INVITE", "z9hG4bKr1", 2, tag.c_str()));
        ASSERT_EQ(module.wire.back().status, 200u) << Methods().back();
        const uint64_t answeredAt = now;
        Ask(TCallInfo::eHold);
        EXPECT_NE(Methods().back(), "INVITE");
        Tick(now + 1000);
        EXPECT_NE(Methods().back(), "INVITE");
        if (acknowledged) {
            Receive(*PeerRequest("ACK", "z9hG4bKa2", 2, tag.c_str()));
            EXPECT_EQ(Methods().back(), "INVITE");
        } else {
            uint64_t byeAt = 0;
            for (; now <= answeredAt + 60000 && byeAt == 0; now += 250) {
                call->Step(now, true);
                if (Methods().back() == "BYE") byeAt = now;
            }
            ASSERT_NE(byeAt, 0u) << "no BYE within a minute";
            EXPECT_GE(byeAt - answeredAt, module.timings.nTimerB);
        }
        const V methods = Methods();
        EXPECT_EQ(std::count(methods.begin(), methods.end(), "INVITE"), acknowledged ? 1 : 0);
    }
    // A hang-up asked meanwhile goes at once, and the hold behind it never.
    SetUp();
    module.wire.clear();
    const std::string tag = AnswerAnIncomingCall();
    module.offersInAnswers = true;
    Receive(*PeerRequest("INVITE", "z9hG4bKr1", 2, tag.c_str()));
    Ask(TCallInfo::eHold);
    Ask(TCallInfo::eHangUp);
    EXPECT_EQ(Methods().back(), "BYE");
    Receive(*PeerRequest("ACK", "z9hG4bKa2", 2, tag.c_str()));
    Tick(now + 5000);
    const V methods = Methods();
    EXPECT_EQ(std::count(methods.begin(), methods.end(), "INVITE"), 0);
}

// The far end's re-INVITE while our offer in our 2xx waits for its ACK crosses that offer: 491,
// and our offer stays out (RFC 3261 14.2, RFC 3264 4). A CANCEL of a request we answered finally
// gets 200 and changes nothing; one that matches no transaction gets 481 (RFC 3261 9.2).
TEST_F(CallFixture, ARequestCrossingOurOfferGets491AndALateCancel200Or481) {
    const std::string tag = AnswerAnIncomingCall();
    module.offersInAnswers = true;
    Receive(*PeerRequest("INVITE", "z9hG4bKr1", 2, tag.c_str()));
    ASSERT_EQ(module.wire.back().status, 200u) << Methods().back();
    ASSERT_EQ(call->Usage().State(), EQspUsageState::kOfferInAnswer);
    const struct {
        const char* name;
        const char* method;
        const char* branch;
        uint32_t cseq;
        uint32_t status;
    } cases[] = {
        {"their offer crossing ours", "INVITE", "z9hG4bKr2", 3, 491},
        {"a CANCEL of the INVITE we answered", "CANCEL", "z9hG4bKr1", 2, 200},
        {"a CANCEL of the first INVITE, long answered", "CANCEL", "z9hG4bKi1", 1, 200},
        {"a CANCEL that matches nothing", "CANCEL", "z9hG4bKnone", 9, 481},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        module.wire.clear();
        Receive(*PeerRequest(c.method, c.branch, c.cseq, tag.c_str()));
        ASSERT_EQ(module.wire.size(), 1u) << ::testing::PrintToString(Methods());
        EXPECT_EQ(module.wire[0].status, c.status);
        EXPECT_EQ(module.wire[0].method, CQspSIPMessage::GetMethodFromWord(c.method));
        EXPECT_EQ(call->Usage().State(), EQspUsageState::kOfferInAnswer);
        EXPECT_FALSE(call->HasEnded());
    }
}

// A hold or resume asked while ours waits out a 491 replaces the waiting retry: the opposite
// one undoes it (nothing goes, the call stays as it is at the far end), the same one is the
// retry itself. A hang-up overtakes it (HangUpOvertakesAWaitingGlareRetry).
TEST_F(CallFixture, ARequestAskedWhileARetryWaitsReplacesIt) {
    const struct {
        const char* name;
        int32_t first, then;
        int invites;  // our INVITEs (each once) before the retry would go
    } cases[] = {
        {"resume while a hold waits", TCallInfo::eHold, TCallInfo::eResume, 2},
        {"hold while a resume waits", TCallInfo::eResume, TCallInfo::eHold, 3},
        {"hold while a hold waits", TCallInfo::eHold, TCallInfo::eHold, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HoldAnAnsweredCall();
        if (c.first == TCallInfo::eResume) {
            Receive(*Answer(module.wire.back(), 200));
            Ask(TCallInfo::eResume);
        }
        const TWire refused = module.wire.back();
        Receive(*Answer(refused, 491));
        ASSERT_EQ(call->Usage().State(), EQspUsageState::kGlareWait);
        EXPECT_EQ(call->Usage().Offered(), c.first == TCallInfo::eHold ? EQspMediaWish::kHold : EQspMediaWish::kTalk);
        Ask(c.then);
        Tick(now + 10000);
        // Each INVITE once, its resends aside.
        std::set<std::string> invites;
        for (const TWire& w : module.wire)
            if (w.request && w.method == CQspSIPMessage::eInvite) invites.insert(w.branch);
        EXPECT_EQ(invites.size(), static_cast<size_t>(c.invites + (c.first == c.then ? 1 : 0)))
            << ::testing::PrintToString(Methods());
        EXPECT_NE(call->Usage().State(), EQspUsageState::kGlareWait);
        EXPECT_FALSE(call->HasEnded());
    }
}

// A 2xx to our re-INVITE with a To tag that is not the dialog's: a request inside a dialog is
// not forked, so it is a stray. It gets its ACK and its own BYE; the call and its re-INVITE go on
// and the real answer settles it.
TEST_F(CallFixture, AStray2xxToOurReInviteIsEndedAndTheCallKept) {
    HoldAnAnsweredCall();
    const TWire hold = module.wire.back();
    const size_t updates = module.updates.size();
    Receive(*Answer(hold, 200, "other"));
    ASSERT_EQ(Methods(), (V{"INVITE", "ACK", "INVITE", "ACK", "BYE"}));
    EXPECT_NE(Header(module.wire[3].text, "To").find(";tag=other"), std::string::npos) << module.wire[3].text;
    EXPECT_NE(Header(module.wire[4].text, "To").find(";tag=other"), std::string::npos) << module.wire[4].text;
    EXPECT_EQ(module.updates.size(), updates);  // no handler hears of it
    EXPECT_TRUE(call->Usage().IsReinviteOut());
    EXPECT_EQ(call->m_remote.TagView(), "pt");
    Receive(*Answer(module.wire[4], 200, "other"));
    EXPECT_FALSE(call->HasEnded());
    module.effects.clear();
    Receive(*Answer(hold, 200, "pt"));
    ASSERT_EQ(module.effects.size(), 1u);
    EXPECT_EQ(module.effects[0].line, EQspLineEffect::kHeld);
    EXPECT_EQ(Methods().back(), "ACK");
    EXPECT_NE(Header(module.wire.back().text, "To").find(";tag=pt"), std::string::npos);
    Ask(TCallInfo::eHangUp);
    EXPECT_NE(Header(module.wire.back().text, "To").find(";tag=pt"), std::string::npos) << module.wire.back().text;
    const V methods = Methods();
    EXPECT_EQ(std::count(methods.begin(), methods.end(), "BYE"), 2);
    EXPECT_FALSE(call->HasEnded());
}

}  // namespace
