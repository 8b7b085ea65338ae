/*
 * Implements AES with tables and a key schedule built in plain code, and plugs it into the
 * cipher-run stream helpers declared with CLbDES. The S-box and its inverse are computed on first
 * use from field inverses. ExpandKey fills the round keys for 16, 24 or 32 key bytes, and
 * EncryptBlock and DecryptBlock run one 16-byte state through them. SetKey hashes the key text
 * into 36 bytes, expands the first keyBits/8 of them into STKeyState, and takes a reference on the
 * inner stream. Write, Read and Flush then hand 16-byte units to the LbCipherRun functions, with
 * AesTransform as the callback.
 */
#include "Lb/LbUtils/CLbAES.h"

#include <cstring>
#include <new>

#include "Lb/LbUtils/CLbMD5.h"
#include "Lb/LbUtils/CLbSHA1.h"
#include "Lb/LbUtils/LbErrorSink.h"

namespace {

// Multiplies by x in GF(2^8) and reduces by the AES polynomial when the top bit falls out, so 0x80
// gives 0x1B.
inline uint8_t XTime(uint8_t x) { return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

// Shift-and-add multiplication: for a 3 and b 3, r becomes 3, a doubles to 6, and r becomes 3^6 =
// 5.
uint8_t GfMul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    while (b) {
        if (b & 1) r ^= a;
        a = XTime(a);
        b >>= 1;
    }
    return r;
}

// The byte substitution table and its inverse, derived from the field inverse and the
// affine map of FIPS 197, built once.
struct STAesTables {
    uint8_t sbox[256];
    uint8_t inv[256];

    STAesTables() {
        for (int x = 0; x < 256; ++x) {
            uint8_t b = 0;
            // Brute-force field inverse, which costs up to 255 multiplications per byte at first
            // use; 0 has no inverse and keeps b 0.
            if (x != 0)
                for (int y = 1; y < 256; ++y)
                    if (GfMul(uint8_t(x), uint8_t(y)) == 1) {
                        b = uint8_t(y);
                        break;
                    }
            uint8_t s = b;
            // Affine map: b XOR its left rotations by 1 to 4 bits, then XOR 0x63.
            for (int i = 1; i <= 4; ++i) s ^= uint8_t((b << i) | (b >> (8 - i)));
            s ^= 0x63;
            sbox[x] = s;
            // The S-box is a bijection, so every slot of inv is written exactly once.
            inv[s] = uint8_t(x);
        }
    }
};

const STAesTables& AesTables() {
    static const STAesTables tables;
    return tables;
}

struct STAesKey {
    uint32_t nk;             // key length in words: 4, 6 or 8
    uint32_t rounds;         // 10, 12 or 14
    uint8_t roundKeys[240];  // (rounds + 1) x 16 bytes
};

bool ExpandKey(STAesKey* k, const uint8_t* key, uint32_t keyLength) {
    if (keyLength != 16 && keyLength != 24 && keyLength != 32) return false;
    const STAesTables& t = AesTables();
    // nk 4, 6 or 8 gives 10, 12 or 14 rounds and 44, 52 or 60 words; 60 words is 240 bytes, which
    // fills roundKeys exactly.
    k->nk = keyLength / 4;
    k->rounds = k->nk + 6;
    uint32_t total = 4 * (k->rounds + 1);
    std::memcpy(k->roundKeys, key, keyLength);
    uint8_t rcon = 1;
    for (uint32_t i = k->nk; i < total; ++i) {
        uint8_t temp[4];
        std::memcpy(temp, k->roundKeys + 4 * (i - 1), 4);
        // Word rotation and substitution are done in one step, with temp[0] taken from temp[1];
        // rcon runs 1, 2, 4, up to 0x80, then XTime gives 0x1B and 0x36.
        if (i % k->nk == 0) {
            uint8_t first = temp[0];
            temp[0] = uint8_t(t.sbox[temp[1]] ^ rcon);
            temp[1] = t.sbox[temp[2]];
            temp[2] = t.sbox[temp[3]];
            temp[3] = t.sbox[first];
            rcon = XTime(rcon);
        } else if (k->nk > 6 && i % k->nk == 4) {
            for (int j = 0; j < 4; ++j) temp[j] = t.sbox[temp[j]];
        }
        for (int j = 0; j < 4; ++j) k->roundKeys[4 * i + j] = uint8_t(k->roundKeys[4 * (i - k->nk) + j] ^ temp[j]);
    }
    return true;
}

void AddRoundKey(uint8_t* s, const uint8_t* rk) {
    for (int i = 0; i < 16; ++i) s[i] ^= rk[i];
}

// The state is column-major as in FIPS 197: byte r + 4c is row r of column c.
void EncryptBlock(const STAesKey* k, uint8_t* s) {
    const STAesTables& t = AesTables();
    AddRoundKey(s, k->roundKeys);
    for (uint32_t round = 1; round <= k->rounds; ++round) {
        uint8_t u[16];
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) u[r + 4 * c] = t.sbox[s[r + 4 * ((c + r) & 3)]];
        // The last round skips column mixing.
        if (round != k->rounds)
            for (int c = 0; c < 4; ++c) {
                uint8_t* col = u + 4 * c;
                uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
                // a0 ^ all ^ 2(a0 ^ a1) equals 2a0 ^ 3a1 ^ a2 ^ a3, which gives column mixing with
                // only doublings.
                uint8_t all = uint8_t(a0 ^ a1 ^ a2 ^ a3);
                col[0] = uint8_t(a0 ^ all ^ XTime(uint8_t(a0 ^ a1)));
                col[1] = uint8_t(a1 ^ all ^ XTime(uint8_t(a1 ^ a2)));
                col[2] = uint8_t(a2 ^ all ^ XTime(uint8_t(a2 ^ a3)));
                col[3] = uint8_t(a3 ^ all ^ XTime(uint8_t(a3 ^ a0)));
            }
        std::memcpy(s, u, 16);
        AddRoundKey(s, k->roundKeys + 16 * round);
    }
}

