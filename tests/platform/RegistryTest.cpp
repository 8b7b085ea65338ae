/*
 * Tests a file-backed registry reached through Reg* calls, whose user and machine roots are named
 * by two environment variables. The fixture points both into a fresh temporary directory, and
 * helpers create or open keys, set and query values, and list subkeys. ForgetCache makes the next
 * access reload from disk, so assertions check what was stored rather than memory. The tests cover
 * exact round-tripping of values, case rules, creation-order enumeration and key deletion. They
 * also cover the read-only machine root, concurrent writers, damaged and unreadable files, an
 * external script's output, caller capacity and batched writes.
 */
#include "platform/Registry.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace vplat;
namespace fs = std::filesystem;

namespace {

// Points both roots at files in a fresh directory for the length of a test.
class RegistryStoreTest : public ::testing::Test {
protected:
    // mkdtemp replaces the Xs with a unique directory. The user file sits two levels below it, so
    // the store must create parent directories, whose mode is checked later.
    void SetUp() override {
        char tmpl[] = "/tmp/vantro-reg-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        m_userFile = m_dir + "/cfg/vantro/registry";
        m_machineFile = m_dir + "/machine";
        setenv("VANTRO_HKCU_FILE", m_userFile.c_str(), 1);
        setenv("VANTRO_HKLM_FILE", m_machineFile.c_str(), 1);
    }
    // Unsets both variables and removes the whole tree, including any files a test left behind.
    void TearDown() override {
        unsetenv("VANTRO_HKCU_FILE");
        unsetenv("VANTRO_HKLM_FILE");
        fs::remove_all(m_dir);
    }

    // Makes the next call read the store from disk, as a new process would.
    void ForgetCache() {
        // A path inside the temporary directory that holds no store.
        std::string other = m_dir + "/elsewhere";
        setenv("VANTRO_HKCU_FILE", other.c_str(), 1);
        HKEY k = 0;
        // Touches the user root while the variable names another file, so the store in memory is
        // no longer the real one. The status is ignored.
        RegOpenKeyEx(HKEY_CURRENT_USER, "", KEY_READ, &k);
        RegCloseKey(k);
        // Restores the real path so the next call loads it from disk.
        setenv("VANTRO_HKCU_FILE", m_userFile.c_str(), 1);
    }

    // Creates the key path and writes one value. The handle is closed whether or not the write
    // succeeds, and the first failing status is returned.
    static LSTATUS Set(const char* path, const char* name, uint32_t type, const std::vector<uint8_t>& data) {
        HKEY k = 0;
        LSTATUS rc = RegCreateKeyEx(HKEY_CURRENT_USER, path, KEY_WRITE, &k);
        if (rc != ERROR_SUCCESS) return rc;
        rc = RegSetValueEx(k, name, type, data.data(), static_cast<uint32_t>(data.size()));
        RegCloseKey(k);
        return rc;
    }

    // Reads one value under either root. Tests pass null for type or data when only the status
    // matters.
    static LSTATUS Get(HKEY root, const char* path, const char* name, uint32_t* type, std::vector<uint8_t>* data) {
        HKEY k = 0;
        LSTATUS rc = RegOpenKeyEx(root, path, KEY_READ, &k);
        if (rc != ERROR_SUCCESS) return rc;
        rc = RegQueryValueEx(k, name, type, data);
        RegCloseKey(k);
        return rc;
    }

    // Returns an empty list if the key cannot be opened. It enumerates from index 0 until the
    // first non-success status.
    static std::vector<std::string> SubKeys(const char* path) {
        std::vector<std::string> out;
        HKEY k = 0;
        if (RegOpenKeyEx(HKEY_CURRENT_USER, path, KEY_READ, &k) != ERROR_SUCCESS) return out;
        std::string name;
        for (uint32_t i = 0; RegEnumKey(k, i, &name) == ERROR_SUCCESS; ++i) out.push_back(name);
        RegCloseKey(k);
        return out;
    }

