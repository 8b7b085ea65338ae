// What other phones and hostile peers send that once went wrong: a transfer's INVITE, the
// answers every request is owed, what out-of-dialog requests leave behind, redirect loops
// and answers to our INVITE that cannot carry a call. Datagrams are fed in; sends are
// captured; the clock is the fixture's.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "SIPClient/sip/lines/LinesFixture.h"

namespace {

using vtest::HeaderOf;

// A response to a captured request, with the request's Via, From, Call-ID and CSeq.
std::string Respond(const std::string& request, int status, const std::string& reason, const std::string& toTag,
                    const std::string& extra = "", const std::string& body = "") {
    std::string to = HeaderOf(request, "To");
    if (!toTag.empty() && to.find(";tag=") == std::string::npos) to += ";tag=" + toTag;
    std::string text = "SIP/2.0 " + std::to_string(status) + " " + reason + "\r\nVia: " + HeaderOf(request, "Via") +
                       "\r\nFrom: " + HeaderOf(request, "From") + "\r\nTo: " + to +
                       "\r\nCall-ID: " + HeaderOf(request, "Call-ID") + "\r\nCSeq: " + HeaderOf(request, "CSeq") +
                       "\r\n" + extra;
    if (!body.empty()) text += "Content-Type: application/sdp\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return text;
}

// A request from bob's phone outside any dialog (no To tag unless given).
std::string Request(const std::string& method, const std::string& callId, int cseq, const std::string& branch,
                    const std::string& extra = "", const std::string& body = "", const std::string& toTag = "") {
    std::string text = method +
                       " sip:alice@127.0.0.1 SIP/2.0\r\n"
                       "Via: SIP/2.0/UDP 127.0.0.1:5099;branch=z9hG4bK-" +
                       branch +
                       "\r\n"
                       "From: <sip:bob@127.0.0.1:5099>;tag=bobtag\r\n"
                       "To: <sip:alice@127.0.0.1>" +
                       (toTag.empty() ? "" : ";tag=" + toTag) +
                       "\r\n"
                       "Call-ID: " +
                       callId + "\r\nCSeq: " + std::to_string(cseq) + " " + method +
                       "\r\n"
                       "Max-Forwards: 70\r\nContact: <sip:bob@127.0.0.1:5099>\r\n" +
                       extra;
    return text + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Sdp(const std::string& connection, const std::string& media) {
    return "v=0\r\no=bob 1 1 IN IP4 127.0.0.1\r\ns=-\r\n" + connection + "\r\nt=0 0\r\n" + media + "\r\n";
}

class HostilePeers : public vtest::LinesFixture {
protected:
    // An outgoing call on the line to the target; the INVITE as sent (empty when none left).
    std::string Dial(uint32_t number, const char* target) {
        m_sip->RequestCall(number, target, 0, "");
        m_sip->NotifyRTPReady(number, static_cast<uint16_t>(40400 + 2 * number),
                              static_cast<uint16_t>(40400 + 2 * number));
        m_sip->NotifyAudioAdBeginPlayed(number);
        const auto invites = m_sip->SentStartingWith("INVITE ");
        return invites.empty() ? std::string() : invites.back();
    }
    std::vector<std::string> SentTo(const std::string& callId, const std::string& start) const {
        std::vector<std::string> out;
        for (const std::string& s : m_sip->SentStartingWith(start))
            if (HeaderOf(s, "Call-ID") == callId) out.push_back(s);
        return out;
    }
};

// Item: an incoming transfer. The INVITE to the transfer target carries Replaces only when
// the Refer-To names one (its value unescaped once), and the referrer as Referred-By.
struct TransferCase {
    const char* name;
    const char* referTo;
    const char* replaces;  // expected Replaces header; empty: none
    const char* requestURI;
};
void PrintTo(const TransferCase& c, std::ostream* os) { *os << c.name; }

class IncomingTransfer : public HostilePeers, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(IncomingTransfer, InvitesTheTargetWithTheReferrersHeaders) {
    const TransferCase& c = GetParam();
    Start();
    TQspLineInfo* line = Incoming("xfer");
    ASSERT_NE(line, nullptr);
    m_sip->NotifyRTPReady(line->m_nLine, 40300, 40300);
    Tick();
    m_sip->RequestLineSelect(line->m_nLine);
    const auto ok = SentTo("xfer", "SIP/2.0 200");
    ASSERT_EQ(ok.size(), 1u);
    const std::string to = HeaderOf(ok[0], "To");
    const std::string ours = to.substr(to.find(";tag=") + 5);
    Feed(Request("REFER", "xfer", 2, "refer",
                 "Refer-To: " + std::string(c.referTo) + "\r\nReferred-By: <sip:bob@127.0.0.1:5099>\r\n", "", ours));
    ASSERT_EQ(SentTo("xfer", "SIP/2.0 202").size(), 1u);
    Drain();
    TQspLineInfo* referred = nullptr;
    for (TQspLineInfo* l : m_sip->LineSnapshot())
        if (l != line && !l->m_bClosed) referred = l;
    ASSERT_NE(referred, nullptr);
    m_sip->NotifyRTPReady(referred->m_nLine, 40310, 40310);
    m_sip->NotifyAudioAdBeginPlayed(referred->m_nLine);
    const auto invites = SentTo(referred->m_strCallID.GetUTF8(), "INVITE ");
    ASSERT_EQ(invites.size(), 1u);
    EXPECT_EQ(invites[0].substr(0, invites[0].find("\r\n")), "INVITE " + std::string(c.requestURI) + " SIP/2.0");
    EXPECT_EQ(HeaderOf(invites[0], "Replaces"), c.replaces) << invites[0];
    EXPECT_EQ(HeaderOf(invites[0], "Referred-By"), "<sip:bob@127.0.0.1:5099>") << invites[0];
}

INSTANTIATE_TEST_SUITE_P(
    Lines, IncomingTransfer,
    ::testing::Values(
        TransferCase{"Blind", "<sip:erin@127.0.0.1:5098>", "", "sip:erin@127.0.0.1:5098"},
        TransferCase{"BlindWithMethod", "<sip:erin@127.0.0.1:5098;method=INVITE>", "", "sip:erin@127.0.0.1:5098"},
        TransferCase{"Attended",
                     "<sip:erin@127.0.0.1:5098?Replaces=abc123%40127.0.0.1%3Bto-tag%3Derintag%3Bfrom-tag%3Dbobtag2>",
                     "abc123@127.0.0.1;to-tag=erintag;from-tag=bobtag2", "sip:erin@127.0.0.1:5098"},
        // Any `word` Call-ID, unescaped exactly once: "%2525" is the Call-ID's own "%25".
        TransferCase{"AttendedWordCallId",
                     "<sip:erin@127.0.0.1:5098?Replaces=-a~b!*+()%2525%40h-%3Bto-tag%3De~1%3Bfrom-tag%3Db!2>",
                     "-a~b!*+()%25@h-;to-tag=e~1;from-tag=b!2", "sip:erin@127.0.0.1:5098"},
        TransferCase{"AttendedCallIdWithoutAt", "<sip:erin@127.0.0.1:5098?Replaces=x%7ey%3bto-tag%3dt%3bfrom-tag%3df>",
                     "x~y;to-tag=t;from-tag=f", "sip:erin@127.0.0.1:5098"}),
    [](const auto& info) { return std::string(info.param.name); });

// Item: every request that reads far enough to be answered gets a final answer.
struct AnswerCase {
    const char* name;
    std::vector<std::string> datagrams;  // fed in order; the last one is the one judged
    const char* status;                  // its expected final answer
    const char* phrase;                  // what its reason phrase says
};
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class EveryRequestAnswered : public HostilePeers, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(EveryRequestAnswered, WithAFinalStatus) {
    const AnswerCase& c = GetParam();
    Start();
    for (size_t i = 0; i + 1 < c.datagrams.size(); ++i) Feed(c.datagrams[i]);
    ClearLogs();
    Feed(c.datagrams.back());
    Tick();
    std::vector<std::string> finals;
    for (const auto& s : m_sip->sent)
        if (s.text.rfind("SIP/2.0 ", 0) == 0 && s.text.compare(8, 1, "1") != 0) finals.push_back(s.text);
    ASSERT_EQ(finals.size(), 1u) << (finals.empty() ? std::string("no answer") : finals[1]);
    const std::string statusLine = finals[0].substr(0, finals[0].find("\r\n"));
    EXPECT_EQ(statusLine.substr(0, 11), "SIP/2.0 " + std::string(c.status)) << statusLine;
    EXPECT_NE(statusLine.find(c.phrase), std::string::npos) << statusLine;
    EXPECT_EQ(HeaderOf(finals[0], "Call-ID"), HeaderOf(c.datagrams.back(), "Call-ID"));
    EXPECT_EQ(HeaderOf(finals[0], "CSeq"), HeaderOf(c.datagrams.back(), "CSeq"));
    EXPECT_EQ(m_sip->sent[0].to.GetAddressString(true), "127.0.0.1:5099");
}

const std::string kNulSdp = std::string(
                                "v=0\r\no=bob 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                "m=audio 40000 RTP/AVP 0\r\na=x:") +
                            std::string(1, '\0') + "\r\n";
const std::string kBinary = std::string("\x01\x00\xff\xfe binary", 11);

INSTANTIATE_TEST_SUITE_P(
    Lines, EveryRequestAnswered,
    ::
        testing::
            Values(
                AnswerCase{"MergedOptions",
                           {Request("OPTIONS", "merged", 7, "m1"), Request("OPTIONS", "merged", 7, "m2")},
                           "482",
                           "Loop detected"},
                AnswerCase{
                    "MergedInvite",
                    {vtest::IncomingInvite("merged-inv"),
                     Request("INVITE", "merged-inv", 1, "m2", "Content-Type: application/sdp\r\n", vtest::kOfferPcmu)},
                    "482",
                    "Loop detected"},
                AnswerCase{"OlderCSeqInDialog",
                           {Request("INVITE", "older", 7, "o1", "Content-Type: application/sdp\r\n", vtest::kOfferPcmu),
                            Request("OPTIONS", "older", 6, "o2", "", "", "1234")},
                           "500",
                           "Internal server failure"},
                AnswerCase{"NulInSdp",
                           {Request("INVITE", "nul-sdp", 1, "n1", "Content-Type: application/sdp\r\n", kNulSdp)},
                           "400",
                           "NUL byte in a text body"},
                AnswerCase{"MessageWithNulBody",
                           {Request("MESSAGE", "nul-msg", 1, "n2", "Content-Type: text/plain\r\n",
                                    std::string("hi\0there", 8))},
                           "400",
                           "NUL byte in a text body"},
                AnswerCase{"NotifyWithBinaryBody",
                           {Request("NOTIFY", "bin-notify", 1, "n3",
                                    "Event: message-summary\r\nContent-Type: application/octet-stream\r\n", kBinary)},
                           "400",
                           "NUL byte in a text body"},
                AnswerCase{"ReferWithHugeReferTo",
                           {Request("REFER", "huge-refer", 1, "n4",
                                    "Refer-To: <sip:" + std::string(30000, 'a') + "@127.0.0.1>\r\n")},
                           "413",
                           "header line too long"},
                AnswerCase{
                    "RequestURIPastItsBounds",
                    {[] {
                        std::string uri = "sip:alice@127.0.0.1";
                        for (int i = 0; i < 40; ++i) uri += ";p" + std::to_string(i) + "=x";
                        std::string r = Request("OPTIONS", "long-uri", 1, "n5");
                        return "OPTIONS " + uri + r.substr(r.find(" SIP/2.0"));
                    }()},
                    "414",
                    "request URI past its bounds"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostilePeers, NoAnswerForAnAckOrWhatCannotBeAnswered) {
    Start();
    // An ACK is never answered; a request without CSeq cannot be.
    Feed(Request("ACK", "bad-ack", 1, "a1", "Content-Type: text/plain\r\n", std::string("x\0y", 3)));
    std::string noCSeq = Request("MESSAGE", "no-cseq", 1, "a2", "Content-Type: text/plain\r\n", std::string("x\0y", 3));
    noCSeq.erase(noCSeq.find("CSeq: "), noCSeq.find("\r\n", noCSeq.find("CSeq: ")) + 2 - noCSeq.find("CSeq: "));
    Feed(noCSeq);
    Tick();
    EXPECT_TRUE(m_sip->sent.empty()) << m_sip->sent[0].text;
}

// Item: requests outside any dialog that make none (an OPTIONS, a NOTIFY, a refused INVITE)
// are answered from a small record, not a dialog: a retransmission gets the same answer while
// the record lives (RFC 3261 Timer J, 32 s), and then nothing is left behind.
TEST_F(HostilePeers, OutOfDialogRequestsLeaveOnlyAnswerRecords) {
    Start();
    const std::string noCommonCodec = Sdp("c=IN IP4 127.0.0.1", "m=audio 40000 RTP/AVP 99");
    auto feedAll = [&] {
        for (int i = 0; i < 50; ++i) {
            const std::string n = std::to_string(i);
            Feed(Request("OPTIONS", "flood-o" + n, 1, "fo" + n));
            Feed(Request("INVITE", "flood-i" + n, 1, "fi" + n, "Content-Type: application/sdp\r\n", noCommonCodec));
            Feed(Request("NOTIFY", "flood-n" + n, 1, "fn" + n, "Event: keep-alive\r\n"));
        }
    };
    feedAll();
    // The NOTIFYs are of no subscription of ours.
    EXPECT_EQ(m_sip->SentStartingWith("SIP/2.0 200").size(), 50u);
    EXPECT_EQ(m_sip->SentStartingWith("SIP/2.0 481").size(), 50u);
    EXPECT_EQ(m_sip->SentStartingWith("SIP/2.0 488").size(), 50u);
    EXPECT_TRUE(m_sip->Calls().empty());
    EXPECT_EQ(m_sip->PeerSourceCount(), 0u);
    EXPECT_EQ(m_sip->AnsweredRequests().Count(), 150u);
    // A record is the answer and little more.
    EXPECT_LT(m_sip->AnsweredRequests().Bytes() / 150, 1024u);
    auto finals = [&] {
        std::vector<std::string> texts;
        for (const auto& s : m_sip->sent)
            if (s.text.rfind("SIP/2.0 1", 0) != 0) texts.push_back(s.text);
        return texts;
    };
    const std::vector<std::string> first = finals();
    for (int i = 0; i < 20; ++i) {
        Advance(1000);
        Tick();
    }
    // Retransmissions within the records' time: the very same final answers, nothing new made.
    m_sip->sent.clear();
    feedAll();
    EXPECT_EQ(finals(), first);
    EXPECT_EQ(m_sip->sent.size(), first.size());
    EXPECT_TRUE(m_sip->Calls().empty());
    EXPECT_EQ(m_sip->LineCount(), 0u);
    for (int i = 0; i < 20; ++i) {
        Advance(1000);
        Tick();
    }
    EXPECT_EQ(m_sip->AnsweredRequests().Count(), 0u);
    EXPECT_EQ(m_sip->AnsweredRequests().Bytes(), 0u);
}

// A flood of new requests keeps the records within both caps, the oldest going first; what was
// let go is answered afresh if it comes again. Small requests meet the count's cap; requests
// near a full datagram, whose answers echo their Via lines, Call-ID and tags, meet the bytes'.
struct RecordCapCase {
    const char* name;
    size_t requests;
    size_t padding;  // bytes of each echoed field; 0: an ordinary OPTIONS
};
void PrintTo(const RecordCapCase& c, std::ostream* os) { *os << c.name; }

class AnswerRecordCaps : public HostilePeers, public ::testing::WithParamInterface<RecordCapCase> {
protected:
    static std::string Options(size_t i, size_t padding) {
        const std::string n = std::to_string(i);
        if (padding == 0) return Request("OPTIONS", "cap-" + n, 1, "c" + n);
        // A long branch, Call-ID and From tag, and more Via lines: all of it comes back in the answer.
        std::string vias;
        for (int v = 0; v < 5; ++v)
            vias += "Via: SIP/2.0/UDP 127.0.0.1:5099;branch=z9hG4bK-v" + std::to_string(v) + std::string(padding, 'v') +
                    "\r\n";
        std::string text =
            Request("OPTIONS", "cap-" + n + std::string(padding, 'c'), 1, "c" + n + std::string(padding, 'b'));
        text.insert(text.find("From:"), vias);
        text.replace(text.find("tag=bobtag"), 10, "tag=bobtag" + std::string(padding, 't'));
        return text;
    }
};

TEST_P(AnswerRecordCaps, KeepTheNewestWithinCountAndBytes) {
    const RecordCapCase& c = GetParam();
    Start();
    size_t largest = 0;
    for (size_t i = 0; i < c.requests; ++i) {
        const std::string text = Options(i, c.padding);
        ASSERT_LT(text.size(), 65507u);
        const size_t before = m_sip->sent.size();
        Feed(text);
        ASSERT_EQ(m_sip->sent.size(), before + 1) << "request " << i << " was not answered";
        ASSERT_EQ(m_sip->sent.back().text.rfind("SIP/2.0 200", 0), 0u) << m_sip->sent.back().text.substr(0, 200);
        largest = std::max(largest, m_sip->sent.back().text.size());
    }
    const CQspAnsweredRequests& records = m_sip->AnsweredRequests();
    EXPECT_LE(records.Count(), CQspAnsweredRequests::kMaxRecords);
    EXPECT_LE(records.Bytes(), CQspAnsweredRequests::kMaxBytes);
    // The caps are used, not undershot: full in count, or within a record of full in bytes.
    if (c.padding == 0) EXPECT_EQ(records.Count(), CQspAnsweredRequests::kMaxRecords);
    else EXPECT_GT(records.Bytes() + 3 * largest, CQspAnsweredRequests::kMaxBytes) << records.Count();
    EXPECT_TRUE(m_sip->Calls().empty());

    // The newest is answered from its record (the very same text); the oldest afresh.
    const std::string newestAnswer = m_sip->sent.back().text;
    m_sip->sent.clear();
    Feed(Options(c.requests - 1, c.padding));
    ASSERT_EQ(m_sip->sent.size(), 1u);
    EXPECT_EQ(m_sip->sent[0].text, newestAnswer);
    Feed(Options(0, c.padding));
    ASSERT_EQ(m_sip->SentStartingWith("SIP/2.0 200").size(), 2u);
    EXPECT_LE(records.Count(), CQspAnsweredRequests::kMaxRecords);
    EXPECT_LE(records.Bytes(), CQspAnsweredRequests::kMaxBytes);
}

INSTANTIATE_TEST_SUITE_P(Lines, AnswerRecordCaps,
                         ::testing::Values(RecordCapCase{"ManySmallRequests", CQspAnsweredRequests::kMaxRecords + 100,
                                                         0},
                                           RecordCapCase{"FullDatagrams", 400, 7000}),
                         [](const auto& info) { return std::string(info.param.name); });

// A flood of datagrams the parser refuses: every line it makes a peer cause (the SIP log's
// copies of the datagrams and of the answers to them, the module's notes) passes one limit,
// each cut to a bounded length, so a thousand or two large datagrams add a few kilobytes where they added megabytes.
TEST_F(HostilePeers, MalformedFloodAddsLittleToTheLog) {
    Start();
    testing::internal::CaptureStderr();
    size_t fed = 0;
    const std::string padding(1500, 'x');
    for (int i = 0; i < 1000; ++i) {
        const std::string n = std::to_string(i);
        // A request that is answered 400, and a datagram that is no SIP at all.
        std::string bad = Request("OPTIONS", "bad-" + n, 1, "b" + n, "Subject: " + padding + "\r\n");
        bad.replace(bad.find("Content-Length: 0"), 17, "Content-Length: 9");
        Feed(bad);
        const std::string junk = "\x16\x03\x01" + padding + n;
        Feed(junk);
        fed += bad.size() + junk.size();
    }
    const std::string err = testing::internal::GetCapturedStderr();
    size_t logged = err.size();
    bool refusalTold = false;
    for (const auto& c : ui.log.calls) {
        if (c.name != "NotifyAddDiagnosticInformation") continue;
        logged += c.args[0].size();
        refusalTold = refusalTold || c.args[0].find("[refused: ") != std::string::npos;
    }
    EXPECT_EQ(m_sip->SentStartingWith("SIP/2.0 400").size(), 1000u);
    // However fast the machine, all of it falls in a few seconds of the limit's windows.
    EXPECT_LT(logged, 100u * 1024) << "of " << fed << " bytes fed";
    EXPECT_TRUE(refusalTold);
}

// Item: redirects are followed to each target once and for a few hops at most.
TEST_F(HostilePeers, RedirectLoopEndsWithTheLastStatus) {
    Start();
    std::string invite = Dial(1, "sip:bob@127.0.0.1:5099");
    ASSERT_FALSE(invite.empty());
    const std::string contact = "Contact: <sip:bob@127.0.0.1:5099>\r\n";
    for (int round = 0; round < 4; ++round) {
        Feed(Respond(invite, 302, "Moved Temporarily", "proxytag", contact));
        Drain();
        if (TQspLineInfo* line = m_sip->GetLineInfo(1);
            line != nullptr && line->m_nState == eLineStateDialingWaitingForRTP) {
            m_sip->NotifyRTPReady(1, 40402, 40402);
            m_sip->NotifyAudioAdBeginPlayed(1);
        }
        invite = m_sip->SentStartingWith("INVITE ").back();
    }
    // The first target again: the loop ends at once with the redirect as the failure.
    EXPECT_EQ(m_sip->SentStartingWith("INVITE ").size(), 1u);
    TQspLineInfo* line = m_sip->GetLineInfo(1);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->m_nState, eLineStateReorder);
    EXPECT_TRUE(ui.log.Has("NotifyLineMessage(1,7,Call failed: 302 Moved Temporarily)"));
}

TEST_F(HostilePeers, RedirectChainIsBounded) {
    Start();
    std::string invite = Dial(1, "sip:bob@127.0.0.1:5099");
    ASSERT_FALSE(invite.empty());
    for (int hop = 0; hop < 20; ++hop) {
        Feed(Respond(invite, 302, "Moved Temporarily", "proxytag",
                     "Contact: <sip:hop" + std::to_string(hop) + "@127.0.0.1:5099>\r\n"));
        Drain();
        TQspLineInfo* line = m_sip->GetLineInfo(1);
        if (line == nullptr || line->m_nState != eLineStateDialingWaitingForRTP) break;
        m_sip->NotifyRTPReady(1, 40402, 40402);
        m_sip->NotifyAudioAdBeginPlayed(1);
        invite = m_sip->SentStartingWith("INVITE ").back();
    }
    const size_t invites = m_sip->SentStartingWith("INVITE ").size();
    EXPECT_GE(invites, 2u);
    EXPECT_LE(invites, 6u);
    TQspLineInfo* line = m_sip->GetLineInfo(1);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->m_nState, eLineStateReorder);
}

TEST_F(HostilePeers, UserCallAfterARedirectChainStartsAfresh) {
    Start();
    std::string invite = Dial(1, "sip:bob@127.0.0.1:5099");
    Feed(Respond(invite, 302, "Moved Temporarily", "proxytag", "Contact: <sip:carol@127.0.0.1:5099>\r\n"));
    Drain();
    m_sip->NotifyRTPReady(1, 40402, 40402);
    m_sip->NotifyAudioAdBeginPlayed(1);
    invite = m_sip->SentStartingWith("INVITE ").back();
    Feed(Respond(invite, 486, "Busy Here", "caroltag"));
    m_sip->RequestLineHangup(1);
    Drain();
    for (int i = 0; i < 300 && m_sip->GetLineInfo(1) != nullptr; ++i) {
        Advance(250);
        Tick();
    }
    // Bob again, by the user: a 302 to carol is followed as on any new call.
    invite = Dial(1, "sip:bob@127.0.0.1:5099");
    Feed(Respond(invite, 302, "Moved Temporarily", "proxytag", "Contact: <sip:carol@127.0.0.1:5099>\r\n"));
    Drain();
    TQspLineInfo* line = m_sip->GetLineInfo(1);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->m_nState, eLineStateDialingWaitingForRTP);
}

// Item: as caller, an answer that cannot carry the call is acknowledged, then ended.
struct UnusableAnswerCase {
    const char* name;
    std::string sdp;
};
void PrintTo(const UnusableAnswerCase& c, std::ostream* os) { *os << c.name; }

class UnusableAnswer : public HostilePeers, public ::testing::WithParamInterface<UnusableAnswerCase> {};

TEST_P(UnusableAnswer, IsAckedThenEnded) {
    Start();
    const std::string invite = Dial(1, "sip:bob@127.0.0.1:5099");
    ASSERT_FALSE(invite.empty());
    m_sip->sent.clear();
    Feed(Respond(invite, 200, "OK", "bobtag", "Contact: <sip:bob@127.0.0.1:5099>\r\n", GetParam().sdp));
    ASSERT_EQ(m_sip->sent.size(), 2u);
    EXPECT_EQ(m_sip->sent[0].text.rfind("ACK ", 0), 0u) << m_sip->sent[0].text;
    EXPECT_EQ(m_sip->sent[1].text.rfind("BYE ", 0), 0u) << m_sip->sent[1].text;
    TQspLineInfo* line = m_sip->GetLineInfo(1);
    ASSERT_NE(line, nullptr);
    EXPECT_NE(line->m_nState, eLineStateConnected);
    EXPECT_EQ(line->m_nState, eLineStateReorder);
    const auto messages = ui.log.Texts("NotifyLineMessage");
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().rfind("NotifyLineMessage(1,7,Call failed: ", 0), 0u) << messages.back();
    EXPECT_FALSE(ui.log.Has("NotifyLineState(1,0,16,1)"));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, UnusableAnswer,
    ::testing::Values(UnusableAnswerCase{"NoSdp", ""},
                      UnusableAnswerCase{"PortZero", Sdp("c=IN IP4 127.0.0.1", "m=audio 0 RTP/AVP 0")},
                      UnusableAnswerCase{"IPv6", Sdp("c=IN IP6 ::1", "m=audio 40000 RTP/AVP 0")},
                      UnusableAnswerCase{"CodecNeverOffered",
                                         Sdp("c=IN IP4 127.0.0.1", "m=audio 40000 RTP/AVP 9\r\na=rtpmap:9 G722/8000")},
                      UnusableAnswerCase{"DisabledCodec", Sdp("c=IN IP4 127.0.0.1",
                                                              "m=audio 40000 RTP/AVP 98\r\na=rtpmap:98 iLBC/8000")}),
    [](const auto& info) { return std::string(info.param.name); });

// Only the first codec is offered with basic SDP: another one in the answer was never offered.
class BasicOffer : public HostilePeers {
protected:
    std::string Settings() const override { return "UseBasicSDPMessages=1\n"; }
};

TEST_F(BasicOffer, AnswerWithACodecLeftOutOfTheOfferIsRefused) {
    Start();
    const std::string invite = Dial(1, "sip:bob@127.0.0.1:5099");
    ASSERT_NE(invite.find("m=audio 40402 RTP/AVP 0\r\n"), std::string::npos) << invite;
    Feed(Respond(invite, 200, "OK", "bobtag", "Contact: <sip:bob@127.0.0.1:5099>\r\n",
                 Sdp("c=IN IP4 127.0.0.1", "m=audio 40000 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000")));
    EXPECT_EQ(m_sip->SentStartingWith("BYE ").size(), 1u);
    EXPECT_EQ(m_sip->GetLineInfo(1)->m_nState, eLineStateReorder);
}

TEST_F(HostilePeers, UsableAnswerStillConnects) {
    Start();
    const std::string invite = Dial(1, "sip:bob@127.0.0.1:5099");
    Feed(Respond(invite, 200, "OK", "bobtag", "Contact: <sip:bob@127.0.0.1:5099>\r\n", vtest::kOfferPcmu));
    EXPECT_TRUE(m_sip->SentStartingWith("BYE ").empty());
    EXPECT_EQ(m_sip->GetLineInfo(1)->m_nState, eLineStateConnected);
}

}  // namespace
