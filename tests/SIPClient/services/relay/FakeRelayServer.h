/*
 * Simulates a relay server for the tests, on loopback. Each Service() call polls the listening
 * socket, the client connection, the redirect socket and every granted UDP socket. Client bytes
 * collect in a buffer until ParseFrames can cut whole frames from it; each frame is recorded in
 * `frames` and then handed to Answer, which replies. Login sets the two frame keys, and from then
 * on Encode and ReadFrame cipher with them. CloseClient resets all per-connection state, so a new
 * accept starts a fresh login. ForwardingRelayThread owns one relay and calls Service in a loop
 * until it is destroyed.
 */
#pragma once
// A relay server written for the tests, on loopback: one listening TCP socket, one client at
// a time, driven by Service() from one thread (the test's, or a thread of its own). It logs
// the client in the way the client expects; the behaviour fields make it misbehave.
//
// By default it grants made-up ports and only records what the client relays. With
// `forward` set it is a working relay: every granted port is a real UDP socket on
// loopback, packets the client sends from a port leave from that socket, and datagrams
// that reach it go back to the client. With `udpRedirect` set it also has a real redirect
// socket and answers the redirect check and the bind test; after the client asks for it,
// packets for the client travel as datagrams.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Lb/LbNet/CLbIpAddress.h"
#include "Lb/LbUtils/CLbMarshal.h"
#include "SIPClient/services/messages/CQspServiceFrameReader.h"
#include "SIPClient/services/messages/QspBurrowsMessages.h"
#include "SIPClient/services/relay/CQspBurrowsSession.h"

namespace relaytest {

constexpr uint32_t kLoopback = 0x7F000001u;

using MessagePtr = std::shared_ptr<CQspMarshalMessage>;
// Wraps a decoded message so the last owner calls Release() on it rather than delete; a null
// pointer gives an empty owner whose deleter does nothing.
inline MessagePtr Own(CQspMarshalMessage* m) {
    return MessagePtr(m, [](CQspMarshalMessage* p) {
        if (p != nullptr) p->Release();
    });
}
template <class T>
T* As(const MessagePtr& m) {
    return static_cast<T*>(m.get());
}

// One decoded frame as it arrived, with the sequence and cipher flag read from its header;
// `message` keeps the decoded body alive.
struct Frame {
    uint32_t id = 0;
    uint32_t sequence = 0;
    bool enciphered = false;
    MessagePtr message;
};

class FakeRelay {
public:
    FakeRelay() {
        // Binding to port 0 lets the kernel pick a free port; m_port reads the chosen port back so
        // Address() can name it.
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = Loopback(0);
        bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(m_listen, 4);
        m_port = LocalPort(m_listen);
    }
    ~FakeRelay() {
        // CloseClient also closes every granted UDP socket, so none outlive the relay.
        CloseClient();
        close(m_listen);
        if (m_redirect >= 0) close(m_redirect);
    }
    FakeRelay(const FakeRelay&) = delete;
    FakeRelay& operator=(const FakeRelay&) = delete;

    CLbIpAddress Address() const { return CLbIpAddress(kLoopback, m_port); }

    // Opens the redirect socket; its port becomes the one the Ready names.
    void OpenRedirect() {
        // Calling it twice keeps the first socket; it overwrites any preset redirectPort with the
        // real bound port.
        if (m_redirect >= 0) return;
        m_redirect = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = Loopback(0);
        bind(m_redirect, reinterpret_cast<sockaddr*>(&a), sizeof a);
        redirectPort = LocalPort(m_redirect);
    }

