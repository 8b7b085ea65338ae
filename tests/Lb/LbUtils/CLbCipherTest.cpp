// Triple DES and AES streams: the block cores against the standards' known answers,
// the stream layer (key derivation, unit transform, padding) against a model built on
// OpenSSL's primitives.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Lb/LbUtils/CLbAES.h"
#include "Lb/LbUtils/CLbDES.h"
#include "Lb/LbUtils/CLbMemoryStream.h"

#if VANTRO_TEST_OPENSSL
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>
#include <openssl/evp.h>
#endif

namespace {

// Byte vectors let the tests compare cipher output with == and build sub-ranges easily.
typedef std::vector<uint8_t> Bytes;

// Reads two hex digits per byte; an odd trailing digit is ignored.
Bytes Unhex(const std::string& s) {
    Bytes out;
    for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(uint8_t(std::stoul(s.substr(i, 2), nullptr, 16)));
    return out;
}

// Seeded Mersenne Twister, so the same size and seed always give the same bytes; each byte is the
// low 8 bits of one draw.
Bytes Pattern(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = uint8_t(rng());
    return b;
}

Bytes Contents(const CLbMemoryStream& s) { return Bytes(s.GetBuffer(), s.GetBuffer() + s.GetLength()); }

// method 0 = DES (3, 3); otherwise AES key bits.
Bytes Encrypt(int bits, const char* key, const Bytes& plain) {
    // Runs one whole encryption: a key sets up the run over a memory stream, all bytes go in one
    // Write, and Flush ends the run and writes the padded last unit. The count must match the
    // input length even when the output is longer.
    CLbMemoryStream out(64);
    uint32_t count = 0;
    if (bits == 0) {
        CLbDES des;
        EXPECT_TRUE(des.SetEncryptKey(key, &out, 3, 3));
        EXPECT_TRUE(des.Write(plain.data(), uint32_t(plain.size()), &count));
        des.Flush();
    } else {
        CLbAES aes;
        EXPECT_TRUE(aes.SetEncryptKey(key, &out, uint32_t(bits)));
        EXPECT_TRUE(aes.Write(plain.data(), uint32_t(plain.size()), &count));
        aes.Flush();
    }
    EXPECT_EQ(count, plain.size());
    return Contents(out);
}

// Decrypts with a single Read of up to request bytes (1 MiB by default) and trims the result to
// the count read. An empty input is not written, so the inner stream starts empty.
Bytes Decrypt(int bits, const char* key, const Bytes& cipher, uint32_t request = 1 << 20) {
    CLbMemoryStream in(64);
    if (!cipher.empty()) in.Write(cipher.data(), uint32_t(cipher.size()), nullptr);
    Bytes out(request);
    uint32_t count = 0;
    bool ok;
    if (bits == 0) {
        CLbDES des;
        EXPECT_TRUE(des.SetDecryptKey(key, &in, 3, 3));
        ok = des.Read(out.data(), request, &count);
    } else {
        CLbAES aes;
        EXPECT_TRUE(aes.SetDecryptKey(key, &in, uint32_t(bits)));
        ok = aes.Read(out.data(), request, &count);
    }
    EXPECT_TRUE(ok);
    out.resize(count);
    return out;
}

// ---- block cores ----

TEST(CLbCipherTest, DesBlockKnownAnswers) {
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
    } cases[] = {
        {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},  // the classic worked example
        {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},  // FIPS 81 "Now is t"
        {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},  // SP 800-20 variable plaintext
        {"0101010101010101", "0000000000000001", "166B40B44ABA4BD6"},
        {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},  // SP 800-20 variable key
        {"0101010101010102", "0000000000000000", "869EFD7F9F265A09"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        Bytes key = Unhex(c.key), plain = Unhex(c.plain), cipher = Unhex(c.cipher);
        uint8_t out[8];
        // The bool picks the direction: false encrypts, true decrypts, as the two calls show.
        CLbDES::DesBlock(key.data(), false, plain.data(), out);
        EXPECT_EQ(Bytes(out, out + 8), cipher);
        CLbDES::DesBlock(key.data(), true, cipher.data(), out);
        EXPECT_EQ(Bytes(out, out + 8), plain);
    }
    // Parity bits (the low bit of each key byte) take no part.
    Bytes key = Unhex("133457799BBCDFF1"), flipped = key;
    // Flips the low bit of every key byte, which must leave the output unchanged.
    for (auto& b : flipped) b ^= 1;
    uint8_t a[8], b[8];
    Bytes plain = Unhex("0123456789ABCDEF");
    CLbDES::DesBlock(key.data(), false, plain.data(), a);
    CLbDES::DesBlock(flipped.data(), false, plain.data(), b);
    EXPECT_EQ(Bytes(a, a + 8), Bytes(b, b + 8));
}

TEST(CLbCipherTest, AesBlockKnownAnswers) {
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
    } cases[] = {
        // FIPS 197 appendix C
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
         "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
         "8ea2b7ca516745bfeafc49904b496089"},
        // SP 800-38A F.1.1, F.1.3, F.1.5 (ECB, first block)
        {"2b7e151628aed2a6abf7158809cf4f3c", "6bc1bee22e409f96e93d7e117393172a", "3ad77bb40d7a3660a89ecaf32466ef97"},
        {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", "6bc1bee22e409f96e93d7e117393172a",
         "bd334f1d6e45f25ff712a214571fa5cc"},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", "6bc1bee22e409f96e93d7e117393172a",
         "f3eed1bdb5d2a03c064b5a7e3db181f8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        Bytes key = Unhex(c.key), plain = Unhex(c.plain), cipher = Unhex(c.cipher);
        uint8_t out[16];
        // The key length in bytes picks the AES size; 16, 24 and 32 are tested.
        ASSERT_TRUE(CLbAES::AesBlock(key.data(), uint32_t(key.size()), false, plain.data(), out));
        EXPECT_EQ(Bytes(out, out + 16), cipher);
        ASSERT_TRUE(CLbAES::AesBlock(key.data(), uint32_t(key.size()), true, cipher.data(), out));
        EXPECT_EQ(Bytes(out, out + 16), plain);
    }
    uint8_t out[16];
    // A 20-byte key is refused.
    EXPECT_FALSE(CLbAES::AesBlock(Unhex(cases[0].key).data(), 20, false, out, out));
}

