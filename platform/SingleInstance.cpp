#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace vplat {

namespace {

constexpr uint32_t kRecordMagic = 0x564E5452u;  // "VNTR"
constexpr int kReceiveTimeoutMs = 2000;
constexpr char kAnswerTaken = 1;
constexpr char kAnswerRefused = 0;
constexpr size_t kMaxEncodedName = 200;

struct RecordHeader {
    uint32_t magic;
    uint32_t kind;
    uint32_t nameLength;
    uint32_t dataLength;
};

// A name from outside (the "-m=" switch) becomes a plain file name: no separators, no dot paths.
bool EncodeName(const char* name, std::string* out) {
    if (!name || !*name) return false;
    static const char kHex[] = "0123456789ABCDEF";
    out->clear();
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
        unsigned char c = *p;
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (plain) {
            *out += static_cast<char>(c);
        } else {
            *out += '%';
            *out += kHex[c >> 4];
            *out += kHex[c & 15];
        }
        if (out->size() > kMaxEncodedName) return false;
    }
    return true;
}

bool IsPrivateDirectory(const std::string& dir) {
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
    if ((st.st_mode & 077) != 0) {
        if (chmod(dir.c_str(), 0700) != 0) return false;
        if (lstat(dir.c_str(), &st) != 0 || (st.st_mode & 077) != 0) return false;
    }
    return true;
}

bool PathFor(const char* name, const char* suffix, std::string* path) {
    std::string encoded;
    if (!EncodeName(name, &encoded)) return false;
    std::string dir = GetUserRuntimeDirectory();
    if (dir.empty()) return false;
    *path = dir + "/" + encoded + suffix;
    return true;
}

