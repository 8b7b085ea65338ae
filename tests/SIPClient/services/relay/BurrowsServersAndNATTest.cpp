// Where the relay client looks for servers (SRV through a fake DNS server on loopback,
// else the host itself) and its NAT policy table.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SIPClient/services/relay/QspBurrowsNATDecision.h"
#include "SIPClient/services/relay/QspBurrowsServers.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Appends big-endian, as DNS fields go on the wire; Put32 is two Put16 calls, high half first.
void Put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
void Put32(Bytes& b, uint32_t v) {
    Put16(b, static_cast<uint16_t>(v >> 16));
    Put16(b, static_cast<uint16_t>(v));
}
// Encodes a dotted name as length-prefixed labels and a closing zero, so "a.relay.test" becomes 1
// a 5 relay 4 test 0; an empty name is the lone zero.
Bytes Name(const std::string& name) {
    Bytes out;
    size_t start = 0;
    while (start < name.size()) {
        size_t end = name.find('.', start);
        if (end == std::string::npos) end = name.size();
        out.push_back(static_cast<uint8_t>(end - start));
        out.insert(out.end(), name.begin() + static_cast<long>(start), name.begin() + static_cast<long>(end));
        start = end + 1;
    }
    out.push_back(0);
    return out;
}

// Answers every query with two SRV records (ports 7001 at priority 20 and 7002 at
// priority 10) and the addresses of their targets; records the question names.
class FakeDns {
public:
    // Binds UDP on loopback port 0 so the system picks a free port, reads it back with getsockname
    // for Servers, and starts the answering thread only after m_port is set.
    FakeDns() {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &n);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { Run(); });
    }
    // Run polls in 10 ms steps, so it notices m_stop promptly; the socket closes only after the
    // join, so the thread never uses a closed descriptor.
    ~FakeDns() {
        m_stop = true;
        m_thread.join();
        close(m_fd);
    }
    CLbIpAddressList Servers() const {
        CLbIpAddressList list;
        list.AddTail(CLbIpAddress(INADDR_LOOPBACK, m_port));
        return list;
    }
    // The server thread writes m_lastName, so reading it takes the same mutex.
    std::string LastName() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_lastName;
    }

private:
    void Run() {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0) continue;
            uint8_t buf[1500];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            // Anything shorter than the 12-byte DNS header is ignored.
            if (n < 12) continue;
            Bytes r(buf, buf + n);
            std::string name;
            // Reads the question's labels after the header, each followed by a dot, so the
            // recorded name ends in a dot as the test expects.
            for (size_t i = 12; i < r.size() && r[i] != 0; i += r[i] + 1u)
                name += std::string(reinterpret_cast<char*>(&r[i + 1]), r[i]) + ".";
            {
                std::lock_guard<std::mutex> guard(m_mutex);
                m_lastName = name;
            }
            // The reply is the query with its header changed and records appended, so the question
            // stays in place: response flags with no error, two answers, no authority records, two
            // additional records.
            r[2] = 0x81;
            r[3] = 0x80;
            r[6] = 0, r[7] = 2, r[8] = 0, r[9] = 0, r[10] = 0, r[11] = 2;
            // 0xC0 0x0C points back to the question name at offset 12; then type 33 (SRV), class
            // 1, TTL 300, and a data length of 6 plus the target for priority, weight 0, port and
            // target.
            auto srv = [&](uint16_t priority, uint16_t port, const char* target) {
                r.push_back(0xC0);
                r.push_back(12);
                Put16(r, 33);
                Put16(r, 1);
                Put32(r, 300);
                const Bytes t = Name(target);
                Put16(r, static_cast<uint16_t>(6 + t.size()));
                Put16(r, priority);
                Put16(r, 0);
                Put16(r, port);
                r.insert(r.end(), t.begin(), t.end());
            };
            // An additional A record for the target: type 1, class 1, TTL 300, four address bytes.
            auto a = [&](const char* target, uint32_t address) {
                const Bytes t = Name(target);
                r.insert(r.end(), t.begin(), t.end());
                Put16(r, 1);
                Put16(r, 1);
                Put32(r, 300);
                Put16(r, 4);
                Put32(r, address);
            };
            srv(20, 7001, "b.relay.test");
            srv(10, 7002, "a.relay.test");
            a("b.relay.test", 0x0A000002);
            a("a.relay.test", 0x0A000001);
            sendto(m_fd, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }
    std::mutex m_mutex;
    std::string m_lastName;
    int m_fd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The address strings with their ports, as the expectations show.
