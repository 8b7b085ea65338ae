#pragma once
// The packet cipher behind the voice-packet functions: a pass phrase becomes a key, and a
// payload is enciphered or deciphered in place, each packet from the same fixed start.
#include <cstddef>
#include <cstdint>

struct VpkKey;

// Null for a null pass phrase or a failed allocation.
VpkKey* VpkCipherNewKey(const char* passPhrase);
void VpkCipherDeleteKey(VpkKey* key);
// False when the payload cannot be processed; the packet is then refused, never sent or
// taken in the clear.
bool VpkCipherCrypt(const VpkKey* key, uint8_t* data, size_t length, bool encipher);
