// One G.711 call between two running programs, both registered to kamailio on loopback, each
// sending the speech fixture from a WAV file and writing what it hears to one: the `vantro`
// program as a headless user runs it, and baresip (the peer softphone) in the same run. Each
// side's process is measured from /proc while the call is up: CPU as a share of one core
// (every thread's on-CPU time as the scheduler sums it), resident memory (VmRSS) and its
// proportional share (Pss: pages of shared libraries split among the processes mapping them);
// the callee's memory is also read before the call. The phone's target is under 8 MB VmRSS in a call. Wake-ups per second (the
// voluntary context switches of all threads) and the thread count are read idle, registered,
// before the call, and in the call. Latency: how long each program takes from its start to its
// first REGISTER on the wire (to a registrar that never answers, so nothing else counts), and
// our phone from SIGTERM with a call up to its exit (after the hang-up and unregistration).
// CallCpuSameWindow sets our call's CPU against baresip's with both calls up at once.
#include <benchmark/benchmark.h>

#ifdef VANTRO_BINARY
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackUdp.h"
#include "ProcCpu.h"
#include "ProcMemory.h"
#include "ProcWakeups.h"
#include "SIPClient/nat/StunTestNetwork.h"
#include "e2e/PhoneProcess.h"
#include "support/AudioCompare.h"
#include "support/BaresipPeer.h"
#include "support/KamailioPeer.h"
#include "support/XvfbSession.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kSettle = 2s;
constexpr auto kMeasure = 20s;
constexpr auto kIdleMeasure = 10s;
// A phone that has just registered may still be finding its NAT type (STUN tests and their
// retransmissions, up to about 10 s after start): idle is what follows.
constexpr auto kIdleSettle = 12s;

void FileMemory(benchmark::State& state, const std::string& who, pid_t pid) {
    state.counters[who + "_VmRSS_MB"] = ProcMegabytes(pid, "status", "VmRSS");
    state.counters[who + "_Pss_MB"] = ProcMegabytes(pid, "smaps_rollup", "Pss");
}

// Resident memory by kind of mapping, from /proc/<pid>/smaps: where a process's VmRSS goes.
// "stacks": the main stack and every anonymous map right after a small guard (a thread stack);
// "heap": the rest of anonymous memory (malloc's heap, its per-thread arenas, large blocks);
// "program": the executable's own file; "libs": shared objects; "files": other mapped files
// (fonts, locale data).
void FileMemoryByMapping(benchmark::State& state, const std::string& who, pid_t pid) {
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    std::string exe(256, '\0');
    const ssize_t exeLength = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe.data(), exe.size());
    exe.resize(exeLength > 0 ? static_cast<size_t>(exeLength) : 0);
    std::map<std::string, double> rssKb, pssKb;
    std::string kind;
    unsigned long previousEnd = 0, previousSize = 0;
    bool previousGuard = false;
    for (std::string line; std::getline(smaps, line);) {
        unsigned long start = 0, end = 0;
        char perms[8] = {};
        int nameAt = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx %7s %*s %*s %*s %n", &start, &end, perms, &nameAt) >= 3 && nameAt > 0) {
            const std::string name = line.substr(static_cast<size_t>(nameAt));
            const bool anonymous = name.empty();
            if (name == "[stack]" || (anonymous && previousGuard && previousEnd == start && previousSize <= 65536))
                kind = "stacks";
            else if (anonymous || name == "[heap]") kind = "heap";
            else if (name == exe) kind = "program";
            else if (name.find(".so") != std::string::npos) kind = "libs";
            else if (name[0] == '/') kind = "files";
            else kind = "other";
            previousGuard = anonymous && std::string(perms) == "---p";
            previousEnd = end;
            previousSize = end - start;
            continue;
        }
        if (line.rfind("Rss:", 0) == 0) rssKb[kind] += std::stod(line.substr(4));
        if (line.rfind("Pss:", 0) == 0) pssKb[kind] += std::stod(line.substr(4));
    }
    for (const char* k : {"heap", "stacks", "program", "libs", "files", "other"}) {
        state.counters[who + "_rss_" + k + "_MB"] = rssKb[k] / 1024.0;
        state.counters[who + "_pss_" + k + "_MB"] = pssKb[k] / 1024.0;
    }
}

