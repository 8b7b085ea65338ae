/*
 * Checks the reactor's event delivery over real loopback sockets. Each test selects a socket for a
 * set of events, drives traffic or state changes, then pumps Wait with a Recorder that logs every
 * delivery and can react through a callback. Read and accept events repeat while work remains, and
 * a stream is closed once with the reset error when there is one. Write events come once and then
 * only after NoteSendBlocked, and connect completions carry their error. A wake descriptor ends a
 * wait, and an event batched for a dropped socket does not reach a new socket that reuses its
 * number.
 */
#include "platform/Reactor.h"

#include <arpa/inet.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace vplat;

// Builds an IPv4 loopback address with port and address in network byte order. Port 0 lets bind
// pick a free port.
SockAddrIn Loopback(uint16_t port) {
    SockAddrIn a{};
    a.family = kAfInet;
    a.port = htons(port);
    a.address = htonl(INADDR_LOOPBACK);
    return a;
}

// Reads back a socket's bound address, which is how tests learn the port chosen for a Loopback(0)
// bind. A failed lookup is recorded as a test failure and returns the zeroed address.
SockAddrIn NameOf(SocketHandle s) {
    SockAddrIn a{};
    EXPECT_EQ(SocketGetSockName(s, &a), 0);
    return a;
}

// One delivery, with the three arguments OnSocketEvent received.
struct Event {
    SocketHandle socket;
    uint32_t event;
    uint32_t error;
};

// Logs every delivery in order so tests can count events and inspect the last one. It then
// forwards the delivery to onEvent, which lets a test read, accept or drop sockets from inside
// Wait.
class Recorder : public ReactorHandler {
public:
    void OnSocketEvent(SocketHandle socket, uint32_t event, uint32_t error) override {
        events.push_back({socket, event, error});
        if (onEvent) onEvent(socket, event, error);
    }
    // Counts deliveries matching both socket and event, ignoring the error.
    int Count(SocketHandle s, uint32_t event) const {
        int n = 0;
        for (const Event& e : events) n += (e.socket == s && e.event == event) ? 1 : 0;
        return n;
    }
    std::vector<Event> events;
    // Empty unless a test sets it, in which case only logging happens.
    std::function<void(SocketHandle, uint32_t, uint32_t)> onEvent;
};

// Runs the reactor until the condition holds or two seconds pass.
bool PumpUntil(Reactor& r, Recorder& rec, const std::function<bool()>& done) {
    // Each Wait is capped at 20 ms so the condition and deadline are rechecked often. Returning
    // false on timeout lets callers ASSERT instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        r.Wait(20, &rec);
    }
    return true;
}

// Runs the reactor for a short while (to show that nothing more comes).
void PumpFor(Reactor& r, Recorder& rec, int rounds) {
    // Five rounds give roughly 50 ms of waiting, in which an extra event would show up in the
    // counts.
    for (int i = 0; i < rounds; ++i) r.Wait(10, &rec);
}

// A connected loopback stream pair: client (selected by the test as it likes) and server side.
struct StreamPair {
    // The destructor closes only handles that are not kInvalidSocket, so a test that closes one
    // itself resets it first.
    SocketHandle listener = kInvalidSocket, client = kInvalidSocket, server = kInvalidSocket;
    // Backlog 4 on a system-chosen port. The connect is expected to return 0 at once on loopback,
    // so accept finds the connection already pending.
    StreamPair() {
        listener = SocketCreate(SocketKind::Stream);
        EXPECT_EQ(SocketBind(listener, Loopback(0)), 0);
        EXPECT_EQ(SocketListen(listener, 4), 0);
        client = SocketCreate(SocketKind::Stream);
        EXPECT_EQ(SocketConnect(client, NameOf(listener)), 0);
        server = SocketAccept(listener, nullptr);
        EXPECT_NE(server, kInvalidSocket);
    }
    ~StreamPair() {
        for (SocketHandle s : {listener, client, server})
            if (s != kInvalidSocket) SocketClose(s);
    }
};

class ReactorTest : public ::testing::Test {
protected:
    // Aborts the test if the reactor cannot open, since every test depends on it.
    void SetUp() override { ASSERT_TRUE(reactor.Open()); }
    Reactor reactor;
    Recorder rec;
};