// ---- stream layer ----

TEST(CLbCipherTest, PaddingFillsOnlyTheLastUnit) {
    // DES units are 24 bytes and AES units 16. For example, 25 bytes become two units (48) and
    // 1024 bytes become 43 units (1032). Empty input gives empty output.
    struct Case {
        int bits;
        size_t plain;
        size_t cipher;
    } cases[] = {
        {0, 0, 0},       {0, 1, 24},  {0, 23, 24},   {0, 24, 24},   {0, 25, 48},   {0, 48, 48},
        {0, 1024, 1032}, {128, 0, 0}, {128, 15, 16}, {128, 16, 16}, {128, 17, 32}, {256, 1024, 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bits " << c.bits << " plain " << c.plain);
        Bytes plain = Pattern(c.plain, uint32_t(c.plain));
        Bytes cipher = Encrypt(c.bits, "key text", plain);
        ASSERT_EQ(cipher.size(), c.cipher);
        // Decryption hands back whole units: the plain text, then the zero padding.
        Bytes back = Decrypt(c.bits, "key text", cipher);
        ASSERT_EQ(back.size(), c.cipher);
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), back.begin()));
        // Every byte past the plaintext length must be zero.
        for (size_t i = c.plain; i < back.size(); ++i) ASSERT_EQ(back[i], 0) << "padding byte " << i;
    }
}

