#pragma once
#include "Lb/LbUtils/CLbThread.h"

// A thread that runs the work items posted to its message queue.
class CLbQueueThread : public CLbThread {
public:
    bool RunsMessageLoop() override;
};
