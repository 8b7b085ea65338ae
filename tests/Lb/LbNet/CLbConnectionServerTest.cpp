/*
 * Drives CLbConnectionServer end to end over loopback sockets: TCP listeners in served and
 * hand-over modes, outgoing connects, plain and connected datagram sockets, sockets handed over
 * with WaitData, closes, releases and stop. Each test plays a module. A Recorder sink stores every
 * event with the thread it ran on, and a QueueProxy carries each event onto the module's own
 * CLbQueueThread; tests that pass a Recorder directly get their events on the server thread. The
 * test thread issues requests, waits with bounded patience until the recorder holds the expected
 * events, then checks their order, ids, data and threads. Plain sockets, a blocking echo thread
 * and netcat act as real peers, with back-pressure, resets and floods.
 */
#include "Lb/LbNet/CLbConnectionServer.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Lb/LbNet/CLbConnectionSocketCloseThread.h"
#include "Lb/LbNet/CLbSocketBuffer.h"
#include "Lb/LbUtils/CLbQueueThread.h"
#include "Lb/LbUtils/CLbReference.h"
#include "Lb/LbUtils/LbErrorSink.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "Lb/LbUtils/LbWorkMessage.h"
#include "platform/Socket.h"
#include "platform/Thread.h"

namespace {

using namespace std::chrono_literals;

// Kept in host byte order, hence the htonl before it goes into a sockaddr_in.
constexpr uint32_t kLoopback = 0x7F000001u;
// The longest any wait for an event lasts before the test gives up on it.
constexpr auto kPatience = 10s;

enum EvKind { kListening, kConnection, kAccept, kData, kPacket, kSendReady, kClose, kAdopt };

// One recorded sink call; fields that a kind does not use keep their defaults.
struct Ev {
    Ev() = default;
    Ev(EvKind k, uint32_t i, uint32_t other = 0, uintptr_t s = vplat::kInvalidSocket)
        : kind(k), id(i), otherId(other), socket(s) {}
    EvKind kind = kClose;
    uint32_t id = 0;
    uint32_t otherId = 0;  // OnAccept: the listening id
    uintptr_t socket = vplat::kInvalidSocket;
    CLbIpAddress address;
    std::string data;
    bool zeroTail = false;  // OnPacketArrivedFrom: the two bytes after the datagram are 0
    // Set by Recorder::Add to the id of the thread the sink call ran on.
    uint32_t thread = 0;
};

// A module's socket sink: keeps every event with the thread it ran on; `react` runs after
// recording, on the same thread.
class Recorder : public CLbReference, public ILbConnectionSink {
public:
    LB_FORWARD_REFERENCE(CLbReference)

    int32_t OnListening(uint32_t id) override { return Add({kListening, id}); }
    int32_t OnConnection(uint32_t id) override { return Add({kConnection, id}); }
    int32_t OnAccept(uint32_t newId, uint32_t listenId, CLbIpAddress peer, uintptr_t socket) override {
        Ev e{kAccept, newId, listenId, socket};
        e.address = peer;
        return Add(std::move(e));
    }
    // The sink owns the delivered block: it copies the bytes and then frees the block with
    // LbHeapFree.
    int32_t OnDataArrived(uint32_t id, uint8_t* data, uint32_t length) override {
        Ev e{kData, id};
        e.data.assign(reinterpret_cast<char*>(data), length);
        LbHeapFree(&data);
        return Add(std::move(e));
    }
    int32_t OnPacketArrivedFrom(uint32_t id, CLbIpAddress from, uint8_t* data, uint32_t length) override {
        Ev e{kPacket, id};
        e.address = from;
        e.data.assign(reinterpret_cast<char*>(data), length);
        // Reads the two bytes just past the datagram, which the tests expect the server to have
        // allocated and zeroed, before the block is freed.
        e.zeroTail = data[length] == 0 && data[length + 1] == 0;
        LbHeapFree(&data);
        return Add(std::move(e));
    }
    int32_t OnDataSendReady(uint32_t id) override { return Add({kSendReady, id}); }
    int32_t OnClose(uint32_t id) override { return Add({kClose, id}); }
    int32_t OnAdoptSocket(uint32_t id, uintptr_t socket) override { return Add({kAdopt, id, 0, socket}); }

    // Returns a copy taken under the lock, so callers can scan it while sink calls keep arriving
    // on other threads.
    std::vector<Ev> Events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    // The id the server gave the connection it accepted last (0 when none).
    uint32_t LastAcceptedId() {
        uint32_t id = 0;
        for (const Ev& e : Events())
            if (e.kind == kAccept) id = e.id;
        return id;
    }
    // An id of 0 counts events of every id; this works only because connection ids start at 1.
    int Count(EvKind kind, uint32_t id = 0) {
        int n = 0;
        for (const Ev& e : Events()) n += (e.kind == kind && (id == 0 || e.id == id)) ? 1 : 0;
        return n;
    }
    // Polls done() between short condition-variable waits instead of waiting on a predicate,
    // because done() usually calls Count, which takes m_mutex itself. A notification missed
    // between the check and the wait costs at most 5 ms. Returns false once patience has passed
    // with done() still false.
    bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds patience = kPatience) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::unique_lock<std::mutex> lock(m_mutex);
            m_cv.wait_for(lock, 5ms);
        }
        return true;
    }
    bool WaitCount(EvKind kind, int n, uint32_t id = 0) {
        return WaitFor([&] { return Count(kind, id) >= n; });
    }

    // Runs on whichever thread delivered the event (the module's thread behind a proxy, the server
    // thread without one), so it may issue server requests from there.
    std::function<void(const Ev&)> react;

private:
    // The event is stored and waiters are woken before react runs, and react runs outside the
    // lock, so a react that calls Events or Count cannot deadlock on m_mutex.
    int32_t Add(Ev e) {
        e.thread = vplat::GetCurrentThreadId();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_events.push_back(e);
        }
        m_cv.notify_all();
        if (react) react(e);
        return 0;
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    // Events in the order their sink calls reached Add, guarded by m_mutex.
    std::vector<Ev> m_events;
};

// Carries a call to the module's own queue thread.
class FnStub final : public ILbStub {
public:
    explicit FnStub(std::function<void()> fn) : m_fn(std::move(fn)) {}
    // A stub frees itself whether it runs or is discarded, so it must come from new and be posted
    // only once.
    void Execute(void*) override {
        m_fn();
        delete this;
    }
    void Discard() override { delete this; }

private:
    std::function<void()> m_fn;
};

// Stands in for the generated cross-thread proxy: each event runs on the module's thread.
class QueueProxy : public CLbReference, public ILbConnectionSink {
public:
    LB_FORWARD_REFERENCE(CLbReference)

    QueueProxy(Recorder* target, uint32_t threadId) : m_target(target), m_thread(threadId) { m_target->Reference(); }
    ~QueueProxy() override { m_target->Unreference(); }

