#include "SIPClient/services/http/CQspJPGReader.h"

#include <immintrin.h>

#include <cmath>
#include <cstring>
#include <new>

#include "Lb/LbUtils/LbUtilsHelpers.h"

namespace {

// Natural-order index of each zigzag position.
constexpr uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                                 41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                                 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Row and column scale factors of the AAN IDCT, folded into the quantization tables.
constexpr float kAANScale[8] = {1.0f, 1.3870399f, 1.3065630f, 1.1758755f, 1.0f, 0.78569496f, 0.54119611f, 0.27589938f};

constexpr int kLookBits = 9;

// Colour conversion and clamping tables, the same for every decode: built once. The colour terms
// are rounded to the nearest integer (as JFIF's real-valued formulas are best approximated).
struct STColourTables {
    int16_t crToR[256];
    int16_t cbToB[256];
    int16_t g[256 * 256];  // addressed by Cr * 256 + Cb
    // Addressed from -256 to 1151 through `clamp` (= storage + 256): -256..-1 give 0, 0..255 the
    // value, 256..639 give 255, 640..1023 give 0 and 1024..1151 give 0..127. A colour sum lands
    // in -256..639; the IDCT reads 128 further on, which adds the level shift and folds a
    // 10-bit wrapped value back into range.
    uint8_t storage[1408];
    const uint8_t* clamp;

