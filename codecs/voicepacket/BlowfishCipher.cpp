/*
 * Turns a pass phrase into a Blowfish key schedule and runs packet bytes through Blowfish in
 * 64-bit cipher feedback. The 1042 initial words are computed once, through std::call_once, by
 * summing Machin's arctangent series in big-endian multi-word fixed point, and are then kept in
 * g_initialWords. BlowfishNewPacketKey hashes the phrase with MD5 and passes the digest to
 * BlowfishSetKey, which copies those initial words and mixes in the key. BlowfishCryptPacket then
 * runs the CFB stream, which calls the block encryption, from a zero IV at position 0.
 */
#include "codecs/voicepacket/BlowfishCipher.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "Lb/LbUtils/LbMD5Core.h"

namespace {

// 18 P-array words plus four S-boxes of 256 words: 18 + 1024 = 1042.
constexpr int kInitialWordCount = 18 + 4 * 256;

// Fixed-point numbers as big-endian 32-bit words: word 0 is the integer part, the rest the
// fraction. Four guard words absorb the truncation of the few thousand series terms.
constexpr int kFractionWords = kInitialWordCount + 4;
using Fixed = std::vector<uint32_t>;

// Long division from the most significant word down, carrying each remainder into the next word;
// the final remainder is dropped, so the result is truncated.
void DivideSmall(Fixed& x, uint32_t divisor) {
    uint64_t rest = 0;
    for (auto& w : x) {
        uint64_t cur = (rest << 32) | w;
        w = static_cast<uint32_t>(cur / divisor);
        rest = cur % divisor;
    }
}

// Runs from the least significant (last) word up; a carry out of word 0 is dropped.
void MultiplySmall(Fixed& x, uint32_t factor) {
    uint64_t carry = 0;
    for (size_t i = x.size(); i-- > 0;) {
        uint64_t cur = static_cast<uint64_t>(x[i]) * factor + carry;
        x[i] = static_cast<uint32_t>(cur);
        carry = cur >> 32;
    }
}

void Add(Fixed& x, const Fixed& y) {
    uint64_t carry = 0;
    for (size_t i = x.size(); i-- > 0;) {
        uint64_t cur = static_cast<uint64_t>(x[i]) + y[i] + carry;
        x[i] = static_cast<uint32_t>(cur);
        carry = cur >> 32;
    }
}

// A negative difference takes 2^32 back and sets the borrow for the next more significant word.
void Subtract(Fixed& x, const Fixed& y) {
    int64_t borrow = 0;
    for (size_t i = x.size(); i-- > 0;) {
        int64_t cur = static_cast<int64_t>(x[i]) - y[i] - borrow;
        borrow = cur < 0 ? 1 : 0;
        x[i] = static_cast<uint32_t>(cur + (borrow << 32));
    }
}

bool IsZero(const Fixed& x) {
    for (auto w : x)
        if (w) return false;
    return true;
}

// arctan(1/x) = sum over k of (-1)^k / ((2k + 1) x^(2k + 1)).
Fixed ArcTanInverse(uint32_t x) {
    // power starts as 1/x and is divided by x² each term; the loop ends once it truncates to zero.
    // For x = 239, x² = 57121 still fits the 32-bit divisor.
    Fixed sum(kFractionWords + 1, 0), power(kFractionWords + 1, 0), term;
    power[0] = 1;
    DivideSmall(power, x);
    for (uint32_t k = 0; !IsZero(power); ++k) {
        term = power;
        DivideSmall(term, 2 * k + 1);
        // Even k adds its term and odd k subtracts, giving the alternating series.
        if (k % 2 == 0) Add(sum, term);
        else Subtract(sum, term);
        DivideSmall(power, x * x);
    }
    return sum;
}

uint32_t g_initialWords[kInitialWordCount];

void ComputeInitialWords() {
    // Machin: pi = 16 arctan(1/5) - 4 arctan(1/239).
    Fixed pi = ArcTanInverse(5);
    MultiplySmall(pi, 16);
    Fixed b = ArcTanInverse(239);
    MultiplySmall(b, 4);
    Subtract(pi, b);
    // pi[0] holds the integer part 3, so copying starts at word 1; the four guard words at the end
    // are left out.
    for (int i = 0; i < kInitialWordCount; ++i) g_initialWords[i] = pi[1 + i];
}

inline uint32_t F(const TBlowfishKey* key, uint32_t x) {
    // Each byte of x, most significant first, indexes S-boxes 0 to 3; the additions wrap mod 2^32.
    uint32_t h = key->S[0][x >> 24] + key->S[1][(x >> 16) & 0xFF];
    return (h ^ key->S[2][(x >> 8) & 0xFF]) + key->S[3][x & 0xFF];
}

uint32_t ReadBig(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void WriteBig(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

}  // namespace

const uint32_t* BlowfishInitialWords() {
    static std::once_flag once;
    std::call_once(once, ComputeInitialWords);
    return g_initialWords;
}

void BlowfishEncryptBlock(const TBlowfishKey* key, uint32_t* left, uint32_t* right) {
    uint32_t l = *left, r = *right;
    for (int i = 0; i < 16; ++i) {
        l ^= key->P[i];
        r ^= F(key, l);
        uint32_t t = l;
        l = r;
        r = t;
    }
    // Undoes the swap made by the sixteenth round before the last two P words are applied.
    uint32_t t = l;
    l = r;
    r = t;
    r ^= key->P[16];
    l ^= key->P[17];
    *left = l;
    *right = r;
}

void BlowfishDecryptBlock(const TBlowfishKey* key, uint32_t* left, uint32_t* right) {
    uint32_t l = *left, r = *right;
    // Uses the P words in reverse, 17 down to 2, then 1 and 0, which undoes the encryption.
    for (int i = 17; i > 1; --i) {
        l ^= key->P[i];
        r ^= F(key, l);
        uint32_t t = l;
        l = r;
        r = t;
    }
    uint32_t t = l;
    l = r;
    r = t;
    r ^= key->P[1];
    l ^= key->P[0];
    *left = l;
    *right = r;
}

void BlowfishSetKey(TBlowfishKey* key, int keyLength, const uint8_t* keyBytes) {
    const uint32_t* init = BlowfishInitialWords();
    std::memcpy(key->P, init, sizeof(key->P));
    std::memcpy(key->S, init + 18, sizeof(key->S));
    // The 72 bytes read are cycled through the key; with the 16-byte digest, P[4] starts over at
    // key byte 0.
    if (keyLength > 72) keyLength = 72;
    if (keyBytes != nullptr && keyLength > 0) {
        int j = 0;
        for (int i = 0; i < 18; ++i) {
            uint32_t word = 0;
            for (int b = 0; b < 4; ++b) {
                word = (word << 8) | keyBytes[j];
                j = (j + 1) % keyLength;
            }
            key->P[i] ^= word;
        }
    }
    // l and r chain through all 521 encryptions, and each encryption runs on a schedule already
    // partly replaced.
    uint32_t l = 0, r = 0;
    for (int i = 0; i < 18; i += 2) {
        BlowfishEncryptBlock(key, &l, &r);
        key->P[i] = l;
        key->P[i + 1] = r;
    }
    for (int s = 0; s < 4; ++s) {
        for (int i = 0; i < 256; i += 2) {
            BlowfishEncryptBlock(key, &l, &r);
            key->S[s][i] = l;
            key->S[s][i + 1] = r;
        }
    }
}

void BlowfishCfb64Crypt(const uint8_t* in, uint8_t* out, size_t length, const TBlowfishKey* key, uint8_t iv[8],
                        int* position, bool encrypt) {
    // n is the byte offset in the current key-stream block; a new block is made only when n is 0.
    int n = *position & 7;
    for (size_t i = 0; i < length; ++i) {
        if (n == 0) {
            uint32_t l = ReadBig(iv), r = ReadBig(iv + 4);
            BlowfishEncryptBlock(key, &l, &r);
            WriteBig(iv, l);
            WriteBig(iv + 4, r);
        }
        // The input byte is read before out[i] is written, so in and out can share one buffer.
        // Both directions feed the ciphertext byte back into iv.
        uint8_t c = in[i];
        if (encrypt) {
            out[i] = c ^ iv[n];
            iv[n] = out[i];
        } else {
            out[i] = c ^ iv[n];
            iv[n] = c;
        }
        n = (n + 1) & 7;
    }
    *position = n;
}

TBlowfishKey* BlowfishNewPacketKey(const char* passPhrase) {
    if (passPhrase == nullptr) return nullptr;
    uint8_t digest[16];
    LbMD5Digest(passPhrase, std::strlen(passPhrase), digest);
    TBlowfishKey* key = static_cast<TBlowfishKey*>(std::calloc(1, sizeof(TBlowfishKey)));
    if (key != nullptr) BlowfishSetKey(key, sizeof(digest), digest);
    // The digest is key material, so it is zeroed before the frame ends.
    std::memset(digest, 0, sizeof(digest));
    return key;
}

void BlowfishFreePacketKey(TBlowfishKey* key) {
    if (key == nullptr) return;
    // The schedule is the key: wipe it before the memory goes back.
    volatile uint8_t* p = reinterpret_cast<volatile uint8_t*>(key);
    // The volatile writes keep the compiler from dropping the wipe as dead stores.
    for (size_t i = 0; i < sizeof(*key); ++i) p[i] = 0;
    std::free(key);
}

void BlowfishCryptPacket(const TBlowfishKey* key, uint8_t* data, size_t length, bool encrypt) {
    // Each packet starts from the same zero IV, so packets decode independently of one another.
    uint8_t iv[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    int position = 0;
    BlowfishCfb64Crypt(data, data, length, key, iv, &position, encrypt);
}