    std::string m_dir, m_userFile, m_machineFile;
};

// Three characters as UTF-16LE plus a two-byte terminator, eight bytes in all.
const std::vector<uint8_t> kUtf16Abc = {'a', 0, 'b', 0, 'c', 0, 0, 0};

TEST_F(RegistryStoreTest, ValuesOfEveryTypeSurviveReopening) {
    struct Case {
        const char* name;
        uint32_t type;
        std::vector<uint8_t> data;
    } cases[] = {
        {"Text", REG_SZ, kUtf16Abc},
        {"Expand", REG_EXPAND_SZ, {'%', 0, 'X', 0, '%', 0, 0, 0}},
        {"Bytes", REG_BINARY, {0x00, 0x0A, 0x20, 0x25, 0xFF}},
        {"Empty", REG_BINARY, {}},
        {"Number", REG_DWORD, {0x78, 0x56, 0x34, 0x12}},
        {"Multi", REG_MULTI_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
        {"general:Name with blanks %", REG_SZ, kUtf16Abc},
        {"", REG_SZ, kUtf16Abc},
    };
    // The cases include an empty binary value, blanks, a colon, a percent sign and an empty value
    // name, all of which must be stored exactly.
    for (const auto& c : cases)
        ASSERT_EQ(Set("Software\\Vantro Test\\Settings", c.name, c.type, c.data), ERROR_SUCCESS) << c.name;

    ForgetCache();
    for (const auto& c : cases) {
        uint32_t type = 0;
        // Starting with one byte shows the query replaces the contents rather than appending. For
        // the empty case it shows the contents are cleared.
        std::vector<uint8_t> data{1};
        ASSERT_EQ(Get(HKEY_CURRENT_USER, "Software\\Vantro Test\\Settings", c.name, &type, &data), ERROR_SUCCESS)
            << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(data, c.data) << c.name;
    }

    struct stat st {};
    ASSERT_EQ(stat(m_userFile.c_str(), &st), 0);
    // The file is owner read/write only, and its directory owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(fs::path(m_userFile).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(RegistryStoreTest, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
    ASSERT_EQ(Set("Software\\Vantro", "general:UserName", REG_SZ, kUtf16Abc), ERROR_SUCCESS);
    // An upper-case path and name with another type land on the same key and value, replacing its
    // type and data.
    ASSERT_EQ(Set("SOFTWARE\\VANTRO", "GENERAL:USERNAME", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);

    uint32_t type = 0;
    std::vector<uint8_t> data;
    ASSERT_EQ(Get(HKEY_CURRENT_USER, "software\\vantro", "general:username", &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    // A single top-level key, spelled as first created.
    EXPECT_EQ(SubKeys("").size(), 1u);
    EXPECT_EQ(SubKeys("")[0], "Software");

    HKEY k = 0;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Vantro", KEY_READ, &k), ERROR_SUCCESS);
    std::string name;
    ASSERT_EQ(RegEnumValue(k, 0, &name, nullptr, nullptr), ERROR_SUCCESS);
    // The value keeps its first spelling although the second write used capitals.
    EXPECT_EQ(name, "general:UserName");
    EXPECT_EQ(RegEnumValue(k, 1, &name, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    RegCloseKey(k);
}

TEST_F(RegistryStoreTest, EnumerationKeepsTheOrderOfMaking) {
    // Zeta, alpha, Mid is not sorted either way, so the listed order can only come from creation
    // order.
    for (const char* key : {"Zeta", "alpha", "Mid"})
        ASSERT_EQ(Set((std::string("Root\\") + key).c_str(), "v", REG_DWORD, {0, 0, 0, 0}), ERROR_SUCCESS);
    for (const char* value : {"b", "a", "c"}) ASSERT_EQ(Set("Root", value, REG_DWORD, {0, 0, 0, 0}), ERROR_SUCCESS);
    ForgetCache();
    EXPECT_EQ(SubKeys("Root"), (std::vector<std::string>{"Zeta", "alpha", "Mid"}));

    HKEY k = 0;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Root", KEY_READ, &k), ERROR_SUCCESS);
    std::vector<std::string> names;
    std::string name;
    for (uint32_t i = 0; RegEnumValue(k, i, &name, nullptr, nullptr) == ERROR_SUCCESS; ++i) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"b", "a", "c"}));
    RegKeyInfo info;
    ASSERT_EQ(RegQueryInfoKey(k, &info), ERROR_SUCCESS);
    EXPECT_EQ(info.subKeys, 3u);
    // "alpha" is the longest subkey name, at 5 characters.
    EXPECT_EQ(info.maxSubKeyLen, 5u);
    EXPECT_EQ(info.values, 3u);
    // All value names are one character, yet this is 4, the size of a DWORD. So maxValueLen
    // reflects the largest data size.
    EXPECT_EQ(info.maxValueLen, 4u);
    RegCloseKey(k);
}

TEST_F(RegistryStoreTest, KeysAreMadeOnWriteAndDeletedOnlyWhenEmpty) {
    HKEY k = 0;
    // Opening a missing key fails and does not create it.
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "A\\B\\C", KEY_READ, &k), ERROR_FILE_NOT_FOUND);
    // The write creates all three levels, as the open of A\B below shows.
    ASSERT_EQ(Set("A\\B\\C", "v", REG_DWORD, {1, 2, 3, 4}), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "A\\B", KEY_READ, &k), ERROR_SUCCESS);
    RegCloseKey(k);

    // B still holds C, so deleting it is refused.
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "A\\B"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "A\\B\\C"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "A\\B\\C"), ERROR_FILE_NOT_FOUND);
    // A lower-case path deletes B now that it is empty.
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "a\\b"), ERROR_SUCCESS);
    EXPECT_EQ(SubKeys("A"), std::vector<std::string>{});

    // A handle on a key that has since gone reports it.
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Gone", KEY_WRITE, &k), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "Gone"), ERROR_SUCCESS);
    // A handle whose key was deleted reports ERROR_KEY_DELETED on a write.
    EXPECT_EQ(RegSetValueEx(k, "v", REG_DWORD, "\0\0\0\0", 4), ERROR_KEY_DELETED);
    RegCloseKey(k);

    ASSERT_EQ(Set("A", "v", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "A", KEY_READ | KEY_WRITE, &k), ERROR_SUCCESS);
    // Deletes by case-insensitive name. The second delete then finds nothing.
    EXPECT_EQ(RegDeleteValue(k, "V"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValue(k, "v"), ERROR_FILE_NOT_FOUND);
    RegCloseKey(k);
}

