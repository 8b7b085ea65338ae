/*
 * Runs the SRV lookup code against fake DNS servers on loopback UDP. Helpers build wire-format
 * names, compression pointers and whole replies byte by byte. A FakeDnsServer thread hands each
 * received query to a per-test handler and sends back whatever datagrams it returns. The tests
 * cover query building, name reading, result ordering, caching of positive and negative answers,
 * refusal of forged or malformed replies, timeouts and failover, and reading name servers from a
 * resolver configuration file. Every lookup uses a fresh name from UniqueDomain, so no earlier
 * test's cached answer can satisfy it.
 */
#include "Lb/LbNet/CLbDns.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

// Converts dotted text to wire-format labels: each piece between dots gets a one-byte length
// prefix, then a zero byte ends the name, so "a.bc" becomes 1 'a' 2 'b' 'c' 0. The loop stops at
// the end of the text, so a final dot adds nothing and an empty string yields just the zero byte.
Bytes EncodeName(const std::string& name) {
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

// Builds a two-byte compression pointer: the top two bits are set, then the 14-bit offset follows,
// so Pointer(12) is C0 0C. The offset must stay below 0x4000 to fit.
Bytes Pointer(uint16_t offset) { return {static_cast<uint8_t>(0xC0 | (offset >> 8)), static_cast<uint8_t>(offset)}; }

// Appends a value in network byte order, high byte first; Put32 writes two of these, the high half
// first.
void Put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
void Put32(Bytes& b, uint32_t v) {
    Put16(b, static_cast<uint16_t>(v >> 16));
    Put16(b, static_cast<uint16_t>(v));
}

// A reply to a received query: header and question copied from it, records appended.
struct Reply {
    // The reply being built: the copied query followed by every record added so far.
    Bytes bytes;
    uint16_t counts[3] = {};  // answer, authority, additional

    // Keeps the query's id, question count and question, and replaces only the two flag bytes.
    // 0x8180 marks a response with no error code, and callers pass other flags for error answers.
    // The record counts copied from the query are only overwritten in Finish.
    explicit Reply(const Bytes& query, uint16_t flags = 0x8180) {
        bytes.assign(query.begin(), query.end());
        bytes[2] = static_cast<uint8_t>(flags >> 8);
        bytes[3] = static_cast<uint8_t>(flags);
    }
    // The question name starts at offset 12 of every query.
    static Bytes QuestionName() { return Pointer(12); }

    // Appends an answer-section SRV record (type 33) whose data is priority, weight and port
    // followed by the target name, which the caller passes already encoded, either as labels or as
    // a pointer.
    void AddSRV(const Bytes& owner, uint32_t ttl, uint16_t priority, uint16_t weight, uint16_t port,
                const Bytes& target) {
        Record(0, owner, 33, ttl, [&](Bytes& d) {
            Put16(d, priority);
            Put16(d, weight);
            Put16(d, port);
            d.insert(d.end(), target.begin(), target.end());
        });
    }
    void AddA(const std::string& name, uint32_t ttl, const char* dotted) {
        // inet_addr returns network order; ntohl turns it back to host order so that Put32 writes
        // the bytes in the dotted order.
        Record(2, EncodeName(name), 1, ttl, [&](Bytes& d) { Put32(d, ntohl(inet_addr(dotted))); });
    }
    // An SOA in the authority section: its TTL and MINIMUM bound how long a negative answer lasts.
    void AddSOA(uint32_t ttl, uint32_t minimum) {
        // Owner is a pointer to the question name, type 6. The data is the primary server and
        // mailbox names, then five 32-bit fields, the last of which is MINIMUM.
        Record(1, Pointer(12), 6, ttl, [&](Bytes& d) {
            const Bytes primary = EncodeName("ns.example.test"), mailbox = EncodeName("admin.example.test");
            d.insert(d.end(), primary.begin(), primary.end());
            d.insert(d.end(), mailbox.begin(), mailbox.end());
            for (uint32_t field : {1u, 7200u, 900u, 1209600u, minimum}) Put32(d, field);
        });
    }
    // Returns a copy with the answer, authority and additional counts written into header bytes 6
    // to 11, leaving this Reply open for more records.
    Bytes Finish() const {
        Bytes out = bytes;
        for (int i = 0; i < 3; ++i) {
            out[6 + 2 * i] = static_cast<uint8_t>(counts[i] >> 8);
            out[7 + 2 * i] = static_cast<uint8_t>(counts[i]);
        }
        return out;
    }

private:
    // Appends one record and counts it in counts[section]: owner, type, class 1, TTL, then a
    // two-byte data length and the data. The callback fills a separate buffer so that its length
    // is known before it is written.
    void Record(int section, const Bytes& owner, uint16_t type, uint32_t ttl, const std::function<void(Bytes&)>& data) {
        bytes.insert(bytes.end(), owner.begin(), owner.end());
        Put16(bytes, type);
        Put16(bytes, 1);
        Put32(bytes, ttl);
        Bytes d;
        data(d);
        Put16(bytes, static_cast<uint16_t>(d.size()));
        bytes.insert(bytes.end(), d.begin(), d.end());
        ++counts[section];
    }
};

int OpenLoopbackUdp(uint16_t* port) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
    socklen_t len = sizeof(sin);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
    if (port) *port = ntohs(sin.sin_port);
    return fd;
}

