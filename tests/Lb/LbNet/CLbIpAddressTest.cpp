/*
 * Tests for CLbIpAddress and the free resolver helpers that surround it. The tests cover
 * classifying a 32-bit host-order address (private, loopback, link-local, inner), equality and
 * port rules, text forms and the network-order socket record, and splitting "host:port" text. They
 * then cover resolving numeric and named text into one address or a list, picking a local address
 * from a candidate list, and caching failed name lookups. Tests that need names other than
 * loopback install a replacement resolver through vplat::SetNameResolver for their own scope, so
 * they never query a real server.
 */
#include "Lb/LbNet/CLbIpAddress.h"

#include <arpa/inet.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>
#include <utility>

#include <gtest/gtest.h>

// A name the resolver refuses without asking a server (a label longer than 63 bytes): the
// failure path is tested without a query past loopback.
#define UNRESOLVABLE_HOST "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx.invalid"

namespace {

// Packs four octets with the first one most significant, giving the host-order value the class
// takes; for example Ip(10, 0, 0, 12) is 0x0A00000C.
constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return (a << 24) | (b << 16) | (c << 8) | d; }

TEST(CLbIpAddressClassify, TablesOfPrivateLinkLocalAndLoopback) {
    struct Row {
        uint32_t address;
        bool empty, loopback, linkLocal, isPrivate;
    };
    const Row rows[] = {
        {Ip(0, 0, 0, 0), true, false, false, false},         {Ip(127, 0, 0, 1), false, true, false, false},
        {Ip(127, 255, 0, 1), false, true, false, false},     {Ip(9, 255, 255, 255), false, false, false, false},
        {Ip(10, 0, 0, 0), false, false, false, true},        {Ip(10, 255, 255, 255), false, false, false, true},
        {Ip(11, 0, 0, 0), false, false, false, false},       {Ip(172, 15, 255, 255), false, false, false, false},
        {Ip(172, 16, 0, 0), false, false, false, true},      {Ip(172, 31, 255, 255), false, false, false, true},
        {Ip(172, 32, 0, 0), false, false, false, false},     {Ip(192, 167, 255, 255), false, false, false, false},
        {Ip(192, 168, 0, 0), false, false, false, true},     {Ip(192, 168, 255, 255), false, false, false, true},
        {Ip(192, 169, 0, 0), false, false, false, false},    {Ip(89, 255, 255, 255), false, false, false, false},
        {Ip(90, 0, 0, 0), false, false, false, true},        {Ip(90, 0, 255, 255), false, false, false, true},
        {Ip(90, 1, 0, 0), false, false, false, false},       {Ip(169, 253, 255, 255), false, false, false, false},
        {Ip(169, 254, 0, 0), false, false, true, false},     {Ip(169, 254, 0, 1), false, false, true, false},
        {Ip(169, 254, 255, 255), false, false, true, false}, {Ip(169, 255, 0, 0), false, false, false, false},
        {Ip(81, 2, 3, 4), false, false, false, false},       {Ip(255, 255, 255, 255), false, false, false, false},
    };
    for (const Row& r : rows) {
        CLbIpAddress a(r.address, 5060);
        // Labels any failure with the dotted text of the row, so a broken row can be found in the
        // table.
        SCOPED_TRACE(std::string(a.GetAddressString(false)));
        EXPECT_EQ(a.GetAddress(), r.address);
        EXPECT_EQ(a.IsEmpty(), r.empty);
        EXPECT_EQ(a.IsLoopback(), r.loopback);
        EXPECT_EQ(a.IsLinkLocal(), r.linkLocal);
        EXPECT_EQ(a.IsPrivate(), r.isPrivate);
    }
}

