#pragma once
// One thread posts every window timer's WM_TIMER; a timer whose message still waits in the queue
// is not posted again (as Windows coalesces them). The calls of Window.h (SetTimer, KillTimer,
// DestroyWindow, DispatchMessage) drive it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "platform/Window.h"

namespace vplat {

class WindowTimerService {
public:
    static WindowTimerService& Get();

    void Set(HWND hwnd, uintptr_t id, uint32_t elapseMs);
    bool Kill(HWND hwnd, uintptr_t id);
    void KillAll(HWND hwnd);
    // The owner took the timer's message: the next one may be posted. False for a killed timer.
    bool Delivered(HWND hwnd, uintptr_t id);

private:
    using Clock = std::chrono::steady_clock;
    struct Timer {
        Clock::duration period{};
        Clock::time_point due;
        bool pending = false;
    };

    void Run();

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::map<std::pair<HWND, uintptr_t>, Timer> m_timers;
    bool m_started = false;
};

}  // namespace vplat