// A DNS server on loopback: each query goes to the handler, whose datagrams are sent back
// (from the server's own socket, or from a second one when asked).
class FakeDnsServer {
public:
    // One datagram the handler wants sent. fromOtherSocket sends it from the second socket, so the
    // client sees a different source port than the one it queried.
    struct Out {
        Bytes datagram;
        bool fromOtherSocket = false;
    };
    using Handler = std::function<std::vector<Out>(const Bytes& query)>;

    // Both sockets exist before the thread starts. The handler runs on the server thread, so
    // anything it captures by reference must outlive the server.
    explicit FakeDnsServer(Handler handler) : m_handler(std::move(handler)) {
        m_fd = OpenLoopbackUdp(&m_port);
        m_otherFd = OpenLoopbackUdp(nullptr);
        m_thread = std::thread([this] { Run(); });
    }
    // m_stop is seen within one 10 ms poll timeout. The join comes before the sockets are closed,
    // so the thread never uses a closed descriptor.
    ~FakeDnsServer() {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
        ::close(m_otherFd);
    }
    // The address clients query: loopback and the main socket's port, never the second socket's.
    CLbIpAddress Address() const { return CLbIpAddress(INADDR_LOOPBACK, m_port); }
    int Queries() const { return m_queries.load(); }
    // Copies under the mutex because Run may be writing the same buffer on the server thread.
    Bytes LastQuery() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_lastQuery;
    }

private:
    // Polls for 10 ms at a time so a stop request is noticed and reads one datagram of at most
    // 1500 bytes. The query is stored and counted before the handler runs, so even queries that
    // get no reply are counted. A handler that returns nothing leaves the client waiting until its
    // timeout.
    void Run() {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            uint8_t buffer[1500];
            sockaddr_in from{};
            socklen_t len = sizeof(from);
            ssize_t n = ::recvfrom(m_fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0) continue;
            Bytes query(buffer, buffer + n);
            {
                std::lock_guard<std::mutex> guard(m_mutex);
                m_lastQuery = query;
            }
            ++m_queries;
            // Replies go out in the order listed and to the sender's address and port, which lets
            // tests put a forged answer just before a real one.
            for (const Out& out : m_handler(query)) {
                ::sendto(out.fromOtherSocket ? m_otherFd : m_fd, out.datagram.data(), out.datagram.size(), 0,
                         reinterpret_cast<sockaddr*>(&from), len);
            }
        }
    }

    Handler m_handler;
    int m_fd = -1;
    int m_otherFd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_queries{0};
    std::mutex m_mutex;
    Bytes m_lastQuery;
    std::thread m_thread;
};