TEST(CLbCipherTest, EqualUnitsGiveEqualCipherText) {
    for (int bits : {0, 128}) {
        size_t unit = bits == 0 ? 24 : 16;
        Bytes block = Pattern(unit, 5);
        Bytes plain = block;
        plain.insert(plain.end(), block.begin(), block.end());
        Bytes cipher = Encrypt(bits, "k", plain);
        ASSERT_EQ(cipher.size(), 2 * unit);
        // Two equal plaintext units give two equal ciphertext units, so units are enciphered one
        // by one without chaining.
        EXPECT_TRUE(std::equal(cipher.begin(), cipher.begin() + unit, cipher.begin() + unit));
        // The first cipher unit must differ from the plaintext it came from.
        EXPECT_NE(Bytes(cipher.begin(), cipher.begin() + unit), block);
    }
}

TEST(CLbCipherTest, DesKeyTextsUseOnlyTheLowSevenBits) {
    Bytes plain = Pattern(48, 9);
    // 0xe1 keeps only its low seven bits, 0x61 or 'a', so the two key texts give the same key,
    // while one changed letter gives a different one.
    EXPECT_EQ(Encrypt(0, "abc", plain), Encrypt(0, "\xe1\xe2\xe3", plain));
    EXPECT_NE(Encrypt(0, "abc", plain), Encrypt(0, "abd", plain));
    // Characters past 24 are folded in, not dropped.
    EXPECT_NE(Encrypt(0, "0123456789abcdefghijklmn", plain), Encrypt(0, "0123456789abcdefghijklmnX", plain));
}

TEST(CLbCipherTest, KeysDifferBetweenCiphersAndKeyLengths) {
    Bytes plain = Pattern(32, 4);
    // The same text gives different output for 128, 192 and 256 bits, so the key is derived for
    // each length.
    Bytes a = Encrypt(128, "same", plain), b = Encrypt(192, "same", plain), c = Encrypt(256, "same", plain);
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    EXPECT_NE(Encrypt(128, "same", plain), Encrypt(128, "other", plain));
}

TEST(CLbCipherTest, WrongDirectionAndMissingKeyFail) {
    CLbMemoryStream inner(16);
    uint8_t buf[32] = {};
    uint32_t count = 7;
    {
        CLbDES des;
        // With no key, Write and Read both fail.
        EXPECT_FALSE(des.Write(buf, 8, &count));  // no key
        EXPECT_FALSE(des.Read(buf, 8, &count));
        EXPECT_FALSE(des.SetEncryptKey("k", nullptr, 3, 3));
        EXPECT_FALSE(des.HasKey());
        // Only units of 3 with 3 are taken; (3, 1) and (2, 3) are refused, as is a null inner
        // stream.
        EXPECT_FALSE(des.SetEncryptKey("k", &inner, 3, 1));  // only 24-byte units are in use
        EXPECT_FALSE(des.SetEncryptKey("k", &inner, 2, 3));
        ASSERT_TRUE(des.SetEncryptKey("k", &inner, 3, 3));
        // A run keyed for encrypting cannot Read, and a run keyed for decrypting cannot Write; a
        // failed Write leaves count at 0.
        EXPECT_FALSE(des.Read(buf, 8, &count));
        ASSERT_TRUE(des.SetDecryptKey("k", &inner, 3, 3));
        EXPECT_FALSE(des.Write(buf, 8, &count));
        EXPECT_EQ(count, 0u);
    }
    {
        CLbAES aes;
        // 100 is not an AES key size, so the key is refused.
        EXPECT_FALSE(aes.SetEncryptKey("k", &inner, 100));
        EXPECT_FALSE(aes.SetEncryptKey("k", nullptr, 128));
        EXPECT_FALSE(aes.Write(buf, 8, &count));
        ASSERT_TRUE(aes.SetEncryptKey("k", &inner, 128));
        EXPECT_FALSE(aes.Read(buf, 8, &count));
        ASSERT_TRUE(aes.SetDecryptKey("k", &inner, 128));
        EXPECT_FALSE(aes.Write(buf, 8, &count));
    }
    // None of the refused calls wrote anything to the inner stream.
    EXPECT_EQ(inner.GetLength(), 0u);  // nothing reached the inner stream
}

