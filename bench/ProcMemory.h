#pragma once
// Memory figures of a process as Linux reports them under /proc.
#include <sys/types.h>

#include <fstream>
#include <string>

// A "Key:   123 kB" line of /proc/<pid>/<file> (e.g. "status" VmRSS, "smaps_rollup" Pss), in
// megabytes; -1 when absent.
inline double ProcMegabytes(pid_t pid, const char* file, const char* key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    const std::string prefix = std::string(key) + ":";
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size())) / 1024.0;
    return -1;
}
