#pragma once
// The noise source of the vocoders' unvoiced excitation: a small linear congruential
// generator with the classic 0..32767 output, one per decoder state, so decoders on several
// threads never share (or race on) the runtime's generator and a fixed seed gives the same
// output on every system.
#include <chrono>
#include <cstdint>

struct CodecNoise {
    uint32_t seed = 1;

    // Seeded from the millisecond clock, as the media modules seed their generator.
    void SeedFromClock() {
        seed = static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    }
    // 0..32767.
    int Next() {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) & 0x7FFF);
    }
};
