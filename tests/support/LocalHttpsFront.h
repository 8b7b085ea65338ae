#pragma once
// An https front on 127.0.0.1 (port chosen by the system) for a plain HTTP server of the test's
// own (LocalHttpServer): it ends TLS and passes each connection's bytes both ways to that server,
// which keeps its table of answers and its record of requests. Its certificate, for the address
// 127.0.0.1, is signed by a certificate authority made for this front alone (openssl, in a
// folder of its own); a client trusts the front only when handed AuthorityFile().
// Link OpenSSL::SSL.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/PeerProcess.h"

namespace vtest {

class LocalHttpsFront {
public:
    // Passes to the plain server at 127.0.0.1:`backendPort`.
    explicit LocalHttpsFront(uint16_t backendPort) : m_backendPort(backendPort) {
        // A client that goes mid-answer must not end the test program (OpenSSL writes with write()).
        ::signal(SIGPIPE, SIG_IGN);
        if (!MakeAuthority()) return;
        m_context = SSL_CTX_new(TLS_server_method());
        if (m_context == nullptr ||
            SSL_CTX_use_certificate_chain_file(m_context, m_dir.File("server.pem").c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(m_context, m_dir.File("server.key").c_str(), SSL_FILETYPE_PEM) != 1) {
            m_error = "the front's certificate did not load";
            return;
        }
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &length) != 0 || ::listen(m_fd, 16) != 0) {
            m_error = "the front cannot listen";
            return;
        }
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~LocalHttpsFront() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_fd >= 0) ::close(m_fd);
        if (m_context != nullptr) SSL_CTX_free(m_context);
    }
    LocalHttpsFront(const LocalHttpsFront&) = delete;
    LocalHttpsFront& operator=(const LocalHttpsFront&) = delete;

    // False, with Error() saying why, when the front does not serve (openssl missing, ...).
    bool Ready() const { return m_port != 0; }
    const std::string& Error() const { return m_error; }
    // The authority's certificate (PEM), which a client must be handed to trust the front.
    std::string AuthorityFile() const { return m_dir.File("authority.pem"); }
    std::string Url(const std::string& pathAndQuery) const {
        return "https://127.0.0.1:" + std::to_string(m_port) + pathAndQuery;
    }
    // TLS handshakes that failed: a client that did not trust the front.
    int RefusedHandshakes() const { return m_refused.load(); }

private:
    bool Run(const std::vector<std::string>& argv, const std::string& log) {
        PeerProcess openssl;
        if (!openssl.Start(argv, m_dir.File(log), {}, m_dir.Path()) ||
            openssl.WaitExit(std::chrono::seconds(60)) != 0) {
            m_error = "openssl failed: " + ReadFile(m_dir.File(log));
            return false;
        }
        return true;
    }

    // An authority, and the front's key and certificate for 127.0.0.1 signed by it (P-256 keys,
    // quick to make; valid for two days).
    bool MakeAuthority() {
        const std::string openssl = FindProgram("openssl");
        if (openssl.empty()) {
            m_error = "openssl is not installed";
            return false;
        }
        std::ofstream(m_dir.File("server.ext")) << "basicConstraints=critical,CA:FALSE\n"
                                                   "keyUsage=critical,digitalSignature\n"
                                                   "extendedKeyUsage=serverAuth\n"
                                                   "subjectAltName=IP:127.0.0.1\n";
        const std::vector<std::string> key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
        std::vector<std::string> authority = {openssl,
                                              "req",
                                              "-x509",
                                              "-days",
                                              "2",
                                              "-subj",
                                              "/CN=Vantro test authority",
                                              "-addext",
                                              "basicConstraints=critical,CA:TRUE",
                                              "-addext",
                                              "keyUsage=critical,keyCertSign,cRLSign",
                                              "-keyout",
                                              m_dir.File("authority.key"),
                                              "-out",
                                              AuthorityFile()};
        authority.insert(authority.begin() + 2, key.begin(), key.end());
        std::vector<std::string> request = {openssl,   "req",
                                            "-subj",   "/CN=127.0.0.1",
                                            "-keyout", m_dir.File("server.key"),
                                            "-out",    m_dir.File("server.csr")};
        request.insert(request.begin() + 2, key.begin(), key.end());
        return Run(authority, "authority.log") && Run(request, "request.log") &&
               Run({openssl, "x509", "-req", "-days", "2", "-in", m_dir.File("server.csr"), "-CA", AuthorityFile(),
                    "-CAkey", m_dir.File("authority.key"), "-CAcreateserial", "-extfile", m_dir.File("server.ext"),
                    "-out", m_dir.File("server.pem")},
                   "sign.log");
    }

    void Serve() {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            Pass(client);
            ::close(client);
        }
    }

    // One connection: the handshake, then bytes both ways until the server has answered and
    // closed (HTTP/1.0), or 20 s have gone.
    void Pass(int client) {
        timeval bound{5, 0};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
        SSL* tls = SSL_new(m_context);
        SSL_set_fd(tls, client);
        if (SSL_accept(tls) != 1) {
            ++m_refused;
            ERR_clear_error();
            SSL_free(tls);
            return;
        }
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(m_backendPort);
        if (server >= 0 && ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            bool clientOpen = true;
            char buffer[16384];
            while (!m_stop && std::chrono::steady_clock::now() < end) {
                pollfd ends[2] = {{client, static_cast<short>(clientOpen ? POLLIN : 0), 0}, {server, POLLIN, 0}};
                if (SSL_pending(tls) == 0 && ::poll(ends, 2, 50) <= 0) continue;
                if (clientOpen && (SSL_pending(tls) > 0 || (ends[0].revents & (POLLIN | POLLHUP | POLLERR)))) {
                    const int got = SSL_read(tls, buffer, sizeof buffer);
                    if (got > 0) {
                        if (::send(server, buffer, static_cast<size_t>(got), MSG_NOSIGNAL) != got) break;
                    } else {
                        const int why = SSL_get_error(tls, got);
                        if (why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) continue;
                        clientOpen = false;
                        ::shutdown(server, SHUT_WR);
                    }
                    continue;
                }
                if (ends[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                    const ssize_t got = ::recv(server, buffer, sizeof buffer, 0);
                    if (got <= 0) break;  // the server answered and closed
                    if (SSL_write(tls, buffer, static_cast<int>(got)) != got) break;
                }
            }
            SSL_shutdown(tls);
        }
        if (server >= 0) ::close(server);
        ERR_clear_error();
        SSL_free(tls);
    }

    TempDir m_dir;
    uint16_t m_backendPort;
    uint16_t m_port = 0;
    int m_fd = -1;
    SSL_CTX* m_context = nullptr;
    std::string m_error;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_refused{0};
    std::thread m_thread;
};

}  // namespace vtest