// The registered callee before the call: how often it wakes with nothing to do.
void MeasureIdle(benchmark::State& state, pid_t callee) {
    FileMemory(state, "callee_idle", callee);
    state.counters["callee_idle_wakeups_per_s"] = ProcWakeupsPerSecond(callee, kIdleMeasure);
    state.counters["callee_idle_threads"] = ReadProcThreadCounts(callee).threads;
}

// Waits out `span`, sampling every meter a few times a second (so a thread that ends loses
// little of its time); the seconds that actually passed.
double SampleCpuFor(std::initializer_list<ProcCpuMeter*> meters, std::chrono::milliseconds span) {
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + span;
    for (auto now = start; now < end; now = std::chrono::steady_clock::now()) {
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(250ms, end - now));
        for (ProcCpuMeter* meter : meters) meter->Sample();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Measures both sides of an established call and files the counters.
void MeasureCall(benchmark::State& state, pid_t caller, pid_t callee) {
    std::this_thread::sleep_for(kSettle);
    ProcCpuMeter callerCpu(caller), calleeCpu(callee);
    const ProcThreadCounts callerSwitches = ReadProcThreadCounts(caller), calleeSwitches = ReadProcThreadCounts(callee);
    const double wall = SampleCpuFor({&callerCpu, &calleeCpu}, kMeasure);
    state.counters["caller_core_percent"] = 100.0 * callerCpu.Seconds() / wall;
    state.counters["callee_core_percent"] = 100.0 * calleeCpu.Seconds() / wall;
    const ProcThreadCounts callerEnd = ReadProcThreadCounts(caller), calleeEnd = ReadProcThreadCounts(callee);
    state.counters["caller_wakeups_per_s"] = (callerEnd.voluntarySwitches - callerSwitches.voluntarySwitches) / wall;
    state.counters["callee_wakeups_per_s"] = (calleeEnd.voluntarySwitches - calleeSwitches.voluntarySwitches) / wall;
    state.counters["caller_in_call_threads"] = callerEnd.threads;
    state.counters["callee_in_call_threads"] = calleeEnd.threads;
    FileMemory(state, "caller_in_call", caller);
    FileMemory(state, "callee_in_call", callee);
    FileMemoryByMapping(state, "caller_in_call", caller);
}

// Voluntary context switches per thread name (threads of one name summed), so an idle figure
// says which thread wakes.
std::map<std::string, long long> ReadSwitchesByThreadName(pid_t pid) {
    std::map<std::string, long long> byName;
    const std::string taskDir = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(taskDir.c_str());
    if (dir == nullptr) return byName;
    for (dirent* entry; (entry = readdir(dir)) != nullptr;) {
        if (entry->d_name[0] == '.') continue;
        std::string name;
        std::ifstream comm(taskDir + "/" + entry->d_name + "/comm");
        std::getline(comm, name);
        std::ifstream status(taskDir + "/" + entry->d_name + "/status");
        const std::string key = "voluntary_ctxt_switches:";
        for (std::string line; std::getline(status, line);) {
            if (line.rfind(key, 0) != 0) continue;
            byName[name] += std::stoll(line.substr(key.size()));
            break;
        }
    }
    closedir(dir);
    return byName;
}

// Idle wake-ups per second of each named thread over `span`, filed as "idle_wakeups_<name>".
void MeasureIdleByThread(benchmark::State& state, pid_t pid, std::chrono::milliseconds span) {
    const auto before = ReadSwitchesByThreadName(pid);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(span);
    const auto after = ReadSwitchesByThreadName(pid);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double total = 0;
    for (const auto& [name, count] : after) {
        const auto was = before.find(name);
        const double rate = static_cast<double>(count - (was != before.end() ? was->second : 0)) / seconds;
        state.counters["idle_wakeups_" + name] = rate;
        total += rate;
    }
    state.counters["idle_wakeups_per_s"] = total;
    state.counters["idle_threads"] = ReadProcThreadCounts(pid).threads;
}

// A registered phone with nothing to do, thread by thread: headless (0), with its window shown
// on a private Xvfb (1), and headless with its keep-alives to the proxy turned off (2), which
// leaves what it wakes for beyond them.
void VantroIdleByThread(benchmark::State& state) {
    const bool windowed = state.range(0) == 1;
    const bool keepAlives = state.range(0) != 2;
    for (auto _ : state) {
        vtest::KamailioPeer kamailio;
        if (!kamailio.Start()) {
            state.SkipWithError("kamailio is missing");
            return;
        }
        vtest::XvfbSession xvfb;
        if (windowed && !xvfb.Start()) {
            state.SkipWithError("Xvfb did not start");
            return;
        }
        vtest::PhoneProcess::Options o;
        o.user = "bob";
        o.password = kamailio.Password("bob");
        o.registrar = kamailio.HostPort();
        o.headless = !windowed;
        if (windowed) o.environment.push_back("DISPLAY=" + xvfb.Name());
        if (!keepAlives) o.numbers = {{"settings:SendUDPKeepAliveMessagesToProxy", 0}};
        vtest::PhoneProcess bob;
        if (!bob.Start(o) || !kamailio.WaitRegistered("bob", 20s)) {
            state.SkipWithError("the phone did not register");
            return;
        }
        std::this_thread::sleep_for(kIdleSettle);
        const double cpuStart = ProcessCpuSeconds(bob.Pid());
        const auto wallStart = std::chrono::steady_clock::now();
        MeasureIdleByThread(state, bob.Pid(), kIdleMeasure);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        state.counters["idle_core_percent"] = 100.0 * (ProcessCpuSeconds(bob.Pid()) - cpuStart) / wall;
        bob.Stop();
    }
}

// baresip registered to `kamailio` as `user`, offering PCMU only.
vtest::BaresipPeer::Options BaresipAccount(const vtest::KamailioPeer& kamailio, const std::string& user) {
    vtest::BaresipPeer::Options o;
    o.user = user;
    o.password = kamailio.Password(user);
    o.registrar = kamailio.HostPort();
    o.codecs = {"PCMU"};
    return o;
}

// baresip registered and idle, measured the same way, for the figures beside ours.
void BaresipIdleByThread(benchmark::State& state) {
    for (auto _ : state) {
        vtest::KamailioPeer kamailio;
        if (vtest::FindProgram("baresip").empty() || !kamailio.Start()) {
            state.SkipWithError("kamailio or baresip is missing");
            return;
        }
        vtest::BaresipPeer bob;
        if (!bob.Start(BaresipAccount(kamailio, "bob"))) {
            state.SkipWithError(bob.Error().c_str());
            return;
        }
        std::this_thread::sleep_for(kSettle);
        const double cpuStart = ProcessCpuSeconds(bob.Pid());
        const auto wallStart = std::chrono::steady_clock::now();
        MeasureIdleByThread(state, bob.Pid(), kIdleMeasure);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        state.counters["idle_core_percent"] = 100.0 * (ProcessCpuSeconds(bob.Pid()) - cpuStart) / wall;
    }
}

// A bare SIP caller on loopback: sends an INVITE with a G.711 offer to the phone, times the 200,
// then ACKs and hangs up, call after call.
class BareCaller {
public:
    explicit BareCaller(int phonePort) : m_phonePort(phonePort) { m_fd = BindLoopbackUdp(&m_port); }
    ~BareCaller() {
        if (m_fd >= 0) close(m_fd);
    }
    bool Ok() const { return m_port != 0; }

    // Milliseconds from the INVITE to its 200; -1 when none came within `limit`.
    double CallOnce(int n, std::chrono::milliseconds limit) {
        const std::string callId = "bench-" + std::to_string(n) + "-" + std::to_string(m_port) + "@127.0.0.1";
        const std::string sdp =
            "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
            "m=audio " +
            std::to_string(m_port + 2) + " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
        const std::string invite = Request("INVITE", callId, 1, "", "Content-Type: application/sdp\r\n", sdp, n);
        const auto sent = std::chrono::steady_clock::now();
        Send(invite);
        std::string to;
        const auto deadline = sent + limit;
        double ms = -1;
        for (std::string reply; Receive(&reply, deadline);) {
            if (reply.find("CSeq: 1 INVITE") == std::string::npos) continue;
            if (reply.rfind("SIP/2.0 200", 0) != 0) continue;
            ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count();
            to = Header(reply, "To");
            break;
        }
        if (ms < 0) return -1;
        Send(Request("ACK", callId, 1, to, "", "", n));
        Send(Request("BYE", callId, 2, to, "", "", n));
        for (std::string reply; Receive(&reply, std::chrono::steady_clock::now() + 2s);)
            if (reply.find("CSeq: 2 BYE") != std::string::npos && reply.rfind("SIP/2.0 200", 0) == 0) break;
        return ms;
    }

private:
    std::string Request(const std::string& method, const std::string& callId, int cseq, const std::string& to,
                        const std::string& extra, const std::string& body, int n) const {
        const std::string target = "sip:bob@127.0.0.1:" + std::to_string(m_phonePort);
        std::string text = method + " " + target + " SIP/2.0\r\n";
        text += "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(m_port) + ";branch=z9hG4bK-bench-" + std::to_string(n) +
                "-" + method + "\r\n";
        text += "Max-Forwards: 70\r\nFrom: <sip:caller@127.0.0.1>;tag=bench" + std::to_string(n) + "\r\n";
        text += "To: " + (to.empty() ? "<" + target + ">" : to) + "\r\n";
        text += "Call-ID: " + callId + "\r\nCSeq: " + std::to_string(cseq) + " " + method + "\r\n";
        text += "Contact: <sip:caller@127.0.0.1:" + std::to_string(m_port) + ">\r\n" + extra;
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        return text;
    }
    static std::string Header(const std::string& message, const std::string& name) {
        const size_t at = message.find("\r\n" + name + ":");
        if (at == std::string::npos) return {};
        const size_t start = message.find_first_not_of(' ', at + name.size() + 3);
        return message.substr(start, message.find("\r\n", start) - start);
    }
    void Send(const std::string& text) const {
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(m_phonePort));
        (void)!sendto(m_fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    }
    bool Receive(std::string* text, std::chrono::steady_clock::time_point deadline) const {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fd = {m_fd, POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(left.count())) != 1) return false;
        char buffer[4096];
        const ssize_t got = recv(m_fd, buffer, sizeof buffer, 0);
        if (got <= 0) return false;
        text->assign(buffer, static_cast<size_t>(got));
        return true;
    }

    int m_fd = -1;
    uint16_t m_port = 0;
    int m_phonePort = 0;
};

