#pragma once
// The library's thread object: owns one thread, starts it with a handshake on an
// auto-reset start event, runs a message loop or a run body, and stops it with a bounded
// wait. A thread that does not end in time is reported and left to run detached (threads
// cannot be killed safely here); Stop then answers false.
#include <atomic>
#include <cstdint>
#include <memory>

#include "Lb/LbUtils/CLbReference.h"
#include "platform/Event.h"
#include "platform/MessageQueue.h"
#include "platform/PlatformTypes.h"
#include "platform/Thread.h"

class CLbThread : public CLbReference {
public:
    CLbThread();
    ~CLbThread() override;

    // True when the thread runs and, with a non-zero timeout, has signalled its start in time.
    bool Start(uint32_t timeoutMs, int priority);
    // True when the thread ended within the timeout (or there was none).
    bool Stop(uint32_t timeoutMs);
    // Asks the thread to end; the new stop-request count (0 without a thread).
    virtual int32_t RequestStop();
    bool PostThreadMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);

    virtual bool OnStart();
    virtual void OnEnd();
    // Run body of a thread without a message loop.
    virtual int32_t Run();
    // True when the message was consumed.
    virtual bool PreTranslateMessage(vplat::MSG* message);
    virtual bool HasMessageQueue();
    virtual bool RunsMessageLoop();
    virtual bool IsCreated();
    // A zero-time wait on the start event (which consumes it).
    virtual bool IsStarted();
    virtual uint32_t WaitStarted(uint32_t timeoutMs);
    virtual bool IsStopRequested();
    virtual vplat::HWND GetWindow();

    uint32_t GetThreadId() const { return m_nThreadId; }
    vplat::Event* GetStartEvent() const;

    // What one run shares with its thread: its start event and its stop requests. A thread
    // left running after Stop keeps its own, so it still sees that it was asked to end.
    struct STLbThreadRun;

    // Files an async method's escaped exception, as the thread loop does; for loops that run
    // work of their own on a thread's message loop.
    static void ReportAsyncException();

protected:
    virtual bool Entered();
    virtual void Leaving();
    virtual int32_t RunLoop();
    virtual void ThreadMain();

private:
    static uint32_t ThreadStart(void* record);

    STLbThreadRun* CurrentRun() const;

    vplat::Thread* m_hThread;
    std::atomic<uint32_t> m_nThreadId;
    std::shared_ptr<STLbThreadRun> m_pRun;  // null while no thread exists
};
