// Where a request may be redirected, judged on the next address as libcurl reads it.
#include "platform/http/CurlRedirect.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each case gives the first address, whether an earlier step was https, whether a form body goes
// along, the next address, and a piece of the expected reason.
TEST(CurlRedirect, AFormStaysOnItsOwnHostAndNoStepLeadsDownToPlainHttp) {
    constexpr bool kForm = true, kGet = false;
    struct Case {
        const char* first;
        // When true, an https step came earlier in the chain, so http to http is refused as a step
        // down even though the first address is plain http.
        bool sawHttps;
        bool body;
        const char* next;
        const char* refusal;  // a part of the reason; null: followed
    } cases[] = {
        {"https://login.example/a", false, kForm, "https://login.example/b", nullptr},
        {"https://LOGIN.example/a", false, kForm, "HTTPS://login.EXAMPLE:443/b", nullptr},
        {"http://127.0.0.1:8080/a", false, kGet, "http://127.0.0.1:8080/b", nullptr},
        {"https://[::1]:8443/a", false, kForm, "https://[::1]:8443/b", nullptr},
        {"https://login.example/a", false, kForm, "https://evil.example/b", "another host"},
        {"https://login.example/a", false, kForm, "https://login.example:8443/b", "another host"},
        {"https://login.example/a", false, kForm, "https://login.example@evil.example/b", "another host"},
        {"https://login.example/a", false, kForm, "https://evil.example#@login.example/", "another host"},
        {"https://login.example/a", false, kForm, "https://[::1]/b", "another host"},
        {"https://login.example/a", false, kForm, "https://login.example:99999999999/b", "cannot be read"},
        {"https://login.example/a", false, kForm, "", "cannot be read"},
        {"not a url", false, kForm, "https://login.example/b", "own address"},
        // Without a form any host will do, but never a step down from https.
        {"https://login.example/a", false, kGet, "https://elsewhere.example/b", nullptr},
        {"https://login.example/a", false, kGet, "http://login.example/b", "https to plain http"},
        {"https://login.example/a", false, kGet, "HTTP://login.example/b", "https to plain http"},
        {"http://login.example/a", false, kGet, "https://login.example/b", nullptr},
        {"http://login.example/a", true, kGet, "http://login.example/b", "https to plain http"},
        {"http://login.example/a", false, kForm, "http://login.example/b", "plain http"},
        {"https://login.example/a", false, kGet, "ftp://login.example/b", "protocol"},
        {"https://login.example/a", false, kGet, "ldap://login.example/b", "protocol"},
    };
    for (const Case& c : cases) {
        // Returns null when the redirect may be followed, otherwise a text giving the reason.
        const char* why = vplat::RedirectRefusal(c.first, c.sawHttps, c.body, c.next);
        const std::string what = std::string(c.first) + " -> " + c.next;
        if (c.refusal == nullptr) {
            EXPECT_EQ(why, nullptr) << what << ": " << why;
        } else {
            // This is an ASSERT so the loop stops before std::string is built from a null reason.
            ASSERT_NE(why, nullptr) << what;
            // Only a substring has to match, so the reason can carry more words.
            EXPECT_NE(std::string(why).find(c.refusal), std::string::npos) << what << ": " << why;
        }
    }
}

}  // namespace
