#include "platform/Registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace vplat {
namespace {

// ---------------------------------------------------------------------------------------------
// The store file:
//   VANTRO-REGISTRY 1
//   K <key path>                      one line per key, parents before children
//   V =<value name> <type> x<hex data> values of the key above
//   END <crc> <length>                POSIX cksum CRC and byte count of everything before it
// Names are %-escaped (bytes up to space, '%' and DEL), so every line splits on blanks.
// The checksum is the one `cksum` prints, so a shell script can write a store too.
// ---------------------------------------------------------------------------------------------

constexpr const char* kHeader = "VANTRO-REGISTRY 1\n";

uint32_t PosixCksum(const std::string& data) {
    static uint32_t table[256];
    static std::once_flag once;
    std::call_once(once, [] {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i << 24;
            for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : (c << 1);
            table[i] = c;
        }
    });
    uint32_t crc = 0;
    auto feed = [&](uint8_t b) { crc = (crc << 8) ^ table[((crc >> 24) ^ b) & 0xFF]; };
    for (unsigned char b : data) feed(b);
    for (uint64_t n = data.size(); n != 0; n >>= 8) feed(static_cast<uint8_t>(n & 0xFF));
    return ~crc;
}

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    return true;
}

uint32_t Utf16Length(const std::string& utf8) {
    uint32_t n = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) == 0x80) continue;
        n += (c >= 0xF0) ? 2 : 1;
    }
    return n;
}

struct Value {
    std::string name;
    uint32_t type = REG_NONE;
    std::vector<uint8_t> data;
};

struct Key {
    std::string name;
    std::vector<std::unique_ptr<Key>> subkeys;  // in the order they were made
    std::vector<Value> values;                  // in the order they were made

    Key* FindSub(const std::string& n) const {
        for (const auto& k : subkeys)
            if (SameName(k->name, n)) return k.get();
        return nullptr;
    }
    Value* FindValue(const std::string& n) {
        for (auto& v : values)
            if (SameName(v.name, n)) return &v;
        return nullptr;
    }
};

bool SplitPath(const std::string& path, std::vector<std::string>* parts) {
    parts->clear();
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        if (!part.empty()) parts->push_back(part);
        else if (end != path.size() && start != 0) return false;  // "a\\\\b"
        start = end + 1;
    }
    return true;
}

