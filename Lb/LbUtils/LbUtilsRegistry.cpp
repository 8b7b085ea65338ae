/*
 * Wraps platform registry calls into single-shot helpers that open or create a key, do one read,
 * write, delete or enumeration, close the key and return a success flag. A failed close counts as
 * failure wherever the helper closes explicitly. KeyHolder guarantees the handle is closed on
 * every exit path, including early returns and exceptions caught by LB_CATCH_ALL. Strings travel
 * as little-endian UTF-16 with a terminating NUL, and DWORDs as four little-endian bytes.
 * Recursive delete and the filtered value list are built on top of the two enumerators.
 */
#include "Lb/LbUtils/LbUtilsRegistry.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"

#include <cstring>
#include <string>
#include <vector>

#include "Lb/LbUtils/LbErrorSink.h"

// The unit path that every LB_CATCH_ALL in this file reports a caught exception against.
#define LB_REGISTRY_UNIT LB_UNIT_PATH_UTILS("LbUtilsRegistry.cpp")

namespace {

// Closes the key when the call leaves, however it leaves; the close result counts.
class KeyHolder {
public:
    // A holder whose Close already ran has m_key reset to 0, so the handle is never closed twice.
    ~KeyHolder() {
        if (m_key != 0) vplat::RegCloseKey(m_key);
    }
    // Lets "&key" be passed straight to the platform open and create calls, which store the new
    // handle into m_key.
    HKEY* operator&() { return &m_key; }
    HKEY get() const { return m_key; }
    // Clears m_key before closing, so the destructor skips the handle even when the close fails.
    bool Close() {
        HKEY key = m_key;
        m_key = 0;
        return vplat::RegCloseKey(key) == vplat::ERROR_SUCCESS;
    }

private:
    HKEY m_key = 0;
};

bool Open(HKEY root, const CLbString& path, uint32_t access, KeyHolder& key) {
    // The key is kept in the caller's holder even when only the open result is returned.
    return vplat::RegOpenKeyEx(root, path.GetUTF8(), access, &key) == vplat::ERROR_SUCCESS;
}

// UTF-16LE bytes of a text with its terminating NUL.
std::vector<uint8_t> ToUtf16Bytes(const CLbString& text) {
    // For example, "Hi" becomes 48 00 69 00 00 00, six bytes. A null UTF-16 pointer yields only
    // the two terminator bytes.
    std::vector<uint8_t> bytes;
    const char16_t* wide = text.GetUTF16();
    if (wide != nullptr) {
        for (const char16_t* p = wide; *p != 0; ++p) {
            bytes.push_back(static_cast<uint8_t>(*p & 0xFF));
            bytes.push_back(static_cast<uint8_t>(*p >> 8));
        }
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

// Reads up to the first NUL; a value stored without one still comes out whole.
CLbString FromUtf16Bytes(const std::vector<uint8_t>& data) {
    std::u16string wide;
    // Reads pairs low byte first and stops at i + 1 < size, so an odd trailing byte is ignored.
    // For example, 41 00 42 00 00 00 gives "AB".
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (c == 0) break;
        wide.push_back(c);
    }
    return CLbString(wide.c_str());
}

bool Write(HKEY root, const CLbString& path, const CLbString& name, uint32_t type, const void* data, uint32_t size) {
    KeyHolder key;
    // Opens the key with write access, creating it if needed.
    if (vplat::RegCreateKeyEx(root, path.GetUTF8(), vplat::KEY_WRITE, &key) != vplat::ERROR_SUCCESS) return false;
    bool set = vplat::RegSetValueEx(key.get(), name.GetUTF8(), type, data, size) == vplat::ERROR_SUCCESS;
    // Runs the close even when the set failed, so both results are known and the handle is
    // released before returning.
    bool closed = key.Close();
    return set && closed;
}

}  // namespace

bool LbRegReadString(HKEY root, const CLbString& path, const CLbString& name, CLbString& value) {
    bool result = false;
    try {
        KeyHolder key;
        if (!Open(root, path, vplat::KEY_READ, key)) return false;
        uint32_t type = 0;
        std::vector<uint8_t> data;
        // Copies the whole value with its type into data. The type is checked only after the key
        // is closed.
        if (vplat::RegQueryValueEx(key.get(), name.GetUTF8(), &type, &data) != vplat::ERROR_SUCCESS) return false;
        if (!key.Close()) return false;
        // Any other type fails, and value keeps whatever it held before.
        if (type != vplat::REG_SZ && type != vplat::REG_EXPAND_SZ) return false;
        result = true;
        value = FromUtf16Bytes(data);
    }
    LB_CATCH_ALL(LB_REGISTRY_UNIT)
    return result;
}

bool LbRegReadBinary(HKEY root, const CLbString& path, const CLbString& name, BYTE** data, DWORD* size) {
    BYTE* buffer = nullptr;
    bool result = false;
    try {
        // Both outputs are cleared before the null checks, so a caller passing one valid pointer
        // still gets it reset.
        if (data != nullptr) *data = nullptr;
        if (size != nullptr) *size = 0;
        if (data == nullptr || size == nullptr) return false;
        KeyHolder key;
        if (!Open(root, path, vplat::KEY_READ, key)) return false;
        uint32_t type = 0;
        std::vector<uint8_t> bytes;
        if (vplat::RegQueryValueEx(key.get(), name.GetUTF8(), &type, &bytes) != vplat::ERROR_SUCCESS) return false;
        if (!key.Close()) return false;
        if (type != vplat::REG_BINARY && type != vplat::REG_MULTI_SZ) return false;
        // Two spare zero bytes, so text data can be read as terminated UTF-16.
        buffer = static_cast<BYTE*>(LbHeapAlloc(bytes.size() + 2));
        // The allocation is bytes.size() + 2, so even an empty value gets a two-byte block.
        if (buffer == nullptr) return false;
        if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
        *data = buffer;
        *size = static_cast<DWORD>(bytes.size());
        // buffer is null once the block belongs to the caller, so the LbHeapFree below releases
        // only a block that was never handed over.
        buffer = nullptr;
        result = true;
    }
    LB_CATCH_ALL(LB_REGISTRY_UNIT)
    LbHeapFree(&buffer);
    return result;
}

bool LbRegReadDword(HKEY root, const CLbString& path, const CLbString& name, DWORD& value) {
    bool result = false;
    try {
        KeyHolder key;
        if (!Open(root, path, vplat::KEY_READ, key)) return false;
        uint32_t type = 0;
        std::vector<uint8_t> bytes;
        // A value larger than 4 bytes does not fit the reader's variable and fails.
        bool queried = vplat::RegQueryValueEx(key.get(), name.GetUTF8(), &type, &bytes, 4) == vplat::ERROR_SUCCESS;
        // Closed whether or not the query worked, so the close result is always part of the
        // answer.
        bool closed = key.Close();
        if (!queried || !closed || type != vplat::REG_DWORD) return false;
        // Zero-filled first, so a shorter stored value widens. For example, 34 12 reads as 0x1234,
        // and 10 27 00 00 reads as 10000.
        uint8_t raw[4] = {0, 0, 0, 0};
        std::memcpy(raw, bytes.data(), bytes.size());
        result = true;
        value = static_cast<DWORD>(raw[0]) | (static_cast<DWORD>(raw[1]) << 8) | (static_cast<DWORD>(raw[2]) << 16) |
                (static_cast<DWORD>(raw[3]) << 24);
    }
    LB_CATCH_ALL(LB_REGISTRY_UNIT)
    return result;
}

bool LbRegWriteString(HKEY root, const CLbString& path, const CLbString& name, const CLbString& value) {
    try {
        std::vector<uint8_t> bytes = ToUtf16Bytes(value);
        return Write(root, path, name, vplat::REG_SZ, bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    LB_CATCH_ALL(LB_REGISTRY_UNIT)
    return false;
}

bool LbRegWriteBinary(HKEY root, const CLbString& path, const CLbString& name, const BYTE* data, DWORD size) {
    try {
        return Write(root, path, name, vplat::REG_BINARY, data, size);
    }
    LB_CATCH_ALL(LB_REGISTRY_UNIT)
    return false;
}

bool LbRegWriteDword(HKEY root, const CLbString& path, const CLbString& name, DWORD value) {
    try {
        // Low byte first: 0x12345678 is stored as 78 56 34 12, the layout LbRegReadDword expects.
        uint8_t raw[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
        return Write(root, path, name, vplat::REG_DWORD, raw, 4);
    }
    LB_CATCH_ALL(LB_REGISTRY_UNIT)
    return false;
}

bool LbRegDeleteValue(HKEY root, const CLbString& path, const CLbString& name) {
    try {
        KeyHolder key;
        // Needs both read and write access on the parent key to remove one of its values.
        if (!Open(root, path, vplat::KEY_READ | vplat::KEY_WRITE, key)) return false;
        bool deleted = vplat::RegDeleteValue(key.get(), name.GetUTF8()) == vplat::ERROR_SUCCESS;
        bool closed = key.Close();
        return deleted && closed;
    }
    LB_CATCH_ALL(LB_REGISTRY_UNIT)
    return false;
}

bool LbRegDeleteKeyRecursive(HKEY root, const CLbString& path) {
    try {
        CLbList<CLbString> children;
        // Children are deleted depth-first before their parent. A child's failure is ignored, and
        // only the parent's own delete decides the result.
        if (LbRegEnumSubKeys(root, path, children)) {
            for (auto* pos = children.GetHeadPosition(); pos != nullptr;) {
                // Builds the child's full path under the same root, e.g. "A\B" plus "C" gives
                // "A\B\C".
                CLbString child = path + "\\" + children.GetNext(pos);
                LbRegDeleteKeyRecursive(root, child);
            }
        }
        // Attempted even when enumeration fails, for example on a key that has no subkeys list to
        // read.
        return vplat::RegDeleteKey(root, path.GetUTF8()) == vplat::ERROR_SUCCESS;
    }
    LB_CATCH_ALL(LB_REGISTRY_UNIT)
    return false;
}

bool LbRegEnumSubKeys(HKEY root, const CLbString& path, CLbList<CLbString>& names) {
    try {
        KeyHolder key;
        if (!Open(root, path, vplat::KEY_READ, key)) return false;
        vplat::RegKeyInfo info;
        if (vplat::RegQueryInfoKey(key.get(), &info) != vplat::ERROR_SUCCESS) return false;
        // Walks indexes up to the subkey count read before the loop. Names found before a failing
        // index stay appended to the caller's list.
        for (uint32_t index = 0; index < info.subKeys; ++index) {
            std::string name;
            if (vplat::RegEnumKey(key.get(), index, &name) != vplat::ERROR_SUCCESS) return false;
            names.AddTail(CLbString(name.c_str()));
        }
        return key.Close();
    }
    LB_CATCH_ALL(LB_REGISTRY_UNIT)
    return false;
}

bool LbRegEnumValues(HKEY root, const CLbString& path, CLbList<CLbString>& names, CLbList<unsigned long>& types) {
    try {
        KeyHolder key;
        if (!Open(root, path, vplat::KEY_READ, key)) return false;
        vplat::RegKeyInfo info;
        // A key that holds no values reports failure, not an empty success.
        if (vplat::RegQueryInfoKey(key.get(), &info) != vplat::ERROR_SUCCESS || info.values == 0) return false;
        CLbList<CLbString> localNames;
        CLbList<unsigned long> localTypes;
        for (uint32_t index = 0; index < info.values; ++index) {
            std::string name;
            uint32_t type = 0;
            vplat::LSTATUS rc = vplat::RegEnumValue(key.get(), index, &name, &type, nullptr);
            // Stops early when the key holds fewer values than the count read before the loop.
            if (rc == vplat::ERROR_NO_MORE_ITEMS) break;
            if (rc != vplat::ERROR_SUCCESS) return false;
            localNames.AddTail(CLbString(name.c_str()));
            localTypes.AddTail(type);
        }
        if (!key.Close()) return false;
        // Entries are collected in local lists and appended only after the key closes, so on any
        // failure the caller's lists are unchanged. The two lists stay the same length and in
        // step.
        names.AddTailList(&localNames);
        types.AddTailList(&localTypes);
        return true;
    }
    LB_CATCH_ALL(LB_REGISTRY_UNIT)
    return false;
}

bool LbRegGetValueList(HKEY root, const CLbString& path, DWORD type, CLbList<CLbString>& names) {
    try {
        CLbList<CLbString> allNames;
        CLbList<unsigned long> allTypes;
        if (!LbRegEnumValues(root, path, allNames, allTypes)) return false;
        auto* namePos = allNames.GetHeadPosition();
        auto* typePos = allTypes.GetHeadPosition();
        // Walks names and types in step, keeping each name whose type equals the requested one. It
        // fails whenever the key has no values, because LbRegEnumValues fails then.
        while (namePos != nullptr && typePos != nullptr) {
            CLbString name = allNames.GetNext(namePos);
            if (allTypes.GetNext(typePos) == type) names.AddTail(name);
        }
        return true;
    }
    LB_CATCH_ALL(LB_REGISTRY_UNIT)
    return false;
}
