/*
 * Finds resources by type and id in g_QspResourceTable and hands out heap copies of them,
 * alongside general byte and UTF-16 duplication helpers. QspGetResourceBytes builds on
 * QspFindResource, and QspLoadResourceBytes fixes the type to "INI". Each copy comes from
 * LbHeapAlloc and passes to the caller.
 */
#include "SIPClient/app/settings/QspResources.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"

#include <cstring>

bool QspFindResource(const char* type, uint32_t id, const unsigned char** data, size_t* size) {
    if (type == nullptr) {
        return false;
    }
    // The table ends at the first entry whose type is null; the first entry matching both id and
    // exact type wins.
    for (const QspResourceEntry* entry = g_QspResourceTable; entry->type != nullptr; ++entry) {
        if (entry->id == id && std::strcmp(entry->type, type) == 0) {
            if (data != nullptr) {
                *data = entry->data;
            }
            if (size != nullptr) {
                *size = entry->size;
            }
            return true;
        }
    }
    return false;
}

BYTE* QspGetResourceBytes(const char* type, uint32_t id, uint32_t* outSize) {
    if (outSize != nullptr) {
        *outSize = 0;
    }
    const unsigned char* data = nullptr;
    size_t size = 0;
    // The cap keeps the size plus its two NULs within uint32_t range, so the size reported through
    // outSize stays exact.
    if (!QspFindResource(type, id, &data, &size) || size > UINT32_MAX - 2) {
        return nullptr;
    }
    // The heap zero-fills, which supplies the two terminating NULs.
    BYTE* copy = static_cast<BYTE*>(LbHeapAlloc(size + 2));
    if (copy == nullptr) {
        return nullptr;
    }
    if (size != 0) {
        std::memcpy(copy, data, size);
    }
    if (outSize != nullptr) {
        *outSize = static_cast<uint32_t>(size);
    }
    return copy;
}

// Only the low 16 bits of the id are used, so 0x10065 looks up INI resource 0x65.
BYTE* QspLoadResourceBytes(uint32_t id, uint32_t* outSize) { return QspGetResourceBytes("INI", id & 0xFFFFu, outSize); }

BYTE* QspDuplicateBytes(const void* source, uint32_t length) {
    // A zero length gives null rather than an empty allocation.
    if (source == nullptr || length == 0) {
        return nullptr;
    }
    BYTE* copy = static_cast<BYTE*>(LbHeapAlloc(length));
    if (copy != nullptr) {
        std::memcpy(copy, source, length);
    }
    return copy;
}

char16_t* QspDuplicateWideChars(const char16_t* source, uint32_t length) {
    if (source == nullptr || length == 0) {
        return nullptr;
    }
    // The length counts UTF-16 units of two bytes each; no terminator is added.
    char16_t* copy = static_cast<char16_t*>(LbHeapAlloc(static_cast<size_t>(length) * 2));
    if (copy != nullptr) {
        std::memcpy(copy, source, static_cast<size_t>(length) * 2);
    }
    return copy;
}
