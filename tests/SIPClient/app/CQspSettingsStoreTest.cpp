/*
 * Checks the settings store, which combines loaded INI text, in-memory writes and the user
 * registry under a root that can be replaced. The fixture (a SettingsFixture) provides m_store and
 * Load, which feeds INI text into the store. The helpers write and read raw values under
 * HKEY_CURRENT_USER at the store's default root, so each test can plant registry values and check
 * what the store wrote. The tests cover which source wins on a read, "permanent" pins, writes made
 * only on change, deletion, enciphered passwords, cached UI texts, colours and rectangles, the
 * root's length limit, and the "apply" command sections that rewrite settings.
 */
#include "SIPClient/app/settings/CQspSettingsStore.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/settings/QspIniText.h"
#include "SettingsFixture.h"
#include "SIPClient/app/settings/QspResources.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "platform/Registry.h"

namespace {

// A store with its own user and system registry files, installed as the process-wide store.
class SettingsStore : public SettingsFixture {
protected:
    // With create set, the key is made if needed and opened for writing; otherwise it is only
    // opened for reading, and any failure yields 0.
    static vplat::HKEY OpenUser(bool create) {
        vplat::HKEY key = 0;
        const char* root = CQspSettingsStore::kDefaultRegistryRoot;
        vplat::LSTATUS rc = create ? vplat::RegCreateKeyEx(vplat::HKEY_CURRENT_USER, root, vplat::KEY_WRITE, &key)
                                   : vplat::RegOpenKeyEx(vplat::HKEY_CURRENT_USER, root, vplat::KEY_READ, &key);
        return rc == vplat::ERROR_SUCCESS ? key : 0;
    }
    // Each ASCII byte is followed by a zero byte, and the terminating NUL is pushed before the
    // loop breaks, so "R" becomes the four bytes 'R', 0, 0, 0.
    static void RegString(const char* name, const char* text) {
        std::vector<uint8_t> utf16;
        for (const char* p = text;; ++p) {  // ASCII test texts as UTF-16LE with the NUL
            utf16.push_back(static_cast<uint8_t>(*p));
            utf16.push_back(0);
            if (*p == 0) {
                break;
            }
        }
        vplat::HKEY key = OpenUser(true);
        ASSERT_EQ(vplat::RegSetValueEx(key, name, vplat::REG_SZ, utf16.data(), static_cast<uint32_t>(utf16.size())),
                  vplat::ERROR_SUCCESS);
        vplat::RegCloseKey(key);
    }
    // The four bytes of value are written in host byte order as a REG_DWORD.
    static void RegDword(const char* name, uint32_t value) {
        vplat::HKEY key = OpenUser(true);
        ASSERT_EQ(vplat::RegSetValueEx(key, name, vplat::REG_DWORD, &value, 4), vplat::ERROR_SUCCESS);
        vplat::RegCloseKey(key);
    }
    // Type and bytes of a user registry value; type REG_NONE when absent.
    static uint32_t RegRead(const char* name, std::vector<uint8_t>* data) {
        // A key that does not exist yet means no value has been written at all.
        vplat::HKEY key = OpenUser(false);
        if (key == 0) {
            return vplat::REG_NONE;
        }
        uint32_t type = vplat::REG_NONE;
        if (vplat::RegQueryValueEx(key, name, &type, data) != vplat::ERROR_SUCCESS) {
            type = vplat::REG_NONE;
        }
        vplat::RegCloseKey(key);
        return type;
    }

