/*
 * A test HTTP server that binds a listening socket, lets the system pick the port and answers from
 * one thread started by the constructor and stopped by the destructor. Serve takes one connection
 * at a time. For each, it reads the request bytes, records them, and looks up the path without its
 * query in the reply table. It then waits, sends and closes the connection. Set, Requests and
 * LastRequest run on the test's thread and share the reply table and the request list with Serve
 * through m_lock. Each wait inside Serve checks m_stop at least every 50 ms, so the destructor's
 * join returns soon even during a delay or a trickle.
 */
#pragma once
// A small HTTP/1.0 server on 127.0.0.1, or another loopback address given (port chosen by the
// system), for tests: it records each request (whatever bytes a connection sent) and answers
// from a table of paths.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LocalHttpServer {
public:
    // delayMs holds the answer back before any byte is sent, which lets a caller's time-out
    // expire.
    struct Reply {
        int status = 200;
        std::string body;
        int delayMs = 0;
        int trickleMs = 0;          // when set, the body goes out one byte per this many ms
        std::string location = {};  // a "Location" header when set (a redirect)
    };

    // sin_port stays zero, so bind picks a free port, which getsockname then reads back. The
    // serving thread starts even when bind or listen failed; Listening reports that.
    explicit LocalHttpServer(const char* address = "127.0.0.1") : m_address(address) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &a.sin_addr);
        m_listening = ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
        socklen_t len = sizeof(a);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_listening = m_listening && ::listen(m_fd, 16) == 0;
        m_thread = std::thread([this] { Serve(); });
    }
    // m_stop is set first so Serve's poll (50 ms) and sleeps (10 ms) end. The join comes before
    // close, so Serve never polls a closed descriptor.
    ~LocalHttpServer() {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }

    // Replaces any earlier reply for the same path and applies to the next request even while the
    // server runs. Matching ignores the query, so "/p" also answers "/p?x=1".
    void Set(const std::string& path, Reply reply) {
        std::lock_guard<std::mutex> g(m_lock);
        m_replies[path] = std::move(reply);
    }
    uint16_t Port() const { return m_port; }
    // False when the address could not be bound.
    bool Listening() const { return m_listening; }
    std::string Url(const std::string& pathAndQuery) const {
        return "http://" + m_address + ":" + std::to_string(m_port) + pathAndQuery;
    }
    // A copy is returned so callers can poll it while Serve keeps appending.
    std::vector<std::string> Requests() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_requests;
    }
    std::string LastRequest() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_requests.empty() ? std::string() : m_requests.back();
    }

private:
    // Path extraction: "GET /a?b=1 HTTP/1.0..." becomes "/a?b=1 HTTP/1.0..." after the first
    // space, then "/a?b=1" up to the next space, and "/a" as the lookup key. The request is
    // recorded before any delay, so a waiting test sees it as soon as it arrives.
    void Serve() {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            // The short poll time-out is what lets the loop notice m_stop between connections.
            if (::poll(&p, 1, 50) <= 0) continue;
            int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string req = ReadRequest(c);
            std::string path = req.substr(req.find(' ') + 1);
            path = path.substr(0, path.find(' '));
            std::string pathOnly = path.substr(0, path.find('?'));
            Reply r;
            {
                std::lock_guard<std::mutex> g(m_lock);
                m_requests.push_back(req);
                auto it = m_replies.find(pathOnly);
                // An unlisted path answers 404 with the body "not here".
                r = it != m_replies.end() ? it->second : Reply{404, "not here", 0};
            }
            if (r.delayMs) {
                auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(r.delayMs);
                while (!m_stop && std::chrono::steady_clock::now() < end)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            // The reason phrase is always "X", and Content-Length gives the full body length even
            // when the body is trickled.
            std::string out = "HTTP/1.0 " + std::to_string(r.status) +
                              " X\r\nContent-Length: " + std::to_string(r.body.size()) + "\r\n";
            if (!r.location.empty()) out += "Location: " + r.location + "\r\n";
            out += "\r\n";
            if (r.trickleMs == 0) {
                out += r.body;
                ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
            } else if (::send(c, out.data(), out.size(), MSG_NOSIGNAL) > 0) {
                for (size_t i = 0; i < r.body.size() && !m_stop; ++i) {
                    if (::send(c, &r.body[i], 1, MSG_NOSIGNAL) != 1) break;
                    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(r.trickleMs);
                    while (!m_stop && std::chrono::steady_clock::now() < end)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            }
            ::close(c);
        }
    }
    // Reads until the headers plus Content-Length bytes have arrived, the peer closes, or 2 s pass
    // with no data. need is set once, when "\r\n\r\n" first appears, and counts Content-Length
    // only if it stands before that point. For example, end 96 with length 7 gives need = 96 + 4 +
    // 7 = 107.
    static std::string ReadRequest(int c) {
        std::string req;
        char buf[4096];
        size_t need = std::string::npos;
        while (true) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0) break;
            ssize_t n = ::recv(c, buf, sizeof(buf), 0);
            if (n <= 0) break;
            req.append(buf, size_t(n));
            size_t end = req.find("\r\n\r\n");
            if (end != std::string::npos && need == std::string::npos) {
                size_t cl = 0;
                const char* key = "Content-Length: ";
                size_t at = req.find(key);
                if (at != std::string::npos && at < end) cl = std::stoul(req.substr(at + std::strlen(key)));
                need = end + 4 + cl;
            }
            if (need != std::string::npos && req.size() >= need) break;
        }
        return req;
    }

    std::string m_address;
    int m_fd = -1;
    uint16_t m_port = 0;
    bool m_listening = false;
    // Atomic because the destructor writes it from another thread while Serve reads it.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    // Guards m_replies and m_requests, the only state both threads touch.
    std::mutex m_lock;
    std::map<std::string, Reply> m_replies;
    std::vector<std::string> m_requests;
};
