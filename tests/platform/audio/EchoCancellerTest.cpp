#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "platform/audio/EchoCanceller.h"

using namespace vplat::audio;

namespace {

constexpr int kChunk = 80;

double Energy(const std::vector<int16_t>& v, size_t from) {
    double sum = 0;
    for (size_t i = from; i < v.size(); ++i) sum += static_cast<double>(v[i]) * v[i];
    return sum;
}

// Runs a far-end signal through the canceller against a capture that holds only its echo
// (delayed, attenuated, a little coloured) and returns capture and output.
void RunEcho(IAECObject* aec, std::vector<int16_t>* echo, std::vector<int16_t>* out) {
    constexpr int kSeconds = 8;
    constexpr int kDelay = 96;  // 12 ms acoustic path
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 3000.0);
    std::vector<int16_t> far(8000 * kSeconds);
    double smooth = 0;
    for (auto& s : far) {
        smooth = 0.6 * smooth + noise(rng);  // speech-like low-pass colour
        s = static_cast<int16_t>(std::clamp(smooth, -32000.0, 32000.0));
    }
    echo->assign(far.size(), 0);
    for (size_t i = kDelay + 1; i < far.size(); ++i)
        (*echo)[i] = static_cast<int16_t>(0.5 * far[i - kDelay] + 0.2 * far[i - kDelay - 1]);
    out->assign(far.size(), 0);
    ASSERT_EQ(0, aec->Initialise(8000));
    for (size_t at = 0; at + kChunk <= far.size(); at += kChunk) {
        aec->TakeFarEnd(far.data() + at, kChunk);
        aec->ProcessCapture(echo->data() + at, out->data() + at, kChunk, 0);
    }
}

}  // namespace

TEST(EchoCanceller, SpeexRemovesADelayedCopyOfTheFarEnd) {
    IAECObject* aec = CreateEchoCanceller(TEchoCancellerKind::Speex);
    std::vector<int16_t> echo, out;
    RunEcho(aec, &echo, &out);
    aec->Release();
    // Echo return loss enhancement once the filter has converged (last 3 s of 8).
    const size_t from = echo.size() - 3 * 8000;
    const double erle = 10.0 * std::log10(Energy(echo, from) / std::max(1.0, Energy(out, from)));
    EXPECT_GT(erle, 15.0);
}

TEST(EchoCanceller, PassThroughAndMissingPlugInLeaveCaptureUnchanged) {
    for (TEchoCancellerKind kind : {TEchoCancellerKind::PassThrough, TEchoCancellerKind::PlugIn}) {
        IAECObject* aec = CreateEchoCanceller(kind);
        ASSERT_NE(nullptr, aec);
        std::vector<int16_t> echo, out;
        RunEcho(aec, &echo, &out);
        aec->Release();
        EXPECT_EQ(echo, out);
    }
}
