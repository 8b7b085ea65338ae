#pragma once
// The audio thread's own frame tick. While it runs, the thread's message loop waits for its
// messages only until the next tick is due and then runs the tick itself, so a 20 ms frame costs
// one wake-up of the audio thread and none of the timer thread (no timer event, no post).
// Due times keep their phase while the ticks keep up; after a stall of a whole interval or more
// the next one is one interval from the late tick, and missed ticks are not made up.
//
// Started and normally stopped on the thread whose loop runs it. A stop from another thread
// waits for a tick in progress; the loop then goes back to plain waiting.
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/MessageQueue.h"

class CQspFrameTick {
public:
    using TClock = std::function<uint64_t()>;  // milliseconds, monotonic

    CQspFrameTick() = default;
    ~CQspFrameTick();
    CQspFrameTick(const CQspFrameTick&) = delete;
    CQspFrameTick& operator=(const CQspFrameTick&) = delete;

    // Ticks every `intervalMs` on the calling thread's message loop, the first one interval from
    // now. False when that loop takes its messages from another source (a display) or carries
    // another tick already: the caller then needs a timer instead.
    bool Start(uint64_t intervalMs, TClock clock, std::function<void()> onTick);
    void Stop();
    bool IsRunning() const { return m_state != nullptr; }

    // The due time after a tick due at `due` ran at `now`.
    static uint64_t NextDue(uint64_t due, uint64_t intervalMs, uint64_t now);

    // The loop's message source while a tick runs: the calling thread's next message, running
    // the ticks that fall due meanwhile. Same results as vplat::GetMessage.
    static int GetMessageWithTicks(vplat::MSG* msg);

    struct STState;

private:
    std::shared_ptr<STState> m_state;
};
