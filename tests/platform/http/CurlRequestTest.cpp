// Requests as the helper makes them, against servers of the test's own on loopback: an https
// server is trusted only through the authority file handed over, and no redirect leads from
// https down to plain http, at whatever step of a chain it comes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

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
        const char* what;
        std::string url;
        const char* body;
        bool ok;
        const char* reply;
    } cases[] = {
        {"https to http", front.Url("/to-plain"), nullptr, false, ""},
        {"https to http with a form (307)", front.Url("/to-plain-307"), "Password=secret", false, ""},
        {"http to https, then down to http", plain.Url("/up"), nullptr, false, ""},
        {"https within https", front.Url("/to-https"), nullptr, true, "still secure"},
        {"http up to https, staying there", plain.Url("/up-and-stay"), nullptr, true, "still secure"},
    };
    for (const Case& c : cases) {
        bool ok = false;
        const vplat::HttpResult result = Get(c.url, front.AuthorityFile(), &ok, c.body);
        EXPECT_EQ(ok, c.ok) << c.what << ": " << result.error;
        EXPECT_EQ(result.body, c.reply) << c.what;
    }
    EXPECT_TRUE(downstairs.Requests().empty()) << downstairs.LastRequest();
}

}  // namespace
