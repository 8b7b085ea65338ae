#pragma once
// The 10-byte G.729 payload: 11 fields, most significant bit first from the top of byte 0,
// no header and no padding (RFC 3551).
#include <cstdint>

namespace g729 {

constexpr int kFieldCount = 11;
constexpr int kFrameBytes = 10;

// Field indices in transmission order.
enum Field { kL0L1, kL2L3, kP1, kP0, kC1, kS1, kG1, kP2, kC2, kS2, kG2 };

// Writes the fields (each taken modulo its width) into out[10].
void Pack(const int* fields, uint8_t* out);
// Reads in[10] into the 11 fields.
void Unpack(const uint8_t* in, int* fields);
// The parity bit sent with P1: 1 plus the six high bits of P1, lowest bit of the sum.
int PitchParity(int p1);
// 0 when the received parity bit p0 matches p1, 1 when not.
int CheckPitchParity(int p1, int p0);

}  // namespace g729
