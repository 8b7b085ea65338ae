/*
 * Tests the socket buffer, which keeps a receive side and a send side, each under its own byte
 * limit. The first tests feed bytes through ExternalAsyncRecv and ExternalAsyncSend and check
 * compaction, the limits and the texts that reach the error sink. A recording server stands in for
 * the connection server, so the chunked hand-over of queued bytes shows up as a list of write and
 * check-send-ready requests. A loopback TCP fixture then drives AsyncRecv and AsyncSend over a
 * real socket to watch the receive chunk grow and refused bytes stay queued.
 */
#include "Lb/LbNet/CLbSocketBuffer.h"

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Lb/LbNet/CLbConnectionServer.h"
#include "Lb/LbUtils/CLbErrorStack.h"
#include "Lb/LbUtils/LbErrorSink.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"

namespace {

// Receive-side limit passed to every buffer; the tests fill right up to it and one byte past it.
constexpr uint32_t kReceiveLimit = 92160;
// Send-side limit; it is larger than the receive limit, which lets SendRoomFollowsBothLimits show
// that the smaller one decides.
constexpr uint32_t kSendLimit = 500000;

// Keeps the texts sent to the error sinks.
class RecordingSink : public ILbErrorSink {
public:
    // Does nothing because the single recorder lives for the whole process and is never released.
    void Release() override {}
    void Reserved() override {}
    // A null text is stored as an empty string so the vector never holds a null pointer.
    void NotifyMessage(const char* text, const char*, uint32_t) override { messages.push_back(text ? text : ""); }
    void NotifyErrorStackElement(const CLbErrorStack::STLbErrorStackElement*) override {}
    void NotifyErrorStack(const CLbErrorStack*) override {}
    std::vector<std::string> messages;
};

// Creates and installs the recorder on the first call only, through a function-local static, and
// hands back the same object afterwards; a test that checks messages calls this first so the
// recorder is in place before the buffer reports.
RecordingSink& Sink() {
    static RecordingSink* sink = [] {
        auto* s = new RecordingSink;
        LbErrorSinkInstallForTest(s);
        return s;
    }();
    return *sink;
}

// Stands in for the connection server: records the requests instead of posting them.
class RecordingServer : public CLbConnectionServer {
public:
    // Records the requests instead of posting them, so the tests can read the exact order of
    // writes and checks.
    RecordingServer() : CLbConnectionServer(16) {}
    struct Request {
        // Set to 'W' for a write or 'C' for a check-send-ready, as the comment says, and compared
        // against those characters in the tests.
        char kind;  // 'W' write, 'C' check-send-ready
        uint32_t id;
        std::string bytes;
    };
    // The buffer hands over a heap block with each write, so the recorder copies the bytes and
    // then frees the block itself.
    void Write(uint32_t id, uint8_t* data, uint32_t length) override {
        requests.push_back({'W', id, std::string(reinterpret_cast<char*>(data), length)});
        LbHeapFree(&data);
    }
    void CheckSendReady(uint32_t id) override { requests.push_back({'C', id, {}}); }
    std::vector<Request> requests;
};

// Makes repeatable letter text: step 7 is coprime with 26, so the letters repeat only every 26
// bytes, and a different seed shifts the text, so any lost or doubled range shows up in a compare.
std::string Pattern(size_t n, int seed = 0) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
    return s;
}

TEST(CLbSocketBufferReceive, AppendReadAndConsume) {
    CLbSocketBuffer b(kReceiveLimit, kSendLimit);
    EXPECT_EQ(b.GetReceiveLength(), 0u);
    // An empty buffer still gives a terminated string, which is why EXPECT_STREQ can read it.
    EXPECT_STREQ(b.GetReceiveData(), "");
    EXPECT_TRUE(b.IsSendEmpty());

    ASSERT_TRUE(b.ExternalAsyncRecv("abc", 3));
    ASSERT_TRUE(b.ExternalAsyncRecv("de", 2));
    // A null pointer with a nonzero length and a zero length both count as success and add
    // nothing, so the length stays 5.
    EXPECT_TRUE(b.ExternalAsyncRecv(nullptr, 4));
    EXPECT_TRUE(b.ExternalAsyncRecv("zz", 0));
    EXPECT_EQ(b.GetReceiveLength(), 5u);
    EXPECT_STREQ(b.GetReceiveData(), "abcde");
    b.ConsumeReceived(2);
    EXPECT_STREQ(b.GetReceiveData(), "cde");
    // Appending after a partial consume keeps the order.
    ASSERT_TRUE(b.ExternalAsyncRecv("fgh", 3));
    EXPECT_STREQ(b.GetReceiveData(), "cdefgh");
    // Consuming more than is unread (10 against 6) empties the buffer and sets the read position
    // back to 0.
    b.ConsumeReceived(10);
    EXPECT_EQ(b.GetReceiveLength(), 0u);
    EXPECT_EQ(b.GetReadPosition(), 0u);
    EXPECT_STREQ(b.GetReceiveData(), "");
}