// Each test asks for a name of its own: the cache lives as long as the process.
std::string UniqueDomain(const char* tag) {
    // Shared by every tag and thread, so names are distinct within the run; the very first call
    // with "prio" yields prio1.example.test.
    static std::atomic<int> counter{0};
    return std::string(tag) + std::to_string(++counter) + ".example.test";
}

std::vector<std::string> Texts(const CLbIpAddressList& list) {
    std::vector<std::string> out;
    LbForEachIpAddress(list, [&out](const CLbIpAddress& a) { out.push_back(a.GetAddressString(true).GetUTF8()); });
    return out;
}

// Keeps the given order, which decides which server is asked first.
CLbIpAddressList ServerList(std::initializer_list<const FakeDnsServer*> servers) {
    CLbIpAddressList list;
    for (const FakeDnsServer* s : servers) list.AddTail(s->Address());
    return list;
}

// One usable SRV answer for the query: target t.example.test port 5070, address 10.9.9.9.
std::vector<FakeDnsServer::Out> GoodAnswer(const Bytes& query, uint32_t ttl = 300) {
    Reply r(query);
    r.AddSRV(Reply::QuestionName(), ttl, 10, 0, 5070, EncodeName("t.example.test"));
    r.AddA("t.example.test", ttl, "10.9.9.9");
    // A single datagram, sent from the server's own socket.
    return {{r.Finish()}};
}

}  // namespace