    int32_t OnListening(uint32_t id) override {
        return Post([=, this] { m_target->OnListening(id); });
    }
    int32_t OnConnection(uint32_t id) override {
        return Post([=, this] { m_target->OnConnection(id); });
    }
    int32_t OnAccept(uint32_t newId, uint32_t listenId, CLbIpAddress peer, uintptr_t socket) override {
        return Post([=, this] { m_target->OnAccept(newId, listenId, peer, socket); });
    }
    // The data pointer is captured as it is, so ownership of the block passes to the recorder,
    // which frees it on the module thread.
    int32_t OnDataArrived(uint32_t id, uint8_t* data, uint32_t length) override {
        return Post([=, this] { m_target->OnDataArrived(id, data, length); });
    }
    int32_t OnPacketArrivedFrom(uint32_t id, CLbIpAddress from, uint8_t* data, uint32_t length) override {
        return Post([=, this] { m_target->OnPacketArrivedFrom(id, from, data, length); });
    }
    int32_t OnDataSendReady(uint32_t id) override {
        return Post([=, this] { m_target->OnDataSendReady(id); });
    }
    int32_t OnClose(uint32_t id) override {
        return Post([=, this] { m_target->OnClose(id); });
    }
    int32_t OnAdoptSocket(uint32_t id, uintptr_t socket) override {
        return Post([=, this] { m_target->OnAdoptSocket(id, socket); });
    }

private:
    // Answers 0 at once; the event itself happens later, when the module's thread runs the stub.
    int32_t Post(std::function<void()> fn) {
        LbPostWorkMessage(0, m_thread, new FnStub(std::move(fn)), nullptr);
        return 0;
    }
    Recorder* m_target;
    uint32_t m_thread;
};

// A module on its own queue thread, reached through a proxy.
struct Module {
    // The queue thread is started before the proxy is built, because the proxy needs its thread
    // id.
    Module() {
        thread = new CLbQueueThread;
        EXPECT_TRUE(thread->Start(vplat::kInfinite, 0));
        recorder = new Recorder;
        proxy = new QueueProxy(recorder, thread->GetThreadId());
    }
    ~Module() {
        // The proxy goes first and drops its hold on the recorder; the recorder goes last, after
        // the thread's remaining work has run.
        proxy->Unreference();
        thread->Stop(vplat::kInfinite);  // runs what was posted before it ends
        thread->Unreference();
        recorder->Unreference();
    }
    // Runs fn on the module's thread and waits for it.
    void RunOnThread(std::function<void()> fn) {
        std::atomic<bool> done{false};
        LbPostWorkMessage(0, thread->GetThreadId(), new FnStub([&] {
                              fn();
                              done = true;
                          }),
                          nullptr);
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    }
    CLbQueueThread* thread;
    Recorder* recorder;
    QueueProxy* proxy;
};

CLbIpAddress Loopback(uint16_t port) { return CLbIpAddress(kLoopback, port); }

// A port the system just handed out and took back; the server needs a port number up
// front because its listening event does not tell the bound address.
uint16_t FreePort(vplat::SocketKind kind) {
    // Binding to port 0 lets the system choose the port. Another socket may take it before the
    // server binds, which is why callers retry.
    vplat::SocketHandle s = vplat::SocketCreate(kind);
    vplat::SockAddrIn a = Loopback(0).GetSockAddr();
    EXPECT_EQ(vplat::SocketBind(s, a), 0);
    EXPECT_EQ(vplat::SocketGetSockName(s, &a), 0);
    vplat::SocketClose(s);
    return ntohs(a.port);
}

vplat::SocketHandle ConnectTo(uint16_t port) {
    vplat::SocketHandle s = vplat::SocketCreate(vplat::SocketKind::Stream);
    EXPECT_EQ(vplat::SocketConnect(s, Loopback(port).GetSockAddr()), 0);
    return s;
}

// A peer with a small receive window, so what the server sends soon waits in queues.
vplat::SocketHandle ConnectWithWindow(uint16_t port, int window) {
    vplat::SocketHandle s = vplat::SocketCreate(vplat::SocketKind::Stream);
    // The receive buffer is set before connecting so that the small window applies from the
    // handshake on.
    EXPECT_EQ(vplat::SocketSetOption(s, SOL_SOCKET, SO_RCVBUF, &window, sizeof window), 0);
    EXPECT_EQ(vplat::SocketConnect(s, Loopback(port).GetSockAddr()), 0);
    return s;
}

// Reads until the peer closes; false on a reset or failure.
bool ReadToEnd(vplat::SocketHandle s, std::string* out) {
    char buffer[65536];
    for (;;) {
        int n = vplat::SocketRecv(s, buffer, sizeof buffer, 0);
        if (n < 0) return false;
        if (n == 0) return true;
        out->append(buffer, static_cast<size_t>(n));
    }
}

// A fixed pseudo-random byte pattern with the same seed on every call, so Payload(n) is the first
// n bytes of any longer payload and an echo can be compared byte for byte.
std::string Payload(size_t n) {
    std::string s(n, '\0');
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        // The char cast keeps bits 16 to 23 of the state.
        s[i] = static_cast<char>(x >> 16);
    }
    return s;
}

// Write and WriteTo take over the block they are given, so it is allocated with LbHeapAlloc to
// match the LbHeapFree that releases such blocks.
uint8_t* HeapCopy(const std::string& s) {
    auto* block = static_cast<uint8_t*>(LbHeapAlloc(s.size()));
    std::memcpy(block, s.data(), s.size());
    return block;
}

class ConnectionServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = new CLbConnectionServer(5003);
        ASSERT_TRUE(server->Start(0));
    }
    void TearDown() override {
        // Stop comes before Unreference, so the server thread has ended before the test drops its
        // reference.
        server->Stop();
        server->Unreference();
    }

    // Opens a served TCP listener for the module; its port.
    uint16_t ListenOn(Module& m, uint32_t id, bool handOver) { return ListenOn(m.recorder, m.proxy, id, handOver); }
    // Each attempt records the close count, then waits for one more listening or close event for
    // id, because a failed bind answers with a close. A port taken between FreePort and Listen
    // thus costs one attempt. Exactly one listening event means an attempt bound; after five
    // failures the result is 0.
    uint16_t ListenOn(Recorder* recorder, ILbConnectionSink* sink, uint32_t id, bool handOver) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            const uint16_t port = FreePort(vplat::SocketKind::Stream);
            const int closes = recorder->Count(kClose, id);
            server->Listen(id, Loopback(port), sink, handOver);
            recorder->WaitFor([&] { return recorder->Count(kListening, id) + recorder->Count(kClose, id) > closes; });
            if (recorder->Count(kListening, id) == 1) return port;
        }
        ADD_FAILURE() << "no listener";
        return 0;
    }

    CLbConnectionServer* server = nullptr;
};

TEST_F(ConnectionServerTest, UdpEchoModuleAnswersNetcatOnItsOwnThread) {
    if (system("command -v nc >/dev/null 2>&1") != 0) GTEST_SKIP() << "nc is not installed";
    Module echo;
    const uint32_t id = server->NewConnectionId();
    // Runs on the module thread for each datagram and answers the sender with the data behind a
    // five-byte prefix, hence the length of the data size plus 5.
    echo.recorder->react = [&](const Ev& e) {
        if (e.kind == kPacket)
            server->WriteTo(e.id, e.address, HeapCopy("echo:" + e.data), uint32_t(e.data.size() + 5));
    };
    uint16_t port = 0;
    // Each attempt adds exactly one listening or close event, so after attempt k the total must
    // exceed k. The loop stops at the first port that produced a listening event.
    for (int attempt = 0; attempt < 5 && port == 0; ++attempt) {
        const uint16_t candidate = FreePort(vplat::SocketKind::Datagram);
        server->ListenPackets(id, Loopback(candidate), echo.proxy);
        echo.recorder->WaitFor(
            [&] { return echo.recorder->Count(kListening) + echo.recorder->Count(kClose) > attempt; });
        if (echo.recorder->Count(kListening) == 1) port = candidate;
    }
    ASSERT_NE(port, 0);

    // nc sends hello over UDP and prints what comes back, waiting one second of quiet for replies;
    // timeout bounds the whole run at 5 s.
    const std::string command =
        "printf 'hello' | timeout 5 nc -u -w1 127.0.0.1 " + std::to_string(port) + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char reply[256] = {};
    const size_t n = fread(reply, 1, sizeof reply - 1, pipe);
    pclose(pipe);
    EXPECT_EQ(std::string(reply, n), "echo:hello");

    // Every event, not only the packet, must have run on the module's own thread.
    for (const Ev& e : echo.recorder->Events()) EXPECT_EQ(e.thread, echo.thread->GetThreadId()) << e.kind;
    ASSERT_EQ(echo.recorder->Count(kPacket), 1);
    for (const Ev& e : echo.recorder->Events()) {
        if (e.kind != kPacket) continue;
        EXPECT_EQ(e.data, "hello");
        EXPECT_TRUE(e.zeroTail);
        EXPECT_TRUE(e.address.IsLoopback());
    }
    server->Close(id, 2000);
    EXPECT_TRUE(echo.recorder->WaitCount(kClose, 1, id));
}

