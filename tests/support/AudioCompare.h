#pragma once
// Judging audio that went through a call: WAV files in and out, the speech fixture as a WAV
// file (espeak-ng + sox, 8 kHz mono 16-bit, made once and kept in the build folder), the
// alignment of a received recording against what was sent (cross-correlation peak and its
// lag, by FFT so seconds of audio and lags of a second stay cheap), segmental SNR after that
// alignment, and a Goertzel DTMF detector that reads the keys out of a recording.
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <complex>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/AudioFixture.h"
#include "support/PeerProcess.h"

namespace vtest {

struct WavAudio {
    int rate = 0;
    int channels = 0;
    std::vector<int16_t> samples;  // interleaved when channels > 1
};

// Reads a 16-bit PCM WAV file. A data chunk whose size is 0 or runs past the file (a file
// still being written: the sizes are set when it is closed) is taken to run to the end of the
// file. False for anything else.
inline bool ReadWav(const std::string& path, WavAudio* out) {
    const std::string b = ReadFile(path);
    auto u16 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
    };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return false;
    bool haveFormat = false;
    for (size_t at = 12; at + 8 <= b.size();) {
        const std::string id = b.substr(at, 4);
        const size_t size = u32(at + 4);
        const size_t body = at + 8;
        if (id == "fmt ") {
            if (size < 16 || body + 16 > b.size()) return false;
            const uint32_t format = u16(body), bits = u16(body + 14);
            // 1: PCM; 0xFFFE: extensible, which libsndfile writes for some layouts.
            if ((format != 1 && format != 0xFFFE) || bits != 16) return false;
            out->channels = static_cast<int>(u16(body + 2));
            out->rate = static_cast<int>(u32(body + 4));
            haveFormat = out->channels > 0 && out->rate > 0;
        } else if (id == "data") {
            if (!haveFormat) return false;
            const size_t count = (size == 0 || size > b.size() - body ? b.size() - body : size) / 2;
            out->samples.resize(count);
            for (size_t i = 0; i < count; ++i) out->samples[i] = static_cast<int16_t>(u16(body + 2 * i));
            return true;
        }
        if (size > b.size() - body) return false;
        at = body + size + (size & 1);
    }
    return false;
}

// A steady sine tone of `samples` samples at `rate`: a test's microphone whose every pause or
// change is the phone's doing.
inline std::vector<int16_t> SineTone(double hz, double amplitude, size_t samples, int rate = 8000) {
    std::vector<int16_t> tone(samples);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate));
    return tone;
}

// Writes mono 16-bit PCM; false when the file could not be written.
inline bool WriteWav(const std::string& path, const std::vector<int16_t>& samples, int rate) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    auto u16 = [&](uint32_t v) { f.put(static_cast<char>(v & 0xFF)).put(static_cast<char>((v >> 8) & 0xFF)); };
    auto u32 = [&](uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    const uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
    f << "RIFF";
    u32(36 + bytes);
    f << "WAVEfmt ";
    u32(16);
    u16(1);
    u16(1);
    u32(static_cast<uint32_t>(rate));
    u32(static_cast<uint32_t>(rate) * 2);
    u16(2);
    u16(16);
    f << "data";
    u32(bytes);
    for (int16_t s : samples) u16(static_cast<uint16_t>(s));
    return static_cast<bool>(f);
}

// The speech fixture (SpeechFixture8k) as a WAV file kept in the build folder, so peers that
// play files can send it; empty when espeak-ng or sox is missing. Test programs running side
// by side may both make it: each writes its own file and renames it into place.
inline std::string SpeechFixtureWav() {
#ifdef VANTRO_TEST_CACHE_DIR
    const std::string dir = VANTRO_TEST_CACHE_DIR;
#else
    const std::string dir = "/tmp";
#endif
    // Named by the text, so a changed text never meets an old file.
    const std::string path =
        dir + "/speech-8k-" + std::to_string(std::hash<std::string>()(kSpeechText) % 1000000007u) + ".wav";
    WavAudio cached;
    if (ReadWav(path, &cached) && cached.rate == 8000 && cached.channels == 1 && !cached.samples.empty()) return path;
    const std::vector<int16_t>& speech = SpeechFixture8k();
    if (speech.empty()) return {};
    std::system(("mkdir -p '" + dir + "'").c_str());
    const std::string mine = path + "." + std::to_string(::getpid()) + ".tmp";
    if (!WriteWav(mine, speech, 8000) || std::rename(mine.c_str(), path.c_str()) != 0) {
        std::remove(mine.c_str());
        return {};
    }
    return path;
}

