#pragma once
// Test support for the STUN clients on real sockets: UDP sockets (also inside a network
// namespace), network namespaces made and removed by the test, a classic STUN server started
// on picked ports, and an owner that ticks the firewall classification from a socket loop.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/nat/CQspDiscoverFirewallTypeAndPortOpenDurationUsingSTUN.h"
#include "SIPClient/nat/TSTUNMessage.h"
#include "support/PeerProcess.h"

namespace stuntest {

inline sockaddr_in SockAddr(const std::string& ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    return a;
}

inline CLbIpAddress Addr(const std::string& ip, uint16_t port) {
    return CLbIpAddress(ntohl(SockAddr(ip, port).sin_addr.s_addr), port);
}

// A UDP socket bound to ip (port 0: any), made inside the named network namespace when one is
// given (the socket stays there; the calling thread does not move). -1 on failure.
inline int UdpSocket(const std::string& ip, uint16_t port, const std::string& netns = {}) {
    int fd = -1;
    auto make = [&] {
        if (!netns.empty()) {
            int nsfd = ::open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
            if (nsfd < 0) return;
            bool entered = ::setns(nsfd, CLONE_NEWNET) == 0;
            ::close(nsfd);
            if (!entered) return;
        }
        int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = SockAddr(ip, port);
        if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) fd = s;
        else if (s >= 0) ::close(s);
    };
    if (netns.empty()) make();
    else std::thread(make).join();  // a thread of its own enters the namespace
    return fd;
}

inline CLbIpAddress LocalOf(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return CLbIpAddress(ntohl(a.sin_addr.s_addr), ntohs(a.sin_port));
}

inline void SendTo(int fd, const CLbIpAddress& to, const uint8_t* data, uint32_t length) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(to.GetPort());
    a.sin_addr.s_addr = htonl(to.GetAddress());
    (void)::sendto(fd, data, length, 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
}

// One datagram within waitMs; false when none came.
inline bool Receive(int fd, uint32_t waitMs, std::vector<uint8_t>* data, CLbIpAddress* from) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(waitMs)) <= 0) return false;
    uint8_t buffer[2048];
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    ssize_t n = ::recvfrom(fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&a), &len);
    if (n < 0) return false;
    data->assign(buffer, buffer + n);
    *from = CLbIpAddress(ntohl(a.sin_addr.s_addr), ntohs(a.sin_port));
    return true;
}

// True when a Binding Request from fd to server is answered within deadlineMs.
inline bool ServerAnswers(int fd, const CLbIpAddress& server, uint32_t deadlineMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    while (std::chrono::steady_clock::now() < end) {
        TSTUNMessage request;
        request.type = TSTUNMessage::kBindingRequest;
        uint32_t length = 0;
        uint8_t* bytes = request.Encode(&length);
        SendTo(fd, server, bytes, length);
        LbHeapFree(&bytes);
        std::vector<uint8_t> data;
        CLbIpAddress from;
        while (Receive(fd, 100, &data, &from)) {
            TSTUNMessage answer;
            if (answer.Decode(data.data(), static_cast<uint32_t>(data.size()), nullptr) &&
                std::memcmp(answer.transactionId, request.transactionId, 16) == 0)
                return true;
        }
    }
    return false;
}

// Network namespaces named after this process, removed (with everything in them) when the
// object goes. Each command's success is checked; Run gives false on the first failure.
class Namespaces {
public:
    explicit Namespaces(const std::string& tag) : m_prefix("vst" + std::to_string(::getpid()) + tag) {}
    ~Namespaces() {
        for (const std::string& ns : m_made) Sh("ip netns del " + ns);
    }
    Namespaces(const Namespaces&) = delete;
    Namespaces& operator=(const Namespaces&) = delete;

    std::string Name(const std::string& role) const { return m_prefix + role; }
    bool Add(const std::string& role) {
        if (!Sh("ip netns add " + Name(role))) return false;
        m_made.push_back(Name(role));
        return Sh("ip netns exec " + Name(role) + " ip link set lo up");
    }
    bool In(const std::string& role, const std::string& command) {
        return Sh("ip netns exec " + Name(role) + " " + command);
    }
    // A veth pair between two namespaces with an address (prefix /24) at each end.
    bool Link(const std::string& a, const std::string& aIp, const std::string& b, const std::string& bIp) {
        std::string ia = m_prefix + a + b, ib = m_prefix + b + a;
        return Sh("ip link add " + ia + " netns " + Name(a) + " type veth peer name " + ib + " netns " + Name(b)) &&
               In(a, "ip addr add " + aIp + "/24 dev " + ia) && In(a, "ip link set " + ia + " up") &&
               In(b, "ip addr add " + bIp + "/24 dev " + ib) && In(b, "ip link set " + ib + " up");
    }
    std::string Device(const std::string& from, const std::string& to) const { return m_prefix + from + to; }