TEST_F(ConnectionServerTest, DatagramConnectionsDeliverExactBlocksAndAnswerSendReadyAtOnce) {
    Module m;
    const uint32_t a = server->NewConnectionId();
    const uint16_t port = FreePort(vplat::SocketKind::Datagram);
    server->ListenPackets(a, Loopback(port), m.proxy);
    ASSERT_TRUE(m.recorder->WaitCount(kListening, 1, a));

    // A connected datagram socket writes with WRITE and hears only its peer.
    const uint32_t b = server->NewConnectionId();
    // b binds an ephemeral loopback port of its own and is connected to a's port.
    server->ListenPacketsConnected(b, Loopback(0), Loopback(port), m.proxy);
    ASSERT_TRUE(m.recorder->WaitCount(kListening, 1, b));
    server->Write(b, HeapCopy("abc"), 3);
    ASSERT_TRUE(m.recorder->WaitCount(kPacket, 1, a));
    Ev packet;
    for (const Ev& e : m.recorder->Events())
        if (e.kind == kPacket && e.id == a) packet = e;
    EXPECT_EQ(packet.data, "abc");
    EXPECT_TRUE(packet.zeroTail) << "two zero bytes follow the datagram";

    // The count is taken first because the socket's own write readiness may already have produced
    // send-ready events for a.
    const int readyBefore = m.recorder->Count(kSendReady, a);
    server->CheckSendReady(a);
    server->CheckSendReady(a);
    EXPECT_TRUE(m.recorder->WaitCount(kSendReady, readyBefore + 2, a)) << "datagrams are always ready";

    // The sender's address answers back on the connected socket.
    server->WriteTo(a, packet.address, HeapCopy("xyz!"), 4);
    ASSERT_TRUE(m.recorder->WaitCount(kPacket, 1, b));
    for (const Ev& e : m.recorder->Events()) {
        if (e.kind == kPacket && e.id == b) {
            EXPECT_EQ(e.data, "xyz!");
        }
    }

    server->Close(a, 0);
    server->Close(b, 2000);
    EXPECT_TRUE(m.recorder->WaitCount(kClose, 1, a));
    EXPECT_TRUE(m.recorder->WaitCount(kClose, 1, b));
}

// A plain UDP socket on loopback that tells what reached it, in order.
class DatagramCatcher {
public:
    // Binds to loopback port 0 and reads back the port the system chose, which the test then sends
    // to.
    DatagramCatcher() {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(kLoopback);
        EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t length = sizeof a;
        EXPECT_EQ(getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &length), 0);
        port = ntohs(a.sin_port);
        // A 10-second receive timeout keeps Next from blocking forever when an expected datagram
        // never comes.
        timeval patience{10, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    }
    ~DatagramCatcher() { close(m_fd); }
    // The next datagram; empty after the patience runs out.
    std::string Next() {
        char buffer[2048];
        const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }
    uint16_t port = 0;

private:
    int m_fd = -1;
};

// Datagrams leave straight from the writing thread; what that cannot send still goes through
// the server thread, a datagram the kernel refuses is dropped without closing its socket, and
// nothing leaves on a closed connection's socket.
TEST_F(ConnectionServerTest, DatagramWritesKeepTheirOrderAndTheirErrorHandling) {
    Module m;
    DatagramCatcher catcher;
    const uint32_t a = server->NewConnectionId(), c = server->NewConnectionId();
    server->ListenPackets(a, Loopback(0), m.proxy);
    server->ListenPackets(c, Loopback(0), m.proxy);
    ASSERT_TRUE(m.recorder->WaitCount(kListening, 1, a));
    ASSERT_TRUE(m.recorder->WaitCount(kListening, 1, c));

    // All 200 datagrams go out on one socket to one destination, and the catcher must see them in
    // the order they were written.
    for (int i = 0; i < 200; ++i)
        server->WriteTo(a, Loopback(catcher.port), HeapCopy(std::to_string(i)),
                        static_cast<uint32_t>(std::to_string(i).size()));
    for (int i = 0; i < 200; ++i) ASSERT_EQ(catcher.Next(), std::to_string(i));

    // Sends the socket refuses (no port to send to; larger than any datagram) are lost alone:
    // the connection stays, and what is given after them still goes out, on it and on others.
    server->WriteTo(a, Loopback(0), HeapCopy("lost"), 4);
    // 80 KiB is more than a UDP datagram can carry, so the system refuses this send.
    const std::string huge(80 * 1024, 'x');
    server->WriteTo(a, Loopback(catcher.port), HeapCopy(huge), static_cast<uint32_t>(huge.size()));
    server->WriteTo(a, Loopback(catcher.port), HeapCopy("still"), 5);
    server->WriteTo(c, Loopback(catcher.port), HeapCopy("after"), 5);
    // Neither refused send is delivered, so the next two datagrams the catcher sees are the ones
    // written after them.
    EXPECT_EQ(catcher.Next(), "still");
    EXPECT_EQ(catcher.Next(), "after");
    EXPECT_EQ(m.recorder->Count(kClose, a), 0);

    // The closed connection's socket number may belong to a new socket by now: a late write
    // must not leave through it.
    server->Close(a, 0);
    ASSERT_TRUE(m.recorder->WaitCount(kClose, 1, a));
    // Takes the lowest free descriptor, which may be the number a's socket just released; a write
    // still aimed at that number would leave through this unrelated socket.
    int reused = socket(AF_INET, SOCK_DGRAM, 0);
    server->WriteTo(a, Loopback(catcher.port), HeapCopy("stale"), 5);
    server->WriteTo(c, Loopback(catcher.port), HeapCopy("marker"), 6);
    // The catcher must see marker and not stale: the late write on a sent nothing.
    EXPECT_EQ(catcher.Next(), "marker");
    close(reused);

    server->Close(c, 0);
    EXPECT_TRUE(m.recorder->WaitCount(kClose, 1, c));
}

// A plain blocking echo peer on its own thread, with the back-pressure of a real peer.
class EchoPeer {
public:
    // Binds an ephemeral loopback port and serves one accepted connection on its own thread. It
    // echoes with blocking sends, so a client that stops reading also stalls the peer's reading.
    EchoPeer() {
        m_listener = vplat::SocketCreate(vplat::SocketKind::Stream);
        vplat::SockAddrIn a = Loopback(0).GetSockAddr();
        EXPECT_EQ(vplat::SocketBind(m_listener, a), 0);
        EXPECT_EQ(vplat::SocketListen(m_listener, 4), 0);
        EXPECT_EQ(vplat::SocketGetSockName(m_listener, &a), 0);
        port = ntohs(a.port);
        m_thread = std::thread([this] {
            vplat::SocketHandle s = vplat::SocketAccept(m_listener, nullptr);
            if (s == vplat::kInvalidSocket) return;
            std::vector<char> buffer(65536);
            for (;;) {
                int n = vplat::SocketRecv(s, buffer.data(), static_cast<int>(buffer.size()), 0);
                // The loop ends on the client's close or an error; a failed send ends only the
                // current echo, and the next recv decides what follows.
                if (n <= 0) break;
                for (int off = 0; off < n;) {
                    int w = vplat::SocketSend(s, buffer.data() + off, n - off, 0);
                    if (w <= 0) break;
                    off += w;
                }
            }
            vplat::SocketClose(s);
        });
    }
    ~EchoPeer() {
        // Shutting the listener down lets an accept still blocked in the thread return, so the
        // join does not wait forever when no client connected.
        vplat::SocketShutdown(m_listener, 2);
        vplat::SocketClose(m_listener);
        m_thread.join();
    }
    uint16_t port = 0;

private:
    vplat::SocketHandle m_listener;
    std::thread m_thread;
};

