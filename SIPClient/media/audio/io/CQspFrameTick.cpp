#include "SIPClient/media/audio/io/CQspFrameTick.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "Lb/LbUtils/CLbThread.h"
#include "platform/Thread.h"
#include "platform/Window.h"

struct CQspFrameTick::STState {
    std::mutex running;  // held while a tick runs, so a stop from elsewhere waits for it
    std::atomic<bool> active{true};
    uint32_t ownerThread = 0;
    uint64_t interval = 0;
    uint64_t due = 0;  // owner thread only
    // Messages that were waiting when the tick fell due: they go first, as they would have
    // before a timer's post. -1 while not counted for the current due time.
    int64_t ahead = -1;
    TClock clock;
    std::function<void()> onTick;
    vplat::MessageSource previous = nullptr;
};

namespace {

thread_local std::shared_ptr<CQspFrameTick::STState> t_tick;

// Gives the loop back its own source; on the owner thread only.
void Detach(const std::shared_ptr<CQspFrameTick::STState>& state) {
    if (t_tick != state) return;
    vplat::SetThreadMessageSource(state->previous);
    t_tick.reset();
}

}  // namespace

CQspFrameTick::~CQspFrameTick() { Stop(); }

uint64_t CQspFrameTick::NextDue(uint64_t due, uint64_t intervalMs, uint64_t now) {
    const uint64_t next = due + intervalMs;
    return next > now ? next : now + intervalMs;
}

bool CQspFrameTick::Start(uint64_t intervalMs, TClock clock, std::function<void()> onTick) {
    Stop();
    // A tick stopped from another thread that this loop has not woken for since.
    if (t_tick != nullptr && !t_tick->active) Detach(std::shared_ptr<STState>(t_tick));
    if (!clock || !onTick || t_tick != nullptr) return false;
    vplat::EnsureMessageQueue();
    const vplat::MessageSource previous = vplat::SetThreadMessageSource(&CQspFrameTick::GetMessageWithTicks);
    if (previous != nullptr) {
        vplat::SetThreadMessageSource(previous);
        return false;
    }
    auto state = std::make_shared<STState>();
    state->ownerThread = vplat::GetCurrentThreadId();
    state->interval = std::max<uint64_t>(intervalMs, 1);
    state->clock = std::move(clock);
    state->onTick = std::move(onTick);
    state->previous = previous;
    state->due = state->clock() + state->interval;
    t_tick = state;
    m_state = std::move(state);
    return true;
}

void CQspFrameTick::Stop() {
    std::shared_ptr<STState> state = std::move(m_state);
    m_state.reset();
    if (state == nullptr) return;
    if (state->ownerThread == vplat::GetCurrentThreadId()) {
        // Also from inside the tick: the loop sees it when the tick returns.
        state->active = false;
        Detach(state);
        return;
    }
    std::lock_guard<std::mutex> wait(state->running);
    state->active = false;
}

int CQspFrameTick::GetMessageWithTicks(vplat::MSG* msg) {
    for (;;) {
        const std::shared_ptr<STState> state = t_tick;
        if (state == nullptr) return vplat::GetMessage(msg);
        uint64_t waitMs = 0;
        {
            std::unique_lock<std::mutex> running(state->running);
            if (!state->active) {
                running.unlock();
                Detach(state);
                continue;
            }
            const uint64_t now = state->clock();
            if (now >= state->due) {
                if (state->ahead < 0) state->ahead = static_cast<int64_t>(vplat::GetMessageCount());
                if (state->ahead > 0) {
                    --state->ahead;
                    running.unlock();
                    if (vplat::PeekMessage(msg, 0, 0, true)) return msg->message == vplat::WM_QUIT ? 0 : 1;
                    // Taken by a nested loop meanwhile: nothing is ahead any more.
                    running.lock();
                    state->ahead = 0;
                    continue;
                }
                state->ahead = -1;
                state->due = NextDue(state->due, state->interval, now);
                try {
                    state->onTick();
                } catch (...) {
                    CLbThread::ReportAsyncException();
                }
                continue;
            }
            // A clock that jumps (tests) is looked at again at least once per interval.
            waitMs = std::min(state->due - now, state->interval);
        }
        if (vplat::WaitForMessage(static_cast<uint32_t>(waitMs)) && vplat::PeekMessage(msg, 0, 0, true))
            return msg->message == vplat::WM_QUIT ? 0 : 1;
    }
}
