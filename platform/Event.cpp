/*
 * Builds Windows-like events on a mutex, a condition variable and a signalled flag. The free
 * functions accept null and translate outcomes into kWait codes. WaitForAllEvents waits on each
 * event in turn against one shared deadline and, on time-out, sets again the auto-reset events it
 * already consumed.
 */
#include "platform/Event.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

namespace vplat {

class Event {
public:
    Event(bool manualReset, bool initialState) : m_manual(manualReset), m_signalled(initialState) {}

    void Set() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_signalled = true;
        // An auto-reset event releases one waiter; a manual one releases them all.
        if (m_manual) m_cv.notify_all();
        else m_cv.notify_one();
    }

    void Reset() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_signalled = false;
    }

    // True when signalled before the deadline (none = wait forever); consumes an auto-reset signal.
    bool Wait(const std::chrono::steady_clock::time_point* deadline) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate covers spurious wake-ups and a Set that happened before the wait began.
        auto ready = [this] { return m_signalled; };
        if (deadline) {
            if (!m_cv.wait_until(lock, *deadline, ready)) return false;
        } else {
            m_cv.wait(lock, ready);
        }
        // Cleared under the same lock, so each Set on an auto-reset event satisfies exactly one
        // returning waiter.
        if (!m_manual) m_signalled = false;
        return true;
    }

    bool IsManual() const { return m_manual; }

private:
    const bool m_manual;
    bool m_signalled;
    std::mutex m_mutex;
    std::condition_variable m_cv;
};

namespace {

// steady_clock keeps wall-clock changes from stretching or shortening a time-out.
std::chrono::steady_clock::time_point DeadlineAfter(uint32_t timeoutMs) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
}

}  // namespace

Event* CreateEvent(bool manualReset, bool initialState) { return new (std::nothrow) Event(manualReset, initialState); }

void CloseEvent(Event* ev) { delete ev; }

bool SetEvent(Event* ev) {
    if (!ev) return false;
    ev->Set();
    return true;
}

bool ResetEvent(Event* ev) {
    if (!ev) return false;
    ev->Reset();
    return true;
}

uint32_t WaitForEvent(Event* ev, uint32_t timeoutMs) {
    if (!ev) return kWaitFailed;
    if (timeoutMs == kInfinite) return ev->Wait(nullptr) ? kWaitObject0 : kWaitFailed;
    // The deadline is fixed before waiting, so a wake-up that finds the flag already taken does
    // not restart the time-out.
    const auto deadline = DeadlineAfter(timeoutMs);
    return ev->Wait(&deadline) ? kWaitObject0 : kWaitTimeout;
}

uint32_t WaitForAllEvents(Event* const* events, size_t count, uint32_t timeoutMs) {
    if (!events || count == 0) return kWaitFailed;
    for (size_t i = 0; i < count; ++i)
        if (!events[i]) return kWaitFailed;
    if (timeoutMs == kInfinite) {
        for (size_t i = 0; i < count; ++i) events[i]->Wait(nullptr);
        return kWaitObject0;
    }
    const auto deadline = DeadlineAfter(timeoutMs);
    // One deadline for all: with 100 ms and three events, the third gets only what the first two
    // left, not its own 100 ms.
    for (size_t i = 0; i < count; ++i) {
        if (!events[i]->Wait(&deadline)) {
            // A wait-all that fails takes nothing: hand back the auto-reset signals already taken.
            for (size_t j = 0; j < i; ++j)
                if (!events[j]->IsManual()) events[j]->Set();
            return kWaitTimeout;
        }
    }
    return kWaitObject0;
}

}  // namespace vplat
