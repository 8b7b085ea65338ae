// The phone program itself as a user runs it: two `vantro -headless` processes registered at
// kamailio on loopback, one calling the other (their own codec choice, WAV-file sound devices).
// Reported for the answering phone: resident memory (VmRSS) idle after registering and while
// the call is up, for both phones in the call, and the proportional share (Pss: pages of shared
// libraries split among the processes mapping them). The target is under 8 MB VmRSS in a call.
#include <benchmark/benchmark.h>

#ifdef VANTRO_BINARY
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "e2e/PhoneProcess.h"
#include "support/AudioCompare.h"
#include "support/KamailioPeer.h"

namespace {

using namespace std::chrono_literals;

// A "Key:   123 kB" line of a /proc file, in megabytes; 0 when absent.
double ProcMegabytes(pid_t pid, const char* file, const char* key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    const std::string prefix = std::string(key) + ":";
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size())) / 1024.0;
    return 0;
}

void PhoneProcessResidentMemory(benchmark::State& state) {
    if (vtest::FindProgram("kamailio").empty()) {
        state.SkipWithError("kamailio is not installed");
        return;
    }
    const std::string speech = vtest::SpeechFixtureWav();
    for (auto _ : state) {
        vtest::KamailioPeer kamailio;
        if (!kamailio.Start()) {
            state.SkipWithError(("kamailio did not start: " + kamailio.Error()).c_str());
            return;
        }
        auto account = [&](const char* user) {
            vtest::PhoneProcess::Options o;
            o.user = user;
            o.password = kamailio.Password(user);
            o.registrar = kamailio.HostPort();
            o.captureWav = speech;
            return o;
        };
        vtest::PhoneProcess bob;
        auto b = account("bob");
        b.autoAnswer = true;
        if (!bob.Start(b) || !kamailio.WaitRegistered("bob", 20s)) {
            state.SkipWithError("the answering phone did not register");
            return;
        }
        // Idle: registered, every thread started, nothing playing.
        std::this_thread::sleep_for(2s);
        state.counters["idle_VmRSS_MB"] = ProcMegabytes(bob.Pid(), "status", "VmRSS");
        state.counters["idle_Pss_MB"] = ProcMegabytes(bob.Pid(), "smaps_rollup", "Pss");

        vtest::PhoneProcess alice;
        if (!alice.Start(account("alice"), {"bob"}) || !bob.WaitLog(" 16 0\n", 20s) || !alice.WaitLog(" 16 0\n", 10s)) {
            state.SkipWithError("the call was not set up");
            return;
        }
        // Some seconds of speech both ways: jitter buffers and play-out at their working size.
        std::this_thread::sleep_for(4s);
        state.counters["call_VmRSS_MB"] = ProcMegabytes(bob.Pid(), "status", "VmRSS");
        state.counters["call_Pss_MB"] = ProcMegabytes(bob.Pid(), "smaps_rollup", "Pss");
        state.counters["caller_call_VmRSS_MB"] = ProcMegabytes(alice.Pid(), "status", "VmRSS");
        alice.Stop();
        bob.Stop();
    }
}

}  // namespace

BENCHMARK(PhoneProcessResidentMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
#endif
