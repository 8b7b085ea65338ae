/*
 * Implements single and triple DES and the byte-stream plumbing that both this cipher and CLbAES
 * push their units through. Bit permutations and S-boxes are folded into byte-indexed tables on
 * first use. SetRegister turns an 8-byte key into 16 round subkeys, and RunRegister runs one block
 * through them. DeriveKey folds a key text into 24 key bytes, SetRegisters builds three registers
 * from them, and TransformUnit runs a 24-byte unit through all three. The LbCipherRun functions
 * fill, transform and drain an STLbCipherUnit against the inner stream through a transform
 * callback. A key must be set before Write or Read, and Flush ends the run.
 */
#include "Lb/LbUtils/CLbDES.h"

#include <cstring>
#include <new>

#include "Lb/LbUtils/LbErrorSink.h"

namespace {

// FIPS 46-3 tables; bit numbers count from 1 at the most significant bit.
const uint8_t g_abIP[64] = {58, 50, 42, 34, 26, 18, 10, 2,  60, 52, 44, 36, 28, 20, 12, 4,  62, 54, 46, 38, 30, 22,
                            14, 6,  64, 56, 48, 40, 32, 24, 16, 8,  57, 49, 41, 33, 25, 17, 9,  1,  59, 51, 43, 35,
                            27, 19, 11, 3,  61, 53, 45, 37, 29, 21, 13, 5,  63, 55, 47, 39, 31, 23, 15, 7};

const uint8_t g_abP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                           2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

const uint8_t g_abPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                             35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                             46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

const uint8_t g_abPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                             26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                             51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// Left rotations of C and D before each of the 16 rounds; they sum to 28, so C and D end where
// they began.
const uint8_t g_abShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

const uint8_t g_abSBox[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8, 14, 6,  11, 3,  4, 9, 7, 2,  13, 12, 0, 5, 10, 3,  13, 4,  7, 15, 2,  8, 14, 12, 0, 1, 10, 6, 9, 11, 5,
     0,  14, 7, 11, 10, 4,  13, 1, 5, 8, 12, 6,  9,  3, 2, 15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6, 7, 12, 0, 5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0, 8, 13, 3,  12, 9, 7, 5, 10, 6, 1, 13, 0,  11, 7, 4, 9, 1,  10, 14, 3, 5, 12, 2,  15, 8, 6,
     1, 4,  11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5,  9, 2, 6,  11, 13, 8, 1, 4, 10, 7,  9,  5, 0, 15, 14, 2,  3, 12},
    {13, 2, 8, 4, 6,  15, 11, 1, 10, 9,  3,  14, 5, 0, 12, 7, 1, 15, 13, 8, 10, 3, 7,  4,  12, 5, 6, 11, 0, 14, 9, 2, 7,
     11, 4, 1, 9, 12, 14, 2,  0, 6,  10, 13, 15, 3, 5, 8,  2, 1, 14, 7,  4, 10, 8, 13, 15, 12, 9, 0, 3,  5, 6,  11}};

// The triple-length default key of the public-domain d3des code.
const uint8_t g_abDefaultKey[24] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc, 0xba, 0x98,
                                    0x76, 0x54, 0x32, 0x10, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67};

// out bit j = in bit table[j]; `inBits` and the table count from the most significant bit.
uint64_t Permute(uint64_t in, int inBits, const uint8_t* table, int outBits) {
    uint64_t out = 0;
    // Builds out from its most significant end: with PC2, inBits is 56 and table[0] is 14, so the
    // first output bit is in shifted right by 42.
    for (int j = 0; j < outBits; ++j) out = (out << 1) | ((in >> (inBits - table[j])) & 1);
    return out;
}

// Byte-wise permutation and S-box tables, built once.
struct STDesTables {
    uint64_t ip[8][256];
    uint64_t fp[8][256];
    uint32_t sp[8][64];