// INVITE to 200 over a run of calls to the SIP port of a phone that answers by itself, each hung
// up before the next: median and 99th percentile filed. False when too few were answered.
bool MeasureAutoAnswer(benchmark::State& state, int sipPort) {
    constexpr int kCalls = 60;
    BareCaller caller(sipPort);
    std::vector<double> times;
    for (int n = 0; n < kCalls && caller.Ok(); ++n) {
        const double ms = caller.CallOnce(n, 5s);
        if (ms >= 0) times.push_back(ms);
        // The line is free again before the next call.
        std::this_thread::sleep_for(300ms);
    }
    if (times.size() < kCalls / 2) return false;
    std::sort(times.begin(), times.end());
    state.counters["answered"] = static_cast<double>(times.size());
    state.counters["invite_to_200_median_ms"] = times[times.size() / 2];
    state.counters["invite_to_200_p99_ms"] = times[std::min(times.size() - 1, times.size() * 99 / 100)];
    return true;
}

// Auto-answer at once (SecondsUntilAutoAnswer=0): INVITE to 200, median and 99th percentile over
// a run of calls, each hung up before the next.
void VantroAutoAnswerLatency(benchmark::State& state) {
    for (auto _ : state) {
        vtest::PhoneProcess::Options o;
        o.user = "bob";
        o.password = "bob-pw";
        o.registrar = "127.0.0.1:9";
        o.shouldRegister = false;
        o.autoAnswer = true;
        o.numbers.emplace_back("settings:SecondsUntilAutoAnswer", 0);
        vtest::PhoneProcess bob;
        if (!bob.Start(o) || !bob.WaitLog("SIP protocol thread starting", 20s)) {
            state.SkipWithError("the phone did not start");
            return;
        }
        std::this_thread::sleep_for(kSettle);
        const bool measured = MeasureAutoAnswer(state, bob.SipPort());
        bob.Stop();
        if (!measured) state.SkipWithError("too few calls were answered");
    }
}