// 40 bytes = 12 header + 24 for the name (_sip 5, _udp 5, example 8, test 5, final zero 1) + 4 for
// type and class.
TEST(CLbDnsQuery, BuildsTheQuestionDatagram) {
    uint8_t buffer[300];
    uint32_t length = 0;
    ASSERT_TRUE(LbDns::BuildSRVQuery(0x1234, CLbString("_sip._udp.example.test"), buffer, sizeof(buffer), &length));
    // The id comes first, then flags 0x0100 asking for recursion, one question and no other
    // records.
    const uint8_t header[] = {0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(40u, length);
    EXPECT_EQ(0, memcmp(header, buffer, sizeof(header)));
    Bytes name = EncodeName("_sip._udp.example.test");
    EXPECT_EQ(0, memcmp(name.data(), buffer + 12, name.size()));
    // Type 33 and class 1 follow the name at offset 12 + 24 = 36.
    const uint8_t tail[] = {0, 33, 0, 1};
    EXPECT_EQ(0, memcmp(tail, buffer + 36, 4));

    // A final dot only ends the name.
    ASSERT_TRUE(LbDns::BuildSRVQuery(1, CLbString("_sip._udp.example.test."), buffer, sizeof(buffer), &length));
    EXPECT_EQ(40u, length);

    // Labels of 0 or more than 63 bytes cannot be sent.
    EXPECT_FALSE(LbDns::BuildSRVQuery(1, CLbString("a..b"), buffer, sizeof(buffer), &length));
    EXPECT_FALSE(
        LbDns::BuildSRVQuery(1, CLbString((std::string(64, 'x') + ".test").c_str()), buffer, sizeof(buffer), &length));
    // Exactly 63 bytes is the longest label accepted.
    EXPECT_TRUE(
        LbDns::BuildSRVQuery(1, CLbString((std::string(63, 'x') + ".test").c_str()), buffer, sizeof(buffer), &length));
}

TEST(CLbDnsReadName, AcceptsPlainAndBackwardPointersRefusesTheRest) {
    struct Case {
        const char* what;
        Bytes datagram;
        uint32_t start;
        bool ok;
        const char* name;
        uint32_t end;
    };
    // Bytes appended after abc therefore start at offset 6.
    Bytes abc = EncodeName("a.bc");  // offsets 0..5
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // In "label then pointer" the x label sits at 6..7 and the pointer at 8..9, so reading ends at
    // 10, just after the pointer and not after the name it leads to. In the ring, the pointer at 4
    // leads to y at 0, whose pointer at 2 leads back to 4.
    const std::vector<Case> cases = {
        {"plain", abc, 0, true, "a.bc", 6},
        {"label then pointer", join({abc, {1, 'x'}, Pointer(0)}), 6, true, "x.a.bc", 10},
        {"pointer only", join({abc, Pointer(2)}), 6, true, "bc", 8},
        {"root", {0}, 0, true, "", 1},
        {"pointer to itself", join({abc, Pointer(6)}), 6, false, "", 0},
        {"pointer forward", join({Pointer(2), abc}), 0, false, "", 0},
        {"loop through a label", join({abc, {1, 'x'}, Pointer(6)}), 6, false, "", 0},
        {"two pointers in a ring", join({{1, 'y'}, Pointer(4), Pointer(0)}), 4, false, "", 0},
        {"label past the end", {5, 'a', 'b'}, 0, false, "", 0},
        {"no terminating zero", {1, 'a'}, 0, false, "", 0},
        {"pointer cut short", {0xC0}, 0, false, "", 0},
        {"reserved label kind", {0x40, 'a', 0}, 0, false, "", 0},
        {"zero byte in a label", {2, 'a', 0, 0}, 0, false, "", 0},
    };
    // Name and end position are compared only when the read was both expected to succeed and did
    // succeed.
    for (const Case& c : cases) {
        uint32_t pos = c.start;
        CLbString name;
        bool ok = LbDns::ReadName(c.datagram.data(), static_cast<uint32_t>(c.datagram.size()), &pos, &name);
        EXPECT_EQ(c.ok, ok) << c.what;
        if (ok && c.ok) {
            EXPECT_STREQ(c.name, name.GetUTF8()) << c.what;
            EXPECT_EQ(c.end, pos) << c.what;
        }
    }

    // Names longer than 255 bytes are refused.
    Bytes longName;
    // Five 63-byte labels take 5 × 64 + 1 = 321 bytes, over the 255-byte limit, although each
    // label on its own is valid.
    for (int i = 0; i < 5; ++i) {
        longName.push_back(63);
        longName.insert(longName.end(), 63, 'x');
    }
    longName.push_back(0);
    uint32_t pos = 0;
    CLbString name;
    EXPECT_FALSE(LbDns::ReadName(longName.data(), static_cast<uint32_t>(longName.size()), &pos, &name));
}

TEST(CLbDnsResolve, OrdersByPriorityAndUsesAdditionalAddresses) {
    FakeDnsServer server([](const Bytes& query) {
        Reply r(query);
        // The owner names are compressed to the question name.
        r.AddSRV(Reply::QuestionName(), 300, 20, 0, 5062, EncodeName("c.example.test"));
        r.AddSRV(Reply::QuestionName(), 300, 10, 0, 5060, EncodeName("a.example.test"));
        // Same priority as a.example.test but a different TTL and a nonzero weight, so the order
        // within priority 10 is not fixed, as the set comparison below allows.
        r.AddSRV(Reply::QuestionName(), 60, 10, 50, 5061, EncodeName("b.example.test"));
        // Upper case still matches the target a.example.test, giving that target two addresses.
        r.AddA("A.example.test", 300, "10.0.0.1");
        r.AddA("a.example.test", 300, "10.0.0.2");
        r.AddA("b.example.test", 300, "10.0.0.3");
        r.AddA("c.example.test", 300, "10.0.0.4");
        r.AddA("unrelated.example.test", 300, "10.0.0.99");
        return std::vector<FakeDnsServer::Out>{{r.Finish()}};
    });
    const std::string domain = UniqueDomain("prio");
    CLbIpAddressList results;
    ASSERT_TRUE(LbDnsResolveSRV("_sip._udp.", domain.c_str(), ServerList({&server}), &results, 0, 2000));

    std::vector<std::string> got = Texts(results);
    ASSERT_EQ(4u, got.size());
    // The priority-10 targets (in either order) before the priority-20 one, each address with
    // its record's port; the unrelated A record is not used.
    std::set<std::string> first(got.begin(), got.begin() + 3);
    EXPECT_EQ((std::set<std::string>{"10.0.0.1:5060", "10.0.0.2:5060", "10.0.0.3:5061"}), first);
    EXPECT_EQ("10.0.0.4:5062", got[3]);
    auto a1 = std::find(got.begin(), got.end(), "10.0.0.1:5060") - got.begin();
    auto a2 = std::find(got.begin(), got.end(), "10.0.0.2:5060") - got.begin();
    EXPECT_EQ(1, std::abs(a1 - a2)) << "addresses of one target stay together";

    // The query asked for exactly that name.
    Bytes expected = EncodeName("_sip._udp." + domain);
    Bytes query = server.LastQuery();
    ASSERT_GE(query.size(), 12 + expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), query.begin() + 12));

    // Cached: the same lookup, with a domain written with leading dots, sends nothing.
    CLbIpAddressList again;
    ASSERT_TRUE(LbDnsResolveSRV("_sip._udp.", (".." + domain).c_str(), ServerList({&server}), &again, 0, 2000));
    EXPECT_EQ(4u, again.GetCount());
    // Still one query in total, so the second lookup was answered from the cache.
    EXPECT_EQ(1, server.Queries());
}

