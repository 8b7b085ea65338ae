// Sample-rate conversion by linear interpolation between neighbouring input samples.
#include <algorithm>
#include <cstdint>
#include <new>

#include "codecs/voicepacket/VpkRate.h"
#include "codecs/voicepacket/vpk.h"

namespace {

int64_t Gcd(int64_t a, int64_t b) {
    while (b != 0) {
        int64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

}  // namespace

extern "C" {

VpkRate* vpkNewRate(int32_t inRate, int32_t outRate) {
    if (inRate < 1 || outRate < 1) return nullptr;
    auto* rate = new (std::nothrow) VpkRate{};
    if (rate == nullptr) return nullptr;
    rate->lcm = static_cast<int64_t>(inRate) * outRate / Gcd(inRate, outRate);
    rate->inStep = rate->lcm / inRate;
    rate->outStep = rate->lcm / outRate;
    return rate;
}

void vpkDeleteRate(VpkRate* rate) { delete rate; }

void vpkRateFlow(VpkRate* rate, const int16_t* in, int16_t* out, int32_t* inCount, int32_t* outCount) {
    if (inCount == nullptr || outCount == nullptr) return;
    int32_t available = *inCount;
    int32_t room = *outCount;
    *inCount = 0;
    *outCount = 0;
    if (rate == nullptr || in == nullptr || out == nullptr || available < 1 || room < 1) return;

    int32_t read = 0;
    int32_t written = 0;
    // Moves `last` up to the output time; positions restart at 0 whenever they meet, so they
    // stay small however long the stream runs.
    auto consume = [&] {
        while (rate->inPos + rate->inStep <= rate->outPos && read < available) {
            rate->last = in[read++];
            rate->inPos += rate->inStep;
        }
        if (rate->inPos == rate->outPos) rate->inPos = rate->outPos = 0;
    };

    const int64_t planned = std::min<int64_t>(rate->inStep * available / rate->outStep, room);
    if (!rate->started) {
        // The very first input sample is also the first output.
        rate->started = true;
        rate->last = in[read++];
        out[written++] = rate->last;
        rate->outPos += rate->outStep;
    }
    while (written < planned) {
        consume();
        if (rate->inPos + rate->inStep <= rate->outPos || read >= available)
            break;  // the next output lies beyond the input given
        int64_t current = in[read];
        int64_t value = rate->last + (current - rate->last) * (rate->outPos - rate->inPos) / rate->inStep;
        out[written++] = static_cast<int16_t>(value);
        rate->outPos += rate->outStep;
    }
    consume();
    // What was actually written: a count never covers samples left unwritten.
    *inCount = read;
    *outCount = written;
}

}  // extern "C"
