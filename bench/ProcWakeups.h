#pragma once
// How often a process's threads go to sleep and are woken, as Linux counts it under /proc:
// the voluntary context switches of every thread (a thread that blocks and is woken again
// counts one), and the number of threads.
#include <dirent.h>
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

struct ProcThreadCounts {
    long long voluntarySwitches = 0;
    int threads = 0;
};

inline ProcThreadCounts ReadProcThreadCounts(pid_t pid) {
    ProcThreadCounts counts;
    const std::string taskDir = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(taskDir.c_str());
    if (dir == nullptr) return counts;
    for (dirent* entry; (entry = readdir(dir)) != nullptr;) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream in(taskDir + "/" + entry->d_name + "/status");
        const std::string key = "voluntary_ctxt_switches:";
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(key, 0) != 0) continue;
            counts.voluntarySwitches += std::stoll(line.substr(key.size()));
            ++counts.threads;
            break;
        }
    }
    closedir(dir);
    return counts;
}

// Wake-ups per second over `span` (threads that end meanwhile take their counts with them).
inline double ProcWakeupsPerSecond(pid_t pid, std::chrono::milliseconds span) {
    const ProcThreadCounts before = ReadProcThreadCounts(pid);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(span);
    const ProcThreadCounts after = ReadProcThreadCounts(pid);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return static_cast<double>(after.voluntarySwitches - before.voluntarySwitches) / seconds;
}