// baresip answering by itself (answermode=auto), timed by the same bare caller. It starts only
// once registered, so it registers to kamailio; the calls come straight to its SIP port.
void BaresipAutoAnswerLatency(benchmark::State& state) {
    for (auto _ : state) {
        vtest::KamailioPeer kamailio;
        if (vtest::FindProgram("baresip").empty() || !kamailio.Start()) {
            state.SkipWithError("kamailio or baresip is missing");
            return;
        }
        // The codec does not matter to the answer's timing.
        vtest::BaresipPeer::Options o = BaresipAccount(kamailio, "bob");
        o.autoAnswer = true;
        vtest::BaresipPeer bob;
        if (!bob.Start(o)) {
            state.SkipWithError(bob.Error().c_str());
            return;
        }
        std::this_thread::sleep_for(kSettle);
        if (!MeasureAutoAnswer(state, bob.SipPort())) state.SkipWithError("too few calls were answered");
    }
}

// A headless phone registered to `kamailio` that offers PCMU only and speaks `speech`.
vtest::PhoneProcess::Options G711Account(const vtest::KamailioPeer& kamailio, const std::string& user,
                                         const std::string& speech) {
    vtest::PhoneProcess::Options o;
    o.user = user;
    o.password = kamailio.Password(user);
    o.registrar = kamailio.HostPort();
    o.captureWav = speech;
    for (const char* section : {"g711a", "gsm", "g729", "iLBC", "Speex"})
        o.numbers.emplace_back(std::string(section) + ":Enabled", 0);
    return o;
}

