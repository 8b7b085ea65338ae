#include "platform/SingleInstance.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Each test gets its own runtime directory through XDG_RUNTIME_DIR.
class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vantro-si-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_base = pattern;
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        m_hadOld = old != nullptr;
        if (old) m_old = old;
        setenv("XDG_RUNTIME_DIR", m_base.c_str(), 1);
    }
    void TearDown() override {
        if (m_hadOld) setenv("XDG_RUNTIME_DIR", m_old.c_str(), 1);
        else unsetenv("XDG_RUNTIME_DIR");
        std::string cmd = "rm -rf '" + m_base + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::vector<std::string> Entries() {
        std::vector<std::string> names;
        DIR* d = opendir((m_base + "/vantro").c_str());
        if (!d) return names;
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.emplace_back(e->d_name);
        closedir(d);
        return names;
    }

    std::string m_base;
    std::string m_old;
    bool m_hadOld = false;
};

// Collects the records a listener delivers, with a bounded wait.
struct Collector {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<vplat::InstanceRecord> records;
    std::thread::id thread;
    bool take = true;  // the answer the listener sends back

    static bool Handle(const vplat::InstanceRecord& record, void* context) {
        auto* self = static_cast<Collector*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->records.push_back(record);
        self->thread = std::this_thread::get_id();
        self->cv.notify_all();
        return self->take;
    }
    bool WaitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(5), [&] { return records.size() >= count; });
    }
};

