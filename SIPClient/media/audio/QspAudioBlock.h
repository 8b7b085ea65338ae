#pragma once
// The audio block: 160 signed 16-bit samples at 8000 Hz (20 ms), the unit of capture, tones,
// mixing and play selection; and the sample operations every path applies to one.
#include <cstdint>

inline constexpr uint32_t kQspBlockSamples = 160;
inline constexpr uint32_t kQspSampleRate = 8000;

// Scales samples by percent (100 leaves them untouched), truncating toward zero; a level above
// 100 saturates at the 16-bit limits instead of wrapping round into a loud click.
void QspScaleVolume(int16_t* samples, uint32_t count, uint32_t percent);
