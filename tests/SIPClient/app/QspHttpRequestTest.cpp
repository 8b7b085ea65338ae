#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "LocalHttpServer.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/http/QspHttpRequest.h"

namespace {

struct Fetched {
    bool ok = false;
    std::string body;
    uint32_t length = 0;
    bool twoNuls = false;
};

Fetched Fetch(const std::string& url, const char* body = nullptr, bool form = false, uint32_t timeoutMs = 0,
              const char* const* accept = nullptr) {
    Fetched f;
    unsigned char* reply = reinterpret_cast<unsigned char*>(1);
    uint32_t length = 77;
    f.ok = QspHttpRequest(CLbString(url.c_str()), body, body ? uint32_t(std::strlen(body)) : 0, &reply, &length,
                          timeoutMs, form, nullptr, accept);
    if (f.ok) {
        f.body.assign(reinterpret_cast<char*>(reply), length);
        f.twoNuls = reply[length] == 0 && reply[length + 1] == 0;
        LbHeapFree(&reply);
    } else {
        EXPECT_EQ(reply, nullptr);
        EXPECT_EQ(length, 0u);
    }
    f.length = length;
    return f;
}

TEST(QspHttpRequest, GetReturnsBodyFollowedByTwoNuls) {
    LocalHttpServer server;
    server.Set("/ok", {200, "hello", 0});
    Fetched f = Fetch(server.Url("/ok"));
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.body, "hello");
    EXPECT_EQ(f.length, 5u);
    EXPECT_TRUE(f.twoNuls);
    std::string req = server.LastRequest();
    EXPECT_EQ(req.rfind("GET /ok HTTP/1.0\r\n", 0), 0u) << req;
    EXPECT_NE(req.find("User-Agent: QSPHTTP\r\n"), std::string::npos);
    EXPECT_NE(req.find("Accept: */*\r\n"), std::string::npos);
    EXPECT_NE(req.find("Pragma: no-cache\r\n"), std::string::npos);
}

// A form (which may hold a password) is never carried by a redirect to another host or port,
// nor to plain http; a plain GET still follows its redirects.
TEST(QspHttpRequest, AFormFollowsNoRedirectAwayFromItsHostOrToPlainHttp) {
    LocalHttpServer origin, elsewhere;
    elsewhere.Set("/steal", {200, "got it", 0});
    origin.Set("/same", {200, "same host", 0});
    struct Case {
        const char* what;
        int status;
        std::string location;
        const char* body;  // null: GET
        bool ok;
        const char* reply;
    } cases[] = {
        {"307 to another port", 307, elsewhere.Url("/steal"), "Password=secret", false, ""},
        {"308 to another port", 308, elsewhere.Url("/steal"), "Password=secret", false, ""},
        {"307 to another host", 307, "http://localhost:" + elsewhere.Url("/steal").substr(17), "Password=secret", false,
         ""},
        {"307 to plain http on the same host", 307, origin.Url("/same"), "Password=secret", false, ""},
        {"302 of a GET to the same host", 302, origin.Url("/same"), nullptr, true, "same host"},
    };
    for (const Case& c : cases) {
        origin.Set("/form", {c.status, "", 0, 0, c.location});
        Fetched f = Fetch(origin.Url("/form"), c.body, c.body != nullptr);
        EXPECT_EQ(f.ok, c.ok) << c.what;
        EXPECT_EQ(f.body, c.reply) << c.what;
    }
    for (const std::string& request : elsewhere.Requests())
        EXPECT_EQ(request.find("secret"), std::string::npos) << "the form reached another host: " << request;
    EXPECT_TRUE(elsewhere.Requests().empty());
}

TEST(QspHttpRequest, PostSendsFormContentTypeOnlyWhenAsked) {
    LocalHttpServer server;
    server.Set("/p", {200, "ok", 0});
    ASSERT_TRUE(Fetch(server.Url("/p"), "a=1&b=2", true).ok);
    std::string req = server.LastRequest();
    EXPECT_EQ(req.rfind("POST /p HTTP/1.0\r\n", 0), 0u);
    EXPECT_NE(req.find("Content-Type: application/x-www-form-urlencoded\r\n"), std::string::npos);
    EXPECT_EQ(req.substr(req.size() - 7), "a=1&b=2");

    ASSERT_TRUE(Fetch(server.Url("/p"), "raw", false).ok);
    req = server.LastRequest();
    EXPECT_EQ(req.rfind("POST /p HTTP/1.0\r\n", 0), 0u);
    EXPECT_EQ(req.find("Content-Type:"), std::string::npos) << req;
}

TEST(QspHttpRequest, AcceptListIsSent) {
    LocalHttpServer server;
    server.Set("/a", {200, "x", 0});
    const char* accept[] = {"text/plain", "image/jpeg", nullptr};
    ASSERT_TRUE(Fetch(server.Url("/a"), nullptr, false, 0, accept).ok);
    EXPECT_NE(server.LastRequest().find("Accept: text/plain, image/jpeg\r\n"), std::string::npos);
}

