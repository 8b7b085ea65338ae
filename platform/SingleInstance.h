#pragma once
// One running instance per user. A named mutex is a lock file held with flock in the user's
// runtime directory; the running instance listens on a Unix-domain socket there, and a second
// start hands it a "show" request or a copy-data record. Only the same user may talk to it, and
// a start hands nothing to a listener of another user.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace vplat {

// The WM_COPYDATA record: dwData is the id the receiver registered for the record's message name.
struct COPYDATASTRUCT {
    uintptr_t dwData;
    uint32_t cbData;
    void* lpData;
};

// "$XDG_RUNTIME_DIR/vantro", or "${TMPDIR:-/tmp}/vantro-<uid>" when that variable is unset;
// created with mode 0700 when missing. A directory that is not private to this user (not owned
// by us, open to others, or a symbolic link) is refused: under XDG_RUNTIME_DIR the result is
// then empty; in the shared temporary folder, where another user may make the name first,
// "<XDG_CACHE_HOME or ~/.cache>/vantro/instance-<host>" serves instead (empty when that fails too).
std::string GetUserRuntimeDirectory();

class NamedMutex;
// Opens the named mutex: the lock is taken when no other holder has it. *alreadyExists tells
// whether another holder had it (then the handle does not hold the lock). Null when the name
// cannot be used or the runtime directory is unsafe.
NamedMutex* CreateNamedMutex(const char* name, bool* alreadyExists);
bool NamedMutexIsOwned(const NamedMutex* mutex);
void CloseNamedMutex(NamedMutex* mutex);  // null accepted; releases the lock

// What a second start hands to the running instance.
enum class InstanceRecordKind : uint32_t { Show = 1, CopyData = 2 };
struct InstanceRecord {
    InstanceRecordKind kind;
    std::string messageName;  // registered message name (copy data only)
    std::string data;         // the record's bytes (copy data only)
};
constexpr size_t kInstanceMaxMessageName = 256;
constexpr size_t kInstanceMaxData = 65536;
constexpr int kInstanceMaxRecordsPerConnection = 8;
// Connections the running instance serves at once; each has a short deadline to send its records.
constexpr size_t kInstanceMaxPeers = 32;

// True when the peer of a connected Unix socket runs as `uid`.
bool PeerHasUid(int fd, uid_t uid);

// The running instance's end: a thread serving connections on "<dir>/<name>.sock" and calling
// `handler` on that thread for each record of a peer running as `allowedUid`; other peers are
// refused. Many peers are served at once, each for a short time, so silent or slow ones cannot
// keep others out. The handler's answer (taken or not) goes back to the sender. Null, with
// `why` said when given, when the socket cannot be made. A runtime directory whose path is too
// long for a socket's address is reached through /proc/self/fd (said once on stderr), by this
// end and by ConnectToRunningInstance alike.
using InstanceRecordHandler = bool (*)(const InstanceRecord& record, void* context);
class InstanceListener;
InstanceListener* StartInstanceListener(const char* name, InstanceRecordHandler handler, void* context,
                                        uid_t allowedUid, std::string* why = nullptr);
void StopInstanceListener(InstanceListener* listener);  // null accepted; removes the socket
// A seam for tests: called by StartInstanceListener between the socket's bind and the setting of
// its mode, with the socket's path (a test may swap the folder there). Null, the default, calls
// nothing.
using InstanceSocketBoundHook = void (*)(const std::string& path, void* context);
void SetInstanceSocketBoundHook(InstanceSocketBoundHook hook, void* context);

// The second start's end. Null when no instance listens under that name, or when the process
// listening there runs as another user: that one is refused before anything is sent (said
// once on stderr).
class InstanceConnection;
InstanceConnection* ConnectToRunningInstance(const char* name, uint32_t timeoutMs);
// True once the running instance answered that it took the record (within the connection's
// time-out); false for a record over the size limits, a failed send, a refusal or no answer.
bool SendInstanceRecord(InstanceConnection* connection, const InstanceRecord& record);
void CloseInstanceConnection(InstanceConnection* connection);  // null accepted

}  // namespace vplat
