/*
 * Packs a TCelpFrame into kCelpFrameBytes bytes and unpacks it again with the same field order and
 * widths. The order is ten LSP indices, then for each subframe the delay, pitch gain, codeword and
 * codebook gain. Pack and unpack must stay in step.
 */
#include "codecs/celp/CelpCodec.h"

#include <cstring>

namespace {

// Row lengths in the encoder's LSP table are 2 to these powers: 8 or 16 levels.
constexpr int kLspBits[kCelpOrder] = {3, 4, 4, 4, 4, 3, 3, 3, 3, 3};

// Fields go in least significant bit first; stream bit i is bit i mod 8 of byte i / 8.
class BitWriter {
public:
    explicit BitWriter(uint8_t* out) : m_out(out) { std::memset(out, 0, kCelpFrameBytes); }
    void Put(int value, int width) {
        for (int b = 0; b < width; ++b, ++m_pos)
            if ((value >> b) & 1) m_out[m_pos / 8] |= static_cast<uint8_t>(1u << (m_pos % 8));
    }

private:
    uint8_t* m_out;
    int m_pos = 0;
};

class BitReader {
public:
    explicit BitReader(const uint8_t* in) : m_in(in) {}
    int Get(int width) {
        int v = 0;
        for (int b = 0; b < width; ++b, ++m_pos) v |= ((m_in[m_pos / 8] >> (m_pos % 8)) & 1) << b;
        return v;
    }

private:
    const uint8_t* m_in;
    int m_pos = 0;
};

}  // namespace

void CelpPackFrame(const TCelpFrame& f, uint8_t out[kCelpFrameBytes]) {
    BitWriter w(out);
    for (int i = 0; i < kCelpOrder; ++i) w.Put(f.lsp[i], kLspBits[i]);
    for (int s = 0; s < 4; ++s) {
        w.Put(f.delay[s], s % 2 == 0 ? 8 : 5);
        w.Put(f.pitchGain[s], 5);
        // Codewords run from 1 to 256 and are stored from 0 to 255, so they fit in 8 bits.
        w.Put(f.codeword[s] - 1, 8);
        w.Put(f.codebookGain[s], 5);
    }
}

void CelpUnpackFrame(const uint8_t in[kCelpFrameBytes], TCelpFrame& f) {
    BitReader r(in);
    for (int i = 0; i < kCelpOrder; ++i) f.lsp[i] = r.Get(kLspBits[i]);
    for (int s = 0; s < 4; ++s) {
        f.delay[s] = r.Get(s % 2 == 0 ? 8 : 5);
        f.pitchGain[s] = r.Get(5);
        f.codeword[s] = r.Get(8) + 1;
        f.codebookGain[s] = r.Get(5);
    }
}
