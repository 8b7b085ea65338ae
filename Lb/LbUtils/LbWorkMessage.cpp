#include "Lb/LbUtils/LbWorkMessage.h"

#include <cstdio>

#include "Lb/LbUtils/CLbErrorStack.h"
#include "Lb/LbUtils/LbErrorSink.h"
#include "platform/Interlocked.h"
#include "platform/Window.h"

namespace {

volatile int32_t g_nPostedWorkCount = 0;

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
        // The owner is gone; running the work here is better than losing it.
        std::fputs(window != 0 ? ">>> TRYING TO PERFORM WORK ON A DEAD WINDOW <<<\n"
                               : ">>> TRYING TO PERFORM WORK ON A DEAD THREAD <<<\n",
                   stderr);
        stub->Execute(target);
    }
    return posted;
}

bool LbDispatchWorkMessage(const vplat::MSG* msg) {
    if (msg == nullptr || msg->message != LbGetWorkMessage() || msg->wParam == 0) return false;
    ILbStub* stub = reinterpret_cast<ILbStub*>(msg->wParam);
    try {
        stub->Execute(reinterpret_cast<void*>(msg->lParam));
    } catch (...) {
        LbReportUnhandledException(LB_UNIT_PATH_UTILS("LbWorkMessage.cpp"), __LINE__);
        // Consumed: handing it on would run the work item a second time through the
        // window procedure.
        return true;
    }
    LbErrorStackReportAndClear();
    return true;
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

int32_t LbTakePostedWorkCount() {
    return vplat::InterlockedExchange(&g_nPostedWorkCount, 0);
}