std::vector<std::string> Texts(const std::vector<CLbIpAddress>& list) {
    std::vector<std::string> out;
    for (const CLbIpAddress& a : list) out.push_back(a.GetAddressString(true).GetUTF8());
    return out;
}

TEST(BurrowsServers, SRVRecordsGiveTheServersInPriorityOrder) {
    FakeDns dns;
    const auto servers = QspResolveBurrowsServers("relays-srv.example.test", dns.Servers());
    // The resolver asks for the _burrows._tcp name under the given host.
    EXPECT_EQ(dns.LastName(), "_burrows._tcp.relays-srv.example.test.");
    EXPECT_EQ(Texts(servers), (std::vector<std::string>{"10.0.0.1:7002", "10.0.0.2:7001"}));
}

TEST(BurrowsServers, AHostWithoutSRVIsUsedOnTheRelayPortUnlessItNamesOne) {
    const CLbIpAddressList noDns;
    // Without DNS servers a literal address is used as it stands: on the relay port 13838 when it
    // names none, on its own port when it does; an empty or null host gives no servers.
    EXPECT_EQ(Texts(QspResolveBurrowsServers("127.0.0.1", noDns)), std::vector<std::string>{"127.0.0.1:13838"});
    EXPECT_EQ(Texts(QspResolveBurrowsServers("127.0.0.1:4000", noDns)), std::vector<std::string>{"127.0.0.1:4000"});
    EXPECT_TRUE(QspResolveBurrowsServers("", noDns).empty());
    EXPECT_TRUE(QspResolveBurrowsServers(nullptr, noDns).empty());
}

// ---- the NAT policy ----

struct NATCase {
    uint32_t discovered;
    bool haveServers;
    int32_t use;
    int32_t forceRTP;
    uint32_t expected;
};

TEST(BurrowsNATDecision, Table) {
    // Rows are the discovered type, whether servers exist, the use setting, the force setting and
    // the expected type; the row comments name the settings.
    const NATCase cases[] = {
        // Automatic use, SIP-only forced: relay SIP behind the hard NATs, SIP and RTP where A applies.
        {3, true, -1, 0, 8},
        {2, true, -1, 0, 9},
        {1, true, -1, 0, 1},
        {0, true, -1, -1, 0},
        {5, true, -1, -1, 9},
        {8, true, -1, 1, 9},
        {6, true, -1, -1, 9},
        {14, true, -1, 0, 8},
        {7, true, -1, 5, 7},  // an unknown force setting leaves the type
        {2, true, -1, 5, 2},
        // Always: even an open network is relayed.
        {0, true, 1, -1, 9},
        {1, true, 1, 0, 9},
        {3, true, 1, 0, 8},
        {3, true, 1, 1, 9},
        // Never, unknown use settings, types beyond the table, no servers.
        {3, true, 0, -1, 3},
        {3, true, 2, -1, 3},
        {15, true, 1, -1, 15},
        {3, false, 1, -1, 3},
        {2, false, -1, -1, 2},
    };
    for (const NATCase& c : cases) {
        // A failing row prints its inputs, since the table gives rows no other label.
        EXPECT_EQ(QspDecideBurrowsFirewallType(c.discovered, c.haveServers, c.use, c.forceRTP), c.expected)
            << "t=" << c.discovered << " servers=" << c.haveServers << " U=" << c.use << " F=" << c.forceRTP;
    }
}

}  // namespace
