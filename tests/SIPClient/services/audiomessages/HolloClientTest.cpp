// The audio-message client against a fake server on loopback: login, keep-alive, drops and
// the one-hour wait, play list, download into the cache, reports and text ads. The client's
// connection events are queued by the connection server's thread and run here, on the test
// thread, as the module's own thread would; the clock is the test's.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Lb/LbCodec/LbG711/LbG711.h"
#include "Lb/LbNet/CLbConnectionServer.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/SettingsFixture.h"
#include "SIPClient/app/interfaces/CLbIgnoringILbConnectionSink.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspAudioManager.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspSIPUI.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/services/audiomessages/CQspHollo.h"
#include "SIPClient/services/audiomessages/QspHolloTexts.h"
#include "SIPClient/services/messages/CQspServiceFrameReader.h"
#include "SIPClient/services/messages/QspHolloMessages.h"
#include "support/ConnectionEventQueue.h"
#include "support/UnownedPeer.h"

namespace {

using Clock = std::chrono::steady_clock;
// Real time, not the test clock: it bounds how long RunUntil keeps polling before it gives up.
// Every wait in the tests goes through RunUntil.
constexpr auto kWait = std::chrono::seconds(10);

using EventQueue = vtest::ConnectionEventQueue<CQspHollo>;

// One frame the fake server took off the stream. message stays null and sequence stays 0 when the
// id has no known message type or its payload could not be read. The id is recorded either way, so
// tests can still see it.
struct Received {
    uint32_t id;
    uint32_t sequence;
    std::shared_ptr<CQspMarshalMessage> message;
    // Casts without looking at id, so the caller has to know the frame holds a T.
    template <class T>
    T* As() const {
        return static_cast<T*>(message.get());
    }
};

// The audio-message server's side of one TCP connection, written for the tests.
class FakeServer {
public:
    // Binds to loopback with port 0, so the kernel picks a free port, and getsockname reads that
    // port back for the client's HolloHost setting. The listening socket is made non-blocking so
    // that accept in Poll returns at once when nobody is waiting.
    FakeServer() {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(m_listen, 4);
        socklen_t n = sizeof a;
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &n);
        m_port = ntohs(a.sin_port);
        fcntl(m_listen, F_SETFL, O_NONBLOCK);
    }
    // Closes the accepted connection before the listening socket.
    ~FakeServer() {
        CloseConnection();
        close(m_listen);
    }
    uint16_t Port() const { return m_port; }
    bool Connected() const { return m_fd >= 0; }
    bool PeerClosed() const { return m_peerClosed; }
    int Accepted() const { return m_accepted; }
    std::vector<Received>& Frames() { return m_frames; }

    // Setting m_fd to -1 lets the next Poll accept a new connection. Tests call this after
    // ExpectDropped so the client's reconnect is taken.
    void CloseConnection() {
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
    }
    // Accepts a waiting connection and reads what arrived; never blocks.
    void Poll() {
        // With no connection, Poll only tries to accept and returns without reading. Reading
        // starts on the next call. Accepting clears the buffer and the frame list and resets the
        // sequence counter, so frame indices and sequence numbers in the tests always count from
        // the newest connection.
        if (m_fd < 0) {
            int fd = accept(m_listen, nullptr, nullptr);
            if (fd >= 0) {
                fcntl(fd, F_SETFL, O_NONBLOCK);
                m_fd = fd;
                m_peerClosed = false;
                m_in.clear();
                m_frames.clear();
                m_sequence = 1;
                ++m_accepted;
            }
            return;
        }
        char buffer[65536];
        // Drains the non-blocking socket until recv would block (negative) or the peer has shut
        // down (zero). Only the zero case marks PeerClosed.
        for (;;) {
            ssize_t got = recv(m_fd, buffer, sizeof buffer, 0);
            if (got > 0) {
                m_in.append(buffer, static_cast<size_t>(got));
                continue;
            }
            if (got == 0) m_peerClosed = true;
            break;
        }
        // Takes every complete frame from the front of the buffer. A partial frame stays in m_in
        // until more bytes arrive, which lets tests split frames across sends. A new reader is
        // made per frame, so no parse state carries over between frames.
        for (;;) {
            CQspServiceFrameReader reader;
            if (reader.Parse(reinterpret_cast<const uint8_t*>(m_in.data()), static_cast<uint32_t>(m_in.size())) !=
                CQspServiceFrameReader::eFrame)
                break;
            Received r{reader.GetMessageID(), 0, nullptr};
            CQspMarshalMessage* m = QspCreateHolloMessage(r.id);
            // The message is released through its own Release, in the deleter or right here,
            // rather than deleted.
            if (m != nullptr && reader.OpenPayload(nullptr) && reader.ReadMessage(m)) {
                r.sequence = reader.GetSequence();
                r.message.reset(m, [](CQspMarshalMessage* p) { p->Release(); });
            } else if (m != nullptr) {
                m->Release();
            }
            m_frames.push_back(r);
            // The frame is erased even when its payload failed to decode, so one bad frame cannot
            // stall the frames after it.
            m_in.erase(0, reader.GetFrameLength());
        }
    }
    // A zero sequence takes the next value of the per-connection counter, which starts at 2 after
    // an accept. An explicit sequence leaves the counter untouched. For example, Encode(ping, 9)
    // followed by Encode(ping) after Login gives 9 and then 4. The encoded buffer is owned by the
    // caller and freed with delete[].
    std::string Encode(CQspMarshalMessage& m, uint32_t sequence = 0) {
        uint8_t* frame = nullptr;
        uint32_t length = 0;
        EXPECT_TRUE(LbMarshalEncode(&m, &frame, &length, sequence != 0 ? sequence : ++m_sequence, 0, nullptr));
        std::string bytes(reinterpret_cast<char*>(frame), length);
        delete[] frame;
        return bytes;
    }
    // Writes until every byte is out. When the socket buffer is full, it waits up to a second for
    // room. MSG_NOSIGNAL turns a write to a closed client into an error instead of SIGPIPE. The
    // ASSERTs only leave this function, not the test.
    void SendRaw(const std::string& bytes) {
        ASSERT_GE(m_fd, 0);
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<size_t>(n);
            } else {
                pollfd p{m_fd, POLLOUT, 0};
                ASSERT_GE(poll(&p, 1, 1000), 0);
            }
        }
    }
    void Send(CQspMarshalMessage& m, uint32_t sequence = 0) { SendRaw(Encode(m, sequence)); }

