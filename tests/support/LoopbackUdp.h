#pragma once
// A plain UDP socket on 127.0.0.1 (or another loopback address) for tests that talk to a peer
// or to the phone directly.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

namespace vtest {

class LoopbackUdp {
public:
    // Binds to the given port (0: the system picks one) of the loopback address `host`.
    explicit LoopbackUdp(int port = 0, uint32_t host = INADDR_LOOPBACK) {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(host);
        a.sin_port = htons(static_cast<uint16_t>(port));
        socklen_t len = sizeof a;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            m_port = ntohs(a.sin_port);
    }
    ~LoopbackUdp() {
        if (m_fd >= 0) ::close(m_fd);
    }
    LoopbackUdp(const LoopbackUdp&) = delete;
    LoopbackUdp& operator=(const LoopbackUdp&) = delete;

    // 0 when the bind failed.
    int Port() const { return m_port; }

    bool SendTo(const std::string& data, int port) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(port));
        return ::sendto(m_fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
               static_cast<ssize_t>(data.size());
    }

    // One datagram, or an empty text when none came before the deadline.
    std::string Receive(std::chrono::milliseconds deadline, int* fromPort = nullptr) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(deadline.count())) <= 0) return {};
        char buffer[65536];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = ::recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (fromPort != nullptr) *fromPort = ntohs(from.sin_port);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

// True when some socket of this machine has the UDP port bound (a peer we started is ready).
inline bool UdpPortBound(int port) {
    std::ifstream in("/proc/net/udp");
    std::string line;
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X ", port);
    std::getline(in, line);  // the column titles
    while (std::getline(in, line)) {
        // "  sl  local_address rem_address ...": the local address is the second column.
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const size_t local = line.find_first_not_of(' ', colon + 1);
        if (local != std::string::npos && line.compare(local + 8, 6, wanted) == 0) return true;
    }
    return false;
}

// Whether a UDP socket (without address reuse) can bind the IPv4 address and port now: false
// while another socket holds that address, or every address, at the port. With it, a test
// tells a socket bound to one loopback address from one bound to all of them.
inline bool UdpBindable(const char* address, int port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok =
        ::inet_pton(AF_INET, address, &a.sin_addr) == 1 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

}  // namespace vtest