TEST(CLbCipherTest, InnerStreamIsHeldForTheRunOnly) {
    CLbMemoryStream inner(16);
    // Setting a key takes a reference on the inner stream and Flush gives it back, so the count
    // goes 1, 2, 1.
    EXPECT_EQ(inner.GetReferenceCount(), 1);
    CLbAES aes;
    ASSERT_TRUE(aes.SetEncryptKey("k", &inner, 256));
    EXPECT_EQ(inner.GetReferenceCount(), 2);
    aes.Flush();
    EXPECT_EQ(inner.GetReferenceCount(), 1);
    EXPECT_FALSE(aes.HasKey());
    EXPECT_EQ(inner.GetLength(), 0u);  // flush without data writes nothing
    uint8_t b = 0;
    // Flush also clears the key, so Write fails until a new key is set.
    EXPECT_FALSE(aes.Write(&b, 1, nullptr));  // another run needs another key
}

// An inner stream that takes or gives at most `chunk` bytes per call and can be told
// to fail after `limit` bytes.
class CChunkyStream : public CLbReference, public ILbStream {
public:
    CChunkyStream(uint32_t chunk, uint32_t limit) : m_nChunk(chunk), m_nLimit(limit) {}
    LB_FORWARD_REFERENCE(CLbReference)

    bool Write(const void* data, uint32_t size, uint32_t* count) override {
        // Writing stops with failure once the limit is reached; below it each call takes at most
        // the chunk and what is left of the limit.
        if (count) *count = 0;
        if (m_data.size() >= m_nLimit) return false;
        uint32_t n = std::min({size, m_nChunk, uint32_t(m_nLimit - m_data.size())});
        const uint8_t* p = static_cast<const uint8_t*>(data);
        m_data.insert(m_data.end(), p, p + n);
        if (count) *count = n;
        ++m_nWrites;
        return true;
    }
    bool Read(void* buffer, uint32_t size, uint32_t* count) override {
        if (count) *count = 0;
        // Returns true with 0 bytes when the data runs out before the read position reaches the
        // limit.
        if (m_nReadPos >= m_nLimit) return false;  // the end comes as a failure, as from a broken source
        uint32_t n = std::min({size, m_nChunk, uint32_t(m_data.size() - m_nReadPos), m_nLimit - m_nReadPos});
        std::memcpy(buffer, m_data.data() + m_nReadPos, n);
        m_nReadPos += n;
        if (count) *count = n;
        return true;
    }
    void Flush() override {}

    // Receives every accepted write, or is filled by the test to serve reads.
    Bytes m_data;
    uint32_t m_nChunk;
    uint32_t m_nLimit;
    uint32_t m_nReadPos = 0;
    // Counts the Write calls that took bytes, so the tests can see how many pieces the cipher
    // needed.
    int m_nWrites = 0;
};

TEST(CLbCipherTest, PartialInnerWritesAreRepeated) {
    Bytes plain = Pattern(100, 1);
    for (int bits : {0, 192}) {
        // Takes 5 bytes per write: DES writes 120 bytes, which needs 24 calls, and AES writes 112
        // bytes, which needs 23, so both pass the check of more than 20.
        CChunkyStream inner(5, 1 << 20);
        uint32_t count = 0;
        if (bits == 0) {
            CLbDES des;
            ASSERT_TRUE(des.SetEncryptKey("k", &inner, 3, 3));
            ASSERT_TRUE(des.Write(plain.data(), 100, &count));
            des.Flush();
        } else {
            CLbAES aes;
            ASSERT_TRUE(aes.SetEncryptKey("k", &inner, 192));
            ASSERT_TRUE(aes.Write(plain.data(), 100, &count));
            aes.Flush();
        }
        // Repeated partial writes must still give exactly the output of an unrestricted stream.
        EXPECT_EQ(inner.m_data, Encrypt(bits, "k", plain));
        EXPECT_GT(inner.m_nWrites, 20);
    }
}