private:
    // The listening socket. It stays open for the fixture's lifetime, so the client can reconnect
    // to the same port.
    int m_listen = -1;
    int m_fd = -1;
    uint16_t m_port = 0;
    bool m_peerClosed = false;
    int m_accepted = 0;
    // The last sequence used on this connection.
    uint32_t m_sequence = 1;
    std::string m_in;
    std::vector<Received> m_frames;
};

// Records what the client hands to the audio side: one entry per call, in call order.
class FakeAudio : public vtest::Unowned<CLbIgnoringIQspAudioManager> {
public:
    struct Vox {
        GUID id;
        uint32_t type, weight, begin, during, end;
        std::string path;
    };
    // The four arguments arrive as one vector, so a test can compare them with a single list, such
    // as {4, 5, 60, 600}.
    int32_t NotifyVoxSettings(uint32_t a, uint32_t b, uint32_t c, uint32_t d) override {
        settings.push_back({a, b, c, d});
        return 0;
    }
    int32_t NotifyAudioVoxAvailable(GUID id, uint32_t type, uint32_t weight, uint32_t begin, uint32_t during,
                                    uint32_t end, const char* file) override {
        // The file name is copied into a std::string, so the test can read it after the client has
        // moved on.
        vox.push_back({id, type, weight, begin, during, end, file});
        return 0;
    }
    std::vector<std::vector<uint32_t>> settings;
    std::vector<Vox> vox;
};

// Collects diagnostics, text-ad messages and ring tones as strings.
class FakeUI : public vtest::Unowned<CLbIgnoringIQspSIPUI> {
public:
    int32_t NotifyAddDiagnosticInformation(const char* text) override {
        diagnostics.push_back(text);
        return 0;
    }
    int32_t NotifyMessagesAvailable(const char* data, bool front) override {
        messages.push_back(data);
        // Every text-ad message in these tests has to be shown at the front.
        EXPECT_TRUE(front);
        return 0;
    }
    int32_t NotifyRingTone(GUID, const char* name) override {
        ringTones.push_back(name);
        return 0;
    }
    std::vector<std::string> diagnostics, messages, ringTones;
};

// The ids differ only in Data1, which the cap test reads directly to tell entries apart.
GUID MakeId(uint32_t n) { return GUID{n, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}}; }

// The text form is what the client uses in cache file names, so tests build expected paths and
// compare ids through it.
std::string GuidText(const GUID& id) { return CLbString(id).GetUTF8(); }

class HolloClient : public SettingsFixture {
protected:
    // The connection server's events go into m_events instead of to the client's own thread.
    // RunUntil later runs them on the test thread. The settings turn the service on, point it at
    // the fake server's port and set Bandwidth=20, which the play-list test treats as u-law only.
    // The clock is m_now, so client time moves only through Tick. Free space is m_freeSpace, large
    // by default so downloads are never held back.
    void SetUp() override {
        SettingsFixture::SetUp();
        ASSERT_TRUE(m_connections.Start(0));
        m_cache = m_dir + "/cache";
        Load(("[hollo]\nUseHollo=1\nHolloHost=127.0.0.1:" + std::to_string(m_server.Port()) +
              "\n[settings]\nBandwidth=20\n")
                 .c_str());
        m_hollo = new CQspHollo();
        CQspHollo::TEnvironment env;
        env.connectionServer = &m_connections;
        env.connectionSink = &m_events;
        env.now = [this] { return m_now; };
        env.cacheFolder = m_cache.c_str();
        env.freeSpace = [this](const char*, uint64_t* free) {
            *free = m_freeSpace;
            return true;
        };
        m_hollo->SetEnvironment(std::move(env));
        m_hollo->SetPeers(&m_audio, &m_ui);
    }
    // Done runs before the connection server stops, so the client can close its connection first.
    // Queued events are then run with no wait, so none stay behind for a client that is about to
    // be unreferenced.
    void TearDown() override {
        m_hollo->Done(5);
        m_connections.Stop();
        while (m_events.RunOne(*m_hollo, 0)) {}
        m_hollo->Unreference();
        SettingsFixture::TearDown();
    }