namespace detail {

// The transforms run over seconds of audio in every comparison, and the test programs are built
// without optimisation (under the sanitizers too), where each std::complex operator is a call:
// these two work on the doubles directly and are optimised on their own.
#if defined(__GNUC__) && !defined(__clang__)
#define VTEST_AUDIO_HOT __attribute__((optimize("O2")))
#else
#define VTEST_AUDIO_HOT
#endif

VTEST_AUDIO_HOT inline void Fft(std::vector<std::complex<double>>& a, bool inverse) {
    const size_t n = a.size();
    // A std::complex<double> is its real and imaginary part, in that order.
    double* d = reinterpret_cast<double*>(a.data());
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j)
            for (size_t part = 0; part < 2; ++part) {
                const double t = d[2 * i + part];
                d[2 * i + part] = d[2 * j + part];
                d[2 * j + part] = t;
            }
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = 2 * M_PI / static_cast<double>(len) * (inverse ? 1 : -1);
        const double stepRe = std::cos(angle), stepIm = std::sin(angle);
        const size_t half = len / 2;
        for (size_t i = 0; i < n; i += len) {
            double wRe = 1, wIm = 0;
            for (size_t k = 0; k < half; ++k) {
                double* u = d + 2 * (i + k);
                double* v = d + 2 * (i + k + half);
                const double vRe = v[0] * wRe - v[1] * wIm, vIm = v[0] * wIm + v[1] * wRe;
                v[0] = u[0] - vRe;
                v[1] = u[1] - vIm;
                u[0] += vRe;
                u[1] += vIm;
                const double next = wRe * stepRe - wIm * stepIm;
                wIm = wRe * stepIm + wIm * stepRe;
                wRe = next;
            }
        }
    }
    if (inverse)
        for (size_t i = 0; i < 2 * n; ++i) d[i] /= static_cast<double>(n);
}

// a[i] = conj(a[i]) * b[i]: the cross spectrum of two transforms of the same length.
VTEST_AUDIO_HOT inline void CrossSpectrum(std::vector<std::complex<double>>& a,
                                          const std::vector<std::complex<double>>& b) {
    double* x = reinterpret_cast<double*>(a.data());
    const double* y = reinterpret_cast<const double*>(b.data());
    for (size_t i = 0; i < a.size(); ++i) {
        const double re = x[2 * i], im = -x[2 * i + 1];
        x[2 * i] = re * y[2 * i] - im * y[2 * i + 1];
        x[2 * i + 1] = re * y[2 * i + 1] + im * y[2 * i];
    }
}

#undef VTEST_AUDIO_HOT

// Normalised cross-correlation of ref and test at one lag (test later by lag samples;
// negative: earlier), over the part where both have samples.
inline double CorrelationAt(const std::vector<int16_t>& ref, const std::vector<int16_t>& test, long lag) {
    double xy = 0, xx = 0, yy = 0;
    for (long i = std::max(0L, -lag); i < static_cast<long>(ref.size()) && i + lag < static_cast<long>(test.size());
         ++i) {
        const double x = ref[static_cast<size_t>(i)], y = test[static_cast<size_t>(i + lag)];
        xy += x * y;
        xx += x * x;
        yy += y * y;
    }
    return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0.0;
}

}  // namespace detail

struct Alignment {
    long lag = 0;       // test is later than ref by this many samples (negative: earlier)
    double peak = 0.0;  // normalised cross-correlation at that lag, -1..1
};

// The lag in [minLag, maxLag] where test best matches ref.
inline Alignment Align(const std::vector<int16_t>& ref, const std::vector<int16_t>& test, long minLag, long maxLag) {
    Alignment best;
    if (ref.empty() || test.empty() || minLag > maxLag) return best;
    size_t n = 1;
    while (n < ref.size() + test.size()) n <<= 1;
    std::vector<std::complex<double>> a(n), b(n);
    for (size_t i = 0; i < ref.size(); ++i) a[i] = ref[i];
    for (size_t i = 0; i < test.size(); ++i) b[i] = test[i];
    detail::Fft(a, false);
    detail::Fft(b, false);
    detail::CrossSpectrum(a, b);
    detail::Fft(a, true);
    // The raw correlation finds the place; the normalised one at and around it gives the peak
    // a threshold can be set on (the raw one grows with the overlap).
    double bestRaw = -1e300;
    for (long lag = minLag; lag <= maxLag; ++lag) {
        if (lag >= static_cast<long>(n) || -lag >= static_cast<long>(n)) continue;
        const double raw = a[static_cast<size_t>(lag >= 0 ? lag : static_cast<long>(n) + lag)].real();
        if (raw > bestRaw) {
            bestRaw = raw;
            best.lag = lag;
        }
    }
    best.peak = detail::CorrelationAt(ref, test, best.lag);
    return best;
}