TEST_F(ReactorTest, ReadRepeatsWhileDataRemainsThenEndOfStreamComesAfterTheLastByte) {
    StreamPair p;
    ASSERT_EQ(reactor.Select(p.server, kFdRead | kFdClose), 0);
    const char text[] = "0123456789";
    ASSERT_EQ(SocketSend(p.client, text, 10, 0), 10);
    // Shuts down the client's sending side, so the server sees end of stream after the ten bytes.
    SocketShutdown(p.client, 1);

    // Read two bytes per event: the data must keep being reported until all ten are read,
    // and the end only after that.
    std::vector<char> got;
    // Reads at most two bytes per read event, so the ten bytes need at least five read events.
    rec.onEvent = [&](SocketHandle s, uint32_t ev, uint32_t) {
        if (ev != kFdRead) return;
        char b[2];
        int n = SocketRecv(s, b, 2, 0);
        if (n > 0) got.insert(got.end(), b, b + n);
    };
    ASSERT_TRUE(PumpUntil(reactor, rec, [&] { return rec.Count(p.server, kFdClose) == 1; }));
    EXPECT_EQ(std::string(got.begin(), got.end()), "0123456789");
    // The close must be the last delivery, after the final read.
    EXPECT_EQ(rec.events.back().event, kFdClose);
    EXPECT_EQ(rec.events.back().error, 0u);
    // Ten bytes at two per event gives five.
    EXPECT_GE(rec.Count(p.server, kFdRead), 5);
    // A stream ends once.
    PumpFor(reactor, rec, 3);
    EXPECT_EQ(rec.Count(p.server, kFdClose), 1);
    // After its close event the socket is no longer selected.
    EXPECT_FALSE(reactor.IsSelected(p.server));
}

TEST_F(ReactorTest, ResetEndsTheStreamWithTheResetError) {
    StreamPair p;
    ASSERT_EQ(reactor.Select(p.server, kFdRead | kFdWrite | kFdClose), 0);
    // Linger on with a zero timeout.
    SocketSetLinger(p.client, true, 0);  // closing now sends a reset
    SocketClose(p.client);
    // Cleared so the StreamPair destructor does not close the handle again.
    p.client = kInvalidSocket;
    ASSERT_TRUE(PumpUntil(reactor, rec, [&] { return rec.Count(p.server, kFdClose) == 1; }));
    EXPECT_EQ(rec.events.back().error, kWsaEConnReset);
}

TEST_F(ReactorTest, WriteComesOnceAfterSelectionAndAgainOnlyAfterABlockedSend) {
    StreamPair p;
    ASSERT_EQ(reactor.Select(p.client, kFdRead | kFdWrite | kFdClose), 0);
    PumpFor(reactor, rec, 5);
    // Five waits on a socket that stays writable still give exactly one write event.
    EXPECT_EQ(rec.Count(p.client, kFdWrite), 1);

    // Fill the connection until the send would block.
    std::vector<char> chunk(65536, 'x');
    size_t queued = 0;
    // Sends 64 KiB chunks until send fails, with queued counting accepted bytes. Any failure other
    // than would-block fails the test.
    for (;;) {
        int n = SocketSend(p.client, chunk.data(), static_cast<int>(chunk.size()), 0);
        if (n < 0) {
            ASSERT_EQ(SocketGetLastError(), kWsaEWouldBlock);
            break;
        }
        queued += static_cast<size_t>(n);
    }
    // Reports the blocked send to the reactor, which the test then expects to re-arm the write
    // event once the connection drains.
    reactor.NoteSendBlocked(p.client);
    PumpFor(reactor, rec, 5);
    EXPECT_EQ(rec.Count(p.client, kFdWrite), 1) << "no write event while the connection is full";

    // The peer reads everything: exactly one more write event.
    std::vector<char> sink(1 << 20);
    size_t drained = 0;
    // Drains exactly the queued bytes, using a 1 MiB buffer so few calls are needed.
    while (drained < queued) {
        int n = SocketRecv(p.server, sink.data(), static_cast<int>(sink.size()), 0);
        ASSERT_GT(n, 0);
        drained += static_cast<size_t>(n);
    }
    // One more write after draining, and the following five rounds must bring no third.
    ASSERT_TRUE(PumpUntil(reactor, rec, [&] { return rec.Count(p.client, kFdWrite) == 2; }));
    PumpFor(reactor, rec, 5);
    EXPECT_EQ(rec.Count(p.client, kFdWrite), 2);
}