    STColourTables() {
        for (int i = 0; i < 256; ++i) {
            crToR[i] = static_cast<int16_t>(std::lround((i - 128) * 1.402));
            cbToB[i] = static_cast<int16_t>(std::lround((i - 128) * 1.772));
        }
        for (int cr = 0; cr < 256; ++cr)
            for (int cb = 0; cb < 256; ++cb)
                g[cr * 256 + cb] = static_cast<int16_t>(std::lround((cb - 128) * -0.34414 - (cr - 128) * 0.71414));
        for (int i = 0; i < 1408; ++i) {
            int v = i - 256;
            uint8_t out;
            if (v < 0) out = 0;
            else if (v < 256) out = static_cast<uint8_t>(v);
            else if (v < 640) out = 255;
            else if (v < 1024) out = 0;
            else out = static_cast<uint8_t>(v - 1024);
            storage[i] = out;
        }
        clamp = storage + 256;
    }
};

const STColourTables& ColourTables() {
    static const STColourTables tables;
    return tables;
}

uint32_t ReadWord(const uint8_t* p) { return (static_cast<uint32_t>(p[0]) << 8) | p[1]; }

// One IDCT output (8 times the sample, level shift not yet added) as an 8-bit sample: rounded,
// descaled, wrapped to 10 bits and clamped. Rounding takes the floor of v / 8 + 1/2 (truncating
// v first would round negative fractions the other way). Hostile coefficients can push v far
// out of range; such a block is garbage either way, but the conversion must stay defined.
constexpr float kSampleBias = 16384.0f;  // keeps the sum positive, so the cast floors

inline uint8_t Sample(float v, const uint8_t* clamp) {
    v = v < -kSampleBias ? -kSampleBias : (v > kSampleBias ? kSampleBias : v);
    return clamp[128 + (((static_cast<int>(v + (4.0f + kSampleBias)) - static_cast<int>(kSampleBias)) >> 3) & 0x3FF)];
}

// One pass of the scaled floating-point AAN (Arai, Agui, Nakajima) inverse DCT on eight
// inputs, in place; T is float or a vector of floats (four columns or rows at once).
template <class T>
inline void AAN8(T* v, T c1414, T c1847, T c1082, T c2613) {
    T tmp0 = v[0], tmp1 = v[2], tmp2 = v[4], tmp3 = v[6];
    T tmp10 = tmp0 + tmp2, tmp11 = tmp0 - tmp2;
    T tmp13 = tmp1 + tmp3, tmp12 = (tmp1 - tmp3) * c1414 - tmp13;
    tmp0 = tmp10 + tmp13;
    tmp3 = tmp10 - tmp13;
    tmp1 = tmp11 + tmp12;
    tmp2 = tmp11 - tmp12;
    T z13 = v[5] + v[3], z10 = v[5] - v[3], z11 = v[1] + v[7], z12 = v[1] - v[7];
    T tmp7 = z11 + z13;
    tmp11 = (z11 - z13) * c1414;
    T z5 = (z10 + z12) * c1847;
    tmp10 = c1082 * z12 - z5;
    tmp12 = z5 - c2613 * z10;
    T tmp6 = tmp12 - tmp7;
    T tmp5 = tmp11 - tmp6;
    T tmp4 = tmp10 + tmp5;
    v[0] = tmp0 + tmp7;
    v[7] = tmp0 - tmp7;
    v[1] = tmp1 + tmp6;
    v[6] = tmp1 - tmp6;
    v[2] = tmp2 + tmp5;
    v[5] = tmp2 - tmp5;
    v[4] = tmp3 + tmp4;
    v[3] = tmp3 - tmp4;
}

// The inverse DCT of a block of coefficients (natural order), dequantized on the way in (each
// coefficient times its table entry), into 64 samples: columns first, then rows, four at a
// time. Every output is rounded, descaled and clamped as Sample() does.
void InverseDCT(const int16_t* coefficients, const float* quant, uint8_t* out) {
    const __m128 c1414 = _mm_set1_ps(1.414213562f), c1847 = _mm_set1_ps(1.847759065f);
    const __m128 c1082 = _mm_set1_ps(1.082392200f), c2613 = _mm_set1_ps(2.613125930f);
    alignas(16) float ws[64];
    for (int half = 0; half < 2; ++half) {
        __m128 v[8];
        for (int k = 0; k < 8; ++k) {
            const __m128i words = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(coefficients + k * 8 + half * 4));
            const __m128i ints = _mm_srai_epi32(_mm_unpacklo_epi16(words, words), 16);
            v[k] = _mm_mul_ps(_mm_cvtepi32_ps(ints), _mm_loadu_ps(quant + k * 8 + half * 4));
        }
        AAN8(v, c1414, c1847, c1082, c2613);
        for (int k = 0; k < 8; ++k) _mm_store_ps(ws + k * 8 + half * 4, v[k]);
    }
    // Transposed, so the row pass also works down columns.
    alignas(16) float wt[64];
    for (int qr = 0; qr < 2; ++qr)
        for (int qc = 0; qc < 2; ++qc) {
            __m128 r0 = _mm_load_ps(ws + (qr * 4 + 0) * 8 + qc * 4), r1 = _mm_load_ps(ws + (qr * 4 + 1) * 8 + qc * 4);
            __m128 r2 = _mm_load_ps(ws + (qr * 4 + 2) * 8 + qc * 4), r3 = _mm_load_ps(ws + (qr * 4 + 3) * 8 + qc * 4);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            _mm_store_ps(wt + (qc * 4 + 0) * 8 + qr * 4, r0);
            _mm_store_ps(wt + (qc * 4 + 1) * 8 + qr * 4, r1);
            _mm_store_ps(wt + (qc * 4 + 2) * 8 + qr * 4, r2);
            _mm_store_ps(wt + (qc * 4 + 3) * 8 + qr * 4, r3);
        }
    // The clamp table in vector form: a 10-bit wrapped value, sign-extended, plus the level shift
    // of 128, saturated to 0..255, is what the table holds at 128 past its start.
    const __m128 low = _mm_set1_ps(-kSampleBias), high = _mm_set1_ps(kSampleBias);
    const __m128 offset = _mm_set1_ps(4.0f + kSampleBias);
    const __m128i bias = _mm_set1_epi32(static_cast<int>(kSampleBias)), shift = _mm_set1_epi32(128);
    for (int half = 0; half < 2; ++half) {
        __m128 v[8];
        for (int k = 0; k < 8; ++k) v[k] = _mm_load_ps(wt + k * 8 + half * 4);
        AAN8(v, c1414, c1847, c1082, c2613);
        // v[k] holds column k of rows half * 4 .. half * 4 + 3.
        __m128 samples[8];
        for (int k = 0; k < 8; ++k) {
            const __m128 clamped = _mm_min_ps(_mm_max_ps(v[k], low), high);
            __m128i value = _mm_sub_epi32(_mm_cvttps_epi32(_mm_add_ps(clamped, offset)), bias);
            value = _mm_srai_epi32(_mm_slli_epi32(_mm_srai_epi32(value, 3), 22), 22);
            samples[k] = _mm_castsi128_ps(_mm_add_epi32(value, shift));
        }
        _MM_TRANSPOSE4_PS(samples[0], samples[1], samples[2], samples[3]);
        _MM_TRANSPOSE4_PS(samples[4], samples[5], samples[6], samples[7]);
        for (int i = 0; i < 4; ++i) {
            const __m128i words = _mm_packs_epi32(_mm_castps_si128(samples[i]), _mm_castps_si128(samples[4 + i]));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + (half * 4 + i) * 8), _mm_packus_epi16(words, words));
        }
    }
}

}  // namespace