TEST_F(ConnectionServerTest, TcpClientStreamsMegabytesWithSendReadyPacingAndGetsThemBackExactly) {
    // 6 MiB is 192 chunks of 32 KiB, so the extra 123 bytes make a short 193rd chunk.
    const std::string payload = Payload(6 * 1024 * 1024 + 123);
    EchoPeer peer;
    Module client;
    // From here on only the module thread uses this buffer: it is filled from react and released
    // there at the end.
    CLbSocketBuffer* out = new CLbSocketBuffer(92160, 500000);
    size_t fed = 0;
    std::string echoed;
    // echoedSize is written on the module thread and read by the test thread while it waits;
    // echoed itself is used only on the module thread.
    std::atomic<size_t> echoedSize{0};
    const uint32_t id = server->NewConnectionId();

    // The way the service clients send: keep their own buffer, hand the server one chunk per
    // send-ready answer.
    // A send that has to wait for the peer earns two answers (the write event and the next
    // send-ready check), so a sender that keeps the server fed can pile up chunks there
    // until the connection's limit ends it while the peer is slow (a loaded machine). Like
    // a protocol with acknowledgements, the module keeps at most kInFlight bytes unechoed.
    constexpr size_t kInFlight = 256 * 1024;
    // Adds pieces of up to 32 KiB until the payload is used up, kInFlight bytes sit unechoed, or
    // the buffer has no room. For example, with 300 KiB fed and 64 KiB echoed, 236 KiB are
    // unechoed, so one more piece goes in and the check then stops at 268 KiB.
    auto feed = [&] {
        while (fed < payload.size() && fed - echoed.size() < kInFlight) {
            const uint32_t piece = static_cast<uint32_t>(std::min<size_t>(32768, payload.size() - fed));
            if (!out->HasSendRoom(piece)) break;
            ASSERT_TRUE(out->ExternalAsyncSend(server, id, payload.data() + fed, piece, 30720));
            fed += piece;
        }
    };
    // A chunk that empties the module's buffer asks for no further answer, so the module
    // tops up again at once while it has data left.
    auto pump = [&] {
        // A call without data only offers what the buffer holds to the server. The loop repeats
        // while that emptied the buffer and feed may still add more.
        do {
            feed();
            ASSERT_TRUE(out->ExternalAsyncSend(server, id, nullptr, 0, 30720));
        } while (out->IsSendEmpty() && fed < payload.size() && fed - echoed.size() < kInFlight);
    };
    client.recorder->react = [&](const Ev& e) {
        // The connection event starts the first round, and each later send-ready answer starts the
        // next.
        if (e.kind == kConnection || e.kind == kSendReady) pump();
        if (e.kind == kData) {
            echoed += e.data;
            echoedSize = echoed.size();
            feed();  // the queued bytes ask for their own send-ready answer
        }
    };
    server->Connect(id, Loopback(peer.port), client.proxy);
    // The wait is 60 s instead of kPatience because several megabytes must make the round trip
    // through a peer that echoes at its own pace.
    ASSERT_TRUE(client.recorder->WaitFor([&] { return echoedSize.load() >= payload.size(); }, 60s))
        << "echoed " << echoedSize.load() << " of " << payload.size();
    // echoed is compared on the module thread, the only thread that writes it.
    client.RunOnThread([&] { EXPECT_TRUE(echoed == payload) << "echo differs"; });
    EXPECT_EQ(client.recorder->Count(kConnection, id), 1);
    EXPECT_EQ(client.recorder->Count(kClose, id), 0);
    for (const Ev& e : client.recorder->Events()) EXPECT_EQ(e.thread, client.thread->GetThreadId());

    server->Close(id, 2000);
    EXPECT_TRUE(client.recorder->WaitCount(kClose, 1, id));
    // The buffer is released on the module thread as well, after the close event, when react has
    // no more sends to make.
    client.RunOnThread([&] {
        out->Unreference();
        out = nullptr;
    });
}

TEST_F(ConnectionServerTest, RefusedConnectGivesOnlyTheCloseEvent) {
    Module m;
    const uint16_t port = FreePort(vplat::SocketKind::Stream);  // nobody listens there
    const uint32_t id = server->NewConnectionId();
    server->Connect(id, Loopback(port), m.proxy);
    ASSERT_TRUE(m.recorder->WaitCount(kClose, 1, id));
    // Gives any event that would wrongly follow the close time to arrive before the count is
    // checked.
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(m.recorder->Events().size(), 1u);
    EXPECT_EQ(m.recorder->Events()[0].kind, kClose);
}

TEST_F(ConnectionServerTest, ListenerAcceptsInServedAndHandOverModes) {
    // The same checks run once with served connections and once with hand-over.
    for (bool handOver : {false, true}) {
        SCOPED_TRACE(handOver ? "hand-over" : "served");
        Module m;
        const uint32_t listenId = server->NewConnectionId();
        m.recorder->react = [&](const Ev& e) {
            // Served connections echo through the server.
            if (e.kind == kData) server->Write(e.id, HeapCopy(e.data), static_cast<uint32_t>(e.data.size()));
        };
        const uint16_t port = ListenOn(m, listenId, handOver);
        ASSERT_NE(port, 0);
        vplat::SocketHandle c = ConnectTo(port);
        // Counts accepts of any id, since in hand-over mode the accept event carries id 0.
        ASSERT_TRUE(m.recorder->WaitCount(kAccept, 1));
        Ev accept;
        for (const Ev& e : m.recorder->Events())
            if (e.kind == kAccept) accept = e;
        EXPECT_EQ(accept.otherId, listenId);
        EXPECT_TRUE(accept.address.IsLoopback());
        if (handOver) {
            EXPECT_EQ(accept.id, 0u);
            ASSERT_NE(accept.socket, vplat::kInvalidSocket);
            // The accepted socket belongs to the module now and works as it stands.
            ASSERT_EQ(vplat::SocketSend(accept.socket, "hi", 2, 0), 2);
            char b[2];
            ASSERT_EQ(vplat::SocketRecv(c, b, 2, 0), 2);
            EXPECT_EQ(std::string(b, 2), "hi");
            vplat::SocketClose(accept.socket);
        } else {
            // A served connection gets a fresh id of its own and no socket.
            EXPECT_NE(accept.id, 0u);
            EXPECT_NE(accept.id, listenId);
            EXPECT_EQ(accept.socket, vplat::kInvalidSocket);
            // The module's react writes the data back through the server, so the client reads ping
            // again; recv may return it in parts.
            ASSERT_EQ(vplat::SocketSend(c, "ping", 4, 0), 4);
            char b[4];
            int got = 0;
            while (got < 4) {
                int n = vplat::SocketRecv(c, b + got, 4 - got, 0);
                ASSERT_GT(n, 0);
                got += n;
            }
            EXPECT_EQ(std::string(b, 4), "ping");
            vplat::SocketClose(c);
            // Marked closed so that the shared cleanup below does not close it a second time.
            c = vplat::kInvalidSocket;
            EXPECT_TRUE(m.recorder->WaitCount(kClose, 1, accept.id)) << "the peer's close ends the served connection";
        }
        if (c != vplat::kInvalidSocket) vplat::SocketClose(c);
        server->Close(listenId, 0);
        EXPECT_TRUE(m.recorder->WaitCount(kClose, 1, listenId));
    }
}

