#pragma once
// The thread that builds the menu tree off the UI thread: it parses the definition text into the
// root and, when the whole tree was built, tells the host (which posts it to the UI thread). A
// stop request reaches the build at its next item, so a stop during a load ends quickly.
#include <cstdint>

#include "Lb/LbUtils/CLbThread.h"

class CQspRootMenu2;
class IQspRootMenuHost;

class CQspLoadMenuThread2 : public CLbThread {
public:
    static constexpr uint32_t kStartTimeoutMs = 60000;

    CQspLoadMenuThread2();
    // Frees a text it still holds.
    ~CQspLoadMenuThread2() override;

    // Takes over the NUL-terminated text (LbHeap memory), stops an earlier run (up to the
    // root's stop timeout) and starts building. False when the thread could not start (the
    // text is freed then).
    bool Start(IQspRootMenuHost* notify, uint8_t* text, CQspRootMenu2* root);
    // Asks the build to end and waits up to timeoutMs; true when the thread is gone.
    bool StopLoading(uint32_t timeoutMs);
    int32_t Run() override;
    bool HasMessageQueue() override { return false; }

private:
    IQspRootMenuHost* m_pNotify;
    uint8_t* m_pText;
    CQspRootMenu2* m_pRoot;
};
