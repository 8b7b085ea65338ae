/*
 * Checks the path and file helpers. Table cases pin the exact text that path normalizing,
 * splitting and joining produce. A fixture backed by a fresh temporary folder runs directory
 * creation, deletion, moving, reading, free-space queries and wildcard search on real files.
 * Program paths use backslashes, so the fixture builds each one from the native slash path with
 * vplat::FromNativePath, while checks on disk use the native path directly. Failing operations are
 * expected to leave records on the per-thread error stack, which SetUp starts and TearDown reports
 * and clears before the folder is removed.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "Lb/LbUtils/CLbErrorStack.h"
#include "Lb/LbUtils/LbFileFuncs.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "platform/FileSystem.h"

namespace {

// One row of the normalization table. Every row whose input holds forward slashes sets slashes,
// and those slashes come out as backslashes.
struct NormalizeCase {
    const char* in;
    bool lower;
    bool slashes;
    const char* out;
};

class NormalizePathTest : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizePathTest, GivesExpectedText) {
    const NormalizeCase& c = GetParam();
    EXPECT_STREQ(LbNormalizePath(c.in, c.lower, c.slashes).GetUTF8(), c.out) << "input: [" << c.in << "]";
}

// The rows show several rules. A ".." removes the part before it ("a\\b\\..\\c" gives "a\\c").
// Surplus ".." is kept in a relative path ("a\\..\\..\\b" gives "..\\b") but dropped after the
// root ("\\..\\x" gives "\\x"). Trailing spaces and dots of a part are trimmed ("dir \\file."
// gives "dir\\file"). A colon survives only as the second character ("x:y" keeps it, "ab:c" loses
// it). Blank input gives empty text.
INSTANTIATE_TEST_SUITE_P(
    Table, NormalizePathTest,
    ::testing::Values(
        NormalizeCase{"  C:/Dir//Sub/./x.txt  ", true, true, "c:\\dir\\sub\\x.txt"},
        NormalizeCase{"a\\b\\..\\c", false, false, "a\\c"}, NormalizeCase{"..\\..\\x", false, false, "..\\..\\x"},
        NormalizeCase{"\\..\\x", false, false, "\\x"}, NormalizeCase{"dir \\file.", false, false, "dir\\file"},
        NormalizeCase{"\\\\server\\share\\", false, false, "\\\\server\\share"},
        NormalizeCase{"\\\\Server\\Share", true, false, "\\\\server\\share"},
        NormalizeCase{"\\\\my-server\\share", false, false, "\\my-server\\share"},
        NormalizeCase{"   ", false, false, ""}, NormalizeCase{"\\", false, false, "\\"},
        NormalizeCase{"c:", false, false, "c:"}, NormalizeCase{"..\\a", false, false, "..\\a"},
        NormalizeCase{"a\\..", false, false, ""}, NormalizeCase{"a..b\\c", false, false, "a..b\\c"},
        NormalizeCase{"a .\\b", false, false, "a\\b"}, NormalizeCase{"a b\\c", false, false, "a b\\c"},
        NormalizeCase{"x:y\\z", false, false, "x:y\\z"}, NormalizeCase{"ab:c", false, false, "abc"},
        NormalizeCase{".\\a\\.\\b", false, false, "a\\b"},
        NormalizeCase{"/home/user//x", false, true, "\\home\\user\\x"},
        NormalizeCase{"a\\..\\..\\b", false, false, "..\\b"}, NormalizeCase{"..\\..", false, false, "..\\.."}));

// The root is a drive or a leading "\\\\server". The name ends at the last dot, so "x.tar.gz"
// gives "x.tar" and "gz". The suffix carries no dot.
TEST(SplitPath, RootDirectoryNameSuffix) {
    struct {
        const char* path;
        const char *root, *dir, *name, *suffix;
    } cases[] = {
        {"c:\\x.tar.gz", "c:", "\\", "x.tar", "gz"},
        {"\\\\srv\\share\\a.txt", "\\\\srv", "\\share", "a", "txt"},
        {"name", "", "", "name", ""},
        {"dir\\sub\\file", "", "dir\\sub", "file", ""},
        {"", "", "", "", ""},
    };
    for (const auto& c : cases) {
        // Each output starts as "junk", so every case proves that all four outputs are
        // overwritten, even with empty text.
        CLbString root("junk"), dir("junk"), name("junk"), suffix("junk");
        LbSplitPath(c.path, root, dir, name, suffix);
        EXPECT_STREQ(root.GetUTF8(), c.root) << c.path;
        EXPECT_STREQ(dir.GetUTF8(), c.dir) << c.path;
        EXPECT_STREQ(name.GetUTF8(), c.name) << c.path;
        EXPECT_STREQ(suffix.GetUTF8(), c.suffix) << c.path;
    }
}

// Joining adds a colon to a bare drive letter, does not double a leading dot on the suffix or a
// separator the directory already has, turns "/" into "\\", and adds no dot for an empty suffix.
// Taking the directory of a top-level name keeps the root "\\".
TEST(MakePath, JoinsAndNormalises) {
    EXPECT_STREQ(LbMakePath("c", "windows", "win", "ini").GetUTF8(), "c:windows\\win.ini");
    EXPECT_STREQ(LbMakePath("c:", "\\windows\\", "win", ".ini").GetUTF8(), "c:\\windows\\win.ini");
    EXPECT_STREQ(LbMakePath("", "\\tmp/x", "f", "").GetUTF8(), "\\tmp\\x\\f");
    EXPECT_STREQ(LbGetPathDirectory("c:\\a\\b\\file.txt").GetUTF8(), "c:\\a\\b");
    EXPECT_STREQ(LbGetPathDirectory("\\tmp").GetUTF8(), "\\");
}

class FileOpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's with unique text, so each test starts in its own empty folder.
        char tmpl[] = "/tmp/vantro-files-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        // Started before any call that may push an error record.
        LbErrorStackInitialize();
    }
    void TearDown() override {
        // Records are reported and cleared first, so none carry over to the next test; a non-zero
        // exit from rm fails the test.
        LbErrorStackReportAndClear();
        std::string cmd = "rm -rf '" + m_dir + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // Program path text of a file under the temporary folder.
    std::string P(const std::string& rel) const { return vplat::FromNativePath((m_dir + "/" + rel).c_str()); }
    // Creates or truncates the file with exactly these bytes; binary mode keeps embedded NULs. The
    // temporary stream closes at the end of the statement, before the next call reads the file.
    void Write(const std::string& rel, const std::string& bytes) const {
        std::ofstream(m_dir + "/" + rel, std::ios::binary) << bytes;
    }
    std::string m_dir;
};

TEST_F(FileOpsTest, CreateDirectoryMakesMissingParentsAndIsIdempotent) {
    std::string deep = P("a\\b\\c");
    EXPECT_TRUE(LbCreateDirectory(deep.c_str()));
    struct stat st;
    EXPECT_EQ(::stat((m_dir + "/a/b/c").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // A second call on a folder that already exists still succeeds.
    EXPECT_TRUE(LbCreateDirectory(deep.c_str()));
}

TEST_F(FileOpsTest, CreateDirectoryUnderAFileFailsWithAChainOfRecords) {
    Write("plain", "x");
    // The regular file "plain" blocks the creation of "sub".
    EXPECT_FALSE(LbCreateDirectory(P("plain\\sub\\deeper").c_str()));
    CLbErrorStack* stack = LbErrorStackGet();
    ASSERT_NE(stack, nullptr);
    ASSERT_GE(stack->GetCount(), 2u);
    // The outer record repeats the inner failure's code and level.
    EXPECT_EQ(stack->GetAt(0)->code, stack->GetAt(1)->code);
    EXPECT_EQ(stack->GetAt(1)->level, stack->GetAt(0)->level);
}

TEST_F(FileOpsTest, DeleteMissingFileLeavesOneLevelFiveRecord) {
    // An empty path counts as success and pushes nothing, which the count of one below relies on.
    EXPECT_TRUE(LbDeleteFile(""));
    EXPECT_FALSE(LbDeleteFile(P("missing").c_str()));
    CLbErrorStack* stack = LbErrorStackGet();
    ASSERT_NE(stack, nullptr);
    ASSERT_EQ(stack->GetCount(), 1u);
    EXPECT_EQ(stack->GetTopLevel(), 5u);
    EXPECT_EQ(stack->GetTopCode(), 0x80070002u);
}

TEST_F(FileOpsTest, DeleteReadOnlyFileSucceeds) {
    Write("ro", "x");
    ::chmod((m_dir + "/ro").c_str(), 0444);
    EXPECT_TRUE(LbDeleteFile(P("ro").c_str()));
    EXPECT_FALSE(LbFileExists(P("ro").c_str(), false));
}

TEST_F(FileOpsTest, MoveFileRefusesExistingTargetWithARecord) {
    Write("from", "1");
    Write("to", "2");
    // Moving never overwrites an existing target. The source stays in place, so the second move
    // below can still use it.
    EXPECT_FALSE(LbMoveFile(P("from").c_str(), P("to").c_str()));
    ASSERT_NE(LbErrorStackGet(), nullptr);
    EXPECT_EQ(LbErrorStackGet()->GetTopLevel(), 6u);
    EXPECT_TRUE(LbMoveFile(P("from").c_str(), P("other").c_str()));
    EXPECT_TRUE(LbFileExists(P("other").c_str(), false));
}

TEST_F(FileOpsTest, FileExistsIsFalseForDirectoriesAndRelativePathsWithoutPermission) {
    Write("f", "x");
    EXPECT_TRUE(LbFileExists(P("f").c_str(), false));
    // P("") names the temporary folder itself, which is not a file.
    EXPECT_FALSE(LbFileExists(P("").c_str(), true));  // the folder itself
    EXPECT_FALSE(LbFileExists("relative-name", false));
}

TEST_F(FileOpsTest, ReadFileReturnsBytesWithTrailingNulAndHonoursLimit) {
    Write("empty", "");
    unsigned char* data = nullptr;
    // size starts at 99 to prove that a successful read overwrites it.
    uint32_t size = 99;
    ASSERT_TRUE(LbReadFile(P("empty").c_str(), &data, &size, 0));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(size, 0u);
    // Even an empty file yields a buffer holding one zero byte; the caller frees it with
    // LbHeapFree.
    EXPECT_EQ(data[0], 0);
    LbHeapFree(&data);

    Write("bin", std::string("ab\0cd", 5));
    ASSERT_TRUE(LbReadFile(P("bin").c_str(), &data, &size, 0));
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 5), std::string("ab\0cd", 5));
    // The data is followed by a terminating zero, one byte past size.
    EXPECT_EQ(data[5], 0);
    LbHeapFree(&data);

    // A limit of 3 caps the bytes read from the 5-byte file.
    ASSERT_TRUE(LbReadFile(P("bin").c_str(), &data, &size, 3));
    EXPECT_EQ(size, 3u);
    LbHeapFree(&data);

    EXPECT_FALSE(LbReadFile(P("nope").c_str(), &data, &size, 0));
    EXPECT_FALSE(LbReadFile(nullptr, &data, &size, 0));
}

TEST_F(FileOpsTest, DiskFreeSpaceOfAnExistingFolder) {
    // All three outputs start at 1, so the failure case can show that they are all reset: their
    // sum must be 0.
    uint64_t a = 1, b = 1, c = 1;
    EXPECT_TRUE(LbGetDiskFreeSpace(P("").c_str(), &a, &b, &c));
    EXPECT_GT(b, 0u);
    EXPECT_FALSE(LbGetDiskFreeSpace(P("missing\\dir").c_str(), &a, &b, &c));
    EXPECT_EQ(a + b + c, 0u);
}

TEST(SpecialFolder, MapsToXdgFolders) {
    ::setenv("XDG_CONFIG_HOME", "/tmp/cfg-home", 1);
    EXPECT_STREQ(LbGetSpecialFolderPath(CSIDL_APPDATA).GetUTF8(), "\\tmp\\cfg-home");
    // An id with no mapping yields empty text.
    EXPECT_TRUE(LbGetSpecialFolderPath(0x7777).IsEmpty());
}

TEST(PathBoundary, ConvertsSeparatorsBothWays) {
    EXPECT_EQ(vplat::ToNativePath("\\home\\u\\x.ini"), "/home/u/x.ini");
    EXPECT_EQ(vplat::FromNativePath("/home/u/x.ini"), "\\home\\u\\x.ini");
    // errno values map to Win32 error numbers: ENOENT to 2, EEXIST to 183.
    EXPECT_EQ(vplat::Win32ErrorFromErrno(ENOENT), 2u);
    EXPECT_EQ(vplat::Win32ErrorFromErrno(EEXIST), 183u);
}

}  // namespace

namespace {

// Sorted, so the checks do not depend on the order the directory listing returns.
std::vector<std::string> Names(CLbList<CLbString>& list) {
    std::vector<std::string> out;
    for (auto* pos = list.GetHeadPosition(); pos;) out.push_back(list.GetNext(pos).GetUTF8());
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(FileOpsTest, FindFilesListsFilesAndDirectoriesByPattern) {
    Write("a.ini", "1");
    Write("b.INI", "2");
    Write("c.txt", "3");
    ASSERT_TRUE(LbCreateDirectory(P("sub").c_str()));
    CLbList<CLbString> names;
    // The third argument admits directories and the fourth admits files. Matching ignores case, so
    // "*.ini" also finds "b.INI".
    ASSERT_TRUE(LbFindFiles(P("*.ini").c_str(), names, false, true));
    EXPECT_EQ(Names(names), (std::vector<std::string>{"a.ini", "b.INI"}));
    ASSERT_TRUE(LbFindFiles(P("*").c_str(), names, true, false));
    // Directories come back with a trailing backslash. Each call replaces the list's contents
    // instead of appending to them.
    EXPECT_EQ(Names(names), (std::vector<std::string>{"sub\\"}));
    ASSERT_TRUE(LbFindFiles(P("*.*").c_str(), names, true, true));
    // "*.*" also matches "sub", which has no dot, giving three files plus one folder.
    EXPECT_EQ(Names(names).size(), 4u);
    EXPECT_FALSE(LbFindFiles(P("*.none").c_str(), names, true, true));
    // A search with no match returns false and leaves the list empty.
    EXPECT_TRUE(names.IsEmpty());
    EXPECT_FALSE(LbFindFiles("", names, true, true));
}

// Only '*' and '?' are wildcards: brackets in a name are plain characters.
TEST_F(FileOpsTest, FindFilesTakesBracketsLiterally) {
    Write("a[1].txt", "1");
    Write("a1.txt", "2");
    CLbList<CLbString> names;
    ASSERT_TRUE(LbFindFiles(P("a[1].txt").c_str(), names, false, true));
    EXPECT_EQ(Names(names), (std::vector<std::string>{"a[1].txt"}));
    // "*[*" matches only names that contain a '['.
    ASSERT_TRUE(LbFindFiles(P("*[*").c_str(), names, false, true));
    EXPECT_EQ(Names(names), (std::vector<std::string>{"a[1].txt"}));
}

}  // namespace