TEST_F(ConnectionServerTest, DataSentJustBeforeThePeersCloseArrivesBeforeTheClose) {
    Module m;
    const uint32_t listenId = server->NewConnectionId();
    const uint16_t port = ListenOn(m, listenId, false);
    ASSERT_NE(port, 0);
    const std::string payload = Payload(2 * 1024 * 1024);
    // The peer thread writes 2 MiB with blocking sends and closes right after the last byte, so
    // the close can reach the server while data is still unread.
    std::thread peer([&] {
        vplat::SocketHandle c = ConnectTo(port);
        for (size_t off = 0; off < payload.size();) {
            int n = vplat::SocketSend(c, payload.data() + off, static_cast<int>(payload.size() - off), 0);
            if (n <= 0) break;
            off += static_cast<size_t>(n);
        }
        vplat::SocketClose(c);  // at once after the last byte
    });
    ASSERT_TRUE(m.recorder->WaitCount(kAccept, 1));
    uint32_t id = m.recorder->LastAcceptedId();
    ASSERT_TRUE(m.recorder->WaitCount(kClose, 1, id));
    peer.join();
    std::string received;
    bool closeSeen = false;
    // Among this connection's events, in recorded order, every data event must come before the
    // close.
    for (const Ev& e : m.recorder->Events()) {
        if (e.id != id) continue;
        if (e.kind == kData) {
            EXPECT_FALSE(closeSeen) << "data after the close";
            received += e.data;
        }
        if (e.kind == kClose) closeSeen = true;
    }
    EXPECT_EQ(received.size(), payload.size());
    EXPECT_TRUE(received == payload);
    server->Close(listenId, 0);
    EXPECT_TRUE(m.recorder->WaitCount(kClose, 1, listenId));
}

