#pragma once
// ITU-T G.711 A-law and mu-law, one byte per sample. Each call converts `count` items from
// `in` to `out` and returns the count (0 for a null buffer or a count below 1).
#include <cstdint>

int32_t LbLinearToALawBuffer(const int16_t* in, uint8_t* out, int32_t count);
int32_t LbALawToLinearBuffer(const uint8_t* in, int16_t* out, int32_t count);
int32_t LbLinearToULawBuffer(const int16_t* in, uint8_t* out, int32_t count);
int32_t LbULawToLinearBuffer(const uint8_t* in, int16_t* out, int32_t count);

uint8_t LbLinearToALaw(int16_t sample);
int16_t LbALawToLinear(uint8_t code);
uint8_t LbLinearToULaw(int16_t sample);
int16_t LbULawToLinear(uint8_t code);
