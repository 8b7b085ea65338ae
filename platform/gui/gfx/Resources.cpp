#include "platform/gui/gfx/Resources.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/gui/gfx/BmpDecoder.h"

namespace vplat {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::pair<std::string, uint32_t>, std::pair<const unsigned char*, size_t>> entries;
};
Registry& TheRegistry() {
    static auto* registry = new Registry;
    return *registry;
}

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

HBITMAP LoadBitmap(uint32_t id) {
    const unsigned char* data = nullptr;
    size_t size = 0;
    if (!FindResource("BITMAP", id, &data, &size)) return nullptr;
    return DecodeBmpWhenDrawn(data, size);
}

}  // namespace vplat