TEST(CLbCipherTest, FailedInnerWriteFailsTheRestOfTheRun) {
    CChunkyStream inner(1000, 30);  // takes one unit, refuses the rest
    CLbDES des;
    ASSERT_TRUE(des.SetEncryptKey("k", &inner, 3, 3));
    // 72 bytes are three DES units. The first 24 bytes fit under the limit of 30; the second unit
    // gets 6 bytes in and is then refused, so the Write fails.
    Bytes plain = Pattern(72, 2);
    uint32_t count = 0;
    EXPECT_FALSE(des.Write(plain.data(), 72, &count));
    // After an inner failure, further writes in the same run fail too.
    EXPECT_FALSE(des.Write(plain.data(), 1, &count));
    des.Flush();
    // Flush ends the failed run and drops the key, as it does after a normal run.
    EXPECT_FALSE(des.HasKey());
    EXPECT_LE(inner.m_data.size(), 30u);
}

// A short last unit is deciphered padded with zeros, and only the bytes that arrived
// are handed out; reads come in small pieces from the inner stream.
TEST(CLbCipherTest, ReadsShortLastUnitAndSmallInnerReads) {
    for (int bits : {0, 128}) {
        size_t unit = bits == 0 ? 24 : 16;
        Bytes plain = Pattern(2 * unit, 3);
        Bytes cipher = Encrypt(bits, "key", plain);
        // Keeps one whole unit plus 6 bytes of the second: 30 bytes for DES and 22 for AES.
        Bytes shortTail = Bytes(cipher.begin(), cipher.begin() + unit + 6);
        // The expected tail: the deciphered unit of those 6 bytes followed by zeros.
        Bytes tailUnit(cipher.begin() + unit, cipher.begin() + unit + 6);
        tailUnit.resize(unit, 0);
        Bytes tailPlain = Decrypt(bits, "key", tailUnit);

        // The limit equals the data length, so once every byte has been read the inner Read fails
        // instead of returning 0.
        CChunkyStream inner(5, uint32_t(shortTail.size()));
        inner.m_data = shortTail;
        Bytes out(1000);
        uint32_t count = 0, total = 0;
        CLbDES des;
        CLbAES aes;
        ILbStream* s = bits == 0 ? static_cast<ILbStream*>(&des) : static_cast<ILbStream*>(&aes);
        if (bits == 0) ASSERT_TRUE(des.SetDecryptKey("key", &inner, 3, 3));
        else ASSERT_TRUE(aes.SetDecryptKey("key", &inner, 128));
        // Small requests cut units apart; the held bytes come out first.
        while (s->Read(out.data() + total, 7, &count) && count > 0) total += count;
        // Reading stops at the first failure or zero count; by then the whole unit and the 6 tail
        // bytes must have come out.
        ASSERT_EQ(total, unit + 6);
        EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + unit, out.begin()));
        EXPECT_TRUE(std::equal(tailPlain.begin(), tailPlain.begin() + 6, out.begin() + unit));
        // The inner stream ended with a failure: the next read fails.
        EXPECT_FALSE(s->Read(out.data(), 7, &count));
        EXPECT_EQ(count, 0u);
        s->Flush();
    }
}

#if VANTRO_TEST_OPENSSL

// Fixed 24-byte starting key used by the DES key model.
const uint8_t kD3desDefaultKey[24] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc, 0xba, 0x98,
                                      0x76, 0x54, 0x32, 0x10, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67};

