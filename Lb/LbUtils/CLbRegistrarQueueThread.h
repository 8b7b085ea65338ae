#pragma once
#include <atomic>
#include "Lb/LbUtils/CLbEvent.h"
#include "Lb/LbUtils/CLbThread.h"

// A queue thread that also owns the registrar's hidden window (the user interface's thread).
// The creator's event is set once the window exists.
class CLbRegistrarQueueThread : public CLbThread {
public:
    explicit CLbRegistrarQueueThread(CLbEvent* creatorEvent);
    ~CLbRegistrarQueueThread() override;

    bool RunsMessageLoop() override;
    bool OnStart() override;
    void OnEnd() override;
    vplat::HWND GetWindow() override;

private:
    std::atomic<vplat::HWND> m_hWindow;
    CLbEvent* m_pCreatorEvent;  // one reference held
};
