/*
 * Tests the registration-record store. A fixture puts six accounts under ids 0 to 5, each built
 * from a row of kAccounts. The tests check which account FindProxyIDForRequest picks for a To URI,
 * a Request-URI and a source address, and whether it reports a match by name. They also check
 * IsAccountServer against each account's server addresses. Finally they check that Load keeps
 * records the loader reports unchanged, replaces changed ones and drops missing ones, handing both
 * kinds to the cleanup callback and clearing their call-ID lookups.
 */
#include "SIPClient/sip/transport/CQspRegistrationRecords.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One account row: users may hold several names separated by commas, as row 1 does, and directDial
// is copied into m_bDirectDialIP as 1 or 0.
struct Account {
    int32_t id;
    const char* users;
    const char* authUser;
    const char* domain;
    const char* proxy;
    bool directDial;
};

// Accounts chosen so each pass has one account only it can pick.
const Account kAccounts[] = {
    {0, "alice1", "", "a.example", "", false},
    {1, "bob,bobby", "bauth", "b.example", "", false},
    {2, "carol", "cauth", "", "proxy.c.example:5070", false},
    {3, "dave", "", "", "", true},
    {4, "", "", "", "", true},
    {5, "erin", "", "e.example", "127.0.0.5", false},
};

class RecordsFixture : public ::testing::Test {
protected:
    // Each row gets the same display name and creation time 0, so the rows differ only in user,
    // auth user, domain, proxy and direct-dial fields.
    void SetUp() override {
        for (const Account& a : kAccounts) {
            CQspProxyInfo info;
            info.SetDisplayName("x");
            info.SetUsername(a.users);
            info.SetAuthorizationUsername(a.authUser);
            info.SetDomain(a.domain);
            info.SetProxyServer(a.proxy);
            info.m_bDirectDialIP = a.directDial ? 1 : 0;
            m_records.Put(std::make_unique<TQspRegistrationInfo>(a.id, info, 0));
        }
    }
    CQspRegistrationRecords m_records;
};

TEST_F(RecordsFixture, AccountMatchingPasses) {
    struct Case {
        const char* to;
        const char* requestURI;
        uint32_t source;  // host order, 0 = unknown
        int32_t want;
        bool byName;
    } cases[] = {
        {"sip:alice1@a.example", "sip:x@y", 0, 0, true},             // domain + user
        {"sip:BAUTH@B.EXAMPLE", "sip:x@y", 0, 1, true},              // domain + auth user, any case
        {"sip:carol@proxy.c.example", "sip:x@y", 0, 2, true},        // proxy host + user
        {"sip:cauth@proxy.c.example", "sip:x@y", 0, 2, true},        // proxy host + auth user
        {"sip:bobby@elsewhere", "sip:x@y", 0, 1, true},              // further user name anywhere
        {"sip:dave@10.0.0.1", "sip:x@y", 0, 3, true},                // direct dial user
        {"sip:nobody@a.example", "sip:bob@b.example", 0, 1, true},   // request URI domain + user
        {"sip:nobody@z", "sip:carol@10.1.1.1", 0, 2, true},          // request URI user
        {"sip:nobody@z", "sip:cauth@10.1.1.1", 0, 2, true},          // request URI auth user
        {"sip:1@a.example", "sip:1@a.example", 0, 4, true},          // whole users only: falls to direct dial
        {"sip:alice@a.example", "sip:lice1@a.example", 0, 4, true},  // no substring of a user
        {"sip:@a.example", "sip:a.example", 0, 4, true},             // empty users never match
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.to) + " / " + c.requestURI);
        bool byName = false;
        CLbIpAddress source(c.source, 5060);
        EXPECT_EQ(m_records.FindProxyIDForRequest(source, CQspSIPURL(CLbString(c.to)),
                                                  CQspSIPURL(CLbString(c.requestURI)), &byName),
                  c.want);
        EXPECT_EQ(byName, c.byName);
    }
}

TEST_F(RecordsFixture, SourceAddressPassAndNoMatch) {
    m_records.Put(nullptr);
    // Only accounts 0 and 5 are copied into a fresh store; neither has the user someone, so the
    // source address is left as the only way to pick.
    CQspRegistrationRecords only;
    for (const auto& [id, record] : m_records.Records()) {
        if (id == 5 || id == 0) only.Put(std::make_unique<TQspRegistrationInfo>(id, record->proxyInfo, 0));
    }
    bool byName = true;
    const CQspSIPURL to(CLbString("sip:someone@nowhere")), ruri(CLbString("sip:someone@nowhere"));
    EXPECT_EQ(only.FindProxyIDForRequest(CLbIpAddress(0x7F000005, 5060), to, ruri, &byName), 5);
    EXPECT_FALSE(byName) << "matched by the proxy's address";
    EXPECT_EQ(only.FindProxyIDForRequest(CLbIpAddress(0x7F000006, 5060), to, ruri, &byName), -1);
    EXPECT_EQ(only.FindProxyIDForRequest(CLbIpAddress(), to, ruri, &byName), -1);
}

