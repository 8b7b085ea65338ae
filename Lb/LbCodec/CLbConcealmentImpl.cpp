/*
 * Implements loss concealment over a ring buffer of recent good audio. StoreGoodAudio appends the
 * caller's samples to the ring, and Conceal fills a gap by replaying the ring, first whole and
 * then from a point whose sample matches the newest one. Both record the last sample handed out,
 * and the flag Conceal sets makes the next StoreGoodAudio fade its audio from that sample, so the
 * switch between real and concealed audio has no jump.
 */
#include "Lb/LbCodec/CLbConcealmentImpl.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {
// A match this close to the newest sample is good enough to stop searching.
constexpr int32_t kCloseEnough = 10;
}  // namespace

CLbConcealmentImpl::CLbConcealmentImpl(int32_t sampleRate, int32_t milliseconds)
    : m_nLength(0), m_nSampleRate(sampleRate), m_pRing(nullptr), m_nStart(0), m_nCount(0), m_nLastSample(0),
      m_bConcealedLast(0) {
    // 64-bit so the product cannot overflow: 8000 Hz for 100 ms gives 800 samples. Lengths out of
    // range leave 0, and Activate then fails.
    int64_t length = static_cast<int64_t>(sampleRate) * milliseconds / 1000;
    // Ten seconds at 48 kHz is far more history than any concealment looks at.
    if (length > 0 && length <= 480000) m_nLength = static_cast<int32_t>(length);
}

CLbConcealmentImpl::~CLbConcealmentImpl() { Deactivate(); }

int32_t CLbConcealmentImpl::Activate() {
    if (m_nLength <= 0) return 255;
    // Zeroed; only the m_nCount slots from m_nStart count as history.
    m_pRing = new (std::nothrow) int16_t[m_nLength]();
    return m_pRing != nullptr ? 0 : 255;
}

void CLbConcealmentImpl::Deactivate() {
    delete[] m_pRing;
    m_pRing = nullptr;
    m_nCount = 0;
    m_nStart = 0;
}

void CLbConcealmentImpl::BlendBuffer(int16_t previous, int16_t* x, int32_t count) const {
    float weight = 0.99f;
    // The weight drops by 0.01 per sample at 8000 Hz and by half that at 16000 Hz; at 8000 Hz it
    // reaches the 0.01 floor after 98 samples.
    const float step = 0.01f / (static_cast<float>(m_nSampleRate) * 0.000125f);
    float prev = previous;
    for (int32_t i = 0; i < count; ++i) {
        int32_t s = x[i];
        auto y = static_cast<int32_t>(static_cast<float>(s) * (1.0f - weight) + prev * weight);
        int32_t tolerance = std::max(std::abs(5 * s / 100), 30);
        // The first sample the mix already lies within 5 percent (at least 30) of ends the fade,
        // and the samples after it stay untouched.
        if (s - tolerance < y && y < s + tolerance) return;
        x[i] = static_cast<int16_t>(y);
        prev = static_cast<float>(y);
        weight = std::max(weight - step, 0.01f);
    }
}

void CLbConcealmentImpl::BlendRing(int16_t previous, int32_t from, int32_t count) {
    double weight = 0.99;
    const double step = 0.01 / (static_cast<double>(m_nSampleRate) * 0.000125);
    double prev = previous;
    for (int32_t i = 0; i < count; ++i) {
        int16_t& slot = m_pRing[Wrap(from + i)];
        int32_t s = slot;
        auto y = static_cast<int32_t>(static_cast<double>(s) * (1.0 - weight) + prev * weight);
        // No floor here, so samples between -24 and 24 have tolerance 0 and never end the fade.
        int32_t tolerance = std::abs(4 * s / 100);
        if (s - tolerance < y && y < s + tolerance) return;
        slot = static_cast<int16_t>(y);
        prev = y;
        weight = std::max(weight - step, 0.01);
    }
}