// Starts the proxy of a measured call; false (with the error filed) when a peer or the speech
// the phones play is missing.
bool StartCallProxy(benchmark::State& state, vtest::KamailioPeer& kamailio, const std::string& speech) {
    if (!speech.empty() && kamailio.Start()) return true;
    state.SkipWithError("kamailio, espeak-ng or sox is missing");
    return false;
}

// Starts the auto-answering callee and waits for its registration; false (with the error
// filed) when it did not register.
bool StartG711Callee(benchmark::State& state, vtest::KamailioPeer& kamailio, const std::string& speech,
                     vtest::PhoneProcess& bob) {
    auto b = G711Account(kamailio, "bob", speech);
    b.autoAnswer = true;
    if (!bob.Start(b) || !kamailio.WaitRegistered("bob", 20s)) {
        state.SkipWithError("the callee did not register");
        return false;
    }
    return true;
}

void VantroCallProcesses(benchmark::State& state) {
    const std::string speech = vtest::SpeechFixtureWav();
    for (auto _ : state) {
        vtest::KamailioPeer kamailio;
        if (!StartCallProxy(state, kamailio, speech)) return;
        vtest::PhoneProcess bob, alice;
        if (!StartG711Callee(state, kamailio, speech, bob)) return;
        std::this_thread::sleep_for(kSettle);
        MeasureIdle(state, bob.Pid());
        if (!alice.Start(G711Account(kamailio, "alice", speech), {"bob"}) || !alice.WaitLog(" 16 0\n", 20s) ||
            !bob.WaitLog(" 16 0\n", 10s)) {
            state.SkipWithError("the call did not come up");
            return;
        }
        MeasureCall(state, alice.Pid(), bob.Pid());
        // The close hangs up, waits for the BYE's answer, unregisters and waits for that too.
        const auto stopping = std::chrono::steady_clock::now();
        const int code = alice.Stop(15s);
        state.counters["caller_sigterm_to_exit_s"] =
            code == 0 ? std::chrono::duration<double>(std::chrono::steady_clock::now() - stopping).count() : -1;
        bob.Stop();
    }
}

// SIGTERM -> exit with a call up, alone (the call processes bench reads it once, after its
// long measurement): three calls, each closed as soon as both phones have the call up. The
// close hangs up, waits for the BYE's answer, unregisters and waits for that too.
void VantroSigtermToExitInCall(benchmark::State& state) {
    const std::string speech = vtest::SpeechFixtureWav();
    for (auto _ : state) {
        vtest::KamailioPeer kamailio;
        if (!StartCallProxy(state, kamailio, speech)) return;
        vtest::PhoneProcess bob;
        if (!StartG711Callee(state, kamailio, speech, bob)) return;
        // The callee's log holds one line per call that came up.
        auto calls = [&] {
            const std::string log = bob.Log();
            int n = 0;
            for (size_t at = log.find(" 16 0\n"); at != std::string::npos; at = log.find(" 16 0\n", at + 1)) ++n;
            return n;
        };
        std::vector<double> seconds;
        for (int round = 0; round < 3; ++round) {
            vtest::PhoneProcess alice;
            if (!alice.Start(G711Account(kamailio, "alice", speech), {"bob"}) || !alice.WaitLog(" 16 0\n", 20s) ||
                !vtest::WaitFor([&] { return calls() > round; }, 10s)) {
                state.SkipWithError("the call did not come up");
                return;
            }
            // Watched every millisecond, as baresip's below, then reaped for its exit code.
            const auto stopping = std::chrono::steady_clock::now();
            kill(alice.Pid(), SIGTERM);
            const bool ended = vtest::WaitFor([&] { return ProcessEnded(alice.Pid()); }, 15s, 1ms);
            const auto ending = std::chrono::steady_clock::now();
            if (!ended || alice.Stop(15s) != 0) {
                state.SkipWithError("the caller did not end cleanly");
                return;
            }
            seconds.push_back(std::chrono::duration<double>(ending - stopping).count());
        }
        std::sort(seconds.begin(), seconds.end());
        state.counters["sigterm_to_exit_median_s"] = seconds[1];
        state.counters["sigterm_to_exit_max_s"] = seconds[2];
        bob.Stop();
    }
}

