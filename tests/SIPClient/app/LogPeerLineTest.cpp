// What a peer's traffic makes the program log: a flood of malformed datagrams gives the first
// few lines a second and a count, while the program's own lines (the line states a headless
// user reads) all appear, however many and however alike.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "Lb/LbUtils/LbErrorSinkRateLimit.h"
#include "Lb/LbUtils/LbPeerLogLimit.h"
#include "SIPClient/app/CQspSIPClientModule.h"
#include "support/PeerProcess.h"

namespace {

TEST(QspLogPeerLine, AFloodIsCutToAFewLinesAndACountAndOwnLinesStay) {
    LbResetPeerLogLimit();  // counted afresh, as in a new process
    vtest::TempDir dir;
    const std::string path = dir.File("stderr.txt");
    std::fflush(stderr);
    const int saved = ::dup(2);
    FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    ::dup2(::fileno(file), 2);
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < 5000; ++i) {
        const std::string text =
            "SIP protocol: dropped a datagram from 127.0.0.1:" + std::to_string(1024 + i) + ": no SIP start line";
        QspLogPeerLine(text.c_str());
    }
    for (int state : {1, 6, 7, 8, 11, 16, 20, 21})
        QspLogLine(("line: NotifyLineState 1 0 " + std::to_string(state) + " 0").c_str());
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::fclose(file);

    std::ifstream in(path);
    size_t written = 0, states = 0;
    for (std::string line; std::getline(in, line);) {
        written += line.rfind("vantro: SIP protocol: dropped a datagram from 127.0.0.1:", 0) == 0;
        states += line.rfind("vantro: line: NotifyLineState 1 0 ", 0) == 0;
    }
    EXPECT_EQ(states, 8u);
    EXPECT_GE(written, 1u);
    EXPECT_LE(written, CLbLogRateLimit::kBurst * static_cast<size_t>(seconds + 2));
}

}  // namespace