// The ranges a host behind a NAT is numbered from, at their edges: the private ones without
// 90.0/16, RFC 6598's shared range and link-local.
TEST(CLbIpAddressClassify, InnerAddressesAtTheirEdges) {
    const std::pair<uint32_t, bool> rows[] = {
        {Ip(9, 255, 255, 255), false},  {Ip(10, 0, 0, 0), true},        {Ip(10, 255, 255, 255), true},
        {Ip(172, 15, 255, 255), false}, {Ip(172, 16, 0, 0), true},      {Ip(172, 31, 255, 255), true},
        {Ip(172, 32, 0, 0), false},     {Ip(192, 168, 0, 0), true},     {Ip(192, 168, 255, 255), true},
        {Ip(192, 169, 0, 0), false},    {Ip(100, 63, 255, 255), false}, {Ip(100, 64, 0, 0), true},
        {Ip(100, 127, 255, 255), true}, {Ip(100, 128, 0, 0), false},    {Ip(169, 254, 0, 0), true},
        {Ip(169, 254, 255, 255), true}, {Ip(169, 255, 0, 0), false},    {Ip(90, 0, 0, 1), false},
        {Ip(127, 0, 0, 1), false},      {Ip(0, 0, 0, 0), false},        {Ip(203, 0, 113, 5), false},
    };
    for (const auto& [address, inner] : rows) {
        CLbIpAddress a(address, 4000);
        EXPECT_EQ(a.IsInner(), inner) << a.GetAddressString(false).GetUTF8();
    }
}

// IsEqual is expected to depend only on address and port: y always carries a host name that x
// lacks, yet the equal rows still compare equal. Both directions are checked so the comparison is
// shown to be symmetric.
TEST(CLbIpAddressCompare, PortAndAddressDecideHostTextDoesNot) {
    struct Row {
        uint32_t a1;
        uint16_t p1;
        uint32_t a2;
        uint16_t p2;
        bool equal;
    };
    const Row rows[] = {
        {Ip(1, 2, 3, 4), 0, Ip(1, 2, 3, 4), 5060, false},    {Ip(1, 2, 3, 4), 0, Ip(1, 2, 3, 4), 0, true},
        {Ip(1, 2, 3, 4), 5060, Ip(1, 2, 3, 4), 5060, true},  {Ip(1, 2, 3, 4), 5060, Ip(1, 2, 3, 5), 5060, false},
        {Ip(1, 2, 3, 4), 5060, Ip(1, 2, 3, 4), 5061, false},
    };
    for (const Row& r : rows) {
        CLbIpAddress x(r.a1, r.p1), y(r.a2, r.p2);
        y.SetHostName("some.host");
        EXPECT_EQ(x.IsEqual(y), r.equal);
        EXPECT_EQ(y.IsEqual(x), r.equal);
    }
    // IsUnspecified holds only when address and port are both zero; a non-zero value in either one
    // clears it.
    EXPECT_TRUE(CLbIpAddress().IsUnspecified());
    EXPECT_FALSE(CLbIpAddress(0, 1).IsUnspecified());
    EXPECT_FALSE(CLbIpAddress(1, 0).IsUnspecified());
    // The port keeps only a non-zero value through Set; SetPort takes 0 as well.
    CLbIpAddress a(Ip(1, 2, 3, 4), 5060);
    // Set(address, 0) replaces the address but leaves the port at 5060.
    a.Set(Ip(5, 6, 7, 8), 0);
    EXPECT_EQ(a.GetPort(), 5060);
    a.SetPort(0);
    EXPECT_EQ(a.GetPort(), 0);
}

// GetHostString prefers the stored host name and falls back on the dotted address, while
// GetAddressString always uses the address. Either one appends ":port" only when asked and the
// port is non-zero.
TEST(CLbIpAddressText, HostAndAddressForms) {
    CLbIpAddress a(Ip(10, 1, 2, 3), 5060);
    EXPECT_STREQ(a.GetHostString(true), "10.1.2.3:5060");
    EXPECT_STREQ(a.GetHostString(false), "10.1.2.3");
    a.SetPort(0);
    EXPECT_STREQ(a.GetHostString(true), "10.1.2.3");
    EXPECT_STREQ(a.GetAddressString(true), "10.1.2.3");
    a.SetHostName("sip.example.test");
    a.SetPort(5070);
    EXPECT_STREQ(a.GetHostString(true), "sip.example.test:5070");
    EXPECT_STREQ(a.GetAddressString(true), "10.1.2.3:5070");
    // The record handed to socket calls is in network byte order.
    EXPECT_EQ(a.GetSockAddr().family, 2);
    // Bytes 2 and 3 hold the port with the high byte first, and bytes 4 to 7 hold the address with
    // its first octet first. For 5070, which is 0x13CE, that gives 19 and then 206.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&a.GetSockAddr());
    EXPECT_EQ(bytes[2], 5070 >> 8);
    EXPECT_EQ(bytes[3], 5070 & 0xFF);
    EXPECT_EQ(bytes[4], 10);
    EXPECT_EQ(bytes[7], 3);
}

