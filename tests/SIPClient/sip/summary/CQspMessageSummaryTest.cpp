// Message-summary bodies: the grammar, the totals, and refusal of malformed or hostile bodies.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "SIPClient/sip/summary/CQspMessageSummary.h"

using vantro::sip::CQspMessageSummary;
using vantro::sip::CQspParseBuffer;

namespace {

// One parsed-body expectation: the Messages-Waiting answer and the totals GetTotals must report. A
// "no" still yields summed counts, as OnlyFirstLetterCounts shows.
struct TotalsCase {
    const char* name;
    std::string body;
    bool hasMessages;
    CQspMessageSummary::TTotals totals;
};

class MessageSummaryTotals : public ::testing::TestWithParam<TotalsCase> {};

// Each total is compared on its own, so a failure names the exact field that differs.
TEST_P(MessageSummaryTotals, Parses) {
    const auto& c = GetParam();
    CQspMessageSummary s(c.body);
    EXPECT_EQ(s.HasMessages(), c.hasMessages);
    CQspMessageSummary::TTotals t;
    s.GetTotals(t);
    EXPECT_EQ(t.newCount, c.totals.newCount);
    EXPECT_EQ(t.oldCount, c.totals.oldCount);
    EXPECT_EQ(t.urgent, c.totals.urgent);
    EXPECT_EQ(t.urgentNew, c.totals.urgentNew);
    EXPECT_EQ(t.urgentOld, c.totals.urgentOld);
}

// Each row's five numbers are newCount, oldCount, urgent, urgentNew, urgentOld. For VoiceAndFax,
// "2/8 (0/2)" plus "1/0" sums to 3 new and 8 old, and the urgent pair gives 0 urgent new and 2
// urgent old. The last argument uses each row's name as the test suffix, so names must stay valid
// identifiers and unique.
INSTANTIATE_TEST_SUITE_P(
    Bodies, MessageSummaryTotals,
    ::testing::Values(
        TotalsCase{"WaitingLineAlone", "Messages-Waiting: yes\r\n", true, {0, 0, 0, 0, 0}},
        TotalsCase{"VoiceAndFax",
                   "Messages-Waiting: yes\r\nVoice-Message: 2/8 (0/2)\r\nFax-Message: 1/0\r\n",
                   true,
                   {3, 8, 1, 0, 2}},
        TotalsCase{"OnlyFirstLetterCounts", "Messages-Waiting: no\r\nVoice-Mail: 4/1\r\n", false, {4, 1, 0, 0, 0}},
        TotalsCase{
            "MinusOneWraps", "Messages-Waiting: yes\r\nvoice-message: -1/0\r\n", true, {0xFFFFFFFFu, 0, 0, 0, 0}},
        TotalsCase{"NoCaseOnYesNo", "Messages-Waiting:YES\r\n", true, {0, 0, 0, 0, 0}},
        // RFC 3842 section 7.1 and 7.2 examples.
        TotalsCase{
            "Rfc3842Example1",
            "Messages-Waiting: yes\r\nMessage-Account: sip:alice@vmail.example.com\r\nVoice-Message: 2/8 (0/2)\r\n",
            true,
            {2, 8, 1, 0, 2}},
        TotalsCase{"Rfc3842Example2",
                   "Messages-Waiting: yes\r\nMessage-Account: sip:alice@vmail.example.com\r\n"
                   "Voice-Message: 4/8 (1/2)\r\n\r\nMessage-ID: <78@vmail.example.com>\r\n"
                   "Date: 11 Jun 2002 22:30:00 GMT\r\nSubject: Re: Meeting today\r\n"
                   " continued on the next line\r\n",
                   true,
                   {4, 8, 1, 1, 2}},
        TotalsCase{"AllClasses",
                   "Messages-Waiting: yes\r\nv: 1/1\r\nf: 1/1\r\np: 1/1\r\nm: 1/1\r\nt: 1/1\r\nn: 1/1 (1/0)\r\n",
                   true,
                   {6, 6, 1, 1, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// A class absent from the body gives nullptr. A repeated extension header keeps only its last
// value, and the folded " second" line is dropped with the value it continued.
TEST(MessageSummary, AccountAndExtensionsAreKept) {
    CQspMessageSummary s(
        "Messages-Waiting: yes\r\nMessage-Account: sip:alice@vmail.example.com\r\nVoice-Message: 2/8\r\n\r\n"
        "Subject: first\r\n second\r\nSubject: replaced\r\n");
    EXPECT_EQ(s.Account(), "sip:alice@vmail.example.com");
    ASSERT_NE(s.Class(CQspMessageSummary::Voice), nullptr);
    EXPECT_FALSE(s.Class(CQspMessageSummary::Voice)->urgentPresent);
    EXPECT_EQ(s.Class(CQspMessageSummary::Fax), nullptr);
    ASSERT_EQ(s.ExtensionHeaders().count("Subject"), 1u);
    EXPECT_EQ(s.ExtensionHeaders().at("Subject"), "replaced");
}

// The output must equal the input byte for byte, so lower-case class names, the urgent pair and
// the blank line before the extension section all survive a round trip.
TEST(MessageSummary, EncodeWritesWhatWasRead) {
    const std::string body = "Messages-Waiting: yes\r\nvoice-message: 2/8 (0/2)\r\nfax-message: 1/0\r\n\r\nX: y\r\n";
    CQspMessageSummary s(body);
    std::ostringstream out;
    s.Encode(out);
    EXPECT_EQ(out.str(), body);
}

// A body that the constructor must reject by throwing.
struct RefusedCase {
    const char* name;
    std::string body;
};

class MessageSummaryRefused : public ::testing::TestWithParam<RefusedCase> {};

// The object is built inside EXPECT_THROW, so a body that parses without error fails the test.
TEST_P(MessageSummaryRefused, Throws) { EXPECT_THROW(CQspMessageSummary s(GetParam().body), CQspParseBuffer::Error); }

// SameClassTwice is refused although a repeated extension header is accepted. AbsurdlyLongCount
// fails on its digit count, not its value of 1, while CountPast32Bits is 2^32, one past the
// largest 32-bit count.
INSTANTIATE_TEST_SUITE_P(
    Bodies, MessageSummaryRefused,
    ::testing::Values(
        RefusedCase{"Empty", ""}, RefusedCase{"OtherFirstWord", "Message-Waiting: yes\r\n"},
        RefusedCase{"NeitherYesNorNo", "Messages-Waiting: maybe\r\n"},
        RefusedCase{"MissingColon", "Messages-Waiting yes\r\nvoice-message 1/2\r\n"},
        RefusedCase{"SameClassTwice", "Messages-Waiting: yes\r\nvoice-message: 1/0\r\nvoice-message: 2/0\r\n"},
        RefusedCase{"BareLineFeed", "Messages-Waiting: yes\r\nvoice-message: 1/0\nfax-message: 1/0\r\n"},
        RefusedCase{"UnknownClass", "Messages-Waiting: yes\r\nzebra-message: 1/0\r\n"},
        RefusedCase{"NoDigits", "Messages-Waiting: yes\r\nvoice-message: a/b\r\n"},
        RefusedCase{"CountPast32Bits", "Messages-Waiting: yes\r\nvoice-message: 4294967296/0\r\n"},
        RefusedCase{"AbsurdlyLongCount", "Messages-Waiting: yes\r\nvoice-message: 00000000000000000001/0\r\n"},
        RefusedCase{"UnclosedUrgent", "Messages-Waiting: yes\r\nvoice-message: 1/0 (1/0\r\n"},
        RefusedCase{"TruncatedAfterSlash", "Messages-Waiting: yes\r\nvoice-message: 1/"},
        RefusedCase{"ExtensionWithoutColon", "Messages-Waiting: yes\r\n\r\nSubject\r\n"},
        RefusedCase{"HugeLine", "Messages-Waiting: yes\r\nMessage-Account: " + std::string(5000, 'a') + "\r\n"},
        RefusedCase{"MegabyteOfHeaders", "Messages-Waiting: yes\r\n\r\n" +
                                             [] {
                                                 std::string s;
                                                 // Appends "H<i>: v\r\n" until the text reaches 1 <<
                                                 // 20 = 1,048,576 bytes. The names differ, so each
                                                 // line is a new header rather than a replacement.
                                                 for (int i = 0; s.size() < (1u << 20); ++i)
                                                     s += "H" + std::to_string(i) + ": v\r\n";
                                                 return s;
                                             }()},
        RefusedCase{"TooManyExtensions", "Messages-Waiting: yes\r\n\r\n" +
                                             [] {
                                                 std::string s;
                                                 // Forty short lines total 10 * 7 + 30 * 8 = 310
                                                 // bytes, so only the header count, not the size, can
                                                 // cause the refusal.
                                                 for (int i = 0; i < 40; ++i) s += "H" + std::to_string(i) + ": v\r\n";
                                                 return s;
                                             }()}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
