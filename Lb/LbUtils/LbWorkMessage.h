#pragma once
// Posting and dispatching work messages ("LbCWMWorkDispatcher"); wParam carries the
// stub, lParam the target interface pointer.
#include <cstdint>

#include "Lb/LbUtils/ILbStub.h"
#include "platform/MessageQueue.h"

uint32_t LbGetWorkMessage();
// Posts to the window when given, else to the thread. A post that fails (the owner is gone)
// discards the stub unrun, logs it and counts it. Returns the post's result.
bool LbPostWorkMessage(vplat::HWND window, uint32_t threadId, ILbStub* stub, void* target);
// How many posts have been dropped since the program started.
int32_t LbGetDroppedWorkCount();
// Runs a work message's stub and reports the thread's error stack; false when the message
// is not a work message (the caller handles it).
bool LbDispatchWorkMessage(const vplat::MSG* msg);

// Hooks called on the calling thread after each work item it runs: a module that stops its tick
// while it has nothing to do learns here that work came in. One hook per context; a context
// removes its hook on the thread that added it, before it goes.
using PFNLbWorkDone = void (*)(void* context);
void LbAddWorkDoneHook(PFNLbWorkDone hook, void* context);
void LbRemoveWorkDoneHook(void* context);

// Runs the calling thread's queued work messages (other messages stay queued);
// returns how many ran.
int LbRunPendingWorkMessages();

// Number of posts made through LbPostWorkMessage since the last reset; returns it and
// sets it to 0 (the shutdown drain watches it).
int32_t LbTakePostedWorkCount();
