#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace vplat {

namespace {

constexpr uint32_t kRecordMagic = 0x564E5452u;   // "VNTR"
constexpr int kReceiveTimeoutMs = 2000;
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
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                     c == '-';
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

// Reads until `size` bytes arrived, the connection's deadline passed or the listener is stopped.
bool ReadExact(int fd, void* buffer, size_t size, int wakeFd, std::chrono::steady_clock::time_point deadline) {
    char* p = static_cast<char*>(buffer);
    while (size > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        int ready = poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || fds[1].revents) return false;
        ssize_t n = recv(fd, p, size, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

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

// Reads one record; false at the end of the connection or on anything malformed.
bool ReadRecord(int fd, InstanceRecord* record, int wakeFd, std::chrono::steady_clock::time_point deadline) {
    RecordHeader header;
    if (!ReadExact(fd, &header, sizeof(header), wakeFd, deadline)) return false;
    if (header.magic != kRecordMagic) return false;
    if (header.kind != static_cast<uint32_t>(InstanceRecordKind::Show) &&
        header.kind != static_cast<uint32_t>(InstanceRecordKind::CopyData))
        return false;
    if (header.nameLength > kInstanceMaxMessageName || header.dataLength > kInstanceMaxData) return false;
    record->kind = static_cast<InstanceRecordKind>(header.kind);
    record->messageName.assign(header.nameLength, '\0');
    record->data.assign(header.dataLength, '\0');
    if (header.nameLength && !ReadExact(fd, record->messageName.data(), header.nameLength, wakeFd, deadline))
        return false;
    if (header.dataLength && !ReadExact(fd, record->data.data(), header.dataLength, wakeFd, deadline)) return false;
    return true;
}

}  // namespace

std::string GetUserRuntimeDirectory() {
    std::string dir;
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && xdg[0] == '/') {
        dir = std::string(xdg) + "/vantro";
    } else {
        dir = "/tmp/vantro-" + std::to_string(static_cast<unsigned long>(geteuid()));
    }
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::string();
    if (!IsPrivateDirectory(dir)) return std::string();
    return dir;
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

bool PeerHasUid(int fd, uid_t uid) {
    struct ucred cred;
    socklen_t len = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred)) return false;
    return cred.uid == uid;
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

    void Serve(int fd) {
        if (!PeerHasUid(fd, allowedUid)) {
            std::fprintf(stderr, "vantro: refused a message from a process of another user\n");
            return;
        }
        // One deadline for the whole connection, so a slow peer cannot hold the listener.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReceiveTimeoutMs);
        for (int i = 0; i < kInstanceMaxRecordsPerConnection; ++i) {
            InstanceRecord record;
            if (!ReadRecord(fd, &record, wakeRead, deadline)) return;
            handler(record, context);
        }
    }

    void Loop() {
        for (;;) {
            pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeRead, POLLIN, 0}};
            int n = poll(fds, 2, -1);
            if (n < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            if (fds[0].revents & POLLIN) {
                int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) continue;
                Serve(fd);
                close(fd);
            }
        }
    }
};

InstanceListener* StartInstanceListener(const char* name, InstanceRecordHandler handler, void* context,
                                        uid_t allowedUid) {
    std::string path;
    sockaddr_un addr;
    if (!handler || !PathFor(name, ".sock", &path) || !SocketAddress(path, &addr)) return nullptr;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    // Only the lock holder gets here, so a socket file left behind is stale.
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || chmod(path.c_str(), 0600) != 0 ||
        listen(fd, 8) != 0) {
        close(fd);
        unlink(path.c_str());
        return nullptr;
    }
    int wake[2];
    if (pipe2(wake, O_CLOEXEC) != 0) {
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
};

InstanceConnection* ConnectToRunningInstance(const char* name, uint32_t timeoutMs) {
    std::string path;
    sockaddr_un addr;
    if (!PathFor(name, ".sock", &path) || !SocketAddress(path, &addr)) return nullptr;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    timeval tv = {static_cast<time_t>(timeoutMs / 1000), static_cast<suseconds_t>((timeoutMs % 1000) * 1000)};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    int rc;
    do {
        rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        close(fd);
        return nullptr;
    }
    auto* connection = new InstanceConnection();
    connection->fd = fd;
    return connection;
}

bool SendInstanceRecord(InstanceConnection* connection, const InstanceRecord& record) {
    if (!connection || record.messageName.size() > kInstanceMaxMessageName ||
        record.data.size() > kInstanceMaxData)
        return false;
    RecordHeader header = {kRecordMagic, static_cast<uint32_t>(record.kind),
                           static_cast<uint32_t>(record.messageName.size()),
                           static_cast<uint32_t>(record.data.size())};
    return WriteExact(connection->fd, &header, sizeof(header)) &&
           WriteExact(connection->fd, record.messageName.data(), record.messageName.size()) &&
           WriteExact(connection->fd, record.data.data(), record.data.size());
}

void CloseInstanceConnection(InstanceConnection* connection) {
    if (!connection) return;
    close(connection->fd);
    delete connection;
}

}  // namespace vplat
