#pragma once
// CPU time of a process as Linux reports it under /proc.
#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

// True once `pid` (a child of ours not yet reaped) has ended: gone, or a zombie.
inline bool ProcessEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    const size_t close = text.rfind(')');
    return close == std::string::npos || (close + 2 < text.size() && text[close + 2] == 'Z');
}

// User plus system CPU seconds of a process, all its threads; -1 when it cannot be read.
// Counted in clock ticks (10 ms) and charged to whichever thread the tick found running, so
// over a short window of a light process the figure is coarse; ProcCpuMeter is exact.
inline double ProcessCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold spaces; the fields after it are counted from its closing ")".
    const size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 > text.size()) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double utime = -1, stime = -1;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) utime = std::stod(field);
        if (index == 15) {
            stime = std::stod(field);
            break;
        }
    }
    if (utime < 0 || stime < 0) return -1;
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// One thread as /proc shows it: its name and the nanoseconds it has spent on a CPU.
struct ProcThreadCpu {
    std::string name;
    unsigned long long onCpuNs = 0;
};

// Every live thread of a process by thread id, with its on-CPU nanoseconds: the first field
// of /proc/<pid>/task/<tid>/schedstat, the scheduler's own running sum (exact, not sampled at
// ticks). /proc/<pid>/schedstat covers only the main thread, hence the walk over the tasks.
// Empty when the process is gone.
inline std::map<pid_t, ProcThreadCpu> ReadProcThreadCpu(pid_t pid) {
    std::map<pid_t, ProcThreadCpu> threads;
    const std::string taskDir = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(taskDir.c_str());
    if (dir == nullptr) return threads;
    for (dirent* entry; (entry = readdir(dir)) != nullptr;) {
        if (entry->d_name[0] == '.') continue;
        const std::string path = taskDir + "/" + entry->d_name;
        unsigned long long ns = 0;
        // A thread that ended since the listing has no file left: it is skipped.
        if (!(std::ifstream(path + "/schedstat") >> ns)) continue;
        ProcThreadCpu& thread = threads[static_cast<pid_t>(std::atoll(entry->d_name))];
        thread.onCpuNs = ns;
        std::ifstream comm(path + "/comm");
        std::getline(comm, thread.name);
    }
    closedir(dir);
    return threads;
}

// On-CPU time of one process over a window, every thread counted: constructed at the window's
// start, Sample()d now and then while it runs (say every quarter second), read at its end.
// A thread that started within the window counts all its time; one that ended counts up to
// the last sample that saw it, so it loses at most one sampling interval.
class ProcCpuMeter {
public:
    explicit ProcCpuMeter(pid_t pid) : m_pid(pid) {
        for (const auto& [tid, thread] : ReadProcThreadCpu(pid))
            m_threads[tid] = {thread.name, thread.onCpuNs, thread.onCpuNs};
    }

    void Sample() {
        for (const auto& [tid, thread] : ReadProcThreadCpu(m_pid)) {
            auto [at, added] = m_threads.try_emplace(tid, Window{thread.name, 0, 0});
            at->second.last = thread.onCpuNs;
            at->second.name = thread.name;
        }
    }

    // On-CPU seconds of the whole process from the start to the last sample.
    double Seconds() const {
        unsigned long long ns = 0;
        for (const auto& [tid, w] : m_threads) ns += w.last - w.first;
        return static_cast<double>(ns) / 1e9;
    }

    // The same, by thread name (threads of one name summed).
    std::map<std::string, double> SecondsByThreadName() const {
        std::map<std::string, double> byName;
        for (const auto& [tid, w] : m_threads) byName[w.name] += static_cast<double>(w.last - w.first) / 1e9;
        return byName;
    }

private:
    struct Window {
        std::string name;
        unsigned long long first = 0;
        unsigned long long last = 0;
    };
    pid_t m_pid;
    std::map<pid_t, Window> m_threads;
};