// One Huffman table (T.81 Annex C and F.2.2.3), with a lookup of the codes up to kLookBits long.
struct CQspJPGReader::STHuffTable {
    int32_t minCode[17] = {};
    int32_t maxCode[17] = {};  // -1 for a length without codes
    int32_t valPtr[17] = {};
    uint8_t symbols[256] = {};
    uint16_t look[1 << kLookBits] = {};  // (length << 8) | symbol; 0 = longer code or none
    // AC tables: a code and its value bits that fit in kLookBits together, decoded at once.
    struct STFastAC {
        int16_t value;
        uint8_t run;
        uint8_t length;  // code and value bits; 0 = not such a case
    } fastAC[1 << kLookBits] = {};
};

CQspJPGReader::CQspJPGReader(const uint8_t* data, uint32_t length) {
    if (data == nullptr || length == 0) {
        Fail("No JPG image was specified.");
        return;
    }
    m_pData = static_cast<uint8_t*>(LbHeapAlloc(static_cast<size_t>(length) + 4));
    m_pDCTables = new (std::nothrow) STHuffTable[4];
    m_pACTables = new (std::nothrow) STHuffTable[4];
    if (m_pData == nullptr || m_pDCTables == nullptr || m_pACTables == nullptr) {
        Fail("Not enough memory for storing the JPEG image");
        return;
    }
    std::memcpy(m_pData, data, length);
    m_nLength = length;
    if (Decode()) {
        m_bDecoded = true;
    } else {
        delete m_pImage;
        m_pImage = nullptr;
    }
}

CQspJPGReader::~CQspJPGReader() {
    LbHeapFree(&m_pData);
    delete[] m_pDCTables;
    delete[] m_pACTables;
    delete m_pImage;
}

CQspPixelBlock* CQspJPGReader::TakeBitmap() {
    CQspPixelBlock* image = m_pImage;
    m_pImage = nullptr;
    return image;
}

uint8_t* CQspJPGReader::TakePixels(uint32_t* size) {
    if (size != nullptr) *size = 0;
    if (m_pImage == nullptr) return nullptr;
    const size_t rowBytes = static_cast<size_t>(m_nWidth) * 4;
    auto* pixels = static_cast<uint8_t*>(LbHeapAlloc(rowBytes * m_nHeight));
    if (pixels == nullptr) return nullptr;
    for (uint32_t y = 0; y < m_nHeight; ++y)
        std::memcpy(pixels + rowBytes * (m_nHeight - 1 - y), m_pImage->GetRow(y), rowBytes);
    if (size != nullptr) *size = static_cast<uint32_t>(rowBytes * m_nHeight);
    return pixels;
}

bool CQspJPGReader::Fail(const char* text) {
    std::strncpy(m_szError, text, sizeof(m_szError) - 1);
    return false;
}

// Bytes beyond the data read as 0, so the fixed-offset header checks need no length test.
uint8_t CQspJPGReader::ByteAt(uint32_t position) const { return position < m_nLength ? m_pData[position] : 0; }

bool CQspJPGReader::Decode() {
    if (!CheckHeader()) return false;
    bool sawScan = false, sawFrame = false;
    if (!ScanMarkers(&sawScan, &sawFrame)) return false;
    if (!sawScan) return Fail("Invalid JPG file. No SOS marker found.");
    if (!sawFrame) return Fail("Progressive JPEGs not supported");
    for (const STComponent& c : m_Components) {
        if (!c.inFrame || !c.inScan) return Fail("Only YCbCr format supported");
        if (!m_bQuantDefined[c.quant] || !m_bDCDefined[c.dc] || !m_bACDefined[c.ac])
            return Fail("Invalid JPG file. A table the image uses is missing.");
    }
    if (!CheckSampling()) return false;
    return DecodeImage();
}

bool CQspJPGReader::CheckHeader() {
    if (ByteAt(0) != 0xFF || ByteAt(1) != 0xD8) return Fail("Not a JPG file ?");
    if (ByteAt(2) != 0xFF || ByteAt(3) != 0xE0 || ByteAt(6) != 'J' || ByteAt(7) != 'F' || ByteAt(8) != 'I' ||
        ByteAt(9) != 'F' || ByteAt(10) != 0)
        return Fail("Invalid JPG file.");
    (void)ColourTables();
    if (ByteAt(11) != 1) return Fail("JFIF version not supported");
    if (ByteAt(18) != 0 || ByteAt(19) != 0) return Fail(" Cannot process JFIF thumbnailed files");
    if (m_nLength < 21) return Fail("Invalid JPG file. No SOS marker found.");
    return true;
}

