/*
 * Keeps registered resource bytes in one process-wide map, keyed by upper-cased type and id and
 * guarded by a mutex, and loads bitmap resources from it. ReleaseResourcePages snapshots the
 * registered spans and reads /proc/self/smaps to find the private read-only file mappings that
 * hold no copied pages. It then gives back the whole pages of resource bytes inside those
 * mappings. UndecodeBitmap swaps a decoded bitmap for a fresh, undecoded load of the same id.
 */
#include "platform/gui/gfx/Resources.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/gui/gfx/BmpDecoder.h"

namespace vplat {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::pair<std::string, uint32_t>, std::pair<const unsigned char*, size_t>> entries;
};
Registry& TheRegistry() {
    // Allocated once and never deleted, so lookups still work during static destruction.
    static auto* registry = new Registry;
    return *registry;
}

// Upper-cases ASCII letters only, so "bitmap" and "Bitmap" share one key.
std::string Fold(const char* s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

}  // namespace

void RegisterResource(const char* type, uint32_t id, const unsigned char* data, size_t size) {
    if (!type || !data) return;
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // operator[] overwrites an existing entry with the same key.
    r.entries[{Fold(type), id}] = {data, size};
}

void RegisterResourceTable(const ResourceEntry* table) {
    if (!table) return;
    for (; table->type != nullptr; ++table) RegisterResource(table->type, table->id, table->data, table->size);
}

bool FindResource(const char* type, uint32_t id, const unsigned char** data, size_t* size) {
    if (!type) return false;
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.entries.find({Fold(type), id});
    if (it == r.entries.end()) return false;
    if (data) *data = it->second.first;
    if (size) *size = it->second.second;
    return true;
}

namespace {

struct Span {
    uintptr_t begin;
    uintptr_t end;
};

// The process's private read-only file mappings holding no page of their own (no copy made by a
// write, as the loader makes in relocated data): there every page equals the file's.
std::vector<Span> ReadOnlyFileMappings() {
    std::vector<Span> spans;
    std::ifstream smaps("/proc/self/smaps");
    bool candidate = false;
    Span current{0, 0};
    for (std::string line; std::getline(smaps, line);) {
        unsigned long begin = 0, end = 0, inode = 0;
        char perms[8] = {};
        // A mapping's header line parses to all four fields. perms[1] '-' means not writable,
        // perms[3] 'p' means private, and an inode of 0 means an anonymous mapping.
        if (std::sscanf(line.c_str(), "%lx-%lx %7s %*s %*s %lu", &begin, &end, perms, &inode) == 4) {
            candidate = inode != 0 && perms[1] == '-' && perms[3] == 'p';
            current = Span{begin, end};
            continue;
        }
        unsigned long anonymousKb = 0;
        // Anonymous counts the mapping's pages that were copied into private memory, and only a
        // value of 0 keeps the mapping. candidate is cleared so later lines are not read as
        // belonging to it.
        if (candidate && std::sscanf(line.c_str(), "Anonymous: %lu", &anonymousKb) == 1) {
            if (anonymousKb == 0) spans.push_back(current);
            candidate = false;
        }
    }
    return spans;
}

}  // namespace

size_t ReleaseResourcePages() {
    std::vector<Span> entries;
    {
        Registry& r = TheRegistry();
        std::lock_guard<std::mutex> lock(r.mutex);
        for (const auto& [key, bytes] : r.entries) {
            const auto begin = reinterpret_cast<uintptr_t>(bytes.first);
            entries.push_back(Span{begin, begin + bytes.second});
        }
    }
    if (entries.empty()) return 0;
    std::sort(entries.begin(), entries.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::vector<Span> readOnly = ReadOnlyFileMappings();
    auto inReadOnlyFile = [&](const Span& s) {
        return std::any_of(readOnly.begin(), readOnly.end(),
                           [&](const Span& m) { return s.begin >= m.begin && s.end <= m.end; });
    };
    size_t released = 0;
    // Neighbouring resources are given back as one span, so the pages they share go too; only
    // whole pages inside a span are given back.
    auto release = [&](const Span& s) {
        // Rounds inward: with 4096-byte pages, 0x1010..0x3200 gives 0x2000..0x3000, which is one
        // page. Shorter spans give none.
        const uintptr_t begin = (s.begin + page - 1) & ~(page - 1);
        const uintptr_t end = s.end & ~(page - 1);
        if (end <= begin || !inReadOnlyFile(s)) return;
        // MADV_DONTNEED on an unmodified private file mapping drops its pages, and later reads
        // fetch them from the file again. A failed call adds nothing to the count.
        if (::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED) == 0) released += end - begin;
    };
    Span run = entries.front();
    for (size_t i = 1; i < entries.size(); ++i) {
        const Span& e = entries[i];
        // A resource that starts within a page of the run's end joins the run only while the
        // joined span stays inside one read-only file mapping, so the bytes between them are file
        // bytes too.
        if (e.begin <= run.end + page && inReadOnlyFile(Span{run.begin, std::max(run.end, e.end)})) {
            run.end = std::max(run.end, e.end);
            continue;
        }
        release(run);
        run = e;
    }
    release(run);
    return released;
}

HBITMAP LoadBitmap(uint32_t id) {
    const unsigned char* data = nullptr;
    size_t size = 0;
    if (!FindResource("BITMAP", id, &data, &size)) return nullptr;
    return DecodeBmpWhenDrawn(data, size);
}

void UndecodeBitmap(HBITMAP* bitmap, uint32_t id) {
    // Only a bitmap whose pixels already exist is replaced. The new load is made before the old
    // bitmap is deleted, so a failed load leaves *bitmap unchanged.
    if (!bitmap || !*bitmap || !(*bitmap)->HasPixels()) return;
    HBITMAP undecoded = LoadBitmap(id);
    if (!undecoded) return;
    DeleteObject(*bitmap);
    *bitmap = undecoded;
}

}  // namespace vplat