TEST(CLbDnsResolve, TargetWithoutAddressRecordIsLookedUpByName) {
    FakeDnsServer server([](const Bytes& query) {
        Reply r(query);
        r.AddSRV(Reply::QuestionName(), 300, 1, 0, 5099, EncodeName("localhost"));
        return std::vector<FakeDnsServer::Out>{{r.Finish()}};
    });
    CLbIpAddressList results;
    ASSERT_TRUE(LbDnsResolveSRV("_sip._udp", UniqueDomain("byname").c_str(), ServerList({&server}), &results, 0, 2000));
    std::vector<std::string> got = Texts(results);
    EXPECT_NE(got.end(), std::find(got.begin(), got.end(), "127.0.0.1:5099"));
}

TEST(CLbDnsResolve, NameErrorEndsAtOnceAndIsCached) {
    // rcode 3 with no records at all, not even an SOA; the second call below shows it is still
    // cached.
    FakeDnsServer server(
        [](const Bytes& query) { return std::vector<FakeDnsServer::Out>{{Reply(query, 0x8183).Finish()}}; });
    FakeDnsServer second([](const Bytes& query) { return GoodAnswer(query); });
    const std::string domain = UniqueDomain("nx");
    CLbIpAddressList results;
    EXPECT_FALSE(LbDnsResolveSRV("_sip._udp.", domain.c_str(), ServerList({&server, &second}), &results, 0, 2000));
    EXPECT_TRUE(results.IsEmpty());
    EXPECT_EQ(1, server.Queries());
    EXPECT_EQ(0, second.Queries()) << "a name error is final";

    // From the cache, the negative answer is reported as success with an empty list and no query
    // is sent.
    EXPECT_TRUE(LbDnsResolveSRV("_sip._udp.", domain.c_str(), ServerList({&server, &second}), &results, 0, 2000));
    EXPECT_TRUE(results.IsEmpty());
    EXPECT_EQ(1, server.Queries());
}

// A negative answer lasts as long as its zone's SOA allows (RFC 2308): the lesser of the SOA's
// TTL and its MINIMUM. Zero keeps nothing, so the name is asked for again; a long one keeps it.
TEST(CLbDnsResolve, NegativeAnswersLastAsLongAsTheirSOAAllows) {
    struct Case {
        const char* what;
        uint16_t flags;
        uint32_t soaTtl, soaMinimum;
        // Two lookups send 2 queries when nothing was kept and 1 when the first negative answer
        // was cached.
        int queriesForTwoLookUps;
    } cases[] = {
        {"name error, minimum 0", 0x8183, 3600, 0, 2},      {"name error, SOA TTL 0", 0x8183, 0, 3600, 2},
        {"name error, an hour", 0x8183, 3600, 3600, 1},     {"no such record, minimum 0", 0x8180, 3600, 0, 2},
        {"no such record, an hour", 0x8180, 3600, 3600, 1},
    };
    // A new server for each case, so its query count starts at zero.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeDnsServer server([&c](const Bytes& query) {
            Reply r(query, c.flags);
            r.AddSOA(c.soaTtl, c.soaMinimum);
            return std::vector<FakeDnsServer::Out>{{r.Finish()}};
        });
        const std::string domain = UniqueDomain("soa");
        for (int i = 0; i < 2; ++i) {
            CLbIpAddressList results;
            // The return value is not checked; only the query count and the empty results matter
            // here.
            LbDnsResolveSRV("_sip._udp.", domain.c_str(), ServerList({&server}), &results, 1, 2000);
            EXPECT_TRUE(results.IsEmpty());
        }
        EXPECT_EQ(c.queriesForTwoLookUps, server.Queries());
    }
}