TEST(CLbSocketBufferReceive, CompactsPastTheThresholdAndShrinks) {
    CLbSocketBuffer b(kReceiveLimit, kSendLimit);
    const std::string data = Pattern(30000);
    ASSERT_TRUE(b.ExternalAsyncRecv(data.data(), 30000));
    struct Step {
        uint32_t consume;
        uint32_t position, unread, allocated;
    };
    // Trace: after 100 and then 15000 bytes the position is 15100 and nothing has moved. The next
    // consume, even of 1 byte, finds the position past the threshold, moves the 14899 unread bytes
    // to the front and shrinks the allocation to exactly 14899. A 0-byte consume then changes
    // nothing.
    const Step steps[] = {
        {100, 100, 29900, 30000},      // small consume: only the position moves
        {15000, 15100, 14900, 30000},  // still no copy
        {1, 0, 14899, 14899},          // past 10240: moved to the front, spare room given back
        {0, 0, 14899, 14899},         {99, 99, 14800, 14899},
    };
    size_t consumed = 0;
    for (const Step& s : steps) {
        b.ConsumeReceived(s.consume);
        consumed += s.consume;
        EXPECT_EQ(b.GetReadPosition(), s.position);
        EXPECT_EQ(b.GetReceiveLength(), s.unread);
        EXPECT_EQ(b.GetReceiveAllocated(), s.allocated);
        // The unread bytes must always equal the tail of the input after everything consumed so
        // far, whether or not they were moved.
        EXPECT_EQ(std::string(b.GetReceiveData(), b.GetReceiveLength()), data.substr(consumed));
    }
}

TEST(CLbSocketBufferLimits, FirstBlockFitsAnySizeGrowthStopsAtTheLimit) {
    Sink().messages.clear();
    {
        // A first append is made to fit, whatever the limit.
        CLbSocketBuffer b(kReceiveLimit, kSendLimit);
        // 97160 bytes, more than the limit, are still taken whole into the empty buffer.
        const std::string big = Pattern(kReceiveLimit + 5000);
        EXPECT_TRUE(b.ExternalAsyncRecv(big.data(), static_cast<uint32_t>(big.size())));
        EXPECT_EQ(b.GetReceiveLength(), big.size());
    }
    CLbSocketBuffer b(kReceiveLimit, kSendLimit);
    const std::string base = Pattern(kReceiveLimit - 100);
    ASSERT_TRUE(b.ExternalAsyncRecv(base.data(), static_cast<uint32_t>(base.size())));
    const std::string more = Pattern(101, 3);
    // 92060 + 101 = 92161 is one byte over the 92160 limit, so the append is refused, the buffer
    // keeps the base bytes and one message is sent to the sink.
    EXPECT_FALSE(b.ExternalAsyncRecv(more.data(), 101));
    EXPECT_EQ(std::string(b.GetReceiveData(), b.GetReceiveLength()), base);
    ASSERT_EQ(Sink().messages.size(), 1u);
    EXPECT_EQ(Sink().messages[0],
              "CLbSocketBuffer::ExternalAsyncRecv(...) failed - HUGE BUFFER -  ALLOC=92060 "
              "SEND=101 POS=0 FILL=92060");
    // 92060 + 100 lands exactly on the limit and is accepted, so the limit itself counts as room.
    EXPECT_TRUE(b.ExternalAsyncRecv(more.data(), 100));
    EXPECT_EQ(b.GetReceiveLength(), kReceiveLimit);
    EXPECT_EQ(std::string(b.GetReceiveData(), b.GetReceiveLength()), base + more.substr(0, 100));

    // The send side stops at its own limit.
    Sink().messages.clear();
    RecordingServer server;
    CLbSocketBuffer s(kReceiveLimit, kSendLimit);
    const std::string full = Pattern(kSendLimit);
    // The chunk argument 30720 plays no part here: the bytes are only queued, filling the send
    // side exactly to its limit.
    ASSERT_TRUE(s.ExternalAsyncSend(&server, 7, full.data(), kSendLimit, 30720));
    EXPECT_FALSE(s.ExternalAsyncSend(&server, 7, "x", 1, 30720));
    EXPECT_EQ(s.GetPendingLength(), kSendLimit);
    ASSERT_EQ(Sink().messages.size(), 1u);
    EXPECT_EQ(Sink().messages[0],
              "CLbSocketBuffer::ExternalAsyncSend(...) failed - HUGE BUFFER -  ConnectionID=7 "
              "ALLOC=500000 SEND=1 POS=0 FILL=500000");
}

