// The request texts of the web requests: name split, form escaping, query split, session id,
// and the rules that decide where a password may go.
#include <gtest/gtest.h>

#include <string>

#include "SIPClient/app/http/QspHTTPForm.h"

namespace {

// Compares text as UTF-8 std::string rather than as CLbString objects.
std::string S(const CLbString& s) { return s.GetUTF8(); }

// Cases: with a comma, the name is read as "last, first" and only the first comma splits ("a,b,c"
// gives last "a", first "b,c"). Without a comma, the final word is the last name and the rest is
// the first name. One word fills only the first name. Surrounding whitespace is trimmed.
TEST(HTTPForm, SplitsFullNames) {
    struct Case {
        const char* full;
        const char* first;
        const char* last;
    } cases[] = {
        {"Smith, John", "John", "Smith"},
        {"  Smith ,  John  ", "John", "Smith"},
        {"John  Paul Smith", "John Paul", "Smith"},
        {"\tJohn   Smith\n", "John", "Smith"},
        {"Madonna", "Madonna", ""},
        {"a,b,c", "b,c", "a"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        // Preset to "x" and "y" so empty results prove that both outputs are overwritten.
        CLbString first("x"), last("y");
        QspSplitFullName(CLbString(c.full), &first, &last);
        EXPECT_EQ(S(first), c.first) << c.full;
        EXPECT_EQ(S(last), c.last) << c.full;
    }
}

// Letters, digits and "-_.~" pass unchanged; every other byte becomes "%" and two lowercase hex
// digits, so "&" gives %26, "=" gives %3d, a space gives %20 (not "+"), and each byte of UTF-8 "é"
// is escaped.
TEST(HTTPForm, EscapedValuesCannotAddOrBendAField) {
    struct Case {
        const char* value;
        const char* escaped;
    } cases[] = {
        {"plain-Text_1.~", "plain-Text_1.~"},
        {"a&NAT=7", "a%26NAT%3d7"},
        {"1+1 %", "1%2b1%20%25"},
        {"\xC3\xA9", "%c3%a9"},
    };
    for (const Case& c : cases) EXPECT_EQ(S(QspEscapeFormValue(CLbString(c.value))), c.escaped) << c.value;
}

// The query, led by "&", goes in front of the existing body; a URL without "?" leaves both strings
// as they were.
TEST(HTTPForm, QuerySplitMovesTheQueryToTheFrontOfTheBody) {
    CLbString url("http://host/create?brand=3&x=1"), body("&SecurityID=9");
    QspSplitQuery(&url, &body);
    EXPECT_EQ(S(url), "http://host/create");
    EXPECT_EQ(S(body), "&brand=3&x=1&SecurityID=9");

    CLbString plain("http://host/create"), same("&a=1");
    QspSplitQuery(&plain, &same);
    EXPECT_EQ(S(plain), "http://host/create");
    EXPECT_EQ(S(same), "&a=1");
}

// "$sessionID$" matches in any case. The id is form-escaped before insertion, so "&", "$" and ":"
// become %26, %24 and %3a and cannot form a new field or macro.
TEST(HTTPForm, SessionIdIsInsertedAsAValueOnly) {
    EXPECT_EQ(S(QspInsertSessionId(CLbString("https://h/p?s=$sessionID$&t=$sessionid$"), CLbString("ab12"))),
              "https://h/p?s=ab12&t=ab12");
    // A hostile id can neither start a macro nor add a field.
    EXPECT_EQ(S(QspInsertSessionId(CLbString("https://h/p?s=$sessionID$"), CLbString("x&$password:p$"))),
              "https://h/p?s=x%26%24password%3ap%24");
    // The id is the value of a "SessionID=" line; without such a line the result is empty.
    EXPECT_EQ(S(QspReadSessionId("Balance=3\r\nSessionID=abc\r\n")), "abc");
    EXPECT_EQ(S(QspReadSessionId("Balance=3\r\n")), "");
}

// Loopback means a dotted 127.x.x.x, "localhost" in any case, or [::1], judged on the real host:
// user info before "@" is skipped, while a query, a fragment or a longer host name does not count.
// Short forms such as 127.1, other schemes and URLs with no scheme are not loopback.
TEST(HTTPForm, LoopbackHostsAreFoundAsTheRequestLibraryFindsThem) {
    struct Case {
        const char* url;
        bool loopback;
    } cases[] = {
        {"http://127.0.0.1:8080/x", true},
        {"http://127.9.9.9/", true},
        {"https://localhost/x", true},
        {"HTTP://LocalHost:99", true},
        {"http://[::1]:99/p", true},
        {"http://user:pw@127.0.0.1/p", true},
        {"http://127.0.0.1@evil.example/p", false},
        {"http://127.0.0.1.evil.example/p", false},
        {"http://evil.example/?host=127.0.0.1", false},
        {"http://evil.example#@127.0.0.1/", false},
        {"http://127.1/p", false},
        {"http://[::1].evil.example/", false},
        {"ftp://127.0.0.1/p", false},
        {"127.0.0.1/p", false},
    };
    for (const Case& c : cases) EXPECT_EQ(QspIsLoopbackURL(CLbString(c.url)), c.loopback) << c.url;
}

// An empty result means allowed; otherwise it holds the reason. From the table: a form password
// needs POST and either https or loopback. A "$password$" macro is allowed only in the query of an
// https POST, never in the path, with the macro name matched in any case. "$cookies$" and
// "$sessionID$" need https or loopback.
TEST(HTTPForm, PasswordsTravelOnlyInPostBodiesOverHttpsOrLoopback) {
    struct Case {
        const char* raw;
        const char* sent;
        bool post;
        bool formPassword;
        bool allowed;
    } cases[] = {
        {"http://evil.example/b", "http://evil.example/b", true, false, true},
        {"http://evil.example/b", "http://evil.example/b", true, true, false},
        {"https://example.com/b", "https://example.com/b", true, true, true},
        {"http://127.0.0.1:81/b", "http://127.0.0.1:81/b", true, true, true},
        {"https://example.com/b?x=1", "https://example.com/b?x=1", false, true, false},
        {"https://example.com/b?p=$password:a$", "https://example.com/b?p=s", true, false, true},
        {"http://example.com/b?p=$password:a$", "http://example.com/b?p=s", true, false, false},
        {"https://example.com/$password:a$/b", "https://example.com/s/b", true, false, false},
        {"https://example.com/b?p=$password:a$", "https://example.com/b?p=s", false, false, false},
        {"https://example.com/b?u=$string:a$", "https://example.com/b?u=s", false, false, true},
        // The macro's name in another case still counts.
        {"http://example.com/b?p=$PASSWORD:a$", "http://example.com/b?p=s", true, false, false},
        // Session cookies and keys may go in a query, but only over https or to loopback.
        {"http://example.com/b?x=1$cookies$", "http://example.com/b?x=1&cookie1=s", false, false, false},
        {"https://example.com/b?x=1$cookies$", "https://example.com/b?x=1&cookie1=s", false, false, true},
        {"http://127.0.0.1:81/b?x=1$cookies$", "http://127.0.0.1:81/b?x=1&cookie1=s", false, false, true},
        {"http://example.com/b?s=$sessionID$", "http://example.com/b?s=k", false, false, false},
    };
    for (const Case& c : cases) {
        // Both the URL with its macros (raw) and the expanded URL (sent) are passed, together with
        // the method and whether the form carries a password.
        const CLbString reason = QspCheckPasswordRequest(CLbString(c.raw), CLbString(c.sent), c.post, c.formPassword);
        EXPECT_EQ(reason.IsEmpty(), c.allowed) << c.raw << (c.post ? " POST" : " GET");
    }
    // A URL opened rather than requested has no method or form: a password macro needs https,
    // while cookies and a session id need https or loopback.
    EXPECT_TRUE(
        QspCheckPasswordInOpenedURL(CLbString("https://h/?p=$password:a$"), CLbString("https://h/?p=s")).IsEmpty());
    EXPECT_FALSE(
        QspCheckPasswordInOpenedURL(CLbString("http://h/?p=$password:a$"), CLbString("http://h/?p=s")).IsEmpty());
    EXPECT_TRUE(QspCheckPasswordInOpenedURL(CLbString("http://h/?u=1"), CLbString("http://h/?u=1")).IsEmpty());
    EXPECT_FALSE(QspCheckPasswordInOpenedURL(CLbString("http://h/?c=$cookies$"), CLbString("http://h/?c=s")).IsEmpty());
    EXPECT_TRUE(QspCheckPasswordInOpenedURL(CLbString("http://127.0.0.1:8080/?s=$sessionid$"),
                                            CLbString("http://127.0.0.1:8080/?s=k"))
                    .IsEmpty());
    // Answers that carry settings come only over https or from loopback.
    for (const char* url : {"https://example.com/p", "http://127.0.0.1:8080/p", "http://[::1]/p"})
        EXPECT_TRUE(QspCheckSettingsSource(CLbString(url)).IsEmpty()) << url;
    // "127.0.0.1.example.com" is a non-loopback host, so plain http to it is refused as a settings
    // source.
    for (const char* url : {"http://example.com/p", "http://127.0.0.1.example.com/p", "ftp://example.com/p"})
        EXPECT_FALSE(QspCheckSettingsSource(CLbString(url)).IsEmpty()) << url;
    // Refused even when the sent URL still holds the unexpanded macro.
    EXPECT_FALSE(QspCheckPasswordInOpenedURL(CLbString("http://h/?s=$sessionid$"), CLbString("http://h/?s=$sessionid$"))
                     .IsEmpty());
}

}  // namespace
