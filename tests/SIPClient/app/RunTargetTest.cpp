// "make run" builds the program and what it loads, never the tests or benchmarks: the targets
// it names, and everything the build tree would run to make them, hold no test or benchmark.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <sstream>
#include <string>

namespace {

std::string Output(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    pclose(pipe);
    return out;
}

TEST(MakeRun, BuildsOnlyTheProgramAndWhatItLoads) {
    if (Output("command -v ninja").empty() || Output("command -v make").empty())
        GTEST_SKIP() << "ninja or make missing";
    // The targets of "make run", as make would build them (nothing is run).
    const std::string plan = Output("make -s -n -C '" VANTRO_SOURCE_DIR "' run JOBS=1 2>/dev/null");
    std::string targets;
    std::istringstream planLines(plan);
    for (std::string step; std::getline(planLines, step);) {
        if (step.find("cmake --build") == std::string::npos) continue;
        const size_t at = step.find("--target ");
        ASSERT_NE(at, std::string::npos) << "a build of everything: " << step;
        targets += " " + step.substr(at + 9);
    }
    ASSERT_FALSE(targets.empty()) << plan;
    EXPECT_NE(targets.find("vantro"), std::string::npos) << targets;

    // Every command the build tree holds for those targets, built or not.
    const std::string commands = Output("ninja -C '" VANTRO_BUILD_DIR "' -t commands " + targets + " 2>&1");
    ASSERT_NE(commands.find("-o vantro"), std::string::npos) << commands.substr(0, 2000);
    std::istringstream lines(commands);
    std::string line;
    while (std::getline(lines, line)) {
        for (const char* part : {" -o tests/", " -o bench/", "gtest", "benchmark"})
            EXPECT_EQ(line.find(part), std::string::npos) << line.substr(0, 300);
    }
}

}  // namespace