    // Runs client events and polls the server until `done` holds (or the wait runs out).
    bool RunUntil(const std::function<bool()>& done) {
        const auto end = Clock::now() + kWait;
        while (Clock::now() < end) {
            m_server.Poll();
            if (done()) return true;
            m_events.RunOne(*m_hollo, 5);
        }
        m_server.Poll();
        return done();
    }
    bool WaitFrames(size_t n) {
        return RunUntil([&] { return m_server.Frames().size() >= n; });
    }
    bool WaitState(uint32_t state) {
        return RunUntil([&] { return m_hollo->GetState() == state; });
    }
    // Moves the test clock forward and raises the client's time event directly. All timeout and
    // pacing logic therefore runs at once, on this thread, with exact millisecond values.
    void Tick(uint64_t advanceMs) {
        m_now += advanceMs;
        m_hollo->NotifyTimeEvent(0, 0);
    }
    // Connects and logs in until the play list has been asked for.
    void Login() {
        if (m_server.Connected() || m_hollo->GetConnectionId() == 0) {
            if (m_hollo->GetConnectionId() == 0) m_hollo->NotifyReloadSettings();
        }
        // The accept count has to grow, so a connection that is already accepted cannot satisfy
        // the wait.
        const int accepted = m_server.Accepted();
        ASSERT_TRUE(RunUntil([&] { return m_server.Accepted() > accepted && m_hollo->GetState() == 1; }));
        ASSERT_TRUE(WaitFrames(2));
        CQspMarshal_Hollo_Version version;
        version.Clear();
        version.m_byProtocolMajor = 1;
        m_server.Send(version);
        ASSERT_TRUE(WaitFrames(3));
        CQspMarshal_Hollo_ServerToClient_Ready ready;
        ready.Clear();
        m_server.Send(ready);
        ASSERT_TRUE(WaitFrames(4));
        ASSERT_EQ(m_hollo->GetState(), 3u);
    }
    // Waits for the client's farewell and the end of the connection.
    void ExpectDropped() {
        ASSERT_TRUE(RunUntil([&] { return m_server.PeerClosed(); }));
        ASSERT_FALSE(m_server.Frames().empty());
        const Received& last = m_server.Frames().back();
        ASSERT_EQ(last.id, CQspMarshal_Hollo_Disconnect::kMessageID);
        EXPECT_EQ(last.As<CQspMarshal_Hollo_Disconnect>()->m_dwReason, 200u);
        EXPECT_STREQ(last.As<CQspMarshal_Hollo_Disconnect>()->m_cReasonPhrease.GetUTF8(), "BYE");
        EXPECT_EQ(m_hollo->GetState(), 0u);
        EXPECT_EQ(m_hollo->GetConnectionId(), 0u);
        // Closing here frees the server's slot for the client's next connection.
        m_server.CloseConnection();
    }
    // Sends Begin with ad settings 4, 5, 60 and 600, one Entry per filler and then End, all in one
    // write. The client can therefore receive the whole list in a single read. The four Begin
    // values are what DownloadsAULawFileInPiecesIntoTheCache expects in NotifyVoxSettings.
    void SendPlayList(
        const std::vector<std::function<void(CQspMarshal_Hollo_ServerToClient_NotifyPlayListEntry&)>>& entries) {
        CQspMarshal_Hollo_ServerToClient_NotifyPlayListBegin begin;
        begin.Clear();
        begin.m_dwPlayBeginAdEveryNCalls = 4;
        begin.m_dwPlayEndAdEveryNCalls = 5;
        begin.m_dwPlayDuringAdAfterNSecondsIntoCall = 60;
        begin.m_dwPlayDuringAdEveryNSecondsAfterFirstPlay = 600;
        std::string bytes = m_server.Encode(begin);
        for (const auto& fill : entries) {
            CQspMarshal_Hollo_ServerToClient_NotifyPlayListEntry entry;
            entry.Clear();
            fill(entry);
            bytes += m_server.Encode(entry);
        }
        CQspMarshal_Hollo_ServerToClient_NotifyPlayListEnd end;
        end.Clear();
        bytes += m_server.Encode(end);
        m_server.SendRaw(bytes);
    }
    // Frames() has no const overload, hence the const_cast.
    std::vector<uint32_t> FrameIds() const {
        std::vector<uint32_t> ids;
        for (const auto& f : const_cast<FakeServer&>(m_server).Frames()) ids.push_back(f.id);
        return ids;
    }

    CLbConnectionServer m_connections{5003};
    EventQueue m_events;
    FakeServer m_server;
    FakeAudio m_audio;
    FakeUI m_ui;
    CQspHollo* m_hollo = nullptr;
    // Starts well above zero. MalformedOrOutOfOrderFramesDrop tests GetDisconnectTime against 0 to
    // tell whether there has been a drop.
    uint64_t m_now = 10000000;
    // One tebibyte: space never holds back a download unless a test lowers it.
    uint64_t m_freeSpace = 1ull << 40;
    std::string m_cache;
};

}  // namespace

// The four frames carry ids 2, 200, 201 and 400 and sequences counting up from 2. The Hello
// repeats the configured host and leaves the user name empty.
TEST_F(HolloClient, LogsInWithVersionHelloReadyThenAsksForThePlayList) {
    Login();
    const auto& f = m_server.Frames();
    ASSERT_EQ(FrameIds(), (std::vector<uint32_t>{2, 200, 201, 400}));
    EXPECT_EQ(f[0].sequence, 2u);
    EXPECT_EQ(f[1].sequence, 3u);
    EXPECT_EQ(f[3].sequence, 5u);
    EXPECT_EQ(f[0].As<CQspMarshal_Hollo_Version>()->m_byProtocolMajor, 1);
    const auto* hello = f[1].As<CQspMarshal_Hollo_ClientToServer_Hello>();
    EXPECT_EQ(std::string(hello->m_cHost.GetUTF8()), "127.0.0.1:" + std::to_string(m_server.Port()));
    EXPECT_TRUE(hello->m_cUsername.IsEmpty());
}

// The silence limits are checked at their edges. 29900 ms after login there is no ping, and at
// exactly 30000 ms the ping goes out. The drop comes 45001 ms after the last data received. After
// the drop, 3600000 ms more is not yet enough, and one more millisecond brings the second accept.
TEST_F(HolloClient, PingsAfterThirtySecondsOfSilenceAndDropsAfterFortyFive) {
    Login();
    Tick(29000);
    Tick(900);
    m_server.Poll();
    EXPECT_EQ(m_server.Frames().size(), 4u);
    Tick(100);  // 30 s since the last send
    ASSERT_TRUE(WaitFrames(5));
    EXPECT_EQ(m_server.Frames()[4].id, CQspMarshal_Hollo_Ping::kMessageID);
    // Nothing arrived for 45 s: the connection goes, and the next try waits an hour.
    Tick(15001);
    ExpectDropped();
    const uint64_t dropped = m_hollo->GetDisconnectTime();
    EXPECT_EQ(dropped, m_now);
    Tick(3600000);
    m_server.Poll();
    EXPECT_EQ(m_hollo->GetConnectionId(), 0u);
    Tick(1);
    ASSERT_TRUE(RunUntil([&] { return m_server.Accepted() == 2 && m_hollo->GetState() == 1; }));
}