// Assign and the copy constructor must each give an equal address with the same host text held in
// a separate buffer; comparing the GetData pointers shows the two buffers are distinct.
TEST(CLbIpAddressText, AssignCopiesIntoItsOwnBuffer) {
    CLbIpAddress a(Ip(10, 0, 0, 1), 5060);
    a.SetHostName("host.example.test");
    CLbIpAddress b;
    b.Assign(a);
    EXPECT_TRUE(b.IsEqual(a));
    EXPECT_STREQ(b.GetHostName(), "host.example.test");
    // Addresses travel between threads; a shared text buffer would be a race.
    EXPECT_NE(b.GetHostName().GetData(), a.GetHostName().GetData());
    CLbIpAddress c(a);
    EXPECT_NE(c.GetHostName().GetData(), a.GetHostName().GetData());
}

// Splits at the last colon, so "a:b:7" keeps "a:b" as the host. A port from 0 to 65535 is taken as
// written, and "0x10" shows that a base prefix is accepted. Text with no port, or an empty one,
// falls back on defaultPort, unless that is 0, in which case the old 1234 stays. Port text that is
// not a number or is out of range also keeps 1234, whatever the default.
TEST(CLbIpAddressText, SetHostAndPortSplitsAtLastColon) {
    struct Row {
        const char* text;
        uint16_t defaultPort;
        const char* host;
        uint16_t port;  // the address starts with port 1234
    };
    const Row rows[] = {
        {"host:0", 5060, "host", 0},
        {"host", 5060, "host", 5060},
        {"host:x", 5060, "host", 1234},
        {"host", 0, "host", 1234},
        {"host:", 5060, "host", 5060},
        {"a:b:7", 5060, "a:b", 7},
        {"host:65535", 0, "host", 65535},
        {"host:65536", 5060, "host", 1234},
        {"host:-1", 5060, "host", 1234},
        {"host:0x10", 0, "host", 16},
        {"", 5060, "", 5060},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        CLbIpAddress a(Ip(10, 0, 0, 9), 1234);
        a.SetHostAndPort(r.text, r.defaultPort);
        EXPECT_STREQ(a.GetHostName(), r.host);
        EXPECT_EQ(a.GetPort(), r.port);
        EXPECT_EQ(a.GetAddress(), Ip(10, 0, 0, 9));  // never resolved
    }
}

// A literal needs no look-up; anything else (a name, a bad or partial literal) is left to DNS.
TEST(CLbIpAddressText, NumericHostsAreDottedQuadsOnly) {
    // The accepted form is four dot-separated octets, each no greater than 255, with an optional
    // ":port". A three-digit octet with a leading zero such as "010" passes, but "0001" does not,
    // and any trailing character, including a space, makes the text non-numeric.
    const struct {
        const char* text;
        bool numeric;
    } cases[] = {
        {"192.0.2.7", true}, {"192.0.2.7:5060", true},   {"0.0.0.0", true}, {"010.1.1.1", true},  {"", false},
        {":5060", false},    {"sip.example.net", false}, {"1.2.3", false},  {"1.2.3.4.5", false}, {"256.1.1.1", false},
        {"1.2.3.4x", false}, {"0001.2.3.4", false},      {"1..2.3", false}, {"1.2.3.4 ", false},
    };
    for (const auto& c : cases) EXPECT_EQ(LbIsNumericHost(CLbString(c.text)), c.numeric) << c.text;
    uint32_t address = 0;
    // A length bounds the text: the digits after it are not read.
    EXPECT_TRUE(LbParseDottedQuad("10.0.0.12345", 9, &address));
    EXPECT_EQ(address, 0x0A00000Cu);
}

