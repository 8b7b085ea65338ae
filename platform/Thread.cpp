#include "platform/Thread.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "platform/MessageQueue.h"

namespace vplat {

namespace {

// Shared by the handle and the running thread, so either may go first.
struct ThreadState {
    ThreadProc proc = nullptr;
    void* arg = nullptr;
    std::mutex mutex;
    std::condition_variable cv;
    uint32_t id = 0;
    bool done = false;
    uint32_t exitCode = 0;
};

uint32_t CurrentTid() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

// Nice value of the process's main thread; thread priorities are set relative to it.
int BaseNice() {
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    return errno ? 0 : nice;
}

bool SetNiceFor(uint32_t tid, int priority) {
    if (priority < -1) priority = -1;
    if (priority > 1) priority = 1;
    int nice = BaseNice() - priority;  // one step below normal = one nice level higher
    if (nice > 19) nice = 19;
    if (nice < -20) nice = -20;
    // On Linux the nice value is per thread when addressed by thread id.
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0) return true;
    return false;  // EPERM when raising without the right; the caller carries on
}

}  // namespace

class Thread {
public:
    std::shared_ptr<ThreadState> state;
    std::thread thread;
};

uint32_t GetCurrentThreadId() {
    thread_local const uint32_t tid = CurrentTid();
    return tid;
}

uint32_t GetCurrentProcessId() { return static_cast<uint32_t>(getpid()); }

void Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

Thread* CreateThread(ThreadProc proc, void* arg, uint32_t* id) {
    if (!proc) return nullptr;
    auto* t = new (std::nothrow) Thread;
    if (!t) return nullptr;
    try {
        t->state = std::make_shared<ThreadState>();
        t->state->proc = proc;
        t->state->arg = arg;
        t->thread = std::thread([state = t->state] {
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                state->id = GetCurrentThreadId();
            }
            state->cv.notify_all();
            const uint32_t code = state->proc(state->arg);
            // The queue goes before the thread counts as ended, so a post after a
            // successful wait fails as it should.
            RemoveMessageQueue();
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                state->exitCode = code;
                state->done = true;
            }
            state->cv.notify_all();
        });
    } catch (...) {
        delete t;
        return nullptr;
    }
    // The id is only known on the new thread; wait for it so callers can post at once.
    {
        std::unique_lock<std::mutex> lock(t->state->mutex);
        t->state->cv.wait(lock, [&] { return t->state->id != 0; });
    }
    if (id) *id = t->state->id;
    return t;
}

uint32_t WaitForThread(Thread* t, uint32_t timeoutMs) {
    if (!t) return kWaitFailed;
    std::unique_lock<std::mutex> lock(t->state->mutex);
    auto ended = [&] { return t->state->done; };
    if (timeoutMs == kInfinite) {
        t->state->cv.wait(lock, ended);
        return kWaitObject0;
    }
    return t->state->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ended) ? kWaitObject0 : kWaitTimeout;
}

bool GetThreadExitCode(Thread* t, uint32_t* code) {
    if (!t) return false;
    std::lock_guard<std::mutex> lock(t->state->mutex);
    if (!t->state->done) return false;
    if (code) *code = t->state->exitCode;
    return true;
}

void CloseThread(Thread* t) {
    if (!t) return;
    if (t->thread.joinable()) {
        bool done;
        {
            std::lock_guard<std::mutex> lock(t->state->mutex);
            done = t->state->done;
        }
        // An ended thread is only leaving its wrapper: join it. A running one (or the
        // thread closing its own handle) runs on, detached; it is never killed.
        if (done && t->thread.get_id() != std::this_thread::get_id()) t->thread.join();
        else t->thread.detach();
    }
    delete t;
}

bool SetThreadName(uint32_t tid, const char* name) {
    if (tid == 0 || name == nullptr) return false;
    // Any thread of the process may name another through its comm file; pthread handles
    // are not at hand for threads made elsewhere.
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%u/comm", tid);
    FILE* file = std::fopen(path, "we");
    if (file == nullptr) return false;
    char text[16] = {};
    std::strncpy(text, name, sizeof text - 1);
    const bool written = std::fputs(text, file) >= 0;
    return std::fclose(file) == 0 && written;
}

bool SetThreadPriority(Thread* t, int priority) {
    if (!t) return false;
    std::lock_guard<std::mutex> lock(t->state->mutex);
    if (t->state->done) return false;  // its id may belong to another thread by now
    return SetNiceFor(t->state->id, priority);
}

bool SetCurrentThreadPriority(int priority) { return SetNiceFor(GetCurrentThreadId(), priority); }

uint32_t GetThreadId(const Thread* t) { return t ? t->state->id : 0; }

bool RaiseProcessPriority() {
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    if (errno) return false;
    nice -= 5;
    if (nice < -20) nice = -20;
    // Nice values are per thread on Linux: apply to every thread of the process so far;
    // threads made later inherit from their creator.
    bool ok = false;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir)) {
            const long tid = std::strtol(entry->d_name, nullptr, 10);
            if (tid > 0 && setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0) ok = true;
        }
        closedir(dir);
    } else {
        ok = setpriority(PRIO_PROCESS, 0, nice) == 0;
    }
    return ok;
}

}  // namespace vplat
