// Macro expansion in URLs and bodies taken from settings.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "LocalHttpServer.h"
#include "Lb/LbUtils/CLbSHA1.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/http/QspHttpRequest.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SettingsFixture.h"

namespace {

// Each test gets a fresh store from the fixture, so values set here do not carry into other tests.
class UrlMacros : public SettingsFixture {};

// Checks the shape of a SHA-1 hex digest: exactly 40 characters, each a digit or a lowercase
// letter from a to f.
bool IsLowerHex40(const std::string& s) {
    if (s.size() != 40) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c)) && (c < 'a' || c > 'f')) return false;
    return true;
}

TEST_F(UrlMacros, EachMacroExpandsWithEscapedValues) {
    // Username holds a blank, & and %, each of which must come out escaped. Minus holds the
    // largest 32-bit value, which must print unsigned.
    Load(
        "[settings]\n"
        "Port=5070\n"
        "Minus=4294967295\n"
        "[general]\n"
        "Username=\"ann b&c%d\"\n"
        "Macro=\"$NAT$\"\n"
        "Nested=\"$string:general:Username$\"\n");
    QspSetSettingPassword(CLbString("general:Password"), CLbString("p$w&rd"), false);

    struct Case {
        const char* text;
        uint32_t nat;
        const char* expected;
    } cases[] = {
        {"", 3, ""},
        {"n=$NAT$&m=$NAT$", 3, "n=3&m=3"},
        {"n=$nat$", 3, "n=$nat$"},  // the name is case-sensitive
        {"p=$dword:settings:Port$", 0, "p=5070"},
        {"p=$dword:settings:Minus$", 0, "p=4294967295"},
        {"p=$dword:settings:Unset$", 0, "p=0"},
        {"u=$string:general:Username$", 0, "u=ann%20b%26c%25d"},
        {"u=$string:general:Unset$;", 0, "u=;"},
        {"w=$password:general:Password$", 0, "w=p%24w%26rd"},
        {"w=$password:general:Unset$", 0, "w="},
        // A value holding a macro is inserted with its "$" escaped and never expanded.
        {"v=$string:general:Macro$", 9, "v=%24NAT%24"},
        {"v=$string:general:Nested$", 0, "v=%24string%3ageneral%3aUsername%24"},
        // An unclosed macro and what follows it stay as written.
        {"a=$dword:settings:Port$&b=$string:general:Username", 0, "a=5070&b=$string:general:Username"},
        {"$dword:settings:Port$$dword:settings:Port$", 0, "50705070"},
    };
    // The second argument is what $NAT$ becomes. A missing dword setting gives 0, and a missing
    // string or password gives empty text.
    for (const Case& c : cases)
        EXPECT_STREQ(QspExpandURLMacros(CLbString(c.text), c.nat).GetUTF8(), c.expected) << c.text;
}

// "$string:" reads any setting, so it must not read the ones that hold secrets: those travel
// only through "$password:" and "$cookies$", which the https rules watch for.
TEST_F(UrlMacros, StringNeverYieldsAPasswordOrASessionCookie) {
    // $string: yields empty text for general:Password, for custom_login:BurrowsPassWord, for any
    // value stored through the password setter whichever last argument was used, and for the
    // cookies section. Plain settings still expand.
    Load(
        "[general]\n"
        "Password=inifile\n"
        "Username=ann\n"
        "[custom_login]\n"
        "BurrowsPassWord=relay\n"
        "[cookies]\n"
        "cookie1=session\n"
        "[settings]\n"
        "Plain=shown\n");
    QspSetSettingPassword(CLbString("settings:Secret"), CLbString("enciphered"), false);
    QspSetSettingPassword(CLbString("settings:InMemory"), CLbString("memory"), true);
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"p=$string:general:Password$", "p="},
        {"p=$string:custom_login:BurrowsPassWord$", "p="},
        {"p=$string:settings:Secret$", "p="},
        {"p=$string:settings:InMemory$", "p="},
        {"c=$string:cookies:cookie1$", "c="},
        {"u=$string:general:Username$&s=$string:settings:Plain$", "u=ann&s=shown"},
        {"p=$password:general:Password$", "p=inifile"},
    };
    // The same INI password is still reachable through $password:, so only $string: is blocked.
    for (const Case& c : cases) EXPECT_STREQ(QspExpandURLMacros(CLbString(c.text), 0).GetUTF8(), c.expected) << c.text;
}
// The name between "language_" and the final ".ini" is used, with the prefix matched in any case.
// An absent setting, "Default", an empty name or a missing prefix gives "default".
TEST_F(UrlMacros, LanguageMacroNamesTheChosenFile) {
    struct Case {
        const char* setting;  // null: never chosen
        const char* expected;
    } cases[] = {
        {nullptr, "default"},
        {"Default", "default"},
        {"language_German.ini", "German"},
        {"LANGUAGE_pt.br.ini", "pt.br"},  // only the part from the last dot goes
        {"language_.ini", "default"},
        {"french.ini", "default"},
    };
    for (const Case& c : cases) {
        // Cases run in order on one store; the null case deletes the setting so it is absent
        // rather than empty.
        if (c.setting) QspSetSettingString(CLbString("language:ini_file"), CLbString(c.setting), false);
        else QspDeleteSetting(CLbString("language:ini_file"));
        EXPECT_STREQ(QspExpandURLMacros(CLbString("l=$language$"), 0).GetUTF8(),
                     (std::string("l=") + c.expected).c_str())
            << (c.setting ? c.setting : "(unset)");
    }
}