TEST_F(ConnectionServerTest, APeerThatLeavesAbruptlyEndsItsConnectionOnceAndKeepsTheDataOrder) {
    struct Case {
        const char* name;
        size_t bytes;  // sent before leaving
        bool reset;    // leaves with a reset instead of an orderly close
    };
    const Case cases[] = {
        {"connects and closes at once", 0, false},
        {"connects and resets at once", 0, true},
        {"resets in the middle of a stream", 1024 * 1024, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Module m;
        const uint32_t listenId = server->NewConnectionId();
        const uint16_t port = ListenOn(m, listenId, false);
        ASSERT_NE(port, 0);
        const std::string payload = Payload(c.bytes);
        vplat::SocketHandle peer = ConnectTo(port);
        for (size_t off = 0; off < payload.size();) {
            int n = vplat::SocketSend(peer, payload.data() + off, static_cast<int>(payload.size() - off), 0);
            ASSERT_GT(n, 0);
            off += static_cast<size_t>(n);
        }
        if (c.reset) {
            // Turning SO_LINGER on with a zero timeout makes the close send a reset instead of the
            // normal end of stream.
            const linger abortive{1, 0};
            ASSERT_EQ(vplat::SocketSetOption(peer, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive), 0);
        }
        vplat::SocketClose(peer);

        ASSERT_TRUE(m.recorder->WaitCount(kAccept, 1));
        uint32_t id = m.recorder->LastAcceptedId();
        ASSERT_TRUE(m.recorder->WaitCount(kClose, 1, id));
        server->Close(listenId, 0);
        ASSERT_TRUE(m.recorder->WaitCount(kClose, 1, listenId));
        // The listener's close came after everything the connection sent.
        std::string received;
        bool closed = false;
        for (const Ev& e : m.recorder->Events()) {
            if (e.id != id) continue;
            EXPECT_FALSE(closed) << "event " << e.kind << " after the close";
            if (e.kind == kData) received += e.data;
            if (e.kind == kClose) closed = true;
        }
        // However the peer left, the connection reports exactly one close and the listener exactly
        // one accept.
        EXPECT_EQ(m.recorder->Count(kClose, id), 1);
        EXPECT_EQ(m.recorder->Count(kAccept), 1);
        // A reset may cut the stream short, never reorder or corrupt it.
        EXPECT_TRUE(payload.compare(0, received.size(), received) == 0 && received.size() <= payload.size());
        if (!c.reset) {
            EXPECT_EQ(received.size(), payload.size());
        }
    }
}

TEST_F(ConnectionServerTest, APeerThatNeverReadsHasItsConnectionEndedInsteadOfFillingMemory) {
    Module m;
    const uint32_t listenId = server->NewConnectionId();
    const uint16_t port = ListenOn(m, listenId, false);
    ASSERT_NE(port, 0);
    vplat::SocketHandle c = ConnectWithWindow(port, 4096);
    ASSERT_TRUE(m.recorder->WaitCount(kAccept, 1));
    uint32_t id = m.recorder->LastAcceptedId();
    // More than the system's largest send queue and the connection's own limit together,
    // written without waiting for send-ready answers.
    const std::string block = Payload(64 * 1024);
    // 160 blocks of 64 KiB, 10 MiB in all, go at once to a peer with a 4 KiB window; the test
    // passes only if the server then ends the connection.
    for (int i = 0; i < 160; ++i) server->Write(id, HeapCopy(block), static_cast<uint32_t>(block.size()));
    EXPECT_TRUE(m.recorder->WaitCount(kClose, 1, id));
    vplat::SocketClose(c);
    server->Close(listenId, 0);
    EXPECT_TRUE(m.recorder->WaitCount(kClose, 1, listenId));
}

// Counts flooded bytes without keeping them.
class FloodSink : public Recorder {
public:
    // Neither data callback calls Add, so flooded bytes leave no events. WaitFor on bytes still
    // works because it polls every 5 ms without a notification.
    int32_t OnDataArrived(uint32_t, uint8_t* data, uint32_t length) override {
        bytes += length;
        LbHeapFree(&data);
        return 0;
    }
    int32_t OnPacketArrivedFrom(uint32_t, CLbIpAddress, uint8_t* data, uint32_t length) override {
        bytes += length;
        // The flooder sends only pieces of exactly kDatagram bytes, so any other length means a
        // datagram arrived cut or merged.
        if (length != kDatagram) ++wrongSize;
        LbHeapFree(&data);
        return 0;
    }
    static constexpr uint32_t kDatagram = 1200;
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint32_t> wrongSize{0};
};

TEST_F(ConnectionServerTest, RequestsAreStillServedWhileAPeerFloods) {
    // Runs once flooding a datagram socket and once flooding a served stream connection.
    for (bool datagrams : {true, false}) {
        SCOPED_TRACE(datagrams ? "datagram flood" : "stream flood");
        // Sinks without proxy: what the server thread did is recorded at once, not behind
        // a module queue full of flooded data.
        auto* flooded = new FloodSink;
        auto* sink = new Recorder;
        std::atomic<bool> flooding{true};
        uint32_t floodedId = 0;
        uint32_t listenId = 0;
        vplat::SocketHandle flooder = vplat::kInvalidSocket;
        uint16_t port = 0;
        if (datagrams) {
            floodedId = server->NewConnectionId();
            port = FreePort(vplat::SocketKind::Datagram);
            server->ListenPackets(floodedId, Loopback(port), flooded);
            ASSERT_TRUE(flooded->WaitCount(kListening, 1, floodedId));
            flooder = vplat::SocketCreate(vplat::SocketKind::Datagram);
        } else {
            listenId = server->NewConnectionId();
            port = ListenOn(flooded, flooded, listenId, false);
            ASSERT_NE(port, 0);
            // In the stream case the flooded connection is the one the listener accepts, and its
            // id comes from the accept event.
            flooder = ConnectTo(port);
            ASSERT_TRUE(flooded->WaitCount(kAccept, 1));
            for (const Ev& e : flooded->Events())
                if (e.kind == kAccept) floodedId = e.id;
        }
        // Sends kDatagram-byte pieces as fast as it can until flooding is cleared; the stream
        // sender also stops when a send fails.
        std::thread flood([&] {
            const std::string chunk = Payload(FloodSink::kDatagram);
            while (flooding) {
                if (datagrams)
                    vplat::SocketSendTo(flooder, chunk.data(), static_cast<int>(chunk.size()), 0,
                                        Loopback(port).GetSockAddr());
                else if (vplat::SocketSend(flooder, chunk.data(), static_cast<int>(chunk.size()), 0) <= 0) break;
            }
        });
        // More than a million bytes received shows the flood is well under way before the requests
        // go out.
        EXPECT_TRUE(flooded->WaitFor([&] { return flooded->bytes.load() > 1000000; }));
        // A round of requests on another connection is answered in the middle of the flood.
        const uint32_t other = server->NewConnectionId();
        // The listen, the send-ready check and the close on another connection must all be
        // answered while the flooded socket keeps the server busy.
        server->ListenPackets(other, Loopback(0), sink);
        server->CheckSendReady(other);
        server->Close(other, 0);
        EXPECT_TRUE(sink->WaitCount(kClose, 1, other));
        // (The socket's first write readiness may add a send-ready of its own.)
        std::vector<EvKind> kinds;
        for (const Ev& e : sink->Events()) kinds.push_back(e.kind);
        EXPECT_GE(kinds.size(), 3u);
        if (!kinds.empty()) {
            EXPECT_EQ(kinds.front(), kListening);
            EXPECT_EQ(kinds.back(), kClose);
        }
        // Apart from the first listening event and the last close, the sink may hold only
        // send-ready events.
        EXPECT_EQ(sink->Count(kSendReady), static_cast<int>(kinds.size()) - 2);
        flooding = false;
        // The flooded connection is closed before the join, because a stream send blocked on a
        // full connection can return only once the server's side is gone.
        server->Close(floodedId, 0);
        flood.join();
        EXPECT_TRUE(flooded->WaitCount(kClose, 1, floodedId));
        EXPECT_EQ(flooded->wrongSize.load(), 0u);
        vplat::SocketClose(flooder);
        if (listenId != 0) {
            server->Close(listenId, 0);
            EXPECT_TRUE(flooded->WaitCount(kClose, 1, listenId));
        }
        flooded->Unreference();
        sink->Unreference();
    }
}

TEST_F(ConnectionServerTest, GracefulCloseLetsQueuedBytesReachThePeer) {
    Module m;
    const uint32_t listenId = server->NewConnectionId();
    const uint16_t port = ListenOn(m, listenId, false);
    ASSERT_NE(port, 0);
    // With a 2 KiB window, the 8 KiB written cannot all be delivered before the close comes.
    vplat::SocketHandle c = ConnectWithWindow(port, 2048);
    ASSERT_TRUE(m.recorder->WaitCount(kAccept, 1));
    uint32_t id = m.recorder->LastAcceptedId();
    // The peer is not reading yet and has a small window: most bytes still wait in the
    // sender's system queue when the close comes.
    const std::string payload = Payload(8 * 1024);
    server->Write(id, HeapCopy(payload), static_cast<uint32_t>(payload.size()));
    // A close value of 2000: the peer must later read all 8 KiB followed by an orderly end, not a
    // reset.
    server->Close(id, 2000);
    ASSERT_TRUE(m.recorder->WaitCount(kClose, 1, id));
    std::this_thread::sleep_for(50ms);
    std::string received;
    EXPECT_TRUE(ReadToEnd(c, &received)) << "the connection was reset";
    EXPECT_TRUE(received == payload) << received.size() << " of " << payload.size();
    vplat::SocketClose(c);
    server->Close(listenId, 0);
    EXPECT_TRUE(m.recorder->WaitCount(kClose, 1, listenId));
}

TEST_F(ConnectionServerTest, AGracefulCloseTowardsAPeerThatDoesNotReadDoesNotHoldUpStop) {
    Module m;
    const uint32_t listenId = server->NewConnectionId();
    const uint16_t port = ListenOn(m, listenId, false);
    ASSERT_NE(port, 0);
    vplat::SocketHandle c = ConnectWithWindow(port, 4096);
    ASSERT_TRUE(m.recorder->WaitCount(kAccept, 1));
    uint32_t id = m.recorder->LastAcceptedId();
    // The first send-ready shows the accepted connection is set up before anything is written to
    // it.
    ASSERT_TRUE(m.recorder->WaitCount(kSendReady, 1, id));
    // Far more than the peer's window: the rest waits in the system's send queue.
    const std::string payload = Payload(128 * 1024);
    server->Write(id, HeapCopy(payload), static_cast<uint32_t>(payload.size()));
    // A second send-ready after this check shows the system has taken the bytes into its queue.
    server->CheckSendReady(id);
    ASSERT_TRUE(m.recorder->WaitCount(kSendReady, 2, id)) << "the system did not take the bytes";

    // The peer reads only once the server has stopped, or after a while when stopping is
    // held up by the close.
    std::atomic<bool> stopped{false};
    bool readAfterStop = false;
    std::string received;
    bool orderly = false;
    // The peer waits up to 4 s for stopped. Since the close allows 5000, a Stop held up by the
    // graceful close would leave stopped false past that deadline, and readAfterStop false.
    std::thread peer([&] {
        const auto deadline = std::chrono::steady_clock::now() + 4s;
        while (!stopped && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
        readAfterStop = stopped;
        orderly = ReadToEnd(c, &received);
    });
    server->Close(id, 5000);
    server->Close(listenId, 0);
    server->Stop();
    stopped = true;
    peer.join();
    EXPECT_TRUE(readAfterStop) << "stopping waited for the peer to read";
    EXPECT_TRUE(orderly) << "the connection was reset";
    EXPECT_TRUE(received == payload) << received.size() << " of " << payload.size();
    // The close event for id must still reach the module's queue thread even though Stop returned
    // before the peer read.
    EXPECT_TRUE(m.recorder->WaitCount(kClose, 1, id));
    vplat::SocketClose(c);
}

TEST_F(ConnectionServerTest, StreamRequestsFollowTheirRules) {
    Module m;
    const uint32_t listenId = server->NewConnectionId();
    const uint16_t port = ListenOn(m, listenId, false);
    ASSERT_NE(port, 0);
    vplat::SocketHandle c = ConnectTo(port);
    ASSERT_TRUE(m.recorder->WaitCount(kAccept, 1));
    uint32_t id = m.recorder->LastAcceptedId();
    // The write readiness after the accept.
    ASSERT_TRUE(m.recorder->WaitCount(kSendReady, 1, id));

    // Send-ready is owed once after the connection is made, and again only after a send.
    server->CheckSendReady(id);
    ASSERT_TRUE(m.recorder->WaitCount(kSendReady, 2, id));
    // A second check without a send in between earns no answer, so after 50 ms the count is still
    // 2.
    server->CheckSendReady(id);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(m.recorder->Count(kSendReady, id), 2);
    server->Write(id, HeapCopy("ab"), 2);
    server->CheckSendReady(id);
    // After a send, the next check earns a third answer.
    EXPECT_TRUE(m.recorder->WaitCount(kSendReady, 3, id));

    // A datagram write on a stream, and a close for an id that names nothing, do nothing.
    server->WriteTo(id, Loopback(port), HeapCopy("zz"), 2);
    server->Close(987654, 0);
    server->Write(id, HeapCopy("cd"), 2);
    char b[4];
    int got = 0;
    while (got < 4) {
        int n = vplat::SocketRecv(c, b + got, 4 - got, 0);
        ASSERT_GT(n, 0);
        got += n;
    }
    // Only ab and cd reached the peer, in order; the datagram write and the unknown close left no
    // trace on the stream.
    EXPECT_EQ(std::string(b, 4), "abcd");

    // Releasing hands the still open socket over after the close event.
    const size_t before = m.recorder->Events().size();
    server->ReleaseSocket(id);
    ASSERT_TRUE(m.recorder->WaitCount(kAdopt, 1, id));
    std::vector<Ev> events = m.recorder->Events();
    // Exactly two events follow, the close and then the adopt event carrying the socket, which
    // must still reach the same peer.
    ASSERT_EQ(events.size(), before + 2);
    EXPECT_EQ(events[before].kind, kClose);
    EXPECT_EQ(events[before + 1].kind, kAdopt);
    const uintptr_t adopted = events[before + 1].socket;
    ASSERT_EQ(vplat::SocketSend(adopted, "ef", 2, 0), 2);
    ASSERT_EQ(vplat::SocketRecv(c, b, 2, 0), 2);
    EXPECT_EQ(std::string(b, 2), "ef");
    vplat::SocketClose(adopted);

    vplat::SocketClose(c);
    server->Close(listenId, 0);
    EXPECT_TRUE(m.recorder->WaitCount(kClose, 1, listenId));
}

TEST_F(ConnectionServerTest, WaitDataServesAnOpenSocket) {
    Module m;
    EchoPeer unusedPeer;  // any listening peer will do
    vplat::SocketHandle s = ConnectTo(unusedPeer.port);
    const uint32_t id = server->NewConnectionId();
    // An already connected socket is handed to the server under a new id. The echo peer returns
    // what is written, and the data may arrive over several events.
    server->WaitData(id, s, m.proxy);
    server->Write(id, HeapCopy("round trip"), 10);
    ASSERT_TRUE(m.recorder->WaitFor([&] {
        std::string all;
        for (const Ev& e : m.recorder->Events())
            if (e.kind == kData) all += e.data;
        return all == "round trip";
    }));
    server->Close(id, 0);
    EXPECT_TRUE(m.recorder->WaitCount(kClose, 1, id));
}

TEST_F(ConnectionServerTest, ASinklessConnectionIsStillReadAndClosedWhenThePeerLeaves) {
    vplat::SocketHandle listener = vplat::SocketCreate(vplat::SocketKind::Stream);
    vplat::SockAddrIn a = Loopback(0).GetSockAddr();
    ASSERT_EQ(vplat::SocketBind(listener, a), 0);
    ASSERT_EQ(vplat::SocketListen(listener, 1), 0);
    ASSERT_EQ(vplat::SocketGetSockName(listener, &a), 0);
    vplat::SocketHandle peer = ConnectTo(ntohs(a.port));
    vplat::SocketHandle served = vplat::SocketAccept(listener, nullptr);
    // With a null sink no one hears the events, yet the server must still read the socket and
    // close it.
    server->WaitData(server->NewConnectionId(), served, nullptr);
    ASSERT_EQ(vplat::SocketSend(peer, "junk", 4, 0), 4);
    // Ends the peer's sending side, so the server reads the junk and then the end of the stream.
    vplat::SocketShutdown(peer, 1);
    // The server reads the junk, sees the end and closes its side.
    ASSERT_EQ(vplat::SocketWaitReadable(peer, 5000), 1);
    char b[4];
    EXPECT_EQ(vplat::SocketRecv(peer, b, sizeof b, 0), 0);
    vplat::SocketClose(peer);
    vplat::SocketClose(listener);
}

TEST(ConnectionServer, ASocketHandedOverWithWaitDataIsClosedWhenNothingServesIt) {
    struct Case {
        const char* name;
        bool running;
        bool zeroId;
    };
    // Two ways nothing can serve the socket: a zero connection id, or a server that was never
    // started.
    for (const Case& c : {Case{"no connection id", true, true}, Case{"server not running", false, false}}) {
        SCOPED_TRACE(c.name);
        auto* server = new CLbConnectionServer(5003);
        if (c.running) {
            ASSERT_TRUE(server->Start(0));
        }
        vplat::SocketHandle listener = vplat::SocketCreate(vplat::SocketKind::Stream);
        vplat::SockAddrIn a = Loopback(0).GetSockAddr();
        ASSERT_EQ(vplat::SocketBind(listener, a), 0);
        ASSERT_EQ(vplat::SocketListen(listener, 1), 0);
        ASSERT_EQ(vplat::SocketGetSockName(listener, &a), 0);
        vplat::SocketHandle peer = ConnectTo(ntohs(a.port));
        vplat::SocketHandle handed = vplat::SocketAccept(listener, nullptr);
        server->WaitData(c.zeroId ? 0 : server->NewConnectionId(), handed, nullptr);
        // The peer sees the end of the stream: the socket did not stay open unowned.
        ASSERT_EQ(vplat::SocketWaitReadable(peer, 5000), 1);
        char b[4];
        EXPECT_EQ(vplat::SocketRecv(peer, b, sizeof b, 0), 0);
        vplat::SocketClose(peer);
        vplat::SocketClose(listener);
        server->Stop();
        server->Unreference();
    }
}

TEST_F(ConnectionServerTest, AnIdGivenAgainEndsTheConnectionItNamed) {
    Module m;
    const uint32_t id = server->NewConnectionId();
    server->ListenPackets(id, Loopback(0), m.proxy);
    ASSERT_TRUE(m.recorder->WaitCount(kListening, 1, id));
    // A second ListenPackets with the same id first ends the connection that id named, then
    // listens again.
    server->ListenPackets(id, Loopback(0), m.proxy);
    ASSERT_TRUE(m.recorder->WaitCount(kListening, 2, id));
    std::vector<EvKind> kinds;
    for (const Ev& e : m.recorder->Events())
        if (e.id == id && e.kind != kSendReady) kinds.push_back(e.kind);
    EXPECT_EQ(kinds, (std::vector<EvKind>{kListening, kClose, kListening}));
    server->Close(id, 0);
    EXPECT_TRUE(m.recorder->WaitCount(kClose, 2, id));
}

// Keeps the descriptions of the error records the server thread reports.
class BindRecordSink : public ILbErrorSink {
public:
    void Release() override {}
    void Reserved() override {}
    void NotifyMessage(const char*, const char*, uint32_t) override {}
    // Called from the server thread while the test thread calls Has, hence the mutex.
    void NotifyErrorStackElement(const CLbErrorStack::STLbErrorStackElement* r) override {
        std::lock_guard<std::mutex> g(mutex);
        if (r != nullptr && r->description != nullptr) descriptions.push_back(r->description);
    }
    void NotifyErrorStack(const CLbErrorStack*) override {}
    bool Has(const std::string& prefix) {
        std::lock_guard<std::mutex> g(mutex);
        for (const auto& d : descriptions)
            if (d.rfind(prefix, 0) == 0) return true;
        return false;
    }
    std::mutex mutex;
    std::vector<std::string> descriptions;
};

TEST_F(ConnectionServerTest, FailedBindAnswersWithClose) {
    BindRecordSink records;
    // Installs the sink for this test and resets it at scope exit, even through an ASSERT's early
    // return; declared before the Module, it stays installed while the module shuts down.
    struct Installed {
        explicit Installed(ILbErrorSink* sink) { LbErrorSinkInstallForTest(sink); }
        ~Installed() { LbErrorSinkResetLoadedForTest(); }
    } installed(&records);
    Module m;
    // A port already taken by a socket of this test: routine for a caller probing for a free
    // port, so it is no fatal error.
    vplat::SocketHandle taken = vplat::SocketCreate(vplat::SocketKind::Datagram);
    vplat::SockAddrIn a = Loopback(0).GetSockAddr();
    ASSERT_EQ(vplat::SocketBind(taken, a), 0);
    ASSERT_EQ(vplat::SocketGetSockName(taken, &a), 0);
    const uint32_t id = server->NewConnectionId();
    server->ListenPackets(id, Loopback(ntohs(a.port)), m.proxy);
    // A failed bind is answered with a close and no listening event.
    ASSERT_TRUE(m.recorder->WaitCount(kClose, 1, id));
    EXPECT_EQ(m.recorder->Count(kListening, id), 0);
    EXPECT_TRUE(m.recorder->WaitFor([&] { return records.Has("Port in use, not bound: 127.0.0.1:"); }));
    EXPECT_FALSE(records.Has("FATAL"));
    vplat::SocketClose(taken);
    // An address this host does not have is a real fault.
    const uint32_t other = server->NewConnectionId();
    server->ListenPackets(other, CLbIpAddress(0xC0000201, 5060), m.proxy);  // 192.0.2.1 (TEST-NET-1)
    ASSERT_TRUE(m.recorder->WaitCount(kClose, 1, other));
    EXPECT_TRUE(m.recorder->WaitFor([&] { return records.Has("FATAL: Failed to bind to 192.0.2.1:5060"); }));
}

TEST(ConnectionServer, StopDeliversTheCloseOfEveryLiveConnectionBeforeItReturns) {
    auto* server = new CLbConnectionServer(5003);
    ASSERT_TRUE(server->Start(0));
    // A sink without proxy: its events run on the server thread, so what Stop delivered is
    // already recorded when Stop returns.
    auto* sink = new Recorder;
    EchoPeer peer;
    std::vector<uint32_t> ids;
    for (int i = 0; i < 2; ++i) {
        ids.push_back(server->NewConnectionId());
        server->ListenPackets(ids.back(), Loopback(0), sink);
    }
    ids.push_back(server->NewConnectionId());
    server->Connect(ids.back(), Loopback(peer.port), sink);
    // Two listening datagram connections and one connected stream give three live connections for
    // Stop to end.
    ASSERT_TRUE(sink->WaitFor([&] { return sink->Count(kListening) == 2 && sink->Count(kConnection) == 1; }));
    server->Stop();
    // Checked right after Stop with no wait: every close must already be recorded.
    for (uint32_t id : ids) EXPECT_EQ(sink->Count(kClose, id), 1) << id;
    // A stopped server reports thread id 0.
    EXPECT_EQ(server->GetThreadId(), 0u);
    server->Stop();  // a second stop does nothing
    server->Unreference();
    sink->Unreference();
}

TEST(ConnectionServer, RequestsWithoutARunningServerAreAnsweredOnTheCallersThread) {
    auto* server = new CLbConnectionServer(5003);
    auto* sink = new Recorder;
    // Issues each kind of request once. Only the two opening requests answer, each with a close on
    // the calling thread, and nothing else is recorded.
    auto answer = [&](const char* phase) {
        SCOPED_TRACE(phase);
        const size_t before = sink->Events().size();
        const uint32_t a = server->NewConnectionId();
        const uint32_t b = server->NewConnectionId();
        server->Connect(a, Loopback(9), sink);
        server->ListenPackets(b, Loopback(0), sink);
        // Writes and closes that cannot be posted vanish; their blocks are released.
        server->Write(a, HeapCopy("lost"), 4);
        server->WriteTo(b, Loopback(9), HeapCopy("lost"), 4);
        server->Close(a, 0);
        server->CheckSendReady(a);
        std::vector<Ev> events = sink->Events();
        ASSERT_EQ(events.size(), before + 2);
        EXPECT_EQ(events[before].kind, kClose);
        EXPECT_EQ(events[before].id, a);
        EXPECT_EQ(events[before + 1].kind, kClose);
        EXPECT_EQ(events[before + 1].id, b);
        for (size_t i = before; i < events.size(); ++i) EXPECT_EQ(events[i].thread, vplat::GetCurrentThreadId());
    };
    server->Stop();  // never started: returns at once
    answer("before start");
    ASSERT_TRUE(server->Start(0));
    server->Stop();
    answer("after stop");
    // Null sinks and empty writes post nothing.
    server->Connect(server->NewConnectionId(), Loopback(9), nullptr);
    uint8_t local[4] = {};
    server->Write(1, local, 0);
    server->Unreference();
    sink->Unreference();
}

TEST(ConnectionServer, ConnectionIdsAreUniqueAcrossThreads) {
    auto* server = new CLbConnectionServer(5003);
    // A fresh server hands out 1 and then 2.
    EXPECT_EQ(server->NewConnectionId(), 1u);
    EXPECT_EQ(server->NewConnectionId(), 2u);
    std::vector<uint32_t> seen[2];
    std::thread t1([&] {
        for (int i = 0; i < 10000; ++i) seen[0].push_back(server->NewConnectionId());
    });
    for (int i = 0; i < 10000; ++i) seen[1].push_back(server->NewConnectionId());
    t1.join();
    // 20002 ids are issued in all and the largest is 20002, so 20003 flags index every one; a
    // duplicate finds its flag already set.
    std::vector<bool> used(20003, false);
    for (auto& v : seen)
        for (uint32_t id : v) {
            ASSERT_LT(id, used.size());
            EXPECT_FALSE(used[id]) << id;
            used[id] = true;
        }
    server->Unreference();
}

TEST(ConnectionSocketCloseThread, GracefulCloseValueSendsTheQueuedBytesAndPlainCloseEndsAtOnce) {
    auto* closer = new CLbConnectionSocketCloseThread;
    ASSERT_TRUE(closer->Start(vplat::kInfinite, 0));
    // 0 asks for a plain close and 2000 for a graceful one; in both cases the bytes already sent
    // must reach the peer before an orderly end.
    for (int32_t closeValue : {0, 2000}) {
        SCOPED_TRACE(closeValue);
        vplat::SocketHandle listener = vplat::SocketCreate(vplat::SocketKind::Stream);
        vplat::SockAddrIn a = Loopback(0).GetSockAddr();
        ASSERT_EQ(vplat::SocketBind(listener, a), 0);
        ASSERT_EQ(vplat::SocketListen(listener, 1), 0);
        ASSERT_EQ(vplat::SocketGetSockName(listener, &a), 0);
        vplat::SocketHandle c = ConnectTo(ntohs(a.port));
        vplat::SocketHandle s = vplat::SocketAccept(listener, nullptr);
        ASSERT_EQ(vplat::SocketSend(s, "tail", 4, 0), 4);
        closer->QueueSocket(s, closeValue);
        std::string got;
        EXPECT_TRUE(ReadToEnd(c, &got));
        EXPECT_EQ(got, "tail");
        vplat::SocketClose(c);
        vplat::SocketClose(listener);
    }
    closer->QueueSocket(vplat::kInvalidSocket, 0);  // nothing to close
    closer->Stop(vplat::kInfinite);
    closer->Unreference();
}

}  // namespace
