// How long the `vantro` program and baresip (the peer softphone) take from their start to their
// first REGISTER on the wire (to a registrar that never answers, so nothing else counts), and
// from their start to listening on their SIP port when the network is dead; and how long our
// phone takes to stop once its registrar has gone silent, or during a call whose far end
// answers its BYE at once or never.
#include <benchmark/benchmark.h>

#ifdef VANTRO_BINARY
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "LoopbackUdp.h"
#include "ProcCpu.h"
#include "SIPClient/nat/StunTestNetwork.h"
#include "e2e/PhoneProcess.h"
#include "support/BaresipPeer.h"
#include "support/KamailioPeer.h"
#include "support/SippPeer.h"

namespace {

using namespace std::chrono_literals;

// A UDP socket bound to a free port on loopback, where the phone is told its registrar is.
class LoopbackUdpPort {
public:
    LoopbackUdpPort() { m_fd = BindLoopbackUdp(&m_port); }
    LoopbackUdpPort(const LoopbackUdpPort&) = delete;
    LoopbackUdpPort& operator=(const LoopbackUdpPort&) = delete;
    ~LoopbackUdpPort() {
        if (m_fd >= 0) close(m_fd);
    }
    std::string HostPort() const { return "127.0.0.1:" + std::to_string(m_port); }
    bool Ok() const { return m_port != 0; }

protected:
    int m_fd = -1;
    uint16_t m_port = 0;
};

// A UDP port on loopback that takes datagrams and never answers; the time of its first one.
class SilentRegistrar : public LoopbackUdpPort {
public:
    // Seconds from `start` to the first datagram; -1 when none came within `limit`.
    double SecondsToFirstDatagram(std::chrono::steady_clock::time_point start, std::chrono::milliseconds limit) {
        pollfd fd = {m_fd, POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(limit.count())) != 1) return -1;
        const auto arrived = std::chrono::steady_clock::now();
        char buffer[2048];
        (void)!recv(m_fd, buffer, sizeof buffer, 0);
        return std::chrono::duration<double>(arrived - start).count();
    }
};

// Whether the registrar has its loopback port; without one the benchmark is skipped.
bool Usable(benchmark::State& state, const LoopbackUdpPort& registrar) {
    if (registrar.Ok()) return true;
    state.SkipWithError("no loopback port");
    return false;
}

// The phone's options for its one account, alice, at that registrar.
vtest::PhoneProcess::Options Alice(const std::string& registrar) {
    vtest::PhoneProcess::Options o;
    o.user = "alice";
    o.password = "alice-pw";
    o.registrar = registrar;
    return o;
}