TEST(QspHttpRequest, FailuresLeaveOutputsEmpty) {
    LocalHttpServer server;
    server.Set("/empty", {200, "", 0});
    server.Set("/err", {500, "server error page", 0});
    server.Set("/slow", {200, "late", 3000});
    EXPECT_FALSE(Fetch(server.Url("/empty")).ok);
    EXPECT_FALSE(Fetch(server.Url("/missing")).ok);  // 404 with a body is not data
    EXPECT_FALSE(Fetch(server.Url("/err")).ok);
    EXPECT_FALSE(Fetch(server.Url("/slow"), nullptr, false, 1000).ok);
    EXPECT_FALSE(Fetch("ftp://127.0.0.1/x").ok);
    EXPECT_FALSE(Fetch("http://127.0.0.1:1/refused").ok);
}

TEST(QspHttpRequest, QueryEscapesArriveUndecoded) {
    LocalHttpServer server;
    server.Set("/q", {200, "ok", 0});
    ASSERT_TRUE(Fetch(server.Url("/q?v=a%26b%3Dc%25d%23e%2Bf")).ok);
    EXPECT_EQ(server.LastRequest().rfind("GET /q?v=a%26b%3Dc%25d%23e%2Bf HTTP/1.0", 0), 0u);
}

using Clock = std::chrono::steady_clock;

long long SecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
}

// A server that sends its reply two bytes a second must not hold the caller past the time-out.
TEST(QspHttpRequest, TrickledReplyEndsAtTheTimeOut) {
    LocalHttpServer server;
    server.Set("/trickle", {200, std::string(1000, 'x'), 0, 500});
    auto start = Clock::now();
    EXPECT_FALSE(Fetch(server.Url("/trickle"), nullptr, false, 2000).ok);
    EXPECT_LT(SecondsSince(start), 10);
}

// A stop of the program ends a request in progress at once and refuses new ones until cleared.
TEST(QspHttpRequest, StopEndsARequestInProgress) {
    LocalHttpServer server;
    server.Set("/trickle", {200, std::string(1000, 'x'), 0, 500});
    server.Set("/ok", {200, "ok", 0});
    auto start = Clock::now();
    auto pending = std::async(std::launch::async, [&] { return Fetch(server.Url("/trickle"), nullptr, false, 60000); });
    while (server.Requests().empty() && SecondsSince(start) < 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    QspStopHttpRequests(true);
    EXPECT_FALSE(pending.get().ok);
    EXPECT_LT(SecondsSince(start), 15);  // the request's own time-out is a minute
    EXPECT_FALSE(Fetch(server.Url("/ok")).ok);
    QspStopHttpRequests(false);
    EXPECT_TRUE(Fetch(server.Url("/ok")).ok);
}

// Whether this process maps libcurl or a TLS library.
bool HttpLibrariesMapped() {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        for (const char* name : {"libcurl", "libssl", "libcrypto", "libp11-kit", "libgnutls"})
            if (line.find(name) != std::string::npos) return true;
    return false;
}

// How many children this process has (helpers not yet reaped count).
size_t Children() {
    size_t count = 0;
    std::ifstream tasks("/proc/self/task/" + std::to_string(getpid()) + "/children");
    for (std::string pid; tasks >> pid;) ++count;
    return count;
}

// What HttpLibrariesStayOutOfTheProgram checks, in a process of its own; returns how many checks
// failed (each told on stderr).
int HelperScenario() {
    int failed = 0;
    auto check = [&failed](bool ok, const char* what) {
        if (!ok) {
            std::fprintf(stderr, "failed: %s\n", what);
            ++failed;
        }
    };
    LocalHttpServer server, slowServer;  // each serves one request at a time
    server.Set("/ok", {200, "ok", 0});
    slowServer.Set("/slow", {200, std::string(8, 'x'), 0, 200});
    check(Fetch(server.Url("/ok")).ok, "a request succeeds");
    check(!Fetch("http://127.0.0.1:1/refused").ok, "a refused request fails");

    auto slow = std::async(std::launch::async, [&] { return Fetch(slowServer.Url("/slow")); });
    auto start = Clock::now();
    while (slowServer.Requests().empty() && SecondsSince(start) < 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (int i = 0; i < 3; ++i) check(Fetch(server.Url("/ok")).ok, "requests beside a slow one succeed");
    check(!HttpLibrariesMapped(), "not loaded while a request runs");
    check(slow.get().ok, "the slow request succeeds");

    server.Set("/trickle", {200, std::string(1000, 'x'), 0, 500});
    check(!Fetch(server.Url("/trickle"), nullptr, false, 1000).ok, "a trickled request times out");
    check(Fetch(server.Url("/ok")).ok, "a request after the time-out succeeds");

    const size_t asked = server.Requests().size();
    auto stopped = std::async(std::launch::async, [&] { return Fetch(server.Url("/trickle"), nullptr, false, 60000); });
    start = Clock::now();
    while (server.Requests().size() <= asked && SecondsSince(start) < 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    QspStopHttpRequests(true);
    check(!stopped.get().ok, "a stopped request fails");
    QspStopHttpRequests(false);
    check(!HttpLibrariesMapped(), "never loaded into the program");
    check(Children() == 0, "no helper outlives its request");
    return failed;
}

// libcurl and the TLS libraries behind it (which cannot be unloaded once loaded) stay out of the
// program: each request runs in a helper process, which ends with the request, also when it is
// stopped. Run in a fresh process: nothing else here may have loaded them.
TEST(QspHttpRequest, HttpLibrariesStayOutOfTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(HelperScenario()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