    // Polls once (up to `ms`): accepts, reads and answers.
    void Service(int ms) {
        std::vector<pollfd> p;
        // Slots 0, 1 and 2 are always the listener, client and redirect socket; poll ignores
        // negative descriptors, so an absent client or redirect keeps its slot without being
        // watched.
        p.push_back({m_listen, POLLIN, 0});
        p.push_back({m_client, POLLIN, 0});
        p.push_back({m_redirect, POLLIN, 0});
        for (const auto& [port, fd] : m_granted) p.push_back({fd, POLLIN, 0});
        // A timeout or a poll error does nothing this round.
        if (poll(p.data(), p.size(), ms) <= 0) return;
        if (p[0].revents & POLLIN) {
            const int fd = accept(m_listen, nullptr, nullptr);
            if (fd >= 0) {
                // A new connection replaces the current one, and CloseClient drops the old
                // connection's keys, buffer and granted sockets.
                CloseClient();
                m_client = fd;
                ++accepted;
                OnAccept();
            }
        }
        // The fd check is needed because an accept just above may have replaced m_client, and
        // p[1].revents then belongs to the old, closed descriptor.
        if (m_client >= 0 && m_client == p[1].fd && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            char chunk[65536];
            const ssize_t got = recv(m_client, chunk, sizeof chunk, 0);
            // recv returns 0 when the client closes its end; either that or an error counts as a
            // client close.
            if (got <= 0) {
                CloseClient();
                ++clientClosed;
                return;
            }
            m_in.append(chunk, static_cast<size_t>(got));
            ParseFrames();
        }
        if (m_redirect >= 0 && (p[2].revents & POLLIN)) ReadRedirect();
        // Entries from slot 3 onward are the granted sockets, in port order.
        for (size_t i = 3; i < p.size(); ++i)
            if (p[i].revents & POLLIN) ReadGranted(p[i].fd);
    }

