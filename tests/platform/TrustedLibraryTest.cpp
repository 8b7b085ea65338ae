// Which files the phone trusts as code: owner, write permissions, the folders above, links, and
// the system store that names the library.
#include "platform/TrustedLibrary.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "support/PeerProcess.h"

namespace {

// A uid other than the test's own; chown to it needs root.
constexpr uid_t kOtherUser = 65534;

class TrustedFiles : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_FALSE(m_dir.Path().empty());
        // The temporary folder itself must not be writable by others, or every case would fail
        // with "in a folder others may write to".
        ASSERT_EQ(chmod(m_dir.Path().c_str(), 0755), 0);
        // The store gets the same private mode as a good library, so it passes the checks until a
        // test loosens it.
        m_store = Make("store", 0644);
        setenv("VANTRO_HKLM_FILE", m_store.c_str(), 1);
    }
    // Clears the variable so it does not reach tests outside this fixture.
    void TearDown() override { unsetenv("VANTRO_HKLM_FILE"); }

    // Writes one byte, then sets the mode with chmod so the exact bits apply whatever the umask.
    // The name may include a subfolder, which must already exist.
    std::string Make(const std::string& name, mode_t mode) {
        const std::string path = m_dir.File(name);
        std::ofstream(path) << "x";
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
        return path;
    }
    // mkdir's mode is masked by the umask, so chmod then sets the exact bits, sticky bit included.
    std::string Folder(const std::string& name, mode_t mode) {
        const std::string path = m_dir.File(name);
        EXPECT_EQ(mkdir(path.c_str(), 0755), 0);
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
        return path;
    }

    vtest::TempDir m_dir{vtest::TempDir::BesideProgram{}};
    std::string m_store;
};

// Each case builds its path, then checks the verdict and that the reason contains the expected
// text. For trusted cases that text is empty; find("") returns 0, so any reason passes.
TEST_F(TrustedFiles, OnlyFilesNoOtherUserCanChangeOrSwapAreLoaded) {
    struct Case {
        const char* what;
        std::function<std::string(TrustedFiles&)> make;  // the path to check
        bool trusted;
        const char* reason;
    };
    const Case cases[] = {
        {"a private file", [](TrustedFiles& t) { return t.Make("good.so", 0644); }, true, ""},
        {"a relative path", [](TrustedFiles&) { return std::string("good.so"); }, false, "not an absolute path"},
        {"a missing file", [](TrustedFiles& t) { return t.m_dir.File("none.so"); }, false, "no such file"},
        {"a folder", [](TrustedFiles& t) { return t.Folder("dir.so", 0755); }, false, "not a regular file"},
        {"world-writable", [](TrustedFiles& t) { return t.Make("w.so", 0666); }, false, "writable by every user"},
        {"group-writable", [](TrustedFiles& t) { return t.Make("g.so", 0664); }, false, "writable by its group"},
        {"in a group-writable folder",
         [](TrustedFiles& t) {
             t.Folder("shared", 0775);
             return t.Make("shared/lib.so", 0644);
         },
         false, "in a folder others may write to"},
        {"in a sticky world-writable folder",
         [](TrustedFiles& t) {
             // Unlike the case further down, here the sticky world-writable folder is the
             // library's own folder, and that is refused.
             t.Folder("sticky", 01777);
             return t.Make("sticky/lib.so", 0644);
         },
         false, "in a folder others may write to"},
        {"a link to a group-writable file",
         [](TrustedFiles& t) {
             // The check follows the link and judges the target, so the reason given is the
             // target's.
             const std::string target = t.Make("target.so", 0664);
             const std::string link = t.m_dir.File("link.so");
             EXPECT_EQ(symlink(target.c_str(), link.c_str()), 0);
             return link;
         },
         false, "writable by its group"},
        // Further up, a shared folder like /tmp (root's, sticky) lets nobody swap our own folder
        // in it; one without the sticky bit does. Only root makes a folder root owns.
        {"in a private folder inside a sticky shared folder",
         [](TrustedFiles& t) {
             // The sticky folder is owned by whoever runs the test. Only as root does it count as
             // a shared folder that nobody else can swap the private folder out of.
             t.Folder("shared-sticky", 01777);
             t.Folder("shared-sticky/ours", 0755);
             return t.Make("shared-sticky/ours/lib.so", 0644);
         },
         geteuid() == 0, geteuid() == 0 ? "" : "in a folder others may write to"},
        {"in a private folder inside a world-writable folder without the sticky bit",
         [](TrustedFiles& t) {
             // Without the sticky bit any user could rename "ours" away and put another folder in
             // its place, so this is refused even as root.
             t.Folder("shared-open", 0777);
             t.Folder("shared-open/ours", 0755);
             return t.Make("shared-open/ours/lib.so", 0644);
         },
         false, "in a folder others may write to"},
        {"a link through a world-writable folder to a good file",
         [](TrustedFiles& t) {
             // The link sits in a world-writable folder, but only the resolved target and its
             // folders are judged, so the path is trusted.
             const std::string target = t.Make("real.so", 0644);
             t.Folder("open", 01777);
             const std::string link = t.m_dir.File("open/link.so");
             EXPECT_EQ(symlink(target.c_str(), link.c_str()), 0);
             return link;
         },
         true, ""},
    };
    for (const Case& c : cases) {
        const std::string path = c.make(*this);
        std::string reason, resolved;
        EXPECT_EQ(vplat::IsTrustedLibraryFile(path, &reason, &resolved), c.trusted) << c.what;
        EXPECT_NE(reason.find(c.reason), std::string::npos) << c.what << ": " << reason;
        if (c.trusted) {
            char real[4096];
            // The resolved path must equal the real path, with links and every folder on the way
            // resolved the same way.
            ASSERT_NE(realpath(path.c_str(), real), nullptr);
            EXPECT_EQ(resolved, real) << c.what;
        }
    }
}

// Another user's file or folder: only root can make one, so only root runs these cases.
TEST_F(TrustedFiles, FilesAndFoldersOfAnotherUserAreRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    const std::string file = Make("theirs.so", 0644);
    ASSERT_EQ(chown(file.c_str(), kOtherUser, kOtherUser), 0);
    std::string reason;
    EXPECT_FALSE(vplat::IsTrustedLibraryFile(file, &reason));
    EXPECT_EQ(reason, "owned by another user");

    // The folder is made while still ours and handed over afterwards; as root, Make can still
    // write inside it.
    const std::string folder = Folder("their-folder", 0755);
    ASSERT_EQ(chown(folder.c_str(), kOtherUser, kOtherUser), 0);
    const std::string inside = Make("their-folder/lib.so", 0644);
    EXPECT_FALSE(vplat::IsTrustedLibraryFile(inside, &reason));
    // find rather than equality: the folder reason may carry more text than the file's own.
    EXPECT_NE(reason.find("in a folder owned by another user"), std::string::npos) << reason;
}

// The store that names the library is checked as the library is.
TEST_F(TrustedFiles, ALibraryNamedByAStoreOthersCanWriteIsRefused) {
    const std::string library = Make("lib.so", 0644);
    // A null reason pointer is accepted. Passing here shows the later refusal comes only from the
    // store.
    ASSERT_TRUE(vplat::IsTrustedLibraryFile(library, nullptr));
    ASSERT_EQ(chmod(m_store.c_str(), 0666), 0);
    std::string reason;
    EXPECT_FALSE(vplat::IsTrustedLibraryFile(library, &reason));
    // The store's own failure is reported behind a prefix naming it.
    EXPECT_EQ(reason, "the system store naming it: writable by every user");
}

}  // namespace