    // The third argument true lets the registry take part in the read. The default "<default>" is
    // there so an absent key can be told apart from an empty string.
    std::string Get(const char* key, const char* def = "<default>") {
        return m_store.GetSettingString(CLbString(key), CLbString(def), true).GetUTF8();
    }
};

// "num=!1" reads as 0, and "4294967295" reads as -1 through 32-bit wrap-around. A pin can come
// from the INI's [permanent] section or from a registry DWORD named "permanent:" plus the key.
TEST_F(SettingsStore, ReadPrecedence) {
    Load(
        "[s]\nini=I\nboth=I\npinned=I\nregpin=I\nnum=!1\nneg=4294967295\n"
        "[permanent]\ns:pinned=1\n");
    RegString("s:both", "R");
    RegString("s:pinned", "R");
    RegString("s:regonly", "R");
    RegString("s:regpin", "R");
    RegDword("permanent:s:regpin", 1);
    RegDword("s:dword", 42);

    struct Case {
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {"s:ini", "I"},                               // INI only
        {"s:both", "R"},                              // the registry wins
        {"s:pinned", "I"},                            // unless the INI pins the key
        {"s:regpin", "I"},                            // or a registry pin does
        {"s:regonly", "R"}, {"s:none", "<default>"},  // neither: the caller's default
        {"S:BOTH", "R"},                              // keys compare without case
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Get(c.key), c.expected) << c.key;
    }
    // With the registry flag false the INI value is returned, even though the registry holds "R".
    EXPECT_STREQ(m_store.GetSettingString(CLbString("s:both"), CLbString(""), false).GetUTF8(), "I");
    EXPECT_EQ(m_store.GetSettingInt(CLbString("s:num"), 7), 0);
    EXPECT_EQ(m_store.GetSettingInt(CLbString("s:neg"), 7), -1);
    EXPECT_EQ(m_store.GetSettingInt(CLbString("s:dword"), 7), 42);
    EXPECT_EQ(m_store.GetSettingInt(CLbString("s:none"), 7), 7);
    EXPECT_TRUE(m_store.IsPermanentSetting(CLbString("s:pinned")));
    // IsPermanentSetting expects the plain key; the "permanent:" form and an empty key both give
    // false.
    EXPECT_FALSE(m_store.IsPermanentSetting(CLbString("permanent:s:pinned")));
    EXPECT_FALSE(m_store.IsPermanentSetting(CLbString("")));
}

// A pin affects only reads: the write still creates a REG_SZ value, but reads give the INI value
// until UnmarkPermanentSetting removes the pin.
TEST_F(SettingsStore, PinnedKeyReadsIniButRegistryWritesStillLand) {
    Load("[s]\nk=I\n[permanent]\ns:k=1\n");
    m_store.SetSettingString(CLbString("s:k"), CLbString("R"), false);
    std::vector<uint8_t> data;
    EXPECT_EQ(RegRead("s:k", &data), vplat::REG_SZ);
    EXPECT_EQ(Get("s:k"), "I");
    m_store.UnmarkPermanentSetting(CLbString("s:k"));
    EXPECT_EQ(Get("s:k"), "R");
}

TEST_F(SettingsStore, SettersWriteOnlyOnChange) {
    std::vector<uint8_t> data;
    // An empty string over an absent key is a change: an empty registry string appears.
    m_store.SetSettingString(CLbString("s:empty"), CLbString(""), false);
    EXPECT_EQ(RegRead("s:empty", &data), vplat::REG_SZ);
    EXPECT_EQ(Get("s:empty"), "");

    // 0 over an absent key is a change too.
    m_store.SetSettingInt(CLbString("s:zero"), 0, false);
    ASSERT_EQ(RegRead("s:zero", &data), vplat::REG_DWORD);

    // A write that changes nothing must not reach the registry: a value held in memory stays
    // in memory (a registry write would first restore the loaded INI value).
    Load("[s]\nm=loaded\nn=5\n");
    m_store.SetSettingString(CLbString("s:m"), CLbString("mem"), true);
    m_store.SetSettingString(CLbString("s:m"), CLbString("mem"), false);
    EXPECT_EQ(RegRead("s:m", &data), vplat::REG_NONE);
    EXPECT_EQ(m_store.GetSettingString(CLbString("s:m"), CLbString(), false), "mem");

    // The same rule holds for integers: 9 written to memory and then written again as 9 leaves no
    // registry value.
    m_store.SetSettingInt(CLbString("s:n"), 9, true);
    m_store.SetSettingInt(CLbString("s:n"), 9, false);
    EXPECT_EQ(RegRead("s:n", &data), vplat::REG_NONE);

    // -1 in memory is stored as its unsigned text.
    m_store.SetSettingInt(CLbString("s:minus"), -1, true);
    // Read back through GetSettingInt, the text wraps to -1, just as "neg" does in ReadPrecedence.
    EXPECT_EQ(m_store.GetSettingString(CLbString("s:minus"), CLbString(), false), "4294967295");
    EXPECT_EQ(m_store.GetSettingInt(CLbString("s:minus"), 0), -1);
}