    void Send(CQspMarshalMessage* message, uint32_t sequence = 0) { SendRaw(Encode(message, sequence)); }
    std::string Encode(CQspMarshalMessage* message, uint32_t sequence = 0) {
        // Sequence 0 means "next": m_sequence starts at 1, so the first automatic frame after a
        // connect carries 2, the next 3, and so on.
        if (sequence == 0) sequence = ++m_sequence;
        uint8_t* frame = nullptr;
        uint32_t length = 0;
        // Frames go out plain until login has set m_sendKey, even when cipherMode is nonzero.
        const bool cipher = cipherMode != 0 && !m_sendKey.empty();
        EXPECT_TRUE(LbMarshalEncode(message, &frame, &length, sequence, cipher ? cipherMode : 0, m_sendKey.c_str()));
        std::string bytes(reinterpret_cast<char*>(frame), length);
        // The encoded buffer is freed here once it has been copied into the string.
        delete[] frame;
        return bytes;
    }
    void SendRaw(const std::string& bytes) {
        if (m_client >= 0) ::send(m_client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    void CloseClient() {
        if (m_client >= 0) close(m_client);
        m_client = -1;
        m_in.clear();
        m_receiveKey.clear();
        m_sendKey.clear();
        // Resetting the counters and keys makes the next connection log in from scratch.
        // m_nextPair is not reset, so fake pair ports keep rising across reconnects.
        m_sequence = 1;
        for (const auto& [port, fd] : m_granted) close(fd);
        m_granted.clear();
        m_udpForward = false;
    }
    bool HasClient() const { return m_client >= 0; }
    std::vector<uint32_t> Ids() const {
        std::vector<uint32_t> ids;
        for (const Frame& f : frames) ids.push_back(f.id);
        return ids;
    }
    size_t GrantedSockets() const { return m_granted.size(); }
    // The port granted for SIP, 0 before one (readable from another thread).
    uint16_t SIPPort() const { return m_sipPort; }

    // Behaviour.
    std::string password;
    // A value of 0 means no challenge blob and no digest check, so both keys stay empty and every
    // frame travels plain.
    uint32_t algorithm = 1;
    // Used only once m_sendKey is set; see Encode.
    uint32_t cipherMode = 0;
    bool closeOnAccept = false;
    int replyExtraBytes = 0;  // appended to the server's challenge reply
    // Flips one bit of the server's digest so the client's check of the server fails.
    bool replyWrongDigest = false;
    bool ignoreHello = false;  // the login stalls after the Version
    // Default session id sent in the Ready.
    GUID sessionID{0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
    uint16_t redirectPort = 40123;
    // Sent in the Ready as the server's external address.
    uint32_t externalIP = 0x0A000001;
    bool forward = false;
    // What it saw.
    std::vector<Frame> frames;     // over TCP
    std::vector<Frame> datagrams;  // at the redirect socket
    int accepted = 0;
    int clientClosed = 0;
    std::string clientChallenge;
    // Forwarded packets, by kind of port (readable from another thread).
    std::atomic<int> sipOut{0}, sipIn{0}, rtpOut{0}, rtpIn{0};

private:
    static sockaddr_in Loopback(uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(kLoopback);
        a.sin_port = htons(port);
        return a;
    }
    static uint16_t LocalPort(int fd) {
        sockaddr_in a{};
        socklen_t n = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        return ntohs(a.sin_port);
    }
    static int BindUdp(uint16_t port) {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = Loopback(port);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    void OnAccept() {
        // The Version is built before the closeOnAccept check, so with that flag set the client is
        // accepted and counted, then dropped at once without it.
        CQspMarshal_Burrows_Version v;
        v.Clear();
        v.m_byProtocolMajor = 1;
        if (closeOnAccept) {
            CloseClient();
            return;
        }
        Send(&v);
    }
    bool ReadFrame(const uint8_t* data, size_t length, Frame* f, uint32_t* frameLength) {
        CQspServiceFrameReader reader;
        const auto r = reader.Parse(data, length);
        // An incomplete frame is not a failure: ParseFrames leaves the bytes buffered for the next
        // recv.
        if (r == CQspServiceFrameReader::eIncomplete) return false;
        EXPECT_EQ(r, CQspServiceFrameReader::eFrame);
        if (r != CQspServiceFrameReader::eFrame) return false;
        // Before login the receive key is empty, which is how unciphered login frames are read.
        EXPECT_TRUE(reader.OpenPayload(m_receiveKey.c_str())) << reader.GetReason();
        *f = Frame{reader.GetMessageID(), reader.GetSequence(), reader.IsEnciphered(),
                   Own(QspCreateBurrowsMessage(reader.GetMessageID()))};
        EXPECT_NE(f->message, nullptr);
        if (f->message == nullptr) return false;
        EXPECT_TRUE(reader.ReadMessage(f->message.get())) << reader.GetReason();
        *frameLength = reader.GetFrameLength();
        return true;
    }
    void ParseFrames() {
        // Stops once the client is closed; otherwise drains every whole frame already buffered.
        while (m_client >= 0) {
            Frame f;
            uint32_t length = 0;
            if (!ReadFrame(reinterpret_cast<const uint8_t*>(m_in.data()), m_in.size(), &f, &length)) return;
            // Only the consumed frame is erased, so a partial frame that follows stays for the
            // next round.
            m_in.erase(0, length);
            // The frame is recorded before Answer runs, so tests see it whatever the reply does.
            frames.push_back(f);
            Answer(f);
        }
    }
    void ReadRedirect() {
        uint8_t buffer[65536];
        sockaddr_in from{};
        socklen_t n = sizeof from;
        const ssize_t got = recvfrom(m_redirect, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &n);
        if (got <= 0) return;
        Frame f;
        uint32_t length = 0;
        // Each datagram must hold one whole frame; a short or bad one is dropped here.
        if (!ReadFrame(buffer, static_cast<size_t>(got), &f, &length)) return;
        datagrams.push_back(f);
        if (f.id == CQspMarshal_Burrows_ClientToServer_RequestTestUDPRedirectPortCheck::kMessageID) {
            CQspMarshal_Burrows_ServerToClient_ReplyTestUDPRedirectPortCheck reply;
            reply.Clear();
            // The reply reports the sender's address as the redirect socket saw it, and it is sent
            // over the TCP connection.
            reply.m_dwSourceIPAddress = ntohl(from.sin_addr.s_addr);
            reply.m_wSourcePort = ntohs(from.sin_port);
            reply.m_tTestGUID =
                As<CQspMarshal_Burrows_ClientToServer_RequestTestUDPRedirectPortCheck>(f.message)->m_tTestGUID;
            Send(&reply);
        } else if (f.id == CQspMarshal_Burrows_ClientToServer_RequestSendPacket::kMessageID) {
            Forward(*As<CQspMarshal_Burrows_ClientToServer_RequestSendPacket>(f.message));
        }
    }
    // A packet the client relays: out of the granted socket it names.
    void Forward(const CQspMarshal_Burrows_ClientToServer_RequestSendPacket& p) {
        const auto granted = m_granted.find(p.m_wSendFromPort);
        // Packets are only recorded, not sent, unless forwarding is on, the named source port is
        // one this relay granted, and there is payload.
        if (!forward || granted == m_granted.end() || p.m_pPacket.m_pData == nullptr) return;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(p.m_dwDestinationIP);
        to.sin_port = htons(p.m_wDestinationPort);
        sendto(granted->second, p.m_pPacket.m_pData, p.m_pPacket.m_dwLength, 0, reinterpret_cast<sockaddr*>(&to),
               sizeof to);
        (p.m_wSendFromPort == m_sipPort ? sipOut : rtpOut)++;
    }
    // A datagram reached a granted port: to the client, by TCP or by datagram.
    void ReadGranted(int fd) {
        uint8_t buffer[65536];
        sockaddr_in from{};
        socklen_t n = sizeof from;
        const ssize_t got = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &n);
        // With no client connected, the datagram is read and dropped so it does not keep the
        // socket readable.
        if (got <= 0 || m_client < 0) return;
        const uint16_t port = LocalPort(fd);
        CQspMarshal_Burrows_ServerToClient_NotifyPacketArrived p;
        p.Clear();
        p.m_wReceivedOnPort = port;
        p.m_dwSourceIP = ntohl(from.sin_addr.s_addr);
        p.m_wSourcePort = ntohs(from.sin_port);
        p.m_pPacket.Assign(buffer, static_cast<uint32_t>(got));
        // Once the client has turned on forwarding over UDP, arrivals go as encoded datagrams from
        // the redirect socket to the address from the bind request; Encode still uses the TCP
        // sequence counter.
        if (m_udpForward && m_redirect >= 0) {
            const std::string frame = Encode(&p);
            sendto(m_redirect, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&m_clientUDP),
                   sizeof m_clientUDP);
        } else {
            Send(&p);
        }
        (port == m_sipPort ? sipIn : rtpIn)++;
    }
    // A port, or an even-based pair, of real sockets on loopback.
    uint16_t Grant(bool pair) {
        // The kernel picks the first port, so a pair needs an even base whose odd neighbour is
        // also free. For example, base 50001 is closed and retried, while base 50000 also binds
        // 50001. After 64 failed attempts it returns 0, and 0 is sent as the granted base.
        for (int attempt = 0; attempt < 64; ++attempt) {
            const int first = BindUdp(0);
            if (first < 0) continue;
            const uint16_t base = LocalPort(first);
            if (!pair) {
                m_granted[base] = first;
                return base;
            }
            const int second = base % 2 == 0 && base < 65535 ? BindUdp(static_cast<uint16_t>(base + 1)) : -1;
            if (second < 0) {
                close(first);
                continue;
            }
            m_granted[base] = first;
            m_granted[static_cast<uint16_t>(base + 1)] = second;
            return base;
        }
        return 0;
    }
    void Release(uint16_t port) {
        // Closes the port and its odd neighbour if both were granted. When the port is the SIP
        // port, the loop stops after it, so a pair whose base sits just above the SIP port stays
        // open.
        for (uint16_t p : {port, static_cast<uint16_t>(port + 1)}) {
            const auto granted = m_granted.find(p);
            if (granted == m_granted.end()) continue;
            close(granted->second);
            m_granted.erase(granted);
            if (p == m_sipPort) break;
        }
    }
    void Answer(const Frame& f) {
        switch (f.id) {
        case CQspMarshal_Burrows_ClientToServer_Hello::kMessageID: {
            if (ignoreHello) break;
            const auto* hello = As<CQspMarshal_Burrows_ClientToServer_Hello>(f.message);
            // The client's challenge is kept so the later ChallengeReply can prove the server
            // knows the password too.
            clientChallenge.assign(reinterpret_cast<const char*>(hello->m_pChallengeBlob.m_pData),
                                   hello->m_pChallengeBlob.m_dwLength);
            CQspMarshal_Burrows_ServerToClient_Challenge c;
            c.Clear();
            c.m_dwAlgorithm = algorithm;
            if (algorithm != 0) c.m_pChallengeBlob.Assign(m_challenge.data(), m_challenge.size());
            Send(&c);
            break;
        }
        case CQspMarshal_Burrows_ChallengeReply::kMessageID: {
            const auto* reply = As<CQspMarshal_Burrows_ChallengeReply>(f.message);
            CQspMarshal_Burrows_ChallengeReply mine;
            mine.Clear();
            if (algorithm != 0) {
                // The client proves it knows the password, and gives its frame key.
                const std::string expect = QspBurrowsDigest(algorithm, m_challenge, password);
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply->m_pReplyChallengeBlob.m_pData),
                                      reply->m_pReplyChallengeBlob.m_dwLength),
                          expect);
                // The receive key comes from the session key the client sent, digested with the
                // password and hex-encoded; incoming frames are opened with it from here on.
                m_receiveKey =
                    QspBurrowsHex(QspBurrowsDigest(algorithm, reply->m_cSessionEncryptionKey.GetUTF8(), password));
                std::string digest = QspBurrowsDigest(algorithm, clientChallenge, password);
                if (replyWrongDigest) digest[0] ^= 1;
                // Padding with replyExtraBytes makes the digest longer than the client expects.
                digest.append(static_cast<size_t>(replyExtraBytes), 'x');
                mine.m_pReplyChallengeBlob.Assign(digest.data(), digest.size());
                mine.m_cSessionEncryptionKey = "server-key-0123456789";
            }
            Send(&mine);
            // m_sendKey is set only after Send, so this reply itself still goes out plain and only
            // the frames after it are ciphered.
            if (algorithm != 0)
                m_sendKey = QspBurrowsHex(QspBurrowsDigest(algorithm, "server-key-0123456789", password));
            break;
        }
        case CQspMarshal_Burrows_ClientToServer_RequestSinglePort::kMessageID:
        case CQspMarshal_Burrows_ClientToServer_RequestEvenBasedPortPair::kMessageID: {
            const bool single = f.id == CQspMarshal_Burrows_ClientToServer_RequestSinglePort::kMessageID;
            // Both request kinds start with their request id.
            const GUID id =
                single ? As<CQspMarshal_Burrows_ClientToServer_RequestSinglePort>(f.message)->m_tRequestID
                       : As<CQspMarshal_Burrows_ClientToServer_RequestEvenBasedPortPair>(f.message)->m_tRequestID;
            CQspMarshal_Burrows_ServerToClient_ReplyPortRequest grant;
            grant.Clear();
            grant.m_tOriginalRequestID = id;
            // Forwarding grants real sockets, and a single port is taken to be the SIP port.
            // Otherwise singles always get 41000 and pairs get 42000, 42002 and so on, with no
            // sockets behind them.
            if (forward) {
                grant.m_wPortBase = Grant(!single);
                if (single) m_sipPort = grant.m_wPortBase;
            } else {
                grant.m_wPortBase = single ? 41000 : m_nextPair;
                if (!single) m_nextPair += 2;
            }
            Send(&grant);
            break;
        }
        case CQspMarshal_Burrows_ClientToServer_RequestClosePort::kMessageID:
            Release(As<CQspMarshal_Burrows_ClientToServer_RequestClosePort>(f.message)->m_wPort);
            break;
        case CQspMarshal_Burrows_ClientToServer_RequestSendPacket::kMessageID:
            Forward(*As<CQspMarshal_Burrows_ClientToServer_RequestSendPacket>(f.message));
            break;
        case CQspMarshal_Burrows_ClientToServer_RequestBindRedirectPortUDPToIP::kMessageID: {
            const auto* bind = As<CQspMarshal_Burrows_ClientToServer_RequestBindRedirectPortUDPToIP>(f.message);
            // Records where datagrams for the client go: the bind test reply and, after the
            // forward request, arriving packets.
            m_clientUDP = sockaddr_in{};
            m_clientUDP.sin_family = AF_INET;
            m_clientUDP.sin_addr.s_addr = htonl(bind->m_dwOnlyAllowFromIPAddress);
            m_clientUDP.sin_port = htons(bind->m_wOnlyAllowFromPort);
            break;
        }
        case CQspMarshal_Burrows_ClientToServer_RequestBindTestUDPRedirectPortReply::kMessageID: {
            // Without a redirect socket the test request gets no answer.
            if (m_redirect < 0) break;
            CQspMarshal_Burrows_ServerToClient_ReplyBindTestUDPRedirectPortReply reply;
            reply.Clear();
            reply.m_tTestGUID =
                As<CQspMarshal_Burrows_ClientToServer_RequestBindTestUDPRedirectPortReply>(f.message)->m_tTestGUID;
            const std::string frame = Encode(&reply);
            sendto(m_redirect, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&m_clientUDP),
                   sizeof m_clientUDP);
            break;
        }
        case CQspMarshal_Burrows_ClientToServer_RequestBindUDPRedirectPortPacketForward::kMessageID:
            // Only switches the path for later arrivals in ReadGranted; CloseClient turns it off
            // again.
            m_udpForward = true;
            break;
        case CQspMarshal_Burrows_ClientToServer_Ready::kMessageID: {
            CQspMarshal_Burrows_ServerToClient_Ready r;
            r.Clear();
            r.m_dwServerExternalIPAddress = externalIP;
            // Every Ready starts a new session with the configured id, external address and
            // redirect port.
            r.m_bStartNewSession = 1;
            r.m_tServerAssignedSessionID = sessionID;
            r.m_wServerAssignedUDPRedirectPort = redirectPort;
            Send(&r);
            break;
        }
        default:
            break;
        }
    }

    int m_listen = -1;
    int m_client = -1;
    int m_redirect = -1;
    uint16_t m_port = 0;
    std::string m_in;
    std::string m_challenge = "server-challenge-text";
    std::string m_receiveKey;
    std::string m_sendKey;
    uint32_t m_sequence = 1;
    uint16_t m_nextPair = 42000;
    // Atomic because SIPPort() may be read from another thread while Service writes it.
    std::atomic<uint16_t> m_sipPort{0};
    // Maps each granted port to its UDP descriptor; Forward looks up the source port here, and
    // ReadGranted is given the descriptor.
    std::map<uint16_t, int> m_granted;
    // Zero until the client sends a bind request.
    sockaddr_in m_clientUDP{};
    bool m_udpForward = false;
};

// A working relay serving on a thread of its own, for a whole phone to log in to: packets go
// inside the TCP connection. `configure` sets further fields before the thread starts.
class ForwardingRelayThread {
public:
    explicit ForwardingRelayThread(const std::function<void(FakeRelay&)>& configure = {}) {
        // Defaults are set before `configure` runs, so the callback can override any of them
        // before the thread starts.
        relay.forward = true;
        relay.externalIP = kLoopback;
        // With redirect port 0 in the Ready, packets stay inside the TCP connection.
        relay.redirectPort = 0;
        relay.password = "relay secret";
        if (configure) configure(relay);
        // The 20 ms poll timeout bounds how long the thread takes to notice m_stop.
        m_thread = std::thread([this] {
            while (!m_stop) relay.Service(20);
        });
    }
    ~ForwardingRelayThread() {
        // The thread is joined in the destructor body, before the members are destroyed, so
        // Service never runs on a destroyed relay.
        m_stop = true;
        m_thread.join();
    }
    ForwardingRelayThread(const ForwardingRelayThread&) = delete;
    ForwardingRelayThread& operator=(const ForwardingRelayThread&) = delete;
    FakeRelay relay;

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace relaytest
