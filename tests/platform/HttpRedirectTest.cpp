// Where a request carrying a form may be redirected: its own host and port only.
#include "platform/HttpRedirect.h"

#include <gtest/gtest.h>

namespace {

// Relative locations resolve against the request, so they stay on its host. An absolute location
// must match the host, compared without regard to case, and the port, with an explicit 443
// counting as the https default. Protocol-relative and backslash forms, user-info before an @, a
// fragment hiding the real host, a different IPv6 host, an oversized port, an empty location and
// an unparsable request URL are all refused.
TEST(HttpRedirect, AFormStaysOnItsOwnHostAndPort) {
    struct Case {
        const char* url;
        const char* location;
        bool allowed;
    } cases[] = {
        {"https://login.example/a", "/b", true},
        {"https://login.example/a", "b?x=1", true},
        {"https://login.example/a", " https://LOGIN.example/b", true},
        {"https://login.example/a", "https://login.example:443/b", true},
        {"http://127.0.0.1:8080/a", "http://127.0.0.1:8080/b", true},
        {"https://login.example/a", "https://evil.example/b", false},
        {"https://login.example/a", "https://login.example:8443/b", false},
        {"https://login.example/a", "//evil.example/b", false},
        {"https://login.example/a", "\\\\evil.example/b", false},
        {"https://login.example/a", "https://login.example@evil.example/b", false},
        {"https://login.example/a", "https://evil.example#@login.example/", false},
        {"https://login.example/a", "https://[::1]/b", false},
        {"https://[::1]:8443/a", "https://[::1]:8443/b", true},
        {"https://login.example/a", "https://login.example:99999999999/b", false},
        {"https://login.example/a", "", false},
        {"not a url", "/b", false},
    };
    // On failure, the message shows the pair as url -> location.
    for (const Case& c : cases)
        EXPECT_EQ(vplat::IsSameHostRedirect(c.url, c.location), c.allowed) << c.url << " -> " << c.location;
}

}  // namespace
