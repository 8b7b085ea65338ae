#include "Lb/LbUtils/LbWorkMessage.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

#include "Lb/LbUtils/CLbErrorStack.h"
#include "Lb/LbUtils/CLbProxy.h"
#include "Lb/LbUtils/LbErrorSink.h"
#include "platform/Interlocked.h"
#include "platform/Window.h"

namespace {

volatile int32_t g_nPostedWorkCount = 0;
volatile int32_t g_nDroppedWorkCount = 0;

struct STWorkDoneHook {
    PFNLbWorkDone hook;
    void* context;
};
thread_local std::vector<STWorkDoneHook> t_workDoneHooks;

void RunWorkDoneHooks() {
    if (t_workDoneHooks.empty()) return;
    // Over a copy: a hook may remove itself (or another) while it runs; one removed meanwhile
    // is not called.
    const std::vector<STWorkDoneHook> hooks = t_workDoneHooks;
    for (const STWorkDoneHook& entry : hooks) {
        const bool present = std::any_of(t_workDoneHooks.begin(), t_workDoneHooks.end(),
                                         [&](const STWorkDoneHook& e) { return e.context == entry.context; });
        if (!present) continue;
        try {
            entry.hook(entry.context);
        } catch (...) {
            LbReportUnhandledException(LB_UNIT_PATH_UTILS("LbWorkMessage.cpp"), __LINE__);
        }
    }
}

}  // namespace

uint32_t LbGetWorkMessage() {
    static const uint32_t id = vplat::RegisterWindowMessage("LbCWMWorkDispatcher");
    return id;
}

bool LbPostWorkMessage(vplat::HWND window, uint32_t threadId, ILbStub* stub, void* target) {
    vplat::InterlockedIncrement(&g_nPostedWorkCount);
    const uintptr_t wParam = reinterpret_cast<uintptr_t>(stub);
    const intptr_t lParam = reinterpret_cast<intptr_t>(target);
    bool posted;
    if (window != 0) {
        posted = vplat::PostMessage(window, LbGetWorkMessage(), wParam, lParam);
    } else {
        posted = vplat::PostThreadMessage(threadId, LbGetWorkMessage(), wParam, lParam);
    }
    if (!posted && stub != nullptr) {
        // The owner is gone. Running its work here would run it on a thread that owns none of
        // the target's state, racing whatever else still touches it; the work is dropped (what
        // it carries is freed) and counted instead.
        vplat::InterlockedIncrement(&g_nDroppedWorkCount);
        std::fputs(window != 0 ? "work for a window that is gone was dropped\n"
                               : "work for a thread that is gone was dropped\n",
                   stderr);
        stub->Discard();
    }
    return posted;
}

bool LbDispatchWorkMessage(const vplat::MSG* msg) {
    if (msg == nullptr || msg->message != LbGetWorkMessage() || msg->wParam == 0) return false;
    ILbStub* stub = reinterpret_cast<ILbStub*>(msg->wParam);
    // A proxy's release of its reference (a timer's removal posts one) is bookkeeping, not work.
    const bool work = stub != CLbStubCLbReference_Unreference::Instance();
    try {
        stub->Execute(reinterpret_cast<void*>(msg->lParam));
    } catch (...) {
        LbReportUnhandledException(LB_UNIT_PATH_UTILS("LbWorkMessage.cpp"), __LINE__);
        if (work) RunWorkDoneHooks();
        // Consumed: handing it on would run the work item a second time through the
        // window procedure.
        return true;
    }
    LbErrorStackReportAndClear();
    if (work) RunWorkDoneHooks();
    return true;
}

void LbAddWorkDoneHook(PFNLbWorkDone hook, void* context) {
    if (hook == nullptr) return;
    LbRemoveWorkDoneHook(context);
    t_workDoneHooks.push_back(STWorkDoneHook{hook, context});
}

void LbRemoveWorkDoneHook(void* context) {
    std::erase_if(t_workDoneHooks, [context](const STWorkDoneHook& entry) { return entry.context == context; });
}

int LbRunPendingWorkMessages() {
    const uint32_t id = LbGetWorkMessage();
    int ran = 0;
    vplat::MSG msg;
    while (vplat::PeekMessage(&msg, id, id, true)) {
        if (LbDispatchWorkMessage(&msg)) ++ran;
    }
    return ran;
}

int32_t LbGetDroppedWorkCount() { return std::atomic_ref<int32_t>(const_cast<int32_t&>(g_nDroppedWorkCount)).load(); }

int32_t LbTakePostedWorkCount() { return vplat::InterlockedExchange(&g_nPostedWorkCount, 0); }