// Two macros in one text and a separate call must agree, so the ID is the same across calls.
TEST_F(UrlMacros, ComputerIdIsASaltedDigestOfTheMachineId) {
    CLbString id = QspGetComputerId();
    EXPECT_TRUE(IsLowerHex40(id.GetUTF8())) << id.GetUTF8();
    EXPECT_STREQ(QspExpandURLMacros(CLbString("c=$computerid$&d=$computerid$"), 0).GetUTF8(),
                 (std::string("c=") + id.GetUTF8() + "&d=" + id.GetUTF8()).c_str());

    // Different machines differ, and the published digest is not the plain hash of the id.
    CLbString a = QspComputerIdFromMachineId(CLbString("0123456789abcdef0123456789abcdef"));
    CLbString b = QspComputerIdFromMachineId(CLbString("0123456789abcdef0123456789abcdee"));
    EXPECT_NE(a, b);
    // Reset, Write of all 32 bytes, Flush, then GetDigestHex gives the unsalted digest of the same
    // id, which the computed ID must not equal.
    CLbSHA1 plain;
    plain.Reset();
    plain.Write("0123456789abcdef0123456789abcdef", 32, nullptr);
    plain.Flush();
    CLbString plainHex;
    plain.GetDigestHex(plainHex);
    EXPECT_NE(a, plainHex);
}

// Cookies are read as cookie1, cookie2 and so on, stopping at the first missing one, so cookie4
// after the missing cookie3 is not sent. Values are escaped in lowercase hex, and with no cookies
// $cookies$ is simply removed.
TEST_F(UrlMacros, CookieQueryStopsAtTheFirstEmptyCookie) {
    EXPECT_TRUE(QspBuildCookieQuery().IsEmpty());
    EXPECT_STREQ(QspExpandCookiesMacro(CLbString("x?a=1$cookies$")).GetUTF8(), "x?a=1");

    QspSetSettingPassword(CLbString("cookies:cookie1"), CLbString("s=1&t"), false);
    QspSetSettingPassword(CLbString("cookies:cookie2"), CLbString("two"), false);
    QspSetSettingPassword(CLbString("cookies:cookie4"), CLbString("after a gap"), false);
    EXPECT_STREQ(QspBuildCookieQuery().GetUTF8(), "&cookie1=s%3d1%26t&cookie2=two");

    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"u?a=1$cookies$", "u?a=1&cookie1=s%3d1%26t&cookie2=two"},
        {"u?$cookies$$cookies$", "u?&cookie1=s%3d1%26t&cookie2=two&cookie1=s%3d1%26t&cookie2=two"},
        {"u?a=1$COOKIES$", "u?a=1$COOKIES$"},  // found, but only the exact spelling is replaced
        {"u?a=1", "u?a=1"},
    };
    for (const Case& c : cases) EXPECT_STREQ(QspExpandCookiesMacro(CLbString(c.text)).GetUTF8(), c.expected) << c.text;

    // A plug-in names its own cookie settings.
    QspSetSettingString(CLbString("settings:plugin"), CLbString("plugin:c"), false);
    // With settings:plugin set to "plugin:c", cookie names are that prefix plus the number, and
    // cookies:cookie2 is no longer read.
    QspSetSettingPassword(CLbString("plugin:c1"), CLbString("mine"), false);
    EXPECT_STREQ(QspBuildCookieQuery().GetUTF8(), "&cookie1=mine");
}

// URL macros expand first and $cookies$ after. The request line proves the HTTP layer sends the
// escaped forms without decoding or escaping them again.
TEST_F(UrlMacros, InsertedValuesArriveIntactAtTheServer) {
    LocalHttpServer server;
    server.Set("/q", {200, "ok", 0});
    Load("[general]\nUsername=\"a&b%c=d e\"\n");
    QspSetSettingPassword(CLbString("cookies:cookie1"), CLbString("k%1&"), false);
    CLbString url = QspExpandCookiesMacro(
        QspExpandURLMacros(CLbString(server.Url("/q?u=$string:general:Username$&n=$NAT$$cookies$").c_str()), 4));

    unsigned char* reply = nullptr;
    uint32_t length = 0;
    ASSERT_TRUE(QspHttpRequest(url, nullptr, 0, &reply, &length, 5000, false, nullptr, nullptr));
    // The reply is heap memory the caller frees, even though only the request is checked.
    LbHeapFree(&reply);
    std::string request = server.LastRequest();
    // rfind with position 0 matches only at the start, so this checks the request begins with
    // exactly this line.
    EXPECT_EQ(request.rfind("GET /q?u=a%26b%25c%3dd%20e&n=4&cookie1=k%251%26 HTTP/1.0\r\n", 0), 0u) << request;
}

}  // namespace
