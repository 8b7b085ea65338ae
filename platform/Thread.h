#pragma once
// Threads with 32-bit non-zero ids usable as message-post targets.
#include <cstdint>

#include "platform/PlatformTypes.h"

namespace vplat {

class Thread;
using ThreadProc = uint32_t (*)(void* arg);

// Starts a thread running proc(arg); *id receives its id (valid before the thread runs).
// Null when the thread cannot be made.
Thread* CreateThread(ThreadProc proc, void* arg, uint32_t* id);
// kWaitObject0 when the thread has ended, kWaitTimeout otherwise.
uint32_t WaitForThread(Thread* t, uint32_t timeoutMs);
// Exit code of an ended thread; false while it still runs.
bool GetThreadExitCode(Thread* t, uint32_t* code);
// Releases the handle; a thread still running is detached (never killed).
void CloseThread(Thread* t);
// Best effort: -1 below normal, 0 normal, 1 above normal.
bool SetThreadPriority(Thread* t, int priority);
bool SetCurrentThreadPriority(int priority);
uint32_t GetThreadId(const Thread* t);
// Names a thread of this process as tools show it (first 15 bytes); best effort.
bool SetThreadName(uint32_t tid, const char* name);

uint32_t GetCurrentThreadId();  // never 0
uint32_t GetCurrentProcessId();
void Sleep(uint32_t ms);

// Raise the process priority class (best effort; false when not permitted).
bool RaiseProcessPriority();

}  // namespace vplat
