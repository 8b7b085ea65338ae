#pragma once
// A load generator beside a test: stress-ng keeping every core busy at the test's own priority
// (one worker per core), for as long as the object lives and never past its time-out. Tests
// that run with it are marked to run alone (RUN_SERIAL), so the load never reaches another test.
#include <string>

#include "support/PeerProcess.h"

namespace vtest {

class CpuLoad {
public:
    // False when stress-ng is not installed (scripts/deps.sh test installs it) or did not start.
    bool Start(int seconds = 240) {
        if (FindProgram("stress-ng").empty()) return false;
        return m_process.Start({"stress-ng", "--cpu", "0", "--timeout", std::to_string(seconds) + "s", "--quiet"},
                               m_dir.File("stress-ng.log"));
    }

private:
    TempDir m_dir;
    PeerProcess m_process;
};

}  // namespace vtest
