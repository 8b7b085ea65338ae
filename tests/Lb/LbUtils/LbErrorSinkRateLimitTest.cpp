// A flood of alike diagnostics (a peer sending malformed datagrams by the thousand) is cut to
// the first few a second and a count, in the limiter itself and in the log library that writes
// the file; the program's own lines are never held back.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Lb/LbUtils/LbErrorSink.h"
#include "Lb/LbUtils/LbErrorSinkRateLimit.h"

namespace fs = std::filesystem;

namespace {

TEST(LbLogRateLimit, KindIsTheTextUpToItsFirstDigit) {
    EXPECT_EQ(CLbLogRateLimit::KindOf("SIP protocol: dropped a datagram from 10.0.0.1:5060: x"),
              "SIP protocol: dropped a datagram from ");
    EXPECT_EQ(CLbLogRateLimit::KindOf("no digits at all"), "no digits at all");
    EXPECT_EQ(CLbLogRateLimit::KindOf(std::string(200, 'a')).size(), CLbLogRateLimit::kKeyLength);
}

TEST(LbLogRateLimit, FirstFewASecondThenACountOnceTheSecondIsOver) {
    CLbLogRateLimit limit;
    std::vector<std::string> summaries;
    uint32_t allowed = 0;
    for (int i = 0; i < 1000; ++i) allowed += limit.Allow("flood ", 10000 + i / 2, &summaries);
    EXPECT_EQ(allowed, CLbLogRateLimit::kBurst);
    EXPECT_TRUE(summaries.empty());
    // Another kind is not held back by the flood.
    EXPECT_TRUE(limit.Allow("call on line ", 10400, &summaries));
    // The second is over: the count comes first, then the kind may write again.
    EXPECT_TRUE(limit.Allow("flood ", 11000, &summaries));
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0], "(995 more log lines like \"flood ...\" left out in 1000 ms)");
    summaries.clear();
    for (int i = 0; i < 10; ++i) limit.Allow("flood ", 11001, &summaries);
    limit.Flush(&summaries);
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].rfind("(6 more", 0), 0u);
}

TEST(LbLogRateLimit, ManyKindsAtOnceAreCountedTogether) {
    CLbLogRateLimit limit;
    std::vector<std::string> summaries;
    uint32_t allowed = 0;
    for (size_t i = 0; i < CLbLogRateLimit::kMaxKinds + 100; ++i) {
        std::string kind;  // "aaa", "baa", ...: a different kind each time, no digits
        for (size_t v = i; kind.size() < 3; v /= 26) kind += static_cast<char>('a' + v % 26);
        allowed += limit.Allow(kind, 5000, &summaries);
    }
    EXPECT_EQ(allowed, CLbLogRateLimit::kMaxKinds);
    limit.Flush(&summaries);
    ASSERT_FALSE(summaries.empty());
    EXPECT_NE(summaries.back().find("(100 more log lines like \"(many kinds)"), std::string::npos);
}

// The project's log library, built beside the tests, writing a flood to its file.
TEST(LbErrorSinkLogFlood, TheFileHoldsTheFirstLinesAndTheCount) {
    char exe[PATH_MAX] = {0};
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    const std::string library =
        (fs::path(exe).parent_path() / "../../../Lb/LbErrorSinkLog/libLbErrorSinkLog.so").lexically_normal().string();
    if (!fs::exists(library)) GTEST_SKIP() << "no log library at " << library;
    char tmpl[] = "/tmp/vantro-logflood-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string log = dir + "/log";
    setenv("VANTRO_LOG_FILE", log.c_str(), 1);
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    using Factory = ILbErrorSink* (*)();
    auto factory = reinterpret_cast<Factory>(dlsym(handle, "LbGetErrorSink"));
    ASSERT_NE(factory, nullptr);
    ILbErrorSink* sink = factory();
    ASSERT_NE(sink, nullptr);
    const auto began = std::chrono::steady_clock::now();
    // A socket failing for every datagram a peer sends: one error record each.
    for (int i = 0; i < 20000; ++i) {
        std::string description = "Cannot send to 127.0.0.1:" + std::to_string(1024 + i % 60000);
        CLbErrorStack::STLbErrorStackElement record{};
        record.code = 0x80072745u;
        record.description = description.data();
        sink->NotifyErrorStackElement(&record);
    }
    // The program's own lines are never held back, however alike.
    for (int state : {1, 6, 7, 8, 11, 16, 20, 21}) {
        const std::string text = "line: NotifyLineState 1 0 " + std::to_string(state) + " 0";
        sink->NotifyMessage(text.c_str(), nullptr, 0);
    }
    sink->Release();
    dlclose(handle);
    unsetenv("VANTRO_LOG_FILE");

    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count();

    // Every datagram is accounted for: written, or in a count; and few are written.
    std::ifstream in(log);
    size_t written = 0, counted = 0, lines = 0, states = 0;
    for (std::string line; std::getline(in, line); ++lines) {
        if (line.find("ERROR code 0x80072745 level 0: Cannot send to 127.0.0.1:") != std::string::npos) ++written;
        states += line.find("line: NotifyLineState 1 0 ") != std::string::npos;
        const size_t at = line.find("(");
        if (at != std::string::npos && line.find("more log lines like \"ERROR code 0x") != std::string::npos)
            counted += std::stoul(line.substr(at + 1));
    }
    EXPECT_EQ(states, 8u);
    EXPECT_EQ(written + counted, 20000u);
    EXPECT_LE(written, CLbLogRateLimit::kBurst * static_cast<size_t>(seconds + 2));
    EXPECT_LE(lines, 2 * CLbLogRateLimit::kBurst * static_cast<size_t>(seconds + 2));
    // The file is the user's alone.
    EXPECT_EQ(fs::status(log).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    fs::remove_all(dir);
}

}  // namespace
