/*
 * Checks the registry helpers against file-backed stores. Two environment variables point the user
 * and machine hives at files in each test's own temporary folder, so every test starts with both
 * stores absent. Strings, DWORDs and binary values are written and read back, once through a
 * forked child. Further tests pin which value types each reader accepts, the order of enumerated
 * subkeys and values, deletion of single values and whole trees, and that the machine store cannot
 * be written. Key and value names match without regard to case, as lookups with differently cased
 * names show.
 */
#include "Lb/LbUtils/LbUtilsRegistry.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Heap.h"

namespace fs = std::filesystem;

namespace {

// Key path shared by most tests; since the stores are new for each test, nothing written here
// carries over.
const CLbString kPath("Software\\Dialbeck\\Vantro\\Test");

class LbUtilsRegistryTest : public ::testing::Test {
protected:
    // Overwrites both variables for every test so that each one sees only its own new files.
    void SetUp() override {
        char tmpl[] = "/tmp/vantro-lbreg-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        setenv("VANTRO_HKCU_FILE", (m_dir + "/user").c_str(), 1);
        setenv("VANTRO_HKLM_FILE", (m_dir + "/machine").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("VANTRO_HKCU_FILE");
        unsetenv("VANTRO_HKLM_FILE");
        fs::remove_all(m_dir);
    }

    // Keeps the list order, because the enumeration test compares exact order.
    static std::vector<std::string> Texts(const CLbList<CLbString>& list) {
        std::vector<std::string> out;
        for (auto* pos = list.GetHeadPosition(); pos != nullptr;) out.push_back(list.GetNext(pos).GetUTF8());
        return out;
    }

    std::string m_dir;
};

TEST_F(LbUtilsRegistryTest, ValuesRoundTripAcrossAProcess) {
    const BYTE blob[] = {0, 1, 2, 0xFE, 0xFF};
    ASSERT_TRUE(
        LbRegWriteString(HKEY_CURRENT_USER, kPath, CLbString("general:DisplayName"), CLbString("Zoë \xE2\x82\xAC")));
    ASSERT_TRUE(LbRegWriteBinary(HKEY_CURRENT_USER, kPath, CLbString("general:Password"), blob, sizeof blob));
    ASSERT_TRUE(LbRegWriteDword(HKEY_CURRENT_USER, kPath, CLbString("settings:TotalLines"), 0xFEDCBA98u));

    // A child process reads what this one wrote, through another name of the store file so
    // that nothing cached from before the fork can answer.
    fs::create_symlink(m_dir + "/user", m_dir + "/user-link");
    // The child reports through its exit status and leaves with _exit, so no test teardown runs
    // twice.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("VANTRO_HKCU_FILE", (m_dir + "/user-link").c_str(), 1);
        CLbString text;
        DWORD number = 0;
        BYTE* data = nullptr;
        DWORD size = 0;
        // The name is looked up with different case, and the full 32-bit DWORD must come back
        // intact. The binary reader must place two zero bytes after the data, at data[size] and
        // data[size + 1].
        bool ok = LbRegReadString(HKEY_CURRENT_USER, kPath, CLbString("GENERAL:displayname"), text) &&
                  std::string(text.GetUTF8()) == "Zoë \xE2\x82\xAC" &&
                  LbRegReadDword(HKEY_CURRENT_USER, kPath, CLbString("settings:TotalLines"), number) &&
                  number == 0xFEDCBA98u &&
                  LbRegReadBinary(HKEY_CURRENT_USER, kPath, CLbString("general:Password"), &data, &size) &&
                  size == sizeof blob && std::memcmp(data, blob, size) == 0 && data[size] == 0 && data[size + 1] == 0;
        LbHeapFree(&data);
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Values of other types are written directly through the vplat calls to see which reader accepts
// each type.
TEST_F(LbUtilsRegistryTest, ReadersAcceptOnlyTheirTypes) {
    ASSERT_TRUE(LbRegWriteString(HKEY_CURRENT_USER, kPath, CLbString("text"), CLbString("abc")));
    ASSERT_TRUE(LbRegWriteDword(HKEY_CURRENT_USER, kPath, CLbString("number"), 7));
    const BYTE multi[] = {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0};
    HKEY key = 0;
    ASSERT_EQ(vplat::RegCreateKeyEx(HKEY_CURRENT_USER, kPath.GetUTF8(), vplat::KEY_WRITE, &key), 0);
    ASSERT_EQ(vplat::RegSetValueEx(key, "multi", REG_MULTI_SZ, multi, sizeof multi), 0);
    ASSERT_EQ(vplat::RegSetValueEx(key, "expand", REG_EXPAND_SZ, "%\0X\0%\0\0", 8), 0);
    ASSERT_EQ(vplat::RegSetValueEx(key, "unterminated", REG_SZ, "h\0i\0", 4), 0);
    ASSERT_EQ(vplat::RegSetValueEx(key, "wide", REG_BINARY, "12345678", 8), 0);
    ASSERT_EQ(vplat::RegSetValueEx(key, "empty", REG_BINARY, nullptr, 0), 0);
    vplat::RegCloseKey(key);

    struct Case {
        const char* name;
        bool asString, asDword, asBinary;
    } cases[] = {
        {"text", true, false, false},   {"number", false, true, false},       {"multi", false, false, true},
        {"expand", true, false, false}, {"unterminated", true, false, false}, {"wide", false, false, true},
        {"empty", false, false, true},  {"absent", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CLbString text("unchanged");
        DWORD number = 99;
        // Preset to non-null and non-zero, so a rejecting binary reader is seen to null the
        // pointer and zero the size; the string and DWORD outputs must stay as they were.
        BYTE* data = reinterpret_cast<BYTE*>(1);
        DWORD size = 5;
        EXPECT_EQ(LbRegReadString(HKEY_CURRENT_USER, kPath, CLbString(c.name), text), c.asString);
        EXPECT_EQ(LbRegReadDword(HKEY_CURRENT_USER, kPath, CLbString(c.name), number), c.asDword);
        EXPECT_EQ(LbRegReadBinary(HKEY_CURRENT_USER, kPath, CLbString(c.name), &data, &size), c.asBinary);
        if (!c.asString) {
            EXPECT_STREQ(text.GetUTF8(), "unchanged");
        }
        if (!c.asDword) {
            EXPECT_EQ(number, 99u);
        }
        if (!c.asBinary) {
            EXPECT_EQ(data, nullptr);
            EXPECT_EQ(size, 0u);
        } else {
            EXPECT_NE(data, nullptr);
        }
        LbHeapFree(&data);
    }

    CLbString text;
    ASSERT_TRUE(LbRegReadString(HKEY_CURRENT_USER, kPath, CLbString("expand"), text));
    // An expandable string is returned as stored, with %X% not expanded.
    EXPECT_STREQ(text.GetUTF8(), "%X%");
    ASSERT_TRUE(LbRegReadString(HKEY_CURRENT_USER, kPath, CLbString("unterminated"), text));
    // Data with no terminator is still read as "hi".
    EXPECT_STREQ(text.GetUTF8(), "hi");
}

TEST_F(LbUtilsRegistryTest, EnumerationsAppendInOrder) {
    CLbString base("Software\\Enum");
    for (const char* k : {"Beta", "alpha", "Gamma"})
        ASSERT_TRUE(LbRegWriteDword(HKEY_CURRENT_USER, base + "\\" + k, CLbString("v"), 1));
    ASSERT_TRUE(LbRegWriteString(HKEY_CURRENT_USER, base, CLbString("s1"), CLbString("x")));
    ASSERT_TRUE(LbRegWriteDword(HKEY_CURRENT_USER, base, CLbString("d1"), 1));
    ASSERT_TRUE(LbRegWriteString(HKEY_CURRENT_USER, base, CLbString("s2"), CLbString("y")));

    CLbList<CLbString> names;
    names.AddTail(CLbString("kept"));
    ASSERT_TRUE(LbRegEnumSubKeys(HKEY_CURRENT_USER, base, names));
    // Enumeration appends to the list, so "kept" stays first. Subkeys follow in creation order,
    // not sorted.
    EXPECT_EQ(Texts(names), (std::vector<std::string>{"kept", "Beta", "alpha", "Gamma"}));

    CLbList<CLbString> valueNames;
    CLbList<unsigned long> types;
    ASSERT_TRUE(LbRegEnumValues(HKEY_CURRENT_USER, base, valueNames, types));
    EXPECT_EQ(Texts(valueNames), (std::vector<std::string>{"s1", "d1", "s2"}));
    std::vector<unsigned long> gotTypes;
    for (auto* pos = types.GetHeadPosition(); pos != nullptr;) gotTypes.push_back(types.GetNext(pos));
    // Value names and types come back as two parallel lists in write order.
    EXPECT_EQ(gotTypes, (std::vector<unsigned long>{REG_SZ, REG_DWORD, REG_SZ}));

    CLbList<CLbString> strings;
    ASSERT_TRUE(LbRegGetValueList(HKEY_CURRENT_USER, base, REG_SZ, strings));
    EXPECT_EQ(Texts(strings), (std::vector<std::string>{"s1", "s2"}));
    CLbList<CLbString> none;
    // True even though no value has this type: the key has values, and none match.
    EXPECT_TRUE(LbRegGetValueList(HKEY_CURRENT_USER, base, REG_BINARY, none));
    EXPECT_EQ(none.GetCount(), 0u);

    // A key without values, and a missing key, answer false and append nothing.
    CLbList<CLbString> untouched;
    CLbList<unsigned long> untouchedTypes;
    EXPECT_FALSE(LbRegEnumValues(HKEY_CURRENT_USER, CLbString("Software"), untouched, untouchedTypes));
    EXPECT_FALSE(LbRegEnumSubKeys(HKEY_CURRENT_USER, CLbString("Software\\Missing"), untouched));
    EXPECT_EQ(untouched.GetCount(), 0u);
    EXPECT_EQ(untouchedTypes.GetCount(), 0u);
}

TEST_F(LbUtilsRegistryTest, DeletingValuesAndTrees) {
    ASSERT_TRUE(LbRegWriteDword(HKEY_CURRENT_USER, CLbString("T\\A\\B\\C"), CLbString("v"), 1));
    ASSERT_TRUE(LbRegWriteDword(HKEY_CURRENT_USER, CLbString("T\\A\\D"), CLbString("v"), 1));
    ASSERT_TRUE(LbRegWriteDword(HKEY_CURRENT_USER, CLbString("T"), CLbString("keep"), 1));

    // The value name matches without regard to case; the second delete fails because the value is
    // already gone.
    EXPECT_TRUE(LbRegDeleteValue(HKEY_CURRENT_USER, CLbString("T\\A\\D"), CLbString("V")));
    EXPECT_FALSE(LbRegDeleteValue(HKEY_CURRENT_USER, CLbString("T\\A\\D"), CLbString("v")));
    EXPECT_FALSE(LbRegDeleteValue(HKEY_CURRENT_USER, CLbString("T\\Missing"), CLbString("v")));

    // Lower-case "t\\a" still names T\\A; removing it takes B, C and D with it while T keeps its
    // own value.
    EXPECT_TRUE(LbRegDeleteKeyRecursive(HKEY_CURRENT_USER, CLbString("t\\a")));
    CLbList<CLbString> left;
    ASSERT_TRUE(LbRegEnumSubKeys(HKEY_CURRENT_USER, CLbString("T"), left));
    EXPECT_EQ(left.GetCount(), 0u);
    DWORD v = 0;
    EXPECT_TRUE(LbRegReadDword(HKEY_CURRENT_USER, CLbString("T"), CLbString("keep"), v));
    EXPECT_FALSE(LbRegDeleteKeyRecursive(HKEY_CURRENT_USER, CLbString("T\\A")));
}

TEST_F(LbUtilsRegistryTest, TheMachineStoreIsReadOnly) {
    EXPECT_FALSE(LbRegWriteString(HKEY_LOCAL_MACHINE, kPath, CLbString("x"), CLbString("y")));
    EXPECT_FALSE(LbRegWriteDword(HKEY_LOCAL_MACHINE, kPath, CLbString("x"), 1));
    // Refused writes must not even create the machine store file.
    EXPECT_FALSE(fs::exists(m_dir + "/machine"));

    ASSERT_TRUE(LbRegWriteString(HKEY_CURRENT_USER, kPath, CLbString("Library"), CLbString("/usr/lib/x.so")));
    // Copying the user store into the machine file is how the test gives the machine hive content
    // to read.
    fs::copy_file(m_dir + "/user", m_dir + "/machine");
    CLbString text;
    ASSERT_TRUE(LbRegReadString(HKEY_LOCAL_MACHINE, kPath, CLbString("library"), text));
    EXPECT_STREQ(text.GetUTF8(), "/usr/lib/x.so");
    EXPECT_FALSE(LbRegDeleteValue(HKEY_LOCAL_MACHINE, kPath, CLbString("Library")));
    EXPECT_FALSE(LbRegDeleteKeyRecursive(HKEY_LOCAL_MACHINE, CLbString("Software")));
    // The failed deletes left the value in place.
    ASSERT_TRUE(LbRegReadString(HKEY_LOCAL_MACHINE, kPath, CLbString("library"), text));
}

}  // namespace