bool SocketAddress(const std::string& path, sockaddr_un* addr) {
    std::memset(addr, 0, sizeof(*addr));
    addr->sun_family = AF_UNIX;
    if (path.size() >= sizeof(addr->sun_path)) return false;
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Where the socket of an instance name is: its path in the runtime folder, and the address that
// reaches it. A socket's address holds 107 bytes; a deeper folder (a long XDG_RUNTIME_DIR or
// home) is reached through /proc/self/fd/N, N a descriptor of that folder opened here, which
// names the very folder that was checked whatever its path. The descriptor stays open until
// the bind or connect is done.
class SocketPlace {
public:
    SocketPlace() = default;
    SocketPlace(const SocketPlace&) = delete;
    SocketPlace& operator=(const SocketPlace&) = delete;
    ~SocketPlace() {
        if (m_folder >= 0) close(m_folder);
    }

    // False, with `why`, when the name or the folder cannot be used.
    bool Find(const char* name, std::string* why) {
        std::string encoded;
        if (!EncodeName(name, &encoded)) {
            *why = "the instance name cannot be used";
            return false;
        }
        const std::string dir = GetUserRuntimeDirectory();
        if (dir.empty()) {
            *why = "the runtime directory is not usable";
            return false;
        }
        fileName = encoded + ".sock";
        path = dir + "/" + fileName;
        m_folder = open(dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        // Checked again on the descriptor: the folder reached is the private one.
        if (m_folder < 0 || fstat(m_folder, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
            (st.st_mode & 077) != 0) {
            *why = "the runtime directory is not usable";
            return false;
        }
        if (SocketAddress(path, &address)) return true;
        m_throughFolder = true;
        if (!SocketAddress("/proc/self/fd/" + std::to_string(m_folder) + "/" + fileName, &address)) {
            *why = "the instance name is too long for a socket address";
            return false;
        }
        static std::atomic<bool> told{false};
        if (!told.exchange(true))
            std::fprintf(stderr,
                         "vantro: the runtime folder's path is too long for a socket address; its socket is "
                         "reached through /proc/self/fd (%s)\n",
                         dir.c_str());
        return true;
    }
    // Why a bind or connect through the address failed.
    std::string Failure(const char* what) const {
        std::string text = std::string(what) + ": " + std::strerror(errno);
        if (m_throughFolder) text += " (through /proc/self/fd, as the runtime folder's path is too long)";
        return text;
    }
    // The checked folder itself, whatever its path names by now.
    int Folder() const { return m_folder; }

    std::string fileName;  // the socket's name in the folder
    std::string path;
    sockaddr_un address{};

private:
    int m_folder = -1;
    bool m_throughFolder = false;
};

InstanceSocketBoundHook g_socketBoundHook = nullptr;
void* g_socketBoundContext = nullptr;

bool WriteExact(int fd, const void* buffer, size_t size) {
    const char* p = static_cast<const char*>(buffer);
    while (size > 0) {
        ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

namespace {

bool MakePrivateDirectory(const std::string& dir) {
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return IsPrivateDirectory(dir);
}

// A folder of the user's own cache, which no other user can make first: "<cache>/vantro/
// instance-<host>" (the host, since a home may be shared between machines).
std::string HomeRuntimeDirectory() {
    std::string cache;
    const char* xdgCache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    if (xdgCache && xdgCache[0] == '/') cache = xdgCache;
    else if (home && home[0] == '/') cache = std::string(home) + "/.cache";
    else return std::string();
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == 0) std::strcpy(host, "localhost");
    for (char* c = host; *c; ++c)
        if (*c == '/') *c = '_';
    if (mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) return std::string();
    if (!MakePrivateDirectory(cache + "/vantro")) return std::string();
    const std::string dir = cache + "/vantro/instance-" + host;
    return MakePrivateDirectory(dir) ? dir : std::string();
}

}  // namespace

std::string GetUserRuntimeDirectory() {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && xdg[0] == '/') {
        const std::string dir = std::string(xdg) + "/vantro";
        return MakePrivateDirectory(dir) ? dir : std::string();
    }
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = tmp && tmp[0] == '/' ? tmp : "/tmp";
    const std::string dir = base + "/vantro-" + std::to_string(static_cast<unsigned long>(geteuid()));
    if (MakePrivateDirectory(dir)) return dir;
    // Another user made that name first in the shared folder (or put a link there): it would
    // take the single instance away from us, so our own cache folder serves instead.
    const std::string own = HomeRuntimeDirectory();
    static std::atomic<bool> told{false};
    if (!own.empty() && !told.exchange(true))
        std::fprintf(stderr, "vantro: %s is not ours; the instance lock is kept in %s\n", dir.c_str(), own.c_str());
    return own;
}

class NamedMutex {
public:
    int fd = -1;
    bool owned = false;
};

NamedMutex* CreateNamedMutex(const char* name, bool* alreadyExists) {
    if (alreadyExists) *alreadyExists = false;
    std::string path;
    if (!PathFor(name, ".lock", &path)) return nullptr;
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return nullptr;
    auto* mutex = new NamedMutex();
    mutex->fd = fd;
    int rc;
    do {
        rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        mutex->owned = true;
    } else if (alreadyExists) {
        *alreadyExists = (errno == EWOULDBLOCK);
    }
    return mutex;
}

bool NamedMutexIsOwned(const NamedMutex* mutex) { return mutex && mutex->owned; }

void CloseNamedMutex(NamedMutex* mutex) {
    if (!mutex) return;
    if (mutex->fd >= 0) close(mutex->fd);
    delete mutex;
}

namespace {

// The uid of the process at the other end of a connected Unix socket (for the connecting side,
// the one that called listen); false when the system does not say.
bool PeerUid(int fd, uid_t* uid) {
    struct ucred cred;
    socklen_t len = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred)) return false;
    *uid = cred.uid;
    return true;
}

}  // namespace

bool PeerHasUid(int fd, uid_t uid) {
    uid_t peer = 0;
    return PeerUid(fd, &peer) && peer == uid;
}

class InstanceListener {
public:
    int listenFd = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    std::string path;
    InstanceRecordHandler handler = nullptr;
    void* context = nullptr;
    uid_t allowedUid = 0;
    std::thread thread;

    // One accepted peer: what it sent so far and when it must be done.
    struct Peer {
        int fd = -1;
        std::chrono::steady_clock::time_point deadline;
        std::string bytes;
        int records = 0;
    };
    std::vector<Peer> peers;

    void Drop(size_t i) {
        close(peers[i].fd);
        peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(i));
    }

    // Takes the complete records out of the peer's bytes; false when the peer is done with
    // (a bad record, or as many records as one connection may carry).
    bool TakeRecords(Peer& peer) {
        for (;;) {
            if (peer.bytes.size() < sizeof(RecordHeader)) return true;
            RecordHeader header;
            std::memcpy(&header, peer.bytes.data(), sizeof(header));
            if (header.magic != kRecordMagic) return false;
            if (header.kind != static_cast<uint32_t>(InstanceRecordKind::Show) &&
                header.kind != static_cast<uint32_t>(InstanceRecordKind::CopyData))
                return false;
            if (header.nameLength > kInstanceMaxMessageName || header.dataLength > kInstanceMaxData) return false;
            size_t total = sizeof(header) + header.nameLength + header.dataLength;
            if (peer.bytes.size() < total) return true;
            InstanceRecord record;
            record.kind = static_cast<InstanceRecordKind>(header.kind);
            record.messageName.assign(peer.bytes, sizeof(header), header.nameLength);
            record.data.assign(peer.bytes, sizeof(header) + header.nameLength, header.dataLength);
            peer.bytes.erase(0, total);
            char answer = handler(record, context) ? kAnswerTaken : kAnswerRefused;
            // The sender waits for this; a peer that does not read it loses nothing of ours.
            ssize_t ignored = send(peer.fd, &answer, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
            (void)ignored;
            if (++peer.records >= kInstanceMaxRecordsPerConnection) return false;
        }
    }

    // Reads what the peer has; false when it is done with.
    bool Receive(Peer& peer) {
        char buffer[4096];
        for (;;) {
            ssize_t n = recv(peer.fd, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            if (n <= 0) return false;
            peer.bytes.append(buffer, static_cast<size_t>(n));
            if (!TakeRecords(peer)) return false;
            // More than one whole record cannot be pending: anything beyond is not a sender of ours.
            if (peer.bytes.size() > sizeof(RecordHeader) + kInstanceMaxMessageName + kInstanceMaxData) return false;
        }
    }

    void Accept() {
        int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        if (!PeerHasUid(fd, allowedUid)) {
            std::fprintf(stderr, "vantro: refused a message from a process of another user\n");
            close(fd);
            return;
        }
        // Full: the peer closest to its deadline makes room, so peers that hold a connection
        // without sending cannot keep a later start out.
        if (peers.size() >= kInstanceMaxPeers) Drop(0);
        Peer peer;
        peer.fd = fd;
        peer.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReceiveTimeoutMs);
        peers.push_back(std::move(peer));
        // A sender writes at once: what is there already is taken now.
        if (!Receive(peers.back())) Drop(peers.size() - 1);
    }

    void Loop() {
        std::vector<pollfd> fds;
        for (;;) {
            auto now = std::chrono::steady_clock::now();
            while (!peers.empty() && peers.front().deadline <= now) Drop(0);
            int timeout = -1;
            if (!peers.empty())
                timeout =
                    static_cast<int>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(peers.front().deadline - now).count()) +
                    1;
            fds.assign({{listenFd, POLLIN, 0}, {wakeRead, POLLIN, 0}});
            for (const Peer& peer : peers) fds.push_back({peer.fd, POLLIN, 0});
            int n = poll(fds.data(), fds.size(), timeout);
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (fds[1].revents) break;
            // Peers are kept in order of their deadlines; walk back so removal keeps the indices.
            for (size_t i = fds.size(); i-- > 2;) {
                if (fds[i].revents == 0) continue;
                if (!Receive(peers[i - 2])) Drop(i - 2);
            }
            if (fds[0].revents & POLLIN) Accept();
        }
        while (!peers.empty()) Drop(peers.size() - 1);
    }
};