void CLbConcealmentImpl::StoreGoodAudio(int16_t* samples, int32_t count) {
    if (m_pRing == nullptr || samples == nullptr || count < 1) return;
    // Only the newest m_nLength samples can be kept.
    const int32_t take = std::min(count, m_nLength);
    const int16_t* newest = samples + (count - take);
    const int32_t insert = Wrap(m_nStart + m_nCount);
    const bool hadHistory = m_nCount > 0;
    // The newest sample already held, which BlendRing fades the new stretch from.
    const int16_t before = hadHistory ? m_pRing[Wrap(insert - 1)] : 0;
    // At most two runs: up to the ring's end, then from its start.
    const int32_t first = std::min(take, m_nLength - insert);
    std::memcpy(m_pRing + insert, newest, static_cast<size_t>(first) * sizeof(int16_t));
    std::memcpy(m_pRing, newest + first, static_cast<size_t>(take - first) * sizeof(int16_t));
    // On overflow the oldest samples are overwritten: with length 800, start 0 and count 700, 200
    // new samples go to 700..799 and 0..99, then start becomes 100 and count 800.
    if (m_nCount + take > m_nLength) {
        m_nStart = Wrap(insert + take);
        m_nCount = m_nLength;
    } else {
        m_nCount += take;
    }
    if (m_bConcealedLast) {
        // The history joins its older part smoothly, and the caller's audio joins what was
        // played in its place.
        if (hadHistory) BlendRing(before, insert, take);
        BlendBuffer(m_nLastSample, samples, count);
    }
    // Read after blending, so it is the value the caller actually plays.
    m_nLastSample = samples[count - 1];
    m_bConcealedLast = 0;
}

void CLbConcealmentImpl::Conceal(int16_t* out, int32_t count) {
    if (out == nullptr || count < 1) return;
    // Without history the gap is silence, and the blending state is left as it was.
    if (m_pRing == nullptr || m_nCount == 0) {
        std::fill(out, out + count, static_cast<int16_t>(0));
        return;
    }
    int32_t remaining = count;
    int16_t* to = out;
    while (remaining > 0) {
        // A gap at least as long as the history gets the whole history, oldest first, as often as
        // it fits.
        if (m_nCount <= remaining) {
            for (int32_t i = 0; i < m_nCount; ++i) to[i] = m_pRing[Wrap(m_nStart + i)];
            to += m_nCount;
            remaining -= m_nCount;
            continue;
        }
        // Continue from the place, at least `remaining` back, whose sample best matches the
        // newest one, so the repeated stretch starts where the history left off.
        const int32_t newest = Wrap(m_nStart + m_nCount - 1);
        const int32_t x = m_pRing[newest];
        // A stretch copied from this start ends just before the newest sample.
        int32_t best = Wrap(newest - remaining);
        int32_t bestDistance = std::abs(x - m_pRing[best]);
        // Example: with 800 samples held and 160 to fill, (min(639, 160) - 1) / 2 = 79 more
        // candidates further back are tried.
        const int32_t tries = (std::min(m_nCount - remaining - 1, count) - 1) / 2;
        for (int32_t k = 1; k <= tries && bestDistance >= kCloseEnough; ++k) {
            int32_t candidate = Wrap(newest - remaining - k);
            int32_t distance = std::abs(x - m_pRing[candidate]);
            if (distance < bestDistance) {
                best = candidate;
                bestDistance = distance;
            }
        }
        for (int32_t i = 0; i < remaining; ++i) to[i] = m_pRing[Wrap(best + i)];
        remaining = 0;
    }
    // The ring is not changed, so each Conceal starts again from the same newest sample.
    BlendBuffer(m_nLastSample, out, count);
    m_nLastSample = out[count - 1];
    m_bConcealedLast = 1;
}

ILbConcealment* LbCreateConcealment(int32_t sampleRate, int32_t milliseconds) {
    auto* concealment = new (std::nothrow) CLbConcealmentImpl(sampleRate, milliseconds);
    if (concealment == nullptr) return nullptr;
    // Deactivate frees a partly made ring before Release drops the only reference.
    if (concealment->Activate() != 0) {
        concealment->Deactivate();
        concealment->Release();
        return nullptr;
    }
    return concealment;
}
