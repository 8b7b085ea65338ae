// The composition root: the nine components, their threads, their registration, the timer
// service and the connection server, started in two stages and torn down in reverse.
#include <new>
#include <string>

#include "Lb/LbUtils/CLbLifeTime.h"
#include "Lb/LbUtils/CLbProxyRegistrar.h"
#include "SIPClient/app/CQspSIPClientModule.h"
#include "SIPClient/app/logging/QspLog.h"
#include "SIPClient/app/interfaces/CLbModuleGlue.h"
#include "platform/Thread.h"

namespace {

constexpr uint32_t kTimerResolutionMs = 250;
constexpr int kQueueThreadCount = 8;
// Stands for "the registrar queue thread's window" in the binding table.
constexpr int kRegistrarWindow = 0;

// Which queue thread (numbered from 1 in creation order) runs each component, in the order of
// registration and of teardown; the user interface lives on the registrar queue thread's window.
struct STQspBinding {
    int component;
    int queueThread;
};
constexpr STQspBinding kBindings[CQspSIPClientModule::kComponentCount] = {
    {CQspSIPClientModule::kSIPProtocol, 4},  {CQspSIPClientModule::kCodecManager, 7},
    {CQspSIPClientModule::kAudioManager, 8}, {CQspSIPClientModule::kSIPUI, kRegistrarWindow},
    {CQspSIPClientModule::kHTTPCalls, 1},    {CQspSIPClientModule::kRTPManager, 6},
    {CQspSIPClientModule::kUSB, 3},          {CQspSIPClientModule::kBurrows, 5},
    {CQspSIPClientModule::kHollo, 2},
};

// Thread names as tools (top -H, /proc) show them, by queue thread number; the registrar
// queue thread runs the user interface.
constexpr const char* kQueueThreadNames[kQueueThreadCount + 1] = {"",        "http", "hollo", "usb",  "sip",
                                                                  "burrows", "rtp",  "codec", "audio"};

}  // namespace

CLbLifeTime* CQspSIPClientModule::GetComponent(int index) const {
    return index >= 0 && index < kComponentCount ? m_pComponents[index] : nullptr;
}

bool CQspSIPClientModule::CreateComponents() {
    // Audio timing suffers under load; without the right to raise it the program runs as it is.
    vplat::RaiseProcessPriority();
    m_nStartupThreadId = vplat::GetCurrentThreadId();

    for (int i = 0; i < kComponentCount; ++i) {
        m_pComponents[i] = m_pComponentFactory && m_pComponentFactory[i] ? m_pComponentFactory[i]() : nullptr;
        if (m_pComponents[i] == nullptr) {
            QspTellError("a component could not be created; the program ends");
            AbandonComponents();
            return false;
        }
    }

    CLbProxyRegistrar* registrar = CLbProxyRegistrar::GetInstance();
    uint32_t queueThreads[kQueueThreadCount + 1] = {};
    for (int n = 1; n <= kQueueThreadCount; ++n) {
        // The Hollo client downloads in the background: its thread yields to the others.
        queueThreads[n] = registrar->CreateQueueThread(n == 2 ? -1 : 0, false);
        vplat::SetThreadName(queueThreads[n], kQueueThreadNames[n]);
        if (n == 4) {
            uint32_t uiThread = 0;
            m_hRegistrarWindow = registrar->CreateRegistrarQueueThread(&uiThread, 0);
            vplat::SetThreadName(uiThread, "ui");
        }
    }
    // Every owning thread runs its loop before a proxy is bound to it.
    registrar->WaitForQueueThreads();
    registrar->WaitForQueueThreads();

    for (const STQspBinding& binding : kBindings) {
        CLbLifeTime* component = m_pComponents[binding.component];
        if (binding.queueThread == kRegistrarWindow)
            LbRegisterInterfaces(component->GetRegisterList(), m_hRegistrarWindow, 0, component);
        else LbRegisterInterfaces(component->GetRegisterList(), 0, queueThreads[binding.queueThread], component);
    }
    LbRegisterInterfaces(m_pRegisterList, 0, m_nStartupThreadId, nullptr);

    m_pTimerThread = CLbTimer::GetInstance()->Start(kTimerResolutionMs, 0);
    if (m_pTimerThread == nullptr) {
        QspTellError("the timer service did not start; the program ends");
        AbandonComponents();
        return false;
    }
    m_ConnectionServer.Start(0);

    // Stage 1: the components find their peers; stage 2: they read their settings and start.
    registrar->TakeFailedStages();
    registrar->WaitForPendingWork(1, true);
    registrar->WaitForPendingWork(2, true);
    std::string failure;
    if (registrar->TakeFailedStages(&failure) > 0) {
        // A component that could not start leaves a phone that cannot work: it ends now, and
        // says why, rather than run without it.
        QspTellError(("a component failed while starting (" + failure + "); the program ends").c_str());
        DestroyComponents();
        return false;
    }
    return true;
}

void CQspSIPClientModule::DestroyComponents() {
    if (m_pComponents[kSIPProtocol] == nullptr || m_pComponents[kCodecManager] == nullptr) return;
    CLbProxyRegistrar* registrar = CLbProxyRegistrar::GetInstance();
    if (m_pTimerThread != nullptr) {
        CLbTimer::GetInstance()->Stop(m_pTimerThread);
        m_pTimerThread = nullptr;
    }
    registrar->WaitForPendingWork(5, true);
    m_ConnectionServer.Stop();
    registrar->WaitForPendingWork(6, true);

    LbUnregisterInterfaces(m_pRegisterList);
    for (const STQspBinding& binding : kBindings)
        LbUnregisterInterfaces(m_pComponents[binding.component]->GetRegisterList());
    for (const STQspBinding& binding : kBindings) {
        m_pComponents[binding.component]->Unreference();
        m_pComponents[binding.component] = nullptr;
    }
    // Work still queued (the registrations' releases among it) runs before the threads end.
    registrar->StopQueueThreads(vplat::kInfinite);
    m_hRegistrarWindow = 0;
}

void CQspSIPClientModule::AbandonComponents() {
    CLbProxyRegistrar* registrar = CLbProxyRegistrar::GetInstance();
    if (m_pTimerThread != nullptr) {
        CLbTimer::GetInstance()->Stop(m_pTimerThread);
        m_pTimerThread = nullptr;
    }
    LbUnregisterInterfaces(m_pRegisterList);
    for (const STQspBinding& binding : kBindings) {
        CLbLifeTime* component = m_pComponents[binding.component];
        if (component != nullptr) LbUnregisterInterfaces(component->GetRegisterList());
    }
    for (const STQspBinding& binding : kBindings) {
        CLbLifeTime* component = m_pComponents[binding.component];
        if (component != nullptr) component->Unreference();
        m_pComponents[binding.component] = nullptr;
    }
    registrar->StopQueueThreads(vplat::kInfinite);
    m_hRegistrarWindow = 0;
}