// Single DES on one 8-byte block with parity left unchecked, matching DesBlock ignoring the parity
// bits.
void OsslDes(const uint8_t* key, bool encrypt, uint8_t* block) {
    DES_cblock k;
    std::memcpy(k, key, 8);
    DES_key_schedule ks;
    DES_set_key_unchecked(&k, &ks);
    DES_cblock in, out;
    std::memcpy(in, block, 8);
    DES_ecb_encrypt(&in, &out, &ks, encrypt ? DES_ENCRYPT : DES_DECRYPT);
    std::memcpy(block, out, 8);
}

// The 24-byte unit: each block through E(k1), D(k2), E(k3), with the middle words of
// neighbouring blocks exchanged between the passes.
void ModelUnit(const uint8_t key[24], uint8_t* unit) {
    // Pass 1 encrypts with key bytes 0–7, pass 2 decrypts with 8–15, and pass 3 encrypts with
    // 16–23. Before passes 2 and 3, bytes 4–7 swap with 8–11 and bytes 12–15 swap with 16–19.
    const bool enc[3] = {true, false, true};
    for (int pass = 0; pass < 3; ++pass) {
        if (pass > 0) {
            uint8_t t[4];
            std::memcpy(t, unit + 4, 4);
            std::memcpy(unit + 4, unit + 8, 4);
            std::memcpy(unit + 8, t, 4);
            std::memcpy(t, unit + 12, 4);
            std::memcpy(unit + 12, unit + 16, 4);
            std::memcpy(unit + 16, t, 4);
        }
        for (int b = 0; b < 3; ++b) OsslDes(key + 8 * pass, enc[pass], unit + 8 * b);
    }
}

// Starts from the fixed key, XORs in up to 24 characters masked to seven bits, then enciphers the
// key as a unit under the fixed key. It repeats for each further 24 characters. The do-while runs
// once even for an empty text, so "" still gets one pass.
void ModelDesKey(const std::string& text, uint8_t key[24]) {
    std::memcpy(key, kD3desDefaultKey, 24);
    size_t pos = 0;
    do {
        for (int i = 0; i < 24 && pos < text.size(); ++i) key[i] ^= uint8_t(text[pos++] & 0x7F);
        ModelUnit(kD3desDefaultKey, key);
    } while (pos < text.size());
}

Bytes ModelDes(const std::string& text, Bytes plain) {
    uint8_t key[24];
    ModelDesKey(text, key);
    // Zero-pads to a multiple of 24 and enciphers each unit on its own, giving the expected
    // padding and unchained units.
    plain.resize((plain.size() + 23) / 24 * 24, 0);
    for (size_t off = 0; off < plain.size(); off += 24) ModelUnit(key, plain.data() + off);
    return plain;
}