TEST_F(RegistryStoreTest, MachineStoreIsReadOnly) {
    // Build a machine store with the user side's writer, then read it as the machine root.
    ASSERT_EQ(Set("SOFTWARE\\Dialbeck\\Vantro\\ErrorSink", "Library", REG_SZ, kUtf16Abc), ERROR_SUCCESS);
    // The machine root cannot be written, so the store is built under the user root and copied
    // into place.
    fs::copy_file(m_userFile, m_machineFile);

    uint32_t type = 0;
    std::vector<uint8_t> data;
    ASSERT_EQ(Get(HKEY_LOCAL_MACHINE, "software\\dialbeck\\vantro\\errorsink", "library", &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(data, kUtf16Abc);

    HKEY k = 0;
    // Every write route on the machine root is refused: creating a key, opening for write, setting
    // a value through a read handle and deleting a key.
    EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\New", KEY_WRITE, &k), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE", KEY_WRITE, &k), ERROR_ACCESS_DENIED);
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE", KEY_READ, &k), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueEx(k, "x", REG_DWORD, "\0\0\0\0", 4), ERROR_ACCESS_DENIED);
    RegCloseKey(k);
    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Dialbeck\\Vantro\\ErrorSink"), ERROR_ACCESS_DENIED);
}

TEST_F(RegistryStoreTest, TwoProcessesWritingAtOnceKeepBothSetsOfValues) {
    // Written before forking, this value must survive both children's rewrites of the file.
    ASSERT_EQ(Set("Shared", "before", REG_DWORD, {9, 0, 0, 0}), ERROR_SUCCESS);
    constexpr int kWrites = 40;
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        // Each child reopens the key for every write, so the two processes update the file
        // interleaved. Child c's i-th value is named childc_i and holds bytes (i, c, 0, 0).
        children[c] = fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            int failures = 0;
            for (int i = 0; i < kWrites; ++i) {
                std::string name = "child" + std::to_string(c) + "_" + std::to_string(i);
                uint8_t v[4] = {static_cast<uint8_t>(i), static_cast<uint8_t>(c), 0, 0};
                HKEY k = 0;
                if (RegCreateKeyEx(HKEY_CURRENT_USER, "Shared", KEY_WRITE, &k) != ERROR_SUCCESS ||
                    RegSetValueEx(k, name.c_str(), REG_DWORD, v, 4) != ERROR_SUCCESS)
                    ++failures;
                // Closed even when a call failed.
                RegCloseKey(k);
            }
            // _exit leaves the child without running the test framework's exit handling inherited
            // from the parent. Status 1 means at least one write failed.
            _exit(failures == 0 ? 0 : 1);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }

    ForgetCache();
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < kWrites; ++i) {
            std::string name = "child" + std::to_string(c) + "_" + std::to_string(i);
            std::vector<uint8_t> data;
            ASSERT_EQ(Get(HKEY_CURRENT_USER, "Shared", name.c_str(), nullptr, &data), ERROR_SUCCESS) << name;
            // For example, child1_7 must hold {7, 1, 0, 0}.
            EXPECT_EQ(data, (std::vector<uint8_t>{static_cast<uint8_t>(i), static_cast<uint8_t>(c), 0, 0}));
        }
    }
    EXPECT_EQ(Get(HKEY_CURRENT_USER, "Shared", "before", nullptr, nullptr), ERROR_SUCCESS);
    // No file was set aside as damaged, so concurrent writes never produced a file the reader
    // rejected.
    EXPECT_FALSE(fs::exists(m_userFile + ".damaged"));
}