// Segmental SNR (dB) of test against ref with test later by lag (may be negative), in frames
// of frameLen; silent reference frames are left out, each frame clamped to [-10, 35] dB.
inline double SegmentalSnrAt(const std::vector<int16_t>& ref, const std::vector<int16_t>& test, long lag,
                             size_t frameLen = 160, double silenceRms = 100.0) {
    if (lag >= 0) return SegmentalSnr(ref, test, static_cast<int>(lag), frameLen, silenceRms);
    const size_t skip = static_cast<size_t>(-lag);
    if (skip >= ref.size()) return 0.0;
    return SegmentalSnr(std::vector<int16_t>(ref.begin() + static_cast<long>(skip), ref.end()), test, 0, frameLen,
                        silenceRms);
}

// A place where the received audio moved against what was sent: the lag changed between two
// chunks of speech (a jitter buffer dropped or inserted a frame, a speaker ran dry and its
// backlog was partly skipped).
struct AudioSlip {
    size_t at = 0;     // the reference sample where the chunk of the new lag begins
    long lagFrom = 0;  // the lag before, in samples
    long lagTo = 0;    // and after
};

struct AudioMatch {
    Alignment alignment;
    double segmentalSnr = 0.0;  // dB, after the alignment
    // How much of the reference's speech (frames above the silence floor) the test covers
    // after the alignment, 0..1: a recording cut short shows here.
    double coverage = 0.0;
    // Tracking only: where the lag moved, and the reference frames heard as silence there (the
    // speech a slip skipped over); those are left out of the SNR and of the coverage, which
    // judges a recording cut short, and are judged on their own.
    std::vector<AudioSlip> slips;
    size_t framesLostAtSlips = 0;
};

// Aligns test against ref within [minLag, maxLag] and measures it.
inline AudioMatch CompareAudio(const std::vector<int16_t>& ref, const std::vector<int16_t>& test, long minLag,
                               long maxLag, double silenceRms = 100.0) {
    AudioMatch m;
    m.alignment = Align(ref, test, minLag, maxLag);
    m.segmentalSnr = SegmentalSnrAt(ref, test, m.alignment.lag, 160, silenceRms);
    size_t loud = 0, covered = 0;
    for (size_t start = 0; start + 160 <= ref.size(); start += 160) {
        double e = 0;
        for (size_t i = 0; i < 160; ++i) e += double(ref[start + i]) * ref[start + i];
        if (std::sqrt(e / 160) < silenceRms) continue;
        ++loud;
        const long at = static_cast<long>(start) + m.alignment.lag;
        covered += at >= 0 && at + 160 <= static_cast<long>(test.size());
    }
    m.coverage = loud ? static_cast<double>(covered) / static_cast<double>(loud) : 0.0;
    return m;
}

namespace detail {

// Normalised cross-correlation of ref[c0, c1) with test at every lag in [from, to] (index 0 is
// `from`), by FFT; 0 where the test holds nothing.
inline std::vector<double> ChunkCorrelations(const std::vector<int16_t>& ref, const std::vector<int16_t>& test,
                                             size_t c0, size_t c1, long from, long to) {
    const size_t k = c1 - c0, lags = static_cast<size_t>(to - from + 1), m = k + lags - 1;
    size_t n = 1;
    while (n < k + m) n <<= 1;
    std::vector<std::complex<double>> a(n), b(n);
    std::vector<double> squares(m + 1, 0.0);  // running sum of the test's squares over the segment
    double xx = 0;
    for (size_t i = 0; i < k; ++i) {
        a[i] = ref[c0 + i];
        xx += double(ref[c0 + i]) * ref[c0 + i];
    }
    const long segment = static_cast<long>(c0) + from;
    for (size_t i = 0; i < m; ++i) {
        const long j = segment + static_cast<long>(i);
        const double y = j >= 0 && j < static_cast<long>(test.size()) ? test[static_cast<size_t>(j)] : 0.0;
        b[i] = y;
        squares[i + 1] = squares[i] + y * y;
    }
    Fft(a, false);
    Fft(b, false);
    detail::CrossSpectrum(a, b);
    Fft(a, true);
    std::vector<double> out(lags, 0.0);
    for (size_t d = 0; d < lags; ++d) {
        const double yy = squares[d + k] - squares[d];
        out[d] = xx > 0 && yy > 0.5 ? a[d].real() / std::sqrt(xx * yy) : 0.0;
    }
    return out;
}

}  // namespace detail

