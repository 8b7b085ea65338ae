/*
 * Posts every window timer's WM_TIMER from one detached thread, which the first Set starts. Timers
 * are keyed by window and id. The thread posts each due timer and marks it pending until Delivered
 * clears the flag, so at most one message per timer waits in a queue. Set and Delivered wake the
 * thread through the condition variable when its next deadline may change, and a post that fails
 * removes the timer.
 */
#include "platform/WindowTimerService.h"

#include <thread>
#include <vector>

namespace vplat {

WindowTimerService& WindowTimerService::Get() {
    static auto* service = new WindowTimerService;
    return *service;
}

void WindowTimerService::Set(HWND hwnd, uintptr_t id, uint32_t elapseMs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // operator[] creates the timer or restarts an existing one: a new deadline one period from
    // now, with pending cleared.
    Timer& timer = m_timers[{hwnd, id}];
    timer.period = std::chrono::milliseconds(elapseMs == 0 ? 1 : elapseMs);
    timer.due = Clock::now() + timer.period;
    timer.pending = false;
    if (!m_started) {
        m_started = true;
        std::thread([this] { Run(); }).detach();
    }
    m_cv.notify_all();
}

bool WindowTimerService::Kill(HWND hwnd, uintptr_t id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_timers.erase({hwnd, id}) != 0;
}

void WindowTimerService::KillAll(HWND hwnd) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The map is ordered by (window, id), so lower_bound({hwnd, 0}) lands on the window's first
    // timer and erasing goes on while the window matches.
    for (auto it = m_timers.lower_bound({hwnd, 0}); it != m_timers.end() && it->first.first == hwnd;)
        it = m_timers.erase(it);
}

bool WindowTimerService::Delivered(HWND hwnd, uintptr_t id) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_timers.find({hwnd, id});
        if (it == m_timers.end()) return false;
        it->second.pending = false;
    }
    m_cv.notify_all();  // the service may be waiting with every timer pending
    return true;
}

void WindowTimerService::Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        const Clock::time_point now = Clock::now();
        Clock::time_point next = Clock::time_point::max();
        std::vector<std::pair<HWND, uintptr_t>> due;
        for (auto& [key, timer] : m_timers) {
            // A due timer gets a fresh deadline from now whether or not it is posted, so missed
            // periods are not made up: with period 10 ms, due at 100 and now 125, one message is
            // posted and the next is due at 135.
            if (timer.due <= now) {
                if (!timer.pending) due.push_back(key);
                timer.due = now + timer.period;
            }
            // Pending timers do not set the wait deadline; Delivered wakes the thread once their
            // message is taken.
            if (!timer.pending && timer.due < next) next = timer.due;
        }
        for (const auto& key : due) m_timers[key].pending = true;
        if (!due.empty()) {
            // The mutex is let go while posting so Set, Kill and Delivered are not held up. A
            // timer killed meanwhile can still get this post, which DispatchMessage drops.
            lock.unlock();
            std::vector<std::pair<HWND, uintptr_t>> gone;
            for (const auto& [hwnd, id] : due)
                if (!PostMessage(hwnd, WM_TIMER, id, 0)) gone.push_back({hwnd, id});
            lock.lock();
            // A failed post means the window is gone, so its timer is dropped; erasing a key
            // already killed does nothing.
            for (const auto& key : gone) m_timers.erase(key);
            // The thread scans again at once, since time passed while posting.
            continue;
        }
        // With no timers, or every timer pending, the thread waits without a deadline until Set or
        // Delivered notifies it.
        if (next == Clock::time_point::max()) m_cv.wait(lock);
        else m_cv.wait_until(lock, next);
    }
}

}  // namespace vplat