// SIGTERM to the program and stop_s, the time until it has ended (watched every millisecond).
void CountStop(benchmark::State& state, pid_t pid) {
    const auto stopping = std::chrono::steady_clock::now();
    kill(pid, SIGTERM);
    vtest::WaitFor([&] { return ProcessEnded(pid); }, 15s, 1ms);
    state.counters["stop_s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopping).count();
}

// Starts the phone and records start_to_register_s (from before its settings are written) and
// launch_to_register_s (from the program's launch alone); false when it did not start.
bool StartAndTimeFirstRegister(benchmark::State& state, SilentRegistrar& registrar,
                               const vtest::PhoneProcess::Options& o) {
    vtest::PhoneProcess alice;
    const auto start = std::chrono::steady_clock::now();
    if (!alice.Start(o)) {
        state.SkipWithError("the phone did not start");
        return false;
    }
    const auto launched = std::chrono::steady_clock::now();
    const double seconds = registrar.SecondsToFirstDatagram(start, 10s);
    state.counters["start_to_register_s"] = seconds;
    state.counters["launch_to_register_s"] =
        seconds < 0 ? -1 : seconds - std::chrono::duration<double>(launched - start).count();
    alice.Stop(15s);
    return true;
}

void VantroStartToFirstRegister(benchmark::State& state) {
    for (auto _ : state) {
        SilentRegistrar registrar;
        if (!Usable(state, registrar)) return;
        vtest::PhoneProcess::Options o = Alice(registrar.HostPort());
        // The test settings force the firewall type (0) beside a STUN server that does not answer.
        if (!StartAndTimeFirstRegister(state, registrar, o)) return;
    }
}

// Start -> first REGISTER with NAT discovery as a user's provider has it: the STUN server
// (stund on loopback, both of its addresses answering) is asked, nothing is forced, and
// registration follows the firewall type found. Arg 1: the same server named but silent (no
// stund), so the discovery runs out its retries first. Besides the figure from before the
// settings are written (start_to_register_s, as above), launch_to_register_s counts from the
// program's launch alone. The listen address is one of loopback's many, so the relay client's
// UDP ports (derived from it) are not those of another phone on this machine.
void VantroStartToFirstRegisterWithStun(benchmark::State& state) {
    const bool answering = state.range(0) == 0;
    for (auto _ : state) {
        SilentRegistrar registrar;
        vtest::TempDir dir;
        stuntest::LoopbackStund stund;
        if (!Usable(state, registrar)) return;
        uint16_t stunPort = 0;
        if (answering) {
            if (!stund.Start(dir)) {
                state.SkipWithError("stund (package stun-server) did not start");
                return;
            }
            stunPort = stund.m_port;
        } else {
            // A port where nothing answers.
            const int fd = BindLoopbackUdp(&stunPort);
            if (fd >= 0) close(fd);
        }
        vtest::PhoneProcess::Options o = Alice(registrar.HostPort());
        o.texts = {{"STUN:PrimarySTUNServer", "127.0.0.1:" + std::to_string(stunPort)},
                   {"STUN:SecondarySTUNServer", ""},
                   {"hosts:ListenSIPAddress", "127.0.0." + std::to_string(2 + getpid() % 250)}};
        o.numbers = {{"STUN:ForceFirewallType", static_cast<uint32_t>(-1)}};
        if (!StartAndTimeFirstRegister(state, registrar, o)) return;
    }
}

// Start -> SIP socket listening where the network does not answer: each program runs in a
// network namespace of its own (unshare, no privileges needed) with loopback, an interface (one
// end of a veth pair) with a default route and nothing behind it, and DNS servers there that
// never answer (a captive or firewalled network). The account's domain is a name, so look-ups
// are waited for. Counted from before the program's settings are written until the namespace
// shows a UDP socket on the SIP port.
constexpr const char* kDeadDns = "198.18.7.53";

// A script that makes the dead network in the namespace it runs in, then runs `program` with
// the script's arguments; started as "unshare -rn sh <script> ...", the program keeps the
// process id.
std::string DeadNetworkWrapper(const vtest::TempDir& dir, const std::string& program) {
    const std::string wrapper = dir.File("dead-network.sh");
    std::ofstream script(wrapper);
    script << "#!/bin/sh\n"
              "ip link set lo up && ip link add dead0 type veth peer name dead1 &&\n"
              "ip link set dead0 up && ip link set dead1 up && ip addr add 198.18.7.2/24 dev dead0 &&\n"
              "ip route add default via 198.18.7.1 || exit 97\n"
              "exec \""
           << program << "\" \"$@\"\n";
    return wrapper;
}

bool UdpPortBound(pid_t pid, int port) {
    std::ifstream udp("/proc/" + std::to_string(pid) + "/net/udp");
    char wanted[8];
    std::snprintf(wanted, sizeof(wanted), ":%04X", port);
    std::string line;
    std::getline(udp, line);
    while (std::getline(udp, line)) {
        std::istringstream fields(line);
        std::string slot, local;
        fields >> slot >> local;
        if (local.size() >= 5 && local.compare(local.size() - 5, 5, wanted) == 0) return true;
    }
    return false;
}

// Seconds from `start` until `pid` has a UDP socket on `port`; -1 when none within 20 s.
double SecondsToListening(pid_t pid, int port, std::chrono::steady_clock::time_point start) {
    while (std::chrono::steady_clock::now() - start < 20s) {
        if (UdpPortBound(pid, port))
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::this_thread::sleep_for(1ms);
    }
    return -1;
}

void VantroStartToListeningOnADeadNetwork(benchmark::State& state) {
    for (auto _ : state) {
        vtest::TempDir dir;
        const std::string wrapper = DeadNetworkWrapper(dir, VANTRO_BINARY);
        vtest::PhoneProcess::Options o = Alice("sip.example.net");
        // unshare -rn sh <wrapper> -headless.
        o.program = "/usr/bin/unshare";
        o.headless = false;
        o.texts = {{"hosts:ListenSIPAddress", ""},
                   {"hosts:ListenRTTPAddress", ""},
                   {"DNS:PrimaryDNSServer", kDeadDns},
                   {"DNS:SecondaryDNSServer", ""},
                   {"DNS:ProviderDNSServer", ""},
                   {"STUN:PrimarySTUNServer", "stun.example.net"},
                   {"STUN:SecondarySTUNServer", ""},
                   {"STUN:BackupDiscoverNATIPServer", ""},
                   {"STUN:DiscoverLocalIPServer", "ip.example.net"}};
        o.numbers = {{"STUN:ForceFirewallType", static_cast<uint32_t>(-1)}, {"hosts:AutoDetectNetworkSettings", 1}};
        vtest::PhoneProcess alice;
        const auto start = std::chrono::steady_clock::now();
        if (!alice.Start(o, {"-rn", "sh", wrapper, "-headless"})) {
            state.SkipWithError("the phone did not start");
            return;
        }
        const auto launched = std::chrono::steady_clock::now();
        const double seconds = SecondsToListening(alice.Pid(), alice.SipPort(), start);
        if (seconds < 0) {
            state.SkipWithError(("no SIP socket within 20 s:\n" + alice.Log()).c_str());
            return;
        }
        state.counters["start_to_listening_s"] = seconds;
        // From the launch alone (the settings store written before it is the bench's, not the
        // program's).
        state.counters["launch_to_listening_s"] = seconds - std::chrono::duration<double>(launched - start).count();
        // The stop of a phone that has finished starting (its summary told), watched every
        // millisecond, as baresip's below.
        if (!alice.WaitLog("listening for SIP on", 20s)) {
            state.SkipWithError(("no start-up summary within 20 s:\n" + alice.Log()).c_str());
            return;
        }
        CountStop(state, alice.Pid());
        alice.Stop(15s);
    }
}

void BaresipStartToListeningOnADeadNetwork(benchmark::State& state) {
    for (auto _ : state) {
        const std::string program = vtest::FindProgram("baresip");
        vtest::TempDir dir;
        const int port = vtest::FreePort(true);
        if (program.empty() || port <= 0) {
            state.SkipWithError("baresip is missing");
            return;
        }
        const std::string wrapper = DeadNetworkWrapper(dir, program);
        const auto start = std::chrono::steady_clock::now();
        {
            std::ofstream config(dir.File("config"));
            config << "sip_listen\t0.0.0.0:" << port << "\ndns_server\t" << kDeadDns
                   << ":53\nmodule_path\t/usr/lib/baresip/modules\nmodule\tg711.so\n";
            std::ofstream accounts(dir.File("accounts"));
            accounts << "<sip:alice@sip.example.net>;auth_pass=alice-pw;regint=60\n";
        }
        vtest::PeerProcess baresip;
        if (!baresip.Start({"/usr/bin/unshare", "-rn", "sh", wrapper, "-f", dir.Path()}, dir.File("baresip.log"))) {
            state.SkipWithError("baresip did not start");
            return;
        }
        const double seconds = SecondsToListening(baresip.Pid(), port, start);
        if (seconds < 0) {
            state.SkipWithError("baresip bound no SIP socket within 20 s");
            return;
        }
        state.counters["start_to_listening_s"] = seconds;
        CountStop(state, baresip.Pid());
        baresip.Stop();
    }
}

void BaresipStartToFirstRegister(benchmark::State& state) {
    for (auto _ : state) {
        SilentRegistrar registrar;
        if (vtest::FindProgram("baresip").empty() || !registrar.Ok()) {
            state.SkipWithError("baresip is missing");
            return;
        }
        vtest::BaresipPeer::Options o;
        o.user = "alice";
        o.password = "alice-pw";
        o.registrar = registrar.HostPort();
        double seconds = -1;
        const auto start = std::chrono::steady_clock::now();
        // Its start waits for a registration that never comes; the wire is watched meanwhile.
        std::thread watch([&] { seconds = registrar.SecondsToFirstDatagram(start, 10s); });
        vtest::BaresipPeer alice;
        alice.Start(o);
        watch.join();
        state.counters["start_to_register_s"] = seconds;
    }
}

// A registrar that answers the first REGISTER with a 200 granting an hour, then never again.
class OnceAnsweringRegistrar : public LoopbackUdpPort {
public:
    // Waits up to `limit` for a REGISTER (other datagrams, keep-alives, are passed over) and
    // answers it; false when none came.
    bool AnswerFirst(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        std::string request;
        sockaddr_in from = {};
        socklen_t length = sizeof from;
        while (request.rfind("REGISTER ", 0) != 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd fd = {m_fd, POLLIN, 0};
            if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) != 1) return false;
            char buffer[4096];
            length = sizeof from;
            const ssize_t got = recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
            request.assign(buffer, got > 0 ? static_cast<size_t>(got) : 0);
        }
        const std::string answer =
            "SIP/2.0 200 OK\r\nVia: " + Header(request, "Via") + "\r\nFrom: " + Header(request, "From") +
            "\r\nTo: " + Header(request, "To") + ";tag=bench\r\nCall-ID: " + Header(request, "Call-ID") +
            "\r\nCSeq: " + Header(request, "CSeq") + "\r\nExpires: 3600\r\nContent-Length: 0\r\n\r\n";
        return sendto(m_fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), length) ==
               static_cast<ssize_t>(answer.size());
    }

