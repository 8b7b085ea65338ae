// The classic STUN codec: hand-built RFC 3489 messages, the RFC 5769 samples cut before their
// MESSAGE-INTEGRITY (their integrity is keyed for a different scheme), and hostile datagrams.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Lb/LbUtils/CLbSHA1.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/nat/TSTUNMessage.h"
#include "platform/Socket.h"

#include <arpa/inet.h>

namespace {

using Bytes = std::vector<uint8_t>;

// "0001 0000 ..." -> bytes; spaces are ignored.
Bytes Hex(const std::string& text) {
    // Builds the result two hex digits at a time. A trailing odd digit is dropped because the loop
    // needs a full pair, and empty text gives an empty vector, which the header-only request case
    // relies on. Any character other than a space or newline is treated as a digit, so stray text
    // makes std::stoul throw.
    Bytes out;
    std::string digits;
    for (char c : text)
        if (c != ' ' && c != '\n') digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// Thirty-two hex digits, so Hex(kTxId) yields exactly the 16 bytes that the tests copy into and
// compare against transactionId.
const std::string kTxId = "00112233445566778899aabbccddeeff";

// ntohl puts the address in the same order that GetAddress returns, so the expectations below can
// compare them directly.
uint32_t Ip(const char* text) { return ntohl(vplat::InetAddr(text)); }

// Walks the intrusive list from its head through pNext and keeps the decoded order. This lets a
// test tell a collapsed repeat from two distinct entries.
std::vector<uint16_t> Unknown(const TSTUNMessage& m) {
    std::vector<uint16_t> out;
    for (auto* n = m.unknownAttributes.GetHeadPosition(); n != nullptr; n = n->pNext) out.push_back(n->value);
    return out;
}

// A response to test I from a server at 192.0.2.1:3478 whose other address is 192.0.2.2:3479,
// seeing the client as 203.0.113.5:40000.
const Bytes kResponse = Hex("0101 0024" + kTxId +
                            "0001 0008 0001 9c40 cb007105"    // MAPPED 203.0.113.5:40000
                            "0004 0008 0001 0d96 c0000201"    // SOURCE 192.0.2.1:3478
                            "0005 0008 0001 0d97 c0000202");  // CHANGED 192.0.2.2:3479

// Decodes kResponse and checks every field, including that `used` reports the whole datagram was
// consumed.
TEST(STUNMessage, DecodesHandBuiltBindingResponse) {
    TSTUNMessage m;
    uint32_t used = 0;
    ASSERT_TRUE(m.Decode(kResponse.data(), static_cast<uint32_t>(kResponse.size()), &used)) << m.GetDecodeError();
    EXPECT_EQ(kResponse.size(), used);
    EXPECT_EQ(TSTUNMessage::kBindingResponse, m.type);
    EXPECT_EQ(0, std::memcmp(m.transactionId, Hex(kTxId).data(), 16));
    EXPECT_EQ(Ip("203.0.113.5"), m.mappedAddress.GetAddress());
    EXPECT_EQ(40000, m.mappedAddress.GetPort());
    EXPECT_EQ(Ip("192.0.2.1"), m.sourceAddress.GetAddress());
    EXPECT_EQ(3478, m.sourceAddress.GetPort());
    EXPECT_EQ(Ip("192.0.2.2"), m.changedAddress.GetAddress());
    EXPECT_EQ(3479, m.changedAddress.GetPort());
    EXPECT_TRUE(m.IsValid());
    EXPECT_FALSE(m.IsErrorResponse());

    // Encoding it again gives the same bytes (MAPPED, CHANGED and SOURCE reorder to the
    // encoder's order: MAPPED, CHANGED, SOURCE).
    uint32_t length = 0;
    // Encode returns a heap buffer that the caller must release with LbHeapFree, as every test
    // here does.
    uint8_t* encoded = m.Encode(&length);
    ASSERT_NE(nullptr, encoded);
    Bytes expected = Hex("0101 0024" + kTxId +
                         "0001 0008 0001 9c40 cb007105"
                         "0005 0008 0001 0d97 c0000202"
                         "0004 0008 0001 0d96 c0000201");
    EXPECT_EQ(expected, Bytes(encoded, encoded + length));
    LbHeapFree(&encoded);
}

// Each case lists only the attribute bytes it expects. The header is built around them in the
// loop, so a wrong length field shows up as a byte mismatch.
TEST(STUNMessage, EncodesRequests) {
    struct Case {
        const char* name;
        uint8_t changeIP, changePort;
        bool responseAddress;
        std::string attributes;
    } cases[] = {
        {"plain request: header only", 0, 0, false, ""},
        {"change port only", 0, 1, false, "0003 0004 00000002"},
        {"change IP only", 1, 0, false, "0003 0004 00000004"},
        {"both flags", 1, 1, false, "0003 0004 00000006"},
        {"response address then change request", 1, 0, true, "0002 0008 0001 1388 c0000207 0003 0004 00000004"},
    };
    // The expected header is the request type followed by the attribute byte count in big-endian
    // order. For "both flags" the attributes are 16 hex digits, 8 bytes, giving length bytes 0x00
    // 0x08.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TSTUNMessage m;
        m.type = TSTUNMessage::kBindingRequest;
        std::memcpy(m.transactionId, Hex(kTxId).data(), 16);
        m.changeIP = c.changeIP;
        m.changePort = c.changePort;
        if (c.responseAddress) m.responseAddress.Set(Ip("192.0.2.7"), 5000);
        Bytes attrs = Hex(c.attributes);
        uint32_t length = 0;
        uint8_t* encoded = m.Encode(&length);
        ASSERT_NE(nullptr, encoded);
        // GetEncodedSize must predict exactly what Encode writes, so a caller can size a buffer
        // from it.
        EXPECT_EQ(m.GetEncodedSize(), length);
        Bytes header = Hex("0001");
        header.push_back(static_cast<uint8_t>(attrs.size() >> 8));
        header.push_back(static_cast<uint8_t>(attrs.size()));
        Bytes expected = header;
        Bytes tx = Hex(kTxId);
        expected.insert(expected.end(), tx.begin(), tx.end());
        expected.insert(expected.end(), attrs.begin(), attrs.end());
        EXPECT_EQ(expected, Bytes(encoded, encoded + length));

        // Round-tripping shows that the flags and the presence of RESPONSE-ADDRESS survive
        // decoding, not just that the bytes match.
        TSTUNMessage back;
        ASSERT_TRUE(back.Decode(encoded, length, nullptr)) << back.GetDecodeError();
        EXPECT_EQ(c.changeIP, back.changeIP);
        EXPECT_EQ(c.changePort, back.changePort);
        EXPECT_EQ(c.responseAddress, !back.responseAddress.IsEmpty());
        LbHeapFree(&encoded);
    }
}

TEST(STUNMessage, ErrorResponse420WithUnknownAttributes) {
    // 420 "Unknown" naming 0x0020 and 0x0005, the odd count filled with a repeat.
    Bytes wire = Hex("0111 0018" + kTxId +
                     "0009 000c 0000 0414 556e6b6e6f776e00"  // ERROR-CODE 420 "Unknown" + pad
                     "000a 0004 0005 0005");                 // UNKNOWN-ATTRIBUTES 5, 5
    TSTUNMessage m;
    ASSERT_TRUE(m.Decode(wire.data(), static_cast<uint32_t>(wire.size()), nullptr)) << m.GetDecodeError();
    EXPECT_EQ(420u, m.errorCode);
    EXPECT_STREQ("Unknown", m.errorReason.GetUTF8());
    // The wire carries the same attribute twice to fill the odd count, yet the list holds it once.
    EXPECT_EQ(std::vector<uint16_t>{5}, Unknown(m));
    EXPECT_TRUE(m.IsErrorResponse());
    EXPECT_TRUE(m.IsValid());

    // Decoding into the same record gives exactly the new pair, not an appended list. So Decode
    // starts each datagram from a reset record.
    Bytes two = Hex("0111 0018" + kTxId +
                    "0009 000c 0000 0414 556e6b6e6f776e00"
                    "000a 0004 0020 0005");
    ASSERT_TRUE(m.Decode(two.data(), static_cast<uint32_t>(two.size()), nullptr));
    EXPECT_EQ((std::vector<uint16_t>{0x20, 5}), Unknown(m));

    // The encoder writes the error but never the list; the code and phrase survive.
    uint32_t length = 0;
    uint8_t* encoded = m.Encode(&length);
    ASSERT_NE(nullptr, encoded);
    // The length drops from 0x0018 to 0x0010 because only the 16-byte ERROR-CODE attribute (4-byte
    // header plus 12-byte value) is written.
    EXPECT_EQ(Hex("0111 0010" + kTxId + "0009 000c 0000 0414 556e6b6e6f776e00"), Bytes(encoded, encoded + length));
    LbHeapFree(&encoded);
}

TEST(STUNMessage, ValidityRules) {
    TSTUNMessage m;
    EXPECT_FALSE(m.IsValid());  // type none after reset
    // Seeded with a nonzero value so the check below proves that a failed Encode writes zero.
    uint32_t length = 1;
    EXPECT_EQ(nullptr, m.Encode(&length));
    EXPECT_EQ(0u, length);

    m.type = TSTUNMessage::kBindingResponse;
    m.mappedAddress.Set(Ip("192.0.2.1"), 1);
    EXPECT_FALSE(m.IsValid()) << "a response needs CHANGED-ADDRESS too";
    m.changedAddress.Set(Ip("192.0.2.2"), 2);
    EXPECT_TRUE(m.IsValid());

    m.Reset();
    m.type = TSTUNMessage::kBindingErrorResponse;
    // Codes below the 1xx class and at or above 7xx are rejected for an error response whatever
    // else the record holds.
    for (uint32_t code : {0u, 99u, 700u}) {
        m.errorCode = code;
        EXPECT_FALSE(m.IsValid()) << code;
    }
    m.errorCode = 420;
    EXPECT_FALSE(m.IsValid()) << "420 needs the unknown attributes";
    m.unknownAttributes.AddTail(7);
    EXPECT_TRUE(m.IsValid());
    // A type that classic STUN does not define makes the record invalid even with a valid error
    // code and list.
    m.type = 0x0003;
    EXPECT_FALSE(m.IsValid());
}

TEST(STUNMessage, UsernamePasswordPaddedAndIntegrityChecked) {
    TSTUNMessage m;
    m.type = TSTUNMessage::kSharedSecretResponse;
    m.SetUsername(reinterpret_cast<const uint8_t*>("alice"), 5);
    m.SetPassword(reinterpret_cast<const uint8_t*>("12345678"), 8);
    m.hasMessageIntegrity = 1;
    uint32_t length = 0;
    uint8_t* encoded = m.Encode(&length);
    ASSERT_NE(nullptr, encoded);
    // A 20-byte header, USERNAME as a 4-byte header plus "alice" padded from 5 to 8, PASSWORD as 4
    // plus 8, and MESSAGE-INTEGRITY as a 4-byte header plus a 20-byte digest.
    ASSERT_EQ(20u + 12 + 12 + 24, length);
    EXPECT_EQ(Hex("0006 0008 616c696365000000"), Bytes(encoded + 20, encoded + 32));
    // The digest covers everything before the integrity attribute, under the process key.
    uint8_t digest[20];
    // length - 24 stops before the integrity attribute's header and digest, and the digest itself
    // is the last 20 bytes.
    LbHmacSHA1(encoded, length - 24, TSTUNMessage::kDefaultIntegrityKey, 6, digest);
    EXPECT_EQ(0, std::memcmp(digest, encoded + length - 20, 20));

    TSTUNMessage back;
    ASSERT_TRUE(back.Decode(encoded, length, nullptr)) << back.GetDecodeError();
    EXPECT_EQ(1, back.hasMessageIntegrity);
    // The decoded length is the padded 8 because Encode wrote 8 into the attribute's length field.
    EXPECT_EQ(8u, back.usernameLength);  // the padded length travels
    EXPECT_EQ(0, std::memcmp(back.username, "alice", 5));

    // One changed byte before the digest, or another key, and the message is refused.
    encoded[25] ^= 1;
    EXPECT_FALSE(back.Decode(encoded, length, nullptr));
    EXPECT_STREQ("MESSAGE-INTEGRITY does not match", back.GetDecodeError());
    encoded[25] ^= 1;
    // The key is set through a static call, so it governs every later Decode in the process, not
    // just this record.
    TSTUNMessage::SetIntegrityKey("other");
    EXPECT_FALSE(back.Decode(encoded, length, nullptr));
    TSTUNMessage::SetIntegrityKey("");
    EXPECT_TRUE(back.Decode(encoded, length, nullptr));
    LbHeapFree(&encoded);
}

// RFC 5769 section 2.1, 2.2 and 2.3 up to (not including) MESSAGE-INTEGRITY, with the message
// length set to what remains. Their attributes are unknown to classic STUN, and some are not
// multiples of 4 long.
const std::string k5769TxId = "2112a442 b7e7a701 bc34d686 fa87dfae";
// USERNAME here declares 9 bytes followed by three padding bytes, so the decoder must step to the
// next 4-byte boundary.
const Bytes kSampleRequest = Hex("0001 0038" + k5769TxId +
                                 "8022 0010 5354554e 20746573 7420636c 69656e74"  // SOFTWARE
                                 "0024 0004 6e0001ff"                             // PRIORITY
                                 "8029 0008 932ff9b1 51263b36"                    // ICE-CONTROLLED
                                 "0006 0009 6576746a 3a683676 59202020");         // USERNAME + pad
const Bytes kSampleIPv4Response = Hex("0101 001c" + k5769TxId +
                                      "8022 000b 74657374 20766563 746f7220"  // SOFTWARE + pad
                                      "0020 0008 0001a147 e112a643");         // XOR-MAPPED
const Bytes kSampleIPv6Response = Hex("0101 0028" + k5769TxId +
                                      "8022 000b 74657374 20766563 746f7220"
                                      "0020 0014 0002a147 0113a9fa a5d3f179 bc25f4b5 bed2b9d9");

TEST(STUNMessage, RFC5769SamplesSkipUnknownAttributes) {
    TSTUNMessage m;
    ASSERT_TRUE(m.Decode(kSampleRequest.data(), static_cast<uint32_t>(kSampleRequest.size()), nullptr))
        << m.GetDecodeError();
    EXPECT_EQ(TSTUNMessage::kBindingRequest, m.type);
    // Unlike the encoded "alice" above, the declared length is kept as sent, 9 and not the padded
    // 12.
    EXPECT_EQ(9u, m.usernameLength);
    EXPECT_EQ(0, std::memcmp(m.username, "evtj:h6vY", 9));

    // The IPv4 response decodes, but carries no classic MAPPED-ADDRESS: not a usable answer.
    ASSERT_TRUE(m.Decode(kSampleIPv4Response.data(), static_cast<uint32_t>(kSampleIPv4Response.size()), nullptr))
        << m.GetDecodeError();
    EXPECT_EQ(TSTUNMessage::kBindingResponse, m.type);
    // Without a classic MAPPED-ADDRESS the response cannot be valid, even though every attribute
    // was stepped over without error.
    EXPECT_TRUE(m.mappedAddress.IsEmpty());
    EXPECT_FALSE(m.IsValid());

    // The same for IPv6: the unknown attribute is stepped over whatever its family.
    ASSERT_TRUE(m.Decode(kSampleIPv6Response.data(), static_cast<uint32_t>(kSampleIPv6Response.size()), nullptr));
    EXPECT_FALSE(m.IsValid());
}

TEST(STUNMessage, RFC5769AddressAsMappedAddress) {
    // Retyped as MAPPED-ADDRESS, the IPv4 sample's address is read as it stands (still xor'd).
    Bytes v4 = kSampleIPv4Response;
    // The offset is the 20-byte header plus 16 bytes of SOFTWARE (its 4-byte header and padded
    // value), plus 1 for the low byte of the next attribute's type. Setting it to 0x01 turns that
    // attribute into MAPPED-ADDRESS.
    v4[20 + 16 + 1] = 0x01;
    TSTUNMessage m;
    ASSERT_TRUE(m.Decode(v4.data(), static_cast<uint32_t>(v4.size()), nullptr)) << m.GetDecodeError();
    // The port and address are taken straight from the bytes, with no XOR undone.
    EXPECT_EQ(0xe112a643u, m.mappedAddress.GetAddress());
    EXPECT_EQ(0xa147, m.mappedAddress.GetPort());

    // The IPv6 one is refused: classic STUN carries IPv4 only.
    Bytes v6 = kSampleIPv6Response;
    v6[20 + 16 + 1] = 0x01;
    EXPECT_FALSE(m.Decode(v6.data(), static_cast<uint32_t>(v6.size()), nullptr));
    EXPECT_STREQ("address family is not IPv4", m.GetDecodeError());
    // Even after a successful earlier decode, a refusal leaves no stale fields behind.
    EXPECT_EQ(TSTUNMessage::kTypeNone, m.type) << "a refused datagram resets the record";
}

TEST(STUNMessage, RefusesMalformedDatagrams) {
    // A short alias for kTxId that keeps the case table readable.
    const std::string h = kTxId;
    struct Case {
        const char* name;
        Bytes wire;
        const char* reason;
    } cases[] = {
        {"header cut short", Hex("0101 0000 0011223344556677"), "shorter than the 20-byte header"},
        {"unknown type", Hex("0003 0000" + h), "not a message type of classic STUN"},
        {"4 bytes beyond the declared length", Hex("0001 0000" + h + "00000000"),
         "datagram longer than its message length"},
        {"attribute header cut", Hex("0001 0002" + h + "0001"), "attribute header cut short"},
        {"attribute past the end", Hex("0101 000c" + h + "0001 0008 0001 9c40"),
         "attribute longer than the bytes that remain"},
        {"address of 4 bytes", Hex("0101 0008" + h + "0001 0004 0001 9c40"), "address attribute shorter than 8 bytes"},
        {"family 2", Hex("0101 000c" + h + "0001 0008 0002 9c40 cb007105"), "address family is not IPv4"},
        {"port 0", Hex("0101 000c" + h + "0001 0008 0001 0000 cb007105"), "address or port is zero"},
        {"address 0", Hex("0101 000c" + h + "0005 0008 0001 0d97 00000000"), "address or port is zero"},
        {"change request of 2 bytes", Hex("0001 0008" + h + "0003 0002 0000 0000"),
         "CHANGE-REQUEST shorter than 4 bytes"},
        {"change request without flag", Hex("0001 0008" + h + "0003 0004 00000000"), "CHANGE-REQUEST without a flag"},
        {"empty username", Hex("0001 0004" + h + "0006 0000"), "empty USERNAME or PASSWORD"},
        {"integrity of 16 bytes", Hex("0001 0014" + h + "0008 0010 00000000 00000000 00000000 00000000"),
         "MESSAGE-INTEGRITY is not 20 bytes"},
        {"error code of 2 bytes", Hex("0111 0008" + h + "0009 0002 0000 0000"), "ERROR-CODE shorter than 4 bytes"},
        {"error class 7", Hex("0111 0008" + h + "0009 0004 0000 0701"), "ERROR-CODE out of range"},
        {"error number 100", Hex("0111 0008" + h + "0009 0004 0000 0464"), "ERROR-CODE out of range"},
        {"odd unknown-attributes length", Hex("0111 0008" + h + "000a 0003 000500 00"),
         "UNKNOWN-ATTRIBUTES has an odd length"},
    };
    // Every malformed case must fail with its exact reason, leave `used` untouched and reset the
    // record's type.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TSTUNMessage m;
        // Seeded with 77 so that any write by a failed Decode would show up.
        uint32_t used = 77;
        EXPECT_FALSE(m.Decode(c.wire.data(), static_cast<uint32_t>(c.wire.size()), &used));
        EXPECT_STREQ(c.reason, m.GetDecodeError());
        EXPECT_EQ(77u, used);
        EXPECT_EQ(TSTUNMessage::kTypeNone, m.type);
    }
    TSTUNMessage m;
    // Null data with a nonzero length is refused, and so is a zero length with valid data.
    EXPECT_FALSE(m.Decode(nullptr, 20, nullptr));
    EXPECT_FALSE(m.Decode(kResponse.data(), 0, nullptr));
}

TEST(STUNMessage, DatagramCutInsideTheAttributesIsReadUpToTheCut) {
    // Declared length 36, but only the first two attributes arrived.
    TSTUNMessage m;
    // 20 + 24 is the header plus the first two 12-byte attributes (MAPPED and SOURCE). A datagram
    // shorter than its declared 36-byte length is still read up to where it ends, while one that
    // is longer is refused.
    ASSERT_TRUE(m.Decode(kResponse.data(), 20 + 24, nullptr)) << m.GetDecodeError();
    EXPECT_FALSE(m.mappedAddress.IsEmpty());
    EXPECT_FALSE(m.sourceAddress.IsEmpty());
    EXPECT_TRUE(m.changedAddress.IsEmpty());
    // A cut inside the third attribute fails.
    EXPECT_FALSE(m.Decode(kResponse.data(), 20 + 24 + 6, nullptr));
}

}  // namespace