    STDesTables() {
        uint8_t fpTable[64];
        // Inverts IP: since IP's output bit 1 is input bit 58, fpTable[57] = 1 sends bit 1 back to
        // position 58.
        for (int i = 0; i < 64; ++i) fpTable[g_abIP[i] - 1] = uint8_t(i + 1);
        for (int b = 0; b < 8; ++b)
            for (int v = 0; v < 256; ++v) {
                // Each entry permutes one byte at position b with all other bits clear; a
                // permutation only moves bits, so OR-ing eight lookups permutes a whole block.
                uint64_t in = uint64_t(v) << (56 - 8 * b);
                ip[b][v] = Permute(in, 64, g_abIP, 64);
                fp[b][v] = Permute(in, 64, fpTable, 64);
            }
        for (int i = 0; i < 8; ++i)
            for (int v = 0; v < 64; ++v) {
                // The outer two bits of the 6-bit index pick the row and the middle four pick the
                // column: v = 33 (100001) gives row 3, column 0.
                int row = ((v >> 4) & 2) | (v & 1);
                int col = (v >> 1) & 0xF;
                // The 4-bit result is placed at nibble i of a 32-bit word and pushed through P, so
                // sp holds substitution and P together and a round just ORs eight entries.
                uint64_t pre = uint64_t(g_abSBox[i][row * 16 + col]) << (28 - 4 * i);
                sp[i][v] = uint32_t(Permute(pre, 32, g_abP, 32));
            }
    }
};

const STDesTables& DesTables() {
    static const STDesTables tables;
    return tables;
}

// The 16 round keys of one DES operation, already in the order of its direction.
struct STDesRegister {
    uint8_t k[16][8];  // 8 groups of 6 bits per round
};

void SetRegister(STDesRegister* reg, const uint8_t key[8], bool decrypt) {
    uint64_t k64 = 0;
    // Key bytes become a big-endian 64-bit value; PC1 drops every eighth bit, leaving 56.
    for (int i = 0; i < 8; ++i) k64 = (k64 << 8) | key[i];
    uint64_t cd = Permute(k64, 64, g_abPC1, 56);
    // C is the top 28 bits of the 56 and D the bottom 28.
    uint32_t c = uint32_t(cd >> 28) & 0x0FFFFFFF;
    uint32_t d = uint32_t(cd) & 0x0FFFFFFF;
    for (int r = 0; r < 16; ++r) {
        for (int s = 0; s < g_abShifts[r]; ++s) {
            c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
            d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
        }
        uint64_t sub = Permute((uint64_t(c) << 28) | d, 56, g_abPC2, 48);
        // For decryption the same subkeys are stored in reverse slots, so RunRegister always walks
        // slots 0 to 15.
        int slot = decrypt ? 15 - r : r;
        // Splits the 48 bits into eight 6-bit groups, group 0 from the top, to match the expansion
        // groups in RunRegister.
        for (int g = 0; g < 8; ++g) reg->k[slot][g] = uint8_t((sub >> (42 - 6 * g)) & 0x3F);
    }
}

// One DES operation on the block held as two big-endian words.
void RunRegister(const STDesRegister* reg, uint32_t* hi, uint32_t* lo) {
    const STDesTables& t = DesTables();
    uint64_t x = (uint64_t(*hi) << 32) | *lo;
    uint64_t y = 0;
    for (int b = 0; b < 8; ++b) y |= t.ip[b][(x >> (56 - 8 * b)) & 0xFF];
    uint32_t left = uint32_t(y >> 32), right = uint32_t(y);
    for (int r = 0; r < 16; ++r) {
        // Doubling right lets the expansion wrap around. For g 0, start 31 takes the last bit of
        // the upper copy and the first five of the lower one (DES bits 32 and 1 to 5). For g 1,
        // start 3 takes bits 4 to 9.
        uint64_t doubled = (uint64_t(right) << 32) | right;
        uint32_t f = 0;
        for (int g = 0; g < 8; ++g) {
            int start = g == 0 ? 31 : 4 * g - 1;  // expansion: 6 bits around each nibble
            int v = int((doubled >> (58 - start)) & 0x3F);
            f |= t.sp[g][v ^ reg->k[r][g]];
        }
        uint32_t next = left ^ f;
        left = right;
        right = next;
    }
    // The halves go back in the order right then left after the last round, ahead of the final
    // permutation.
    x = (uint64_t(right) << 32) | left;
    y = 0;
    for (int b = 0; b < 8; ++b) y |= t.fp[b][(x >> (56 - 8 * b)) & 0xFF];
    *hi = uint32_t(y >> 32);
    *lo = uint32_t(y);
}