std::string Escape(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (c <= 0x20 || c == '%' || c == 0x7F) {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool Unescape(const std::string& text, std::string* out) {
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out->push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return false;
        int hi = HexDigit(text[i + 1]), lo = HexDigit(text[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out->push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return true;
}

void SerializeKey(const Key& key, const std::string& path, std::string* out) {
    static const char* hex = "0123456789abcdef";
    if (!path.empty()) *out += "K " + Escape(path) + "\n";
    for (const auto& v : key.values) {
        *out += "V =" + Escape(v.name) + " " + std::to_string(v.type) + " x";
        for (uint8_t b : v.data) {
            out->push_back(hex[b >> 4]);
            out->push_back(hex[b & 15]);
        }
        out->push_back('\n');
    }
    for (const auto& k : key.subkeys) SerializeKey(*k, path.empty() ? k->name : path + "\\" + k->name, out);
}

std::string Serialize(const Key& root) {
    std::string body = kHeader;
    body += "K \n";  // the root itself, so its values have a key line above them
    SerializeKey(root, "", &body);
    uint32_t crc = PosixCksum(body);
    return body + "END " + std::to_string(crc) + " " + std::to_string(body.size()) + "\n";
}

std::vector<std::string> SplitBlanks(const std::string& line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        if (i >= line.size()) break;
        size_t j = line.find(' ', i);
        if (j == std::string::npos) j = line.size();
        out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

// False when the text is not a whole, intact store.
bool Parse(const std::string& text, Key* root) {
    if (text.size() < std::strlen(kHeader) || text.compare(0, std::strlen(kHeader), kHeader) != 0) return false;
    if (text.back() != '\n') return false;
    size_t endLine = text.rfind('\n', text.size() - 2);
    if (endLine == std::string::npos) return false;
    std::string body = text.substr(0, endLine + 1);
    auto endFields = SplitBlanks(text.substr(endLine + 1, text.size() - endLine - 2));
    if (endFields.size() != 3 || endFields[0] != "END") return false;
    char* stop = nullptr;
    unsigned long long crc = std::strtoull(endFields[1].c_str(), &stop, 10);
    if (*stop != 0) return false;
    unsigned long long len = std::strtoull(endFields[2].c_str(), &stop, 10);
    if (*stop != 0 || len != body.size() || crc != PosixCksum(body)) return false;

    root->subkeys.clear();
    root->values.clear();
    Key* current = nullptr;
    size_t pos = std::strlen(kHeader);
    while (pos < body.size()) {
        size_t nl = body.find('\n', pos);
        std::string line = body.substr(pos, nl - pos);
        pos = nl + 1;
        if (line.rfind("K ", 0) == 0 || line == "K") {
            std::string path;
            if (!Unescape(line.size() > 2 ? line.substr(2) : std::string(), &path)) return false;
            std::vector<std::string> parts;
            if (!SplitPath(path, &parts)) return false;
            current = root;
            for (const auto& part : parts) {
                Key* sub = current->FindSub(part);
                if (sub == nullptr) {
                    current->subkeys.push_back(std::make_unique<Key>());
                    sub = current->subkeys.back().get();
                    sub->name = part;
                }
                current = sub;
            }
        } else if (line.rfind("V ", 0) == 0) {
            auto fields = SplitBlanks(line);
            if (current == nullptr || fields.size() != 4 || fields[1].empty() || fields[1][0] != '=' ||
                fields[3].empty() || fields[3][0] != 'x' || (fields[3].size() - 1) % 2 != 0)
                return false;
            Value v;
            if (!Unescape(fields[1].substr(1), &v.name)) return false;
            unsigned long type = std::strtoul(fields[2].c_str(), &stop, 10);
            if (*stop != 0 || fields[2].empty()) return false;
            v.type = static_cast<uint32_t>(type);
            for (size_t i = 1; i + 1 < fields[3].size(); i += 2) {
                int hi = HexDigit(fields[3][i]), lo = HexDigit(fields[3][i + 1]);
                if (hi < 0 || lo < 0) return false;
                v.data.push_back(static_cast<uint8_t>(hi * 16 + lo));
            }
            if (current->FindValue(v.name) != nullptr) return false;
            current->values.push_back(std::move(v));
        } else {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// One store per root; the environment is read on every call so a changed path takes effect.
// ---------------------------------------------------------------------------------------------

struct FileStamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    int64_t mtimeNs = 0;
    int64_t ctimeNs = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp StampOf(const std::string& path) {
    FileStamp s;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return s;
    s.exists = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.ctimeNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return s;
}

struct Store {
    std::recursive_mutex mutex;
    std::string path;     // file the tree was loaded from
    bool loaded = false;
    bool unreadable = false;   // the last refresh could not use the file
    FileStamp stamp;
    Key root;
    // An open batch (see RegBeginBatch): its thread holds the mutex and the file lock, and the
    // changes made meanwhile are written once at its end.
    int batchDepth = 0;
    int batchLockFd = -1;
    bool batchChanged = false;
};

Store& StoreOf(HKEY root) {
    static Store user, machine;
    return root == HKEY_LOCAL_MACHINE ? machine : user;
}

std::string UserStorePath() {
    const char* over = std::getenv("VANTRO_HKCU_FILE");
    if (over != nullptr && over[0] != 0) return over;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home != nullptr ? home : "") + "/.config";
    }
    return base + "/vantro/registry";
}

std::string MachineStorePath() {
    const char* over = std::getenv("VANTRO_HKLM_FILE");
    if (over != nullptr && over[0] != 0) return over;
    return "/etc/vantro/registry";
}

bool ReadWholeFile(const std::string& path, std::string* out, bool* exists) {
    out->clear();
    *exists = false;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    *exists = true;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            close(fd);
            return false;
        }
        if (n == 0) break;
        out->append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

// A store that fails its check is never emptied in place: the user's own is renamed aside
// for inspection; the read-only system store is left as it is. False when the user's store
// could not be moved away (it must then not be overwritten).
bool SetAside(const std::string& path, bool writable) {
    if (!writable) {
        std::fprintf(stderr, "vantro: registry store %s is damaged; it is ignored\n", path.c_str());
        return true;
    }
    std::string target = path + ".damaged";
    for (int n = 1; access(target.c_str(), F_OK) == 0 && n < 1000; ++n) target = path + ".damaged." + std::to_string(n);
    if (rename(path.c_str(), target.c_str()) == 0) {
        std::fprintf(stderr, "vantro: registry store %s is damaged; kept as %s\n", path.c_str(), target.c_str());
        return true;
    }
    // Every later read finds the same file: telling it once per run is enough.
    static std::mutex reportedLock;
    static std::set<std::string> reported;
    int error = errno;
    std::lock_guard<std::mutex> guard(reportedLock);
    if (reported.insert(path).second)
        std::fprintf(stderr, "vantro: registry store %s is damaged and could not be set aside: %s\n", path.c_str(),
                     std::strerror(error));
    return false;
}

// Brings the tree up to the file's current contents. Caller holds store.mutex. False when
// the file is there but could not be read or set aside: the tree is then empty and not
// loaded, and must not be written back, or every stored value would be lost.
bool Refresh(Store& store, const std::string& path, bool writable, bool force) {
    FileStamp stamp = StampOf(path);
    if (!force && store.loaded && store.path == path && stamp == store.stamp) return true;
    std::string text;
    bool exists = false;
    Key fresh;
    bool usable = ReadWholeFile(path, &text, &exists);
    if (!usable) {
        // Told once per state of the file, not on every read.
        if (!(store.unreadable && store.path == path && store.stamp == stamp))
            std::fprintf(stderr, "vantro: registry store %s cannot be read: %s\n", path.c_str(), std::strerror(errno));
    } else if (exists && !Parse(text, &fresh)) {
        usable = SetAside(path, writable);
        fresh = Key();
        stamp = StampOf(path);
    }
    store.root = std::move(fresh);
    store.path = path;
    store.stamp = stamp;
    store.loaded = usable;
    store.unreadable = !usable;
    return usable;
}

bool MakeDirs(const std::string& dir) {
    if (dir.empty()) return true;
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    size_t slash = dir.rfind('/');
    if (slash != std::string::npos && slash > 0 && !MakeDirs(dir.substr(0, slash))) return false;
    return mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

std::string DirOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

LSTATUS WriteStoreFile(const std::string& path, const Key& root) {
    std::string text = Serialize(root);
    std::string dir = DirOf(path);
    std::string temp = path + ".tmp." + std::to_string(getpid());
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return ERROR_ACCESS_DENIED;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            close(fd);
            unlink(temp.c_str());
            return ERROR_ACCESS_DENIED;
        }
        done += static_cast<size_t>(n);
    }
    if (fsync(fd) != 0 || close(fd) != 0) {
        unlink(temp.c_str());
        return ERROR_ACCESS_DENIED;
    }
    if (rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return ERROR_ACCESS_DENIED;
    }
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return ERROR_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Handles: an open key is its root, its path and its access; the tree is looked up anew on
// each call, since another process may have changed the store meanwhile.
// ---------------------------------------------------------------------------------------------

struct OpenKey {
    HKEY root;
    std::vector<std::string> parts;
    bool write;
};

std::mutex g_handleMutex;
std::map<HKEY, OpenKey> g_handles;
HKEY g_nextHandle = 0x1000;

bool IsRoot(HKEY key) { return key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE; }

bool Resolve(HKEY key, OpenKey* out) {
    if (IsRoot(key)) {
        *out = OpenKey{key, {}, key == HKEY_CURRENT_USER};
        return true;
    }
    std::lock_guard<std::mutex> guard(g_handleMutex);
    auto it = g_handles.find(key);
    if (it == g_handles.end()) return false;
    *out = it->second;
    return true;
}

HKEY NewHandle(const OpenKey& k) {
    std::lock_guard<std::mutex> guard(g_handleMutex);
    HKEY h = g_nextHandle++;
    g_handles[h] = k;
    return h;
}

Key* Walk(Key* root, const std::vector<std::string>& parts) {
    Key* k = root;
    for (const auto& p : parts) {
        if (k == nullptr) return nullptr;
        k = k->FindSub(p);
    }
    return k;
}

std::string PathOf(HKEY root) { return root == HKEY_LOCAL_MACHINE ? MachineStorePath() : UserStorePath(); }

// Runs a read against the current contents of the store.
template <typename Fn>
LSTATUS Read(HKEY root, Fn fn) {
    Store& store = StoreOf(root);
    std::lock_guard<std::recursive_mutex> guard(store.mutex);
    Refresh(store, PathOf(root), root == HKEY_CURRENT_USER, false);
    return fn(store.root);
}

// Runs a change under the cross-process lock, on a freshly read tree, and persists it.
// fn returns ERROR_SUCCESS and sets *changed when the store must be written.
template <typename Fn>
LSTATUS Change(HKEY root, Fn fn) {
    if (root != HKEY_CURRENT_USER) return ERROR_ACCESS_DENIED;
    Store& store = StoreOf(root);
    std::lock_guard<std::recursive_mutex> guard(store.mutex);
    if (store.batchDepth > 0) {
        // The batch's thread: the tree is current (the file lock is held), the write waits.
        bool changed = false;
        LSTATUS rc = ERROR_SUCCESS;
        try {
            rc = fn(store.root, &changed);
        } catch (...) {
            rc = ERROR_NOT_ENOUGH_MEMORY;
        }
        store.batchChanged = store.batchChanged || (rc == ERROR_SUCCESS && changed);
        return rc;
    }
    std::string path = PathOf(root);
    if (!MakeDirs(DirOf(path))) return ERROR_ACCESS_DENIED;
    std::string lockPath = path + ".lock";
    int lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd < 0) return ERROR_ACCESS_DENIED;
    while (flock(lockFd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            close(lockFd);
            return ERROR_ACCESS_DENIED;
        }
    }
    if (!Refresh(store, path, true, true)) {
        flock(lockFd, LOCK_UN);
        close(lockFd);
        return ERROR_ACCESS_DENIED;
    }
    bool changed = false;
    LSTATUS rc = ERROR_SUCCESS;
    try {
        rc = fn(store.root, &changed);
        if (rc == ERROR_SUCCESS && changed) {
            rc = WriteStoreFile(path, store.root);
            store.stamp = StampOf(path);
            // A failed write leaves the file as it was; so must the tree.
            if (rc != ERROR_SUCCESS) store.loaded = false;
        }
    } catch (...) {
        store.loaded = false;
        rc = ERROR_NOT_ENOUGH_MEMORY;
    }
    flock(lockFd, LOCK_UN);
    close(lockFd);
    return rc;
}

bool ValidName(const char* name) { return name != nullptr; }

}  // namespace

bool RegBeginBatch() {
    Store& store = StoreOf(HKEY_CURRENT_USER);
    store.mutex.lock();
    if (store.batchDepth > 0) {
        ++store.batchDepth;
        return true;
    }
    const std::string path = PathOf(HKEY_CURRENT_USER);
    int lockFd = -1;
    if (MakeDirs(DirOf(path))) lockFd = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    while (lockFd >= 0 && flock(lockFd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            close(lockFd);
            lockFd = -1;
        }
    }
    if (lockFd < 0 || !Refresh(store, path, true, true)) {
        if (lockFd >= 0) {
            flock(lockFd, LOCK_UN);
            close(lockFd);
        }
        // No batch: each change writes on its own.
        store.mutex.unlock();
        return false;
    }
    store.batchDepth = 1;
    store.batchLockFd = lockFd;
    store.batchChanged = false;
    return true;
}

void RegEndBatch() {
    Store& store = StoreOf(HKEY_CURRENT_USER);
    if (store.batchDepth == 0) return;
    if (--store.batchDepth == 0) {
        if (store.batchChanged) {
            const std::string path = PathOf(HKEY_CURRENT_USER);
            try {
                if (WriteStoreFile(path, store.root) == ERROR_SUCCESS) store.stamp = StampOf(path);
                else store.loaded = false;   // the file stays as it was; so must the tree
            } catch (...) {
                store.loaded = false;
            }
        }
        store.batchChanged = false;
        flock(store.batchLockFd, LOCK_UN);
        close(store.batchLockFd);
        store.batchLockFd = -1;
    }
    store.mutex.unlock();
}

std::string RegStoreFilePath(HKEY root) { return PathOf(root); }

bool RegKeepStoreCopy(HKEY root, const char* suffix, std::string* copyPath) {
    copyPath->clear();
    if (root != HKEY_CURRENT_USER || !suffix) return false;
    Store& store = StoreOf(root);
    std::lock_guard<std::recursive_mutex> guard(store.mutex);
    std::string path = PathOf(root);
    std::string text;
    bool exists = false;
    if (!ReadWholeFile(path, &text, &exists)) return false;
    if (!exists) return true;
    std::string target = path + suffix;
    for (int n = 1;; ++n) {
        int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno != EEXIST || n >= 1000) return false;
            target = path + suffix + "." + std::to_string(n);
            continue;
        }
        size_t done = 0;
        while (done < text.size()) {
            ssize_t w = write(fd, text.data() + done, text.size() - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            done += static_cast<size_t>(w);
        }
        bool ok = done == text.size() && fsync(fd) == 0;
        if (close(fd) != 0) ok = false;
        if (!ok) {
            unlink(target.c_str());
            return false;
        }
        *copyPath = target;
        return true;
    }
}

LSTATUS RegOpenKeyEx(HKEY key, const char* path, uint32_t access, HKEY* result) {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = 0;
    OpenKey base;
    if (!Resolve(key, &base)) return ERROR_INVALID_HANDLE;
    std::vector<std::string> parts;
    if (!SplitPath(path != nullptr ? path : "", &parts)) return ERROR_INVALID_PARAMETER;
    OpenKey k = base;
    k.parts.insert(k.parts.end(), parts.begin(), parts.end());
    k.write = (access & 0x6) != 0;  // KEY_SET_VALUE | KEY_CREATE_SUB_KEY
    if (k.write && k.root != HKEY_CURRENT_USER) return ERROR_ACCESS_DENIED;
    LSTATUS rc = Read(k.root, [&](Key& root) { return Walk(&root, k.parts) != nullptr ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND; });
    if (rc != ERROR_SUCCESS) return rc;
    *result = NewHandle(k);
    return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyEx(HKEY key, const char* path, uint32_t access, HKEY* result) {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = 0;
    OpenKey base;
    if (!Resolve(key, &base)) return ERROR_INVALID_HANDLE;
    std::vector<std::string> parts;
    if (!SplitPath(path != nullptr ? path : "", &parts)) return ERROR_INVALID_PARAMETER;
    OpenKey k = base;
    k.parts.insert(k.parts.end(), parts.begin(), parts.end());
    k.write = true;
    (void)access;
    LSTATUS rc = Change(k.root, [&](Key& root, bool* changed) {
        Key* cur = &root;
        for (const auto& p : k.parts) {
            Key* sub = cur->FindSub(p);
            if (sub == nullptr) {
                cur->subkeys.push_back(std::make_unique<Key>());
                sub = cur->subkeys.back().get();
                sub->name = p;
                *changed = true;
            }
            cur = sub;
        }
        return ERROR_SUCCESS;
    });
    if (rc != ERROR_SUCCESS) return rc;
    *result = NewHandle(k);
    return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key) {
    if (IsRoot(key)) return ERROR_SUCCESS;
    std::lock_guard<std::mutex> guard(g_handleMutex);
    return g_handles.erase(key) == 1 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegQueryInfoKey(HKEY key, RegKeyInfo* info) {
    OpenKey k;
    if (!Resolve(key, &k)) return ERROR_INVALID_HANDLE;
    if (info == nullptr) return ERROR_INVALID_PARAMETER;
    return Read(k.root, [&](Key& root) {
        Key* found = Walk(&root, k.parts);
        if (found == nullptr) return ERROR_KEY_DELETED;
        RegKeyInfo out;
        out.subKeys = static_cast<uint32_t>(found->subkeys.size());
        out.values = static_cast<uint32_t>(found->values.size());
        for (const auto& s : found->subkeys) out.maxSubKeyLen = std::max(out.maxSubKeyLen, Utf16Length(s->name));
        for (const auto& v : found->values) {
            out.maxValueNameLen = std::max(out.maxValueNameLen, Utf16Length(v.name));
            out.maxValueLen = std::max(out.maxValueLen, static_cast<uint32_t>(v.data.size()));
        }
        *info = out;
        return ERROR_SUCCESS;
    });
}

LSTATUS RegQueryValueEx(HKEY key, const char* name, uint32_t* type, std::vector<uint8_t>* data, uint32_t capacity) {
    OpenKey k;
    if (!Resolve(key, &k)) return ERROR_INVALID_HANDLE;
    if (!ValidName(name)) name = "";
    return Read(k.root, [&](Key& root) {
        Key* found = Walk(&root, k.parts);
        if (found == nullptr) return ERROR_KEY_DELETED;
        Value* v = found->FindValue(name);
        if (v == nullptr) return ERROR_FILE_NOT_FOUND;
        if (type != nullptr) *type = v->type;
        if (v->data.size() > capacity) return ERROR_MORE_DATA;
        if (data != nullptr) *data = v->data;
        return ERROR_SUCCESS;
    });
}

LSTATUS RegSetValueEx(HKEY key, const char* name, uint32_t type, const void* data, uint32_t size) {
    OpenKey k;
    if (!Resolve(key, &k)) return ERROR_INVALID_HANDLE;
    if (!k.write) return ERROR_ACCESS_DENIED;
    if (data == nullptr && size != 0) return ERROR_INVALID_PARAMETER;
    std::string valueName = name != nullptr ? name : "";
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    return Change(k.root, [&](Key& root, bool* changed) {
        Key* found = Walk(&root, k.parts);
        if (found == nullptr) return ERROR_KEY_DELETED;
        Value* v = found->FindValue(valueName);
        if (v == nullptr) {
            found->values.push_back(Value{valueName, REG_NONE, {}});
            v = &found->values.back();
        }
        v->type = type;
        v->data.assign(bytes, bytes + size);
        *changed = true;
        return ERROR_SUCCESS;
    });
}

LSTATUS RegDeleteValue(HKEY key, const char* name) {
    OpenKey k;
    if (!Resolve(key, &k)) return ERROR_INVALID_HANDLE;
    if (!k.write) return ERROR_ACCESS_DENIED;
    std::string valueName = name != nullptr ? name : "";
    return Change(k.root, [&](Key& root, bool* changed) {
        Key* found = Walk(&root, k.parts);
        if (found == nullptr) return ERROR_KEY_DELETED;
        for (auto it = found->values.begin(); it != found->values.end(); ++it) {
            if (SameName(it->name, valueName)) {
                found->values.erase(it);
                *changed = true;
                return ERROR_SUCCESS;
            }
        }
        return ERROR_FILE_NOT_FOUND;
    });
}

LSTATUS RegDeleteKey(HKEY key, const char* path) {
    OpenKey base;
    if (!Resolve(key, &base)) return ERROR_INVALID_HANDLE;
    std::vector<std::string> parts;
    if (!SplitPath(path != nullptr ? path : "", &parts)) return ERROR_INVALID_PARAMETER;
    std::vector<std::string> full = base.parts;
    full.insert(full.end(), parts.begin(), parts.end());
    if (full.empty()) return ERROR_ACCESS_DENIED;  // a root is never deleted
    return Change(base.root, [&](Key& root, bool* changed) {
        std::vector<std::string> parentParts(full.begin(), full.end() - 1);
        Key* parent = Walk(&root, parentParts);
        if (parent == nullptr) return ERROR_FILE_NOT_FOUND;
        for (auto it = parent->subkeys.begin(); it != parent->subkeys.end(); ++it) {
            if (SameName((*it)->name, full.back())) {
                if (!(*it)->subkeys.empty()) return ERROR_ACCESS_DENIED;
                parent->subkeys.erase(it);
                *changed = true;
                return ERROR_SUCCESS;
            }
        }
        return ERROR_FILE_NOT_FOUND;
    });
}

LSTATUS RegEnumKey(HKEY key, uint32_t index, std::string* name) {
    OpenKey k;
    if (!Resolve(key, &k)) return ERROR_INVALID_HANDLE;
    return Read(k.root, [&](Key& root) {
        Key* found = Walk(&root, k.parts);
        if (found == nullptr) return ERROR_KEY_DELETED;
        if (index >= found->subkeys.size()) return ERROR_NO_MORE_ITEMS;
        if (name != nullptr) *name = found->subkeys[index]->name;
        return ERROR_SUCCESS;
    });
}

LSTATUS RegEnumValue(HKEY key, uint32_t index, std::string* name, uint32_t* type, std::vector<uint8_t>* data) {
    OpenKey k;
    if (!Resolve(key, &k)) return ERROR_INVALID_HANDLE;
    return Read(k.root, [&](Key& root) {
        Key* found = Walk(&root, k.parts);
        if (found == nullptr) return ERROR_KEY_DELETED;
        if (index >= found->values.size()) return ERROR_NO_MORE_ITEMS;
        const Value& v = found->values[index];
        if (name != nullptr) *name = v.name;
        if (type != nullptr) *type = v.type;
        if (data != nullptr) *data = v.data;
        return ERROR_SUCCESS;
    });
}

}  // namespace vplat
