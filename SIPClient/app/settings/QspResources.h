#pragma once
// Resources compiled into the program (the built-in INI texts, later sounds and bitmaps).
// The table is generated at build time from resources/resources.txt.
#include <cstddef>
#include <cstdint>

#include "Lb/LbUtils/LbTypes.h"

struct QspResourceEntry {
    const char* type;  // resource type name, e.g. "INI"; null ends the table
    uint32_t id;
    const unsigned char* data;
    size_t size;  // bytes of the resource (no terminator counted)
};

extern const QspResourceEntry g_QspResourceTable[];

// The bytes of a resource in place (read-only, not terminated); false when there is none.
bool QspFindResource(const char* type, uint32_t id, const unsigned char** data, size_t* size);

// A library heap copy (LbHeapFree) of the resource followed by two NUL bytes, so the
// copy is terminated whether it holds 8-bit or 16-bit text. *outSize (when given) is 0 on failure
// and the resource's size otherwise. Null when there is no such resource or memory runs out.
BYTE* QspGetResourceBytes(const char* type, uint32_t id, uint32_t* outSize);

// An "INI" resource by its id (16 bits used).
BYTE* QspLoadResourceBytes(uint32_t id, uint32_t* outSize);

// Heap copies of a byte block and of a block of 16-bit characters; null for a null source or a
// zero length.
BYTE* QspDuplicateBytes(const void* source, uint32_t length);
char16_t* QspDuplicateWideChars(const char16_t* source, uint32_t length);