// A response from an account's server came through a proxy: its domain, proxy or outbound
// proxy named as an address, any port; a name is looked up by no one here.
TEST_F(RecordsFixture, AnAccountsServersAreKnownByTheirAddresses) {
    CQspProxyInfo info;
    info.SetDisplayName("x");
    info.SetUsername("frank");
    info.SetDomain("192.0.2.7");
    info.SetOutboundSIPProxy("192.0.2.8:5070");
    m_records.Put(std::make_unique<TQspRegistrationInfo>(6, info, 0));
    struct Case {
        uint32_t address;
        bool want;
    } cases[] = {
        {0x7F000005, true},   // account 5's proxy
        {0xC0000207, true},   // account 6's domain
        {0xC0000208, true},   // account 6's outbound proxy, another port
        {0xC0000209, false},  // a callee
        {0x7F000006, false}, {0, false},
    };
    // IsAccountServer takes a bare host-order address with no port, so account 6's outbound proxy
    // still matches although it was configured with port 5070.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(m_records.IsAccountServer(c.address), c.want);
    }
}

// Load asks the loader about numbered slots and keeps a record for each slot it fills and enables;
// its third argument becomes the creation time of records it creates.
TEST(CQspRegistrationRecords, LoadKeepsUnchangedAndReplacesChanged) {
    CQspRegistrationRecords records;
    std::vector<int32_t> cleaned;
    auto cleanup = [&](std::unique_ptr<TQspRegistrationInfo> r) { cleaned.push_back(r->nProxyID); };
    const char* names[10] = {"a", nullptr, "c", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "j"};
    auto loader = [&](int32_t n, CQspProxyInfo* info, bool* changed, bool* enabled) {
        if (names[n] == nullptr) return false;
        // Cleared before the setters so *changed reports only what they mark: on the second load
        // slot 0 is given the same name and counts as unchanged, while slot 2 gets c2 and counts
        // as changed.
        info->m_byChanged = 0;
        info->SetDisplayName("X");
        info->SetDomain("example.com");
        info->SetUsername(names[n]);
        *changed = info->m_byChanged != 0;
        *enabled = n != 9;
        return true;
    };
    records.Load(loader, cleanup, 100);
    ASSERT_NE(records.Find(0), nullptr);
    ASSERT_NE(records.Find(2), nullptr);
    EXPECT_EQ(records.Find(9), nullptr) << "disabled";
    TQspRegistrationInfo* kept = records.Find(0);
    // Ties record 2 to a call ID; once record 2 is replaced the lookup gives null, so a replaced
    // record leaves no call-ID entry behind.
    records.SetCallID(records.Find(2), "reg-call");
    EXPECT_EQ(records.FindByCallID("reg-call"), records.Find(2));

    names[2] = "c2";
    names[0] = "a";
    records.Load(loader, cleanup, 200);
    EXPECT_EQ(records.Find(0), kept) << "unchanged account keeps its record";
    ASSERT_NE(records.Find(2), nullptr);
    EXPECT_STREQ(records.Find(2)->proxyInfo.GetUsername().GetUTF8(), "c2");
    EXPECT_EQ(records.Find(2)->nCreationTime, 200u);
    EXPECT_EQ(records.FindByCallID("reg-call"), nullptr);
    EXPECT_EQ(cleaned, std::vector<int32_t>{2});

    // Slot 0 now reports no account, so the third load drops that record and hands it to cleanup,
    // after the earlier 2.
    names[0] = nullptr;
    records.Load(loader, cleanup, 300);
    EXPECT_EQ(records.Find(0), nullptr);
    EXPECT_EQ(cleaned, (std::vector<int32_t>{2, 0}));
    EXPECT_EQ(records.FindProxyInfo(7, true), nullptr);
    // With false, the unknown id 7 falls back to DefaultProxyInfo instead of null.
    EXPECT_EQ(records.FindProxyInfo(7, false), &records.DefaultProxyInfo()) << "no account 0 any more";
}

TEST(CQspRegistrationRecords, AKeptRecordTakesTheDnsServersOfEachLoad) {
    CQspRegistrationRecords records;
    CLbIpAddressList dns;
    dns.AddTail(CLbIpAddress(0x0A000001, 53));
    auto loader = [&](int32_t n, CQspProxyInfo* info, bool* changed, bool* enabled) {
        if (n != 0) return false;
        info->m_byChanged = 0;
        info->SetDisplayName("X");
        info->SetDomain("example.com");
        info->SetUsername("a");
        info->SetDnsServers(dns);
        *changed = info->m_byChanged != 0;
        *enabled = true;
        return true;
    };
    records.Load(loader, nullptr, 100);
    TQspRegistrationInfo* kept = records.Find(0);
    ASSERT_NE(kept, nullptr);
    dns.RemoveAll();
    dns.AddTail(CLbIpAddress(0x0A000002, 53));
    records.Load(loader, nullptr, 200);
    // The record survives, so a new DNS list alone does not make the account count as changed; yet
    // the kept record still holds the list from this load.
    ASSERT_EQ(records.Find(0), kept) << "unchanged account keeps its record";
    ASSERT_EQ(kept->proxyInfo.GetDnsServers().GetCount(), 1u);
    EXPECT_STREQ(kept->proxyInfo.GetDnsServers().GetHeadPosition()->value.GetAddressString(true).GetUTF8(),
                 "10.0.0.2:53");
}

}  // namespace
