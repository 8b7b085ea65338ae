// A dial string made into the URI of a call and the account it goes through: the account
// choice by dial prefixes, strip characters, "user@host" texts and unusable accounts.
#include "SIPClient/ui/dial/QspDialURI.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "SIPClient/app/account/CQspProxyInfo.h"

namespace {

struct TAccount {
    std::string user = "alice";
    std::string display = "Alice";
    std::string domain = "example.com";
    std::string prefixes;  // "prefix;replacement;length;..."
    bool enabled = true;
    bool directDial = false;
};

class Accounts {
public:
    Accounts& Set(int id, const TAccount& a) {
        m_accounts[id] = a;
        return *this;
    }
    TQspDialAccountLoader Loader() const {
        return [this](int32_t id, CQspProxyInfo& record) {
            auto found = m_accounts.find(id);
            if (found == m_accounts.end()) return true;  // an empty account: read, not usable
            const TAccount& a = found->second;
            record.SetUsername(CLbString(a.user.c_str()));
            record.SetDisplayName(CLbString(a.display.c_str()));
            record.SetDomain(CLbString(a.domain.c_str()));
            record.SetDialPrefixes(CLbString(a.prefixes.c_str()));
            record.m_bProxyServerEnabled = a.enabled ? 1 : 0;
            record.m_bDirectDialIP = a.directDial ? 1 : 0;
            return true;
        };
    }

private:
    std::map<int, TAccount> m_accounts;
};

TAccount WithPrefixes(const std::string& prefixes, const std::string& domain = "example.com") {
    TAccount a;
    a.prefixes = prefixes;
    a.domain = domain;
    return a;
}

struct TCase {
    const char* name;
    const char* text;
    int preferred;
    bool ok;
    const char* uri;  // when ok
    int account;      // when ok
};

void Check(const Accounts& accounts, const TCase& c, const TQspDialOptions& options = {}) {
    SCOPED_TRACE(c.name);
    CLbString text(c.text);
    int32_t account = 77;
    const bool ok = QspMakeDialURI(text, &account, c.preferred, options, accounts.Loader());
    EXPECT_EQ(c.ok, ok);
    if (ok) {
        EXPECT_STREQ(c.uri, text.GetUTF8());
        EXPECT_EQ(c.account, account);
    } else {
        EXPECT_STREQ(c.text, text.GetUTF8()) << "a refused text stays as it was";
        EXPECT_EQ(0, account);
    }
}

TEST(QspMakeDialURI, ChoosesTheAccountByItsDialPrefixes) {
    Accounts accounts;
    accounts.Set(0, WithPrefixes("", "zero.example"))
        .Set(1, WithPrefixes("9;;;91;0044;", "one.example"))
        .Set(2, WithPrefixes("8;;;80;;", "two.example"))
        .Set(3, WithPrefixes(";;7", "three.example"))
        .Set(5, WithPrefixes("8;x;", "five.example"));
    const TCase cases[] = {
        // No prefix matches: the first account without prefixes.
        {"fallback", "5551234x", -1, true, "sip:5551234x@zero.example", 0},
        // "9" and "91" both match: the longer wins, and its replacement goes in front.
        {"longest prefix", "9123", -1, true, "sip:004423@one.example", 1},
        {"longest in a later rule", "8000", -1, true, "sip:00@two.example", 2},
        // "8" of accounts 2 and 5: the first one listed wins.
        {"first of equal prefixes", "8123", -1, true, "sip:123@two.example", 2},
        // An entry for exactly seven characters beats any prefix without a length.
        {"exact length", "9125555", -1, true, "sip:9125555@three.example", 3},
        // A preferred account is the only one considered.
        {"preferred without prefixes", "9123", 0, true, "sip:9123@zero.example", 0},
        {"preferred with a prefix", "9123", 1, true, "sip:004423@one.example", 1},
        {"preferred not usable", "9123", 6, false, nullptr, 0},
        {"empty", "", -1, false, nullptr, 0},
    };
    for (const TCase& c : cases) Check(accounts, c);
}

TEST(QspMakeDialURI, AnExactLengthEntryListedFirstKeepsALongerPrefixOut) {
    Accounts accounts;
    accounts.Set(0, WithPrefixes("9;;7;912;x;", "a.example"));
    Check(accounts, {"exact first", "9123456", -1, true, "sip:123456@a.example", 0});
    // Without the seven characters the longer prefix is free to win.
    Check(accounts, {"no exact", "91234", -1, true, "sip:x34@a.example", 0});
}

TEST(QspMakeDialURI, SipSchemeStripCharactersAndURIs) {
    Accounts accounts;
    accounts.Set(0, TAccount{});
    TQspDialOptions strip;
    strip.stripCharacters = "-() ";
    Check(accounts, {"strip", "(555) 123-4567", -1, true, "sip:5551234567@example.com", 0}, strip);
    // Without strip characters the blank is escaped into the user part, never sent raw.
    Check(accounts, {"escaped", "555 1#", -1, true, "sip:555%201%23@example.com", 0});
    Check(accounts, {"scheme any case", "SiP:bob@host.example", -1, true, "sip:bob@host.example", 0});
    Check(accounts,
          {"scheme upper", "SIP:bob@host.example;transport=tcp", -1, true, "sip:bob@host.example;transport=tcp", 0});
    TQspDialOptions noURI;
    noURI.allowDialURI = false;
    Check(accounts, {"URIs off", "SIP:bob@host.example", -1, false, nullptr, 0}, noURI);
    Check(accounts, {"number with URIs off", "bob", -1, true, "sip:bob@example.com", 0}, noURI);
    // A "user@host" text that would break the request line is refused.
    Check(accounts, {"line break", "bob@host\r\nVia: x", -1, false, nullptr, 0});
    Check(accounts, {"angle bracket", "bob@host>", -1, false, nullptr, 0});
    // Nothing left to call once cleaned.
    Check(accounts, {"only scheme", "sip:", -1, false, nullptr, 0});
    Check(accounts, {"only stripped", "--", -1, false, nullptr, 0}, strip);
}

TEST(QspMakeDialURI, AccountsThatCannotCall) {
    TAccount noDomain;
    noDomain.domain.clear();
    noDomain.directDial = false;
    TAccount disabled;
    disabled.enabled = false;
    TAccount noDisplay;
    noDisplay.display.clear();
    TAccount direct;
    direct.domain.clear();
    direct.user.clear();
    direct.directDial = true;
    {
        Accounts none;
        Check(none, {"no account", "bob", -1, false, nullptr, 0});
        none.Set(0, disabled).Set(1, noDisplay).Set(2, noDomain);
        Check(none, {"none usable", "bob", -1, false, nullptr, 0});
    }
    {
        Accounts a;
        a.Set(0, disabled).Set(1, direct);
        Check(a, {"direct dial calls the host", "192.0.2.7", -1, true, "sip:192.0.2.7", 1});
    }
    {
        // A later account with a longer prefix takes the call from an earlier one.
        Accounts a;
        a.Set(1, WithPrefixes("9;;;91;0044;", "one.example")).Set(4, WithPrefixes("912;;", "four.example"));
        Check(a, {"longer in a later account", "9125", -1, true, "sip:5@four.example", 4});
    }
}

TEST(QspMakeDialURI, TheSpeedDialLookUpMayNameTheText) {
    Accounts accounts;
    accounts.Set(0, WithPrefixes("", "zero.example")).Set(1, WithPrefixes("", "one.example"));
    TQspDialOptions options;
    options.speedDial = [](CLbString& text, int32_t* account) {
        if (text != "1") return false;
        text = "carol";
        *account = 1;
        return true;
    };
    Check(accounts, {"speed dial", "1", -1, true, "sip:carol@one.example", 1}, options);
    Check(accounts, {"not a speed dial", "2", -1, true, "sip:2@zero.example", 0}, options);
}

TEST(QspDialAccountLacks, SaysWhatKeepsAnAccountFromCalling) {
    struct {
        TAccount account;
        const char* lacks;
    } cases[] = {
        {TAccount{}, ""},
        {TAccount{"alice", "Alice", "", "", true, false}, "no domain"},
        {TAccount{"", "", "", "", true, false}, "no display name, no domain, no user name"},
        {TAccount{"alice", "Alice", "example.com", "", false, false}, "not enabled"},
        {TAccount{"", "Alice", "", "", true, true}, ""},
    };
    for (const auto& c : cases) {
        Accounts a;
        a.Set(0, c.account);
        CQspProxyInfo record;
        a.Loader()(0, record);
        EXPECT_EQ(c.lacks, QspDialAccountLacks(record));
    }
}

}  // namespace