// Reads the segments from byte 20 (behind the fixed JFIF header) up to the scan header.
bool CQspJPGReader::ScanMarkers(bool* sawScan, bool* sawFrame) {
    uint32_t pos = 20;
    while (pos < m_nLength) {
        if (m_pData[pos] != 0xFF) {
            ++pos;
            continue;
        }
        // Any number of fill bytes may stand before a marker.
        while (pos + 1 < m_nLength && m_pData[pos + 1] == 0xFF) ++pos;
        if (pos + 1 >= m_nLength) break;
        const uint8_t marker = m_pData[pos + 1];
        pos += 2;
        // Markers without a segment.
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9)) continue;
        if (pos + 2 > m_nLength) return Fail("Invalid JPG file. A segment runs past the end of the data.");
        const uint32_t length = ReadWord(m_pData + pos);
        if (length < 2 || pos + length > m_nLength)
            return Fail("Invalid JPG file. A segment runs past the end of the data.");
        switch (marker) {
        case 0xC0:
            if (!ReadFrame(pos + 2, length - 2)) return false;
            *sawFrame = true;
            break;
        case 0xC4:
            if (!ReadHuffmanTables(pos + 2, length - 2)) return false;
            break;
        case 0xDA:
            if (!ReadScan(pos + 2, length - 2)) return false;
            *sawScan = true;
            m_nScanStart = pos + length;
            return true;
        case 0xDB:
            if (!ReadQuantTables(pos + 2, length - 2)) return false;
            break;
        case 0xDD:
            if (length < 4) return Fail("Invalid JPG file. A segment runs past the end of the data.");
            m_nRestartInterval = ReadWord(m_pData + pos + 2);
            break;
        case 0xC2:
        case 0xC6:
        case 0xCA:
        case 0xCE:
            return Fail("Progressive JPEGs not supported");
        case 0xC9:
        case 0xCB:
        case 0xCC:
        case 0xCD:
        case 0xCF:
            return Fail("Arithmetic-coded JPEGs not supported");
        case 0xC1:
        case 0xC3:
        case 0xC5:
        case 0xC7:
            // Extended (often 12-bit), lossless and hierarchical frames.
            return Fail("Only baseline JPEGs supported");
        default:
            break;  // application data, comments and the like
        }
        pos += length;
    }
    return true;
}

bool CQspJPGReader::ReadFrame(uint32_t pos, uint32_t length) {
    if (length < 6) return Fail("Invalid JPG file. A segment runs past the end of the data.");
    if (m_pData[pos] != 8) return Fail("Only 8 bit precision supported");
    m_nHeight = ReadWord(m_pData + pos + 1);
    m_nWidth = ReadWord(m_pData + pos + 3);
    if (m_pData[pos + 5] != 3) return Fail("Only truecolor JPGS supported");
    if (length < 6 + 9) return Fail("Invalid JPG file. A segment runs past the end of the data.");
    if (m_nWidth == 0 || m_nHeight == 0) return Fail("Invalid JPG file. The image has no pixels.");
    if (m_nWidth > kMaxSide || m_nHeight > kMaxSide) return Fail("JPG images above 4096 x 4096 pixels not supported");
    for (STComponent& c : m_Components) c.inFrame = false;
    for (int i = 0; i < 3; ++i) {
        const uint8_t* p = m_pData + pos + 6 + i * 3;
        if (p[0] == 0 || p[0] > 3) return Fail("Only YCbCr format supported");
        STComponent& c = m_Components[p[0] - 1];
        if (c.inFrame) return Fail("Only YCbCr format supported");
        c.inFrame = true;
        c.h = p[1] >> 4;
        c.v = p[1] & 15;
        c.quant = p[2];
        if (c.quant > 3) return Fail("Invalid JPG file. Table number above 3.");
    }
    return true;
}

