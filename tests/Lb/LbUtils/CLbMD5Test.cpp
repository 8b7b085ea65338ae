/*
 * Checks CLbMD5 against published digests, whole and byte by byte. When built with OpenSSL, it
 * also checks against OpenSSL's MD5 for random inputs of many lengths and chunk sizes. Md5Hex
 * drives the hasher in the order it needs: Reset, any number of Write calls, Flush, then
 * GetDigestHex. Other tests check a zero-length write, that Read is refused, and that Reset drops
 * earlier input.
 */
#include "Lb/LbUtils/CLbMD5.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#if VANTRO_TEST_OPENSSL
#include <openssl/evp.h>
#endif

namespace {

std::string Md5Hex(const void* data, size_t size, size_t chunk = 0) {
    CLbMD5 md5;
    md5.Reset();
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // A chunk of 0 means a single Write of everything. With empty input the loop makes no Write at
    // all, and the digest is that of the empty message.
    if (chunk == 0) chunk = size ? size : 1;
    for (size_t off = 0; off < size; off += chunk) {
        // The last chunk may be short: 10 bytes in chunks of 7 gives writes of 7 and 3.
        uint32_t n = uint32_t(std::min(chunk, size - off));
        uint32_t count = 0;
        EXPECT_TRUE(md5.Write(p + off, n, &count));
        EXPECT_EQ(count, n);
    }
    md5.Flush();
    CLbString hex;
    md5.GetDigestHex(hex);
    return hex.GetUTF8();
}

struct Md5Case {
    const char* message;
    const char* digest;
};

// RFC 1321, appendix A.5.
const Md5Case kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(CLbMD5Test, KnownAnswersWholeAndByteByByte) {
    for (const Md5Case& c : kRfc1321) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(Md5Hex(c.message, strlen(c.message)), c.digest);
        EXPECT_EQ(Md5Hex(c.message, strlen(c.message), 1), c.digest);
    }
}

TEST(CLbMD5Test, EmptyWriteSucceedsAndReadFails) {
    CLbMD5 md5;
    md5.Reset();
    uint32_t count = 99;
    EXPECT_TRUE(md5.Write("x", 0, &count));
    EXPECT_EQ(count, 0u);
    uint8_t buf[4];
    // The hasher only takes input, so Read reports failure.
    EXPECT_FALSE(md5.Read(buf, sizeof(buf), &count));
    md5.Flush();
    CLbString hex;
    md5.GetDigestHex(hex);
    EXPECT_STREQ(hex.GetUTF8(), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(CLbMD5Test, ResetStartsANewMessage) {
    CLbMD5 md5;
    md5.Reset();
    // Input before the second Reset must not reach the digest.
    md5.Write("garbage", 7, nullptr);
    md5.Reset();
    md5.Write("abc", 3, nullptr);
    md5.Flush();
    CLbString hex;
    md5.GetDigestHex(hex);
    EXPECT_STREQ(hex.GetUTF8(), "900150983cd24fb0d6963f7d28e17f72");
}

#if VANTRO_TEST_OPENSSL
// Hex-encodes OpenSSL's one-shot digest in lower case, the form GetDigestHex produces.
std::string OpenSslHex(const EVP_MD* md, const std::vector<uint8_t>& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string s;
    for (unsigned i = 0; i < n; ++i) {
        s += hex[out[i] >> 4];
        s += hex[out[i] & 15];
    }
    return s;
}

// Lengths around the 56- and 64-byte padding edges, in odd chunk sizes, and a long input.
TEST(CLbMD5Test, MatchesOpenSslAcrossBlockBoundaries) {
    // A fixed seed keeps the random inputs the same on every run.
    std::mt19937 rng(1321);
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 200; ++n) lengths.push_back(n);
    lengths.push_back(1000003);
    for (size_t n : lengths) {
        std::vector<uint8_t> data(n);
        for (auto& b : data) b = uint8_t(rng());
        std::string expected = OpenSslHex(EVP_md5(), data);
        // Chunks of 7, 64 and 65 bytes make writes start and end before, on and across the 64-byte
        // block edge.
        for (size_t chunk : {size_t(0), size_t(7), size_t(64), size_t(65)}) {
            SCOPED_TRACE(testing::Message() << "length " << n << " chunk " << chunk);
            ASSERT_EQ(Md5Hex(data.data(), n, chunk), expected);
        }
    }
}
#endif

}  // namespace