void SetInstanceSocketBoundHook(InstanceSocketBoundHook hook, void* context) {
    g_socketBoundHook = hook;
    g_socketBoundContext = context;
}

InstanceListener* StartInstanceListener(const char* name, InstanceRecordHandler handler, void* context,
                                        uid_t allowedUid, std::string* why) {
    std::string reason;
    if (why == nullptr) why = &reason;
    SocketPlace place;
    if (!handler) {
        *why = "no handler";
        return nullptr;
    }
    if (!place.Find(name, why)) return nullptr;
    const std::string& path = place.path;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *why = place.Failure("no socket");
        return nullptr;
    }
    // Only the lock holder gets here, so a socket file left behind is stale.
    unlinkat(place.Folder(), place.fileName.c_str(), 0);
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&place.address), sizeof(place.address)) == 0;
    if (bound && g_socketBoundHook != nullptr) g_socketBoundHook(path, g_socketBoundContext);
    // The mode is set on the name in the folder that was checked, never by following a path: the
    // folder's own path may name another folder by now, where the name may be a link to any
    // file of ours. A link in our own folder is refused (EOPNOTSUPP), as is a socket that is not
    // there (the bind went elsewhere).
    if (!bound || fchmodat(place.Folder(), place.fileName.c_str(), 0600, AT_SYMLINK_NOFOLLOW) != 0 ||
        listen(fd, 64) != 0) {
        *why = place.Failure("its socket cannot be made");
        close(fd);
        if (bound) unlinkat(place.Folder(), place.fileName.c_str(), 0);
        return nullptr;
    }
    int wake[2];
    if (pipe2(wake, O_CLOEXEC) != 0) {
        *why = place.Failure("no pipe");
        close(fd);
        unlink(path.c_str());
        return nullptr;
    }
    auto* listener = new InstanceListener();
    listener->listenFd = fd;
    listener->wakeRead = wake[0];
    listener->wakeWrite = wake[1];
    listener->path = path;
    listener->handler = handler;
    listener->context = context;
    listener->allowedUid = allowedUid;
    listener->thread = std::thread([listener] { listener->Loop(); });
    return listener;
}