bool CQspJPGReader::ReadHuffmanTables(uint32_t pos, uint32_t length) {
    const uint32_t end = pos + length;
    while (pos < end) {
        if (end - pos < 17) return Fail("Invalid JPG file. A segment runs past the end of the data.");
        const uint8_t classAndNumber = m_pData[pos];
        if ((classAndNumber & 15) > 3 || (classAndNumber >> 4) > 1)
            return Fail("Invalid JPG file. Table number above 3.");
        STHuffTable& table =
            (classAndNumber & 0x10) ? m_pACTables[classAndNumber & 15] : m_pDCTables[classAndNumber & 15];
        const uint8_t* counts = m_pData + pos + 1;
        uint32_t total = 0;
        for (int i = 0; i < 16; ++i) total += counts[i];
        if (total > 256 || end - pos - 17 < total)
            return Fail("Invalid JPG file. A segment runs past the end of the data.");
        table = STHuffTable();
        ((classAndNumber & 0x10) ? m_bACDefined : m_bDCDefined)[classAndNumber & 15] = true;
        std::memcpy(table.symbols, m_pData + pos + 17, total);
        int32_t code = 0;
        int32_t index = 0;
        for (int len = 1; len <= 16; ++len) {
            const int32_t count = counts[len - 1];
            table.valPtr[len] = index;
            table.minCode[len] = code;
            table.maxCode[len] = count ? code + count - 1 : -1;
            // Codes of a length must fit in that many bits.
            if (count && code + count > (1 << len)) return Fail("Invalid JPG file. Bad Huffman table.");
            if (len <= kLookBits)
                for (int32_t n = 0; n < count; ++n) {
                    const int shift = kLookBits - len;
                    const int32_t first = (code + n) << shift;
                    const uint16_t entry = static_cast<uint16_t>((len << 8) | table.symbols[index + n]);
                    for (int32_t fill = 0; fill < (1 << shift); ++fill) table.look[first + fill] = entry;
                    const int size = table.symbols[index + n] & 15;
                    if ((classAndNumber & 0x10) && size != 0 && size <= 10 && len + size <= kLookBits)
                        for (int32_t fill = 0; fill < (1 << shift); ++fill) {
                            int value = (fill >> (shift - size)) & ((1 << size) - 1);
                            if (value < (1 << (size - 1))) value -= (1 << size) - 1;
                            table.fastAC[first + fill] = {static_cast<int16_t>(value),
                                                          static_cast<uint8_t>(table.symbols[index + n] >> 4),
                                                          static_cast<uint8_t>(len + size)};
                        }
                }
            index += count;
            code = (code + count) << 1;
        }
        pos += 17 + total;
    }
    return true;
}

bool CQspJPGReader::ReadScan(uint32_t pos, uint32_t length) {
    if (length < 1) return Fail("Invalid SOS marker");
    if (m_pData[pos] != 3) return Fail("Invalid SOS marker");
    if (length < 1 + 6 + 3) return Fail("Invalid JPG file. A segment runs past the end of the data.");
    for (STComponent& c : m_Components) c.inScan = false;
    for (int i = 0; i < 3; ++i) {
        const uint8_t* p = m_pData + pos + 1 + i * 2;
        if (p[0] == 0 || p[0] > 3) return Fail("Only YCbCr format supported");
        STComponent& c = m_Components[p[0] - 1];
        if (c.inScan) return Fail("Invalid SOS marker");
        c.inScan = true;
        c.dc = p[1] >> 4;
        c.ac = p[1] & 15;
        if (c.dc > 3 || c.ac > 3) return Fail("Invalid JPG file. Table number above 3.");
    }
    return true;
}

bool CQspJPGReader::ReadQuantTables(uint32_t pos, uint32_t length) {
    const uint32_t end = pos + length;
    while (pos < end) {
        const uint8_t precisionAndNumber = m_pData[pos];
        if (precisionAndNumber > 15) return Fail("16 bit quantization table not supported");
        if (precisionAndNumber > 3) return Fail("Invalid JPG file. Table number above 3.");
        if (end - pos < 65) return Fail("Invalid JPG file. A segment runs past the end of the data.");
        float* table = m_Quant[precisionAndNumber];
        m_bQuantDefined[precisionAndNumber] = true;
        for (int k = 0; k < 64; ++k) {
            const int natural = kZigzag[k];
            table[natural] = m_pData[pos + 1 + k] * kAANScale[natural >> 3] * kAANScale[natural & 7];
        }
        pos += 65;
    }
    return true;
}

