/*
 * Checks the SHA-1 class and the HMAC-SHA1 function against fixed known answers and, when built
 * with OpenSSL, against that library over many input lengths and chunk sizes. The class is driven
 * as Reset, any number of Write calls, Flush, then GetDigest or GetDigestHex, and the tests also
 * pin which calls it refuses outside that order. Two helpers convert between bytes and lowercase
 * hex so digests compare as text.
 */
#include "Lb/LbUtils/CLbSHA1.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#if VANTRO_TEST_OPENSSL
#include <openssl/evp.h>
#include <openssl/hmac.h>
#endif

namespace {

// Writes two lowercase digits per byte, high nibble first: the byte 0xA5 becomes "a5".
std::string Hex(const uint8_t* p, size_t n) {
    static const char hex[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += hex[p[i] >> 4];
        s += hex[p[i] & 15];
    }
    return s;
}

// Reads pairs of hex digits: "0102" gives {1, 2}; an odd trailing digit is dropped, since the loop
// needs i + 1 < size.
std::vector<uint8_t> UnhexBytes(const std::string& s) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(uint8_t(std::stoul(s.substr(i, 2), nullptr, 16)));
    return out;
}

// Writes the message repeat times, so long inputs need no big buffer. An empty message skips Write
// entirely because a zero-length Write is refused, and the digest is then that of Reset and Flush
// alone.
std::string Sha1Hex(const std::string& message, size_t repeat = 1) {
    CLbSHA1 sha;
    sha.Reset();
    for (size_t i = 0; i < repeat && !message.empty(); ++i) {
        EXPECT_TRUE(sha.Write(message.data(), uint32_t(message.size()), nullptr));
    }
    sha.Flush();
    CLbString hex;
    sha.GetDigestHex(hex);
    return hex.GetUTF8();
}