void StopInstanceListener(InstanceListener* listener) {
    if (!listener) return;
    char stop = 1;
    ssize_t ignored = write(listener->wakeWrite, &stop, 1);
    (void)ignored;
    if (listener->thread.joinable()) listener->thread.join();
    unlink(listener->path.c_str());
    close(listener->listenFd);
    close(listener->wakeRead);
    close(listener->wakeWrite);
    delete listener;
}

class InstanceConnection {
public:
    int fd = -1;
    uint32_t timeoutMs = 0;
};

InstanceConnection* ConnectToRunningInstance(const char* name, uint32_t timeoutMs) {
    SocketPlace place;
    std::string why;
    if (!place.Find(name, &why)) return nullptr;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    timeval tv = {static_cast<time_t>(timeoutMs / 1000), static_cast<suseconds_t>((timeoutMs % 1000) * 1000)};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    int rc;
    do {
        rc = connect(fd, reinterpret_cast<sockaddr*>(&place.address), sizeof(place.address));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        close(fd);
        return nullptr;
    }
    // Whoever listens there is checked before anything is sent: a folder on the way that others
    // may write lets another user put a listener of theirs at the path between our check of the
    // folder and the connect.
    uid_t peer = 0;
    const bool known = PeerUid(fd, &peer);
    if (!known || peer != geteuid()) {
        static std::atomic<bool> told{false};
        if (!told.exchange(true)) {
            const std::string who = known ? "a process of another user (uid " + std::to_string(peer) + ")"
                                          : "a process whose user cannot be learned";
            std::fprintf(stderr, "vantro: %s listens on %s; nothing is handed to it\n", who.c_str(),
                         place.path.c_str());
        }
        close(fd);
        return nullptr;
    }
    auto* connection = new InstanceConnection();
    connection->fd = fd;
    connection->timeoutMs = timeoutMs;
    return connection;
}

bool SendInstanceRecord(InstanceConnection* connection, const InstanceRecord& record) {
    if (!connection || record.messageName.size() > kInstanceMaxMessageName || record.data.size() > kInstanceMaxData)
        return false;
    RecordHeader header = {kRecordMagic, static_cast<uint32_t>(record.kind),
                           static_cast<uint32_t>(record.messageName.size()), static_cast<uint32_t>(record.data.size())};
    if (!WriteExact(connection->fd, &header, sizeof(header)) ||
        !WriteExact(connection->fd, record.messageName.data(), record.messageName.size()) ||
        !WriteExact(connection->fd, record.data.data(), record.data.size()))
        return false;
    // Handed over only when the running instance says it took the record.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(connection->timeoutMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p = {connection->fd, POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char answer = kAnswerRefused;
        ssize_t n = recv(connection->fd, &answer, 1, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        return n == 1 && answer == kAnswerTaken;
    }
}

void CloseInstanceConnection(InstanceConnection* connection) {
    if (!connection) return;
    close(connection->fd);
    delete connection;
}

}  // namespace vplat
