/*
 * Checks a thin socket layer that keeps Winsock-style results on top of POSIX sockets. It covers
 * the errno-to-Winsock error table, classic address parsing and printing, and datagram and stream
 * behaviour on loopback. It also covers waiting for readability, name resolution and listing local
 * addresses. Each socket test makes its own sockets on ports the system picks, so tests do not
 * depend on fixed ports. Error numbers are read back through SocketGetLastError right after the
 * failing call.
 */
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>

#include <gtest/gtest.h>

// A name the resolver refuses without asking a server (a label longer than 63 bytes): the
// failure path is tested without a query past loopback.
#define UNRESOLVABLE_HOST "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx.invalid"

namespace {

using namespace vplat;

// Port and address are stored in network byte order; port 0 lets the system choose a free port at
// bind.
SockAddrIn LoopbackAt(uint16_t port) {
    SockAddrIn a{};
    a.family = kAfInet;
    a.port = htons(port);
    a.address = htonl(INADDR_LOOPBACK);
    return a;
}

// Reads back the port the system gave a socket bound to port 0. It uses EXPECT rather than ASSERT
// because gtest's ASSERT macros only work in functions returning void.
uint16_t BoundPort(SocketHandle s) {
    SockAddrIn a{};
    EXPECT_EQ(SocketGetSockName(s, &a), 0);
    return ntohs(a.port);
}

TEST(SocketErrorTable, MapsErrnoToWinsockNumbers) {
    struct Row {
        int err;
        uint32_t wsa;
    };
    // Three errno values share one Winsock number here, so a non-blocking connect still in
    // progress reports the same error as a would-block.
    const Row rows[] = {
        {EWOULDBLOCK, 10035},  {EAGAIN, 10035},       {EINPROGRESS, 10035}, {EMSGSIZE, 10040},
        {ECONNRESET, 10054},   {ECONNREFUSED, 10061}, {EADDRINUSE, 10048},  {EADDRNOTAVAIL, 10049},
        {ENOTSOCK, 10038},     {EINVAL, 10022},       {ENOTCONN, 10057},    {ETIMEDOUT, 10060},
        {EHOSTUNREACH, 10065}, {ENETUNREACH, 10051},  {EISCONN, 10056},     {EBADF, 10009},
    };
    for (const Row& r : rows) EXPECT_EQ(WsaErrorFromErrno(r.err), r.wsa) << "errno " << r.err;
    // Unknown numbers pass through rather than turning into a misleading socket error.
    EXPECT_EQ(WsaErrorFromErrno(EDOM), static_cast<uint32_t>(EDOM));
}

TEST(SocketInetAddr, ParsesClassicFormsAndRejectsNames) {
    struct Row {
        const char* text;
        uint32_t hostOrder;
    };
    const Row rows[] = {
        {"10.1.2.3", 0x0A010203u}, {"127.0.0.1", 0x7F000001u}, {"0.0.0.0", 0u},
        {"10.258", 0x0A000102u},   {"0x7f.1", 0x7F000001u},    {"example.test", 0xFFFFFFFFu},
        {"", 0xFFFFFFFFu},         {"1.2.3.256", 0xFFFFFFFFu}, {"255.255.255.255", 0xFFFFFFFFu},
    };
    for (const Row& r : rows) {
        uint32_t net = InetAddr(r.text);
        // The failure value is the same in either byte order, so it is compared raw; only parsed
        // addresses are turned to host order.
        EXPECT_EQ(net == 0xFFFFFFFFu ? net : ntohl(net), r.hostOrder) << r.text;
    }
    char out[16];
    InetNtoa(htonl(0xC0A80105u), out);
    EXPECT_STREQ(out, "192.168.1.5");
}

TEST(SocketDatagram, RefusedDatagramReadsAsReset) {
    // A datagram socket that exists only to learn a free port, then goes away.
    SocketHandle gone = SocketCreate(SocketKind::Datagram);
    ASSERT_NE(gone, kInvalidSocket);
    ASSERT_EQ(SocketBind(gone, LoopbackAt(0)), 0);
    const uint16_t closedPort = BoundPort(gone);
    ASSERT_EQ(SocketClose(gone), 0);

    SocketHandle s = SocketCreate(SocketKind::Datagram);
    ASSERT_NE(s, kInvalidSocket);
    // Connecting lets the refusal of the datagram sent below come back to this socket as a pending
    // error, which makes it readable.
    ASSERT_EQ(SocketConnect(s, LoopbackAt(closedPort)), 0);
    ASSERT_EQ(SocketSendTo(s, "x", 1, 0, LoopbackAt(closedPort)), 1);
    ASSERT_EQ(SocketWaitReadable(s, 2000), 1);
    char buf[8];
    EXPECT_EQ(SocketRecvFrom(s, buf, sizeof(buf), 0, nullptr), -1);
    EXPECT_EQ(SocketGetLastError(), kWsaEConnReset);
    SocketClose(s);
}

TEST(SocketWait, TimesOutWithinBoundsAndPollsWithZero) {
    SocketHandle s = SocketCreate(SocketKind::Datagram);
    ASSERT_EQ(SocketBind(s, LoopbackAt(0)), 0);
    // A zero timeout polls and returns at once with nothing to read.
    EXPECT_EQ(SocketWaitReadable(s, 0), 0);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(SocketWaitReadable(s, 120), 0);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // The lower bound shows the wait really lasted about 120 ms; the upper bound leaves room for a
    // slow scheduler.
    EXPECT_GE(ms, 100);
    EXPECT_LT(ms, 2000);
    SocketClose(s);
    // Waiting on a closed handle reports -1 rather than a timeout.
    EXPECT_EQ(SocketWaitReadable(s, 10), -1);
}

TEST(SocketStream, NonBlockingConnectInProgressIsWouldBlockAndNoSigpipe) {
    SocketHandle l = SocketCreate(SocketKind::Stream);
    ASSERT_EQ(SocketBind(l, LoopbackAt(0)), 0);
    ASSERT_EQ(SocketListen(l, 4), 0);
    SocketHandle c = SocketCreate(SocketKind::Stream);
    ASSERT_EQ(SocketSetNonBlocking(c, true), 0);
    // On loopback the connect may finish at once (0) or still be in progress; both are accepted.
    int r = SocketConnect(c, LoopbackAt(BoundPort(l)));
    if (r != 0) {
        EXPECT_EQ(SocketGetLastError(), kWsaEWouldBlock);
    }
    SockAddrIn peer{};
    SocketHandle a = SocketAccept(l, &peer);
    ASSERT_NE(a, kInvalidSocket);
    EXPECT_EQ(ntohl(peer.address), 0x7F000001u);
    // Reset by the peer: a send must fail with an error number, not kill the process.
    ASSERT_EQ(SocketSetLinger(a, true, 0), 0);
    SocketClose(a);
    ASSERT_EQ(SocketWaitReadable(c, 2000), 1);
    int failures = 0;
    // Sends stop at the first failure, and the reset is already known, so exactly one call should
    // fail. A signal raised by send would end the process instead of counting a failure.
    for (int i = 0; i < 4 && failures == 0; ++i) {
        if (SocketSend(c, "abc", 3, 0) < 0) ++failures;
    }
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(SocketGetLastError(), kWsaEConnReset);
    SocketClose(c);
    SocketClose(l);
}

TEST(SocketResolve, NumericAndLocalAddresses) {
    std::vector<uint32_t> out;
    ASSERT_TRUE(ResolveIPv4("127.0.0.1", &out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(ntohl(out[0]), 0x7F000001u);
    // The vector still holds the first result, so the empty check shows a failed lookup clears it.
    EXPECT_FALSE(ResolveIPv4(UNRESOLVABLE_HOST, &out));
    EXPECT_TRUE(out.empty());
    ASSERT_TRUE(LocalIPv4Addresses(&out));
    bool loopback = false;
    for (uint32_t a : out) loopback |= (ntohl(a) >> 24) == 127;
    EXPECT_TRUE(loopback);
    // The loopback interface's network holds all of 127/8.
    std::vector<IPv4Network> networks;
    ASSERT_TRUE(LocalIPv4Networks(&networks));
    bool loopbackNetwork = false;
    for (const IPv4Network& n : networks) loopbackNetwork |= n.Contains(0x7F000001) && n.Contains(0x7F123456);
    EXPECT_TRUE(loopbackNetwork);
}

}  // namespace
