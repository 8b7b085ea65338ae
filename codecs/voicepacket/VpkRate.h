#pragma once
// A rate converter's state. Positions count in units of 1 / lcm(in, out) seconds, so input and
// output steps are whole numbers.
#include <cstdint>

struct VpkRate {
    int64_t lcm;
    int64_t inStep;
    int64_t outStep;
    bool started;
    int64_t inPos;   // time of `last`
    int64_t outPos;  // time of the next output
    int16_t last;
};