// RFC 3174 section 7.3 (TEST1 to TEST4) and the empty message.
TEST(CLbSHA1Test, KnownAnswers) {
    struct Case {
        std::string message;
        size_t repeat;
        const char* digest;
    } cases[] = {
        {"", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {"0123456701234567012345670123456701234567012345670123456701234567", 10,
         "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
    };
    for (const Case& c : cases) {
        // Labels a failure with its expected digest, since the messages repeat or are long.
        SCOPED_TRACE(c.digest);
        EXPECT_EQ(Sha1Hex(c.message, c.repeat), c.digest);
    }
}

// A zero length or null data is refused and the count out-parameter keeps its sentinel 77; Read
// also returns false on a hashing object.
TEST(CLbSHA1Test, RefusesEmptyOrNullInputAndLeavesCount) {
    CLbSHA1 sha;
    sha.Reset();
    uint32_t count = 77;
    EXPECT_FALSE(sha.Write("abc", 0, &count));
    EXPECT_EQ(count, 77u);
    EXPECT_FALSE(sha.Write(nullptr, 3, &count));
    EXPECT_EQ(count, 77u);
    uint8_t buf[4];
    EXPECT_FALSE(sha.Read(buf, 4, &count));
}

// Input after the result was taken must not extend a wiped state into a bogus digest.
TEST(CLbSHA1Test, InputAfterFlushNeedsReset) {
    // After Flush no input is accepted until Reset, and Reset makes the object usable again for a
    // new digest.
    CLbSHA1 sha;
    sha.Reset();
    ASSERT_TRUE(sha.Write("abc", 3, nullptr));
    sha.Flush();
    EXPECT_FALSE(sha.Write("abc", 3, nullptr));
    sha.Flush();  // keeps the digest it has
    CLbString hex;
    sha.GetDigestHex(hex);
    EXPECT_STREQ(hex.GetUTF8(), "a9993e364706816aba3e25717850c26c9cd0d89d");

    sha.Reset();
    EXPECT_TRUE(sha.Write("abc", 3, nullptr));
    sha.Flush();
    sha.GetDigestHex(hex);
    EXPECT_STREQ(hex.GetUTF8(), "a9993e364706816aba3e25717850c26c9cd0d89d");

    // Clear leaves the object refusing input just as Flush does, until the next Reset.
    sha.Clear();
    EXPECT_FALSE(sha.Write("abc", 3, nullptr));
}

// RFC 2202 section 3, all seven HMAC-SHA1 cases (6 and 7 have 80-byte keys).
TEST(CLbSHA1Test, HmacKnownAnswers) {
    struct Case {
        std::vector<uint8_t> key;
        std::string data;
        const char* digest;
    } cases[] = {
        {std::vector<uint8_t>(20, 0x0b), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {{'J', 'e', 'f', 'e'}, "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::vector<uint8_t>(20, 0xaa), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {UnhexBytes("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
         "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {std::vector<uint8_t>(20, 0x0c), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {std::vector<uint8_t>(80, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {std::vector<uint8_t>(80, 0xaa), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.digest);
        uint8_t digest[20];
        // Lengths are passed explicitly, so keys and data may hold any byte, zero included; the
        // digest buffer takes 20 bytes.
        LbHmacSHA1(c.data.data(), uint32_t(c.data.size()), c.key.data(), uint32_t(c.key.size()), digest);
        EXPECT_EQ(Hex(digest, 20), c.digest);
    }
}

// HMAC hashes a key longer than the 64-byte block first, so the 100-byte key and its own 20-byte
// digest must give the same MAC.
TEST(CLbSHA1Test, HmacLongKeyEqualsItsDigestAsKey) {
    std::vector<uint8_t> key(100);
    for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(i * 7 + 1);
    CLbSHA1 sha;
    sha.Reset();
    sha.Write(key.data(), uint32_t(key.size()), nullptr);
    sha.Flush();
    const char msg[] = "binding request";
    uint8_t a[20], b[20];
    LbHmacSHA1(msg, sizeof(msg) - 1, key.data(), uint32_t(key.size()), a);
    // GetDigest gives the 20 bytes computed by the Flush above.
    LbHmacSHA1(msg, sizeof(msg) - 1, sha.GetDigest(), 20, b);
    EXPECT_EQ(Hex(a, 20), Hex(b, 20));
}

TEST(CLbSHA1Test, HmacNullArguments) {
    uint8_t digest[20];
    // The 0xEE fill makes every byte the function writes visible.
    memset(digest, 0xEE, sizeof(digest));
    LbHmacSHA1(nullptr, 4, "key", 3, digest);
    EXPECT_EQ(Hex(digest, 4), "00000000");
    EXPECT_EQ(digest[4], 0xEE);               // stops after clearing the first word
    LbHmacSHA1("msg", 3, "key", 3, nullptr);  // no digest: nothing happens
}

#if VANTRO_TEST_OPENSSL
// Lengths 0 to 200 of random bytes, each fed in chunks of 1, 13, 64 and 200, so writes split,
// align with and overrun 64-byte blocks; the fixed seed makes any failure repeat.
TEST(CLbSHA1Test, MatchesOpenSslAcrossBlockBoundaries) {
    std::mt19937 rng(3174);
    for (size_t n = 0; n <= 200; ++n) {
        std::vector<uint8_t> data(n);
        for (auto& b : data) b = uint8_t(rng());
        unsigned char expected[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_Digest(data.data(), n, expected, &len, EVP_sha1(), nullptr);
        for (size_t chunk : {size_t(1), size_t(13), size_t(64), size_t(200)}) {
            SCOPED_TRACE(testing::Message() << "length " << n << " chunk " << chunk);
            CLbSHA1 sha;
            sha.Reset();
            for (size_t off = 0; off < n; off += chunk)
                ASSERT_TRUE(sha.Write(data.data() + off, uint32_t(std::min(chunk, n - off)), nullptr));
            sha.Flush();
            ASSERT_EQ(Hex(sha.GetDigest(), 20), Hex(expected, 20));
        }
    }
}

// Key lengths sit at 0 and around the 64-byte block, message lengths around where padding needs an
// extra block.
TEST(CLbSHA1Test, HmacMatchesOpenSslForKeyAndMessageLengths) {
    std::mt19937 rng(2104);
    for (size_t keyLength : {size_t(0), size_t(1), size_t(20), size_t(63), size_t(64), size_t(65), size_t(200)})
        for (size_t msgLength : {size_t(0), size_t(1), size_t(55), size_t(64), size_t(1000)}) {
            // One spare byte keeps data() non-null and readable even at length 0, while only
            // keyLength and msgLength are passed on.
            std::vector<uint8_t> key(keyLength + 1), msg(msgLength + 1);
            for (auto& b : key) b = uint8_t(rng());
            for (auto& b : msg) b = uint8_t(rng());
            unsigned char expected[EVP_MAX_MD_SIZE];
            unsigned int len = 0;
            HMAC(EVP_sha1(), key.data(), int(keyLength), msg.data(), msgLength, expected, &len);
            uint8_t digest[20];
            LbHmacSHA1(msg.data(), uint32_t(msgLength), key.data(), uint32_t(keyLength), digest);
            EXPECT_EQ(Hex(digest, 20), Hex(expected, 20)) << "key " << keyLength << " message " << msgLength;
        }
}
#endif

}  // namespace