TEST(CLbIpAddressResolve, NumericAndNamedTexts) {
    struct Row {
        const char* text;
        uint16_t defaultPort;
        bool ok;
        uint32_t address;
        uint16_t port;
        const char* host;
    };
    const Row rows[] = {
        {"10.0.0.1", 0, true, Ip(10, 0, 0, 1), 0, "10.0.0.1"},
        {"10.0.0.1", 5060, true, Ip(10, 0, 0, 1), 5060, "10.0.0.1"},
        {"127.0.0.1:5070", 5060, true, Ip(127, 0, 0, 1), 5070, "127.0.0.1"},
        {"127.0.0.1:0", 5060, true, Ip(127, 0, 0, 1), 5060, "127.0.0.1"},
        {"127.0.0.1:x", 5060, true, Ip(127, 0, 0, 1), 5060, "127.0.0.1"},
        {"localhost:5070", 5060, true, Ip(127, 0, 0, 1), 5070, "localhost"},
        {UNRESOLVABLE_HOST ":5070", 5060, false, 0, 0, UNRESOLVABLE_HOST},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        CLbIpAddress a(Ip(1, 1, 1, 1), 99);
        // Resolve treats ":0" as "no port" here, whereas LbResolveHost below keeps an explicit 0.
        EXPECT_EQ(a.Resolve(r.text, r.defaultPort), r.ok);
        EXPECT_EQ(a.GetAddress(), r.address);
        EXPECT_EQ(a.GetPort(), r.port);
        EXPECT_STREQ(a.GetHostName(), r.host);
    }
}

TEST(CLbIpAddressResolve, ResolveHostListsAndReResolves) {
    CLbIpAddressList list;
    list.AddTail(CLbIpAddress(Ip(9, 9, 9, 9), 9));
    // The last argument asks for a shuffled order, as the shuffle test further down shows; with a
    // single address the order makes no difference.
    LbResolveHost("192.168.1.5:5080", &list, 5060, true);
    ASSERT_EQ(list.GetCount(), 1u);  // emptied first
    EXPECT_EQ(list.GetHead().GetAddress(), Ip(192, 168, 1, 5));
    EXPECT_EQ(list.GetHead().GetPort(), 5080);
    EXPECT_STREQ(list.GetHead().GetHostName(), "192.168.1.5");

    LbResolveHost("192.168.1.5:0", &list, 5060, false);
    ASSERT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(list.GetHead().GetPort(), 0);  // an explicit 0 wins over the default

    // The all-ones text is not a number for the classic parser; the name path answers.
    LbResolveHost("255.255.255.255", &list, 7, false);
    ASSERT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(list.GetHead().GetAddress(), 0xFFFFFFFFu);
    EXPECT_EQ(list.GetHead().GetPort(), 7);

    // A failed look-up leaves the list empty rather than keeping the previous entry.
    LbResolveHost(UNRESOLVABLE_HOST, &list, 5060, true);
    EXPECT_TRUE(list.IsEmpty());

    // LbResolveHostToAddress looks up the stored host name. A port argument of 0 keeps the port
    // that SetHostAndPort stored, while a non-zero one replaces it, as the switch from 5090 to
    // 6000 shows.
    CLbIpAddress named;
    named.SetHostAndPort("localhost:5090", 0);
    EXPECT_TRUE(LbResolveHostToAddress(&named, 0));
    EXPECT_EQ(named.GetAddress(), Ip(127, 0, 0, 1));
    EXPECT_EQ(named.GetPort(), 5090);
    EXPECT_TRUE(LbResolveHostToAddress(&named, 6000));
    EXPECT_EQ(named.GetPort(), 6000);

    CLbIpAddress lost(Ip(10, 0, 0, 2), 5060);
    lost.SetHostName(UNRESOLVABLE_HOST);
    EXPECT_FALSE(LbResolveHostToAddress(&lost, 0));
    // After a failure, the address and host name are left exactly as they were before the call.
    EXPECT_EQ(lost.GetAddress(), Ip(10, 0, 0, 2));
    EXPECT_STREQ(lost.GetHostName(), UNRESOLVABLE_HOST);
}

// A name with three addresses, answered without the network.
bool ThreeAddressNameService(const char* host, std::vector<uint32_t>* out) {
    // Answers only the one name and reports every other name as failed. Addresses go out in
    // network order through htonl, the same form the class reads back.
    if (std::string(host) != "multi.example.test") return false;
    for (uint32_t a : {Ip(10, 0, 0, 1), Ip(10, 0, 0, 2), Ip(10, 0, 0, 3)}) out->push_back(htonl(a));
    return true;
}