TEST(CLbSocketBufferLimits, SendRoomFollowsBothLimits) {
    CLbSocketBuffer b(kReceiveLimit, kSendLimit);
    EXPECT_TRUE(b.HasSendRoom(100));
    // 92160 fits but 92161 does not, because the answer is bounded by the receive limit and not by
    // the larger send limit.
    EXPECT_TRUE(b.HasSendRoom(kReceiveLimit));
    // The receive limit bounds the answer too, even though the send side could grow further.
    EXPECT_FALSE(b.HasSendRoom(kReceiveLimit + 1));
    RecordingServer server;
    const std::string data = Pattern(kReceiveLimit);
    ASSERT_TRUE(b.ExternalAsyncSend(&server, 1, data.data(), kReceiveLimit, 30720));
    EXPECT_FALSE(b.HasSendRoom(1));
    b.ConsumeSent(100);
    // ConsumeSent advances past 100 bytes but leaves the allocation full, so there is still no
    // room for one more byte.
    EXPECT_FALSE(b.HasSendRoom(1));  // consumed room at the front is not free room
}

TEST(CLbSocketBufferPacing, ChunksGoToTheServerOneAtATime) {
    RecordingServer server;
    CLbSocketBuffer b(kReceiveLimit, kSendLimit);
    const std::string data = Pattern(40000);
    // With data given, the call only queues the 40000 bytes and asks the server for a
    // check-send-ready.
    ASSERT_TRUE(b.ExternalAsyncSend(&server, 5, data.data(), 40000, 30720));
    ASSERT_EQ(server.requests.size(), 1u);
    EXPECT_EQ(server.requests[0].kind, 'C');  // queued only, the server is asked when to send
    EXPECT_EQ(b.GetPendingLength(), 40000u);

    // A call with no data acts as the send-ready turn: it hands over one chunk of 30720 bytes and,
    // because 9280 remain, asks for another check.
    ASSERT_TRUE(b.ExternalAsyncSend(&server, 5, nullptr, 0, 30720));
    ASSERT_EQ(server.requests.size(), 3u);
    EXPECT_EQ(server.requests[1].kind, 'W');
    EXPECT_EQ(server.requests[1].bytes, data.substr(0, 30720));
    EXPECT_EQ(server.requests[2].kind, 'C');
    EXPECT_EQ(b.GetPendingLength(), 40000u - 30720u);

    // The remaining 9280 bytes go out in one write, and no further check is asked for, since the
    // queue is now empty.
    ASSERT_TRUE(b.ExternalAsyncSend(&server, 5, nullptr, 0, 30720));
    ASSERT_EQ(server.requests.size(), 4u);
    EXPECT_EQ(server.requests[3].kind, 'W');
    EXPECT_EQ(server.requests[3].bytes, data.substr(30720));
    EXPECT_TRUE(b.IsSendEmpty());

    // Nothing pending: nothing to hand over.
    ASSERT_TRUE(b.ExternalAsyncSend(&server, 5, nullptr, 0, 30720));
    EXPECT_EQ(server.requests.size(), 4u);
    // Every request carries the connection id that was given.
    for (const auto& r : server.requests) EXPECT_EQ(r.id, 5u);

    // A buffer that never queued anything asks nothing of the server.
    CLbSocketBuffer fresh(kReceiveLimit, kSendLimit);
    EXPECT_TRUE(fresh.ExternalAsyncSend(&server, 5, nullptr, 0, 30720));
    EXPECT_EQ(server.requests.size(), 4u);
}