    static bool Sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

private:
    std::string m_prefix;
    std::vector<std::string> m_made;
};

// The owner of a firewall classification for a test: one UDP socket, the object's timer as a
// poll loop on the real clock, datagrams from its peers handed to it.
class ClassificationOwner : public IQspDiscoverFirewallTypeAndPortOpenDurationUsingSTUNSink {
public:
    explicit ClassificationOwner(int fd) : m_fd(fd), m_local(LocalOf(fd)), m_discovery(this) {}
    ~ClassificationOwner() {
        if (m_fd >= 0) ::close(m_fd);
    }

    void OnFirewallTypeDiscovered(int32_t type, const CLbIpAddress& mapped) override {
        m_types.push_back(type);
        m_mapped = mapped;
    }
    void SetTimerInterval(uint32_t ms) override {
        m_interval = ms == 0 || ms > 5000 ? 5000 : ms;
        m_ticking = ms != 0;
    }
    void SendSTUNPacket(const CLbIpAddress& to, uint8_t* data, uint32_t length, bool) override {
        SendTo(m_fd, to, data, length);
        ++m_sent;
        LbHeapFree(&data);
    }
    void OnPortOpenDurationOkay(uint32_t ms) override { m_durations.push_back(ms); }
    void OnMappedAddressChanged() override {}

    // Runs until the type is known or deadlineMs have passed.
    // Runs until `reports` firewall types were told (or the deadline).
    void RunUntilDiscovered(uint32_t deadlineMs, size_t reports = 1) {
        const uint64_t end = LbGetTimeMs() + deadlineMs;
        uint64_t nextTick = LbGetTimeMs();
        while (m_types.size() < reports && LbGetTimeMs() < end) {
            uint64_t now = LbGetTimeMs();
            if (m_ticking && now >= nextTick) {
                m_discovery.RunStateMachine(now);
                nextTick = now + m_interval;
            }
            std::vector<uint8_t> data;
            CLbIpAddress from;
            uint64_t wait = nextTick > now ? nextTick - now : 1;
            if (Receive(m_fd, static_cast<uint32_t>(wait < 50 ? wait : 50), &data, &from) &&
                m_discovery.IsSTUNServerAddress(from))
                m_discovery.HandlePacket(data.data(), static_cast<uint32_t>(data.size()), from, m_local);
        }
        m_discovery.Stop();
    }

    int m_fd;
    CLbIpAddress m_local;
    CQspDiscoverFirewallTypeAndPortOpenDurationUsingSTUN m_discovery;
    uint32_t m_interval = 5000;
    bool m_ticking = false;
    int m_sent = 0;
    std::vector<int32_t> m_types;
    std::vector<uint32_t> m_durations;
    CLbIpAddress m_mapped;
};

constexpr const char* kStund = "/usr/sbin/stund";

// The classic server on picked ports of 127.0.0.1 and 127.0.0.2, answering before it is used.
class LoopbackStund {
public:
    bool Start(vtest::TempDir& dir) {
        if (::access(kStund, X_OK) != 0) return false;
        for (int attempt = 0; attempt < 5; ++attempt) {
            m_port = static_cast<uint16_t>(vtest::FreePort());
            m_otherPort = static_cast<uint16_t>(vtest::FreePort());
            if (m_port == 0 || m_otherPort == 0 || m_port == m_otherPort) continue;
            if (!m_process.Start({kStund, "-h", "127.0.0.1", "-a", "127.0.0.2", "-p", std::to_string(m_port), "-o",
                                  std::to_string(m_otherPort)},
                                 dir.File("stund.log")))
                return false;
            int probe = UdpSocket("127.0.0.1", 0);
            bool ready = probe >= 0 && ServerAnswers(probe, Addr("127.0.0.1", m_port), 3000) &&
                         ServerAnswers(probe, Addr("127.0.0.2", m_otherPort), 3000);
            if (probe >= 0) ::close(probe);
            if (ready) return true;
            m_process.Stop();  // a port was taken after all: pick others
        }
        return false;
    }
    uint16_t m_port = 0;
    uint16_t m_otherPort = 0;
    vtest::PeerProcess m_process;
};

}  // namespace stuntest