bool CQspJPGReader::CheckSampling() {
    const STComponent& y = m_Components[0];
    const STComponent& cb = m_Components[1];
    const STComponent& cr = m_Components[2];
    if (cb.h > y.h || cr.h > y.h)
        return Fail("Horizontal sampling factor for Y should be >= sampling factor for Cb,Cr");
    if (cb.v > y.v || cr.v > y.v) return Fail("Vertical sampling factor for Y should be >= sampling factor for Cb,Cr");
    if (cb.h >= 2 || cb.v >= 2) return Fail("Cb sampling factors should be = 1");
    if (cr.h >= 2 || cr.v >= 2) return Fail("Cr sampling factors should be = 1");
    if (cb.h == 0 || cb.v == 0 || cr.h == 0 || cr.v == 0 || y.h == 0 || y.v == 0 || y.h > 2 || y.v > 2)
        return Fail("Only Y sampling factors of 1 and 2 supported");
    return true;
}

bool CQspJPGReader::DecodeImage() {
    const uint32_t mcuWidth = 8u * m_Components[0].h;
    const uint32_t mcuHeight = 8u * m_Components[0].v;
    const uint32_t paddedWidth = (m_nWidth + mcuWidth - 1) / mcuWidth * mcuWidth;
    const uint32_t paddedHeight = (m_nHeight + mcuHeight - 1) / mcuHeight * mcuHeight;
    CQspPixelBlock* padded = CQspPixelBlock::Create(paddedWidth, paddedHeight);
    if (padded == nullptr) return Fail("Not enough memory for storing the JPEG image");
    bool ok;
    const uint8_t h = m_Components[0].h, v = m_Components[0].v;
    if (h == 1 && v == 1) ok = DecodeMCUs<1, 1>(padded);
    else if (h == 2 && v == 2) ok = DecodeMCUs<2, 2>(padded);
    else if (h == 2) ok = DecodeMCUs<2, 1>(padded);
    else ok = DecodeMCUs<1, 2>(padded);
    if (!ok) {
        delete padded;
        return false;
    }
    if (paddedWidth == m_nWidth && paddedHeight == m_nHeight) {
        m_pImage = padded;
        return true;
    }
    CQspPixelBlock* cropped = CQspPixelBlock::Create(m_nWidth, m_nHeight);
    if (cropped == nullptr) {
        delete padded;
        return Fail("Not enough memory for storing the JPEG image");
    }
    for (uint32_t y = 0; y < m_nHeight; ++y) std::memcpy(cropped->GetRow(y), padded->GetRow(y), m_nWidth * 4u);
    delete padded;
    m_pImage = cropped;
    return true;
}

template <int H, int V>
bool CQspJPGReader::DecodeMCUs(CQspPixelBlock* image) {
    const STColourTables& t = ColourTables();
    const uint32_t mcusAcross = image->GetWidth() / (8 * H);
    const uint32_t mcusDown = image->GetHeight() / (8 * V);
    alignas(16) uint8_t luma[4][64];
    alignas(16) uint8_t cb[64];
    alignas(16) uint8_t cr[64];
    StartBits();
    uint32_t count = 0;
    for (uint32_t my = 0; my < mcusDown; ++my) {
        for (uint32_t mx = 0; mx < mcusAcross; ++mx) {
            for (int b = 0; b < H * V; ++b)
                if (!DecodeBlock(m_Components[0], &m_nPredictors[0], luma[b])) return false;
            if (!DecodeBlock(m_Components[1], &m_nPredictors[1], cb)) return false;
            if (!DecodeBlock(m_Components[2], &m_nPredictors[2], cr)) return false;
            if (RanPastData()) return Fail("Invalid JPG file. The image data ends early.");
            // The colour terms of the 64 chroma samples, looked up once each. Luma plus a term lies
            // in -256..639, where the clamp table gives what saturating to 0..255 gives, so eight
            // pixels at a time are added and saturated in vector registers.
            alignas(16) int16_t blueTerm[64], greenTerm[64], redTerm[64];
            for (int i = 0; i < 64; ++i) {
                blueTerm[i] = t.cbToB[cb[i]];
                greenTerm[i] = t.g[cr[i] * 256 + cb[i]];
                redTerm[i] = t.crToR[cr[i]];
            }
            uint32_t* origin = image->GetRow(my * 8 * V) + mx * 8 * H;
            const size_t stride = image->GetWidth();
            for (int r = 0; r < 8 * V; ++r) {
                const int chromaRow = (r / V) * 8;
                uint32_t* out = origin + r * stride;
                for (int part = 0; part < H; ++part) {
                    const int first = chromaRow + part * (8 / H);  // chroma sample of the part's first pixel
                    __m128i tb, tg, tr;
                    if (H == 1) {
                        tb = _mm_load_si128(reinterpret_cast<const __m128i*>(blueTerm + first));
                        tg = _mm_load_si128(reinterpret_cast<const __m128i*>(greenTerm + first));
                        tr = _mm_load_si128(reinterpret_cast<const __m128i*>(redTerm + first));
                    } else {
                        // Each of four samples serves two neighbouring pixels.
                        tb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(blueTerm + first));
                        tg = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(greenTerm + first));
                        tr = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(redTerm + first));
                        tb = _mm_unpacklo_epi16(tb, tb);
                        tg = _mm_unpacklo_epi16(tg, tg);
                        tr = _mm_unpacklo_epi16(tr, tr);
                    }
                    const __m128i zero = _mm_setzero_si128();
                    const __m128i y = _mm_unpacklo_epi8(
                        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(luma[(r >> 3) * H + part] + (r & 7) * 8)),
                        zero);
                    const __m128i blue = _mm_packus_epi16(_mm_add_epi16(y, tb), zero);
                    const __m128i green = _mm_packus_epi16(_mm_add_epi16(y, tg), zero);
                    const __m128i red = _mm_packus_epi16(_mm_add_epi16(y, tr), zero);
                    const __m128i blueGreen = _mm_unpacklo_epi8(blue, green);
                    const __m128i redZero = _mm_unpacklo_epi8(red, zero);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + part * 8),
                                     _mm_unpacklo_epi16(blueGreen, redZero));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + part * 8 + 4),
                                     _mm_unpackhi_epi16(blueGreen, redZero));
                }
            }
            ++count;
            if (m_nRestartInterval != 0 && count % m_nRestartInterval == 0) Restart();
        }
    }
    return true;
}

