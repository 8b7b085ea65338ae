#pragma once
// Thread-local slots: no destructors run; whoever stores a value frees it at thread end.
#include <cstdint>

namespace vplat {

constexpr uint32_t kTlsOutOfIndexes = 0xFFFFFFFFu;

uint32_t TlsAlloc();  // kTlsOutOfIndexes when none is left
bool TlsFree(uint32_t index);
void* TlsGetValue(uint32_t index);  // null when never set on this thread
bool TlsSetValue(uint32_t index, void* value);

}  // namespace vplat