Bytes ModelAes(const std::string& text, int bits, Bytes plain) {
    // The key material is the SHA-1 digest (20 bytes) followed by the MD5 digest (16 bytes), 36
    // bytes in all. AES takes its first 16, 24 or 32 bytes, so a 192-bit key uses all of SHA-1
    // plus 4 bytes of MD5.
    uint8_t material[EVP_MAX_MD_SIZE * 2];
    unsigned int n1 = 0, n2 = 0;
    EVP_Digest(text.data(), text.size(), material, &n1, EVP_sha1(), nullptr);
    EVP_Digest(text.data(), text.size(), material + n1, &n2, EVP_md5(), nullptr);
    const EVP_CIPHER* cipher = bits == 128 ? EVP_aes_128_ecb() : bits == 192 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
    // Pads with zeros to whole 16-byte blocks and turns off the library's own padding, so the
    // output length equals the padded length.
    plain.resize((plain.size() + 15) / 16 * 16, 0);
    Bytes out(plain.size() + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, cipher, nullptr, material, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int len = 0, fin = 0;
    // The update is skipped for empty input, so the output stays empty.
    if (!plain.empty()) EVP_EncryptUpdate(ctx, out.data(), &len, plain.data(), int(plain.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + len, &fin);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(size_t(len + fin));
    return out;
}

// Covers an empty text, the 24- and 25-character edge of one fold, a text longer than two folds,
// and bytes above 0x7F that exercise the seven-bit mask.
const char* const kKeyTexts[] = {
    "",
    "k",
    "password",
    "0123456789abcdefghijklmn",
    "0123456789abcdefghijklmno",
    "a key text well beyond two folds of twenty-four characters",
    "p\xc3\xa4ss\xe2\x82\xac",
};
// Sizes sit on both sides of the 16- and 24-byte unit edges and their doubles.
const size_t kSizes[] = {1, 15, 16, 17, 23, 24, 25, 47, 48, 49, 100, 1024};

TEST(CLbCipherTest, DesBlockMatchesOpenSsl) {
    std::mt19937 rng(46);
    for (int i = 0; i < 200; ++i) {
        Bytes key = Pattern(8, rng()), block = Pattern(8, rng());
        uint8_t ours[8], theirs[8];
        std::memcpy(theirs, block.data(), 8);
        // Even rounds decrypt and odd rounds encrypt. The flag is inverted for DesBlock because
        // its bool means decrypt.
        OsslDes(key.data(), i & 1, theirs);
        CLbDES::DesBlock(key.data(), !(i & 1), block.data(), ours);
        ASSERT_EQ(Bytes(ours, ours + 8), Bytes(theirs, theirs + 8)) << i;
    }
}

TEST(CLbCipherTest, DesStreamMatchesModel) {
    for (const char* key : kKeyTexts)
        for (size_t size : kSizes) {
            SCOPED_TRACE(testing::Message() << "key '" << key << "' size " << size);
            Bytes plain = Pattern(size, uint32_t(size) * 31);
            Bytes cipher = Encrypt(0, key, plain);
            ASSERT_EQ(cipher, ModelDes(key, plain));
            Bytes back = Decrypt(0, key, cipher);
            // Decryption hands back padded units, so only the leading plaintext bytes are
            // compared.
            ASSERT_TRUE(std::equal(plain.begin(), plain.end(), back.begin()));
        }
}

TEST(CLbCipherTest, AesStreamMatchesModel) {
    for (int bits : {128, 192, 256})
        for (const char* key : kKeyTexts)
            for (size_t size : kSizes) {
                SCOPED_TRACE(testing::Message() << "bits " << bits << " key '" << key << "' size " << size);
                Bytes plain = Pattern(size, uint32_t(size) * 17 + bits);
                Bytes cipher = Encrypt(bits, key, plain);
                ASSERT_EQ(cipher, ModelAes(key, bits, plain));
                Bytes back = Decrypt(bits, key, cipher);
                ASSERT_TRUE(std::equal(plain.begin(), plain.end(), back.begin()));
            }
}

TEST(CLbCipherTest, AesBlockMatchesOpenSsl) {
    std::mt19937 rng(197);
    for (int i = 0; i < 150; ++i) {
        // Cycles the key size through 128, 192 and 256 bits.
        int bits = 128 + 64 * (i % 3);
        Bytes key = Pattern(size_t(bits / 8), rng()), block = Pattern(16, rng());
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        const EVP_CIPHER* c = bits == 128 ? EVP_aes_128_ecb() : bits == 192 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
        EVP_EncryptInit_ex(ctx, c, nullptr, key.data(), nullptr);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        uint8_t theirs[32];
        int len = 0;
        EVP_EncryptUpdate(ctx, theirs, &len, block.data(), 16);
        EVP_CIPHER_CTX_free(ctx);
        uint8_t ours[16];
        ASSERT_TRUE(CLbAES::AesBlock(key.data(), uint32_t(key.size()), false, block.data(), ours));
        ASSERT_EQ(Bytes(ours, ours + 16), Bytes(theirs, theirs + 16)) << i;
    }
}
#endif

}  // namespace
