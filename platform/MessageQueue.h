#pragma once
// Per-thread message queues with the semantics the program relies on:
// a queue exists once its thread calls EnsureMessageQueue (or peeks/gets);
// posting to a thread without a queue, or whose queue was removed, fails;
// FIFO order; GetMessage returns 0 on the quit message; a filtered peek leaves
// the other messages in order.
#include <cstddef>
#include <cstdint>

#include "platform/PlatformTypes.h"
#include "platform/Win32Values.h"

namespace vplat {

struct MSG {
    HWND hwnd = 0;
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
};

// Creates the calling thread's queue when it has none.
void EnsureMessageQueue();
// Removes the calling thread's queue; later posts to this thread fail. Pending messages are dropped
// (each is first shown to the dropped-message handler). Runs by itself when a thread that has a
// queue ends.
void RemoveMessageQueue();

// Sees every message a removed queue still held, on the removing thread and outside any queue
// lock, so that what the message carries (a work item that owns memory) can be freed. Returns
// the previous handler; a handler that replaces another should pass messages on to it.
using DroppedMessageHandler = void (*)(const MSG& msg);
DroppedMessageHandler SetDroppedMessageHandler(DroppedMessageHandler handler);

// Removes the calling thread's queue as RemoveMessageQueue does, but first offers each message it
// still held to `take`, in order, on this thread and outside any queue lock; the ones it declines
// (false) go on to the dropped-message handler. Posts fail from the moment the queue is closed, so
// a thread can finish what was accepted without anything new slipping in behind it.
using PendingMessageHandler = bool (*)(const MSG& msg);
void RemoveMessageQueue(PendingMessageHandler take);
bool HasMessageQueue(uint32_t threadId);

bool PostThreadMessage(uint32_t threadId, uint32_t msg, uintptr_t wParam, intptr_t lParam);
// Queues a whole message record (hwnd included) to a thread; false when it has no queue.
bool PostToThread(uint32_t threadId, const MSG& msg);
// While one lives, the posts the calling thread makes may wait up to `ms` for their owner to
// wake by itself: an owner asleep in a wait whose deadline falls within that time (a thread
// running its own frame clock) is not woken for them, and finds them when its deadline comes.
// An owner asleep without a deadline, or with a later one, is woken as always. Scopes nest.
class PostsMayWait {
public:
    explicit PostsMayWait(uint32_t ms);
    ~PostsMayWait();
    PostsMayWait(const PostsMayWait&) = delete;
    PostsMayWait& operator=(const PostsMayWait&) = delete;

private:
    uint32_t m_previous;
};

// Queues WM_QUIT with the exit code for the calling thread.
void PostQuitMessage(int exitCode);

// Blocks for the next message whose number is within [filterMin, filterMax] (0,0 = all).
// Returns 0 when the message is WM_QUIT, -1 on error, otherwise 1. Creates the queue.
int GetMessage(MSG* msg, uint32_t filterMin = 0, uint32_t filterMax = 0);
// Non-blocking: true when a matching message was found; removes it when `remove` is set.
bool PeekMessage(MSG* msg, uint32_t filterMin, uint32_t filterMax, bool remove);
// Waits until the calling thread's queue holds a message or the time-out passes.
// True when a message is waiting.
bool WaitForMessage(uint32_t timeoutMs);
// The same for a message whose number is within [filterMin, filterMax]: others already queued,
// or arriving meanwhile, neither end the wait nor are taken.
bool WaitForMessage(uint32_t timeoutMs, uint32_t filterMin, uint32_t filterMax);
// How many messages wait in the calling thread's queue (0 without a queue).
size_t GetMessageCount();
// A file descriptor that is readable while the calling thread's queue holds messages (eventfd),
// so a thread can wait on its queue and on sockets together. -1 when there is no queue.
int GetMessageQueueWakeFd();

// Registered messages: the same name always gives the same id, in 0xC000..0xFFFF. 0 on failure.
uint32_t RegisterWindowMessage(const char* name);

}  // namespace vplat
