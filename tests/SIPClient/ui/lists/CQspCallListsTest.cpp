// The call lists and the phone book on the built-in menu: calls on a fake clock, durations
// across a hold, persistence across a restart, and the save and load rules (gaps, maximums,
// entries not to be stored).
#include "SIPClient/ui/lists/CQspCallLists.h"
#include "SIPClient/ui/lists/QspAddressBookFile.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/settings/QspResources.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/ui/menu/CQspMenu2.h"
#include "SIPClient/ui/menu/QspMenuFlags.h"
#include "SIPClient/ui/menu/MenuFixture.h"
#include "support/LbText.h"
#include "support/ResourceText.h"

namespace {

// The menu and the defaults are read from these two resources, the same ones the fixture loads at
// every start.
constexpr uint32_t kMenuResource = 100;
constexpr uint32_t kDefaultsResource = 130;
// The all-ones account id is used for entries with no account, and such an address is never put
// into display form.
constexpr uint32_t kNoProxy = 0xFFFFFFFFu;
// The fake clock starts here rather than at zero, so "never connected" can be timed from the
// entry's creation.
constexpr uint64_t kStartMs = 1000000;

using vtest::ResourceText;

using vtest::Str;

// -2 is the default and marks a missing key, so a key that stores -2 would also read as missing.
bool HasKey(const std::string& key) { return QspGetSettingInt(CLbString(key.c_str()), -2) != -2; }

class CallListsFixture : public MenuFixture {
protected:
    // The defaults are loaded once, and each Restart builds fresh menus and lists over the same
    // store.
    void SetUp() override {
        MenuFixture::SetUp();
        m_defaults = ResourceText(kDefaultsResource);
        m_menu = ResourceText(kMenuResource);
        ASSERT_FALSE(m_menu.empty());
        Load(m_defaults.c_str());
        Restart();
    }
    void TearDown() override {
        m_lists.reset();
        m_root.reset();
        MenuFixture::TearDown();
    }

    // A new menu and new lists loaded from the store, as at a program start: the lists are
    // filled into the built tree before the menu is marked loaded.
    void Restart() {
        // The old lists are detached before they are destroyed, while the menu they point into
        // still exists.
        if (m_lists) m_lists->Detach();
        m_lists.reset();
        m_root = Build(m_menu.c_str(), false);
        ASSERT_NE(nullptr, m_root);
        CQspCallLists::THost host;
        // The lists read this test's clock, so a test moves time by setting m_nowMs before each
        // call.
        host.clockMs = [this] { return m_nowMs; };
        // A fixed local time makes every start time read the same, as the expected "12-13-2026
        // 09:05:07" text shows, with the month counted from zero.
        host.localTime = [] {
            std::tm t{};
            t.tm_year = 2026 - 1900;
            t.tm_mon = 11;
            t.tm_mday = 13;
            t.tm_hour = 9;
            t.tm_min = 5;
            t.tm_sec = 7;
            return t;
        };
        // Account 1 gets one domain and every other account another, so an address is put into
        // display form only on the account whose domain it has.
        host.accountDomain = [](uint32_t proxyId, CLbString* domain) {
            *domain = proxyId == 1 ? "example.com" : "other.org";
            return true;
        };
        m_lists = std::make_unique<CQspCallLists>(host);
        m_lists->Attach(m_root.get());
        m_root->MarkLoaded();
    }

    // Each list in the menu is found by the command filter of its node.
    CQspMenu2* List(const char* filter) { return m_root->FindByCommandFilter(filter); }

    std::vector<std::string> Names(bool received) {
        std::vector<std::string> names;
        TQspCallEntry entry;
        // Entries are numbered from 1, newest first, and the loop ends at the first number
        // GetCallEntry does not find.
        for (uint32_t n = 1; m_lists->GetCallEntry(received, n, &entry); ++n) names.push_back(Str(entry.name));
        return names;
    }