// The same close for baresip calling our auto-answering phone: SIGTERM with the call up, until
// its process ends (baresip hangs up and unregisters on the signal), three calls.
void BaresipSigtermToExitInCall(benchmark::State& state) {
    const std::string speech = vtest::SpeechFixtureWav();
    for (auto _ : state) {
        vtest::KamailioPeer kamailio;
        if (vtest::FindProgram("baresip").empty() || !StartCallProxy(state, kamailio, speech)) {
            if (vtest::FindProgram("baresip").empty()) state.SkipWithError("baresip is missing");
            return;
        }
        vtest::PhoneProcess bob;
        if (!StartG711Callee(state, kamailio, speech, bob)) return;
        std::vector<double> seconds;
        for (int round = 0; round < 3; ++round) {
            vtest::BaresipPeer::Options o = BaresipAccount(kamailio, "alice");
            o.sourceWav = speech;
            vtest::BaresipPeer alice;
            if (!alice.Start(o) || !alice.Dial("sip:bob@" + kamailio.HostPort()) ||
                !alice.WaitEvent("CALL_ESTABLISHED", 20s)) {
                state.SkipWithError("the call did not come up");
                return;
            }
            const auto stopping = std::chrono::steady_clock::now();
            kill(alice.Pid(), SIGTERM);
            if (!vtest::WaitFor([&] { return ProcessEnded(alice.Pid()); }, 15s, 1ms)) {
                state.SkipWithError("baresip did not end");
                return;
            }
            seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - stopping).count());
            // The callee's line is free again before the next call.
            std::this_thread::sleep_for(500ms);
        }
        std::sort(seconds.begin(), seconds.end());
        state.counters["sigterm_to_exit_median_s"] = seconds[1];
        state.counters["sigterm_to_exit_max_s"] = seconds[2];
        bob.Stop();
    }
}

void BaresipCallProcesses(benchmark::State& state) {
    const std::string speech = vtest::SpeechFixtureWav();
    for (auto _ : state) {
        vtest::KamailioPeer kamailio;
        if (speech.empty() || vtest::FindProgram("baresip").empty() || !kamailio.Start()) {
            state.SkipWithError("kamailio, baresip, espeak-ng or sox is missing");
            return;
        }
        auto account = [&](const std::string& user, bool autoAnswer) {
            vtest::BaresipPeer::Options o = BaresipAccount(kamailio, user);
            o.sourceWav = speech;
            o.autoAnswer = autoAnswer;
            return o;
        };
        vtest::BaresipPeer bob, alice;
        if (!bob.Start(account("bob", true))) {
            state.SkipWithError(bob.Error().c_str());
            return;
        }
        std::this_thread::sleep_for(kSettle);
        MeasureIdle(state, bob.Pid());
        if (!alice.Start(account("alice", false)) || !alice.Dial(bob.Aor()) ||
            !alice.WaitEvent("CALL_ESTABLISHED", 20s) || !bob.WaitEvent("CALL_ESTABLISHED", 10s)) {
            state.SkipWithError("the call did not come up");
            return;
        }
        MeasureCall(state, alice.Pid(), bob.Pid());
    }
}