TEST(CLbSocketBufferPacing, FlushHandsOverEverythingAndClearEmpties) {
    RecordingServer server;
    CLbSocketBuffer b(kReceiveLimit, kSendLimit);
    const std::string data = Pattern(50000);
    ASSERT_TRUE(b.ExternalAsyncSend(&server, 9, data.data(), 50000, 30720));
    server.requests.clear();
    // Unlike the paced turns, FlushSend hands all 50000 bytes to the server in one write, whatever
    // the chunk size used earlier.
    ASSERT_TRUE(b.FlushSend(&server, 9));
    ASSERT_EQ(server.requests.size(), 1u);
    EXPECT_EQ(server.requests[0].kind, 'W');
    EXPECT_EQ(server.requests[0].bytes, data);
    EXPECT_TRUE(b.IsSendEmpty());
    // Flushing an empty queue still succeeds and makes no request.
    EXPECT_TRUE(b.FlushSend(&server, 9));
    EXPECT_EQ(server.requests.size(), 1u);

    ASSERT_TRUE(b.ExternalAsyncSend(&server, 9, "abc", 3, 30720));
    ASSERT_TRUE(b.ExternalAsyncRecv("xyz", 3));
    // Clear drops both the queued send bytes and the unread receive bytes.
    b.Clear();
    EXPECT_TRUE(b.IsSendEmpty());
    EXPECT_EQ(b.GetReceiveLength(), 0u);
}

class CLbSocketBufferSocketTest : public ::testing::Test {
protected:
    // Listens on a loopback address with port 0, reads back the port the system picked, then
    // connects and accepts. It closes the listener once accepted and makes both ends non-blocking,
    // so receives and sends never wait.
    void SetUp() override {
        ASSERT_TRUE(LbErrorStackInitialize());
        CLbIpAddress any(0x7F000001u, 0);
        CLbSocket listener;
        ASSERT_TRUE(listener.OpenTCPListener(any));
        CLbIpAddress where;
        ASSERT_TRUE(listener.GetSockName(&where));
        ASSERT_TRUE(m_client.Create(CLbSocket::kStream));
        ASSERT_TRUE(m_client.Connect(where));
        ASSERT_TRUE(listener.Accept(&m_served, nullptr));
        listener.Close();
        ASSERT_EQ(vplat::SocketSetNonBlocking(m_client.GetHandle(), true), 0);
        ASSERT_EQ(vplat::SocketSetNonBlocking(m_served.GetHandle(), true), 0);
    }
    void TearDown() override {
        m_client.Close();
        m_served.Close();
    }
    // Writes all of data from the client end.
    void SendAll(const std::string& data) {
        // Loops because a non-blocking send may take only part of the data; it moves on by the
        // count actually accepted.
        size_t off = 0;
        while (off < data.size()) {
            int n = 0;
            ASSERT_TRUE(m_client.Send(data.data() + off, static_cast<int>(data.size() - off), &n, 0));
            off += static_cast<size_t>(n);
        }
    }
    // Sends `data` while receiving into the buffer with the adaptive chunk; keeps at least
    // `keep` bytes unread so each receive can raise the chunk. Returns the chunk after each
    // receive that brought bytes, and appends everything consumed to *got.
    std::vector<uint32_t> Pump(CLbSocketBuffer* b, const std::string& data, uint32_t keep, std::string* got) {
        // Alternates a send attempt with a receive. It waits 0 ms while bytes are still unsent and
        // up to 2000 ms once all are sent, and gives up after 100000 rounds.
        std::vector<uint32_t> chunks;
        size_t sent = 0;
        size_t received = 0;
        for (int i = 0; i < 100000 && received < data.size(); ++i) {
            if (sent < data.size()) {
                int n = 0;
                EXPECT_TRUE(m_client.Send(data.data() + sent, static_cast<int>(data.size() - sent), &n, 0));
                sent += static_cast<size_t>(n);
            }
            // Skips the receive when nothing is readable, so AsyncRecv runs only with bytes
            // waiting.
            if (CLbSocket::WaitReadable(m_served.GetHandle(), sent < data.size() ? 0 : 2000) != 1) continue;
            uint32_t before = b->GetReceiveLength();
            if (!b->AsyncRecv(&m_served, 0)) {
                ADD_FAILURE() << "receive failed";
                break;
            }
            uint32_t gotNow = b->GetReceiveLength() - before;
            // A receive that brought no bytes records no chunk.
            if (gotNow == 0) continue;
            received += gotNow;
            chunks.push_back(b->GetReceiveChunk());
            // Consumes only when more than keep + 30000 bytes are unread, and then leaves exactly
            // keep bytes, so the buffer stays partly full.
            if (b->GetReceiveLength() > keep + 30000) {
                uint32_t drop = b->GetReceiveLength() - keep;
                got->append(b->GetReceiveData(), drop);
                b->ConsumeReceived(drop);
            }
        }
        return chunks;
    }
    CLbSocket m_client, m_served;
};

