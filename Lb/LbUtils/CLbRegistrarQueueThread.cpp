/*
 * Runs a message-loop thread that creates the registrar's hidden window when it starts and
 * destroys it when it ends. It sets the creator's event once creation has been tried, so a waiting
 * creator can go on.
 */
#include "Lb/LbUtils/CLbRegistrarQueueThread.h"

#include "Lb/LbUtils/LbErrorSink.h"
#include "platform/Window.h"

#define LB_REGISTRAR_QUEUE_UNIT LB_UNIT_PATH_UTILS("CLbThread.cpp")

namespace {
constexpr const char* kWindowClass = "CLbProxyRegistrar_Window_Class";
}

CLbRegistrarQueueThread::CLbRegistrarQueueThread(CLbEvent* creatorEvent) : m_hWindow(0), m_pCreatorEvent(creatorEvent) {
    // Held so a creator that gives up its event early leaves nothing dangling here.
    if (m_pCreatorEvent != nullptr) m_pCreatorEvent->Reference();
}

CLbRegistrarQueueThread::~CLbRegistrarQueueThread() {
    // Stopped here, while the window procedure's owner is still whole.
    Stop(vplat::kInfinite);
    if (m_pCreatorEvent != nullptr) m_pCreatorEvent->Unreference();
    m_pCreatorEvent = nullptr;
}

bool CLbRegistrarQueueThread::RunsMessageLoop() { return true; }

bool CLbRegistrarQueueThread::OnStart() {
    try {
        m_hWindow = vplat::CreateWindow(kWindowClass, kWindowClass);
    }
    LB_CATCH_ALL(LB_REGISTRAR_QUEUE_UNIT)
    if (m_pCreatorEvent != nullptr && m_pCreatorEvent->GetHandle() != nullptr)
        vplat::SetEvent(m_pCreatorEvent->GetHandle());
    // Start reports success even when the window could not be made; the creator then finds
    // GetWindow returning 0.
    return true;
}

void CLbRegistrarQueueThread::OnEnd() {
    // Cleared before destroying, so GetWindow never hands out a window that is being torn down.
    vplat::HWND window = m_hWindow;
    m_hWindow = 0;
    if (window != 0) vplat::DestroyWindow(window);
}

vplat::HWND CLbRegistrarQueueThread::GetWindow() { return m_hWindow; }
