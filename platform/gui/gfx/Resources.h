#pragma once
// The resource registry: (type, id) -> bytes compiled into the program. The program registers
// its generated table at start; tests register their own. Bitmap resources (type "BITMAP") are
// BMP files or bare DIBs, checked on load and decoded when first drawn.
#include <cstddef>
#include <cstdint>

#include "platform/gui/gfx/GdiObjects.h"

namespace vplat {

struct ResourceEntry {
    const char* type;  // null ends a table
    uint32_t id;
    const unsigned char* data;
    size_t size;
};

// Adds one resource (the bytes stay the caller's and must outlive every lookup and every bitmap
// loaded from them); a later entry
// of the same type and id replaces the earlier one. Type names compare without case.
void RegisterResource(const char* type, uint32_t id, const unsigned char* data, size_t size);
// Adds every entry of a null-terminated table.
void RegisterResourceTable(const ResourceEntry* table);
// False when there is no such resource.
bool FindResource(const char* type, uint32_t id, const unsigned char** data, size_t* size);
// Gives back the resident pages of registered resource bytes that lie in the program's read-only
// file mappings (the generated tables): once a skin is checked and built, most of its images are
// never read again, and the pages read while checking them would otherwise stay resident. Bytes
// read later are paged in again from the file. Returns the bytes given back.
size_t ReleaseResourcePages();
// Lets go of the decoded pixels of `*bitmap`, a load of bitmap resource `id` that served once
// (a window's shape): it is replaced by a new load, decoded again only if read again. Nothing
// changes when it has no pixels yet or the resource is gone. The bitmap must not be selected
// into a dc.
void UndecodeBitmap(HBITMAP* bitmap, uint32_t id);
// The bitmap resource as a new bitmap (pixels decoded on first use); null when missing or not a
// readable BMP.
HBITMAP LoadBitmap(uint32_t id);

}  // namespace vplat
