// Entry point of the phone: brings up the base library, runs the application module through
// its phases and returns its exit code (0 after a run that reached the message loop, else -1).
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <thread>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/CQspSIPClientModule.h"
#include "SIPClient/composition/QspComponentFactory.h"
#include "platform/Clock.h"
#include "platform/MessageQueue.h"
#include "platform/Thread.h"

#ifdef VANTRO_PACKED_RELOCATIONS
// The loader applies packed relocations only to a program that names the C library's
// GLIBC_ABI_DT_RELR version; a reference to it is how the program names it.
asm(R"(.section .data.rel.ro,"aw"; .p2align 3; .quad GLIBC_ABI_DT_RELR; .previous)");
#endif

namespace {

// SIGTERM and SIGINT only write a byte here; a watcher thread turns it into a quit request,
// since nothing else is safe inside a signal handler.
int g_SignalPipe[2] = {-1, -1};
constexpr char kSignalByte = 'q';
constexpr char kStopByte = 'x';

void OnTerminateSignal(int) {
    int saved = errno;
    ssize_t ignored = write(g_SignalPipe[1], &kSignalByte, 1);
    (void)ignored;
    errno = saved;
}

sigset_t TerminateSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

// Called before any thread starts. Only the watcher takes the signals: every other thread
// inherits them blocked. A handler run on a thread that is asleep in a call the runtime does
// not know can be held until that thread wakes (ThreadSanitizer runs a handler only once its
// thread enters a known call), and a queue thread may sleep for good.
bool InstallSignalHandlers() {
    if (pipe2(g_SignalPipe, O_CLOEXEC) != 0) return false;
    struct sigaction action = {};
    action.sa_handler = &OnTerminateSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGTERM, &action, nullptr) != 0 || sigaction(SIGINT, &action, nullptr) != 0) return false;
    const sigset_t set = TerminateSignals();
    return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

// The first signal closes the phone as its user would (calls end, accounts unregister, then
// the UI quits); a second one, or a close that takes longer than this, quits at once.
constexpr int kCloseDeadlineMs = 10000;
// A quit that does not end the program within this much more ends the process: saving is
// done in one write of the store by then, so what remains is only a stuck thread.
constexpr int kQuitDeadlineMs = 5000;

void WatchSignals() {
    vplat::SetThreadName(vplat::GetCurrentThreadId(), "signals");
    const sigset_t set = TerminateSignals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    bool closing = false;
    bool quitting = false;
    uint64_t deadline = 0;
    auto quit = [&](CQspSIPClientModule* module) {
        if (module != nullptr) module->PostQuit();
        closing = false;
        if (!quitting) {
            quitting = true;
            deadline = vplat::MonotonicMs() + kQuitDeadlineMs;
        }
    };
    for (;;) {
        int timeout = -1;
        if (closing || quitting) {
            const uint64_t now = vplat::MonotonicMs();
            timeout = now >= deadline ? 0 : static_cast<int>(deadline - now);
        }
        struct pollfd fd = {g_SignalPipe[0], POLLIN, 0};
        const int ready = poll(&fd, 1, timeout);
        if (ready < 0 && errno == EINTR) continue;
        CQspSIPClientModule* module = QspGetSIPClientModule();
        if (ready == 0) {
            if (quitting) {
                QspLogLine("the quit took too long; ending now");
                _exit(0);
            }
            QspLogLine("the close took too long; quitting");
            quit(module);
            continue;
        }
        char c = 0;
        ssize_t n = read(g_SignalPipe[0], &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == kStopByte) return;
        if (module == nullptr) continue;
        if (!closing && !quitting && module->RequestClose()) {
            closing = true;
            deadline = vplat::MonotonicMs() + kCloseDeadlineMs;
        } else {
            quit(module);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
#ifdef M_ARENA_MAX
    // Each of the phone's dozen or so queue threads would otherwise get a malloc arena of its
    // own, each with pages resident for a few small blocks; two arenas serve them all.
    mallopt(M_ARENA_MAX, 2);
#endif
    bool signalsHandled = InstallSignalHandlers();
    LbHelpersInitialize();
    vplat::EnsureMessageQueue();

    CQspSIPClientModule* module = new (std::nothrow) CQspSIPClientModule();
    if (!module) {
        LbHelpersUninitialize();
        return -1;
    }
    QspSetSIPClientModule(module);
    module->SetComponentFactory(QspGetComponentFactory());
    module->SetErrorTables(CQspSIPClientModule::s_EmptyErrorTable, CQspSIPClientModule::s_EmptyErrorTable);
    // The system has split the command line already; the module gets the arguments after the program.
    module->InitInstanceArgs(0, argc > 0 ? argc - 1 : 0, argc > 0 ? argv + 1 : argv, 1);

    std::thread watcher;
    if (signalsHandled) watcher = std::thread(&WatchSignals);

    int result;
    if (module->Initialize()) {
        result = module->Run();
        module->Shutdown();
    } else {
        module->Shutdown();
        result = -1;
    }

    // The watcher goes before the module so a late signal never reaches a deleted module.
    if (watcher.joinable()) {
        ssize_t ignored = write(g_SignalPipe[1], &kStopByte, 1);
        (void)ignored;
        watcher.join();
    }
    delete module;
    QspSetSIPClientModule(nullptr);
    LbHelpersUninitialize();
    return result;
}