// Two in-memory writes do not replace the value Delete returns to: the key goes back to what was
// loaded. A key that exists only in memory becomes absent again.
TEST_F(SettingsStore, DeleteReturnsToTheLoadedValue) {
    Load("[s]\nk=loaded\n");
    m_store.SetSettingString(CLbString("s:k"), CLbString("one"), true);
    m_store.SetSettingString(CLbString("s:k"), CLbString("two"), true);
    m_store.SetSettingString(CLbString("s:new"), CLbString("x"), true);
    EXPECT_EQ(Get("s:k"), "two");
    // The registry value is planted after the memory writes, so the delete has to remove it as
    // well.
    RegString("s:k", "R");

    m_store.DeleteSetting(CLbString("s:k"));
    m_store.DeleteSetting(CLbString("s:new"));
    EXPECT_EQ(Get("s:k"), "loaded");       // the first loaded value, and the registry value is gone
    EXPECT_EQ(Get("s:new"), "<default>");  // absent again
    std::vector<uint8_t> data;
    EXPECT_EQ(RegRead("s:k", &data), vplat::REG_NONE);

    // A key never written in memory keeps its INI value.
    Load("[s]\nkept=1\n");
    m_store.DeleteSetting(CLbString("s:kept"));
    EXPECT_EQ(Get("s:kept"), "1");
}

TEST_F(SettingsStore, PasswordsRoundTripEnciphered) {
    const char secret[] = "s3cret-Passw0rd";
    m_store.SetSettingPassword(CLbString("general:Password"), CLbString(secret), false);
    std::vector<uint8_t> data;
    ASSERT_EQ(RegRead("general:Password", &data), vplat::REG_BINARY);
    EXPECT_EQ(data.size(), 1032u);  // 1024 bytes padded to whole 24-byte units
    std::string stored(data.begin(), data.end());
    // The stored bytes must not contain the plain text.
    EXPECT_EQ(stored.find("s3cret"), std::string::npos);
    EXPECT_EQ(m_store.GetSettingPassword(CLbString("general:Password"), CLbString()), secret);

    // Long texts are cut to 1022 bytes.
    std::string longText(1500, 'p');
    m_store.SetSettingPassword(CLbString("s:long"), CLbString(longText.c_str()), false);
    EXPECT_EQ(std::string(m_store.GetSettingPassword(CLbString("s:long"), CLbString()).GetUTF8()),
              longText.substr(0, 1022));

    // Without a registry value the INI value, then the default.
    Load("[s]\ninipw=fromini\n");
    EXPECT_EQ(m_store.GetSettingPassword(CLbString("s:inipw"), CLbString("d")), "fromini");
    EXPECT_EQ(m_store.GetSettingPassword(CLbString("s:nopw"), CLbString("d")), "d");
}

// Id 0 reads DialTone and id 50 reads YourPhoneNumberIs, with the quotes removed. Texts are read
// once: after a new Load, id 0 keeps its first text, and ids 51 and -1 give empty text.
TEST_F(SettingsStore, UIMessagesAreReadOnceById) {
    Load("[ui_messages]\nDialTone=\"Enter Phone Number\"\nYourPhoneNumberIs=num\n");
    EXPECT_EQ(m_store.GetUIMessage(0), "Enter Phone Number");
    EXPECT_EQ(m_store.GetUIMessage(50), "num");
    Load("[ui_messages]\nDialTone=changed\n");
    EXPECT_EQ(m_store.GetUIMessage(0), "Enter Phone Number");
    EXPECT_EQ(m_store.GetUIMessage(51), "");
    EXPECT_EQ(m_store.GetUIMessage(-1), "");
}

TEST_F(SettingsStore, ColoursAndRectangles) {
    // The default's top byte is dropped: 0xFF112233 becomes 0x00112233.
    EXPECT_EQ(QspGetSettingColor(CLbString("none"), 0xFF112233u), 0x00112233u);
    Load("[c]\nr=1\nb=300\n");
    // Red 1 goes into the low byte, the absent green keeps the default's 0xBB, and blue 300 is
    // masked to 44 and shifted 16 bits, giving 0x2CBB01.
    EXPECT_EQ(QspGetSettingColor(CLbString("c"), 0x00AABBCCu), (300u & 255) << 16 | 0xBBu << 8 | 1u);

    // A rectangle written to memory must read back with all four fields unchanged.
    TQspSettingRect rect{10, 20, 300, 400};
    QspSetSettingRect(CLbString("w"), rect, true);
    TQspSettingRect back = QspGetSettingRect(CLbString("w"));
    EXPECT_EQ(back.x, 10);
    EXPECT_EQ(back.y, 20);
    EXPECT_EQ(back.width, 300);
    EXPECT_EQ(back.height, 400);
}

