#include "Lb/LbUtils/CLbThread.h"

#include <atomic>
#include <cstdio>
#include <new>
#include <string>

#include "Lb/LbUtils/CLbErrorStack.h"
#include "Lb/LbUtils/LbErrorSink.h"
#include "Lb/LbUtils/LbWorkMessage.h"
#include "platform/Window.h"

#define LB_THREAD_UNIT LB_UNIT_PATH_UTILS("CLbThread.cpp")

struct CLbThread::STLbThreadRun {
    const CLbThread* owner;
    vplat::Event* startEvent;
    std::atomic<int32_t> stopRequests{0};
    ~STLbThreadRun() { vplat::CloseEvent(startEvent); }
};

namespace {

struct StartRecord {
    CLbThread* thread;
    std::shared_ptr<CLbThread::STLbThreadRun> run;
};

// The run of the library thread executing this code.
thread_local std::shared_ptr<CLbThread::STLbThreadRun> t_run;

// Runs a work item that was still queued when the thread closed its queue.
bool RunLeftoverWork(const vplat::MSG& msg) { return LbDispatchWorkMessage(&msg); }

// Closes the calling thread's queue and runs the work it had accepted: from here on a post
// fails, so its sender runs the item itself instead of it being lost behind the quit message.
void CloseQueueAndRunLeftoverWork() { vplat::RemoveMessageQueue(&RunLeftoverWork); }

void ReportOnThread(const char* text) {
    if (!g_bErrorSinkLogging) return;
    std::string message = text + std::to_string(vplat::GetCurrentThreadId());
    LbErrorSinkNotifyMessage(message.c_str(), nullptr, 0);
}

}  // namespace

void CLbThread::ReportAsyncException() {
    ReportOnThread("FATAL: Caught unhandled async method exception on thread ID: ");
}

CLbThread::CLbThread() : m_hThread(nullptr), m_nThreadId(0) {}

CLbThread::~CLbThread() { Stop(vplat::kInfinite); }

bool CLbThread::Start(uint32_t timeoutMs, int priority) {
    try {
        Stop(vplat::kInfinite);
        vplat::Event* startEvent = vplat::CreateEvent(false, false);
        if (startEvent == nullptr) {
            Stop(vplat::kInfinite);
            return false;
        }
        m_pRun = std::make_shared<STLbThreadRun>();
        m_pRun->owner = this;
        m_pRun->startEvent = startEvent;

        // The running thread owns one reference and drops it when it ends.
        Reference();
        auto* record = new (std::nothrow) StartRecord{this, m_pRun};
        uint32_t id = 0;
        m_hThread = record != nullptr ? vplat::CreateThread(&CLbThread::ThreadStart, record, &id) : nullptr;
        if (m_hThread == nullptr) {
            delete record;
            Unreference();
            Stop(vplat::kInfinite);
            return false;
        }
        m_nThreadId = id;
        if (priority != 0) vplat::SetThreadPriority(m_hThread, priority);
        if (timeoutMs != 0) {
            if (vplat::WaitForEvent(startEvent, timeoutMs) != vplat::kWaitObject0) {
                Stop(vplat::kInfinite);
                return false;
            }
            // The wait consumed the signal; later waiters must still see the thread started.
            vplat::SetEvent(startEvent);
        }
        return true;
    }
    LB_CATCH_ALL(LB_THREAD_UNIT)
    return false;
}

bool CLbThread::Stop(uint32_t timeoutMs) {
    bool result = true;
    try {
        if (m_hThread != nullptr) {
            if (m_nThreadId == vplat::GetCurrentThreadId()) {
                // The thread is ending itself (its last reference went on its own thread):
                // waiting for it here would never end.
                RequestStop();
            } else {
                RequestStop();
                if (vplat::WaitForThread(m_hThread, timeoutMs) != vplat::kWaitObject0) {
                    result = false;
                    std::string text = "Thread ID: " + std::to_string(m_nThreadId) + " did not end within " +
                                       std::to_string(timeoutMs) + " ms; left running";
                    std::fprintf(stderr, "%s\n", text.c_str());
                    if (g_bErrorSinkLogging) LbErrorSinkNotifyMessage(text.c_str(), nullptr, 0);
                }
            }
        }
        vplat::CloseThread(m_hThread);  // a thread still running is detached, never killed
        m_hThread = nullptr;
        m_pRun.reset();  // a fresh count for the next run; a thread left running keeps its own
        m_nThreadId = 0;
    }
    LB_CATCH_ALL(LB_THREAD_UNIT)
    return result;
}

