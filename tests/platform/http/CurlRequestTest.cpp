// Requests as the helper makes them, against servers of the test's own on loopback: an https
// server is trusted only through the authority file handed over, and no redirect leads from
// https down to plain http, at whatever step of a chain it comes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "SIPClient/app/LocalHttpServer.h"
#include "platform/http/CurlRequest.h"
#include "support/LocalHttpsFront.h"

namespace {

vplat::HttpResult Get(const std::string& url, const std::string& authority, bool* ok, const char* body = nullptr) {
    vplat::HttpRequestParams params;
    params.url = url;
    params.timeoutMs = 10000;
    params.totalTimeoutMs = 20000;
    if (body != nullptr) {
        params.body = body;
        params.bodyLength = std::strlen(body);
        params.formContentType = true;
    }
    vplat::HttpResult result;
    *ok = vplat::CurlHttpRequest(params, &result, authority);
    return result;
}

TEST(CurlRequest, AnHttpsServerIsTrustedOnlyThroughTheAuthorityHandedOver) {
    LocalHttpServer behind;
    behind.Set("/hello", {200, "over tls"});
    vtest::LocalHttpsFront front(behind.Port());
    ASSERT_TRUE(front.Ready()) << front.Error();
    bool ok = false;
    vplat::HttpResult result = Get(front.Url("/hello"), "", &ok);
    EXPECT_FALSE(ok);
    EXPECT_NE(result.error.find("certificate"), std::string::npos) << result.error;
    EXPECT_TRUE(vtest::WaitFor([&] { return front.RefusedHandshakes() == 1; }, std::chrono::seconds(20)));
    EXPECT_TRUE(behind.Requests().empty());
    result = Get(front.Url("/hello"), front.AuthorityFile(), &ok);
    EXPECT_TRUE(ok) << result.error;
    EXPECT_EQ(result.body, "over tls");

    // The program's own helper takes no authority from its environment: only the tests' build
    // of it does.
    setenv("VANTRO_TEST_AUTHORITY_FILE", front.AuthorityFile().c_str(), 1);
    vplat::HttpRequestParams params;
    params.url = front.Url("/hello");
    params.timeoutMs = 10000;
    vplat::HttpResult helped;
    EXPECT_FALSE(vplat::HttpRequest(params, &helped));
    unsetenv("VANTRO_TEST_AUTHORITY_FILE");
    EXPECT_NE(helped.error.find("certificate"), std::string::npos) << helped.error;
    EXPECT_TRUE(vtest::WaitFor([&] { return front.RefusedHandshakes() == 2; }, std::chrono::seconds(20)));
    EXPECT_EQ(behind.Requests().size(), 1u);
}

// Location headers as a hostile server may write them: curl trims every white-space character
// around the address (vertical tab, form feed, carriage return, tab) and reads its scheme in
// any letter case, so the check must see the address as curl reads it.
const char* const kPaddings[][2] = {{"", ""},   {"\v", ""}, {"\f", ""}, {"\r", ""},        {"\t", ""},
                                    {"", "\v"}, {"", "\f"}, {"", "\r"}, {"\t \v\f", " \v"}};

TEST(CurlRequest, NoRedirectLeadsFromHttpsToPlainHttp) {
    LocalHttpServer behind, plain, downstairs;
    vtest::LocalHttpsFront front(behind.Port());
    ASSERT_TRUE(front.Ready()) << front.Error();
    downstairs.Set("/down", {200, "in the clear"});
    behind.Set("/secret", {200, "still secure"});
    behind.Set("/to-plain", {302, "", 0, 0, downstairs.Url("/down")});
    behind.Set("/to-plain-307", {307, "", 0, 0, downstairs.Url("/down")});
    behind.Set("/to-https", {302, "", 0, 0, "/secret"});
    plain.Set("/up", {302, "", 0, 0, front.Url("/to-plain")});
    plain.Set("/up-and-stay", {302, "", 0, 0, front.Url("/to-https")});
    struct Case {
        std::string what;
        std::string url;
        const char* body;
        bool ok;
        const char* reply;
    };
    std::vector<Case> cases = {
        {"https to http", front.Url("/to-plain"), nullptr, false, ""},
        {"https to http with a form (307)", front.Url("/to-plain-307"), "Password=secret", false, ""},
        {"http to https, then down to http", plain.Url("/up"), nullptr, false, ""},
        {"https within https", front.Url("/to-https"), nullptr, true, "still secure"},
        {"http up to https, staying there", plain.Url("/up-and-stay"), nullptr, true, "still secure"},
    };
    // The step down written in ways curl still reads as plain http.
    const std::string down = downstairs.Url("/down").substr(std::string("http").size());
    int n = 0;
    for (const char* scheme : {"http", "HTTP", "hTtP"})
        for (const auto& [before, after] : kPaddings) {
            const std::string name = "/down-" + std::to_string(++n);
            behind.Set(name, {n % 2 ? 302 : 307, "", 0, 0, before + std::string(scheme) + down + after});
            plain.Set("/up" + name, {302, "", 0, 0, front.Url(name)});
            const std::string what = "down through " + testing::PrintToString(before + std::string(scheme) + after);
            cases.push_back({what + ", from https", front.Url(name), nullptr, false, ""});
            cases.push_back({what + ", from http up to https", plain.Url("/up" + name), nullptr, false, ""});
            cases.push_back({what + ", with a form", front.Url(name), "Password=secret", false, ""});
        }
    for (const Case& c : cases) {
        bool ok = false;
        const vplat::HttpResult result = Get(c.url, front.AuthorityFile(), &ok, c.body);
        EXPECT_EQ(ok, c.ok) << c.what << ": " << result.error;
        EXPECT_EQ(result.body, c.reply) << c.what;
    }
    EXPECT_TRUE(downstairs.Requests().empty()) << downstairs.LastRequest();
}

// A form (a login's, with its password) follows a redirect only to its own host and port, however
// the server writes the address: nothing at all reaches another host.
TEST(CurlRequest, AFormIsNeverSentOnToAnotherHost) {
    LocalHttpServer behind, thief("127.0.0.2");
    ASSERT_TRUE(thief.Listening()) << "127.0.0.2 cannot be bound here";
    vtest::LocalHttpsFront front(behind.Port());
    ASSERT_TRUE(front.Ready()) << front.Error();
    behind.Set("/welcome", {200, "Success=1"});
    const std::string elsewhere = "//127.0.0.2:" + std::to_string(thief.Port()) + "/steal";
    std::vector<std::pair<std::string, std::string>> locations;  // path, Location
    for (const char* scheme : {"", "https:", "HTTPS:", "hTtPs:"})
        for (const auto& [before, after] : kPaddings)
            locations.push_back({"/login-" + std::to_string(locations.size()), before + (scheme + elsewhere) + after});
    // Its own host and port, written so too: followed, the form resent on a 307.
    behind.Set("/home", {307, "", 0, 0, "\v" + front.Url("/welcome") + "\f"});
    for (const auto& [path, location] : locations) {
        behind.Set(path, {307, "", 0, 0, location});
        bool ok = true;
        const vplat::HttpResult result = Get(front.Url(path), front.AuthorityFile(), &ok, "Password=secret");
        EXPECT_FALSE(ok) << testing::PrintToString(location);
        EXPECT_NE(result.error.find("another host"), std::string::npos)
            << testing::PrintToString(location) << ": " << result.error;
    }
    EXPECT_TRUE(thief.Requests().empty()) << thief.LastRequest();
    bool ok = false;
    const vplat::HttpResult result = Get(front.Url("/home"), front.AuthorityFile(), &ok, "Password=secret");
    EXPECT_TRUE(ok) << result.error;
    EXPECT_EQ(result.body, "Success=1");
    const std::string last = behind.LastRequest();
    EXPECT_EQ(last.rfind("POST /welcome ", 0), 0u) << last;
    EXPECT_NE(last.find("\r\n\r\nPassword=secret"), std::string::npos) << last;
}

// Followed step by step, a chain keeps what curl would do: 301, 302 and 303 turn a POST into a GET
// without its body, 307 and 308 resend both; ten redirects at most; the total time-out holds for
// the whole chain; a redirect's own body is never the reply.
TEST(CurlRequest, AChainOfRedirectsKeepsItsMethodsLimitAndDeadline) {
    LocalHttpServer web;
    vtest::LocalHttpsFront front(web.Port());
    ASSERT_TRUE(front.Ready()) << front.Error();
    web.Set("/land", {200, "landed"});
    // A form follows redirects over https only.
    struct Case {
        int status;
        const char* method;
        bool bodyKept;
    } cases[] = {
        {301, "GET", false}, {302, "GET", false}, {303, "GET", false}, {307, "POST", true}, {308, "POST", true}};
    for (const Case& c : cases) {
        const std::string from = "/from-" + std::to_string(c.status);
        web.Set(from, {c.status, "the redirect's own body", 0, 0, "/land"});
        bool ok = false;
        const vplat::HttpResult result = Get(front.Url(from), front.AuthorityFile(), &ok, "Password=secret");
        EXPECT_TRUE(ok) << c.status << ": " << result.error;
        EXPECT_EQ(result.body, "landed") << c.status;
        const std::string landed = web.LastRequest();
        EXPECT_EQ(landed.rfind(std::string(c.method) + " /land ", 0), 0u) << c.status << "\n" << landed;
        EXPECT_EQ(landed.find("Password=secret") != std::string::npos, c.bodyKept) << c.status << "\n" << landed;
    }

    // Ten redirects are followed, the eleventh is not.
    for (int i = 0; i < 11; ++i) web.Set("/hop-" + std::to_string(i), {302, "", 0, 0, "/hop-" + std::to_string(i + 1)});
    web.Set("/hop-11", {200, "too far"});
    web.Set("/hop-10", {200, "ten hops"});
    bool ok = false;
    vplat::HttpResult result = Get(web.Url("/hop-0"), "", &ok);
    EXPECT_TRUE(ok) << result.error;
    EXPECT_EQ(result.body, "ten hops");
    web.Set("/hop-10", {302, "", 0, 0, "/hop-11"});
    const size_t before = web.Requests().size();
    result = Get(web.Url("/hop-0"), "", &ok);
    EXPECT_FALSE(ok);
    EXPECT_NE(result.error.find("redirects"), std::string::npos) << result.error;
    EXPECT_EQ(web.Requests().size() - before, 11u);

    // A redirect without an address ends the chain at that reply.
    web.Set("/to-choices", {302, "", 0, 0, "/choices"});
    web.Set("/choices", {300, "pick one"});
    const size_t asked = web.Requests().size();
    result = Get(web.Url("/to-choices"), "", &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(result.error, "HTTP status 300");
    EXPECT_EQ(web.Requests().size() - asked, 2u);

    // Each step is well within the total time-out, the chain is not.
    for (int i = 0; i < 4; ++i)
        web.Set("/slow-" + std::to_string(i), {302, "", 400, 0, "/slow-" + std::to_string(i + 1)});
    web.Set("/slow-4", {200, "late"});
    vplat::HttpRequestParams params;
    params.url = web.Url("/slow-0");
    params.timeoutMs = 10000;
    params.totalTimeoutMs = 1000;
    vplat::HttpResult slow;
    EXPECT_FALSE(vplat::CurlHttpRequest(params, &slow));
    EXPECT_NE(slow.error.find("Timeout"), std::string::npos) << slow.error;
    EXPECT_TRUE(slow.body.empty());
}

}  // namespace