private:
    static std::string Header(const std::string& message, const std::string& name) {
        const size_t at = message.find("\r\n" + name + ":");
        if (at == std::string::npos) return std::string();
        const size_t begin = message.find_first_not_of(' ', at + 3 + name.size());
        return message.substr(begin, message.find("\r\n", begin) - begin);
    }
};

// SIGTERM -> exit of a registered phone whose registrar no longer answers: the stop waits for
// the unregister's own bound, not for the close deadline.
void VantroStopWithASilentRegistrar(benchmark::State& state) {
    for (auto _ : state) {
        OnceAnsweringRegistrar registrar;
        if (!Usable(state, registrar)) return;
        vtest::PhoneProcess::Options o = Alice(registrar.HostPort());
        vtest::PhoneProcess alice;
        if (!alice.Start(o) || !registrar.AnswerFirst(10s) || !alice.WaitLog("account 0: Registered", 10s)) {
            state.SkipWithError(("the phone did not register:\n" + alice.Log()).c_str());
            return;
        }
        CountStop(state, alice.Pid());
        alice.Stop(15s);
    }
}

// SIGTERM -> exit of a phone whose registrar has never answered: its REGISTER is still in
// flight at the stop, given up there, and the unregister that follows keeps to the stop's bound.
void VantroStopWithTheFirstRegisterUnanswered(benchmark::State& state) {
    for (auto _ : state) {
        SilentRegistrar registrar;
        if (!Usable(state, registrar)) return;
        vtest::PhoneProcess alice;
        if (!alice.Start(Alice(registrar.HostPort())) ||
            registrar.SecondsToFirstDatagram(std::chrono::steady_clock::now(), 10s) < 0) {
            state.SkipWithError(("the phone sent no REGISTER:\n" + alice.Log()).c_str());
            return;
        }
        CountStop(state, alice.Pid());
        alice.Stop(15s);
    }
}

