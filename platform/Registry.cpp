/*
 * Implements the registry API of Registry.h over two in-memory key trees, one per root, each
 * mirroring a store file on disk. Reads go through Read, which reloads the tree only when the
 * file's stat stamp has changed. Changes go through Change, which takes an exclusive flock on
 * "<store>.lock", re-reads the file, applies the edit and replaces the file through a temporary
 * file and a rename. A handle is a number mapped to a root, a list of key names and a write flag,
 * and every call walks the tree again from the root. A RegBatch holds the store's mutex and the
 * file lock from its start to its outermost End, so edits made meanwhile only go into the tree.
 * When an edit or a write fails, `loaded` is cleared so the next access reloads the file instead
 * of trusting the tree.
 */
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
#include <unordered_map>
#include <vector>

#include "platform/RegTreeKey.h"

namespace vplat {
namespace {

// ---------------------------------------------------------------------------------------------
// One store per root; the environment is read on every call so a changed path takes effect.
// ---------------------------------------------------------------------------------------------

struct FileStamp {
    // Identity and change times of the store file. A file replaced by rename gets a new inode, and
    // one rewritten in place gets a new size or times, so either way the stamp differs and the
    // tree is reloaded.
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    int64_t mtimeNs = 0;
    int64_t ctimeNs = 0;
    bool operator==(const FileStamp&) const = default;
};

// A missing or unstat-able file gives the default stamp with exists false, so a store that stays
// absent compares equal to itself and is not re-read on every call.
FileStamp StampOf(const std::string& path) {
    FileStamp s;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return s;
    s.exists = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    // Nanoseconds are kept so that two writes within the same second still give different stamps.
    s.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.ctimeNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return s;
}

// The cached tree of one root's store plus the state of an open batch. Its fields are used under
// `mutex`, which is recursive so that calls made by a batch's own thread can take it again.
struct Store {
    std::recursive_mutex mutex;
    std::string path;  // file the tree was loaded from
    bool loaded = false;
    // Lets Refresh report an unreadable file once per state of the file instead of once per call.
    bool unreadable = false;  // the last refresh could not use the file
    FileStamp stamp;
    RegTreeKey root;
    // An open batch (on the thread that holds `mutex` for it): the lock file stays locked and
    // changes wait in the tree until the outermost batch ends.
    int batchDepth = 0;
    // -1 while no batch holds the lock file.
    int batchLockFd = -1;
    std::string batchPath;
    bool batchDirty = false;
    // The first failure inside a batch; once set, each later change of the batch returns it
    // without touching the tree.
    LSTATUS batchStatus = ERROR_SUCCESS;
};

// Any root other than HKEY_LOCAL_MACHINE selects the user store; the two static stores are
// constructed once, on first use.
Store& StoreOf(HKEY root) {
    static Store user, machine;
    return root == HKEY_LOCAL_MACHINE ? machine : user;
}

// Precedence, e.g. with VANTRO_HKCU_FILE unset, XDG_CONFIG_HOME unset and HOME=/home/u this yields
// /home/u/.config/vantro/registry; an XDG_CONFIG_HOME that does not start with '/' is ignored.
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

// True with *exists false when the file does not exist (ENOENT), so an absent store reads as an
// empty one; any other open or read failure except EINTR gives false.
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
    // Tries "<store>.damaged", then ".damaged.1" and so on; at n = 1000 the loop stops and the
    // last name is used as it stands.
    for (int n = 1; access(target.c_str(), F_OK) == 0 && n < 1000; ++n) target = path + ".damaged." + std::to_string(n);
    if (rename(path.c_str(), target.c_str()) == 0) {
        std::fprintf(stderr, "vantro: registry store %s is damaged; kept as %s\n", path.c_str(), target.c_str());
        return true;
    }
    // Every later read finds the same file: telling it once per run is enough.
    static std::mutex reportedLock;
    static std::set<std::string> reported;
    // errno is saved before locking and inserting, since those calls may change it before strerror
    // runs.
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
    // Fast path: the same file, already loaded and unchanged since, keeps the tree. `force` skips
    // it when the caller holds the file lock and must see the latest contents.
    if (!force && store.loaded && store.path == path && stamp == store.stamp) return true;
    std::string text;
    bool exists = false;
    RegTreeKey fresh;
    bool usable = ReadWholeFile(path, &text, &exists);
    // Unreadable: the empty `fresh` replaces the tree below and loaded becomes false, so each
    // later Read tries the file again.
    if (!usable) {
        // Told once per state of the file, not on every read.
        if (!(store.unreadable && store.path == path && store.stamp == stamp))
            std::fprintf(stderr, "vantro: registry store %s cannot be read: %s\n", path.c_str(), std::strerror(errno));
    } else if (exists && !RegTreeParse(text, &fresh)) {
        // After a successful rename the store is simply empty and may be written anew; the
        // read-only system store stays in place, ignored, with usable true.
        usable = SetAside(path, writable);
        fresh = RegTreeKey();
        // The stamp is taken after the rename so it describes the file as it now is, and the next
        // read neither re-parses nor re-reports it.
        stamp = StampOf(path);
    }
    store.root = std::move(fresh);
    store.path = path;
    store.stamp = stamp;
    // A false `loaded` defeats the fast path above, forcing a full reload next time.
    store.loaded = usable;
    store.unreadable = !usable;
    return usable;
}

// Creates missing parents first, mode 0700: "/a/b" recurses to "/a", which stops at the slash at
// index 0. An existing non-directory fails; EEXIST is accepted because another process may create
// the directory meanwhile.
bool MakeDirs(const std::string& dir) {
    if (dir.empty()) return true;
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    size_t slash = dir.rfind('/');
    if (slash != std::string::npos && slash > 0 && !MakeDirs(dir.substr(0, slash))) return false;
    return mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

// "registry" gives ".", "/registry" gives "/", "/a/b" gives "/a".
std::string DirOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Readers only ever see the old file or the whole new one: the text goes to a temporary file, is
// fsynced, then renamed over the store. Each failure removes the temporary and maps to
// ERROR_ACCESS_DENIED; callers hold the lock file.
LSTATUS WriteStoreFile(const std::string& path, RegTreeKey& root) {
    std::string text = RegTreeSerialize(root);
    std::string dir = DirOf(path);
    // The pid keeps processes apart; threads of one process are already serialized by the store's
    // mutex.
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
    // Syncing the directory makes the rename itself durable; a failure here is not reported.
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
    // `parts` is the full path from the root, so a handle opened below another handle stores the
    // joined path.
    HKEY root;
    std::vector<std::string> parts;
    bool write;
};

std::mutex g_handleMutex;
std::map<HKEY, OpenKey> g_handles;
// Handles count up from 0x1000 and are never reused; g_handleMutex guards both the map and this
// counter.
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

// An empty path yields the root itself; the first missing name yields null, which stops the walk.
RegTreeKey* Walk(RegTreeKey* root, const std::vector<std::string>& parts) {
    RegTreeKey* k = root;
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
    // The result is ignored: when the file cannot be used the tree is empty, so reads see an empty
    // store rather than an error.
    Refresh(store, PathOf(root), root == HKEY_CURRENT_USER, false);
    return fn(store.root);
}

// Runs a change under the cross-process lock, on a freshly read tree, and persists it.
// fn returns ERROR_SUCCESS and sets *changed when the store must be written.
// Takes the cross-process lock of the store at `path`; -1 when it cannot be had.
int LockStoreFile(const std::string& path) {
    // The lock file is created once and never removed; flock waits for the exclusive lock,
    // retrying when a signal interrupts the wait.
    if (!MakeDirs(DirOf(path))) return -1;
    std::string lockPath = path + ".lock";
    int lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd < 0) return -1;
    while (flock(lockFd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            close(lockFd);
            return -1;
        }
    }
    return lockFd;
}

// Closing the descriptor would release the flock too; both are done so the lock is gone before the
// descriptor number can be reused.
void UnlockStoreFile(int lockFd) {
    flock(lockFd, LOCK_UN);
    close(lockFd);
}

// A change inside a batch: the tree was read when the batch began and nobody else can have
// written the file since (the lock is held), so the change only goes into the tree.
template <typename Fn>
LSTATUS ChangeInBatch(Store& store, Fn fn) {
    // A failed batch stays failed, so no later change builds on a tree that will not be written.
    if (store.batchStatus != ERROR_SUCCESS) return store.batchStatus;
    bool changed = false;
    LSTATUS rc = ERROR_SUCCESS;
    try {
        rc = fn(store.root, &changed);
    } catch (...) {
        // The tree may be half changed: it must not reach the file.
        store.loaded = false;
        store.batchStatus = ERROR_NOT_ENOUGH_MEMORY;
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    // The batch is marked for writing only when a change succeeded and altered the tree.
    if (rc == ERROR_SUCCESS && changed) store.batchDirty = true;
    return rc;
}

template <typename Fn>
LSTATUS Change(HKEY root, Fn fn) {
    // Only the user store takes changes; the machine store is refused before any lock is taken.
    if (root != HKEY_CURRENT_USER) return ERROR_ACCESS_DENIED;
    Store& store = StoreOf(root);
    std::lock_guard<std::recursive_mutex> guard(store.mutex);
    std::string path = PathOf(root);
    // If the configured path changed since the batch began, the change does not join the batch and
    // takes the normal locked route.
    if (store.batchDepth > 0 && path == store.batchPath) return ChangeInBatch(store, fn);
    int lockFd = LockStoreFile(path);
    if (lockFd < 0) return ERROR_ACCESS_DENIED;
    // The forced reload under the lock keeps any change another process wrote since this process
    // last read the file.
    if (!Refresh(store, path, true, true)) {
        UnlockStoreFile(lockFd);
        return ERROR_ACCESS_DENIED;
    }
    bool changed = false;
    LSTATUS rc = ERROR_SUCCESS;
    try {
        rc = fn(store.root, &changed);
        if (rc == ERROR_SUCCESS && changed) {
            rc = WriteStoreFile(path, store.root);
            // The stamp is taken again even after a failed write, since the rename may or may not
            // have happened.
            store.stamp = StampOf(path);
            // A failed write leaves the file as it was; so must the tree.
            if (rc != ERROR_SUCCESS) store.loaded = false;
        }
    } catch (...) {
        // An exception may leave the tree half edited, so it is dropped and reloaded on next use.
        store.loaded = false;
        rc = ERROR_NOT_ENOUGH_MEMORY;
    }
    UnlockStoreFile(lockFd);
    return rc;
}

bool ValidName(const char* name) { return name != nullptr; }

}  // namespace

std::string RegStoreFilePath(HKEY root) { return PathOf(root); }

// The mutex is taken before anything else and m_open set, so End always unlocks it exactly once,
// even when the batch fails to start.
RegBatch::RegBatch(HKEY root) : m_root(root) {
    if (root != HKEY_CURRENT_USER) {
        m_status = ERROR_ACCESS_DENIED;
        return;
    }
    Store& store = StoreOf(root);
    // Held until the batch ends: the tree holds changes no other thread may see half made.
    store.mutex.lock();
    m_open = true;
    // A nested batch shares the outer batch's lock, tree and status and takes nothing new.
    if (store.batchDepth++ > 0) {
        m_status = store.batchStatus;
        return;
    }
    store.batchPath = PathOf(root);
    store.batchDirty = false;
    store.batchStatus = ERROR_SUCCESS;
    store.batchLockFd = LockStoreFile(store.batchPath);
    // On failure the batch stays open and the mutex held until End; every change in it then
    // returns ERROR_ACCESS_DENIED.
    if (store.batchLockFd < 0 || !Refresh(store, store.batchPath, true, true)) store.batchStatus = ERROR_ACCESS_DENIED;
    m_status = store.batchStatus;
}

// A second End returns the saved status and does nothing else, which is what keeps the destructor
// harmless after an explicit End.
LSTATUS RegBatch::End() {
    if (!m_open) return m_status;
    m_open = false;
    Store& store = StoreOf(m_root);
    // Only the outermost End writes and releases the lock file; inner ones just report the shared
    // status.
    if (--store.batchDepth == 0) {
        LSTATUS rc = store.batchStatus;
        if (rc == ERROR_SUCCESS && store.batchDirty) {
            try {
                rc = WriteStoreFile(store.batchPath, store.root);
            } catch (...) {
                rc = ERROR_NOT_ENOUGH_MEMORY;
            }
            store.stamp = StampOf(store.batchPath);
        }
        // Whatever did not reach the file must not stay in the tree either.
        if (rc != ERROR_SUCCESS) store.loaded = false;
        if (store.batchLockFd >= 0) UnlockStoreFile(store.batchLockFd);
        store.batchLockFd = -1;
        store.batchDirty = false;
        store.batchPath.clear();
        m_status = rc;
    } else {
        m_status = store.batchStatus;
    }
    // Must run on the thread that constructed the batch, since that thread owns the recursive
    // mutex.
    store.mutex.unlock();
    return m_status;
}

RegBatch::~RegBatch() { End(); }

// Copies the file's bytes as they are, without parsing, so even a damaged store is kept exactly.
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
        // O_EXCL never overwrites an earlier copy: the names tried are "<store><suffix>", then
        // ".1" up to ".999", after which the copy fails. O_NOFOLLOW refuses a symbolic link at the
        // target.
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
        // A short write (a zero or failed write ends the loop) or a failed fsync or close removes
        // the partial copy and reports false.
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

// Composes the base handle's path with `path`, checks under Read that the key exists, and only
// then makes a handle; a key deleted later makes that handle's calls return ERROR_KEY_DELETED.
LSTATUS RegOpenKeyEx(HKEY key, const char* path, uint32_t access, HKEY* result) {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = 0;
    OpenKey base;
    if (!Resolve(key, &base)) return ERROR_INVALID_HANDLE;
    std::vector<std::string> parts;
    if (!RegSplitPath(path != nullptr ? path : "", &parts)) return ERROR_INVALID_PARAMETER;
    OpenKey k = base;
    k.parts.insert(k.parts.end(), parts.begin(), parts.end());
    k.write = (access & 0x6) != 0;  // KEY_SET_VALUE | KEY_CREATE_SUB_KEY
    // Write access to the machine root is refused before the store is even read.
    if (k.write && k.root != HKEY_CURRENT_USER) return ERROR_ACCESS_DENIED;
    LSTATUS rc = Read(k.root, [&](RegTreeKey& root) {
        return Walk(&root, k.parts) != nullptr ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
    if (rc != ERROR_SUCCESS) return rc;
    *result = NewHandle(k);
    return ERROR_SUCCESS;
}

// `access` is ignored and the handle is always writable. Missing keys are appended in path order
// under their names as given; e.g. "A\\B" with A present adds only B, at the end of A's subkeys.
// An existing key sets no change and writes nothing.
LSTATUS RegCreateKeyEx(HKEY key, const char* path, uint32_t access, HKEY* result) {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = 0;
    OpenKey base;
    if (!Resolve(key, &base)) return ERROR_INVALID_HANDLE;
    std::vector<std::string> parts;
    if (!RegSplitPath(path != nullptr ? path : "", &parts)) return ERROR_INVALID_PARAMETER;
    OpenKey k = base;
    k.parts.insert(k.parts.end(), parts.begin(), parts.end());
    k.write = true;
    (void)access;
    LSTATUS rc = Change(k.root, [&](RegTreeKey& root, bool* changed) {
        RegTreeKey* cur = &root;
        for (const auto& p : k.parts) {
            RegTreeKey* sub = cur->FindSub(p);
            if (sub == nullptr) {
                cur->subkeys.push_back(std::make_unique<RegTreeKey>());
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

// Closing a root does nothing; an unknown or already closed handle gives ERROR_INVALID_HANDLE.
LSTATUS RegCloseKey(HKEY key) {
    if (IsRoot(key)) return ERROR_SUCCESS;
    std::lock_guard<std::mutex> guard(g_handleMutex);
    return g_handles.erase(key) == 1 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegQueryInfoKey(HKEY key, RegKeyInfo* info) {
    OpenKey k;
    if (!Resolve(key, &k)) return ERROR_INVALID_HANDLE;
    if (info == nullptr) return ERROR_INVALID_PARAMETER;
    return Read(k.root, [&](RegTreeKey& root) {
        RegTreeKey* found = Walk(&root, k.parts);
        if (found == nullptr) return ERROR_KEY_DELETED;
        RegKeyInfo out;
        out.subKeys = static_cast<uint32_t>(found->subkeys.size());
        // Counts only live values, since Values() skips erased slots; maxValueLen is in bytes.
        out.values = static_cast<uint32_t>(found->Values().size());
        for (const auto& s : found->subkeys) out.maxSubKeyLen = std::max(out.maxSubKeyLen, RegUtf16Length(s->name));
        for (const auto& v : found->Values()) {
            out.maxValueNameLen = std::max(out.maxValueNameLen, RegUtf16Length(v.name));
            out.maxValueLen = std::max(out.maxValueLen, static_cast<uint32_t>(v.data.size()));
        }
        *info = out;
        return ERROR_SUCCESS;
    });
}

LSTATUS RegQueryValueEx(HKEY key, const char* name, uint32_t* type, std::vector<uint8_t>* data, uint32_t capacity) {
    OpenKey k;
    if (!Resolve(key, &k)) return ERROR_INVALID_HANDLE;
    // A null name reads the unnamed value, stored under "".
    if (!ValidName(name)) name = "";
    return Read(k.root, [&](RegTreeKey& root) {
        RegTreeKey* found = Walk(&root, k.parts);
        if (found == nullptr) return ERROR_KEY_DELETED;
        RegTreeValue* v = found->FindValue(name);
        if (v == nullptr) return ERROR_FILE_NOT_FOUND;
        // The type is reported before the size check, so a caller told ERROR_MORE_DATA still
        // learns it while `data` stays untouched; e.g. capacity 4 and 6 bytes stored fail.
        if (type != nullptr) *type = v->type;
        if (v->data.size() > capacity) return ERROR_MORE_DATA;
        if (data != nullptr) *data = v->data;
        return ERROR_SUCCESS;
    });
}

// An existing value keeps its place in the order and gets the new type and data; a new one goes
// last. Each call counts as a change, so each successful set rewrites the file even with unchanged
// data.
LSTATUS RegSetValueEx(HKEY key, const char* name, uint32_t type, const void* data, uint32_t size) {
    OpenKey k;
    if (!Resolve(key, &k)) return ERROR_INVALID_HANDLE;
    if (!k.write) return ERROR_ACCESS_DENIED;
    if (data == nullptr && size != 0) return ERROR_INVALID_PARAMETER;
    std::string valueName = name != nullptr ? name : "";
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    return Change(k.root, [&](RegTreeKey& root, bool* changed) {
        RegTreeKey* found = Walk(&root, k.parts);
        if (found == nullptr) return ERROR_KEY_DELETED;
        RegTreeValue* v = found->FindValue(valueName);
        if (v == nullptr) {
            v = found->AddValue(RegTreeValue{valueName, REG_NONE, {}, false});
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
    return Change(k.root, [&](RegTreeKey& root, bool* changed) {
        RegTreeKey* found = Walk(&root, k.parts);
        if (found == nullptr) return ERROR_KEY_DELETED;
        if (!found->EraseValue(valueName)) return ERROR_FILE_NOT_FOUND;
        *changed = true;
        return ERROR_SUCCESS;
    });
}

// The key to delete is the handle's path plus `path`; its parent is walked to and the first subkey
// of that name, in any case, is removed with its values.
LSTATUS RegDeleteKey(HKEY key, const char* path) {
    OpenKey base;
    if (!Resolve(key, &base)) return ERROR_INVALID_HANDLE;
    std::vector<std::string> parts;
    if (!RegSplitPath(path != nullptr ? path : "", &parts)) return ERROR_INVALID_PARAMETER;
    std::vector<std::string> full = base.parts;
    full.insert(full.end(), parts.begin(), parts.end());
    // Reached with path "" on a root handle.
    if (full.empty()) return ERROR_ACCESS_DENIED;  // a root is never deleted
    return Change(base.root, [&](RegTreeKey& root, bool* changed) {
        std::vector<std::string> parentParts(full.begin(), full.end() - 1);
        RegTreeKey* parent = Walk(&root, parentParts);
        if (parent == nullptr) return ERROR_FILE_NOT_FOUND;
        for (auto it = parent->subkeys.begin(); it != parent->subkeys.end(); ++it) {
            if (RegSameName((*it)->name, full.back())) {
                if (!(*it)->subkeys.empty()) return ERROR_ACCESS_DENIED;
                parent->subkeys.erase(it);
                *changed = true;
                return ERROR_SUCCESS;
            }
        }
        return ERROR_FILE_NOT_FOUND;
    });
}

// Indexes follow creation order; deleting subkey i moves each later one down by one.
LSTATUS RegEnumKey(HKEY key, uint32_t index, std::string* name) {
    OpenKey k;
    if (!Resolve(key, &k)) return ERROR_INVALID_HANDLE;
    return Read(k.root, [&](RegTreeKey& root) {
        RegTreeKey* found = Walk(&root, k.parts);
        if (found == nullptr) return ERROR_KEY_DELETED;
        if (index >= found->subkeys.size()) return ERROR_NO_MORE_ITEMS;
        if (name != nullptr) *name = found->subkeys[index]->name;
        return ERROR_SUCCESS;
    });
}

LSTATUS RegEnumValue(HKEY key, uint32_t index, std::string* name, uint32_t* type, std::vector<uint8_t>* data) {
    OpenKey k;
    if (!Resolve(key, &k)) return ERROR_INVALID_HANDLE;
    // Values() leaves no erased slots, so the indexes count only live values, in the order they
    // were made.
    return Read(k.root, [&](RegTreeKey& root) {
        RegTreeKey* found = Walk(&root, k.parts);
        if (found == nullptr) return ERROR_KEY_DELETED;
        const std::vector<RegTreeValue>& values = found->Values();
        if (index >= values.size()) return ERROR_NO_MORE_ITEMS;
        const RegTreeValue& v = values[index];
        if (name != nullptr) *name = v.name;
        if (type != nullptr) *type = v.type;
        if (data != nullptr) *data = v.data;
        return ERROR_SUCCESS;
    });
}

}  // namespace vplat