// Under another root the planted value is not seen, and nullptr returns to the default root. A
// 2000-character root is cut to kRegistryRootSize - 1 characters.
TEST_F(SettingsStore, RegistryRootIsReplaceableAndBounded) {
    RegString("s:k", "R");
    m_store.SetRegistryRoot("SOFTWARE\\Other");
    EXPECT_EQ(Get("s:k"), "<default>");
    m_store.SetRegistryRoot(nullptr);
    EXPECT_EQ(Get("s:k"), "R");

    std::string longRoot(2000, 'a');
    m_store.SetRegistryRoot(longRoot.c_str());
    EXPECT_EQ(m_store.GetRegistryRoot().GetLength(), CQspSettingsStore::kRegistryRootSize - 1);
}

// Collects every key handed to UnlockMenuItems, in order, so the test can check which menu entries
// were sent.
class RecordingSink : public IQspMenuUnlockSink {
public:
    void UnlockMenuItems(const CLbString& key) override { keys.push_back(key.GetUTF8()); }
    std::vector<std::string> keys;
};

// Under prefix "p_", section "p_s" applies to section "s", and each key has the form
// target:type:name. The cases show that "!1" is stored as 0, an empty dword writes nothing, quoted
// strings lose their quotes, delete brings back the INI value, and unlock is refused while the
// last argument is false. Unknown types ("bogus") and targets ("disk"), other sections, and keys
// before any section are ignored. "menu:Item=1" reports "Item:s" to the sink, and "menu:Off=0"
// reports nothing.
TEST_F(SettingsStore, SettingsCommands) {
    Load("[s]\nold=1\nstr=a\nlocked=L\n[permanent]\ns:locked=1\n");
    RegString("s:old", "R");
    TQspSettingsMap commands(true, 101, 11);
    QspParseIniText(
        "top:memory:string:k=ignored\n"
        "[p_s]\n"
        "memory:dword:negated=!1\n"
        "memory:dword:empty=\n"
        "registry:dword:reg=12\n"
        "memory:string:str=\"b c\"\n"
        "memory:delete:old=1\n"
        "registry:password:pw=hidden\n"
        "memory:unlock:locked=1\n"
        "memory:bogus:x=1\n"
        "disk:string:y=1\n"
        "menu:Item=1\n"
        "menu:Off=0\n"
        "[other]\n"
        "memory:string:z=1\n",
        &commands, false, false);
    RecordingSink sink;
    QspApplySettingsCommands(CLbString("p_"), &commands, &sink, false);

    EXPECT_EQ(m_store.GetSettingInt(CLbString("s:negated"), 7), 0);
    EXPECT_EQ(Get("s:empty"), "<default>");
    std::vector<uint8_t> data;
    EXPECT_EQ(RegRead("s:reg", &data), vplat::REG_DWORD);
    EXPECT_EQ(Get("s:str"), "b c");
    EXPECT_EQ(Get("s:old"), "1");  // registry value deleted, INI value back
    EXPECT_EQ(m_store.GetSettingPassword(CLbString("s:pw"), CLbString()), "hidden");
    EXPECT_TRUE(m_store.IsPermanentSetting(CLbString("s:locked")));  // unlocking not allowed
    EXPECT_EQ(Get("s:x"), "<default>");
    EXPECT_EQ(Get("s:y"), "<default>");
    EXPECT_EQ(Get("other:z"), "<default>");
    EXPECT_EQ(Get("top:k"), "<default>");
    EXPECT_EQ(sink.keys, std::vector<std::string>{"Item:s"});

    // With the last argument true the unlock command does remove the pin; a null sink is allowed.
    QspApplySettingsCommands(CLbString("p_"), &commands, nullptr, true);
    EXPECT_FALSE(m_store.IsPermanentSetting(CLbString("s:locked")));
}