void DecryptBlock(const STAesKey* k, uint8_t* s) {
    const STAesTables& t = AesTables();
    AddRoundKey(s, k->roundKeys + 16 * k->rounds);
    // Counts round from rounds-1 down to 0, applying steps in the inverse cipher's order: unshift,
    // unsubstitute, add key, unmix.
    for (uint32_t round = k->rounds; round-- > 0;) {
        uint8_t u[16];
        // Inverse row shift and substitution.
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) u[r + 4 * ((c + r) & 3)] = t.inv[s[r + 4 * c]];
        AddRoundKey(u, k->roundKeys + 16 * round);
        if (round != 0)
            for (int c = 0; c < 4; ++c) {
                uint8_t* col = u + 4 * c;
                uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
                // The inverse mixing matrix coefficients 14, 11, 13 and 9, rotated one place per
                // row.
                col[0] = uint8_t(GfMul(a0, 14) ^ GfMul(a1, 11) ^ GfMul(a2, 13) ^ GfMul(a3, 9));
                col[1] = uint8_t(GfMul(a0, 9) ^ GfMul(a1, 14) ^ GfMul(a2, 11) ^ GfMul(a3, 13));
                col[2] = uint8_t(GfMul(a0, 13) ^ GfMul(a1, 9) ^ GfMul(a2, 14) ^ GfMul(a3, 11));
                col[3] = uint8_t(GfMul(a0, 11) ^ GfMul(a1, 13) ^ GfMul(a2, 9) ^ GfMul(a3, 14));
            }
        std::memcpy(s, u, 16);
    }
}

// The stores are volatile, so the wipe is kept even though the memory is freed or unused right
// after.
void SecureZeroAes(void* p, size_t n) {
    volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
    while (n--) *v++ = 0;
}

}  // namespace

// Allocated with value-initialisation, so unit.fill starts at 0 and unit.failed starts false.
struct CLbAES::STKeyState {
    STAesKey key;
    bool decrypt;
    uint32_t keyBits;
    STLbCipherUnit unit;
};

namespace {

// Adapter to PFNLbCipherTransform; keyState is the STKeyState that Write, Read and Flush pass to
// the run functions.
void AesTransform(const void* keyState, uint8_t* unit) {
    const CLbAES::STKeyState* state = static_cast<const CLbAES::STKeyState*>(keyState);
    if (state->decrypt) DecryptBlock(&state->key, unit);
    else EncryptBlock(&state->key, unit);
}

}  // namespace

CLbAES::CLbAES() : m_pState(nullptr), m_pInner(nullptr), m_bDecrypt(false) {}

// Finish pads and writes any partial unit of an encrypting run, then wipes the key and releases
// the inner stream.
CLbAES::~CLbAES() { Finish(); }

void CLbAES::Clear() {
    if (m_pState) {
        SecureZeroAes(m_pState, sizeof(*m_pState));
        delete m_pState;
        m_pState = nullptr;
    }
    if (m_pInner) {
        m_pInner->Release();
        m_pInner = nullptr;
    }
}