// Both records carry TTL 0, so the answer is still used but every lookup queries again, and the
// count equals the lookup number.
TEST(CLbDnsResolve, ZeroTtlIsNotCached) {
    FakeDnsServer server([](const Bytes& query) { return GoodAnswer(query, 0); });
    const std::string domain = UniqueDomain("ttl0");
    for (int i = 1; i <= 2; ++i) {
        CLbIpAddressList results;
        ASSERT_TRUE(LbDnsResolveSRV("_sip._udp.", domain.c_str(), ServerList({&server}), &results, 1, 2000));
        EXPECT_EQ(std::vector<std::string>{"10.9.9.9:5070"}, Texts(results));
        EXPECT_EQ(i, server.Queries());
    }
}

TEST(CLbDnsResolve, ForeignAnswersAreIgnored) {
    enum Kind { WrongId, WrongSender, WrongQuestion, NoQuestion };
    auto forge = [](Kind kind, const Bytes& query) {
        std::vector<FakeDnsServer::Out> good = GoodAnswer(query);
        FakeDnsServer::Out bad;
        switch (kind) {
        case WrongId: {
            Bytes q = query;
            // Changes the low byte of the id, so this reply cannot match the query sent.
            q[1] ^= 0x5A;
            bad.datagram = GoodAnswer(q)[0].datagram;
            break;
        }
        case WrongSender:
            bad.datagram = good[0].datagram;
            bad.fromOtherSocket = true;
            break;
        case WrongQuestion: {
            Bytes q = query;
            q[13] ^= 0x20;  // '_' becomes a different byte
            bad.datagram = GoodAnswer(q)[0].datagram;
            break;
        }
        case NoQuestion: {
            // Only the 12 header bytes are kept, so no question follows. Byte 5 is the low byte of
            // the question count and is zeroed to match.
            Reply r(Bytes(query.begin(), query.begin() + 12));
            r.bytes[5] = 0;
            r.AddSRV(EncodeName("x.test"), 300, 1, 0, 1, EncodeName("t.example.test"));
            bad.datagram = r.Finish();
            break;
        }
        }
        // The forged datagram comes first, the genuine one second.
        return std::make_pair(bad, good[0]);
    };
    for (Kind kind : {WrongId, WrongSender, WrongQuestion, NoQuestion}) {
        SCOPED_TRACE(kind);
        // The forged answer comes first; the real one after it is still taken.
        {
            FakeDnsServer server([&](const Bytes& query) {
                auto [bad, good] = forge(kind, query);
                return std::vector<FakeDnsServer::Out>{bad, good};
            });
            CLbIpAddressList results;
            // One attempt: the genuine reply must be picked out within it rather than on a retry.
            ASSERT_TRUE(LbDnsResolveSRV("_sip._udp.", UniqueDomain("forged").c_str(), ServerList({&server}), &results,
                                        1, 2000));
            EXPECT_EQ(std::vector<std::string>{"10.9.9.9:5070"}, Texts(results));
        }
        // Only forged answers: nothing is taken.
        {
            FakeDnsServer server(
                [&](const Bytes& query) { return std::vector<FakeDnsServer::Out>{forge(kind, query).first}; });
            CLbIpAddressList results;
            // A short 150 ms timeout, since no acceptable reply ever arrives.
            EXPECT_FALSE(
                LbDnsResolveSRV("_sip._udp.", UniqueDomain("forged").c_str(), ServerList({&server}), &results, 1, 150));
            EXPECT_TRUE(results.IsEmpty());
        }
    }
}

