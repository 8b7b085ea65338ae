/*
 * Calls the character helpers behind SIP URL handling directly, and compares their results with
 * exact expected bytes. The helpers cover per-part escaping, unescaping, byte classes read at one
 * position of a C string, quoted text and quoted pairs, skipping space before a separator, and
 * quoting header values.
 */
#include <gtest/gtest.h>

#include "SIPClient/app/text/QspSIPCharacters.h"

namespace {

// The part chooses the escape table. The port escapes even a letter, and the host escapes bytes
// past ASCII as lowercase hex. A part number outside the known ones, 42 or -1, falls back to the
// user table.
TEST(QspSIPCharacters, EscapingPerPart) {
    struct Case {
        const char* text;
        int part;
        const char* escaped;
    } cases[] = {
        {"a b", eQspURLUser, "a%20b"},
        {"a@b", eQspURLUser, "a%40b"},
        {"\xC3\xBC", eQspURLHost, "%c3%bc"},
        {"5060", eQspURLPort, "5060"},
        {"x", eQspURLPort, "%78"},
        // A header value holds only hnv-unreserved, unreserved and escapes (RFC 3261 25.1):
        // a strict reader ends the value at a bare "@" or ",", and one that does not unescape
        // misreads an escaped byte that could have stood as it is.
        {"a-b", eQspURLHeaders, "a-b"},
        {"a:b", eQspURLHeaders, "a:b"},
        {"c@h;to-tag=1", eQspURLHeaders, "c%40h%3bto-tag%3d1"},
        {"a,b&c", eQspURLHeaders, "a%2cb%26c"},
        {"/?:+$[]", eQspURLHeaders, "/?:+$[]"},
        {"-_.!~*'()", eQspURLHeaders, "-_.!~*'()"},
        {"%`\\\"<>{}#=; ", eQspURLHeaders, "%25%60%5c%22%3c%3e%7b%7d%23%3d%3b%20"},
        {"p;w", eQspURLPassword, "p%3bw"},
        {"v\"\\", eQspURLParameters, "v\"\\"},
        {"a;b", 42, "a;b"},  // unknown parts use the user table
        {"a;b", -1, "a;b"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(QspEscapeSIPURLPart(c.text, c.part).GetUTF8(), c.escaped) << c.text << " part " << c.part;
}

TEST(QspSIPCharacters, UnescapeDecodesOnlyCompleteEscapes) {
    // Only a '%' followed by two hex digits is decoded. Both %zz and a trailing %4 stay as they
    // are, and hex is accepted in either case.
    EXPECT_STREQ(QspUnescape("%41%zz%4").GetUTF8(), "A%zz%4");
    EXPECT_STREQ(QspUnescape("").GetUTF8(), "");
    EXPECT_STREQ(QspUnescape("a%2fb%2F").GetUTF8(), "a/b/");
    EXPECT_STREQ(QspUnescape("ab%00cd").GetUTF8(), "ab");  // a decoded NUL ends the text
}

TEST(QspSIPCharacters, QuotedTextAndPairs) {
    char b[3] = {0, 0, 0};
    // Walks every nonzero byte against the quoted-text set. That set is tab, LF, CR, space, '!',
    // 0x23 to 0x5B, 0x5D to 0x7E and every byte from 0x7F up, which leaves out '"' and '\'.
    for (int c = 1; c < 256; ++c) {
        b[0] = static_cast<char>(c);
        bool expected = c == 0x09 || c == 0x0A || c == 0x0D || c == 0x20 || c == 0x21 || (c >= 0x23 && c <= 0x5B) ||
                        (c >= 0x5D && c <= 0x7E) || c >= 0x7F;
        EXPECT_EQ(QspIsQuotedTextChar(b), expected) << c;
    }
    b[0] = 0;
    EXPECT_FALSE(QspIsQuotedTextChar(b));
    EXPECT_TRUE(QspIsQuotedPair("\\\""));
    EXPECT_TRUE(QspIsQuotedPair("\\\x7f"));
    EXPECT_FALSE(QspIsQuotedPair("\\"));  // backslash then NUL
    // The byte after a backslash may be at most 0x7F, so 0x80 is refused.
    EXPECT_FALSE(QspIsQuotedPair("\\\x80"));
    const char* p = "\\qrest";
    // Returns the escaped byte and moves the pointer past both bytes.
    EXPECT_EQ(QspTakeQuotedPair(&p), 'q');
    EXPECT_STREQ(p, "rest");
}

// '`' and '%' count as token bytes, while '(' is a mark but not a token byte. A param char may be
// a whole %xx escape, and a byte that is not a hex digit has the value 0.
TEST(QspSIPCharacters, ClassesAndEscapes) {
    EXPECT_TRUE(QspIsTokenChar("`"));
    EXPECT_TRUE(QspIsTokenChar("%"));
    EXPECT_FALSE(QspIsTokenChar("("));
    EXPECT_FALSE(QspIsAlphaNumeric("\xC3"));
    EXPECT_TRUE(QspIsMark("("));
    EXPECT_TRUE(QspIsParamChar("%2f"));
    EXPECT_FALSE(QspIsParamChar("%2"));  // stops at the NUL, reads no further
    EXPECT_FALSE(QspIsParamChar(";"));
    EXPECT_TRUE(QspIsHeaderChar("?"));
    EXPECT_EQ(QspHexDigitValue('f'), 15);
    EXPECT_EQ(QspHexDigitValue('g'), 0);
    EXPECT_EQ(QspDecodeEscaped("%4a"), 'J');
}

TEST(QspSIPCharacters, SkipSpaceBeforeKeepsPositionOnlyAtTheSeparator) {
    const char* text = " \t;x";
    const char* p = text;
    EXPECT_TRUE(QspSkipSpaceBefore(&p, ';'));
    // Offset 2 is the ';' itself, after one space and one tab.
    EXPECT_EQ(p, text + 2);
    text = "  x";
    p = text;
    EXPECT_FALSE(QspSkipSpaceBefore(&p, ';'));
    EXPECT_EQ(p, text);
}

// Here quoting happens when forced, or when the value is empty or holds a quote, a backslash or a
// control byte. Each quote, backslash and control byte then gets a backslash before it.
TEST(QspSIPCharacters, QuoteHeaderValue) {
    EXPECT_STREQ(QspQuoteHeaderValue("abc", false).GetUTF8(), "abc");
    EXPECT_STREQ(QspQuoteHeaderValue("abc", true).GetUTF8(), "\"abc\"");
    EXPECT_STREQ(QspQuoteHeaderValue("", false).GetUTF8(), "\"\"");
    EXPECT_STREQ(QspQuoteHeaderValue("a\"b\\c", false).GetUTF8(), "\"a\\\"b\\\\c\"");
    EXPECT_STREQ(QspQuoteHeaderValue("a\x01", false).GetUTF8(), "\"a\\\x01\"");
}

}  // namespace