// CPU per G.711 call, ours beside baresip's in the same window, so a change of the machine's
// load weighs on both alike: one kamailio, our alice calling our bob and baresip's carol
// calling baresip's dave at once, every phone saying the speech fixture over and over, every
// process pinned by the caller of the bench (taskset) to the same cores. Rounds of kRoundSpan each read all four processes' on-CPU time together;
// a round's figure per program is the mean of its two phones, as a share of one core. Filed:
// the medians over the rounds (vantro_core_percent, baresip_core_percent), the median of the
// rounds' ratios (ratio, ours over baresip's) with its lowest and highest, and where our
// caller's time went, by thread name, over all rounds (caller_cpu_percent_<thread>). With
// VANTRO_BASELINE_BINARY naming another build of the phone, a third call (erin to frank) runs
// that build in the same window: baseline_core_percent, and ratio_to_baseline (ours over it).
// The speech fixture said over and over for at least `span`, in a WAV file beside it; empty
// when the fixture is missing or the file cannot be written. A phone that hears silence stops
// sending (silence suppression), so a measured call that outlasts the fixture would be timing
// a quiet line.
std::string LoopedSpeechWav(std::chrono::seconds span) {
    const std::string speech = vtest::SpeechFixtureWav();
    vtest::WavAudio once;
    if (speech.empty() || !vtest::ReadWav(speech, &once) || once.samples.empty()) return {};
    const std::string path = speech + ".loop" + std::to_string(span.count()) + ".wav";
    vtest::WavAudio cached;
    if (vtest::ReadWav(path, &cached) && !cached.samples.empty()) return path;
    std::vector<int16_t> looped;
    const size_t wanted = static_cast<size_t>(span.count()) * static_cast<size_t>(once.rate);
    while (looped.size() < wanted) looped.insert(looped.end(), once.samples.begin(), once.samples.end());
    const std::string mine = path + "." + std::to_string(::getpid()) + ".tmp";
    if (!vtest::WriteWav(mine, looped, once.rate) || std::rename(mine.c_str(), path.c_str()) != 0) {
        std::remove(mine.c_str());
        return {};
    }
    return path;
}

void CallCpuSameWindow(benchmark::State& state) {
    constexpr int kRounds = 5;
    constexpr auto kRoundSpan = 20s;
    // Speech through every round, with room for the set-up before them.
    const std::string speech = LoopedSpeechWav(kRoundSpan * (kRounds + 3));
    for (auto _ : state) {
        // Another build of the phone to set beside this one (say, the one before a change).
        const char* baselineProgram = std::getenv("VANTRO_BASELINE_BINARY");
        const bool withBaseline = baselineProgram != nullptr && *baselineProgram != '\0';
        vtest::KamailioPeer kamailio;
        vtest::KamailioPeer::Options k;
        k.accounts.push_back({"dave", "dave-pw-1508"});
        k.accounts.push_back({"erin", "erin-pw-2213"});
        k.accounts.push_back({"frank", "frank-pw-3407"});
        if (speech.empty() || vtest::FindProgram("baresip").empty() || !kamailio.Start(k)) {
            state.SkipWithError("kamailio, baresip, espeak-ng or sox is missing");
            return;
        }
        vtest::PhoneProcess bob, alice;
        if (!StartG711Callee(state, kamailio, speech, bob)) return;
        auto account = [&](const std::string& user, bool autoAnswer) {
            vtest::BaresipPeer::Options o = BaresipAccount(kamailio, user);
            o.sourceWav = speech;
            // baresip ends the call when its source runs out.
            o.sourcePadding = 60s;
            o.autoAnswer = autoAnswer;
            return o;
        };
        vtest::PhoneProcess frank, erin;
        if (withBaseline) {
            auto f = G711Account(kamailio, "frank", speech);
            f.autoAnswer = true;
            f.program = baselineProgram;
            auto e = G711Account(kamailio, "erin", speech);
            e.program = baselineProgram;
            if (!frank.Start(f) || !kamailio.WaitRegistered("frank", 20s) || !erin.Start(e, {"frank"}) ||
                !erin.WaitLog(" 16 0\n", 20s) || !frank.WaitLog(" 16 0\n", 10s)) {
                state.SkipWithError("the baseline phones' call did not come up");
                return;
            }
        }
        vtest::BaresipPeer dave, carol;
        if (!dave.Start(account("dave", true)) || !carol.Start(account("carol", false))) {
            state.SkipWithError("baresip did not start");
            return;
        }
        if (!alice.Start(G711Account(kamailio, "alice", speech), {"bob"}) || !alice.WaitLog(" 16 0\n", 20s) ||
            !bob.WaitLog(" 16 0\n", 10s) || !carol.Dial(dave.Aor()) || !carol.WaitEvent("CALL_ESTABLISHED", 20s) ||
            !dave.WaitEvent("CALL_ESTABLISHED", 10s)) {
            state.SkipWithError("a call did not come up");
            return;
        }
        std::this_thread::sleep_for(kSettle);
        std::vector<double> ours, theirs, ratios, baseline, baselineRatios;
        std::map<std::string, double> callerByThread;
        double callerWall = 0;
        for (int round = 0; round < kRounds; ++round) {
            ProcCpuMeter a(alice.Pid()), b(bob.Pid()), c(carol.Pid()), d(dave.Pid());
            ProcCpuMeter e(withBaseline ? erin.Pid() : 0), f(withBaseline ? frank.Pid() : 0);
            const double wall = SampleCpuFor({&a, &b, &c, &d, &e, &f}, kRoundSpan);
            ours.push_back(100.0 * (a.Seconds() + b.Seconds()) / 2 / wall);
            theirs.push_back(100.0 * (c.Seconds() + d.Seconds()) / 2 / wall);
            ratios.push_back(theirs.back() > 0 ? ours.back() / theirs.back() : -1);
            if (withBaseline) {
                baseline.push_back(100.0 * (e.Seconds() + f.Seconds()) / 2 / wall);
                baselineRatios.push_back(baseline.back() > 0 ? ours.back() / baseline.back() : -1);
            }
            for (const auto& [name, seconds] : a.SecondsByThreadName()) callerByThread[name] += seconds;
            callerWall += wall;
        }
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        state.counters["vantro_core_percent"] = median(ours);
        state.counters["baresip_core_percent"] = median(theirs);
        state.counters["ratio"] = median(ratios);
        state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
        state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
        for (const auto& [name, seconds] : callerByThread)
            state.counters["caller_cpu_percent_" + name] = 100.0 * seconds / callerWall;
        if (withBaseline) {
            state.counters["baseline_core_percent"] = median(baseline);
            state.counters["ratio_to_baseline"] = median(baselineRatios);
            state.counters["baseline_ratio_to_baresip"] = median(baseline) / median(theirs);
            erin.Stop(15s);
            frank.Stop();
        }
        alice.Stop(15s);
        bob.Stop();
    }
}