// Like CompareAudio, for audio that went through a jitter buffer and clocked devices, which may
// drop or insert a frame now and then, or run dry under load and skip part of the backlog: each
// speech chunk of the reference is aligned again within +-drift of the previous chunk's lag (the
// previous lag kept unless another fits clearly better). A change of lag is a slip; the SNR is
// judged between slips: the frames of the chunks beside a slip are measured at whichever of the
// two lags fits them, and those heard as silence at both (the skipped speech) are counted apart
// in framesLostAtSlips (neither in the SNR nor in the coverage). A wrong signal finds no lag to keep: its lag wanders (many slips) or its
// SNR stays low. The alignment reported is the overall one.
inline AudioMatch CompareAudioTracking(const std::vector<int16_t>& ref, const std::vector<int16_t>& test, long minLag,
                                       long maxLag, size_t chunk = 4000, long drift = 4000, double silenceRms = 100.0) {
    // A better fit than the last lag's by this much of normalised correlation moves the lag.
    constexpr double kMoveMargin = 0.05;
    // And it must fit at all: speech the test never heard (sent before the recording began)
    // finds chance likenesses around 0.2, speech through the coarsest codec fits at 0.5 or more.
    constexpr double kLeastFit = 0.35;
    AudioMatch m;
    m.alignment = Align(ref, test, minLag, maxLag);
    const size_t chunks = (ref.size() + chunk - 1) / chunk;
    std::vector<long> lags(chunks, m.alignment.lag);
    std::vector<bool> speech(chunks, false);
    for (size_t c = 0; c < chunks; ++c) {
        const size_t c0 = c * chunk, c1 = std::min(ref.size(), c0 + chunk);
        double energy = 0;
        for (size_t i = c0; i < c1; ++i) energy += double(ref[i]) * ref[i];
        speech[c] = std::sqrt(energy / static_cast<double>(c1 - c0)) >= silenceRms;
    }
    // The chunk of speech that fits the overall alignment best is where the tracking starts, to
    // the end and back to the start: a recording with slips has the overall lag right only in
    // places.
    size_t anchor = 0;
    double anchorFit = -2.0;
    for (size_t c = 0; c < chunks; ++c) {
        if (!speech[c]) continue;
        const size_t c0 = c * chunk, c1 = std::min(ref.size(), c0 + chunk);
        const double fit = detail::ChunkCorrelations(ref, test, c0, c1, m.alignment.lag, m.alignment.lag)[0];
        if (fit > anchorFit) {
            anchorFit = fit;
            anchor = c;
        }
    }
    // The best lag for chunk c near `lag`. A silent chunk keeps the lag, as does one the test does
    // not reach (speech sent before the recording began): every correlation is zero there and
    // the last lag is the one to beat.
    auto track = [&](size_t c, long lag) {
        if (!speech[c]) return lag;
        const size_t c0 = c * chunk, c1 = std::min(ref.size(), c0 + chunk);
        const auto corr = detail::ChunkCorrelations(ref, test, c0, c1, lag - drift, lag + drift);
        const size_t best = static_cast<size_t>(std::max_element(corr.begin(), corr.end()) - corr.begin());
        return corr[best] > kLeastFit && corr[best] > corr[static_cast<size_t>(drift)] + kMoveMargin
                   ? lag - drift + static_cast<long>(best)
                   : lag;
    };
    for (size_t c = anchor; c < chunks; ++c) lags[c] = track(c, c == anchor ? m.alignment.lag : lags[c - 1]);
    for (size_t c = anchor; c-- > 0;) lags[c] = track(c, lags[c + 1]);
    // Slips, between consecutive chunks of speech: the chunk before and the chunk after each.
    std::vector<long> before(chunks, LONG_MIN), after(chunks, LONG_MIN);
    for (size_t c = 0, last = chunks; c < chunks; ++c) {
        if (!speech[c]) continue;
        if (last < chunks && lags[c] != lags[last]) {
            m.slips.push_back({c * chunk, lags[last], lags[c]});
            before[c] = lags[last];
            after[last] = lags[c];
        }
        last = c;
    }
    double snrSum = 0;
    size_t frames = 0, loud = 0, covered = 0;
    for (size_t c = 0; c < chunks; ++c) {
        const size_t c0 = c * chunk, c1 = std::min(ref.size(), c0 + chunk);
        const bool besideSlip = before[c] != LONG_MIN || after[c] != LONG_MIN;
        for (size_t start = c0; start + 160 <= c1; start += 160) {
            double sig = 0;
            for (size_t i = 0; i < 160; ++i) sig += double(ref[start + i]) * ref[start + i];
            if (std::sqrt(sig / 160) < silenceRms) continue;
            ++loud;
            // The fit of this frame at each lag it may have; the best one is measured.
            bool inside = false;
            double noise = 0, heard = 0;
            for (long l : {lags[c], before[c], after[c]}) {
                if (l == LONG_MIN) continue;
                const long at = static_cast<long>(start) + l;
                if (at < 0 || at + 160 > static_cast<long>(test.size())) continue;
                double n = 0, h = 0;
                for (size_t i = 0; i < 160; ++i) {
                    const double y = test[static_cast<size_t>(at) + i];
                    n += (ref[start + i] - y) * (ref[start + i] - y);
                    h += y * y;
                }
                if (!inside || n < noise) {
                    noise = n;
                    heard = h;
                }
                inside = true;
            }
            if (!inside) continue;
            if (besideSlip && std::sqrt(heard / 160) < silenceRms / 4) {
                ++m.framesLostAtSlips;
                --loud;
                continue;
            }
            ++covered;
            const double snr = noise <= 0 ? 35.0 : 10.0 * std::log10(sig / noise);
            snrSum += std::clamp(snr, -10.0, 35.0);
            ++frames;
        }
    }
    m.segmentalSnr = frames ? snrSum / static_cast<double>(frames) : 0.0;
    m.coverage = loud ? static_cast<double>(covered) / static_cast<double>(loud) : 0.0;
    return m;
}