// Works on a private copy, so in and out may be the same buffer; the expanded schedule is wiped
// before returning.
bool CLbAES::AesBlock(const uint8_t* key, uint32_t keyLength, bool decrypt, const uint8_t in[16], uint8_t out[16]) {
    STAesKey k;
    if (key == nullptr || !ExpandKey(&k, key, keyLength)) return false;
    uint8_t s[16];
    std::memcpy(s, in, 16);
    if (decrypt) DecryptBlock(&k, s);
    else EncryptBlock(&k, s);
    std::memcpy(out, s, 16);
    SecureZeroAes(&k, sizeof(k));
    return true;
}

void CLbAES::DeriveKeyMaterial(const char* keyText, uint8_t material[36]) {
    const char* text = keyText ? keyText : "";
    uint32_t length = uint32_t(std::strlen(text));
    CLbSHA1 sha;
    sha.Reset();
    if (length > 0) sha.Write(text, length, nullptr);
    sha.Flush();
    std::memcpy(material, sha.GetDigest(), CLbSHA1::DigestSize);
    CLbMD5 md5;
    md5.Reset();
    // MD5 is written even for an empty text, while the SHA-1 write is skipped.
    md5.Write(text, length, nullptr);
    md5.Flush();
    // The material is 20 SHA-1 bytes followed by 16 MD5 bytes, 36 in all.
    std::memcpy(material + CLbSHA1::DigestSize, md5.GetDigest(), CLbMD5::DigestSize);
    md5.Reset();
    sha.Reset();
}

bool CLbAES::SetKey(const char* keyText, ILbStream* inner, uint32_t keyBits, bool decrypt) {
    try {
        // Ends any earlier run first, so every false return below leaves the object with no key.
        Flush();
        if (inner == nullptr) return false;
        if (keyBits != 128 && keyBits != 192 && keyBits != 256) return false;
        STKeyState* state = new (std::nothrow) STKeyState();
        if (state == nullptr) return false;
        uint8_t material[36];
        DeriveKeyMaterial(keyText, material);
        // keyBits is already limited, so this gets 16, 24 or 32 bytes: 192 bits take all 20 SHA-1
        // bytes plus the first 4 MD5 bytes.
        ExpandKey(&state->key, material, keyBits / 8);
        SecureZeroAes(material, sizeof(material));
        state->decrypt = decrypt;
        state->keyBits = keyBits;
        // Uses 16 of the unit's 24-byte buffer.
        state->unit.length = 16;
        m_pState = state;
        // This reference is held until Clear releases it.
        inner->AddRef();
        m_pInner = inner;
        m_bDecrypt = decrypt;
        return true;
    }
    LB_CATCH_ALL(LB_UNIT_PATH_UTILS("CLbAES.cpp"))
    return false;
}

bool CLbAES::SetEncryptKey(const char* keyText, ILbStream* inner, uint32_t keyBits) {
    return SetKey(keyText, inner, keyBits, false);
}

bool CLbAES::SetDecryptKey(const char* keyText, ILbStream* inner, uint32_t keyBits) {
    return SetKey(keyText, inner, keyBits, true);
}

bool CLbAES::Write(const void* data, uint32_t size, uint32_t* count) {
    if (count) *count = 0;
    try {
        // Refuses on a decrypting run and after an inner write failed.
        if (m_pState == nullptr || m_pInner == nullptr || m_bDecrypt || m_pState->unit.failed) return false;
        return LbCipherRunWrite(m_pInner, &m_pState->unit, AesTransform, m_pState, data, size, count);
    }
    LB_CATCH_ALL(LB_UNIT_PATH_UTILS("CLbAES.cpp"))
    return false;
}

bool CLbAES::Read(void* buffer, uint32_t size, uint32_t* count) {
    if (count) *count = 0;
    try {
        // Refuses on an encrypting run; a failed inner read is handled inside LbCipherRunRead.
        if (m_pState == nullptr || m_pInner == nullptr || !m_bDecrypt) return false;
        return LbCipherRunRead(m_pInner, &m_pState->unit, AesTransform, m_pState, buffer, size, count);
    }
    LB_CATCH_ALL(LB_UNIT_PATH_UTILS("CLbAES.cpp"))
    return false;
}

// Clear runs even when the final write throws, so after Flush every Write or Read fails until a
// new key is set.
void CLbAES::Flush() {
    try {
        if (m_pState && m_pInner && !m_bDecrypt)
            LbCipherRunFlushEncrypt(m_pInner, &m_pState->unit, AesTransform, m_pState);
    }
    LB_CATCH_ALL(LB_UNIT_PATH_UTILS("CLbAES.cpp"))
    Clear();
}