uint32_t LoadBE(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

void StoreBE(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Encrypt, decrypt, encrypt under the three 8-byte keys; decryption reverses both the key order
// and each direction.
void SetRegisters(STDesRegister regs[3], const uint8_t key[24], bool decrypt) {
    if (!decrypt) {
        SetRegister(&regs[0], key, false);
        SetRegister(&regs[1], key + 8, true);
        SetRegister(&regs[2], key + 16, false);
    } else {
        SetRegister(&regs[0], key + 16, true);
        SetRegister(&regs[1], key + 8, false);
        SetRegister(&regs[2], key, true);
    }
}

// The 24-byte unit: three blocks through each register, words exchanged between passes
// so that every block depends on its neighbours.
void TransformUnit(const STDesRegister regs[3], uint8_t* unit) {
    uint32_t w[6];
    for (int i = 0; i < 6; ++i) w[i] = LoadBE(unit + 4 * i);
    for (int pass = 0; pass < 3; ++pass) {
        // Between passes w1 and w2 trade places, and so do w3 and w4, so the blocks become
        // (w0,w2), (w1,w4) and (w3,w5). This exchange is its own inverse, so with SetRegisters
        // building the registers in reverse, the same layout deciphers: each swap undoes the one
        // that followed it.
        if (pass > 0) {
            uint32_t t = w[1];
            w[1] = w[2];
            w[2] = t;
            t = w[3];
            w[3] = w[4];
            w[4] = t;
        }
        // Block b is the word pair 2b and 2b+1.
        for (int b = 0; b < 3; ++b) RunRegister(&regs[pass], &w[2 * b], &w[2 * b + 1]);
    }
    for (int i = 0; i < 6; ++i) StoreBE(unit + 4 * i, w[i]);
}

void SecureZeroDes(void* p, size_t n) {
    volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
    while (n--) *v++ = 0;
}

}  // namespace

struct CLbDES::STKeyState {
    STDesRegister registers[3];
    uint8_t defaultKey[24];
    uint32_t unitSelector;
    STLbCipherUnit unit;
};

namespace {

// The registers already carry their direction, so one adapter serves encryption and decryption.
void DesTransform(const void* keyState, uint8_t* unit) {
    TransformUnit(static_cast<const CLbDES::STKeyState*>(keyState)->registers, unit);
}

}  // namespace

// ---- the stream side shared by both ciphers ----

bool LbCipherRunWrite(ILbStream* inner, STLbCipherUnit* unit, PFNLbCipherTransform transform, const void* keyState,
                      const void* data, uint32_t size, uint32_t* count) {
    // Copies input into the unit until it is full, then transforms it and writes the whole unit
    // before taking more; a remainder short of a unit stays buffered. Example: with length 24,
    // fill 10 and size 30, it takes 14, writes one unit, keeps 16, and reports 30.
    if (count) *count = 0;
    // A zero size succeeds even when data is null.
    if (size == 0) return true;
    if (data == nullptr) return false;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t left = size;
    while (left > 0) {
        uint32_t take = unit->length - unit->fill;
        if (take > left) take = left;
        std::memcpy(unit->buffer + unit->fill, p, take);
        unit->fill += take;
        p += take;
        left -= take;
        if (unit->fill < unit->length) break;
        transform(keyState, unit->buffer);
        while (unit->fill > 0) {
            uint32_t written = 0;
            // A partial inner write is resumed from where it stopped; a failure, a zero-byte write
            // or an over-report marks the unit failed, and the callers' Write then refuses every
            // later call.
            if (!inner->Write(unit->buffer, unit->fill, &written) || written == 0 || written > unit->fill) {
                unit->failed = true;
                return false;
            }
            std::memmove(unit->buffer, unit->buffer + written, unit->fill - written);
            unit->fill -= written;
        }
    }
    if (count) *count = size;
    return true;
}

void LbCipherRunFlushEncrypt(ILbStream* inner, STLbCipherUnit* unit, PFNLbCipherTransform transform,
                             const void* keyState) {
    // With no partial unit, or after a failed write, nothing is padded or written.
    if (unit->failed || unit->fill == 0) return;
    // Zero padding: with length 16 and fill 5, 11 zero bytes are added, and the reader gets them
    // back as data.
    std::memset(unit->buffer + unit->fill, 0, unit->length - unit->fill);
    unit->fill = unit->length;
    transform(keyState, unit->buffer);
    while (unit->fill > 0) {
        uint32_t written = 0;
        // A failed write just stops here; nothing reports it.
        if (!inner->Write(unit->buffer, unit->fill, &written) || written == 0 || written > unit->fill) break;
        std::memmove(unit->buffer, unit->buffer + written, unit->fill - written);
        unit->fill -= written;
    }
}

bool LbCipherRunRead(ILbStream* inner, STLbCipherUnit* unit, PFNLbCipherTransform transform, const void* keyState,
                     void* buffer, uint32_t size, uint32_t* count) {
    if (count) *count = 0;
    if (buffer == nullptr) return false;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint32_t given = 0;
    while (given < size) {
        // Deciphered bytes left from an earlier unit are handed out before any new read.
        if (unit->fill > 0) {
            uint32_t take = unit->fill;
            if (take > size - given) take = size - given;
            std::memcpy(out + given, unit->buffer, take);
            std::memmove(unit->buffer, unit->buffer + take, unit->fill - take);
            unit->fill -= take;
            given += take;
            continue;
        }
        // Once the inner stream has failed, no further read is tried.
        if (unit->failed) break;
        // Zeroed, so a short unit is deciphered over zero bytes rather than over the previous
        // unit's bytes.
        std::memset(unit->buffer, 0, sizeof(unit->buffer));
        uint32_t got = 0;
        while (got < unit->length) {
            uint32_t n = 0;
            if (!inner->Read(unit->buffer + got, unit->length - got, &n)) {
                unit->failed = true;
                break;
            }
            // A zero or over-long reply ends the fill; bytes that arrived before it are still
            // used.
            if (n == 0 || n > unit->length - got) break;
            got += n;
        }
        // Nothing arrived at all, so the data has ended.
        if (got == 0) break;
        transform(keyState, unit->buffer);
        // A short last unit is deciphered whole; only the bytes that arrived are handed out.
        unit->fill = got;
    }
    if (count) *count = given;
    // Returns false only when nothing was handed out and the inner stream failed; a plain end of
    // data gives true with count 0.
    if (given == 0 && unit->failed) return false;
    return true;
}

// ---- CLbDES ----

CLbDES::CLbDES() : m_pState(nullptr), m_pInner(nullptr), m_bDecrypt(false) {}

// Pads and writes a pending partial unit, then wipes the key and releases the inner stream.
CLbDES::~CLbDES() { Finish(); }

void CLbDES::Clear() {
    if (m_pState) {
        // Subkeys are wiped before the block is freed.
        SecureZeroDes(m_pState, sizeof(*m_pState));
        delete m_pState;
        m_pState = nullptr;
    }
    if (m_pInner) {
        m_pInner->Release();
        m_pInner = nullptr;
    }
}

// One register in the requested direction; PC1 never reads the key's parity bits.
void CLbDES::DesBlock(const uint8_t key[8], bool decrypt, const uint8_t in[8], uint8_t out[8]) {
    STDesRegister reg;
    SetRegister(&reg, key, decrypt);
    uint32_t hi = LoadBE(in), lo = LoadBE(in + 4);
    RunRegister(&reg, &hi, &lo);
    StoreBE(out, hi);
    StoreBE(out + 4, lo);
    SecureZeroDes(&reg, sizeof(reg));
}

void CLbDES::DeriveKey(const char* keyText, uint8_t key[24]) {
    STDesRegister regs[3];
    // Key bytes start from the default key, and text is folded in under registers built from that
    // same key, in the encrypt direction.
    SetRegisters(regs, g_abDefaultKey, false);
    std::memcpy(key, g_abDefaultKey, 24);
    const char* p = keyText ? keyText : "";
    size_t left = std::strlen(p);
    // Private copy, consumed and cleared as it is folded in.
    uint8_t* copy = new uint8_t[left + 1];
    std::memcpy(copy, p, left + 1);
    uint8_t* c = copy;
    bool first = true;
    // first forces one transform, so an empty text still yields the default key enciphered once.
    while (first || left > 0) {
        for (int i = 0; i < 24 && left > 0; ++i, --left) {
            // Only the low 7 bits of each text byte count. A 30-byte text folds 24 bytes,
            // transforms, then folds 6 and transforms again, for two transforms.
            key[i] ^= uint8_t(*c & 0x7F);
            *c++ = 0;
        }
        TransformUnit(regs, key);
        first = false;
    }
    delete[] copy;
    SecureZeroDes(regs, sizeof(regs));
}

bool CLbDES::SetKey(const char* keyText, ILbStream* inner, uint32_t keyLengthSelector, uint32_t unitSelector,
                    bool decrypt) {
    try {
        Flush();
        if (inner == nullptr) return false;
        // Only the 24-byte key and unit form is in use.
        if (keyLengthSelector != 3 || unitSelector != 3) return false;
        STKeyState* state = new (std::nothrow) STKeyState();
        if (state == nullptr) return false;
        std::memcpy(state->defaultKey, g_abDefaultKey, sizeof(g_abDefaultKey));
        state->unitSelector = unitSelector;
        // Selector 3 gives 8 * 3 = 24 bytes, the whole unit buffer.
        state->unit.length = 8 * unitSelector;
        uint8_t key[24];
        DeriveKey(keyText, key);
        SetRegisters(state->registers, key, decrypt);
        // The derived key bytes are wiped once the registers hold them.
        SecureZeroDes(key, sizeof(key));
        m_pState = state;
        // This reference is held until Clear releases it.
        inner->AddRef();
        m_pInner = inner;
        m_bDecrypt = decrypt;
        return true;
    }
    LB_CATCH_ALL(LB_UNIT_PATH_UTILS("CLbDES.cpp"))
    return false;
}

bool CLbDES::SetEncryptKey(const char* keyText, ILbStream* inner, uint32_t keyLengthSelector, uint32_t unitSelector) {
    return SetKey(keyText, inner, keyLengthSelector, unitSelector, false);
}

bool CLbDES::SetDecryptKey(const char* keyText, ILbStream* inner, uint32_t keyLengthSelector, uint32_t unitSelector) {
    return SetKey(keyText, inner, keyLengthSelector, unitSelector, true);
}

bool CLbDES::Write(const void* data, uint32_t size, uint32_t* count) {
    if (count) *count = 0;
    try {
        // Refuses on a decrypting run and after an inner write failed.
        if (m_pState == nullptr || m_pInner == nullptr || m_bDecrypt || m_pState->unit.failed) return false;
        return LbCipherRunWrite(m_pInner, &m_pState->unit, DesTransform, m_pState, data, size, count);
    }
    LB_CATCH_ALL(LB_UNIT_PATH_UTILS("CLbDES.cpp"))
    return false;
}

bool CLbDES::Read(void* buffer, uint32_t size, uint32_t* count) {
    if (count) *count = 0;
    try {
        // Refuses on an encrypting run.
        if (m_pState == nullptr || m_pInner == nullptr || !m_bDecrypt) return false;
        return LbCipherRunRead(m_pInner, &m_pState->unit, DesTransform, m_pState, buffer, size, count);
    }
    LB_CATCH_ALL(LB_UNIT_PATH_UTILS("CLbDES.cpp"))
    return false;
}

// Clear runs even when the padding write throws, so Flush always ends the run.
void CLbDES::Flush() {
    try {
        if (m_pState && m_pInner && !m_bDecrypt)
            LbCipherRunFlushEncrypt(m_pInner, &m_pState->unit, DesTransform, m_pState);
    }
    LB_CATCH_ALL(LB_UNIT_PATH_UTILS("CLbDES.cpp"))
    Clear();
}