TEST_F(CLbSocketBufferSocketTest, ReceiveChunkStartsAt500AndGrowsTo20000) {
    CLbSocketBuffer b(kReceiveLimit, kSendLimit);
    const std::string data = Pattern(600);
    SendAll(data);
    ASSERT_EQ(CLbSocket::WaitReadable(m_served.GetHandle(), 2000), 1);
    ASSERT_TRUE(b.AsyncRecv(&m_served, 0));
    // The first receive makes room for exactly one chunk of 500.
    EXPECT_EQ(b.GetReceiveAllocated(), 500u);
    EXPECT_EQ(b.GetReceiveLength(), 500u);
    EXPECT_EQ(b.GetReceiveChunk(), 1524u);
    std::string got;
    ASSERT_EQ(CLbSocket::WaitReadable(m_served.GetHandle(), 2000), 1);
    ASSERT_TRUE(b.AsyncRecv(&m_served, 0));
    // The second receive grows the allocation by one chunk, 500 + 1524 = 2024, and reads the other
    // 100 bytes.
    EXPECT_EQ(b.GetReceiveAllocated(), 2024u);
    EXPECT_EQ(std::string(b.GetReceiveData(), b.GetReceiveLength()), data);
    EXPECT_EQ(b.GetReceiveChunk(), 1524u);  // 600 unread is less than a chunk
    b.ConsumeReceived(600);

    const std::string lots = Pattern(400000, 1);
    std::vector<uint32_t> chunks = Pump(&b, lots, 25000, &got);
    ASSERT_FALSE(chunks.empty());
    uint32_t last = 1524;
    for (uint32_t c : chunks) {
        // Each receive either keeps the chunk or raises it by 1024, capped at 20000: 1524 + 18 ×
        // 1024 = 19956, and the next step would be 20980, so it stops at 20000.
        EXPECT_TRUE(c == last || c == last + 1024 || (c == 20000 && last + 1024 > 20000)) << last << " -> " << c;
        last = c;
    }
    EXPECT_EQ(last, 20000u);
    got.append(b.GetReceiveData(), b.GetReceiveLength());
    // The consumed bytes plus what is still unread must rebuild the 400000 input in order.
    EXPECT_EQ(got, lots);
}

TEST_F(CLbSocketBufferSocketTest, SendKeepsWhatTheSocketRefuses) {
    CLbSocketBuffer b(kReceiveLimit, kSendLimit);
    uint32_t sent = 99;
    // With nothing queued and no data, the call succeeds and reports 0 sent.
    EXPECT_TRUE(b.AsyncSend(&m_client, nullptr, 0, &sent));
    EXPECT_EQ(sent, 0u);

    // An idle connection takes all 5 bytes at once, so nothing stays queued.
    ASSERT_TRUE(b.AsyncSend(&m_client, "hello", 5, &sent));
    EXPECT_EQ(sent, 5u);
    EXPECT_TRUE(b.IsSendEmpty());

    // Fill the connection until a send would block.
    std::vector<char> chunk(64 * 1024, 'q');
    int n = 1;
    while (n != 0) ASSERT_TRUE(m_client.Send(chunk.data(), static_cast<int>(chunk.size()), &n, 0));
    ASSERT_TRUE(b.AsyncSend(&m_client, "tail", 4, &sent));
    // The socket refuses the bytes, so none are reported sent and all 4 stay queued in order.
    EXPECT_EQ(sent, 0u);
    EXPECT_EQ(b.GetPendingLength(), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.GetPendingData()), 4), "tail");
}

}  // namespace
