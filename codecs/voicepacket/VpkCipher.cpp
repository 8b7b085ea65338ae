#include "codecs/voicepacket/VpkCipher.h"

#include "codecs/voicepacket/BlowfishCipher.h"

// The key the exported functions hand out is the Blowfish schedule itself.
struct VpkKey : TBlowfishKey {};

VpkKey* VpkCipherNewKey(const char* passPhrase) { return static_cast<VpkKey*>(BlowfishNewPacketKey(passPhrase)); }

void VpkCipherDeleteKey(VpkKey* key) { BlowfishFreePacketKey(key); }

bool VpkCipherCrypt(const VpkKey* key, uint8_t* data, size_t length, bool encipher) {
    if (key == nullptr) return false;
    BlowfishCryptPacket(key, data, length, encipher);
    return true;
}
