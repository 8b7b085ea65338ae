#pragma once
// The voice-packet codec numbering used everywhere: one row per codec 1..11.
#include <cstdint>

struct STLbCodecDescription {
    const char* shortName;
    int32_t number;
    const char* description;
    uint8_t known;  // 0 only for the "Unknown" row
};

// The row of a codec number; any number outside 1..11 gives the "Unknown" row (number 0,
// known flag 0), so callers test the flag.
const STLbCodecDescription* LbGetCodecDescription(int32_t number);
