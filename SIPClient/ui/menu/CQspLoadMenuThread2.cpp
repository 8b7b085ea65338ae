/*
 * Runs CQspRootMenu2::LoadFromText on its own thread from a text block it takes over. Start stops
 * an earlier run, frees any text still held, clears the root's stop flag and starts the thread.
 * Run takes the text, builds the tree, notifies the host on success and frees the text.
 * StopLoading sets the root's stop flag before waiting, so the build ends at its next item.
 */
#include "SIPClient/ui/menu/CQspLoadMenuThread2.h"

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/ui/menu/CQspRootMenu2.h"
#include "SIPClient/ui/menu/IQspRootMenuHost.h"

CQspLoadMenuThread2::CQspLoadMenuThread2() : m_pNotify(nullptr), m_pText(nullptr), m_pRoot(nullptr) {}

CQspLoadMenuThread2::~CQspLoadMenuThread2() {
    // The thread is stopped before the text is freed; Run has nulled m_pText if it took the block.
    Stop(CQspRootMenu2::kLoaderStopMs);
    void* text = m_pText;
    LbHeapFree(&text);
    m_pText = nullptr;
}

bool CQspLoadMenuThread2::Start(IQspRootMenuHost* notify, uint8_t* text, CQspRootMenu2* root) {
    if (IsCreated()) {
        StopLoading(CQspRootMenu2::kLoaderStopMs);
    }
    // Frees a text the earlier run never took, and does nothing when Run already took it.
    void* old = m_pText;
    LbHeapFree(&old);
    m_pNotify = notify;
    m_pText = text;
    m_pRoot = root;
    if (m_pRoot != nullptr) {
        // Without this, a stop flag left from an earlier StopLoading would end the new build at
        // once.
        m_pRoot->ClearLoadStop();
    }
    if (!CLbThread::Start(kStartTimeoutMs, -1)) {
        void* unused = m_pText;
        LbHeapFree(&unused);
        m_pText = nullptr;
        return false;
    }
    return true;
}

bool CQspLoadMenuThread2::StopLoading(uint32_t timeoutMs) {
    if (m_pRoot != nullptr) {
        m_pRoot->RequestLoadStop();
    }
    return Stop(timeoutMs);
}

int32_t CQspLoadMenuThread2::Run() {
    // Run owns the block from here on: the member is nulled so neither the destructor nor the next
    // Start frees it a second time.
    uint8_t* text = m_pText;
    m_pText = nullptr;
    // The host is told only when LoadFromText reports success; the text is freed either way.
    if (m_pRoot != nullptr && text != nullptr && m_pRoot->LoadFromText(reinterpret_cast<const char*>(text)) &&
        m_pNotify != nullptr) {
        m_pNotify->NotifyMenuLoaded();
    }
    void* block = text;
    LbHeapFree(&block);
    return 0;
}