// Without shuffling, the list keeps the order the resolver gave. With shuffling, each of the 200
// passes must contain all three addresses exactly once, and across the passes each address must
// appear first at least once.
TEST(CLbIpAddressResolve, ShuffleKeepsEveryAddressAndVariesTheFirst) {
    struct NameService {
        // The destructor hands nullptr back, so this resolver does not outlive the test, even when
        // an ASSERT returns early.
        NameService() { vplat::SetNameResolver(ThreeAddressNameService); }
        ~NameService() { vplat::SetNameResolver(nullptr); }
    } stand_in;

    CLbIpAddressList list;
    LbResolveHost("multi.example.test:5070", &list, 5060, false);
    std::vector<uint32_t> inOrder;
    // The list is walked through its raw nodes, following pNext from the head until it reaches
    // null.
    for (auto* n = list.GetHeadPosition(); n; n = n->pNext) {
        inOrder.push_back(n->value.GetAddress());
        EXPECT_EQ(n->value.GetPort(), 5070);
        EXPECT_STREQ(n->value.GetHostName(), "multi.example.test");
    }
    EXPECT_EQ(inOrder, (std::vector<uint32_t>{Ip(10, 0, 0, 1), Ip(10, 0, 0, 2), Ip(10, 0, 0, 3)}));

    std::set<uint32_t> firsts;
    for (int i = 0; i < 200; ++i) {
        LbResolveHost("multi.example.test", &list, 5060, true);
        std::multiset<uint32_t> all;
        for (auto* n = list.GetHeadPosition(); n; n = n->pNext) all.insert(n->value.GetAddress());
        ASSERT_EQ(all, (std::multiset<uint32_t>{Ip(10, 0, 0, 1), Ip(10, 0, 0, 2), Ip(10, 0, 0, 3)}));
        firsts.insert(list.GetHead().GetAddress());
    }
    EXPECT_EQ(firsts.size(), 3u) << "each address comes first now and then";

    CLbIpAddress a;
    ASSERT_TRUE(a.Resolve("multi.example.test:5070", 5060));
    EXPECT_STREQ(a.GetHostName(), "multi.example.test");
    EXPECT_EQ(a.GetPort(), 5070);
    // Resolve on a multi-address name keeps one of the three addresses the name service returned.
    EXPECT_EQ(firsts.count(a.GetAddress()), 1u);
}

