/*
 * Checks how the inbound router sends parsed SIP requests and responses, given whether their
 * dialog is known, and tests the raw header scanner and the Refer-To scheme reader that work on
 * undecoded text. Parse, Request and Response build the test messages. One parameterised test runs
 * a table of cases through QspRouteInbound and uses each case's name as the gtest suffix. The
 * raw-header tests give strings straight to QspFindRawHeader to cover full and compact names, bare
 * LF line ends, bodies and cut-off input.
 */
#include "SIPClient/sip/routing/QspInboundRoute.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A received message as the parser reads it.
CQspSIPMessage Parse(const std::string& text) {
    // The length is passed explicitly, so the parser reads exactly the string's bytes and does not
    // depend on a terminating NUL.
    return CQspSIPMessage(text.c_str(), static_cast<uint32_t>(text.size()));
}

// Builds a minimal request with a fixed Call-ID. An empty toTag leaves To without a tag, which the
// cases use for requests that open something new, while a tag marks a request inside a dialog.
// cseqMethod defaults to the request method so the CSeq agrees with the start line.
std::string Request(const std::string& method, const std::string& toTag, const std::string& cseqMethod = "") {
    return method +
           " sip:bob@127.0.0.1 SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-1\r\n"
           "From: <sip:alice@127.0.0.1>;tag=a1\r\n"
           "To: <sip:bob@127.0.0.1>" +
           (toTag.empty() ? "" : ";tag=" + toTag) +
           "\r\n"
           "Call-ID: route-1@127.0.0.1\r\n"
           "CSeq: 1 " +
           (cseqMethod.empty() ? method : cseqMethod) +
           "\r\n"
           "Content-Length: 0\r\n\r\n";
}

// Every response has the same headers, CSeq INVITE and a fixed Call-ID, and only the status code
// changes, so in these cases the route follows the dialogKnown flag alone.
std::string Response(int status) {
    return "SIP/2.0 " + std::to_string(status) +
           " Whatever\r\n"
           "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-2\r\n"
           "From: <sip:bob@127.0.0.1>;tag=b1\r\n"
           "To: <sip:alice@127.0.0.1>;tag=a1\r\n"
           "Call-ID: route-2@127.0.0.1\r\n"
           "CSeq: 1 INVITE\r\n"
           "Content-Length: 0\r\n\r\n";
}

// One table row. name becomes the test-name suffix, dialogKnown is passed straight to
// QspRouteInbound, and route is the expected result.
struct TRouteCase {
    const char* name;
    std::string text;
    bool dialogKnown;
    EQspInboundRoute route;
};

class InboundRouteTest : public ::testing::TestWithParam<TRouteCase> {};

// The assertion that the text parsed comes first, so a broken fixture fails with the parser's
// reason instead of showing up as a wrong route.
TEST_P(InboundRouteTest, GoesWhereItsDialogAndMethodSay) {
    const CQspSIPMessage message = Parse(GetParam().text);
    ASSERT_FALSE(message.IsInvalid()) << message.GetInvalidReason();
    EXPECT_EQ(QspRouteInbound(message, GetParam().dialogKnown), GetParam().route);
}

