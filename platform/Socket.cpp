/*
 * Wraps POSIX IPv4 sockets behind Winsock-shaped calls. A handle is a file descriptor, and calls
 * return 0 or a byte count on success and -1 on failure. Each failure stores a Winsock-style code
 * in a per-thread last error that SocketGetLastError reads. errno values are translated through
 * one table, except that the datagram calls turn ECONNREFUSED into a reset. The file also resolves
 * host names through a replaceable resolver and lists the addresses and networks of interfaces
 * that are up.
 */
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>

namespace vplat {

// These layout checks make the memcpy in ToSys and FromSys an exact field-for-field copy between
// SockAddrIn and sockaddr_in.
static_assert(offsetof(SockAddrIn, family) == offsetof(sockaddr_in, sin_family), "family offset");
static_assert(offsetof(SockAddrIn, port) == offsetof(sockaddr_in, sin_port), "port offset");
static_assert(offsetof(SockAddrIn, address) == offsetof(sockaddr_in, sin_addr), "address offset");
static_assert(sizeof(SockAddrIn) == sizeof(sockaddr_in), "record size");

namespace {

// Only failing calls and SocketSetLastError write this; a successful call leaves the previous code
// in place. Each thread sees only its own.
thread_local uint32_t t_lastError = 0;

std::atomic<NameResolver> g_nameResolver{nullptr};

struct SocketErrnoMap {
    int err;
    uint32_t wsa;
};

// The table is searched in order and the first match wins. Several errno values share one code:
// EPERM reads as kWsaEAcces, ENFILE as kWsaEMFile, and ENOMEM as kWsaENoBufs.
const SocketErrnoMap kSocketErrnoMap[] = {
    {EINTR, kWsaEIntr},
    {EBADF, kWsaEBadF},
    {EACCES, kWsaEAcces},
    {EPERM, kWsaEAcces},
    {EFAULT, kWsaEFault},
    {EINVAL, kWsaEInval},
    {EMFILE, kWsaEMFile},
    {ENFILE, kWsaEMFile},
    {EAGAIN, kWsaEWouldBlock},
    {EWOULDBLOCK, kWsaEWouldBlock},
    // Winsock reports a non-blocking connect that has not finished as would-block.
    {EINPROGRESS, kWsaEWouldBlock},
    {EALREADY, kWsaEAlready},
    {ENOTSOCK, kWsaENotSock},
    {EDESTADDRREQ, kWsaEDestAddrReq},
    {EMSGSIZE, kWsaEMsgSize},
    {EPROTOTYPE, kWsaEProtoType},
    {ENOPROTOOPT, kWsaENoProtoOpt},
    {EPROTONOSUPPORT, kWsaEProtoNoSupport},
    {ESOCKTNOSUPPORT, kWsaESocktNoSupport},
    {EOPNOTSUPP, kWsaEOpNotSupp},
    {EPFNOSUPPORT, kWsaEPfNoSupport},
    {EAFNOSUPPORT, kWsaEAfNoSupport},
    {EADDRINUSE, kWsaEAddrInUse},
    {EADDRNOTAVAIL, kWsaEAddrNotAvail},
    {ENETDOWN, kWsaENetDown},
    {ENETUNREACH, kWsaENetUnreach},
    {ENETRESET, kWsaENetReset},
    {ECONNABORTED, kWsaEConnAborted},
    {ECONNRESET, kWsaEConnReset},
    // A send on a connection the peer has reset.
    {EPIPE, kWsaEConnReset},
    {ENOBUFS, kWsaENoBufs},
    {ENOMEM, kWsaENoBufs},
    {EISCONN, kWsaEIsConn},
    {ENOTCONN, kWsaENotConn},
    {ESHUTDOWN, kWsaEShutdown},
    {ETOOMANYREFS, kWsaETooManyRefs},
    {ETIMEDOUT, kWsaETimedOut},
    {ECONNREFUSED, kWsaEConnRefused},
    {ELOOP, kWsaELoop},
    {ENAMETOOLONG, kWsaENameTooLong},
    {EHOSTDOWN, kWsaEHostDown},
    {EHOSTUNREACH, kWsaEHostUnreach},
    {ENOTEMPTY, kWsaENotEmpty},
    {EUSERS, kWsaEUsers},
    {EDQUOT, kWsaEDQuot},
    {ESTALE, kWsaEStale},
    {EREMOTE, kWsaERemote},
};

// A handle above INT_MAX becomes -1, so the system call given it fails with EBADF, which is
// reported as kWsaEBadF.
int Fd(SocketHandle s) { return s > static_cast<SocketHandle>(INT_MAX) ? -1 : static_cast<int>(s); }

// Must run right after the failing call, before anything else can change errno.
int Fail() {
    t_lastError = WsaErrorFromErrno(errno);
    return -1;
}

// On a datagram socket Linux reports an ICMP port-unreachable for an earlier
// datagram as ECONNREFUSED; Winsock calls the same event a connection reset.
int FailDatagram() {
    t_lastError = errno == ECONNREFUSED ? kWsaEConnReset : WsaErrorFromErrno(errno);
    return -1;
}

sockaddr_in ToSys(const SockAddrIn& a) {
    sockaddr_in sin;
    std::memcpy(&sin, &a, sizeof(sin));
    return sin;
}

void FromSys(const sockaddr_in& sin, SockAddrIn* a) { std::memcpy(a, &sin, sizeof(*a)); }

// Milliseconds on the monotonic clock, so deadlines are unaffected by changes to the wall clock.
uint64_t SocketMonotonicMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace

uint32_t WsaErrorFromErrno(int err) {
    for (const SocketErrnoMap& m : kSocketErrnoMap) {
        if (m.err == err) return m.wsa;
    }
    // An errno that is not in the table is passed through as its own number.
    return static_cast<uint32_t>(err);
}

uint32_t SocketGetLastError() { return t_lastError; }
void SocketSetLastError(uint32_t wsaError) { t_lastError = wsaError; }

SocketHandle SocketCreate(SocketKind kind) {
    // Only IPv4 sockets are made, and SOCK_CLOEXEC keeps them out of spawned programs.
    int type = kind == SocketKind::Stream ? SOCK_STREAM : SOCK_DGRAM;
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Fail();
        return kInvalidSocket;
    }
    return static_cast<SocketHandle>(fd);
}

int SocketBind(SocketHandle s, const SockAddrIn& addr) {
    sockaddr_in sin = ToSys(addr);
    return ::bind(Fd(s), reinterpret_cast<const sockaddr*>(&sin), sizeof(sin)) == 0 ? 0 : Fail();
}

int SocketConnect(SocketHandle s, const SockAddrIn& addr) {
    sockaddr_in sin = ToSys(addr);
    return ::connect(Fd(s), reinterpret_cast<const sockaddr*>(&sin), sizeof(sin)) == 0 ? 0 : Fail();
}

int SocketListen(SocketHandle s, int backlog) { return ::listen(Fd(s), backlog) == 0 ? 0 : Fail(); }

SocketHandle SocketAccept(SocketHandle s, SockAddrIn* peer) {
    sockaddr_in sin{};
    socklen_t len = sizeof(sin);
    int fd = ::accept4(Fd(s), reinterpret_cast<sockaddr*>(&sin), &len, SOCK_CLOEXEC);
    if (fd < 0) {
        Fail();
        return kInvalidSocket;
    }
    if (peer) FromSys(sin, peer);
    return static_cast<SocketHandle>(fd);
}

int SocketShutdown(SocketHandle s, int how) { return ::shutdown(Fd(s), how) == 0 ? 0 : Fail(); }

int SocketClose(SocketHandle s) {
    int fd = Fd(s);
    // An unusable handle is reported as kWsaENotSock without calling close.
    if (fd < 0) {
        t_lastError = kWsaENotSock;
        return -1;
    }
    // The descriptor is released even when close reports EINTR; retrying could
    // close a descriptor another thread has just been given.
    if (::close(fd) == 0 || errno == EINTR) return 0;
    return Fail();
}

int SocketSetOption(SocketHandle s, int level, int name, const void* value, uint32_t length) {
    return ::setsockopt(Fd(s), level, name, value, static_cast<socklen_t>(length)) == 0 ? 0 : Fail();
}

int SocketGetOption(SocketHandle s, int level, int name, void* value, uint32_t* length) {
    // With a null `length`, getsockopt is given a zero-sized buffer.
    socklen_t len = length ? static_cast<socklen_t>(*length) : 0;
    if (::getsockopt(Fd(s), level, name, value, &len) != 0) return Fail();
    if (length) *length = static_cast<uint32_t>(len);
    return 0;
}

int SocketSetLinger(SocketHandle s, bool on, int seconds) {
    linger l{};
    l.l_onoff = on ? 1 : 0;
    // A negative time is clamped to 0; with `on` set, a close then resets the connection instead
    // of lingering.
    l.l_linger = seconds < 0 ? 0 : seconds;
    return SocketSetOption(s, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
}

int SocketSetNonBlocking(SocketHandle s, bool nonBlocking) {
    int fd = Fd(s);
    // The other status flags are read first so that only O_NONBLOCK changes.
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0) return Fail();
    flags = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return ::fcntl(fd, F_SETFL, flags) == 0 ? 0 : Fail();
}

// Returns the code directly and leaves the last error alone. Reading SO_ERROR clears it, so a
// connect's result can be fetched only once. Zero means no pending error.
uint32_t SocketPendingError(SocketHandle s) {
    int err = 0;
    socklen_t len = sizeof(err);
    if (::getsockopt(Fd(s), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return WsaErrorFromErrno(errno);
    return err == 0 ? 0 : WsaErrorFromErrno(err);
}

int SocketRecv(SocketHandle s, void* buffer, int size, int flags) {
    // A negative size is treated as 0.
    ssize_t n = ::recv(Fd(s), buffer, size < 0 ? 0 : static_cast<size_t>(size), flags);
    return n < 0 ? Fail() : static_cast<int>(n);
}

int SocketRecvFrom(SocketHandle s, void* buffer, int size, int flags, SockAddrIn* from) {
    sockaddr_in sin{};
    socklen_t len = sizeof(sin);
    ssize_t n = ::recvfrom(Fd(s), buffer, size < 0 ? 0 : static_cast<size_t>(size), flags,
                           reinterpret_cast<sockaddr*>(&sin), &len);
    if (n < 0) return FailDatagram();
    if (from) FromSys(sin, from);
    return static_cast<int>(n);
}

int SocketSend(SocketHandle s, const void* data, int size, int flags) {
    // MSG_NOSIGNAL turns a send on a closed connection into EPIPE, which is reported as
    // kWsaEConnReset, instead of raising SIGPIPE.
    ssize_t n = ::send(Fd(s), data, size < 0 ? 0 : static_cast<size_t>(size), flags | MSG_NOSIGNAL);
    return n < 0 ? Fail() : static_cast<int>(n);
}

int SocketSendTo(SocketHandle s, const void* data, int size, int flags, const SockAddrIn& to) {
    sockaddr_in sin = ToSys(to);
    ssize_t n = ::sendto(Fd(s), data, size < 0 ? 0 : static_cast<size_t>(size), flags | MSG_NOSIGNAL,
                         reinterpret_cast<const sockaddr*>(&sin), sizeof(sin));
    return n < 0 ? FailDatagram() : static_cast<int>(n);
}

int SocketGetSockName(SocketHandle s, SockAddrIn* addr) {
    sockaddr_in sin{};
    socklen_t len = sizeof(sin);
    if (::getsockname(Fd(s), reinterpret_cast<sockaddr*>(&sin), &len) != 0) return Fail();
    if (addr) FromSys(sin, addr);
    return 0;
}

int SocketWaitReadable(SocketHandle s, uint32_t timeoutMs) {
    pollfd p{};
    p.fd = Fd(s);
    p.events = POLLIN;
    // 0xFFFFFFFF waits forever; any other value is a limit in milliseconds measured from a fixed
    // deadline.
    const bool forever = timeoutMs == 0xFFFFFFFFu;
    const uint64_t deadline = forever ? 0 : SocketMonotonicMs() + timeoutMs;
    for (;;) {
        int wait = -1;
        if (!forever) {
            uint64_t now = SocketMonotonicMs();
            // After a signal the wait resumes with only the remaining time. For example, with 500
            // ms asked and an interruption at 300 ms, poll then waits 200 ms. Past the deadline it
            // polls once with 0.
            uint64_t left = now >= deadline ? 0 : deadline - now;
            wait = static_cast<int>(std::min<uint64_t>(left, INT_MAX));
        }
        int r = ::poll(&p, 1, wait);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return Fail();
        // POLLNVAL means the descriptor is not open, which is reported as kWsaENotSock.
        if (r > 0 && (p.revents & POLLNVAL)) {
            t_lastError = kWsaENotSock;
            return -1;
        }
        // 1 when readable, and also on a hang-up or error, since poll reports those with POLLIN; 0
        // on timeout.
        return r > 0 ? 1 : 0;
    }
}

// The result is in network byte order; null or unparsable text gives 0xFFFFFFFF, the same value as
// the address 255.255.255.255.
uint32_t InetAddr(const char* text) {
    in_addr a{};
    if (!text || ::inet_aton(text, &a) == 0) return 0xFFFFFFFFu;
    return a.s_addr;
}

void InetNtoa(uint32_t netAddress, char out[16]) {
    in_addr a{};
    a.s_addr = netAddress;
    if (!::inet_ntop(AF_INET, &a, out, 16)) out[0] = '\0';
}

// The exchange is atomic and returns the resolver replaced. A null resolver restores getaddrinfo.
NameResolver SetNameResolver(NameResolver resolver) { return g_nameResolver.exchange(resolver); }

bool ResolveIPv4(const char* host, std::vector<uint32_t>* out) {
    out->clear();
    // A resolver that is set fully replaces the system lookup and counts as success only if it
    // both returns true and adds an address.
    if (NameResolver resolver = g_nameResolver.load()) return resolver(host, out) && !out->empty();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // One socket type, so each address is listed once.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return false;
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET || ai->ai_addrlen < sizeof(sockaddr_in)) continue;
        uint32_t a = reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr;
        // Duplicates are dropped while the order in which they were first seen is kept.
        if (std::find(out->begin(), out->end(), a) == out->end()) out->push_back(a);
    }
    ::freeaddrinfo(res);
    return !out->empty();
}

namespace {

// Calls `take` with each up interface's IPv4 address record; false when the list cannot be read.
template <class F>
bool ForEachUpIPv4Interface(F take) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // Entries without an address and non-IPv4 entries are skipped, as are interfaces that are
        // down.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        if (!(i->ifa_flags & IFF_UP)) continue;
        take(*i);
    }
    ::freeifaddrs(list);
    return true;
}

uint32_t NetAddressOf(const sockaddr* a) { return reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr; }

}  // namespace

// Addresses stay in network byte order and are listed once each, even when several interfaces
// share one.
bool LocalIPv4Addresses(std::vector<uint32_t>* out) {
    out->clear();
    ForEachUpIPv4Interface([&](const ifaddrs& i) {
        const uint32_t a = NetAddressOf(i.ifa_addr);
        if (std::find(out->begin(), out->end(), a) == out->end()) out->push_back(a);
    });
    return !out->empty();
}

bool LocalIPv4Networks(std::vector<IPv4Network>* out) {
    out->clear();
    ForEachUpIPv4Interface([&](const ifaddrs& i) {
        IPv4Network n;
        n.address = ntohl(NetAddressOf(i.ifa_addr));
        // A point-to-point link without a mask is its one address.
        n.mask = i.ifa_netmask != nullptr ? ntohl(NetAddressOf(i.ifa_netmask)) : 0xFFFFFFFFu;
        out->push_back(n);
    });
    return !out->empty();
}

}  // namespace vplat
