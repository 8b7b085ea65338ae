// A shown, painted window with nothing changing, on the X11 backend under a private Xvfb: the UI
// thread's loop sleeps in poll on the X connection and its queue, so 30 s of idling should cost
// no wake-ups beyond the program's own timer (the one that ends the run). Target: under 0.1 % of
// a core. Reported: our CPU share, the X server's share over the same time, and how many
// messages the loop woke up for.
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/MessageQueue.h"
#include "platform/Window.h"
#include "platform/gui/gfx/Blit.h"
#include "platform/gui/window/Paint.h"
#include "platform/gui/x11/X11Display.h"
#include "support/XvfbSession.h"

namespace {

using namespace vplat;

constexpr uint32_t kIdleMs = 30000;
constexpr uintptr_t kEndTimer = 1;

intptr_t IdleProc(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        HBRUSH brush = CreateSolidBrush(RGB(30, 90, 160));
        RECT all;
        GetClientRect(hwnd, &all);
        FillRect(dc, &all, brush);
        DeleteObject(brush);
        EndPaint(hwnd, &ps);
        return 0;
    }
    if (msg == WM_TIMER && wParam == kEndTimer) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// utime + stime of another process, in seconds.
double OtherCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(line.substr(close + 2));
    std::string f;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) utime = std::stoull(f);
        if (i == 15) stime = std::stoull(f);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void BM_X11IdleShownWindow(benchmark::State& state) {
    vtest::XvfbSession xvfb;
    if (!xvfb.Start()) {
        state.SkipWithError(("Xvfb: " + xvfb.Error()).c_str());
        return;
    }
    auto display = X11Display::Open(xvfb.Name().c_str());
    if (!display || !AttachDisplay(display.get())) {
        state.SkipWithError("no X11 display");
        return;
    }
    RegisterClass("X11IdleBench", IdleProc);
    const HWND hwnd = CreateWindowEx(WS_EX_APPWINDOW, "X11IdleBench", "Vantro", WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX,
                                     50, 50, 300, 500, 0, nullptr);
    ShowWindow(hwnd, SW_SHOW);
    // Settle: shown, exposed and painted before the measurement starts.
    MSG msg;
    while (!display->IsExposed(hwnd) || PeekMessage(&msg, 0, 0, false)) {
        if (PeekMessage(&msg, 0, 0, true)) DispatchMessage(&msg);
        else display->WaitForEvents(100);
    }
    double cpu = 0;
    double serverCpu = 0;
    uint64_t messages = 0;
    for (auto _ : state) {
        SetTimer(hwnd, kEndTimer, kIdleMs);
        const double cpu0 = ProcessCpuSeconds();
        const double server0 = OtherCpuSeconds(xvfb.Pid());
        while (GetNextMessage(&msg) > 0) {
            ++messages;
            DispatchMessage(&msg);
        }
        KillTimer(hwnd, kEndTimer);
        cpu += ProcessCpuSeconds() - cpu0;
        serverCpu += OtherCpuSeconds(xvfb.Pid()) - server0;
    }
    const double seconds = kIdleMs / 1000.0 * static_cast<double>(state.iterations());
    state.counters["cpu_percent"] = 100.0 * cpu / seconds;
    state.counters["xvfb_cpu_percent"] = 100.0 * serverCpu / seconds;
    state.counters["messages"] = static_cast<double>(messages);
    DestroyWindow(hwnd);
    UnregisterClass("X11IdleBench");
    DetachDisplay();
}
BENCHMARK(BM_X11IdleShownWindow)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
