// The account records the menus and the window show, and the registration summary the line
// selection reads.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "SIPClient/app/settings/CQspSettingsStore.h"
#include "SIPClient/ui/window/CQspAccountRecords.h"

namespace {

// One test account: the user name the loader sets and whether the loader marks its proxy server
// enabled.
struct Account {
    const char* user;
    bool enabled;
};

// Accounts by index; an index without an entry cannot be loaded.
CQspAccountRecords::TLoader Loader(std::map<int32_t, Account> accounts) {
    // The map is captured by value, so the loader outlives its argument; a missing index returns
    // false, and only user and enabled vary between accounts.
    return [accounts](int32_t index, CQspProxyInfo& record) {
        auto found = accounts.find(index);
        if (found == accounts.end()) return false;
        record.SetUsername(CLbString(found->second.user));
        record.SetDomain(CLbString("example.com"));
        record.SetDisplayName(CLbString("Someone"));
        record.m_bProxyServerEnabled = found->second.enabled ? 1 : 0;
        return true;
    };
}

class AccountRecords : public ::testing::Test {
protected:
    // The fixture's store becomes the instance for each test, and TearDown clears it so no pointer
    // to the destroyed member store remains.
    void SetUp() override { CQspSettingsStore::SetInstance(&m_store); }
    void TearDown() override { CQspSettingsStore::SetInstance(nullptr); }
    CQspSettingsStore m_store;
};

TEST_F(AccountRecords, LookupsFallBackToAccountZeroThenTheDefault) {
    CQspAccountRecords records(Loader({{0, {"zero", true}}, {3, {"three", true}}}));
    records.Refresh();
    CQspProxyInfo* zero = records.Get(0, true);
    ASSERT_NE(zero, nullptr);
    EXPECT_STREQ(records.Get(3, true)->GetUsername().GetUTF8(), "three");
    // A strict lookup of index 5, which never loaded, gives null, while the loose one falls back
    // to account zero.
    EXPECT_EQ(records.Get(5, true), nullptr);
    EXPECT_EQ(records.Get(5, false), zero);

    CQspAccountRecords noZero(Loader({{3, {"three", true}}}));
    noZero.Refresh();
    CQspProxyInfo* fallback = noZero.Get(0, false);
    ASSERT_NE(fallback, nullptr);
    // Without account zero, the loose fallback is a record with an empty user name, shared by
    // every missing index.
    EXPECT_TRUE(fallback->GetUsername().IsEmpty());
    EXPECT_EQ(noZero.Get(7, false), fallback);
    EXPECT_EQ(noZero.Get(0, true), nullptr);
}

TEST_F(AccountRecords, RefreshDropsAccountsThatNoLongerLoad) {
    std::map<int32_t, Account> accounts{{2, {"two", true}}};
    bool loadable = true;
    // The loader reads `loadable` by reference, so setting it false makes the next Refresh load
    // nothing and drop account 2.
    CQspAccountRecords records(
        [&](int32_t index, CQspProxyInfo& record) { return loadable && Loader(accounts)(index, record); });
    records.Refresh();
    EXPECT_NE(records.Get(2, true), nullptr);
    loadable = false;
    records.Refresh();
    EXPECT_EQ(records.Get(2, true), nullptr);
}

// The phone's own number is the first complete, enabled account's user name.
TEST_F(AccountRecords, FirstUserNameSkipsDisabledAndNamelessAccounts) {
    // Traced: a disabled zero is skipped for "four"; a nameless 1 is skipped and "two" wins over
    // "nine" by its lower index.
    const struct {
        std::map<int32_t, Account> accounts;
        const char* first;
    } cases[] = {
        {{}, ""},
        {{{0, {"zero", false}}, {4, {"four", true}}}, "four"},
        {{{1, {"", true}}, {2, {"two", true}}, {9, {"nine", true}}}, "two"},
        {{{6, {"six", false}}}, ""},
    };
    for (const auto& c : cases) {
        CQspAccountRecords records(Loader(c.accounts));
        records.Refresh();
        EXPECT_STREQ(records.FirstUserName().GetUTF8(), c.first);
    }
}

TEST(RegistrationSummary, FirstUnregisteredOrTryingEntryDecides) {
    using E = TQspRegistrationEntry;
    // Traced: in-use entries of state 2 are passed over and the first in-use 0 or 1 decides, so
    // {2,1,0} gives 1 and {2,0,1} gives 0; all 2 gives 2, and none in use gives 0.
    const struct {
        std::vector<E> entries;
        uint32_t summary;
    } cases[] = {
        {{}, 0},
        {{{true, 2}, {true, 2}}, 2},
        {{{true, 2}, {true, 1}, {true, 0}}, 1},
        {{{true, 2}, {true, 0}, {true, 1}}, 0},
        {{{false, 0}, {true, 2}}, 2},  // entries not in use do not count
        {{{false, 2}}, 0},
        {{{true, 7}}, 0},
    };
    // Streaming the case index names the failing case.
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(QspGetRegistrationSummary(cases[i].entries), cases[i].summary) << i;
}

}  // namespace
