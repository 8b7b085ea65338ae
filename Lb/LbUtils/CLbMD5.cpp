#include "Lb/LbUtils/CLbMD5.h"

#include <cstring>

namespace {

inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Per-step shift amounts and sine-derived constants of RFC 1321.
const int g_anShift[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

const uint32_t g_adwSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

}  // namespace

void LbDigestToHex(const uint8_t* digest, uint32_t size, CLbString& out)
{
    static const char hex[] = "0123456789abcdef";
    char text[2 * 64 + 1];
    if (size > 64)
        size = 64;
    for (uint32_t i = 0; i < size; ++i) {
        text[2 * i] = hex[digest[i] >> 4];
        text[2 * i + 1] = hex[digest[i] & 0x0F];
    }
    text[2 * size] = '\0';
    out = text;
}

CLbMD5::CLbMD5() { Reset(); }

CLbMD5::~CLbMD5() { Reset(); }

void CLbMD5::Reset()
{
    std::memset(m_abDigest, 0, sizeof(m_abDigest));
    std::memset(m_abBuffer, 0, sizeof(m_abBuffer));
    m_adwState[0] = 0x67452301;
    m_adwState[1] = 0xefcdab89;
    m_adwState[2] = 0x98badcfe;
    m_adwState[3] = 0x10325476;
    m_nBuffered = 0;
    m_nLengthHigh = 0;
    m_nLengthLow = 0;
}

bool CLbMD5::Read(void*, uint32_t, uint32_t* count)
{
    if (count)
        *count = 0;
    return false;
}

void CLbMD5::Transform(const uint8_t* block)
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 | uint32_t(block[4 * i + 2]) << 16 |
               uint32_t(block[4 * i + 3]) << 24;
    uint32_t a = m_adwState[0], b = m_adwState[1], c = m_adwState[2], d = m_adwState[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (b & d) | (c & ~d);
            g = (5 * i + 1) & 15;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) & 15;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) & 15;
        }
        uint32_t t = d;
        d = c;
        c = b;
        b = b + Rotl(a + f + g_adwSine[i] + x[g], g_anShift[i]);
        a = t;
    }
    m_adwState[0] += a;
    m_adwState[1] += b;
    m_adwState[2] += c;
    m_adwState[3] += d;
}

bool CLbMD5::Write(const void* data, uint32_t size, uint32_t* count)
{
    if (count)
        *count = size;
    if (size == 0)
        return true;
    if (data == nullptr) {
        if (count)
            *count = 0;
        return false;
    }
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t low = m_nLengthLow + size;
    if (low < m_nLengthLow)
        ++m_nLengthHigh;
    m_nLengthLow = low;
    while (size > 0) {
        uint32_t take = 64 - m_nBuffered;
        if (take > size)
            take = size;
        std::memcpy(m_abBuffer + m_nBuffered, p, take);
        m_nBuffered += take;
        p += take;
        size -= take;
        if (m_nBuffered == 64) {
            Transform(m_abBuffer);
            m_nBuffered = 0;
        }
    }
    return true;
}

void CLbMD5::Flush()
{
    uint64_t bits = ((uint64_t(m_nLengthHigh) << 32) | m_nLengthLow) << 3;
    uint8_t pad[72] = {0x80};
    uint32_t padLength = (m_nBuffered < 56) ? 56 - m_nBuffered : 120 - m_nBuffered;
    uint8_t length[8];
    for (int i = 0; i < 8; ++i)
        length[i] = uint8_t(bits >> (8 * i));
    // Padding goes through the block buffer directly so the length words stay the message's.
    uint32_t high = m_nLengthHigh, low = m_nLengthLow;
    Write(pad, padLength, nullptr);
    Write(length, 8, nullptr);
    m_nLengthHigh = high;
    m_nLengthLow = low;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            m_abDigest[4 * i + j] = uint8_t(m_adwState[i] >> (8 * j));
}

void CLbMD5::GetDigestHex(CLbString& out) const { LbDigestToHex(m_abDigest, DigestSize, out); }