// SIGTERM -> exit during a call through sipp (the account's proxy): arg 0, the far end answers
// the BYE at once, for an account that does not register; 1, it never answers; 2, it never
// answers and the account registers there, its unregister never answered either. The stop
// waits for each answer, or for its bound when none comes.
void VantroStopDuringACall(benchmark::State& state) {
    const char* const scenarios[] = {"lines_headless_uas.xml", "lines_headless_bye_unanswered_uas.xml",
                                     "lines_headless_registered_silent_uas.xml"};
    const bool registers = state.range(0) == 2;
    for (auto _ : state) {
        vtest::SippPeer sipp;
        vtest::SippPeer::Options far;
        far.scenario = scenarios[state.range(0)];
        far.calls = registers ? 2 : 1;
        if (!sipp.Start(far)) {
            state.SkipWithError(sipp.Error().c_str());
            return;
        }
        vtest::PhoneProcess::Options o = Alice(sipp.HostPort());
        o.shouldRegister = registers;
        vtest::PhoneProcess alice;
        if (!alice.Start(o, {"bob"}) || !alice.WaitLog("line: NotifyLineState 1 0 16 0", 20s)) {
            state.SkipWithError(("the call did not connect:\n" + alice.Log() + sipp.Report()).c_str());
            return;
        }
        CountStop(state, alice.Pid());
        alice.Stop(15s);
    }
}

}  // namespace

BENCHMARK(VantroStopDuringACall)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(VantroStopWithTheFirstRegisterUnanswered)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(VantroStopWithASilentRegistrar)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(VantroStartToListeningOnADeadNetwork)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BaresipStartToListeningOnADeadNetwork)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(VantroStartToFirstRegister)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BaresipStartToFirstRegister)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(VantroStartToFirstRegisterWithStun)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

#endif  // VANTRO_BINARY
