#pragma once
// Opening a G.729 instance of the codec library the way both G.729 wrappers do: the option
// block filled with the codec's defaults (field 13 cleared), the instance opened, and the
// frame geometry read back from the library.
#include <cstdint>

#include "codecs/g729/CodecLib.h"

struct TQspG729Instance {
    codecLibHandle* handle = nullptr;
    codecLibOptions options{};
    uint32_t frameSamples = 0;  // 16-bit samples of one frame (80)
    uint32_t frameBytes = 0;    // bytes of one coded frame (10)
};

// Opens an encoder (direction 0) or decoder (1). False when the library refuses or answers a
// geometry no wrapper can use; the instance is then closed again and left empty.
bool QspOpenG729(int32_t direction, TQspG729Instance* instance);
// Closes an open instance (an empty one is left alone).
void QspCloseG729(TQspG729Instance* instance);