// Expected rules: with wantPublic set, the first address that is neither private nor loopback
// wins. Otherwise the first private address wins, and loopback is used only when no private
// address exists. Empty and link-local entries are skipped, and on failure the result becomes 0.
// The multiple flag is set only for a second qualifying address, so a second loopback, or a
// loopback followed by a private address, does not set it.
TEST(CLbIpAddressLocalScan, FirstQualifyingAddressWins) {
    struct Row {
        const char* name;
        std::vector<uint32_t> candidates;
        bool wantPublic;
        bool ok;
        uint32_t result;
        bool multiple;
    };
    const std::vector<uint32_t> mixed = {Ip(127, 0, 0, 1), Ip(192, 168, 1, 5), Ip(10, 0, 0, 7), Ip(81, 2, 3, 4)};
    const Row rows[] = {
        {"public of mixed", mixed, true, true, Ip(81, 2, 3, 4), false},
        {"private of mixed", mixed, false, true, Ip(192, 168, 1, 5), true},
        {"private falls back on loopback", {Ip(127, 0, 0, 1)}, false, true, Ip(127, 0, 0, 1), false},
        {"public never loopback", {Ip(127, 0, 0, 1)}, true, false, 0, false},
        {"second loopback skipped", {Ip(127, 0, 0, 1), Ip(127, 0, 1, 1)}, false, true, Ip(127, 0, 0, 1), false},
        {"link-local and empty skipped",
         {Ip(0, 0, 0, 0), Ip(169, 254, 3, 4), Ip(10, 1, 1, 1)},
         false,
         true,
         Ip(10, 1, 1, 1),
         false},
        {"private replaces loopback stand-by",
         {Ip(127, 0, 0, 1), Ip(10, 9, 9, 9)},
         false,
         true,
         Ip(10, 9, 9, 9),
         false},
        {"two public", {Ip(81, 2, 3, 4), Ip(82, 1, 1, 1)}, true, true, Ip(81, 2, 3, 4), true},
        {"nothing", {}, false, false, 0, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CLbIpAddressList list;
        for (uint32_t a : r.candidates) list.AddTail(CLbIpAddress(a, 5060));
        CLbIpAddress result(Ip(1, 1, 1, 1), 1);
        // Starts the flag at the opposite of the expected value, so the test shows the call always
        // writes it. The second call checks that a null flag pointer is accepted.
        bool multiple = !r.multiple;
        EXPECT_EQ(LbSelectLocalAddress(list, r.wantPublic, &result, &multiple), r.ok);
        EXPECT_EQ(result.GetAddress(), r.result);
        EXPECT_EQ(multiple, r.multiple);
        EXPECT_EQ(LbSelectLocalAddress(list, r.wantPublic, &result, nullptr), r.ok);
    }
}

TEST(CLbIpAddressLocalScan, MachineScanCarriesThePort) {
    CLbIpAddress result;
    bool multiple = true;
    // Every machine has at least its loopback interface up.
    ASSERT_TRUE(LbFindLocalPrivateAddress(&result, 5062, &multiple));
    EXPECT_EQ(result.GetPort(), 5062);
    EXPECT_TRUE(result.GetHostName().IsEmpty());
    CLbIpAddress pub;
    if (LbFindLocalPublicAddress(&pub, 5062, nullptr)) {
        EXPECT_FALSE(pub.IsPrivate());
        EXPECT_FALSE(pub.IsLoopback());
    }
}

// A resolver that knows one name and counts every question it gets.
std::atomic<int> g_questionsAsked{0};
// Counts every call, failures included, which lets the test below tell a cached failure from a new
// query.
bool CountingNameService(const char* host, std::vector<uint32_t>* out) {
    ++g_questionsAsked;
    if (std::string(host) != "known.example.test") return false;
    out->push_back(htonl(Ip(10, 0, 0, 7)));
    return true;
}

// Expected counts: the six failing look-ups and the failing Resolve together reach the resolver
// once, because names compare without case and the port is ignored. The two successful look-ups
// add two calls, which makes 3, and the look-up after LbForgetFailedHostLookups makes 4.
TEST(CLbIpAddressResolve, AFailedNameIsNotAskedAgainUntilTheNetworkChanges) {
    struct NameService {
        NameService() {
            // The failure cache is cleared both before and after the test, so failures cached by
            // other tests cannot hide queries here, and failures cached here cannot affect later
            // tests.
            LbForgetFailedHostLookups();
            vplat::SetNameResolver(CountingNameService);
        }
        ~NameService() {
            vplat::SetNameResolver(nullptr);
            LbForgetFailedHostLookups();
        }
    } stand_in;
    g_questionsAsked = 0;

    CLbIpAddressList list;
    // A pass that repeats (the network settings every minute or so) asks for a missing name once.
    for (int pass = 0; pass < 3; ++pass) {
        LbResolveHost("Missing.Example.Test:80", &list, 80, true);
        EXPECT_TRUE(list.IsEmpty());
        LbResolveHost("missing.example.test", &list, 80, true);
        EXPECT_TRUE(list.IsEmpty());
    }
    EXPECT_EQ(g_questionsAsked.load(), 1) << "names compare without case, the port does not count";
    CLbIpAddress address;
    EXPECT_FALSE(address.Resolve("missing.example.test", 5060));
    EXPECT_EQ(g_questionsAsked.load(), 1);

    // A name that resolves is asked each time (its answer is not kept here).
    for (int pass = 0; pass < 2; ++pass) {
        LbResolveHost("known.example.test", &list, 5060, true);
        ASSERT_FALSE(list.IsEmpty());
        EXPECT_EQ(list.GetHead().GetAddress(), Ip(10, 0, 0, 7));
    }
    EXPECT_EQ(g_questionsAsked.load(), 3);

    // A changed network forgets the failures: the missing name is asked for again.
    LbForgetFailedHostLookups();
    LbResolveHost("missing.example.test", &list, 80, true);
    EXPECT_EQ(g_questionsAsked.load(), 4);
}

}  // namespace
