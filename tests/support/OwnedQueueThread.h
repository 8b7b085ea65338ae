#pragma once
// A queue thread a test owns for its whole life: started at construction, stopped (after
// everything posted before has run) and released at destruction.
#include <cstdint>

#include "Lb/LbUtils/CLbQueueThread.h"

namespace vtest {

class OwnedQueueThread {
public:
    OwnedQueueThread() : m_thread(new CLbQueueThread) { m_started = m_thread->Start(vplat::kInfinite, 0); }
    ~OwnedQueueThread() {
        Stop();
        m_thread->Unreference();
    }
    OwnedQueueThread(const OwnedQueueThread&) = delete;
    OwnedQueueThread& operator=(const OwnedQueueThread&) = delete;
    bool Started() const { return m_started; }
    uint32_t Id() const { return m_thread->GetThreadId(); }
    // Returns once everything posted before has run.
    void Stop() {
        if (m_started) m_thread->Stop(vplat::kInfinite);
        m_started = false;
    }

private:
    CLbQueueThread* m_thread;
    bool m_started = false;
};

}  // namespace vtest