TEST(CLbDnsResolve, MalformedAnswersAreRefused) {
    struct Case {
        const char* what;
        std::function<Bytes(const Bytes&)> make;
    };
    const std::vector<Case> cases = {
        {"owner name pointer loop",
         [](const Bytes& q) {
             Reply r(q);
             // The offset where this record's owner will start, so the pointer points at itself.
             uint16_t self = static_cast<uint16_t>(r.bytes.size());
             r.AddSRV(Pointer(self), 300, 1, 0, 5060, EncodeName("t.example.test"));
             return r.Finish();
         }},
        {"cut inside a record",
         [](const Bytes& q) {
             Bytes full = GoodAnswer(q)[0].datagram;
             // Keeps the header, the question and 9 bytes of the SRV record: 2 for the owner
             // pointer, 2 for type, 2 for class and 3 of the 4 TTL bytes.
             full.resize(q.size() + 9);
             return full;
         }},
        {"data length past the end",
         [](const Bytes& q) {
             Bytes full = GoodAnswer(q)[0].datagram;
             // Drops the last 3 address bytes of the final A record, so its stated data length
             // runs past the datagram's end.
             full.resize(full.size() - 3);
             return full;
         }},
        {"truncation flag",
         [](const Bytes& q) {
             Bytes full = GoodAnswer(q)[0].datagram;
             // Sets the truncated bit in the first flag byte.
             full[2] |= 0x02;
             return full;
         }},
        {"no response bit",
         [](const Bytes& q) {
             Bytes full = GoodAnswer(q)[0].datagram;
             // Clears the bit that marks the datagram as a response.
             full[2] &= 0x7F;
             return full;
         }},
    };
    for (const Case& c : cases) {
        FakeDnsServer server([&](const Bytes& query) { return std::vector<FakeDnsServer::Out>{{c.make(query)}}; });
        CLbIpAddressList results;
        EXPECT_FALSE(
            LbDnsResolveSRV("_sip._udp.", UniqueDomain("bad").c_str(), ServerList({&server}), &results, 2, 1000))
            << c.what;
        EXPECT_TRUE(results.IsEmpty()) << c.what;
        // Two attempts give two queries, so a refused reply ends its attempt instead of being
        // ignored until the attempt's timeout.
        EXPECT_EQ(2, server.Queries()) << c.what << ": each refusal moves on to the next attempt";
    }
}

TEST(CLbDnsResolve, SilentServerTimesOutAndTheNextIsAsked) {
    FakeDnsServer silent([](const Bytes&) { return std::vector<FakeDnsServer::Out>{}; });
    FakeDnsServer good([](const Bytes& query) { return GoodAnswer(query); });

    CLbIpAddressList results;
    auto started = std::chrono::steady_clock::now();
    // Two attempts of 100 ms each against a server that never answers, so at least about 200 ms
    // pass; 190 ms leaves room for timer slack.
    EXPECT_FALSE(
        LbDnsResolveSRV("_sip._udp.", UniqueDomain("silent").c_str(), ServerList({&silent}), &results, 2, 100));
    auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(2, silent.Queries());
    EXPECT_GE(elapsed, std::chrono::milliseconds(190));
    EXPECT_LT(elapsed, std::chrono::milliseconds(2000));

    // Attempts 0 = two per server, alternating: the silent one first, then the good one.
    ASSERT_TRUE(
        LbDnsResolveSRV("_sip._udp.", UniqueDomain("silent").c_str(), ServerList({&silent, &good}), &results, 0, 100));
    // One more query than the two sent before, so the silent server is asked once before the good
    // one answers.
    EXPECT_EQ(3, silent.Queries());
    EXPECT_EQ(1, good.Queries());
}

