#include "codecs/voicepacket/VpkCipher.h"

#include <new>

// Stand-in until the cipher is built in: a key can be made and freed, but every payload is
// refused, so a caller that asked for encipherment never sends or reads clear audio.
struct VpkKey {
    bool usable = false;
};

VpkKey* VpkCipherNewKey(const char* passPhrase)
{
    if (passPhrase == nullptr)
        return nullptr;
    return new (std::nothrow) VpkKey;
}

void VpkCipherDeleteKey(VpkKey* key) { delete key; }

bool VpkCipherCrypt(const VpkKey* key, uint8_t*, size_t, bool) { return key != nullptr && key->usable; }
