/*
 * Runs a UDP DNS responder in its own thread from construction to destruction, on a loopback port
 * the kernel picks. Run polls the socket, stores each query's name in m_asked under m_lock, and
 * sends the query back marked as a response with one SRV answer and one address record appended.
 * Tests point a resolver at Address() and read Asked() afterwards. The destructor sets m_stop and
 * joins the thread before closing the socket, so Run never reads a closed descriptor.
 */
#pragma once
// A DNS server on loopback answering every SRV query with stun.example.test:3479 at 192.0.2.44,
// and recording the name asked.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Lb/LbNet/CLbIpAddress.h"

class SRVResponder {
public:
    SRVResponder() {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The address leaves the port zero, so bind takes any free port and getsockname reads back
        // which one.
        socklen_t len = sizeof(a);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        // Started last, once m_fd and m_port are set, since Run reads m_fd at once.
        m_thread = std::thread([this] { Run(); });
    }
    ~SRVResponder() {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    CLbIpAddress Address() const { return CLbIpAddress(INADDR_LOOPBACK, m_port); }
    std::string Asked() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_asked;
    }

private:
    void Run() {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            // The short timeout lets the loop see m_stop within about 10 ms of the destructor
            // setting it.
            if (::poll(&p, 1, 10) <= 0) continue;
            uint8_t q[512];
            sockaddr_in from{};
            socklen_t len = sizeof(from);
            ssize_t n = ::recvfrom(m_fd, q, sizeof(q), 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 17) continue;
            std::string asked;
            // Names start after the 12-byte header as length-prefixed labels ended by a zero byte,
            // e.g. 5 "_stun" 4 "_udp" 0 gives "_stun._udp".
            for (ssize_t i = 12; i < n && q[i] != 0; i += q[i] + 1) {
                if (!asked.empty()) asked += '.';
                asked.append(reinterpret_cast<const char*>(q + i + 1), q[i]);
            }
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_asked = asked;
            }
            // Copying the query keeps its ID and question section, which the reply must echo.
            std::vector<uint8_t> r(q, q + n);
            r[2] = 0x81, r[3] = 0x80, r[7] = 1, r[11] = 1;  // a response: one answer, one additional
            const uint8_t target[] = {4,   's', 't', 'u', 'n', 7,   'e', 'x', 'a', 'm',
                                      'p', 'l', 'e', 4,   't', 'e', 's', 't', 0};
            const uint8_t srv[] = {0xC0, 12, 0, 33, 0, 1, 0, 0, 0, 60, 0, 6 + sizeof(target), 0, 0, 0, 0, 0x0D, 0x97};
            r.insert(r.end(), srv, srv + sizeof(srv));
            r.insert(r.end(), target, target + sizeof(target));
            // The second copy is the owner name of the additional address record that follows.
            r.insert(r.end(), target, target + sizeof(target));
            const uint8_t a[] = {0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 192, 0, 2, 44};
            r.insert(r.end(), a, a + sizeof(a));
            ::sendto(m_fd, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }
    int m_fd;
    uint16_t m_port = 0;
    std::mutex m_lock;
    std::string m_asked;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