TEST_F(SettingsStore, CommandsInTheStoresOwnMap) {
    // The commands write into the map they are read from.
    Load(
        "[apply_dialup_settings_settings]\nmemory:dword:Bandwidth=0\nmemory:string:Extra=e\n"
        "[apply_broadband_settings_settings]\nmemory:dword:Bandwidth=20\n");
    // Broadband sets Bandwidth to 20 but has no Extra. Dial-up then sets 0 and adds Extra, so each
    // apply writes only the keys in its own section.
    m_store.ApplySettingsText(CLbString("apply_broadband_settings_"), nullptr);
    EXPECT_EQ(m_store.GetSettingInt(CLbString("settings:Bandwidth"), -5), 20);
    EXPECT_EQ(Get("settings:Extra"), "<default>");
    m_store.ApplySettingsText(CLbString("apply_dialup_settings_"), nullptr);
    EXPECT_EQ(m_store.GetSettingInt(CLbString("settings:Bandwidth"), -5), 0);
    EXPECT_EQ(Get("settings:Extra"), "e");
}

TEST_F(SettingsStore, CommandsWriteIntoTheStoreThatAppliesThem) {
    // A store that is not the program's own (m_store is) still applies its texts to itself.
    CQspSettingsStore other;
    QspParseIniText("[apply_broadband_settings_settings]\nmemory:dword:Bandwidth=20\n", &other.GetIniMap(), false,
                    false);
    other.ApplySettingsText(CLbString("apply_broadband_settings_"), nullptr);
    EXPECT_EQ(other.GetSettingInt(CLbString("settings:Bandwidth"), -5), 20);
    // The program's store is untouched and still returns the caller's default.
    EXPECT_EQ(m_store.GetSettingInt(CLbString("settings:Bandwidth"), -5), -5);
}

TEST_F(SettingsStore, BuiltInTextCarriesTheConnectionSpeedCommands) {
    // Built-in resource 130 is parsed into the store's own map; LbHeapFree takes the pointer's
    // address.
    BYTE* text = QspLoadResourceBytes(130, nullptr);
    ASSERT_NE(text, nullptr);
    QspParseIniText(reinterpret_cast<const char*>(text), &m_store.GetIniMap(), true, false);
    LbHeapFree(&text);

    // Texts and numbers that other parts of the program take from the built-in text.
    EXPECT_EQ(Get("ui_messages:SysTrayContextMenuShowThePhone"), "&Show the phone");
    EXPECT_EQ(Get("ui_messages:FirewallNotDiscoveredNAT"), "Firewall Discovery Skipped");
    EXPECT_EQ(Get("special_dial_numbers:CleanRegistry"), "***517");
    EXPECT_EQ(m_store.GetSettingInt(CLbString("settings:Bandwidth"), -5), 20);
    EXPECT_EQ(m_store.GetSettingInt(CLbString("hollo:UseHollo"), -5), 0);

    struct Expect {
        const char* key;
        int32_t dialup;
        int32_t broadband;
    };
    // Each entry gives the value after the dial-up apply and then after the broadband apply. -5 is
    // the caller's default, so g723:Enabled is set by neither section.
    const Expect table[] = {
        {"g729:Order", 1, 1},  {"g711u:Enabled", 0, 1},  {"g711u:Order", 5, 2}, {"g711a:Enabled", 0, 1},
        {"g711a:Order", 6, 3}, {"gsm:Order", 2, 4},      {"Speex:Order", 3, 6}, {"iLBC:Order", 4, 5},
        {"g723:Order", 1, 4},  {"g723:Enabled", -5, -5},
    };
    m_store.ApplySettingsText(CLbString("apply_dialup_settings_"), nullptr);
    for (const Expect& e : table) {
        EXPECT_EQ(m_store.GetSettingInt(CLbString(e.key), -5), e.dialup) << "dial-up " << e.key;
    }
    m_store.ApplySettingsText(CLbString("apply_broadband_settings_"), nullptr);
    for (const Expect& e : table) {
        EXPECT_EQ(m_store.GetSettingInt(CLbString(e.key), -5), e.broadband) << "broadband " << e.key;
    }
}

}  // namespace
