// Decoding a 640x480 4:2:0 JPEG (quality 75, photo-like detail) into 32-bit pixels: our reader
// beside libjpeg-turbo in the same run, both with its default method (accurate integer IDCT,
// interpolated chroma) and with the reader's own (float IDCT, replicated chroma). The
// "MPixels/s" counter compares them; the aim is at least half libjpeg-turbo's speed.
#include <benchmark/benchmark.h>

#ifdef VANTRO_HAVE_LIBJPEG
#include <vector>

#include "SIPClient/services/http/CQspJPGReader.h"
#include "SIPClient/services/http/JpegFixtures.h"

namespace {

const std::vector<uint8_t>& Picture() {
    static const std::vector<uint8_t> file = [] {
        vtest::JpegOptions o;
        o.width = 640;
        o.height = 480;
        o.lumaH = o.lumaV = 2;
        o.quality = 75;
        o.noise = 12;
        return vtest::EncodeJpeg(o);
    }();
    return file;
}

void SetCounters(benchmark::State& state) {
    state.counters["MPixels/s"] =
        benchmark::Counter(640.0 * 480.0 * static_cast<double>(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    state.counters["bytes"] = static_cast<double>(Picture().size());
}

void BM_JpegDecodeOurs(benchmark::State& state) {
    const std::vector<uint8_t>& file = Picture();
    for (auto _ : state) {
        CQspJPGReader reader(file.data(), static_cast<uint32_t>(file.size()));
        CQspPixelBlock* image = reader.TakeBitmap();
        benchmark::DoNotOptimize(image);
        if (image == nullptr) state.SkipWithError(reader.GetError());
        delete image;
    }
    SetCounters(state);
}
BENCHMARK(BM_JpegDecodeOurs);

void BM_JpegDecodeLibjpegTurbo(benchmark::State& state) {
    const std::vector<uint8_t>& file = Picture();
    for (auto _ : state) benchmark::DoNotOptimize(vtest::DecodeWithLibjpeg(file, false));
    SetCounters(state);
}
BENCHMARK(BM_JpegDecodeLibjpegTurbo);

void BM_JpegDecodeLibjpegTurboFloat(benchmark::State& state) {
    const std::vector<uint8_t>& file = Picture();
    for (auto _ : state) benchmark::DoNotOptimize(vtest::DecodeWithLibjpeg(file, true));
    SetCounters(state);
}
BENCHMARK(BM_JpegDecodeLibjpegTurboFloat);

}  // namespace
#endif
