#pragma once
// A registry of our own: hierarchical keys with typed values, one store file per root.
// HKEY_CURRENT_USER lives in $VANTRO_HKCU_FILE or $XDG_CONFIG_HOME/vantro/registry
// (default ~/.config/vantro/registry); HKEY_LOCAL_MACHINE in $VANTRO_HKLM_FILE or
// /etc/vantro/registry and is read-only to the program. Key and value names are UTF-8 and
// compared without regard to (ASCII) case; value data are raw bytes (strings as UTF-16LE
// with their terminating NUL, as the callers write them). Every change re-reads the store
// under an exclusive lock on "<store>.lock" and replaces the file atomically, so changes of
// several processes all survive. Inside a batch (RegBatch) the lock is held and the file is
// read once at its start and written once (one rename) at its end, however many changes it holds. A store file that fails its check is reported on stderr
// and set aside as "<store>.damaged".
#include <cstdint>
#include <string>
#include <vector>

namespace vplat {

using HKEY = uintptr_t;
using LSTATUS = int32_t;

constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;

constexpr uint32_t REG_NONE = 0;
constexpr uint32_t REG_SZ = 1;
constexpr uint32_t REG_EXPAND_SZ = 2;
constexpr uint32_t REG_BINARY = 3;
constexpr uint32_t REG_DWORD = 4;
constexpr uint32_t REG_MULTI_SZ = 7;

constexpr uint32_t KEY_READ = 0x20019;
constexpr uint32_t KEY_WRITE = 0x20006;

constexpr LSTATUS ERROR_SUCCESS = 0;
constexpr LSTATUS ERROR_FILE_NOT_FOUND = 2;
constexpr LSTATUS ERROR_ACCESS_DENIED = 5;
constexpr LSTATUS ERROR_INVALID_HANDLE = 6;
constexpr LSTATUS ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr LSTATUS ERROR_INVALID_PARAMETER = 87;
constexpr LSTATUS ERROR_MORE_DATA = 234;
constexpr LSTATUS ERROR_NO_MORE_ITEMS = 259;
constexpr LSTATUS ERROR_BADDB = 1009;
constexpr LSTATUS ERROR_KEY_DELETED = 1018;

// Opens an existing key below `key` (a root or an open key); path "" opens the key itself.
LSTATUS RegOpenKeyEx(HKEY key, const char* path, uint32_t access, HKEY* result);
// Opens the key, creating it and every missing key above it (write access).
LSTATUS RegCreateKeyEx(HKEY key, const char* path, uint32_t access, HKEY* result);
LSTATUS RegCloseKey(HKEY key);

struct RegKeyInfo {
    uint32_t subKeys = 0;
    uint32_t maxSubKeyLen = 0;  // characters (UTF-16 units) of the longest subkey name
    uint32_t values = 0;
    uint32_t maxValueNameLen = 0;  // characters of the longest value name
    uint32_t maxValueLen = 0;      // bytes of the largest value data
};
LSTATUS RegQueryInfoKey(HKEY key, RegKeyInfo* info);

// Reads a value: `type` and `data` may be null. With `capacity` set, data longer than it
// fails with ERROR_MORE_DATA (the Windows buffer rule); capacity 0xFFFFFFFF = no limit.
LSTATUS RegQueryValueEx(HKEY key, const char* name, uint32_t* type, std::vector<uint8_t>* data,
                        uint32_t capacity = 0xFFFFFFFFu);
LSTATUS RegSetValueEx(HKEY key, const char* name, uint32_t type, const void* data, uint32_t size);
LSTATUS RegDeleteValue(HKEY key, const char* name);
// Deletes a key that has no subkeys (ERROR_ACCESS_DENIED when it has some).
LSTATUS RegDeleteKey(HKEY key, const char* path);

// Enumeration in a stable order (the order in which keys and values were made).
LSTATUS RegEnumKey(HKEY key, uint32_t index, std::string* name);
LSTATUS RegEnumValue(HKEY key, uint32_t index, std::string* name, uint32_t* type, std::vector<uint8_t>* data);

// The store file of a root as currently configured (environment read on each call).
std::string RegStoreFilePath(HKEY root);
// Copies the user's store file as it is now to "<store><suffix>" (numbered when that name is
// taken), before a change that removes what the user set. True with an empty path when there
// is no store file yet; false when no copy could be made.
bool RegKeepStoreCopy(HKEY root, const char* suffix, std::string* copyPath);

// Groups the changes the calling thread makes to a root's store until it goes: the store is
// read at the start under the cross-process lock, which stays held, and written once when
// the outermost batch ends. Other threads of the process wait for the batch to end before
// they touch that store. Batches nest. Only the user's store takes changes.
class RegBatch {
public:
    explicit RegBatch(HKEY root);
    ~RegBatch();
    RegBatch(const RegBatch&) = delete;
    RegBatch& operator=(const RegBatch&) = delete;
    // ERROR_SUCCESS when every change of the batch so far is in place (in memory until the
    // end); the result of the write once the outermost batch has ended.
    LSTATUS Result() const { return m_status; }
    // Ends the batch early (writing the store when it is the outermost); the destructor then does nothing.
    LSTATUS End();

private:
    HKEY m_root;
    bool m_open = false;
    LSTATUS m_status = ERROR_SUCCESS;
};

}  // namespace vplat
