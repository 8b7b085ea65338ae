#pragma once
// X keysyms to Win32 virtual-key codes and characters. The codes keep their Win32 values because
// settings store them (the push-to-talk key) and plug-ins send them.
#include <cstdint>
#include <vector>

namespace vplat::x11 {

struct KeyCodes {
    uint32_t vk = 0;      // what WM_KEYDOWN/WM_KEYUP carry (VK_SHIFT for either shift); 0 = no key
    uint32_t sideVk = 0;  // the left/right code of a modifier (VK_LSHIFT), else 0
};

// The virtual key of an unshifted keysym (the first keysym of the key). `numLock` turns the
// keypad's navigation keysyms into the digits they carry.
KeyCodes VirtualKeyFromKeysym(unsigned long keysym, bool numLock);
// The character a keysym types (UTF-32), 0 for none. `control` turns letters into control codes.
uint32_t CharFromKeysym(unsigned long keysym, bool control);
// Every keysym whose key reports `vk` (as its vk or its side code); for the async key state.
std::vector<unsigned long> KeysymsForVirtualKey(uint32_t vk);

}  // namespace vplat::x11
