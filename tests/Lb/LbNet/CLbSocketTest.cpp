/*
 * Tests the socket wrapper on loopback: creating and closing sockets, datagram and stream
 * transfer, the wait for readability, linger and a graceful close. Failures are checked through
 * the error stack: the fixture clears it around each test and reads the record count, the top code
 * and the top description. Sockets kept with Keep are copied into m_open so that TearDown closes
 * them even when a test stops early. StreamPair and ClosedTcpPort build the connected pairs and
 * refused ports that several tests need.
 */
#include "Lb/LbNet/CLbSocket.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Lb/LbUtils/CLbErrorStack.h"

namespace {

const CLbIpAddress kLoopbackAnyPort(0x7F000001u, 0);

class CLbSocketTest : public ::testing::Test {
protected:
    // The stack is cleared before and after each test, so a count of 0 means this test recorded
    // nothing.
    void SetUp() override {
        ASSERT_TRUE(LbErrorStackInitialize());
        ClearStack();
    }
    void TearDown() override {
        ClearStack();
        for (CLbSocket& s : m_open) s.Close();
    }
    static void ClearStack() {
        if (CLbErrorStack* s = LbErrorStackGet()) s->Clear();
    }
    static uint32_t RecordCount() {
        CLbErrorStack* s = LbErrorStackGet();
        return s ? s->GetCount() : 0;
    }
    static uint32_t TopCode() {
        CLbErrorStack* s = LbErrorStackGet();
        return s ? s->GetTopCode() : 0;
    }
    static std::string TopText() {
        CLbErrorStack* s = LbErrorStackGet();
        if (!s || s->GetCount() == 0) return "";
        // The newest record is the last element, at index count - 1.
        const char* d = s->GetAt(s->GetCount() - 1)->description;
        return d ? d : "";
    }
    // Stores a copy so TearDown can close the handle. After a push_back the returned reference
    // stays valid only until the next Keep.
    CLbSocket& Keep(const CLbSocket& s) {
        m_open.push_back(s);
        return m_open.back();
    }
    static CLbIpAddress LocalOf(CLbSocket& s) {
        CLbIpAddress a;
        EXPECT_TRUE(s.GetSockName(&a));
        return a;
    }
    // A loopback port with nothing behind it.
    static CLbIpAddress ClosedTcpPort() {
        CLbSocket t;
        EXPECT_TRUE(t.Create(CLbSocket::kStream));
        EXPECT_TRUE(t.Bind(kLoopbackAnyPort));
        CLbIpAddress a = LocalOf(t);
        t.Close();
        return a;
    }
    // A connected, non-blocking stream pair (client, served end).
    void StreamPair(CLbSocket* client, CLbSocket* served) {
        CLbSocket listener;
        ASSERT_TRUE(listener.OpenTCPListener(kLoopbackAnyPort));
        CLbIpAddress where = LocalOf(listener);
        ASSERT_TRUE(client->Create(CLbSocket::kStream));
        ASSERT_TRUE(client->Connect(where));
        CLbIpAddress peer;
        ASSERT_TRUE(listener.Accept(served, &peer));
        // The address the listener reports for the peer must match the client's own local address.
        EXPECT_TRUE(peer.IsEqual(LocalOf(*client)));
        listener.Close();
        Keep(*client);
        Keep(*served);
    }