TEST(CLbDnsResolve, RefusesWithoutSendingWhenNothingCanBeAsked) {
    FakeDnsServer server([](const Bytes& query) { return GoodAnswer(query); });
    struct Case {
        const char* service;
        const char* domain;
        bool withServer;
    };
    // A domain with a port, an IP literal, an empty domain, an empty service and an empty server
    // list: each one fails before any query is sent.
    const Case cases[] = {
        {"_sip._udp.", "example.test:5060", true},
        {"_sip._udp.", "10.0.0.1", true},
        {"_sip._udp.", "", true},
        {"", "example.test", true},
        {"_sip._udp.", "empty-list.example.test", false},
    };
    for (const Case& c : cases) {
        CLbIpAddressList results;
        CLbIpAddressList servers = c.withServer ? ServerList({&server}) : CLbIpAddressList();
        EXPECT_FALSE(LbDnsResolveSRV(c.service, c.domain, servers, &results, 0, 200)) << c.domain;
    }
    EXPECT_EQ(0, server.Queries());
}

// A socket that cannot be made is a local failure, not an answer about the name: nothing
// may be cached for it, or the next calls would report the name as having no servers.
TEST(CLbDnsResolve, SocketFailureLeavesNothingCached) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers check memory through a pipe, which cannot be made while no descriptor
    // is left; the plain build runs this case.
    GTEST_SKIP() << "needs descriptor exhaustion, which the sanitizer runtime does not survive";
#endif
    FakeDnsServer server([](const Bytes& query) { return GoodAnswer(query); });
    const std::string domain = UniqueDomain("nosocket");
    CLbIpAddressList results;
    {
        rlimit saved{};
        ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
        rlimit none = saved;
        none.rlim_cur = 0;  // every new descriptor fails while this holds
        ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &none));
        const bool answered = LbDnsResolveSRV("_sip._udp.", domain.c_str(), ServerList({&server}), &results, 2, 200);
        // The limit is restored before the result is checked, so a failing check cannot leave the
        // process unable to open descriptors.
        ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &saved));
        EXPECT_FALSE(answered);
    }
    EXPECT_EQ(0, server.Queries());
    CLbIpAddressList cached;
    // Reads the cache directly to confirm that no entry was stored for the name.
    EXPECT_FALSE(CLbNetDNSSRVCache::Instance().Lookup(CLbString(("_sip._udp." + domain).c_str()), &cached));

    // With descriptors available again, the same name resolves normally, proving nothing negative
    // was kept.
    ASSERT_TRUE(LbDnsResolveSRV("_sip._udp.", domain.c_str(), ServerList({&server}), &results, 2, 800));
    EXPECT_EQ((std::vector<std::string>{"10.9.9.9:5070"}), Texts(results));
}

TEST(CLbDnsServers, ReadsNameServerLinesOnceEach) {
    char path[] = "/tmp/vantro-resolv-XXXXXX";
    // mkstemp replaces the six X characters with unique ones and opens the new file.
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const char text[] =
        "# generated\n"
        "search example.test\n"
        "nameserver 10.1.2.3\n"
        "  nameserver\t10.1.2.4 # second\n"
        "nameserver 10.1.2.3\n"
        "nameserver ::1\n"
        "nameservers 10.7.7.7\n";
    ASSERT_EQ(static_cast<ssize_t>(sizeof(text) - 1), write(fd, text, sizeof(text) - 1));
    close(fd);
    LbSetDnsConfigPath(path);

    CLbIpAddressList servers;
    servers.AddTail(CLbIpAddress(0x0A010204, 53));  // already listed: 10.1.2.4
    EXPECT_TRUE(LbGetDnsServers(&servers));
    EXPECT_EQ((std::vector<std::string>{"10.1.2.4:53", "10.1.2.3:53"}), Texts(servers));
    EXPECT_FALSE(LbGetDnsServers(&servers)) << "nothing new to append";

    LbSetDnsConfigPath("/nonexistent/resolv.conf");
    CLbIpAddressList none;
    // An unreadable file returns false and leaves the list empty.
    EXPECT_FALSE(LbGetDnsServers(&none));
    EXPECT_TRUE(none.IsEmpty());

    LbSetDnsConfigPath(nullptr);
    unlink(path);
}