// A server Ping at 40000 ms updates the last receive time. At 50000 ms, which would be past 45 s
// without that ping, the client is still logged in (state 3).
TEST_F(HolloClient, DataFromTheServerPostponesTheSilenceDrop) {
    Login();
    Tick(40000);
    CQspMarshal_Hollo_Ping ping;
    ping.Clear();
    m_server.Send(ping);
    ASSERT_TRUE(RunUntil([&] { return m_hollo->GetLastReceiveTime() == m_now; }));
    Tick(10000);
    EXPECT_EQ(m_hollo->GetState(), 3u);
}

// Reason 150 is reported as a login failure and 300 as a disconnect failure, each with the
// server's phrase and a blank line. Reasons 200 and 101 add no diagnostic. Each pass ends by
// moving the clock past the hour so the next Login sees a fresh connection.
TEST_F(HolloClient, ServerDisconnectReasonsAndTheirDiagnostics) {
    struct Case {
        uint32_t reason;
        const char* text;  // null: no diagnostics
    } cases[] = {
        {150, "Hollo login failure: go away\r\n\r\n"},
        {300, "Hollo disconnect failure: go away\r\n\r\n"},
        {200, nullptr},
        {101, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        m_ui.diagnostics.clear();
        Login();
        CQspMarshal_Hollo_Disconnect bye;
        bye.Clear();
        bye.m_dwReason = c.reason;
        bye.m_cReasonPhrease = "go away";
        m_server.Send(bye);
        ExpectDropped();
        if (c.text != nullptr) {
            ASSERT_EQ(m_ui.diagnostics.size(), 1u);
            EXPECT_EQ(m_ui.diagnostics[0], c.text);
        } else {
            EXPECT_TRUE(m_ui.diagnostics.empty());
        }
        Tick(3600001);  // the hour is over: log in again
    }
}

// With the top bit set, the diagnostic appears at once but the client stays logged in. It still
// holds at 4000 ms and says goodbye by 5000 ms.
TEST_F(HolloClient, DisconnectWithTopBitPausesWithoutBlocking) {
    Login();
    CQspMarshal_Hollo_Disconnect bye;
    bye.Clear();
    bye.m_dwReason = 0x80000000u | 150;
    bye.m_cReasonPhrease = "later";
    m_server.Send(bye);
    ASSERT_TRUE(RunUntil([&] { return m_ui.diagnostics.size() == 1; }));
    EXPECT_EQ(m_hollo->GetState(), 3u);
    Tick(4000);
    EXPECT_EQ(m_hollo->GetState(), 3u);
    Tick(1000);
    ExpectDropped();
}

// Each case is sent right after the client's first two frames, before any Version from the server.
// The client should drop the connection with its BYE every time. The first case starts the
// connection with a reload, the later ones by moving past the hour.
TEST_F(HolloClient, MalformedOrOutOfOrderFramesDrop) {
    struct Case {
        const char* what;
        std::function<std::string(FakeServer&)> bytes;
    } cases[] = {
        {"Ready before Version",
         [](FakeServer& s) {
             CQspMarshal_Hollo_ServerToClient_Ready ready;
             ready.Clear();
             return s.Encode(ready);
         }},
        {"a message id without a case",
         [](FakeServer& s) {
             CQspMarshal_Hollo_ClientToServer_Hello hello;  // id 200
             hello.Clear();
             std::string b = s.Encode(hello);
             // Byte 3 of the encoded frame is overwritten in place of re-encoding, so the frame
             // stays well formed apart from the id.
             b[3] = 44;  // id 300
             return b;
         }},
        {"a repeated sequence number",
         [](FakeServer& s) {
             CQspMarshal_Hollo_Ping ping;
             ping.Clear();
             // Both frames carry sequence 7.
             return s.Encode(ping, 7) + s.Encode(ping, 7);
         }},
        {"a wrong magic number",
         [](FakeServer& s) {
             CQspMarshal_Hollo_Ping ping;
             ping.Clear();
             std::string b = s.Encode(ping);
             b[8] ^= 0x55;
             return b;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A nonzero disconnect time means a prior case dropped the connection, so only the hour's
        // end brings the client back.
        if (m_hollo->GetDisconnectTime() != 0) Tick(3600001);
        else m_hollo->NotifyReloadSettings();
        const int accepted = m_server.Accepted();
        ASSERT_TRUE(RunUntil([&] { return m_server.Accepted() > accepted && m_hollo->GetState() == 1; }));
        ASSERT_TRUE(WaitFrames(2));
        m_server.SendRaw(c.bytes(m_server));
        ExpectDropped();
    }
}

TEST_F(HolloClient, FramesSplitOrJoinedAreAllTakenAndSequencesAreCountedPerConnection) {
    // A Disconnect with reason 300 after the pings shows in the diagnostics only when the
    // client still stood in the login: none of the pings before it dropped the connection.
    auto sentinel = [this](const char* phrase) {
        CQspMarshal_Hollo_Disconnect bye;
        bye.Clear();
        bye.m_dwReason = 300;
        bye.m_cReasonPhrease = phrase;
        return m_server.Encode(bye);
    };
    Login();
    CQspMarshal_Hollo_Ping ping;
    ping.Clear();
    // The first ping carries sequence 9 and the next two take the counter, so the three pings are
    // followed by the sentinel. Sending the stream in pieces of 5 bytes, 20 bytes and the rest
    // cuts frames at arbitrary points.
    const std::string stream =
        m_server.Encode(ping, 9) + m_server.Encode(ping) + m_server.Encode(ping) + sentinel("end");
    m_server.SendRaw(stream.substr(0, 5));
    m_server.SendRaw(stream.substr(5, 20));
    m_server.SendRaw(stream.substr(25));
    ExpectDropped();
    ASSERT_EQ(m_ui.diagnostics.size(), 1u);
    EXPECT_EQ(m_ui.diagnostics[0], "Hollo disconnect failure: end\r\n\r\n");
    Tick(3600001);
    // On the new connection, sequence 9 is taken again without a drop, so sequences used on the
    // earlier connection do not count as repeats.
    Login();
    m_server.SendRaw(m_server.Encode(ping, 9) + sentinel("again"));
    ExpectDropped();
    ASSERT_EQ(m_ui.diagnostics.size(), 2u);
    EXPECT_EQ(m_ui.diagnostics[1], "Hollo disconnect failure: again\r\n\r\n");
}

// The 500-byte file is served in two answers, of 230 and 270 bytes. Each request has to start at
// the bytes received so far and ask for everything left: 500 bytes at offset 0, then 270 at offset
// 230.
TEST_F(HolloClient, DownloadsAULawFileInPiecesIntoTheCache) {
    Login();
    const GUID id = MakeId(7);
    std::vector<uint8_t> file(500);
    for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 13 + 1);
    SendPlayList({[&](CQspMarshal_Hollo_ServerToClient_NotifyPlayListEntry& e) {
        e.m_tFileID = id;
        e.m_tFileGroupID = MakeId(99);
        e.m_dwFileType = 1;
        e.m_dwFileFormat = 0;
        e.m_dwFileSizeInBytes = static_cast<uint32_t>(file.size());
        e.m_dwWeight = 3;
        e.m_dwPlaysRemainingBegin = 2;
    }});
    uint32_t offset = 0;
    const uint32_t pieces[] = {230, 270};
    for (uint32_t piece : pieces) {
        // The next frame after those already seen has to be the next request.
        const size_t n = m_server.Frames().size() + 1;
        ASSERT_TRUE(WaitFrames(n));
        const Received& r = m_server.Frames().back();
        ASSERT_EQ(r.id, CQspMarshal_Hollo_ClientToServer_RequestVOXFileData::kMessageID);
        const auto* req = r.As<CQspMarshal_Hollo_ClientToServer_RequestVOXFileData>();
        EXPECT_EQ(req->m_dwDataOffsetInFile, offset);
        EXPECT_EQ(req->m_dwBytesRequested, file.size() - offset);
        EXPECT_EQ(GuidText(req->m_tFileID), GuidText(id));
        CQspMarshal_Hollo_ServerToClient_NotifyVOXFileData data;
        data.Clear();
        data.m_tRequestID = req->m_tRequestID;
        data.m_pBlob.Assign(file.data() + offset, piece);
        m_server.Send(data);
        offset += piece;
    }
    ASSERT_TRUE(RunUntil([&] { return !m_audio.vox.empty(); }));
    const std::string path = m_cache + "/" + GuidText(id) + ".vox";
    EXPECT_EQ(m_audio.vox[0].path, path);
    EXPECT_EQ(m_audio.vox[0].type, 1u);
    EXPECT_EQ(m_audio.vox[0].weight, 3u);
    EXPECT_EQ(m_audio.vox[0].begin, 2u);
    ASSERT_EQ(m_audio.settings.size(), 1u);
    EXPECT_EQ(m_audio.settings[0], (std::vector<uint32_t>{4, 5, 60, 600}));
    // The cache file is expected to hold 960 bytes: the first 480 u-law bytes decoded to 16-bit
    // linear samples. The .voxtmp name has to be gone once the file is done.
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> expected(480);
    LbULawToLinearBuffer(file.data(), expected.data(), 480);
    ASSERT_EQ(bytes.size(), 960u);
    EXPECT_EQ(std::memcmp(bytes.data(), expected.data(), 960), 0);
    EXPECT_NE(access((m_cache + "/" + GuidText(id) + ".voxtmp").c_str(), F_OK), 0);
    // Every file is present: the client says goodbye and comes back in an hour.
    ExpectDropped();
    // The next login finds the file in the cache without downloading it again.
    Tick(3600001);
    // On the second login the entry carries the same id. The file found in the cache is handed to
    // the audio side again, and no data request appears on this connection.
    Login();
    m_audio.vox.clear();
    SendPlayList({[&](CQspMarshal_Hollo_ServerToClient_NotifyPlayListEntry& e) {
        e.m_tFileID = id;
        e.m_dwFileType = 1;
        e.m_dwFileFormat = 0;
        e.m_dwFileSizeInBytes = static_cast<uint32_t>(file.size());
    }});
    ExpectDropped();
    ASSERT_EQ(m_audio.vox.size(), 1u);
    EXPECT_EQ(m_audio.vox[0].path, path);
    for (const auto& f : m_server.Frames())
        EXPECT_NE(f.id, CQspMarshal_Hollo_ClientToServer_RequestVOXFileData::kMessageID);
}

// Before the play list arrives, the cache holds a .vox for an id the server never lists and a
// .voxtmp. Both have to be removed. With no free space, nothing downloads and every accepted entry
// stays in the list.
TEST_F(HolloClient, PlayListFiltersAndReplacesEntries) {
    Login();
    const std::string stale = m_cache + "/" + GuidText(MakeId(50)) + ".vox";
    const std::string partial = m_cache + "/" + GuidText(MakeId(51)) + ".voxtmp";
    ASSERT_EQ(system(("mkdir -p '" + m_cache + "' && touch '" + stale + "' '" + partial + "'").c_str()), 0);
    m_freeSpace = 0;  // no downloads: the entries stay in the list
    auto entry = [](uint32_t n, uint32_t type, uint32_t format, uint32_t size) {
        return [=](CQspMarshal_Hollo_ServerToClient_NotifyPlayListEntry& e) {
            e.m_tFileID = MakeId(n);
            e.m_dwFileType = type;
            e.m_dwFileFormat = format;
            e.m_dwFileSizeInBytes = size;
        };
    };
    // Bandwidth 20: u-law only. Type 4 is unknown; size 0 removes entry 1.
    SendPlayList({entry(1, 2, 0, 10), entry(2, 1, 0, 10), entry(3, 3, 3, 10), entry(4, 4, 0, 10), entry(1, 2, 0, 0),
                  entry(5, 3, 0, 10)});
    ASSERT_TRUE(RunUntil([&] { return m_hollo->GetPlayList().size() == 2; }));
    ASSERT_TRUE(RunUntil([&] { return access(stale.c_str(), F_OK) != 0; }));
    EXPECT_EQ(GuidText(m_hollo->GetPlayList()[0]->m_tFileID), GuidText(MakeId(5)));
    EXPECT_EQ(GuidText(m_hollo->GetPlayList()[1]->m_tFileID), GuidText(MakeId(2)));
    EXPECT_NE(access(partial.c_str(), F_OK), 0);
    // Even after time passes, no data request goes out while free space is 0.
    Tick(1900);
    m_server.Poll();
    for (const auto& f : m_server.Frames())
        EXPECT_NE(f.id, CQspMarshal_Hollo_ClientToServer_RequestVOXFileData::kMessageID);
}

// With counts of 1, 5 and 1 plays left and a report of 1 begin play and 2 end plays, the report
// frame carries those plays and the group id. The stored setting becomes "0,5,0": 1−1, 5−0, and
// 1−2 held at 0.
TEST_F(HolloClient, ReportsAreSummedAndAnnouncementCountsStored) {
    Login();
    m_freeSpace = 0;
    const GUID id = MakeId(3);
    const std::string key = QspAnnounceSettingKey(id).GetUTF8();
    SendPlayList({[&](CQspMarshal_Hollo_ServerToClient_NotifyPlayListEntry& e) {
        e.m_tFileID = id;
        e.m_tFileGroupID = MakeId(30);
        e.m_dwFileType = 3;
        e.m_dwFileFormat = 0;
        e.m_dwFileSizeInBytes = 100;
        e.m_dwPlaysRemainingBegin = 1;
        e.m_dwPlaysRemainingDuring = 5;
        e.m_dwPlaysRemainingEnd = 1;
        e.m_cMessageText = "Call now\r\nMessageURL1=\"x\"";
        e.m_cMessageURL = "http://example.invalid/ad";
    }});
    ASSERT_TRUE(RunUntil([&] { return m_hollo->GetPlayList().size() == 1; }));
    m_hollo->NotifyReportPlayed(id, 1, 0, 2);
    ASSERT_TRUE(WaitFrames(5));
    const auto* report = m_server.Frames()[4].As<CQspMarshal_Hollo_ClientToServer_RequestReportPlayedFile>();
    ASSERT_EQ(m_server.Frames()[4].id, CQspMarshal_Hollo_ClientToServer_RequestReportPlayedFile::kMessageID);
    EXPECT_EQ(report->m_dwSuccessfulPlaysBegin, 1u);
    EXPECT_EQ(report->m_dwSuccessfulPlaysEnd, 2u);
    EXPECT_EQ(GuidText(report->m_tGroupID), GuidText(MakeId(30)));
    EXPECT_STREQ(QspGetSettingString(key.c_str(), "").GetUTF8(), "0,5,0");

    // Text ad: the server's CR LF cannot start a line of its own.
    m_hollo->NotifyDisplayTextAd(id);
    ASSERT_EQ(m_ui.messages.size(), 1u);
    EXPECT_NE(m_ui.messages[0].find("MessageText1=\"Call nowMessageURL1=\\\"x\\\"\"\r\n"), std::string::npos);
    size_t lines = 0;
    for (size_t at = 0; (at = m_ui.messages[0].find("\r\n", at)) != std::string::npos; at += 2) ++lines;
    EXPECT_EQ(lines, 5u);
    m_hollo->NotifyDisplayTextAd(MakeId(77));
    EXPECT_EQ(m_ui.messages.size(), 1u);

    // Dropped: two reports while idle start a connection at once and go out summed.
    Tick(45001);
    ExpectDropped();
    m_hollo->NotifyReportPlayed(id, 0, 1, 0);
    m_hollo->NotifyReportPlayed(id, 0, 2, 0);
    EXPECT_NE(m_hollo->GetConnectionId(), 0u);
    Login();
    SendPlayList({[&](CQspMarshal_Hollo_ServerToClient_NotifyPlayListEntry& e) {
        e.m_tFileID = id;
        e.m_dwFileType = 3;
        e.m_dwFileFormat = 0;
        e.m_dwFileSizeInBytes = 100;
        e.m_dwPlaysRemainingBegin = 9;
        e.m_dwPlaysRemainingDuring = 9;
        e.m_dwPlaysRemainingEnd = 9;
    }});
    ASSERT_TRUE(WaitFrames(5));
    ASSERT_EQ(m_server.Frames()[4].id, CQspMarshal_Hollo_ClientToServer_RequestReportPlayedFile::kMessageID);
    EXPECT_EQ(
        m_server.Frames()[4].As<CQspMarshal_Hollo_ClientToServer_RequestReportPlayedFile>()->m_dwSuccessfulPlaysDuring,
        3u);
    // The stored counts win over the server's.
    EXPECT_EQ(m_hollo->GetPlayList()[0]->m_dwPlaysRemaining[1], 2u);
    EXPECT_EQ(m_hollo->GetPlayList()[0]->m_dwPlaysRemaining[0], 0u);
}

// The file is 1000 bytes, so 30 × 1000 bytes of free space are needed. 29999 is refused and 30000
// brings the first request.
TEST_F(HolloClient, DownloadWaitsForThirtyTimesTheFileSizeAndIsPacedDuringCalls) {
    Login();
    const GUID id = MakeId(8);
    m_freeSpace = 30 * 1000 - 1;
    // One active line makes the client ask for 400-byte pieces and wait 2000 ms between requests.
    m_hollo->NotifyLinesActive(1);
    SendPlayList({[&](CQspMarshal_Hollo_ServerToClient_NotifyPlayListEntry& e) {
        e.m_tFileID = id;
        e.m_dwFileType = 1;
        e.m_dwFileFormat = 0;
        e.m_dwFileSizeInBytes = 1000;
    }});
    ASSERT_TRUE(RunUntil([&] { return m_hollo->GetPlayList().size() == 1; }));
    Tick(1900);
    m_server.Poll();
    EXPECT_EQ(m_server.Frames().size(), 4u);  // not enough room: nothing asked
    m_freeSpace = 30 * 1000;
    Tick(1900);
    ASSERT_TRUE(WaitFrames(5));
    // first points at the message object held by shared_ptr, so later growth of the frame vector
    // leaves it valid.
    const auto* first = m_server.Frames()[4].As<CQspMarshal_Hollo_ClientToServer_RequestVOXFileData>();
    ASSERT_EQ(m_server.Frames()[4].id, CQspMarshal_Hollo_ClientToServer_RequestVOXFileData::kMessageID);
    EXPECT_EQ(first->m_dwBytesRequested, 400u);  // a u-law piece while a line is active
    std::vector<uint8_t> piece(400, 0x55);
    CQspMarshal_Hollo_ServerToClient_NotifyVOXFileData data;
    data.Clear();
    data.m_tRequestID = first->m_tRequestID;
    data.m_pBlob.Assign(piece.data(), 400);
    m_server.Send(data);
    // The answer is counted before the pacing check below.
    ASSERT_TRUE(RunUntil([&] { return m_hollo->GetPlayList()[0]->m_dwBytesReceived == 400; }));
    // The next piece waits until 2000 ms have passed since the last request.
    Tick(1900);
    m_server.Poll();
    EXPECT_EQ(m_server.Frames().size(), 5u);
    Tick(100);
    ASSERT_TRUE(WaitFrames(6));
    EXPECT_EQ(m_server.Frames()[5].As<CQspMarshal_Hollo_ClientToServer_RequestVOXFileData>()->m_dwDataOffsetInFile,
              400u);
    // Calls over: the rest comes in one piece.
    m_hollo->NotifyLinesActive(0);
    CQspMarshal_Hollo_ServerToClient_NotifyVOXFileData stale;
    stale.Clear();
    stale.m_tRequestID = first->m_tRequestID;  // an answer to an older request changes nothing
    stale.m_pBlob.Assign(piece.data(), 400);
    m_server.Send(stale);
    data.m_tRequestID = m_server.Frames()[5].As<CQspMarshal_Hollo_ClientToServer_RequestVOXFileData>()->m_tRequestID;
    m_server.Send(data);
    ASSERT_TRUE(WaitFrames(7));
    EXPECT_EQ(m_server.Frames()[6].As<CQspMarshal_Hollo_ClientToServer_RequestVOXFileData>()->m_dwDataOffsetInFile,
              800u);
    EXPECT_EQ(m_server.Frames()[6].As<CQspMarshal_Hollo_ClientToServer_RequestVOXFileData>()->m_dwBytesRequested, 200u);
}

// A fresh profile has no cache folder (nor the folders above it): the client makes it, downloads
// into it and hands the file on.
TEST_F(HolloClient, FreshProfileGetsItsCacheFolderAndDownloads) {
    // Points the cache home at a folder that does not exist. The new environment sets no cache
    // folder and no free-space callback, so the client works out its own folder under the cache
    // home and creates it.
    const std::string cacheHome = m_dir + "/fresh/cache-home";
    const char* old = std::getenv("XDG_CACHE_HOME");
    const std::string saved = old != nullptr ? old : "";
    setenv("XDG_CACHE_HOME", cacheHome.c_str(), 1);
    CQspHollo::TEnvironment env;
    env.connectionServer = &m_connections;
    env.connectionSink = &m_events;
    env.now = [this] { return m_now; };
    m_hollo->SetEnvironment(std::move(env));
    Login();
    const GUID id = MakeId(12);
    std::vector<uint8_t> file(320, 0x5A);
    SendPlayList({[&](CQspMarshal_Hollo_ServerToClient_NotifyPlayListEntry& e) {
        e.m_tFileID = id;
        e.m_dwFileType = 1;
        e.m_dwFileFormat = 0;
        e.m_dwFileSizeInBytes = static_cast<uint32_t>(file.size());
    }});
    const bool asked = WaitFrames(5);
    // The variable is restored before the assert below, so a failed wait cannot leave it set for
    // later tests.
    if (old != nullptr) setenv("XDG_CACHE_HOME", saved.c_str(), 1);
    else unsetenv("XDG_CACHE_HOME");
    ASSERT_TRUE(asked);
    const Received& r = m_server.Frames().back();
    ASSERT_EQ(r.id, CQspMarshal_Hollo_ClientToServer_RequestVOXFileData::kMessageID);
    CQspMarshal_Hollo_ServerToClient_NotifyVOXFileData data;
    data.Clear();
    data.m_tRequestID = r.As<CQspMarshal_Hollo_ClientToServer_RequestVOXFileData>()->m_tRequestID;
    data.m_pBlob.Assign(file.data(), static_cast<uint32_t>(file.size()));
    m_server.Send(data);
    ASSERT_TRUE(RunUntil([&] { return !m_audio.vox.empty(); }));
    // The downloaded file has to sit under the new cache home and be readable.
    EXPECT_EQ(m_audio.vox[0].path, cacheHome + "/vantro/Hollo Cache/" + GuidText(id) + ".vox");
    EXPECT_EQ(access(m_audio.vox[0].path.c_str(), R_OK), 0);
}

// A server that lists far more files than a service plays is held to a bounded play list.
TEST_F(HolloClient, PlayListStopsGrowingAtItsCap) {
    // Sends 40 entries beyond QSP_HOLLO_MAX_ENTRIES. Only the first QSP_HOLLO_MAX_ENTRIES ids are
    // kept. Two further entries follow: one replaces id 1000 with size 320, even at the cap; the
    // other, for id 1001, carries a text one character over the limit and is refused, so id 1001
    // keeps size 160.
    Login();
    m_freeSpace = 0;  // nothing downloads: every entry stays listed
    std::vector<std::function<void(CQspMarshal_Hollo_ServerToClient_NotifyPlayListEntry&)>> entries;
    for (uint32_t n = 0; n < QSP_HOLLO_MAX_ENTRIES + 40; ++n) {
        entries.push_back([n](CQspMarshal_Hollo_ServerToClient_NotifyPlayListEntry& e) {
            e.m_tFileID = MakeId(1000 + n);
            e.m_dwFileType = 1;
            e.m_dwFileFormat = 0;
            e.m_dwFileSizeInBytes = 160;
        });
    }
    // An entry already listed is still replaced, and an oversized text is refused.
    entries.push_back([](CQspMarshal_Hollo_ServerToClient_NotifyPlayListEntry& e) {
        e.m_tFileID = MakeId(1000);
        e.m_dwFileType = 1;
        e.m_dwFileFormat = 0;
        e.m_dwFileSizeInBytes = 320;
    });
    entries.push_back([](CQspMarshal_Hollo_ServerToClient_NotifyPlayListEntry& e) {
        e.m_tFileID = MakeId(1001);
        e.m_dwFileType = 1;
        e.m_dwFileFormat = 0;
        e.m_dwFileSizeInBytes = 480;
        e.m_cMessageText = std::string(QSP_HOLLO_MAX_TEXT_LENGTH + 1, 'x').c_str();
    });
    SendPlayList(entries);
    // The replacement comes last: once it is in, the whole list has been taken.
    ASSERT_TRUE(RunUntil([&] {
        for (const auto& e : m_hollo->GetPlayList())
            if (e->m_tFileID.Data1 == 1000 && e->m_dwFileSize == 320) return true;
        return false;
    }));
    Tick(1900);
    m_server.Poll();
    EXPECT_EQ(m_hollo->GetPlayList().size(), QSP_HOLLO_MAX_ENTRIES);
    size_t found = 0;
    for (const auto& e : m_hollo->GetPlayList()) {
        if (GuidText(e->m_tFileID) == GuidText(MakeId(1000))) {
            EXPECT_EQ(e->m_dwFileSize, 320u);
            ++found;
        }
        if (GuidText(e->m_tFileID) == GuidText(MakeId(1001))) {
            EXPECT_EQ(e->m_dwFileSize, 160u);
        }
        // No id past the cap made it into the list.
        EXPECT_LT(e->m_tFileID.Data1, 1000u + QSP_HOLLO_MAX_ENTRIES);
    }
    EXPECT_EQ(found, 1u);
}

// Files that shrink one after the other each pass the thirty-times check; the cache as a whole
// still keeps to its share of a small volume.
TEST_F(HolloClient, CacheKeepsToItsShareOfTheVolume) {
    // Free space is reported as this 1 MiB volume minus what the cache folder holds, so each
    // download shrinks the space seen by the next check. The first file, of 16000 bytes, needs
    // 480000 bytes free.
    constexpr uint64_t kVolume = 1u << 20;
    auto cacheBytes = [this] {
        uint64_t total = 0;
        std::error_code error;
        // The error_code form stops the loop instead of throwing when the folder is missing or
        // unreadable.
        for (std::filesystem::directory_iterator it(m_cache, error), end; !error && it != end; it.increment(error))
            total += it->file_size();
        return total;
    };
    CQspHollo::TEnvironment env;
    env.connectionServer = &m_connections;
    env.connectionSink = &m_events;
    env.now = [this] { return m_now; };
    env.cacheFolder = m_cache.c_str();
    env.freeSpace = [&](const char*, uint64_t* free) {
        const uint64_t used = cacheBytes();
        *free = used < kVolume ? kVolume - used : 0;
        return true;
    };
    m_hollo->SetEnvironment(std::move(env));
    Login();
    std::vector<std::function<void(CQspMarshal_Hollo_ServerToClient_NotifyPlayListEntry&)>> entries;
    // Sizes run from 16000 down to 1250 in steps of 250. Weights fall as sizes fall, so the client
    // takes the largest file first.
    for (uint32_t n = 0; n < 60; ++n) {
        entries.push_back([n](CQspMarshal_Hollo_ServerToClient_NotifyPlayListEntry& e) {
            e.m_tFileID = MakeId(2000 + n);
            e.m_dwFileType = 1;
            e.m_dwFileFormat = 0;
            e.m_dwFileSizeInBytes = 16000 - n * 250;
            e.m_dwWeight = 100 - n;  // the biggest first
        });
    }
    SendPlayList(entries);
    ASSERT_TRUE(WaitFrames(5));
    std::vector<uint8_t> bytes(16000, 0x33);
    int served = 0;
    // Serves each request with exactly the bytes asked for. The loop stops when no new request
    // comes: a different frame (such as the Disconnect), a closed peer, or a first entry that is
    // neither requested nor complete. seen is one lower on the first pass because WaitFrames(5)
    // already took the first request.
    for (bool first = true;; first = false) {
        const size_t seen = m_server.Frames().size() - (first ? 1 : 0);
        ASSERT_TRUE(RunUntil([&] {
            const auto& list = m_hollo->GetPlayList();
            return m_server.Frames().size() > seen || m_server.PeerClosed() ||
                   (!list.empty() && !list.front()->m_bRequestOutstanding && !list.front()->IsComplete());
        }));
        if (m_server.Frames().size() == seen ||
            m_server.Frames().back().id != CQspMarshal_Hollo_ClientToServer_RequestVOXFileData::kMessageID)
            break;
        const auto* request = m_server.Frames().back().As<CQspMarshal_Hollo_ClientToServer_RequestVOXFileData>();
        CQspMarshal_Hollo_ServerToClient_NotifyVOXFileData data;
        data.Clear();
        data.m_tRequestID = request->m_tRequestID;
        data.m_pBlob.Assign(bytes.data(), request->m_dwBytesRequested);
        m_server.Send(data);
        // The bound keeps a client that never stops asking from looping forever.
        ASSERT_LT(++served, 100);
    }
    EXPECT_GT(served, 0);
    // After all the downloads, the cache has to stay within the volume divided by
    // QSP_HOLLO_CACHE_SHARE_DIVISOR, even though each file passed the thirty-times check on its
    // own.
    EXPECT_LE(cacheBytes(), kVolume / QSP_HOLLO_CACHE_SHARE_DIVISOR);
}