TEST_F(ReactorTest, ConnectCompletionCarriesItsError) {
    // A port that was just free: nobody listens there.
    SocketHandle probe = SocketCreate(SocketKind::Stream);
    ASSERT_EQ(SocketBind(probe, Loopback(0)), 0);
    const SockAddrIn closed = NameOf(probe);
    SocketClose(probe);

    SocketHandle listener = SocketCreate(SocketKind::Stream);
    ASSERT_EQ(SocketBind(listener, Loopback(0)), 0);
    ASSERT_EQ(SocketListen(listener, 4), 0);

    struct Case {
        SockAddrIn to;
        uint32_t error;
    };
    // The listening port should complete with error 0, and the freed port with a refusal.
    for (const Case& c : {Case{NameOf(listener), 0u}, Case{closed, kWsaEConnRefused}}) {
        rec.events.clear();  // the cases may get the same socket number
        SocketHandle s = SocketCreate(SocketKind::Stream);
        ASSERT_EQ(reactor.Select(s, kFdConnect | kFdClose), 0);
        // A non-blocking connect may finish at once or report would-block. Either way the
        // completion must arrive as an event.
        if (SocketConnect(s, c.to) != 0) {
            ASSERT_EQ(SocketGetLastError(), kWsaEWouldBlock);
        }
        ASSERT_TRUE(PumpUntil(reactor, rec, [&] { return rec.Count(s, kFdConnect) == 1; }));
        EXPECT_EQ(rec.events.back().error, c.error);
        PumpFor(reactor, rec, 3);
        EXPECT_EQ(rec.Count(s, kFdConnect), 1);
        // A refused connect brings its connect event with the error and no close event.
        EXPECT_EQ(rec.Count(s, kFdClose), 0) << "a failed connect reports only its completion";
        // A zero mask deselects the socket before it is closed.
        reactor.Select(s, 0);
        SocketClose(s);
    }
    SocketClose(listener);
}

TEST_F(ReactorTest, AcceptIsReportedWhilePeersWait) {
    SocketHandle listener = SocketCreate(SocketKind::Stream);
    ASSERT_EQ(SocketBind(listener, Loopback(0)), 0);
    ASSERT_EQ(SocketListen(listener, 8), 0);
    // A backlog of 8 holds the three peers queued before any accept.
    ASSERT_EQ(reactor.Select(listener, kFdAccept | kFdClose), 0);
    std::vector<SocketHandle> clients, accepted;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(SocketCreate(SocketKind::Stream));
        ASSERT_EQ(SocketConnect(clients.back(), NameOf(listener)), 0);
    }
    // One accept per event: every waiting peer must still be reported.
    rec.onEvent = [&](SocketHandle s, uint32_t ev, uint32_t) {
        // Takes one peer per accept event, so reaching three accepted needs the event to recur
        // while peers still wait.
        if (ev == kFdAccept) {
            SocketHandle a = SocketAccept(s, nullptr);
            if (a != kInvalidSocket) accepted.push_back(a);
        }
    };
    ASSERT_TRUE(PumpUntil(reactor, rec, [&] { return accepted.size() == 3; }));
    for (SocketHandle s : clients) SocketClose(s);
    for (SocketHandle s : accepted) SocketClose(s);
    reactor.Select(listener, 0);
    SocketClose(listener);
}

TEST_F(ReactorTest, DatagramsAreReadOneByOne) {
    SocketHandle u = SocketCreate(SocketKind::Datagram);
    ASSERT_EQ(SocketBind(u, Loopback(0)), 0);
    SocketHandle sender = SocketCreate(SocketKind::Datagram);
    ASSERT_EQ(reactor.Select(u, kFdRead | kFdWrite | kFdClose), 0);
    // The sender stays unbound and sends datagrams of sizes 1, 2 and 3 to the bound socket.
    for (const char* t : {"a", "bb", "ccc"}) SocketSendTo(sender, t, static_cast<int>(strlen(t)), 0, NameOf(u));
    std::vector<int> sizes;
    rec.onEvent = [&](SocketHandle s, uint32_t ev, uint32_t) {
        if (ev != kFdRead) return;
        char b[16];
        // Each receive takes one whole datagram, so sizes records them in arrival order.
        int n = SocketRecvFrom(s, b, sizeof b, 0, nullptr);
        if (n >= 0) sizes.push_back(n);
    };
    ASSERT_TRUE(PumpUntil(reactor, rec, [&] { return sizes.size() == 3; }));
    EXPECT_EQ(sizes, (std::vector<int>{1, 2, 3}));
    // A datagram socket gets one write event and no close.
    EXPECT_EQ(rec.Count(u, kFdWrite), 1);
    EXPECT_EQ(rec.Count(u, kFdClose), 0);
    reactor.Select(u, 0);
    SocketClose(u);
    SocketClose(sender);
}