// Names must be valid gtest identifiers, so each one is CamelCase without spaces. The table
// expects an untagged CANCEL of an unknown dialog to be refused, and an ACK of no dialog to be
// dropped without an answer.
INSTANTIATE_TEST_SUITE_P(
    Cases, InboundRouteTest,
    ::testing::Values(
        TRouteCase{"AnswerOfAKnownDialog", Response(180), true, EQspInboundRoute::eToDialog},
        TRouteCase{"AnswerToNothingOfOurs", Response(200), false, EQspInboundRoute::eDrop},
        TRouteCase{"NewInvite", Request("INVITE", ""), false, EQspInboundRoute::eNewDialog},
        TRouteCase{"NewOptions", Request("OPTIONS", ""), false, EQspInboundRoute::eNewDialog},
        TRouteCase{"NewNotify", Request("NOTIFY", ""), false, EQspInboundRoute::eNewDialog},
        TRouteCase{"ReInviteOfAKnownDialog", Request("INVITE", "b9"), true, EQspInboundRoute::eToDialog},
        TRouteCase{"ReInviteOfAnUnknownDialog", Request("INVITE", "b9"), false, EQspInboundRoute::eRefuseUnknownDialog},
        TRouteCase{"ByeOfAnUnknownDialog", Request("BYE", "b9"), false, EQspInboundRoute::eRefuseUnknownDialog},
        TRouteCase{"CancelOfAnUnknownDialog", Request("CANCEL", ""), false, EQspInboundRoute::eRefuseUnknownDialog},
        TRouteCase{"ByeOfAKnownDialog", Request("BYE", "b9"), true, EQspInboundRoute::eToDialog},
        TRouteCase{"AckOfNoDialog", Request("ACK", "b9"), false, EQspInboundRoute::eDrop},
        TRouteCase{"AckOfAKnownDialog", Request("ACK", "b9"), true, EQspInboundRoute::eToDialog},
        // A REFER is checked by the module in any case: outside a dialog it is refused there.
        TRouteCase{"ReferOfAKnownDialog", Request("REFER", "b9"), true, EQspInboundRoute::eRefer},
        TRouteCase{"ReferOfNoDialog", Request("REFER", ""), false, EQspInboundRoute::eRefer}),
    [](const ::testing::TestParamInfo<TRouteCase>& info) { return std::string(info.param.name); });

// The name matches in any letter case, and spaces and tabs on both sides of the colon are skipped.
// The Refer-To placed after the blank line must not be returned.
TEST(RawHeaderTest, FindsFullOrCompactNamesInTheHeaderBlockOnly) {
    const std::string text =
        "REFER sip:bob@h SIP/2.0\r\n"
        "Via: SIP/2.0/UDP h;branch=z9hG4bK-3\r\n"
        "refer-TO :\t <sips:carol@h>\r\n"
        "\r\n"
        "Refer-To: <sip:late@h>\r\n";
    std::string_view value;
    ASSERT_TRUE(QspFindRawHeader(text, "Refer-To", "r", &value));
    EXPECT_EQ(value, "<sips:carol@h>");

    // Bare LF line ends are accepted, and the compact name "r" is searched for alongside the full
    // name.
    const std::string compact = "REFER sip:bob@h SIP/2.0\nr: tel:+123\n\n";
    ASSERT_TRUE(QspFindRawHeader(compact, "Refer-To", "r", &value));
    EXPECT_EQ(value, "tel:+123");

    // Past the blank line is the body, not a header.
    const std::string bodyOnly = "REFER sip:bob@h SIP/2.0\r\nVia: x\r\n\r\nRefer-To: <sip:x@h>\r\n";
    // Input with no header line at all, whether empty or only a start line, gives false.
    EXPECT_FALSE(QspFindRawHeader(bodyOnly, "Refer-To", "r", &value));
    EXPECT_FALSE(QspFindRawHeader("", "Refer-To", "r", &value));
    EXPECT_FALSE(QspFindRawHeader("REFER sip:bob@h SIP/2.0", "Refer-To", "r", &value));
    // A header line cut off by the end of the datagram is read up to there.
    ASSERT_TRUE(QspFindRawHeader("X\r\nRefer-To: <sip:cut", "Refer-To", "r", &value));
    EXPECT_EQ(value, "<sip:cut");
}

// The scheme is the text before the first colon, found inside angle brackets or after a quoted
// display name, and it is lower-cased. Text with no colon, or with spaces in the scheme, gives an
// empty result.
TEST(RawHeaderTest, ReferToSchemeIsReadLowerCasedOrNotAtAll) {
    EXPECT_EQ(QspReferToScheme("<sip:carol@h>"), "sip");
    EXPECT_EQ(QspReferToScheme("\"Carol\" <SIPS:carol@h>"), "sips");
    EXPECT_EQ(QspReferToScheme("tel:+1234"), "tel");
    EXPECT_EQ(QspReferToScheme("<sip"), "");             // no colon
    EXPECT_EQ(QspReferToScheme("<s i p:carol@h>"), "");  // not a scheme
    EXPECT_EQ(QspReferToScheme(""), "");
}

}  // namespace