TEST_F(RegistryStoreTest, ADamagedStoreIsReportedAndSetAside) {
    struct Case {
        const char* what;
        // Receives the file's full text and alters it in place.
        void (*spoil)(std::string* text);
    } cases[] = {
        {"truncated", [](std::string* t) { t->resize(t->size() / 2); }},
        {"cut before its end line", [](std::string* t) { t->resize(t->rfind("END")); }},
        {"a changed byte", [](std::string* t) { (*t)[t->find("x") + 1] ^= 1; }},
        {"empty", [](std::string* t) { t->clear(); }},
        {"another format", [](std::string* t) { (*t)[0] = 'W'; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the store directory so each case starts fresh, including any file set aside by
        // the previous case.
        fs::remove_all(fs::path(m_userFile).parent_path());
        ASSERT_EQ(Set("Keep", "v", REG_BINARY, {1, 2, 3}), ERROR_SUCCESS);
        std::string text;
        {
            std::ifstream in(m_userFile, std::ios::binary);
            text.assign(std::istreambuf_iterator<char>(in), {});
        }
        // The spoiled text is kept for the later comparison with the file set aside.
        c.spoil(&text);
        {
            std::ofstream out(m_userFile, std::ios::binary | std::ios::trunc);
            out << text;
        }
        ForgetCache();

        testing::internal::CaptureStderr();
        // The spoiled store is treated as empty, so the value is not found.
        EXPECT_EQ(Get(HKEY_CURRENT_USER, "Keep", "v", nullptr, nullptr), ERROR_FILE_NOT_FOUND);
        std::string err = testing::internal::GetCapturedStderr();
        // The report goes to stderr and contains the word "damaged".
        EXPECT_NE(err.find("damaged"), std::string::npos) << err;

        // The damaged bytes are kept for inspection, and the store works again.
        std::ifstream kept(m_userFile + ".damaged", std::ios::binary);
        ASSERT_TRUE(kept.good());
        // The file set aside holds exactly the spoiled bytes.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), text);
        // A new write succeeds and survives a reload, so the store is usable again.
        EXPECT_EQ(Set("Keep", "w", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
        ForgetCache();
        EXPECT_EQ(Get(HKEY_CURRENT_USER, "Keep", "w", nullptr, nullptr), ERROR_SUCCESS);
    }
}

// A store the program cannot read (wrong owner or mode, a read error) is not a damaged one:
// a change must fail rather than replace it with a store that holds only the change.
TEST_F(RegistryStoreTest, AnUnreadableStoreIsNeverReplaced) {
    ASSERT_EQ(Set("Keep", "v", REG_BINARY, {1, 2, 3}), ERROR_SUCCESS);
    const std::string storeDir = fs::path(m_userFile).parent_path();
    const uid_t nobody = 65534;
    // When run as root, mode bits alone do not block reading, so the store is handed to the nobody
    // uid.
    if (geteuid() == 0) {
        // Root reads every file: the child drops to another user, who owns the store
        // directory (so could replace the file) but may not read the file itself.
        for (const std::string& dir : {m_dir, m_dir + "/cfg"}) ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
        ASSERT_EQ(chown(storeDir.c_str(), nobody, nobody), 0);
        for (const auto& entry : fs::directory_iterator(storeDir))
            ASSERT_EQ(chown(entry.path().c_str(), nobody, nobody), 0);
    }
    // Mode 0 makes the file unreadable to its owner.
    ASSERT_EQ(chmod(m_userFile.c_str(), 0), 0);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exit 2 means the user switch failed. Exit 0 means the Set was refused, and 1 means it
        // claimed success.
        if (geteuid() == 0 && (setgid(nobody) != 0 || setuid(nobody) != 0)) _exit(2);
        _exit(Set("Keep", "w", REG_DWORD, {1, 0, 0, 0}) == ERROR_SUCCESS ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the change was reported as made";

    // Restores the mode and reloads. The original value must still be there, so the unreadable
    // file was not replaced.
    ASSERT_EQ(chmod(m_userFile.c_str(), 0600), 0);
    ForgetCache();
    std::vector<uint8_t> data;
    EXPECT_EQ(Get(HKEY_CURRENT_USER, "Keep", "v", nullptr, &data), ERROR_SUCCESS);
    EXPECT_EQ(data, (std::vector<uint8_t>{1, 2, 3}));
}

// A damaged store that cannot be moved away is found again on every read; it is told once a run.
TEST_F(RegistryStoreTest, ADamagedStoreThatCannotBeSetAsideIsReportedOnce) {
    ASSERT_EQ(Set("Keep", "v", REG_BINARY, {1, 2, 3}), ERROR_SUCCESS);
    {
        std::ofstream out(m_userFile, std::ios::binary | std::ios::trunc);
        // Overwrites the store with text the reader rejects.
        out << "VANTRO-REGISTRY 1\nK \nK A\n";
    }
    const std::string storeDir = fs::path(m_userFile).parent_path();
    const std::string errFile = m_dir + "/stderr";
    // Root may rename in any directory: the child drops to another user, for whom the store's
    // directory is read-only.
    for (const std::string& dir : {m_dir, m_dir + "/cfg"}) ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    // Parents open to all so the dropped user can reach the directory and create the stderr file,
    // but the store's own directory is read-only, so the file cannot be renamed away.
    ASSERT_EQ(chmod(storeDir.c_str(), 0555), 0);
    ASSERT_EQ(chmod(m_userFile.c_str(), 0644), 0);
    const uid_t nobody = 65534;

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exit codes 200 and 201 mark setup failures in the child, apart from 202, which means a
        // read or write wrongly succeeded.
        if (geteuid() == 0 && (setgid(nobody) != 0 || setuid(nobody) != 0)) _exit(200);
        int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        // Redirects the child's stderr to a file the parent counts messages in.
        if (fd < 0 || dup2(fd, 2) < 0) _exit(201);
        ForgetCache();
        bool anyRead = false;
        // Twenty reads, each of which finds the damaged file again, and none may succeed.
        for (int i = 0; i < 20; ++i) anyRead |= Get(HKEY_CURRENT_USER, "Keep", "v", nullptr, nullptr) == ERROR_SUCCESS;
        bool written = Set("Keep", "w", REG_DWORD, {1, 0, 0, 0}) == ERROR_SUCCESS;
        _exit(anyRead || written ? 202 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Restores the directory mode before any assertion can return early, so TearDown can still
    // remove the tree.
    ASSERT_EQ(chmod(storeDir.c_str(), 0700), 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream in(errFile);
    std::string err((std::istreambuf_iterator<char>(in)), {});
    size_t count = 0;
    // Counts every occurrence of the message. Exactly one is allowed.
    for (size_t at = err.find("could not be set aside"); at != std::string::npos;
         at = err.find("could not be set aside", at + 1))
        ++count;
    EXPECT_EQ(count, 1u) << err;
    // The damaged file stays where it was.
    EXPECT_TRUE(fs::exists(m_userFile));
}

// A damaged machine store is reported and read as empty, but it is not moved.
TEST_F(RegistryStoreTest, ADamagedMachineStoreIsIgnoredButLeftInPlace) {
    {
        std::ofstream out(m_machineFile, std::ios::binary);
        out << "VANTRO-REGISTRY 1\nK \nK A\n";
    }
    testing::internal::CaptureStderr();
    HKEY k = 0;
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "A", KEY_READ, &k), ERROR_FILE_NOT_FOUND);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("damaged"), std::string::npos);
    EXPECT_TRUE(fs::exists(m_machineFile));
}

TEST_F(RegistryStoreTest, TheLoggingScriptWritesAStoreThisReaderAccepts) {
    // Start from a store with other keys; the script must keep them.
    ASSERT_EQ(Set("SOFTWARE\\Other", "Keep me", REG_DWORD, {7, 0, 0, 0}), ERROR_SUCCESS);
    ASSERT_EQ(Set("SOFTWARE\\Dialbeck\\Vantro\\ErrorSink", "Library", REG_SZ, kUtf16Abc), ERROR_SUCCESS);
    // The copy becomes the machine store the script is run against.
    fs::copy_file(m_userFile, m_machineFile);
    // The script path is found relative to this source file's directory.
    std::string script = (fs::path(__FILE__).parent_path() / "../../scripts/enable-logging.sh").lexically_normal();
    std::string library = "/lib/x86_64-linux-gnu/libc.so.6";
    std::string command = "'" + script + "' " + library + " >/dev/null";
    // Running twice must still leave one value under the key, per the count below, and each run
    // must exit 0.
    for (int run = 0; run < 2; ++run) ASSERT_EQ(std::system(command.c_str()), 0);

    uint32_t type = 0;
    std::vector<uint8_t> data;
    ASSERT_EQ(Get(HKEY_LOCAL_MACHINE, "software\\dialbeck\\vantro\\errorsink", "Library", &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    std::vector<uint8_t> expected;
    // The expected data is the library path as UTF-16LE followed by a two-byte terminator.
    for (char c : library) expected.insert(expected.end(), {static_cast<uint8_t>(c), 0});
    expected.insert(expected.end(), {0, 0});
    EXPECT_EQ(data, expected);
    // The unrelated value, looked up by a differently cased name, is still present.
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, "SOFTWARE\\Other", "keep me", nullptr, nullptr), ERROR_SUCCESS);
    HKEY k = 0;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Dialbeck\\Vantro\\ErrorSink", KEY_READ, &k), ERROR_SUCCESS);
    RegKeyInfo info;
    ASSERT_EQ(RegQueryInfoKey(k, &info), ERROR_SUCCESS);
    EXPECT_EQ(info.values, 1u);
    RegCloseKey(k);
}

TEST_F(RegistryStoreTest, QueryRespectsTheCallersCapacity) {
    ASSERT_EQ(Set("K", "big", REG_BINARY, {1, 2, 3, 4, 5}), ERROR_SUCCESS);
    HKEY k = 0;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "K", KEY_READ, &k), ERROR_SUCCESS);
    uint32_t type = 0;
    std::vector<uint8_t> data;
    // A capacity of 4 is too small for 5 bytes, so the call reports more data but still fills in
    // the type.
    EXPECT_EQ(RegQueryValueEx(k, "big", &type, &data, 4), ERROR_MORE_DATA);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(RegQueryValueEx(k, "big", &type, &data, 5), ERROR_SUCCESS);
    EXPECT_EQ(data.size(), 5u);
    RegCloseKey(k);
    // The handle is closed, so it is no longer valid.
    EXPECT_EQ(RegQueryValueEx(k, "big", &type, &data), ERROR_INVALID_HANDLE);
}

}  // namespace

namespace {

// Returns the whole file as bytes, or an empty string if it cannot be opened.
std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// A batch holds its changes until it ends and then writes them with one replacement of the
// file: thousands of values cost one write, not one each.
TEST_F(RegistryStoreTest, ABatchWritesTheStoreOnceWhenItEnds) {
    ASSERT_EQ(Set("Book", "Before", REG_BINARY, {7}), ERROR_SUCCESS);
    const std::string before = FileText(m_userFile);
    struct stat atStart {};
    // The inode at the start. A store written by replacing the file would show a different one.
    ASSERT_EQ(stat(m_userFile.c_str(), &atStart), 0);
    constexpr int kValues = 5000;
    {
        // Opens a batch on the user root. Set's own calls inside its scope are then held by it.
        RegBatch batch(HKEY_CURRENT_USER);
        ASSERT_EQ(batch.Result(), ERROR_SUCCESS);
        for (int n = 1; n <= kValues; ++n) {
            const std::string name = "Entry" + std::to_string(n);
            ASSERT_EQ(Set("Book", name.c_str(), REG_DWORD, {static_cast<uint8_t>(n), 0, 0, 0}), ERROR_SUCCESS);
        }
        {
            // A nested batch that ends inside the outer one must not write the file either, as the
            // checks below show.
            RegBatch inner(HKEY_CURRENT_USER);
            EXPECT_EQ(Set("Book", "Inner", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
            EXPECT_EQ(inner.End(), ERROR_SUCCESS);
        }
        // The batch's own reads see its changes; the file does not have them yet.
        std::vector<uint8_t> data;
        EXPECT_EQ(Get(HKEY_CURRENT_USER, "Book", "Entry4999", nullptr, &data), ERROR_SUCCESS);
        // Neither the contents nor the inode has changed, although 5001 values were set.
        EXPECT_EQ(FileText(m_userFile), before);
        struct stat during {};
        ASSERT_EQ(stat(m_userFile.c_str(), &during), 0);
        EXPECT_EQ(during.st_ino, atStart.st_ino) << "the store was replaced inside the batch";
        // Ending the outer batch writes all held changes.
        EXPECT_EQ(batch.End(), ERROR_SUCCESS);
    }
    ForgetCache();
    std::vector<uint8_t> data;
    for (int n : {1, 2500, kValues}) {
        const std::string name = "Entry" + std::to_string(n);
        ASSERT_EQ(Get(HKEY_CURRENT_USER, "Book", name.c_str(), nullptr, &data), ERROR_SUCCESS) << name;
        // Only the low byte is stored, so 2500 reads back as 196 and 5000 as 136.
        EXPECT_EQ(data[0], static_cast<uint8_t>(n));
    }
    EXPECT_EQ(Get(HKEY_CURRENT_USER, "Book", "Inner", nullptr, &data), ERROR_SUCCESS);
    // The value set before the batch survives the batch's write.
    EXPECT_EQ(Get(HKEY_CURRENT_USER, "Book", "Before", nullptr, &data), ERROR_SUCCESS);
}
