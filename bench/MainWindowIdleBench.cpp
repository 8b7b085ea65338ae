// The `vantro` program with its main window shown on a private Xvfb and nothing happening,
// beside twinkle (a Qt softphone, the peer measured in the same run) with its main window on the
// same server. Both windows are up at once and both processes are measured over the same 30 s:
// CPU as a share of one core (every thread), wake-ups per second (voluntary context switches),
// resident memory (VmRSS) and its proportional share (Pss). Targets: the phone under 0.1 % of a
// core, and at most a quarter of twinkle's VmRSS. Neither phone registers: ours points at the
// discard port and twinkle's profile has no registrar; both listen on loopback ports picked here.
#include <benchmark/benchmark.h>

#ifdef VANTRO_BINARY
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "ProcCpu.h"
#include "ProcMemory.h"
#include "ProcWakeups.h"
#include "e2e/PhoneProcess.h"
#include "support/PeerProcess.h"
#include "support/XvfbSession.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kSettle = 3s;
constexpr auto kMeasure = 30s;

// Whether a viewable top-level window of that title is up that is not a dialog (a dialog names
// the window it belongs to: twinkle's warnings would otherwise pass for its main window).
bool MainWindowShown(Display* dpy, const char* title) {
    Window root = DefaultRootWindow(dpy), parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(dpy, root, &root, &parent, &children, &count)) return false;
    bool found = false;
    for (unsigned int i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (!XFetchName(dpy, children[i], &name) || name == nullptr) continue;
        XWindowAttributes a;
        Window owner = 0;
        found = std::string(name) == title && XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable &&
                !XGetTransientForHint(dpy, children[i], &owner);
        XFree(name);
    }
    if (children != nullptr) XFree(children);
    return found;
}

// twinkle with a home of its own: one profile without registrar, STUN, outbound proxy, presence
// or message-waiting subscription (so it sends nothing at all),
// sound devices that need no sound card (a missing card would put up a warning box instead of
// the main window), and no tray icon.
class TwinklePeer {
public:
    bool Start(const std::string& display) {
        const std::string config = m_home.File(".twinkle");
        std::error_code error;
        std::filesystem::create_directories(config, error);
        std::ofstream(config + "/bench.cfg") << "user_name=bench\nuser_domain=127.0.0.1\nuser_display=bench\n"
                                                "registrar=\nregister_at_startup=no\nuse_outbound_proxy=no\n"
                                                "use_nat_public_ip=no\nuse_stun=no\n"
                                                // It would publish its presence to the domain's
                                                // port 5060 at start.
                                                "pres_publish_startup=no\nmwi_sollicited=no\n"
                                                "enable_nat_keepalive=no\n";
        std::ofstream(config + "/twinkle.sys") << "dev_ringtone=alsa:null\ndev_speaker=alsa:null\ndev_mic=alsa:null\n"
                                                  "validate_audio_dev=no\ngui_use_systray=no\nstart_hidden=no\n";
        const int sip = vtest::FreePort(true, true);
        const uint16_t rtp = vtest::FreeUdpPortRun(4);
        if (sip <= 0 || rtp == 0) return false;
        return m_process.Start(
            {"twinkle", "-f", "bench", "--sip-port", std::to_string(sip), "--rtp-port", std::to_string(rtp)},
            m_home.File("twinkle.out"),
            {"HOME=" + m_home.Path(), "XDG_RUNTIME_DIR=" + m_home.Path(), "DISPLAY=" + display}, m_home.Path(),
            SIGKILL);
    }
    // twinkle ignores SIGTERM while a modal box is up: the stop falls back to SIGKILL (and a
    // benchmark that dies takes it along with SIGKILL too).
    void Stop() { m_process.Stop(SIGTERM, 5s); }
    pid_t Pid() const { return m_process.Pid(); }
    std::string Log() const { return m_process.Output() + vtest::ReadFile(m_home.File(".twinkle/twinkle.log")); }

private:
    vtest::TempDir m_home;
    vtest::PeerProcess m_process;
};

struct Sample {
    double cpu;
    ProcThreadCounts switches;
};

Sample Take(pid_t pid) { return {ProcessCpuSeconds(pid), ReadProcThreadCounts(pid)}; }

void File(benchmark::State& state, const std::string& who, pid_t pid, const Sample& start, double wall) {
    const Sample end = Take(pid);
    state.counters[who + "_core_percent"] = 100.0 * (end.cpu - start.cpu) / wall;
    state.counters[who + "_wakeups_per_s"] =
        static_cast<double>(end.switches.voluntarySwitches - start.switches.voluntarySwitches) / wall;
    state.counters[who + "_threads"] = end.switches.threads;
    state.counters[who + "_VmRSS_MB"] = ProcMegabytes(pid, "status", "VmRSS");
    state.counters[who + "_Pss_MB"] = ProcMegabytes(pid, "smaps_rollup", "Pss");
}

void MainWindowIdleBesideTwinkle(benchmark::State& state) {
    for (auto _ : state) {
        if (vtest::FindProgram("twinkle").empty()) {
            state.SkipWithError("twinkle is not installed (scripts/deps.sh test installs it)");
            return;
        }
        vtest::XvfbSession xvfb;
        if (!xvfb.Start(1024, 768)) {
            state.SkipWithError(("Xvfb: " + xvfb.Error()).c_str());
            return;
        }
        std::unique_ptr<Display, int (*)(Display*)> dpy(XOpenDisplay(xvfb.Name().c_str()), &XCloseDisplay);
        if (!dpy) {
            state.SkipWithError("cannot open the X display");
            return;
        }

        vtest::PhoneProcess phone;
        auto o = vtest::PhoneProcess::Options::OnScreen(xvfb.Name());
        if (!phone.Start(o) || !vtest::WaitFor([&] { return MainWindowShown(dpy.get(), "Dialbeck Vantro"); }, 60s)) {
            state.SkipWithError(("the phone's window did not appear: " + phone.Log()).c_str());
            return;
        }
        TwinklePeer twinkle;
        if (!twinkle.Start(xvfb.Name()) ||
            !vtest::WaitFor([&] { return MainWindowShown(dpy.get(), "Twinkle"); }, 60s)) {
            state.SkipWithError(("twinkle's main window did not appear: " + twinkle.Log()).c_str());
            twinkle.Stop();
            return;
        }
        std::this_thread::sleep_for(kSettle);

        const Sample ours = Take(phone.Pid()), theirs = Take(twinkle.Pid());
        const double server = ProcessCpuSeconds(xvfb.Pid());
        const auto wallStart = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(kMeasure);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        File(state, "vantro", phone.Pid(), ours, wall);
        File(state, "twinkle", twinkle.Pid(), theirs, wall);
        state.counters["xvfb_core_percent"] = 100.0 * (ProcessCpuSeconds(xvfb.Pid()) - server) / wall;
        state.counters["VmRSS_share_of_twinkle"] =
            state.counters["vantro_VmRSS_MB"] / state.counters["twinkle_VmRSS_MB"];

        twinkle.Stop();
        phone.Stop();
    }
}

}  // namespace

BENCHMARK(MainWindowIdleBesideTwinkle)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
#endif
