#pragma once
#include <cstddef>
#include <cstdint>

namespace vplat {

// Crypto-strength random bytes; false when the system cannot provide them.
bool CryptoRandom(void* buffer, size_t count);
// A new version-4 GUID in Windows byte layout (Data1 LE u32, Data2 u16, Data3 u16, Data4[8]).
bool NewGuid(uint8_t out[16]);

}  // namespace vplat