int ConnectRaw(const std::string& path, int flags = 0) {
    int fd = socket(AF_UNIX, SOCK_STREAM | flags, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Waits (bounded) until the listener has closed its end of the connection.
bool WaitForPeerClose(int fd) {
    timeval tv = {5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    char c;
    return recv(fd, &c, 1, 0) == 0;
}

TEST_F(SingleInstanceTest, RuntimeDirectoryIsPrivate) {
    std::string dir = vplat::GetUserRuntimeDirectory();
    ASSERT_EQ(dir, m_base + "/vantro");
    struct stat st;
    ASSERT_EQ(lstat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // An existing directory open to others is closed again.
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    EXPECT_EQ(vplat::GetUserRuntimeDirectory(), dir);
    ASSERT_EQ(lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A symbolic link in its place (someone else's directory) is refused.
    ASSERT_EQ(rmdir(dir.c_str()), 0);
    ASSERT_EQ(mkdir((m_base + "/elsewhere").c_str(), 0700), 0);
    ASSERT_EQ(symlink((m_base + "/elsewhere").c_str(), dir.c_str()), 0);
    EXPECT_EQ(vplat::GetUserRuntimeDirectory(), "");
    bool exists = true;
    EXPECT_EQ(vplat::CreateNamedMutex("Name", &exists), nullptr);
    EXPECT_FALSE(exists);
}

// Without XDG_RUNTIME_DIR the lock lives in the shared temporary folder, where another user can
// make "vantro-<uid>" first. Such a folder is not used, and the single instance still holds,
// in a folder of the user's own cache.
TEST_F(SingleInstanceTest, AForeignFolderInTheSharedTemporaryFolderIsPassedBy) {
    const std::string tmp = m_base + "/tmp", home = m_base + "/home";
    ASSERT_EQ(mkdir(tmp.c_str(), 01777), 0);
    ASSERT_EQ(chmod(tmp.c_str(), 01777), 0);
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    unsetenv("XDG_RUNTIME_DIR");
    unsetenv("XDG_CACHE_HOME");
    const char* oldTmp = std::getenv("TMPDIR");
    const char* oldHome = std::getenv("HOME");
    const std::string savedTmp = oldTmp ? oldTmp : "", savedHome = oldHome ? oldHome : "";
    setenv("TMPDIR", tmp.c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    const std::string shared = tmp + "/vantro-" + std::to_string(static_cast<unsigned long>(geteuid()));
    EXPECT_EQ(vplat::GetUserRuntimeDirectory(), shared);
    ASSERT_EQ(rmdir(shared.c_str()), 0);

    // Taken first: by another user when we may make one, else by a link to another folder.
    ASSERT_EQ(mkdir((m_base + "/theirs").c_str(), 0755), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
        ASSERT_EQ(chown(shared.c_str(), 65534, 65534), 0);
    } else {
        ASSERT_EQ(symlink((m_base + "/theirs").c_str(), shared.c_str()), 0);
    }
    testing::internal::CaptureStderr();
    const std::string dir = vplat::GetUserRuntimeDirectory();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(dir.rfind(home + "/.cache/vantro/instance-", 0), 0u) << dir;
    struct stat st {};
    ASSERT_EQ(lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    bool exists = true;
    vplat::NamedMutex* first = vplat::CreateNamedMutex("Name", &exists);
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(exists);
    vplat::NamedMutex* second = vplat::CreateNamedMutex("Name", &exists);
    EXPECT_TRUE(exists) << "a second start must find the first";
    vplat::CloseNamedMutex(second);
    vplat::CloseNamedMutex(first);

    if (oldTmp) setenv("TMPDIR", savedTmp.c_str(), 1);
    else unsetenv("TMPDIR");
    if (oldHome) setenv("HOME", savedHome.c_str(), 1);
    else unsetenv("HOME");
}

TEST_F(SingleInstanceTest, MutexIsHeldByOneHandleAtATime) {
    bool exists = true;
    vplat::NamedMutex* first = vplat::CreateNamedMutex("QspSIPClientF0446FF90C2C4f479BADDD7B959E0E55", &exists);
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(exists);
    EXPECT_TRUE(vplat::NamedMutexIsOwned(first));

    vplat::NamedMutex* second = vplat::CreateNamedMutex("QspSIPClientF0446FF90C2C4f479BADDD7B959E0E55", &exists);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(exists);
    EXPECT_FALSE(vplat::NamedMutexIsOwned(second));
    vplat::CloseNamedMutex(second);

    // Names do not share a lock.
    vplat::NamedMutex* other = vplat::CreateNamedMutex("other", &exists);
    EXPECT_FALSE(exists);
    vplat::CloseNamedMutex(other);

    vplat::CloseNamedMutex(first);
    vplat::NamedMutex* third = vplat::CreateNamedMutex("QspSIPClientF0446FF90C2C4f479BADDD7B959E0E55", &exists);
    EXPECT_FALSE(exists);
    EXPECT_TRUE(vplat::NamedMutexIsOwned(third));
    vplat::CloseNamedMutex(third);
}

TEST_F(SingleInstanceTest, OutsideNamesStayInsideTheDirectory) {
    // "-m=" names come from the command line: separators and dot paths must not reach the file system.
    const char* names[] = {"../escape", "a/b", "..", "/abs"};
    for (const char* name : names) {
        bool exists = true;
        vplat::NamedMutex* mutex = vplat::CreateNamedMutex(name, &exists);
        ASSERT_NE(mutex, nullptr) << name;
        EXPECT_TRUE(vplat::NamedMutexIsOwned(mutex));
        vplat::CloseNamedMutex(mutex);
    }
    struct stat st;
    EXPECT_NE(lstat((m_base + "/escape.lock").c_str(), &st), 0);
    for (const std::string& entry : Entries()) EXPECT_EQ(entry.find('/'), std::string::npos);
    EXPECT_EQ(Entries().size(), 4u);

    bool exists = true;
    EXPECT_EQ(vplat::CreateNamedMutex(std::string(300, 'x').c_str(), &exists), nullptr);
    EXPECT_EQ(vplat::CreateNamedMutex("", &exists), nullptr);
}

TEST_F(SingleInstanceTest, RecordsReachTheListenerInOrder) {
    EXPECT_EQ(vplat::ConnectToRunningInstance("Wnd", 1000), nullptr);  // nobody listens yet

    Collector collector;
    vplat::InstanceListener* listener = vplat::StartInstanceListener("Wnd", &Collector::Handle, &collector, geteuid());
    ASSERT_NE(listener, nullptr);

    vplat::InstanceConnection* connection = vplat::ConnectToRunningInstance("Wnd", 1000);
    ASSERT_NE(connection, nullptr);
    vplat::InstanceRecord show{vplat::InstanceRecordKind::Show, "", ""};
    vplat::InstanceRecord data{vplat::InstanceRecordKind::CopyData, "msgname", std::string("text\0", 5)};
    EXPECT_TRUE(vplat::SendInstanceRecord(connection, show));
    EXPECT_TRUE(vplat::SendInstanceRecord(connection, data));
    vplat::CloseInstanceConnection(connection);

    ASSERT_TRUE(collector.WaitFor(2));
    {
        std::lock_guard<std::mutex> lock(collector.mutex);
        EXPECT_EQ(collector.records[0].kind, vplat::InstanceRecordKind::Show);
        EXPECT_EQ(collector.records[1].kind, vplat::InstanceRecordKind::CopyData);
        EXPECT_EQ(collector.records[1].messageName, "msgname");
        EXPECT_EQ(collector.records[1].data, std::string("text\0", 5));
        EXPECT_NE(collector.thread, std::this_thread::get_id());
    }
    struct stat st;
    std::string socketPath = m_base + "/vantro/Wnd.sock";
    ASSERT_EQ(stat(socketPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);

    vplat::StopInstanceListener(listener);
    EXPECT_NE(stat(socketPath.c_str(), &st), 0);
    EXPECT_EQ(vplat::ConnectToRunningInstance("Wnd", 1000), nullptr);

    // Oversized records are refused on the sending side too.
    vplat::InstanceRecord big{vplat::InstanceRecordKind::CopyData, "n", std::string(vplat::kInstanceMaxData + 1, 'a')};
    EXPECT_FALSE(vplat::SendInstanceRecord(nullptr, big));
}

TEST(SingleInstancePeer, CredentialCheckComparesTheUid) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    EXPECT_TRUE(vplat::PeerHasUid(fds[0], geteuid()));
    EXPECT_FALSE(vplat::PeerHasUid(fds[0], geteuid() + 1));
    close(fds[0]);
    close(fds[1]);
    EXPECT_FALSE(vplat::PeerHasUid(-1, geteuid()));
}

TEST_F(SingleInstanceTest, ListenerRefusesOtherUsersAndBadRecordsButKeepsServing) {
    Collector collector;
    // The listener is told to accept only a uid this process does not run as.
    vplat::InstanceListener* strict =
        vplat::StartInstanceListener("Strict", &Collector::Handle, &collector, geteuid() + 1);
    ASSERT_NE(strict, nullptr);
    vplat::InstanceConnection* connection = vplat::ConnectToRunningInstance("Strict", 1000);
    ASSERT_NE(connection, nullptr);
    vplat::SendInstanceRecord(connection, {vplat::InstanceRecordKind::Show, "", ""});
    vplat::CloseInstanceConnection(connection);
    int probe = ConnectRaw(m_base + "/vantro/Strict.sock");
    ASSERT_GE(probe, 0);
    EXPECT_TRUE(WaitForPeerClose(probe));  // served (and refused) in turn after the first
    close(probe);
    vplat::StopInstanceListener(strict);
    EXPECT_TRUE(collector.records.empty());

    vplat::InstanceListener* listener = vplat::StartInstanceListener("Open", &Collector::Handle, &collector, geteuid());
    ASSERT_NE(listener, nullptr);
    const std::string path = m_base + "/vantro/Open.sock";
    struct Bad {
        uint32_t words[4];
    } bad[] = {
        {{0x12345678u, 1, 0, 0}},                                                   // wrong magic
        {{0x564E5452u, 9, 0, 0}},                                                   // unknown kind
        {{0x564E5452u, 2, 0, static_cast<uint32_t>(vplat::kInstanceMaxData + 1)}},  // too long
        {{0x564E5452u, 2, 4, 10}},                                                  // cut short
    };
    for (const Bad& b : bad) {
        int fd = ConnectRaw(path);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(send(fd, b.words, sizeof(b.words), MSG_NOSIGNAL), static_cast<ssize_t>(sizeof(b.words)));
        shutdown(fd, SHUT_WR);
        EXPECT_TRUE(WaitForPeerClose(fd));
        close(fd);
    }
    EXPECT_TRUE(collector.records.empty());

    connection = vplat::ConnectToRunningInstance("Open", 1000);
    ASSERT_NE(connection, nullptr);
    vplat::SendInstanceRecord(connection, {vplat::InstanceRecordKind::Show, "", ""});
    vplat::CloseInstanceConnection(connection);
    EXPECT_TRUE(collector.WaitFor(1));
    vplat::StopInstanceListener(listener);
}

// A runtime folder inside one that others may write (0777, no sticky bit) lets another user
// swap in a folder of theirs between a start's check of the folder and its connect, so that
// their listener sits at the socket path. Such a listener gets nothing: the start checks who
// listens before it sends, and says why it stops.
TEST_F(SingleInstanceTest, ASenderRefusesAListenerOfAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "a listener of another user needs a start as root to make it";
    constexpr uid_t kOther = 65534;
    const std::string open = m_base + "/open";
    ASSERT_EQ(chmod(m_base.c_str(), 0711), 0);
    ASSERT_EQ(mkdir(open.c_str(), 0777), 0);
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    setenv("XDG_RUNTIME_DIR", open.c_str(), 1);
    const std::string dir = vplat::GetUserRuntimeDirectory();
    ASSERT_EQ(dir, open + "/vantro");

    // The other user listens in the open folder and reports how many bytes it was handed.
    const std::string theirs = open + "/theirs.sock";
    int ready[2], result[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(result), 0);
    // Ended and reaped however the test ends.
    struct Reaped {
        pid_t pid;
        ~Reaped() {
            if (pid <= 0) return;
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    };
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    Reaped reaped{child};
    if (child == 0) {
        close(ready[0]);
        close(result[0]);
        if (setgid(kOther) != 0 || setuid(kOther) != 0) _exit(2);
        const int server = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, theirs.c_str(), sizeof addr.sun_path - 1);
        if (server < 0 || bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(server, 4) != 0 || write(ready[1], "r", 1) != 1)
            _exit(3);
        pollfd p = {server, POLLIN, 0};
        uint32_t received = 0;
        if (poll(&p, 1, 10000) == 1) {
            const int peer = accept(server, nullptr, nullptr);
            char buffer[256];
            pollfd q = {peer, POLLIN, 0};
            // Until the sender closes, or gives up waiting for an answer that never comes.
            while (poll(&q, 1, 3000) == 1) {
                const ssize_t n = read(peer, buffer, sizeof buffer);
                if (n <= 0) break;
                received += static_cast<uint32_t>(n);
            }
        }
        _exit(write(result[1], &received, sizeof received) == sizeof received ? 0 : 4);
    }
    close(ready[1]);
    close(result[1]);
    char c = 0;
    pollfd p = {ready[0], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1) << "the other user's listener did not start";
    ASSERT_EQ(read(ready[0], &c, 1), 1) << "the other user's listener did not start";
    // Its socket now stands where the instance's is looked for, as after the swap.
    ASSERT_EQ(rename(theirs.c_str(), (dir + "/Wnd.sock").c_str()), 0);

    testing::internal::CaptureStderr();
    vplat::InstanceConnection* connection = vplat::ConnectToRunningInstance("Wnd", 1000);
    if (connection != nullptr) {
        vplat::SendInstanceRecord(connection, {vplat::InstanceRecordKind::CopyData, "msg", "201"});
        vplat::CloseInstanceConnection(connection);
    }
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(connection, nullptr);
    EXPECT_NE(told.find("another user (uid 65534)"), std::string::npos) << told;
    EXPECT_NE(told.find(dir + "/Wnd.sock"), std::string::npos) << told;

    uint32_t received = 0;
    pollfd r = {result[0], POLLIN, 0};
    ASSERT_EQ(poll(&r, 1, 15000), 1);
    ASSERT_EQ(read(result[0], &received, sizeof received), static_cast<ssize_t>(sizeof received));
    EXPECT_EQ(received, 0u) << "the other user's listener was handed " << received << " bytes";
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    reaped.pid = 0;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    close(ready[0]);
    close(result[0]);
}

// Peers that connect and say nothing must not keep a later start from handing over.
TEST_F(SingleInstanceTest, SilentPeersDoNotKeepASenderOut) {
    Collector collector;
    vplat::InstanceListener* listener = vplat::StartInstanceListener("Busy", &Collector::Handle, &collector, geteuid());
    ASSERT_NE(listener, nullptr);
    const std::string path = m_base + "/vantro/Busy.sock";
    std::vector<int> silent;
    for (int i = 0; i < 500; ++i) {
        // Not blocking: with the backlog full a connect fails at once instead of waiting.
        int fd = ConnectRaw(path, SOCK_NONBLOCK);
        if (fd >= 0) silent.push_back(fd);
    }
    EXPECT_GT(silent.size(), vplat::kInstanceMaxPeers);

    auto start = std::chrono::steady_clock::now();
    bool sent = false;
    while (!sent && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        vplat::InstanceConnection* connection = vplat::ConnectToRunningInstance("Busy", 1000);
        if (connection) sent = vplat::SendInstanceRecord(connection, {vplat::InstanceRecordKind::Show, "", ""});
        vplat::CloseInstanceConnection(connection);
    }
    EXPECT_TRUE(sent);
    EXPECT_TRUE(collector.WaitFor(1));
    for (int fd : silent) close(fd);
    vplat::StopInstanceListener(listener);
}

// The sender learns whether the running instance took its record.
TEST_F(SingleInstanceTest, SenderHearsWhetherTheRecordWasTaken) {
    Collector collector;
    collector.take = false;
    vplat::InstanceListener* listener = vplat::StartInstanceListener("Ask", &Collector::Handle, &collector, geteuid());
    ASSERT_NE(listener, nullptr);
    vplat::InstanceConnection* connection = vplat::ConnectToRunningInstance("Ask", 2000);
    ASSERT_NE(connection, nullptr);
    EXPECT_FALSE(vplat::SendInstanceRecord(connection, {vplat::InstanceRecordKind::Show, "", ""}));
    vplat::CloseInstanceConnection(connection);
    vplat::StopInstanceListener(listener);

    // A socket that accepts but never answers: the sender gives up at its time-out.
    int server = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::string path = m_base + "/vantro/Mute.sock";
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(listen(server, 4), 0);
    connection = vplat::ConnectToRunningInstance("Mute", 300);
    ASSERT_NE(connection, nullptr);
    EXPECT_FALSE(vplat::SendInstanceRecord(connection, {vplat::InstanceRecordKind::Show, "", ""}));
    vplat::CloseInstanceConnection(connection);
    close(server);
}

// A runtime folder deeper than a socket's address holds (a long XDG_RUNTIME_DIR or home): the
// instance still listens in that very folder and a later start still reaches it; the folder's
// checks and the other-user refusal hold there as anywhere.
TEST_F(SingleInstanceTest, ADeepRuntimeFolderStillKeepsToOneInstance) {
    std::string deep = m_base;
    while (deep.size() < 120) {
        deep += "/a-folder-deep-down";
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0) << deep;
    }
    setenv("XDG_RUNTIME_DIR", deep.c_str(), 1);
    const char* name = "QspSIPClientWndProcClass";
    const std::string socketPath = deep + "/vantro/" + name + ".sock";
    ASSERT_GT(socketPath.size(), sizeof(sockaddr_un::sun_path));

    Collector collector;
    std::string why;
    testing::internal::CaptureStderr();
    vplat::InstanceListener* listener =
        vplat::StartInstanceListener(name, &Collector::Handle, &collector, geteuid(), &why);
    const std::string told = testing::internal::GetCapturedStderr();
    ASSERT_NE(listener, nullptr) << why;
    EXPECT_NE(told.find("/proc/self/fd"), std::string::npos) << told;
    struct stat st;
    ASSERT_EQ(lstat(socketPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u);
    vplat::InstanceConnection* connection = vplat::ConnectToRunningInstance(name, 2000);
    ASSERT_NE(connection, nullptr);
    EXPECT_TRUE(vplat::SendInstanceRecord(connection, {vplat::InstanceRecordKind::CopyData, "msg", "201"}));
    vplat::CloseInstanceConnection(connection);
    ASSERT_TRUE(collector.WaitFor(1));
    EXPECT_EQ(collector.records[0].data, "201");
    vplat::StopInstanceListener(listener);
    EXPECT_NE(lstat(socketPath.c_str(), &st), 0);
    EXPECT_EQ(vplat::ConnectToRunningInstance(name, 1000), nullptr);

    // A listener for another user takes nothing from us.
    listener = vplat::StartInstanceListener("Strict", &Collector::Handle, &collector, geteuid() + 1, &why);
    ASSERT_NE(listener, nullptr) << why;
    connection = vplat::ConnectToRunningInstance("Strict", 2000);
    ASSERT_NE(connection, nullptr);
    EXPECT_FALSE(vplat::SendInstanceRecord(connection, {vplat::InstanceRecordKind::Show, "", ""}));
    vplat::CloseInstanceConnection(connection);
    vplat::StopInstanceListener(listener);
    EXPECT_EQ(collector.records.size(), 1u);

    // A name too long even for the short way is refused with its reason.
    EXPECT_EQ(
        vplat::StartInstanceListener(std::string(150, 'n').c_str(), &Collector::Handle, &collector, geteuid(), &why),
        nullptr);
    EXPECT_NE(why.find("too long"), std::string::npos) << why;

    // Another's folder in its place (a link) is refused, and said so.
    const std::string dir = deep + "/vantro";
    ASSERT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
    ASSERT_EQ(mkdir((m_base + "/elsewhere").c_str(), 0700), 0);
    ASSERT_EQ(symlink((m_base + "/elsewhere").c_str(), dir.c_str()), 0);
    EXPECT_EQ(vplat::StartInstanceListener(name, &Collector::Handle, &collector, geteuid(), &why), nullptr);
    EXPECT_EQ(why, "the runtime directory is not usable");
}

// Another user who may write the folder above the runtime folder swaps it, between the bind
// and the setting of the socket's mode, for a folder of theirs (in its place, or a link to it)
// where the socket's name is a symbolic link to a file of ours. That file keeps its mode; our
// own socket, in the folder that was checked, gets 0600.
struct TSwapCase {
    const char* name;
    bool deep;  // a runtime folder whose path is too long for a socket's address
    bool link;  // the folder's name becomes a link to theirs, not their folder itself
};
void PrintTo(const TSwapCase& c, std::ostream* os) { *os << c.name; }

struct TSwap {
    std::string runtime;  // the folder XDG_RUNTIME_DIR names
    std::string socketName;
    std::string victim;
    bool link = false;
    bool swapped = false;

    static void Swap(const std::string& path, void* context) {
        auto* self = static_cast<TSwap*>(context);
        const std::string dir = self->runtime + "/vantro", theirs = self->runtime + "/theirs";
        EXPECT_EQ(path, dir + "/" + self->socketName);
        ASSERT_EQ(rename(dir.c_str(), (self->runtime + "/ours").c_str()), 0);
        ASSERT_EQ(mkdir(theirs.c_str(), 0777), 0);
        ASSERT_EQ(symlink(self->victim.c_str(), (theirs + "/" + self->socketName).c_str()), 0);
        if (self->link) ASSERT_EQ(symlink(theirs.c_str(), dir.c_str()), 0);
        else ASSERT_EQ(rename(theirs.c_str(), dir.c_str()), 0);
        self->swapped = true;
    }
};

class SocketModeRace : public SingleInstanceTest, public testing::WithParamInterface<TSwapCase> {
protected:
    void TearDown() override {
        vplat::SetInstanceSocketBoundHook(nullptr, nullptr);
        SingleInstanceTest::TearDown();
    }
};

TEST_P(SocketModeRace, TheModeIsSetOnTheCheckedFolderNeverThroughALink) {
    const TSwapCase& c = GetParam();
    TSwap swap;
    swap.runtime = m_base;
    while (c.deep && swap.runtime.size() < 120) {
        swap.runtime += "/a-folder-deep-down";
        ASSERT_EQ(mkdir(swap.runtime.c_str(), 0700), 0) << swap.runtime;
    }
    setenv("XDG_RUNTIME_DIR", swap.runtime.c_str(), 1);
    swap.socketName = "Raced.sock";
    swap.victim = m_base + "/victim";
    swap.link = c.link;
    const int victim = open(swap.victim.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(victim, 0);
    ASSERT_EQ(fchmod(victim, 0644), 0);
    close(victim);

    vplat::SetInstanceSocketBoundHook(&TSwap::Swap, &swap);
    Collector collector;
    std::string why;
    testing::internal::CaptureStderr();
    vplat::InstanceListener* listener =
        vplat::StartInstanceListener("Raced", &Collector::Handle, &collector, geteuid(), &why);
    testing::internal::GetCapturedStderr();
    vplat::SetInstanceSocketBoundHook(nullptr, nullptr);
    ASSERT_TRUE(swap.swapped);

    struct stat st;
    ASSERT_EQ(stat(swap.victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u) << "the file behind their link was changed";
    // Our socket stayed where it was made, in the folder that was checked, and is ours alone.
    ASSERT_NE(listener, nullptr) << why;
    ASSERT_EQ(lstat((swap.runtime + "/ours/" + swap.socketName).c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u);
    vplat::StopInstanceListener(listener);
}

INSTANTIATE_TEST_SUITE_P(Shapes, SocketModeRace,
                         testing::Values(TSwapCase{"TheirFolder", false, false},
                                         TSwapCase{"ALinkToTheirFolder", false, true},
                                         TSwapCase{"DeepTheirFolder", true, false},
                                         TSwapCase{"DeepALinkToTheirFolder", true, true}),
                         [](const testing::TestParamInfo<TSwapCase>& info) { return std::string(info.param.name); });

}  // namespace