struct DtmfHit {
    char key = 0;
    size_t start = 0;  // first sample of the first block the key was found in
};

// The DTMF keys in a recording, in order. Blocks of 205 samples at 8 kHz (scaled for other
// rates), each starting half a block after the last; a block holds a key when one row and one
// column tone together carry most of its power, each well above the others of its group and
// within 8 dB of each other. A key counts once it holds for two blocks in a row (any tone of
// about 50 ms or more) and again only after a block without it.
inline std::vector<DtmfHit> DetectDtmf(const std::vector<int16_t>& x, int rate = 8000, double minRms = 100.0) {
    static const double kRows[4] = {697, 770, 852, 941};
    static const double kCols[4] = {1209, 1336, 1477, 1633};
    static const char kKeys[4][5] = {"123A", "456B", "789C", "*0#D"};
    const size_t n = static_cast<size_t>(205.0 * rate / 8000.0);
    std::vector<DtmfHit> hits;
    char previous = 0;
    int run = 0;
    size_t runStart = 0;
    for (size_t start = 0; start + n <= x.size(); start += n / 2) {
        const int16_t* block = x.data() + start;
        double meanSquare = 0;
        for (size_t i = 0; i < n; ++i) meanSquare += double(block[i]) * block[i];
        meanSquare /= static_cast<double>(n);
        char key = 0;
        if (std::sqrt(meanSquare) >= minRms) {
            double rows[4], cols[4];
            for (int i = 0; i < 4; ++i) {
                rows[i] = GoertzelPower(block, n, kRows[i], rate);
                cols[i] = GoertzelPower(block, n, kCols[i], rate);
            }
            const int r = static_cast<int>(std::max_element(rows, rows + 4) - rows);
            const int c = static_cast<int>(std::max_element(cols, cols + 4) - cols);
            bool clean = true;
            for (int i = 0; i < 4; ++i)
                clean = clean && (i == r || rows[i] < rows[r] * 0.1) && (i == c || cols[i] < cols[c] * 0.1);
            const double twist = rows[r] > cols[c] ? rows[r] / cols[c] : cols[c] / rows[r];
            // A tone of amplitude A gives A^2/4 here and A^2/2 to the mean square.
            if (clean && twist < 6.3 && rows[r] + cols[c] > 0.35 * meanSquare) key = kKeys[r][c];
        }
        if (key != 0 && key == previous) {
            if (++run == 2) hits.push_back({key, runStart});
        } else {
            run = key != 0 ? 1 : 0;
            runStart = start;
        }
        previous = key;
    }
    return hits;
}

inline std::string DtmfKeys(const std::vector<DtmfHit>& hits) {
    std::string out;
    for (const auto& h : hits) out += h.key;
    return out;
}

}  // namespace vtest