// Where a call's wake-ups go: the same call as VantroCallProcesses, each side's in-call
// wake-ups per second filed per thread name ("<side>_call_wakeups_<name>").
void VantroCallByThread(benchmark::State& state) {
    const std::string speech = vtest::SpeechFixtureWav();
    for (auto _ : state) {
        vtest::KamailioPeer kamailio;
        if (!StartCallProxy(state, kamailio, speech)) return;
        vtest::PhoneProcess bob, alice;
        if (!StartG711Callee(state, kamailio, speech, bob)) return;
        if (!alice.Start(G711Account(kamailio, "alice", speech), {"bob"}) || !alice.WaitLog(" 16 0\n", 20s) ||
            !bob.WaitLog(" 16 0\n", 10s)) {
            state.SkipWithError("the call did not come up");
            return;
        }
        std::this_thread::sleep_for(kSettle);
        const auto callerBefore = ReadSwitchesByThreadName(alice.Pid());
        const auto calleeBefore = ReadSwitchesByThreadName(bob.Pid());
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(kIdleMeasure);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        auto file = [&](const std::string& who, const std::map<std::string, long long>& before, pid_t pid) {
            for (const auto& [name, count] : ReadSwitchesByThreadName(pid)) {
                const auto was = before.find(name);
                state.counters[who + "_call_wakeups_" + name] =
                    static_cast<double>(count - (was != before.end() ? was->second : 0)) / seconds;
            }
        };
        file("caller", callerBefore, alice.Pid());
        file("callee", calleeBefore, bob.Pid());
        alice.Stop(15s);
        bob.Stop();
    }
}

}  // namespace

BENCHMARK(VantroIdleByThread)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BaresipIdleByThread)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(VantroAutoAnswerLatency)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BaresipAutoAnswerLatency)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(VantroCallProcesses)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BaresipCallProcesses)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(CallCpuSameWindow)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(VantroCallByThread)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(VantroSigtermToExitInCall)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BaresipSigtermToExitInCall)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
#endif