int32_t CLbThread::RequestStop() {
    if (m_hThread == nullptr || m_pRun == nullptr) return 0;
    if (HasMessageQueue()) PostThreadMessage(vplat::WM_QUIT, 0, 0);
    return m_pRun->stopRequests.fetch_add(1) + 1;
}

CLbThread::STLbThreadRun* CLbThread::CurrentRun() const {
    if (t_run != nullptr && t_run->owner == this) return t_run.get();
    return m_pRun.get();
}

vplat::Event* CLbThread::GetStartEvent() const {
    STLbThreadRun* run = CurrentRun();
    return run != nullptr ? run->startEvent : nullptr;
}

bool CLbThread::PostThreadMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (m_hThread == nullptr) return false;
    return vplat::PostThreadMessage(m_nThreadId, message, wParam, lParam);
}

bool CLbThread::OnStart() { return true; }

void CLbThread::OnEnd() {}

int32_t CLbThread::Run() {
    for (;;) {
        STLbThreadRun* run = CurrentRun();
        int32_t count = run != nullptr ? run->stopRequests.load() : 0;
        if (count != 0) return count;
        vplat::Sleep(1000);
    }
}

bool CLbThread::PreTranslateMessage(vplat::MSG*) { return false; }

bool CLbThread::HasMessageQueue() { return true; }

bool CLbThread::RunsMessageLoop() { return false; }

bool CLbThread::IsCreated() { return m_hThread != nullptr; }

bool CLbThread::IsStarted() {
    vplat::Event* ev = GetStartEvent();
    return ev != nullptr && vplat::WaitForEvent(ev, 0) == vplat::kWaitObject0;
}

uint32_t CLbThread::WaitStarted(uint32_t timeoutMs) { return vplat::WaitForEvent(GetStartEvent(), timeoutMs); }

bool CLbThread::IsStopRequested() {
    STLbThreadRun* run = CurrentRun();
    return run != nullptr && run->stopRequests.load() != 0;
}

vplat::HWND CLbThread::GetWindow() { return 0; }

bool CLbThread::Entered() {
    vplat::SetEvent(GetStartEvent());
    return OnStart();
}

void CLbThread::Leaving() {
    vplat::SetEvent(GetStartEvent());
    LbErrorStackReportAndClear();
    OnEnd();
}

int32_t CLbThread::RunLoop() { return Run(); }

void CLbThread::ThreadMain() {
    if (HasMessageQueue()) vplat::EnsureMessageQueue();
    bool entered = false;
    try {
        entered = Entered();
    }
    LB_CATCH_ALL(LB_THREAD_UNIT)
    if (entered) {
        if (RunsMessageLoop()) {
            vplat::MSG msg;
            // Through the thread's message source: a display attached on this thread serves its
            // events here too.
            while (vplat::GetNextMessage(&msg) > 0) {
                try {
                    if (LbDispatchWorkMessage(&msg)) continue;
                } catch (...) {
                    ReportAsyncException();
                    continue;
                }
                try {
                    if (PreTranslateMessage(&msg)) continue;
                    vplat::DispatchMessage(&msg);
                } catch (...) {
                    ReportOnThread("FATAL: Caught unhandled windows message exception on thread ID: ");
                }
            }
        } else {
            try {
                RunLoop();
            } catch (...) {
                ReportOnThread("FATAL: Caught unhandled OnRun exception on thread ID: ");
            }
        }
    }
    CloseQueueAndRunLeftoverWork();
    try {
        Leaving();
    }
    LB_CATCH_ALL(LB_THREAD_UNIT)
    // Ending a window posts its quit message, which makes a queue again.
    CloseQueueAndRunLeftoverWork();
    Unreference();
}

uint32_t CLbThread::ThreadStart(void* record) {
    auto* start = static_cast<StartRecord*>(record);
    CLbThread* thread = start->thread;
    t_run = std::move(start->run);
    delete start;
    thread->ThreadMain();
    t_run.reset();
    // The thread's only library state is its error stack: report and free it before the end.
    LbErrorStackThreadDetach();
    return 0;
}