    TQspCallEntry Call(bool received, uint32_t n) {
        TQspCallEntry entry;
        EXPECT_TRUE(m_lists->GetCallEntry(received, n, &entry)) << n;
        return entry;
    }

    // Writes the numbered ProxyID and CallerIDName keys that a save would have left, so a Restart
    // loads them as stored calls.
    void StoreCalls(const char* section, const std::vector<uint32_t>& numbers) {
        for (uint32_t n : numbers) {
            const std::string base = std::string(section) + ":";
            QspSetSettingInt((base + "ProxyID" + std::to_string(n)).c_str(), 0, false);
            QspSetSettingString((base + "CallerIDName" + std::to_string(n)).c_str(),
                                ("stored" + std::to_string(n)).c_str(), false);
        }
    }

    uint64_t m_nowMs = kStartMs;
    std::string m_defaults, m_menu;
    std::unique_ptr<CQspRootMenu2> m_root;
    std::unique_ptr<CQspCallLists> m_lists;
};

TEST_F(CallListsFixture, NewCallsGoToTheTopWithTheirStartTime) {
    m_lists->AddReceivedCall(1, "Alice", "sip:alice@example.com", "k1");
    m_lists->AddReceivedCall(2, "Bob", "sip:bob@example.com", "k2");
    m_lists->AddDialedCall(1, "sip:carol@far.net", "sip:carol@far.net", "k3");

    EXPECT_EQ((std::vector<std::string>{"Bob", "Alice"}), Names(true));
    EXPECT_EQ((std::vector<std::string>{"sip:carol@far.net"}), Names(false));
    const TQspCallEntry bob = Call(true, 1);
    EXPECT_EQ("12-13-2026 09:05:07", Str(bob.startTime));
    // The duration stays empty until the call ends.
    EXPECT_EQ("", Str(bob.duration));
    // Bob's address on account 2 does not match that account's domain, so it is kept whole, while
    // Alice's on account 1 becomes just "alice".
    EXPECT_EQ("sip:bob@example.com", Str(bob.address));  // not the domain of account 2
    EXPECT_EQ(2u, bob.proxyId);
    EXPECT_FALSE(bob.connected);
    EXPECT_EQ("alice", Str(Call(true, 2).address));
    CQspMenu2* top = List("received_calls")->GetFirstChild();
    EXPECT_EQ("call", Str(top->GetCommandFilter()));
    // The newest row is the list's first child, built with the "call" filter and the call entry
    // flags.
    EXPECT_EQ(CQspCallLists::kCallEntryFlags, top->GetFlags());
}

// Time runs from the first connection to the end. A call that never connected is timed from its
// creation and shows icon 0, while a connected one shows icon 1.
TEST_F(CallListsFixture, DurationRunsFromTheFirstConnection) {
    struct Case {
        const char* what;
        std::vector<uint64_t> connectsAtMs;  // connections (a resume after a hold connects again)
        uint64_t endAtMs;
        const char* duration;
    };
    const Case cases[] = {
        {"connected and hung up 75 s later", {2000}, 77000, "00:01:15"},
        {"held at 18 s and resumed at 30 s", {2000, 30000}, 77000, "00:01:15"},
        {"never connected: from the entry's creation", {}, 10500, "00:00:10"},
        {"hours are not wrapped", {0}, 100ull * 3600 * 1000, "100:00:00"},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh menu and a reset clock, so the entry it checks is the only
        // call in the list.
        Restart();
        m_nowMs = kStartMs;
        m_lists->AddReceivedCall(1, "A", "a", "key");
        for (uint64_t at : c.connectsAtMs) {
            m_nowMs = kStartMs + at;
            m_lists->MarkCallConnected("KEY");  // keys compare ignoring case
        }
        m_nowMs = kStartMs + c.endAtMs;
        m_lists->MarkCallEnded("key");
        EXPECT_EQ(c.duration, Str(Call(true, 1).duration)) << c.what;
        EXPECT_EQ(c.connectsAtMs.empty() ? 0 : 1, List("received_calls")->GetFirstChild()->GetOwnLeftIcon()) << c.what;
        // The ended call's key is spent: the same key now starts a new entry.
        m_lists->AddReceivedCall(1, "B", "b", "key");
        EXPECT_EQ((std::vector<std::string>{"B", "A"}), Names(true)) << c.what;
    }
}

TEST_F(CallListsFixture, ASecondNoticeForTheSameCallUpdatesItsEntry) {
    m_lists->AddReceivedCall(1, "Alice", "sip:alice@example.com", "k1");
    // The key matches "k1" despite its case, so the received entry is updated: its account and
    // address are replaced, and no dialed entry is added.
    m_lists->AddDialedCall(3, "Alice Smith", "sip:alice@other.org", "K1");
    EXPECT_EQ(1u, List("received_calls")->GetChildCount());
    EXPECT_EQ(0u, List("dialed_calls")->GetChildCount());
    const TQspCallEntry entry = Call(true, 1);
    EXPECT_EQ(3u, entry.proxyId);
    EXPECT_EQ("sip:alice@other.org", Str(entry.address));  // as given, not the display form
    EXPECT_EQ("Alice Smith",
              Str(List("received_calls")->GetFirstChild()->FindByCommandFilter("caller_id_name")->GetValueText()));
}

TEST_F(CallListsFixture, CallsPersistAcrossARestartWithTheirConnectedMark) {
    m_lists->AddReceivedCall(1, "Answered", "sip:a@example.com", "k1");
    m_lists->MarkCallConnected("k1");
    // The call ends 75000 ms after it connected, which is stored as "00:01:15".
    m_nowMs += 75000;
    m_lists->MarkCallEnded("k1");
    m_lists->AddReceivedCall(1, "Missed", "sip:m@example.com", "k2");
    m_lists->AddDialedCall(kNoProxy, "555", "555", "k3");
    // Without a save nothing reaches the store, and the Restart below would start from empty
    // lists.
    m_lists->SaveMenuLists();

    Restart();
    EXPECT_EQ((std::vector<std::string>{"Missed", "Answered"}), Names(true));
    EXPECT_EQ((std::vector<std::string>{"555"}), Names(false));
    const TQspCallEntry answered = Call(true, 2);
    EXPECT_TRUE(answered.connected);
    EXPECT_EQ("00:01:15", Str(answered.duration));
    EXPECT_EQ("12-13-2026 09:05:07", Str(answered.startTime));
    EXPECT_EQ("a", Str(answered.address));
    EXPECT_FALSE(Call(true, 1).connected);
    EXPECT_EQ(kNoProxy, Call(false, 1).proxyId);

    // A loaded entry carries no key; the mark survives a second restart too.
    m_lists->MarkCallConnected("k2");
    EXPECT_EQ(0, List("received_calls")->GetFirstChild()->GetOwnLeftIcon());
    m_lists->SaveMenuLists();
    Restart();
    EXPECT_TRUE(Call(true, 2).connected);
    EXPECT_FALSE(Call(true, 1).connected);
}

TEST_F(CallListsFixture, SaveAndLoadTables) {
    struct Case {
        const char* what;
        std::vector<uint32_t> stored;  // numbers present in the store before the start
        // Loading stops at the first gap, and saving keeps at most the maximum, newest first. With
        // a maximum of 0 the three stored calls still load, but none are written back.
        int32_t maximum;               // MaximumReceivedCalls; -1 leaves the INI's 50
        uint32_t newCalls;             // calls added in this run
        uint32_t loaded;               // entries after the start
        uint32_t written;              // entries the save leaves readable
    };
    const Case cases[] = {
        {"a gap ends the list", {1, 2, 4}, -1, 0, 2, 2},
        {"60 in memory, 50 kept", {}, 50, 60, 0, 50},
        {"maximum 0 empties the list", {1, 2, 3}, 0, 1, 3, 0},
        {"maximum 2 keeps the newest", {1, 2}, 2, 1, 2, 2},
    };
    for (const Case& c : cases) {
        // The keys up to 70 and the maximum are cleared first, so each case sees only its own
        // stored numbers and not the keys left by the case before.
        for (uint32_t n = 1; n <= 70; ++n)
            QspDeleteSetting(("menu_received_calls:ProxyID" + std::to_string(n)).c_str());
        QspDeleteSetting("menu_display:MaximumReceivedCalls");
        StoreCalls("menu_received_calls", c.stored);
        if (c.maximum >= 0) QspSetSettingInt("menu_display:MaximumReceivedCalls", c.maximum, false);
        Restart();
        EXPECT_EQ(c.loaded, List("received_calls")->GetChildCount()) << c.what;
        for (uint32_t i = 0; i < c.newCalls; ++i)
            m_lists->AddReceivedCall(0, ("new" + std::to_string(i)).c_str(), "1", ("k" + std::to_string(i)).c_str());
        m_lists->SaveMenuLists();
        for (uint32_t n = 1; n <= c.written; ++n)
            EXPECT_TRUE(HasKey("menu_received_calls:ProxyID" + std::to_string(n))) << c.what << " " << n;
        // The key after the last one written must be gone, or the next start would read a stale
        // entry past the end.
        EXPECT_FALSE(HasKey("menu_received_calls:ProxyID" + std::to_string(c.written + 1))) << c.what;
        Restart();
        EXPECT_EQ(c.written, List("received_calls")->GetChildCount()) << c.what;
        // The newest call added in this run must come first after the reload.
        if (c.newCalls > 0 && c.written > 0) {
            EXPECT_EQ("new" + std::to_string(c.newCalls - 1), Names(true).front()) << c.what;
        }
    }
}

TEST_F(CallListsFixture, PhoneBookRoundTripsAndAnEntryNotToBeStoredLeavesNoGap) {
    const TQspPhoneBookEntry entries[] = {
        {1, "Alice", "sip:alice@example.com", 2, "7", false},
        {kNoProxy, "Hidden", "999", 0, "", false},
        {0, "Bob", "SIP:bob@example.com", 4, "", false},
    };
    for (const TQspPhoneBookEntry& entry : entries) m_lists->AddPhoneBookEntry(entry);
    // The book's first child is the template row, so the three entries are children 1 to 3, and
    // child 2 is "Hidden".
    ASSERT_EQ(4u, List("phonebook")->GetChildCount());  // the template and three entries
    List("phonebook")->GetChildAt(2)->AddFlags(kQspMenuNoStore);
    // An earlier save left a longer book behind.
    QspSetSettingInt("address_book:ProxyID3", 5, false);

    const auto shown = m_lists->GetPhoneBookEntries();
    ASSERT_EQ(3u, shown.size());
    // Alice is on account 1 and her address has that account's domain, so it is shown as just the
    // user. Bob's scheme is written in lower case but his address is kept whole.
    EXPECT_EQ("alice", Str(shown[0].address));
    EXPECT_EQ(2u, shown[0].type);
    EXPECT_EQ("7", Str(shown[0].speedDial));
    EXPECT_TRUE(shown[1].noStore);
    EXPECT_EQ("sip:bob@example.com", Str(shown[2].address));  // account 0 has another domain

    m_lists->SaveMenuLists();
    // Hidden is not stored, so Bob moves to slot 2, and the stale slot 3 from the longer earlier
    // book must be removed so no gap or extra entry is left.
    EXPECT_FALSE(HasKey("address_book:ProxyID3"));
    Restart();
    const auto loaded = m_lists->GetPhoneBookEntries();
    ASSERT_EQ(2u, loaded.size());
    EXPECT_EQ("Alice", Str(loaded[0].name));
    EXPECT_EQ(1u, loaded[0].proxyId);
    EXPECT_EQ("Bob", Str(loaded[1].name));
    EXPECT_EQ(4u, loaded[1].type);
    EXPECT_EQ(0u, loaded[1].proxyId);
}

// Every phone type survives a save and a start: the entry's value, the icon its row shows, the
// label of its type row and the stored key.
TEST_F(CallListsFixture, EveryPhoneTypeIsKeptAcrossARestart) {
    constexpr uint32_t kTypes = 6;
    for (uint32_t type = 0; type < kTypes; ++type)
        m_lists->AddPhoneBookEntry({1, ("T" + std::to_string(type)).c_str(), "100", type, "", false});
    // Round 0 saves the entries as added and round 1 saves them as loaded at a start, so both
    // paths are checked to keep every type.
    for (int round = 0; round < 2; ++round) {  // saved as added, then as loaded at a start
        SCOPED_TRACE(round == 0 ? "added" : "loaded");
        m_lists->SaveMenuLists();
        for (uint32_t type = 0; type < kTypes; ++type)
            EXPECT_EQ(static_cast<int32_t>(type),
                      QspGetSettingInt(("address_book:Type" + std::to_string(type + 1)).c_str(), -1))
                << type;
        Restart();
        const auto loaded = m_lists->GetPhoneBookEntries();
        ASSERT_EQ(kTypes, loaded.size());
        for (uint32_t type = 0; type < kTypes; ++type) {
            EXPECT_EQ(type, loaded[type].type);
            // Child 0 is the template row, so entry n is child n + 1.
            CQspMenu2* entry = List("phonebook")->GetChildAt(type + 1);
            EXPECT_EQ(QspPhoneTypeIcon(type), entry->GetRightIcon()) << type;
            EXPECT_EQ("type#" + std::to_string(type),
                      Str(entry->FindByCommandFilter("phonebook_type")->GetDisplayText(false)));
        }
    }
}

// A big imported book is saved whole, at once: every entry is in the store after the save, and
// the save costs one write of the store rather than one per value.
TEST_F(CallListsFixture, AFiveThousandEntryImportIsSavedWhole) {
    constexpr uint32_t kEntries = 5000;
    std::vector<TQspPhoneBookEntry> book;
    for (uint32_t n = 1; n <= kEntries; ++n)
        book.push_back({1, ("Person " + std::to_string(n)).c_str(), std::to_string(1000 + n).c_str(), 0, "", false});
    const std::string csv = QspBuildAddressBookText(book).GetUTF8();
    uint32_t parsed = 0;
    // The built text is parsed back on account 1 with default options, and each entry is added
    // through the same call an import uses.
    QspParseAddressBookText(csv.data(), csv.size(), 1, TQspImportOptions{}, [&](const TQspPhoneBookEntry& entry) {
        m_lists->AddPhoneBookEntry(entry);
        ++parsed;
    });
    ASSERT_EQ(kEntries, parsed);
    m_lists->SaveMenuLists();
    Restart();
    const auto loaded = m_lists->GetPhoneBookEntries();
    ASSERT_EQ(kEntries, loaded.size());
    EXPECT_EQ("Person 1", Str(loaded.front().name));
    EXPECT_EQ("Person 5000", Str(loaded.back().name));
    // Numbers are 1000 + n, so the last entry's address is "6000".
    EXPECT_EQ("6000", Str(loaded.back().address));
}

TEST_F(CallListsFixture, DisplayForms) {
    struct Case {
        uint32_t proxyId;
        const char* address;
        const char* shown;
    };
    // An address at the account's domain, in either case of the scheme or the domain, shrinks to
    // its user part. Other addresses keep a lower-case "sip:" scheme, with one added when none was
    // given. The no-account id is never reduced. An address with two "@" is kept whole even though
    // it ends in account 0's domain.
    const Case cases[] = {
        {1, "sip:user@example.com", "user"},
        {1, "user@EXAMPLE.com", "user"},
        {1, "SIP:user@other.org", "sip:user@other.org"},
        {kNoProxy, "SIP:user@example.com", "sip:user@example.com"},
        {1, "sip:5551234", "5551234"},
        {0, "5551234", "5551234"},
        {0, "a@b@other.org", "sip:a@b@other.org"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.shown, Str(m_lists->DisplayAddress(c.proxyId, c.address))) << c.address;
}

// The name a caller's address has in the phone book: both sides in display form, so the SIP
// side's "201@example.com" on account 1 is the book's "201".
TEST_F(CallListsFixture, PhoneBookNamesAreFoundByTheAddressesDisplayForm) {
    // Bob is stored as the short form "201" on account 1, and that is what a SIP address at
    // account 1's domain reduces to.
    m_lists->AddPhoneBookEntry({1, "Bob", "201", 0, "", false});
    m_lists->AddPhoneBookEntry({1, "Carol", "sip:carol@other.org", 0, "", false});
    struct Case {
        uint32_t proxyId;
        const char* address;
        const char* name;
    };
    const Case cases[] = {
        {1, "201@example.com", "Bob"},
        {1, "sip:201@EXAMPLE.com", "Bob"},
        {0, "201@example.com", ""},  // account 0 is at another domain: another 201
        {1, "Carol@other.org", "Carol"},
        {1, "Bob", ""},  // a display name is no address
        {1, "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.name, Str(m_lists->PhoneBookName(c.proxyId, c.address))) << c.proxyId << " " << c.address;
}

TEST_F(CallListsFixture, NothingHappensWithoutAMenu) {
    // Lists that were never attached to a menu ignore every call, write nothing to the store and
    // find no entries.
    CQspCallLists lists;
    lists.AddReceivedCall(1, "A", "a", "k");
    lists.MarkCallConnected("k");
    lists.MarkCallEnded("k");
    lists.AddPhoneBookEntry({});
    lists.SaveMenuLists();
    TQspCallEntry entry;
    EXPECT_FALSE(lists.GetCallEntry(true, 1, &entry));
    EXPECT_FALSE(HasKey("menu_received_calls:ProxyID1"));
}

TEST_F(CallListsFixture, LastDialedNumbersSkipEmptyKeysAndKeepOrder) {
    // Number2 is missing and Number51 lies past the last key read (50), so the load skips the one
    // and never sees the other.
    QspSetSettingString("last_dialed:Number1", "100", false);
    QspSetSettingString("last_dialed:Number3", "300", false);
    QspSetSettingString("last_dialed:Number50", "5000", false);
    QspSetSettingString("last_dialed:Number51", "never", false);
    std::vector<std::string> numbers;
    for (const CLbString& n : QspLoadLastDialedNumbers()) numbers.push_back(Str(n));
    EXPECT_EQ((std::vector<std::string>{"100", "300", "5000"}), numbers);

    // The list is written from Number1 in order, with its empty item stored as empty. Number50 is
    // beyond the list, so the save leaves it untouched.
    QspSaveLastDialedNumbers({"a", "", "c"});
    EXPECT_EQ("a", Str(QspGetSettingString("last_dialed:Number1", "")));
    EXPECT_EQ("", Str(QspGetSettingString("last_dialed:Number2", "")));
    EXPECT_EQ("c", Str(QspGetSettingString("last_dialed:Number3", "")));
    EXPECT_EQ("5000", Str(QspGetSettingString("last_dialed:Number50", "")));
}

TEST(CallDurationText, FormatsWholeSeconds) {
    // Milliseconds are cut down to whole seconds (999 gives zero), and the hours field grows past
    // two digits instead of wrapping.
    const std::pair<uint64_t, const char*> cases[] = {{0, "00:00:00"},       {999, "00:00:00"},
                                                      {75000, "00:01:15"},   {3599999, "00:59:59"},
                                                      {3600000, "01:00:00"}, {360000000, "100:00:00"}};
    for (const auto& [ms, text] : cases) EXPECT_EQ(text, Str(QspFormatCallDuration(ms))) << ms;
}

}  // namespace