TEST_F(ReactorTest, AnEventForADroppedSocketNeverReachesTheSocketThatTookItsNumber) {
    // Two readable sockets in one batch; whichever comes first drops the other and opens a
    // new socket, which gets the freed number. The batch's event for the dropped socket
    // must not be delivered as an event of the new one (which has nothing to read).
    SocketHandle a = SocketCreate(SocketKind::Datagram);
    SocketHandle b = SocketCreate(SocketKind::Datagram);
    ASSERT_EQ(SocketBind(a, Loopback(0)), 0);
    ASSERT_EQ(SocketBind(b, Loopback(0)), 0);
    ASSERT_EQ(reactor.Select(a, kFdRead), 0);
    ASSERT_EQ(reactor.Select(b, kFdRead), 0);
    SocketHandle sender = SocketCreate(SocketKind::Datagram);
    SocketSendTo(sender, "x", 1, 0, NameOf(a));
    SocketSendTo(sender, "y", 1, 0, NameOf(b));
    usleep(20000);  // both datagrams are queued before the wait

    SocketHandle replaced = kInvalidSocket, fresh = kInvalidSocket;
    int freshEvents = 0;
    rec.onEvent = [&](SocketHandle s, uint32_t ev, uint32_t) {
        // Any delivery to the new socket is counted and otherwise ignored.
        if (s == fresh) {
            ++freshEvents;
            return;
        }
        // Only the first read event acts. Later ones, including the stale event for the dropped
        // socket, fall through.
        if (ev != kFdRead || replaced != kInvalidSocket) return;
        // Drops whichever socket was not just reported, deselecting it before closing so its
        // number is freed.
        replaced = s == a ? b : a;
        reactor.Select(replaced, 0);
        SocketClose(replaced);
        // POSIX hands out the lowest free descriptor, so the new socket normally takes the number
        // just freed.
        fresh = SocketCreate(SocketKind::Datagram);
        SocketBind(fresh, Loopback(0));
        reactor.Select(fresh, kFdRead);
    };
    // A single Wait, so both readable sockets are reported in the same batch.
    reactor.Wait(500, &rec);
    ASSERT_NE(fresh, kInvalidSocket);
    EXPECT_EQ(fresh, replaced) << "the system did not reuse the number; the case was not exercised";
    EXPECT_EQ(freshEvents, 0);
    reactor.Select(fresh, 0);
    SocketClose(fresh);
    // Closes the socket that was not replaced.
    SocketClose(replaced == a ? b : a);
    SocketClose(sender);
}

TEST_F(ReactorTest, WakeDescriptorEndsTheWait) {
    // Non-blocking so neither side stalls on the counter.
    int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(reactor.SetWakeFd(fd));
    // With nothing written, the wait times out and reports 0.
    EXPECT_EQ(reactor.Wait(10, &rec), 0);
    const uint64_t one = 1;
    ASSERT_EQ(write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    const auto start = std::chrono::steady_clock::now();
    // The write makes the descriptor readable, so Wait returns 1 well before its 5000 ms timeout.
    // Under two seconds is checked.
    EXPECT_EQ(reactor.Wait(5000, &rec), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // Closes the reactor before the descriptor it watches.
    reactor.Close();
    close(fd);
}

TEST_F(ReactorTest, SelectRefusesWhatIsNotASocket) {
    // Selecting an invalid handle fails with -1.
    EXPECT_EQ(reactor.Select(kInvalidSocket, kFdRead), -1);
    int fd = eventfd(0, EFD_CLOEXEC);
    // An eventfd is a valid descriptor but not a socket, so it must be refused and left
    // unselected.
    EXPECT_EQ(reactor.Select(static_cast<SocketHandle>(fd), kFdRead), -1);
    EXPECT_FALSE(reactor.IsSelected(static_cast<SocketHandle>(fd)));
    close(fd);
}

}  // namespace
