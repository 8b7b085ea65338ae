// The packet cipher against the published Blowfish vectors and the pi check words.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Lb/LbUtils/LbMD5Core.h"
#include "codecs/voicepacket/BlowfishCipher.h"

namespace {

// Table files are read at run time from the directory the build passes in VANTRO_CODEC_TABLES, so
// the vectors live outside the test source.
const std::string kTables = VANTRO_CODEC_TABLES "/blowfish/";

// The data rows of a table file (comment lines start with '#').
std::vector<std::vector<std::string>> Rows(const std::string& name) {
    // A file that fails to open makes the first getline fail, so Rows returns no rows and each
    // test's size check fails instead of passing on no data.
    std::ifstream in(kTables + name);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        std::vector<std::string> cells;
        std::string cell;
        while (s >> cell) cells.push_back(cell);
        rows.push_back(cells);
    }
    return rows;
}

// Two hex digits make one byte, so "0AFF" gives {0x0A, 0xFF}; the i + 1 bound drops an odd final
// digit.
std::vector<uint8_t> Hex(const std::string& text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

// Packs four bytes most significant first, so 01 02 03 04 gives 0x01020304, the order in which the
// cipher's block halves are compared.
uint32_t Big(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

TEST(BlowfishCipher, InitialWordsAreTheDigitsOfPi) {
    auto rows = Rows("pi_hex_check.txt");
    // The check file holds three rows of eight words: words 1-8, 9-16 and 1035-1042, counting from
    // one.
    ASSERT_EQ(rows.size(), 3u);
    const uint32_t* words = BlowfishInitialWords();
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(words[i], std::stoul(rows[0][i], nullptr, 16)) << "word " << i + 1;
        EXPECT_EQ(words[8 + i], std::stoul(rows[1][i], nullptr, 16)) << "word " << i + 9;
        // Indices 1034 to 1041 are the last eight of the 18 + 4 × 256 = 1042 initial words, so
        // both ends of the table are checked.
        EXPECT_EQ(words[1034 + i], std::stoul(rows[2][i], nullptr, 16)) << "word " << i + 1035;
    }
}

TEST(BlowfishCipher, EcbKnownAnswers) {
    auto rows = Rows("ecb_vectors.txt");
    // Exactly 34 rows are required, so a truncated table fails here instead of quietly checking
    // fewer vectors.
    ASSERT_EQ(rows.size(), 34u);
    TBlowfishKey key;
    for (auto& row : rows) {
        auto k = Hex(row[0]), plain = Hex(row[1]), cipher = Hex(row[2]);
        BlowfishSetKey(&key, static_cast<int>(k.size()), k.data());
        uint32_t l = Big(plain.data()), r = Big(plain.data() + 4);
        BlowfishEncryptBlock(&key, &l, &r);
        EXPECT_EQ(l, Big(cipher.data())) << row[0];
        EXPECT_EQ(r, Big(cipher.data() + 4)) << row[0];
        // Deciphering the result in place with the same schedule must give the plain block back.
        BlowfishDecryptBlock(&key, &l, &r);
        EXPECT_EQ(l, Big(plain.data()));
        EXPECT_EQ(r, Big(plain.data() + 4));
    }
}

// Keys of 1 to 24 bytes (the cycling of short keys into the P-array).
TEST(BlowfishCipher, VariableKeyLengths) {
    auto rows = Rows("set_key_vectors.txt");
    ASSERT_FALSE(rows.empty());
    TBlowfishKey key;
    for (auto& row : rows) {
        int length = std::stoi(row[0]);
        auto k = Hex(row[1]), cipher = Hex(row[2]);
        // The hex key may be longer than the length column; only the first length bytes are
        // scheduled, and this check stops before reading past k.
        ASSERT_LE(length, static_cast<int>(k.size()));
        BlowfishSetKey(&key, length, k.data());
        // Every row enciphers the same block: FEDCBA9876543210.
        uint32_t l = 0xFEDCBA98u, r = 0x76543210u;
        BlowfishEncryptBlock(&key, &l, &r);
        EXPECT_EQ(l, Big(cipher.data())) << "length " << length;
        EXPECT_EQ(r, Big(cipher.data() + 4)) << "length " << length;
    }
}

TEST(BlowfishCipher, Cfb64VectorInOneCallAndInPieces) {
    auto rows = Rows("cfb64_vector.txt");
    ASSERT_EQ(rows.size(), 4u);
    auto k = Hex(rows[0][0]), iv0 = Hex(rows[1][0]), plain = Hex(rows[2][0]), cipher = Hex(rows[3][0]);
    TBlowfishKey key;
    BlowfishSetKey(&key, static_cast<int>(k.size()), k.data());

    std::vector<uint8_t> out(plain.size());
    uint8_t iv[8];
    std::memcpy(iv, iv0.data(), 8);
    // pos is the offset into the current keystream block; it starts at 0 with a fresh IV, and each
    // call advances it.
    int pos = 0;
    BlowfishCfb64Crypt(plain.data(), out.data(), plain.size(), &key, iv, &pos, true);
    EXPECT_EQ(out, cipher);

    // The stream position carries over between calls (13 then 16 bytes).
    std::memcpy(iv, iv0.data(), 8);
    pos = 0;
    std::vector<uint8_t> inPlace = plain;
    // 13 bytes end 5 bytes into the second block, so the second call must resume at pos 5 with the
    // IV the first call left.
    BlowfishCfb64Crypt(inPlace.data(), inPlace.data(), 13, &key, iv, &pos, true);
    BlowfishCfb64Crypt(inPlace.data() + 13, inPlace.data() + 13, inPlace.size() - 13, &key, iv, &pos, true);
    EXPECT_EQ(inPlace, cipher);

    std::memcpy(iv, iv0.data(), 8);
    pos = 0;
    // Deciphering restarts from the original IV and offset 0; the false flag selects the decipher
    // direction.
    BlowfishCfb64Crypt(inPlace.data(), inPlace.data(), inPlace.size(), &key, iv, &pos, false);
    EXPECT_EQ(inPlace, plain);
}

TEST(BlowfishCipher, PacketKeyIsTheScheduleOfTheMd5Digest) {
    for (const char* phrase : {"", "correct horse battery staple"}) {
        TBlowfishKey* key = BlowfishNewPacketKey(phrase);
        ASSERT_NE(key, nullptr);
        uint8_t digest[16];
        LbMD5Digest(phrase, std::strlen(phrase), digest);
        TBlowfishKey expected;
        BlowfishSetKey(&expected, 16, digest);
        // The whole key structure is compared byte for byte, so the packet key must equal a plain
        // 16-byte schedule of the digest, the empty phrase included.
        EXPECT_EQ(std::memcmp(key, &expected, sizeof(expected)), 0) << '"' << phrase << '"';
        BlowfishFreePacketKey(key);
    }
    // A null phrase yields no key, and freeing a null key is accepted.
    EXPECT_EQ(BlowfishNewPacketKey(nullptr), nullptr);
    BlowfishFreePacketKey(nullptr);
}

TEST(BlowfishCipher, PacketsRoundTripAndShareTheirKeyStream) {
    TBlowfishKey* key = BlowfishNewPacketKey("pass phrase");
    ASSERT_NE(key, nullptr);
    std::vector<uint8_t> payload(37);
    // 37 bytes is four whole 8-byte blocks and 5 more, so a partial last block is covered; the
    // values are i * 7 + 3 taken mod 256.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7 + 3);
    std::vector<uint8_t> a = payload, b = payload;
    BlowfishCryptPacket(key, a.data(), a.size(), true);
    BlowfishCryptPacket(key, b.data(), b.size(), true);
    EXPECT_NE(a, payload);
    // The zero IV per packet: equal payloads give equal bytes (a known weakness, kept for peers).
    EXPECT_EQ(a, b);
    BlowfishCryptPacket(key, a.data(), a.size(), false);
    EXPECT_EQ(a, payload);
    BlowfishFreePacketKey(key);
}

}  // namespace
