#pragma once
// Frees a codec core state made zero-filled with operator new (shared by every core whose
// states are plain records); a null state is ignored.
#include <new>

inline void CodecFreeState(void* state) {
    if (state != nullptr) ::operator delete(state);
}