// The codes up to kLookBits long come from one table lookup; longer ones (rare) are searched.
inline int CQspJPGReader::DecodeSymbol(const STHuffTable& table) {
    const uint32_t entry = table.look[(m_nAcc >> (m_nBits - kLookBits)) & ((1u << kLookBits) - 1)];
    if (entry != 0) {
        m_nBits -= static_cast<int>(entry >> 8);
        return static_cast<int>(entry & 0xFF);
    }
    return DecodeLongSymbol(table);
}

int CQspJPGReader::DecodeLongSymbol(const STHuffTable& table) {
    const int32_t window = static_cast<int32_t>((m_nAcc >> (m_nBits - 16)) & 0xFFFF);
    for (int len = kLookBits + 1; len <= 16; ++len) {
        const int32_t code = window >> (16 - len);
        if (code <= table.maxCode[len] && code >= table.minCode[len]) {
            m_nBits -= len;
            return table.symbols[(table.valPtr[len] + code - table.minCode[len]) & 0xFF];
        }
    }
    // Without a code, nothing is consumed: looking into the 1 bits past the data is already
    // reading past it.
    if (m_nBits - 16 < m_nStallBits) m_bReadPastData = true;
    return -1;
}

// T.81 F.2.2.1: `size` bits as a signed value; the caller made sure they are in the accumulator.
inline int CQspJPGReader::ReceiveExtend(int size) {
    m_nBits -= size;
    int value = static_cast<int>((m_nAcc >> m_nBits) & ((1u << size) - 1));
    if (value < (1 << (size - 1))) value -= (1 << size) - 1;
    return value;
}

