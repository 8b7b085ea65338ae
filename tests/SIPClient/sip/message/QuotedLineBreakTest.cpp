// A quoted string never spans a line end (RFC 3261 25.1): a received one that does is
// refused with its reason, a fold inside one reads as a space, and no value we write puts a
// line break on the wire, so a peer cannot inject header lines through a challenge.
#include <gtest/gtest.h>

#include <string>

#include "SIPClient/sip/message/CQspSIPMessage.h"

namespace {

// Builds a 401 response to a REGISTER whose WWW-Authenticate Digest header carries params exactly
// as given, so any CR or LF in them falls inside that header.
std::string Challenge(const std::string& params) {
    return "SIP/2.0 401 Unauthorized\r\n"
           "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bKabc\r\n"
           "From: <sip:alice@127.0.0.1>;tag=1\r\nTo: <sip:alice@127.0.0.1>;tag=2\r\n"
           "Call-ID: reg@127.0.0.1\r\nCSeq: 2 REGISTER\r\n"
           "WWW-Authenticate: Digest " +
           params + "\r\nContent-Length: 0\r\n\r\n";
}

struct LineBreakCase {
    const char* name;
    std::string params;
};
// Names each case in test output by its name field alone.
void PrintTo(const LineBreakCase& c, std::ostream* os) { *os << c.name; }

class QuotedLineBreak : public ::testing::TestWithParam<LineBreakCase> {};

// Each instance puts a bare CR, LF or CRLF, or one that follows a backslash, inside a quoted
// challenge value. The message must come out invalid, with a reason that mentions the quoted
// string.
TEST_P(QuotedLineBreak, RefusesTheMessageWithItsReason) {
    const std::string text = Challenge(GetParam().params);
    CQspSIPMessage m(text.data(), static_cast<uint32_t>(text.size()));
    ASSERT_TRUE(m.IsInvalid());
    EXPECT_NE(std::string(m.GetInvalidReason()).find("quoted string"), std::string::npos) << m.GetInvalidReason();
}

INSTANTIATE_TEST_SUITE_P(
    SIPMessage, QuotedLineBreak,
    ::testing::Values(
        LineBreakCase{"NonceAcrossCRLF", "realm=\"r\", nonce=\"abc\r\nContact: <sip:evil@10.0.0.1>\r\nX: \"x\""},
        LineBreakCase{"OpaqueAcrossLF", "realm=\"r\", nonce=\"n\", opaque=\"o\nContact: <sip:evil@10.0.0.1>\""},
        LineBreakCase{"RealmAcrossCR", "realm=\"r\rContact: <sip:evil@10.0.0.1>\", nonce=\"n\""},
        LineBreakCase{"QopEscapedCR", "realm=\"r\", nonce=\"n\", qop=\"auth\\\r\nContact: x\""},
        LineBreakCase{"EscapedLF", "realm=\"r\", nonce=\"n\\\nContact: x\""}),
    [](const auto& info) { return std::string(info.param.name); });

// A CRLF followed by spaces inside the quoted realm is a fold, and it is read as a single space,
// giving "a b".
TEST(QuotedString, FoldInsideReadsAsOneSpace) {
    const std::string text = Challenge("realm=\"a\r\n  b\", nonce=\"n\"");
    CQspSIPMessage m(text.data(), static_cast<uint32_t>(text.size()));
    ASSERT_FALSE(m.IsInvalid()) << m.GetInvalidReason();
    ASSERT_NE(m.GetChallenge(false), nullptr);
    EXPECT_STREQ(m.GetChallenge(false)->realm.GetUTF8(), "a b");
}

// The nonce, the algorithm and the authorization realm are each set with a line break followed by
// text shaped like a header. None of those may appear as a new line in the written message, and
// the written text must parse again.
TEST(QuotedString, WrittenValuesNeverBreakTheLine) {
    CQspSIPMessage m(401);
    CQspSIPMessage::TDigestChallenge& c = m.EditChallenge(false);
    c.realm = "r";
    c.nonce = "abc\r\nContact: <sip:evil@10.0.0.1>";
    c.algorithm = "MD5\nX-Injected: 1";
    m.SetAuthorization("alice", "r\r\nX-Injected: 2", "n", "resp", "sip:127.0.0.1", "", "", "", "", "");
    m.m_strCallID = "c@h";
    char* buffer = nullptr;
    uint32_t length = 0;
    ASSERT_TRUE(m.Write(&buffer, &length));
    const std::string written(buffer, length);
    // Write allocates the text, and it is released here once copied into written.
    QspFreeSIPMessageText(buffer);
    EXPECT_EQ(written.find("\r\nContact:"), std::string::npos) << written;
    EXPECT_EQ(written.find("\r\nX-Injected:"), std::string::npos) << written;
    EXPECT_EQ(written.find("\nX-Injected:"), std::string::npos) << written;
    // What was written reads again, with the same headers.
    CQspSIPMessage again(written.data(), static_cast<uint32_t>(written.size()));
    EXPECT_FALSE(again.IsInvalid()) << again.GetInvalidReason();
}

}  // namespace
