// A started program sees exactly the environment its test names: a variable the runner
// already has (XDG_RUNTIME_DIR, HOME) is replaced, not shadowed by the inherited copy. Two
// phones in one test otherwise found the runner's runtime folder and shared one instance lock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/PeerProcess.h"

namespace {

struct MergeCase {
    const char* name;
    std::vector<std::string> inherited;
    std::vector<std::string> wanted;
    std::vector<std::string> expected;
};
void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

class MergeEnvironment : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeEnvironment, TheTestsValueIsTheOnlyCopy) {
    std::vector<std::string> inherited = GetParam().inherited;
    std::vector<char*> pointers;
    for (auto& e : inherited) pointers.push_back(e.data());
    pointers.push_back(nullptr);
    EXPECT_EQ(vtest::MergeEnvironment(pointers.data(), GetParam().wanted), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    PeerProcess, MergeEnvironment,
    ::testing::Values(MergeCase{"Added", {"PATH=/bin"}, {"HOME=/t"}, {"PATH=/bin", "HOME=/t"}},
                      MergeCase{"Replaced",
                                {"XDG_RUNTIME_DIR=/run/user/0", "PATH=/bin"},
                                {"XDG_RUNTIME_DIR=/t"},
                                {"PATH=/bin", "XDG_RUNTIME_DIR=/t"}},
                      // A name that merely begins like another is a different variable.
                      MergeCase{
                          "PrefixIsAnotherName", {"HOMEDIR=/h", "HOME=/h"}, {"HOME=/t"}, {"HOMEDIR=/h", "HOME=/t"}},
                      MergeCase{"LaterWantedCopyWins", {"A=1"}, {"A=2", "A=3"}, {"A=3"}},
                      MergeCase{"EmptyValue", {"A=1"}, {"A="}, {"A="}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PeerProcessEnvironment, AStartedProgramSeesTheTestsValueOnly) {
    const std::string env = vtest::FindProgram("env");
    if (env.empty()) GTEST_SKIP() << "env is not installed";
    vtest::TempDir dir;
    const char* before = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = before != nullptr ? before : "";
    ::setenv("XDG_RUNTIME_DIR", "/run/the-runners-own", 1);
    vtest::PeerProcess run;
    const bool started = run.Start({env}, dir.File("env.txt"), {"XDG_RUNTIME_DIR=" + dir.Path()});
    if (before != nullptr) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(started);
    ASSERT_EQ(run.WaitExit(std::chrono::seconds(20)), 0);
    std::istringstream lines(run.Output());
    std::vector<std::string> seen;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("XDG_RUNTIME_DIR=", 0) == 0) seen.push_back(line);
    EXPECT_EQ(seen, std::vector<std::string>{"XDG_RUNTIME_DIR=" + dir.Path()});
}

}  // namespace