// T.81 F.2.2: one block's coefficients, dequantized, through the IDCT into 64 samples.
bool CQspJPGReader::DecodeBlock(STComponent& component, int16_t* predictor, uint8_t* out) {
    alignas(16) int16_t block[64];
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 64; i += 8) _mm_store_si128(reinterpret_cast<__m128i*>(block + i), zero);
    const float* quant = m_Quant[component.quant];
    if (m_nBits < 32) Refill();
    const int dcSymbol = DecodeSymbol(m_pDCTables[component.dc]);
    int dc = 0;
    if (dcSymbol >= 0) {
        if (dcSymbol > 11) return Fail("Invalid JPG file. Bad DC code.");
        dc = *predictor + (dcSymbol ? ReceiveExtend(dcSymbol) : 0);
        *predictor = static_cast<int16_t>(dc);
        dc = *predictor;
    }
    block[0] = static_cast<int16_t>(dc);
    bool acOnly = false;
    const STHuffTable& ac = m_pACTables[component.ac];
    // The bit reader in registers for the coefficient loop; written back around a refill.
    uint64_t acc = m_nAcc;
    int bits = m_nBits;
    for (int k = 1; k <= 63;) {
        if (bits < 32) {
            m_nBits = bits;
            Refill();
            acc = m_nAcc;
            bits = m_nBits;
        }
        const uint32_t peek = static_cast<uint32_t>(acc >> (bits - kLookBits)) & ((1u << kLookBits) - 1);
        const STHuffTable::STFastAC fast = ac.fastAC[peek];
        if (fast.length != 0) {
            bits -= fast.length;
            k += fast.run;
            if (k <= 63) {
                block[kZigzag[k]] = fast.value;
                acOnly = true;
            }
            ++k;
            continue;
        }
        int symbol;
        const uint32_t entry = ac.look[peek];
        if (entry != 0) {
            bits -= static_cast<int>(entry >> 8);
            symbol = static_cast<int>(entry & 0xFF);
        } else {
            m_nBits = bits;
            symbol = DecodeLongSymbol(ac);
            bits = m_nBits;
        }
        if (symbol < 0) {
            ++k;
            continue;
        }
        const int run = symbol >> 4, size = symbol & 15;
        if (size != 0) {
            if (size > 10) return Fail("Invalid JPG file. Bad AC code.");
            k += run;
            bits -= size;
            int value = static_cast<int>((acc >> bits) & ((1u << size) - 1));
            if (value < (1 << (size - 1))) value -= (1 << size) - 1;
            if (k <= 63) {
                block[kZigzag[k]] = static_cast<int16_t>(value);
                acOnly = true;
            }
            ++k;
        } else if (run == 0) {
            break;
        } else if (run == 15) {
            k += 16;
        } else {
            // Undefined in a baseline stream; read from a marker it would never end the block.
            return Fail("Invalid JPG file. Bad AC code.");
        }
    }
    m_nBits = bits;
    if (!acOnly) {
        // Every output of a block with only a DC term is the same.
        const uint8_t sample = Sample(block[0] * quant[0], ColourTables().clamp);
        std::memset(out, sample, 64);
        return true;
    }
    InverseDCT(block, quant, out);
    return true;
}

void CQspJPGReader::StartBits() {
    m_nPosition = m_nScanStart;
    m_nAcc = 0;
    m_nBits = 0;
    m_nStallBits = 0;
    m_bStalled = false;
    m_bReadPastData = false;
    m_nPredictors[0] = m_nPredictors[1] = m_nPredictors[2] = 0;
    Refill();
}

// Fills the accumulator to more than 56 bits. 0xFF 0x00 is a data byte 0xFF; at any other 0xFF
// (a marker) or at the end of the data the reader stops and feeds 1 bits from then on.
void CQspJPGReader::Refill() {
    // Whole bytes at once while none of them is 0xFF (the common case).
    const int room = (63 - m_nBits) >> 3;
    if (!m_bStalled && room > 0 && m_nPosition + 8 <= m_nLength) {
        uint64_t next = 0;
        for (int i = 0; i < 8; ++i) next = (next << 8) | m_pData[m_nPosition + i];
        const uint64_t wanted = next >> (64 - 8 * room);
        // A byte of `wanted` is 0xFF when its complement has a zero byte.
        const uint64_t inverted = ~wanted & (~0ull >> (64 - 8 * room));
        const uint64_t ones = 0x0101010101010101ull >> (64 - 8 * room);
        const uint64_t highs = 0x8080808080808080ull >> (64 - 8 * room);
        if (((inverted - ones) & ~inverted & highs) == 0) {
            m_nAcc = (m_nAcc << (8 * room)) | wanted;
            m_nBits += 8 * room;
            m_nPosition += static_cast<uint32_t>(room);
        }
    }
    while (m_nBits <= 56) {
        uint32_t byte = 0xFF;
        if (!m_bStalled) {
            if (m_nPosition >= m_nLength) {
                m_bStalled = true;
            } else if (m_pData[m_nPosition] != 0xFF) {
                byte = m_pData[m_nPosition++];
            } else if (m_nPosition + 1 < m_nLength && m_pData[m_nPosition + 1] == 0x00) {
                m_nPosition += 2;
            } else {
                m_bStalled = true;
            }
        }
        if (m_bStalled) m_nStallBits += 8;
        m_nAcc = (m_nAcc << 8) | byte;
        m_nBits += 8;
    }
}

// After each restart interval: over the marker, and on with empty predictors.
void CQspJPGReader::Restart() {
    if (m_nPosition + 1 < m_nLength && m_pData[m_nPosition] == 0xFF && (m_pData[m_nPosition + 1] & 0xF8) == 0xD0)
        m_nPosition += 2;
    else if (m_nPosition + 2 <= m_nLength) m_nPosition += 2;
    m_nScanStart = m_nPosition;
    StartBits();
}
