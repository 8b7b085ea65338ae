#pragma once
// Linear-interpolation sample-rate converter between a device's rate and the 8000 Hz of the
// call path, carrying its position across calls so blocks join without a seam.
#include <cstddef>
#include <cstdint>
#include <vector>

class CQspRateConverter {
public:
    void Set(uint32_t fromRate, uint32_t toRate);
    void Feed(const int16_t* samples, size_t count, std::vector<int16_t>* out);

    uint32_t rate = 8000;  // the device side
    double step = 1.0;
    double position = 0.0;
    int16_t previous = 0;
    int16_t current = 0;
    std::vector<int16_t> output;  // converted samples not yet used
};