    std::vector<CLbSocket> m_open;
};

TEST_F(CLbSocketTest, CloseOfNoSocketAndCreateOverAHeldSocket) {
    CLbSocket none;
    // Closing an object that never held a socket succeeds and leaves no record.
    EXPECT_TRUE(none.Close());
    EXPECT_EQ(RecordCount(), 0u);

    CLbSocket s;
    ASSERT_TRUE(s.Create(CLbSocket::kDatagram));
    ASSERT_TRUE(s.Bind(kLoopbackAnyPort));
    CLbIpAddress taken = LocalOf(s);
    // Making a new socket in the same object must release the old one and its port.
    ASSERT_TRUE(s.Create(CLbSocket::kDatagram));
    CLbSocket other;
    EXPECT_TRUE(other.Create(CLbSocket::kDatagram));
    // Binding another socket to the first socket's port succeeds only if the second Create freed
    // it.
    EXPECT_TRUE(other.Bind(taken));
    other.Close();
    EXPECT_TRUE(s.Close());
    EXPECT_FALSE(s.IsValid());
}

TEST_F(CLbSocketTest, DatagramSendAndReceiveOnLoopback) {
    CLbSocket a, b;
    ASSERT_TRUE(a.OpenUDP(kLoopbackAnyPort));
    ASSERT_TRUE(b.OpenUDP(kLoopbackAnyPort));
    Keep(a);
    Keep(b);
    const char payload[] = "INVITE sip:bob@example.test SIP/2.0";
    // sizeof(payload) includes the terminating zero, which lets the received buffer be compared as
    // a string.
    ASSERT_TRUE(a.SendTo(payload, sizeof(payload), LocalOf(b), 0));
    ASSERT_EQ(CLbSocket::WaitReadable(b.GetHandle(), 2000), 1);
    char buf[128] = {};
    int count = -1;
    CLbIpAddress from;
    ASSERT_TRUE(b.ReceiveFrom(buf, sizeof(buf), &count, &from, 0));
    EXPECT_EQ(count, static_cast<int>(sizeof(payload)));
    EXPECT_STREQ(buf, payload);
    EXPECT_TRUE(from.IsEqual(LocalOf(a)));
    EXPECT_EQ(RecordCount(), 0u);
}

TEST_F(CLbSocketTest, DatagramToClosedPortIsNoError) {
    CLbSocket gone;
    ASSERT_TRUE(gone.OpenUDP(kLoopbackAnyPort));
    CLbIpAddress closed = LocalOf(gone);
    gone.Close();

    CLbSocket s;
    ASSERT_TRUE(s.OpenUDP(kLoopbackAnyPort));
    Keep(s);
    // Connected, so the system reports the port-unreachable back to this socket.
    ASSERT_TRUE(s.Connect(closed));
    EXPECT_TRUE(s.SendTo("x", 1, closed, 0));
    ASSERT_EQ(CLbSocket::WaitReadable(s.GetHandle(), 2000), 1);
    char buf[8];
    int count = -1;
    CLbIpAddress from;
    // The port-unreachable report wakes the socket, but ReceiveFrom treats it as an empty read: it
    // succeeds with count 0 and adds no record.
    EXPECT_TRUE(s.ReceiveFrom(buf, sizeof(buf), &count, &from, 0));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(RecordCount(), 0u);
}

TEST_F(CLbSocketTest, ShortSendToIsReportedAsMessageTooLong) {
    CLbSocket client, served;
    StreamPair(&client, &served);
    ASSERT_EQ(vplat::SocketSetNonBlocking(client.GetHandle(), true), 0);
    // Far more than the socket buffers hold, so the system takes only part of it.
    std::vector<char> big(8 * 1024 * 1024, 'x');
    CLbIpAddress to = LocalOf(served);
    // SendTo on the stream socket gets only part of the 8 MiB accepted, and the short count
    // becomes a failure. The failure carries the code built from 0x83000000 and 10040, and its
    // text holds the destination address.
    EXPECT_FALSE(client.SendTo(big.data(), static_cast<int>(big.size()), to, 0));
    EXPECT_EQ(TopCode(), 0x83000000u | 10040u);
    EXPECT_NE(TopText().find(std::string(to.GetAddressString(true))), std::string::npos) << TopText();

    // A datagram above the protocol's limit fails the same way.
    CLbSocket u;
    ASSERT_TRUE(u.OpenUDP(kLoopbackAnyPort));
    Keep(u);
    std::vector<char> huge(70000, 'y');
    // 70000 bytes is more than one datagram can carry, so the send fails with the same code.
    EXPECT_FALSE(u.SendTo(huge.data(), static_cast<int>(huge.size()), LocalOf(u), 0));
    EXPECT_EQ(TopCode(), 0x83000000u | 10040u);
    EXPECT_EQ(RecordCount(), 1u);  // each report replaces the last
}

TEST_F(CLbSocketTest, SendOnAFullSocketWouldBlockQuietly) {
    CLbSocket client, served;
    StreamPair(&client, &served);
    ASSERT_EQ(vplat::SocketSetNonBlocking(client.GetHandle(), true), 0);
    std::vector<char> chunk(64 * 1024, 'z');
    int count = 1;
    // Stops at the first send that takes 0 bytes, or after 4096 sends of 64 KiB.
    for (int i = 0; i < 4096 && count != 0; ++i) {
        ASSERT_TRUE(client.Send(chunk.data(), static_cast<int>(chunk.size()), &count, 0));
    }
    EXPECT_EQ(count, 0);
    // A would-block send returns true with count 0 and records nothing.
    EXPECT_EQ(RecordCount(), 0u);
}

TEST_F(CLbSocketTest, FailuresRecordWinsockNumbersAndAddresses) {
    // Refused connect: the record names the host text and the dotted address.
    CLbIpAddress closed = ClosedTcpPort();
    // The host name is set by hand so the record shows both the name text and the dotted address.
    closed.SetHostName("localhost");
    CLbSocket c;
    ASSERT_TRUE(c.Create(CLbSocket::kStream));
    Keep(c);
    EXPECT_FALSE(c.Connect(closed));
    EXPECT_EQ(TopCode(), 0x83000000u | 10061u);
    const std::string port = std::to_string(closed.GetPort());
    // Both parts of the text use the same port, read from the address.
    EXPECT_EQ(TopText(), "Cannot connect to \"localhost:" + port + "\" with ip address of \"127.0.0.1:" + port + "\".");

    // Bind to a port in use.
    CLbSocket holder, second;
    ASSERT_TRUE(holder.OpenUDP(kLoopbackAnyPort));
    Keep(holder);
    CLbIpAddress taken = LocalOf(holder);
    // The port is held by the first socket, so the bind inside OpenUDP fails.
    EXPECT_FALSE(second.OpenUDP(taken));
    EXPECT_FALSE(second.IsValid());  // a failed open leaves no socket behind
    EXPECT_EQ(TopCode(), 0x83000000u | 10048u);
    EXPECT_NE(TopText().find(std::string(taken.GetAddressString(true))), std::string::npos) << TopText();

    // Listen on a datagram socket: the record names the bound address and keeps
    // the listen error, not one of the address query.
    CLbSocket u;
    ASSERT_TRUE(u.OpenUDP(kLoopbackAnyPort));
    Keep(u);
    // Listen fails on a datagram socket; the test checks that the record keeps the listen code and
    // still names the bound address.
    EXPECT_FALSE(u.Listen(5));
    EXPECT_EQ(TopCode(), 0x83000000u | 10045u);
    EXPECT_NE(TopText().find(std::string(LocalOf(u).GetAddressString(true))), std::string::npos) << TopText();

    // Non-blocking connect still in progress is reported as would-block.
    CLbSocket listener;
    ASSERT_TRUE(listener.OpenTCPListener(kLoopbackAnyPort));
    Keep(listener);
    CLbSocket nb;
    ASSERT_TRUE(nb.Create(CLbSocket::kStream));
    Keep(nb);
    ASSERT_EQ(vplat::SocketSetNonBlocking(nb.GetHandle(), true), 0);
    // A loopback connect may finish at once, so the code is checked only when Connect reports
    // failure.
    if (!nb.Connect(LocalOf(listener))) {
        EXPECT_EQ(TopCode(), 0x83000000u | 10035u);
    }

    // A receive on a socket that is not connected.
    CLbSocket idle;
    ASSERT_TRUE(idle.Create(CLbSocket::kStream));
    Keep(idle);
    char buf[4];
    int count = 7;
    EXPECT_FALSE(idle.Receive(buf, sizeof(buf), &count, 0));
    // A failed Receive sets the count back to 0 from the 7 it held.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(TopCode(), 0x83000000u | 10057u);
    // A null buffer also fails.
    EXPECT_FALSE(idle.Receive(nullptr, 4, &count, 0));
}

TEST_F(CLbSocketTest, WaitReadableHonoursItsTimeOut) {
    CLbSocket s;
    ASSERT_TRUE(s.OpenUDP(kLoopbackAnyPort));
    Keep(s);
    // A timeout of 0 checks once and returns 0 when nothing is waiting.
    EXPECT_EQ(CLbSocket::WaitReadable(s.GetHandle(), 0), 0);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(CLbSocket::WaitReadable(s.GetHandle(), 150), 0);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // The bounds leave room for timer granularity and slow machines around the 150 ms asked for.
    EXPECT_GE(ms, 130);
    EXPECT_LT(ms, 1500);
    EXPECT_EQ(RecordCount(), 0u);
}

TEST_F(CLbSocketTest, LingerKeepsTheGivenTimeOut) {
    CLbSocket s;
    ASSERT_TRUE(s.Create(CLbSocket::kStream));
    Keep(s);
    struct Row {
        bool on;
        int seconds;
        int wantOn, wantSeconds;
    };
    // Linger on keeps the given seconds, including 0. Linger off reads back 0 seconds even though
    // 5 was given.
    const Row rows[] = {{true, 2, 1, 2}, {true, 0, 1, 0}, {false, 5, 0, 0}};
    for (const Row& r : rows) {
        ASSERT_TRUE(s.SetLinger(r.on, r.seconds));
        linger l{};
        socklen_t len = sizeof(l);
        ASSERT_EQ(getsockopt(static_cast<int>(s.GetHandle()), SOL_SOCKET, SO_LINGER, &l, &len), 0);
        EXPECT_EQ(l.l_onoff != 0, r.wantOn != 0);
        EXPECT_EQ(l.l_linger, r.wantSeconds);
    }
}

TEST_F(CLbSocketTest, GracefulCloseDeliversEveryQueuedByte) {
    CLbSocket client, served;
    StreamPair(&client, &served);
    ASSERT_EQ(vplat::SocketSetNonBlocking(client.GetHandle(), true), 0);

    // Queue as much as the connection takes while the peer is not reading yet.
    std::vector<char> chunk(64 * 1024);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 7);
    size_t queued = 0;
    int count = 1;
    // Fills the connection while no one reads, adding up exactly what the socket took, so the
    // reader can be checked against that total.
    while (count != 0) {
        ASSERT_TRUE(client.Send(chunk.data(), static_cast<int>(chunk.size()), &count, 0));
        queued += static_cast<size_t>(count);
    }
    ASSERT_GT(queued, 0u);

    size_t received = 0;
    bool orderly = false;
    // Drains the served end on its own thread. A receive of 0 bytes means the peer shut down in
    // order; a timeout or failure ends the thread with orderly still false.
    std::thread reader([&] {
        std::vector<char> buf(64 * 1024);
        for (;;) {
            if (CLbSocket::WaitReadable(served.GetHandle(), 10000) != 1) return;
            int n = 0;
            if (!served.Receive(buf.data(), static_cast<int>(buf.size()), &n, 0)) return;
            if (n == 0) {
                orderly = true;
                return;
            }
            received += static_cast<size_t>(n);
        }
    });
    // CloseGracefully runs while the reader drains, so it must let every queued byte through
    // before the orderly shutdown reaches the peer.
    EXPECT_TRUE(client.CloseGracefully(5));
    reader.join();
    EXPECT_TRUE(orderly);
    EXPECT_EQ(received, queued);
    // StreamPair kept the client first, and it is closed already, so its copy is removed before
    // TearDown closes the rest.
    m_open.erase(m_open.begin());  // the client is closed already
}

}  // namespace
