/*
 * Tests the marshal layer: the wire form of each field type, framing by LbMarshalEncode, header
 * and payload parsing, deciphering by LbMarshalDecode, and checked unmarshalling. Encode wraps the
 * encoder and checks that a failure clears its outputs. Receive follows a client's receive order,
 * so round trips pass through every step. A frame starts with a word holding the message id, with
 * a top bit set when the payload is enciphered, followed by a length word. The payload starts with
 * a magic word and a sequence number, then the body.
 */
#include "Lb/LbUtils/CLbMarshal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Lb/LbUtils/CLbReference.h"
#include "MarshalSampleMessage.h"

namespace {

typedef std::vector<uint8_t> Bytes;
typedef CMarshalSampleMessage CTestMessage;

// A message with no fields and id 7, used where only the framing around the body matters. The
// local subclasses below override its size and marshalling.
class CEmptyMessage : public CLbReference, public ILbMarshal {
public:
    LB_FORWARD_REFERENCE(CLbReference)
    void Clear() override {}
    void Free() override {}
    uint32_t GetMessageId() override { return 7; }
    uint32_t GetSize() override { return 0; }
    void Marshal(uint8_t**) override {}
    bool Validate(const uint8_t**, uint32_t*) override { return true; }
    void Unmarshal(const uint8_t**) override {}
};

const GUID kSession = {0x00112233, 0x4455, 0x6677, {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}};

void Fill(CTestMessage& m) {
    m.m_byFlag = 0xA5;
    m.m_wPort = 0x1234;
    m.m_dwReason = 0x01020304;
    m.m_tSession = kSession;
    m.m_cName = "h\xc3\xa9llo";
    m.SetData({0xDE, 0xAD, 0x00});
}

// Reads a big-endian 32-bit word, the byte order used on the wire.
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

void PutBe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

struct Frame {
    Bytes bytes;
    bool ok = false;
};

// buf and len start at sentinel values, so a failure that leaves them untouched is caught. On
// success the buffer is released with delete[] after copying.
Frame Encode(ILbMarshal* m, uint32_t sequence, uint32_t method, const char* key = "session key") {
    Frame f;
    uint8_t* buf = reinterpret_cast<uint8_t*>(1);
    uint32_t len = 99;
    f.ok = LbMarshalEncode(m, &buf, &len, sequence, method, key);
    if (f.ok) {
        f.bytes.assign(buf, buf + len);
        delete[] buf;
    } else {
        EXPECT_EQ(buf, nullptr);  // no buffer left behind on failure
        EXPECT_EQ(len, 0u);
    }
    return f;
}

// The receive path of a client: header, decipher when needed, magic and sequence, body.
bool Receive(const Bytes& frame, const char* key, CTestMessage* out, uint32_t* sequence, uint32_t* id) {
    uint32_t header = 0, length = 0;
    bool enciphered = false;
    // Fails while the frame is incomplete or invalid. On success, header is the payload's offset
    // and length its size.
    if (!LbMarshalParseHeader(frame.data(), uint32_t(frame.size()), id, &header, &length, &enciphered)) return false;
    const uint8_t* payload = frame.data() + header;
    uint32_t payloadLength = length;
    uint8_t* plain = nullptr;
    if (enciphered) {
        // Decode takes the method word and what follows, and returns a new plain payload buffer
        // that is freed below.
        if (!LbMarshalDecode(key, payload, length, &plain, &payloadLength)) return false;
        payload = plain;
    }
    uint32_t magic = 0, bodyLength = 0;
    const uint8_t* body = nullptr;
    // The body must be used up exactly: leftover bytes after unmarshalling fail the receive.
    bool ok = LbMarshalParsePayload(payload, payloadLength, &magic, sequence, &body, &bodyLength) &&
              magic == LB_MARSHAL_MAGIC && LbMarshalUnmarshal(out, &body, &bodyLength) && bodyLength == 0;
    delete[] plain;
    return ok;
}

TEST(CLbMarshalTest, FieldWireForms) {
    CTestMessage m;
    Fill(m);
    Bytes wire(m.GetSize());
    uint8_t* cursor = wire.data();
    m.Marshal(&cursor);
    // GetSize must equal the bytes Marshal writes, or the cursor would not end at the buffer's
    // end.
    ASSERT_EQ(cursor, wire.data() + wire.size());
    const Bytes expected = {
        0xA5,                                                                    // 8-bit
        0x12, 0x34,                                                              // 16-bit, big-endian
        0x01, 0x02, 0x03, 0x04,                                                  // 32-bit, big-endian
        0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA, 0x99, 0x88, 0x66, 0x77, 0x44, 0x55,  // GUID memory bytes reversed
        0x00, 0x11, 0x22, 0x33, 0x00, 0x06, 'h',  0xC3, 0xA9, 'l',  'l',  'o',   // text: count, UTF-8
        0x00, 0x00, 0x00, 0x03, 0xDE, 0xAD, 0x00,                                // blob: count, bytes
    };
    EXPECT_EQ(wire, expected);
}

TEST(CLbMarshalTest, EmptyMessageEncodesAsSixteenBytes) {
    CEmptyMessage m;
    Frame f = Encode(&m, 0xCAFEBABE, LB_MARSHAL_METHOD_PLAIN);
    ASSERT_TRUE(f.ok);
    // The 16 bytes are: id 7, length 8 covering the magic and sequence, the magic word, then the
    // given sequence.
    const Bytes expected = {0, 0, 0, 7, 0, 0, 0, 8, 0xDA, 0x1F, 0x7A, 0xD1, 0xCA, 0xFE, 0xBA, 0xBE};
    EXPECT_EQ(f.bytes, expected);
    EXPECT_EQ(Encode(&m, 0xCAFEBABE, LB_MARSHAL_METHOD_PLAIN1).bytes, expected);  // 1 is plain as well
}

TEST(CLbMarshalTest, RoundTripsEveryMethod) {
    // Methods 0 and 1 send plain text and 2 to 5 encipher. Each runs once with filled fields and
    // once with empty text and blob fields.
    for (uint32_t method = 0; method <= 5; ++method)
        for (bool empty : {false, true}) {
            SCOPED_TRACE(testing::Message() << "method " << method << (empty ? " empty fields" : ""));
            CTestMessage m;
            Fill(m);
            if (empty) {
                m.m_cName.Empty();
                m.SetData({});
            }
            // Each method gets its own sequence, so a frame read back with a stale sequence shows
            // up.
            Frame f = Encode(&m, 41 + method, method);
            ASSERT_TRUE(f.ok);
            // The top bit of the first word flags the enciphered methods, and the other bits carry
            // the message id.
            EXPECT_EQ(Be32(f.bytes.data()), method >= 2 ? 0x80012345u : 0x00012345u);
            CTestMessage r;
            uint32_t sequence = 0, id = 0;
            ASSERT_TRUE(Receive(f.bytes, "session key", &r, &sequence, &id));
            EXPECT_EQ(id, 0x00012345u);
            EXPECT_EQ(sequence, 41 + method);
            EXPECT_EQ(r.m_byFlag, m.m_byFlag);
            EXPECT_EQ(r.m_wPort, m.m_wPort);
            EXPECT_EQ(r.m_dwReason, m.m_dwReason);
            EXPECT_TRUE(r.m_tSession == m.m_tSession);
            EXPECT_STREQ(r.m_cName.GetUTF8(), m.m_cName.GetUTF8());
            EXPECT_EQ(r.Data(), m.Data());
            if (!empty) {
                EXPECT_EQ(r.m_pData[3], 0);  // received blobs end in zeros
            }
        }
}

TEST(CLbMarshalTest, EncipheredFrameLayout) {
    // A 16-byte body: P = 24, one DES unit, or two AES blocks with 8 bytes of padding.
    struct Case {
        uint32_t method;
        uint32_t length;
        uint32_t total;
    } cases[] = {{2, 32, 40}, {3, 40, 48}, {4, 40, 48}, {5, 40, 48}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        CEmptyMessage e;  // empty body, P = 8
        Frame f = Encode(&e, 3, c.method);
        ASSERT_TRUE(f.ok);
        // Bytes 12 to 15 hold P, the plain payload length: 8 for the magic and sequence alone.
        EXPECT_EQ(Be32(f.bytes.data() + 12), 8u);

        class CSixteen : public CEmptyMessage {
        public:
            uint32_t GetSize() override { return 16; }
            void Marshal(uint8_t** cursor) override {
                std::memset(*cursor, 0x5A, 16);
                *cursor += 16;
            }
        } sixteen;
        f = Encode(&sixteen, 3, c.method);
        ASSERT_TRUE(f.ok);
        EXPECT_EQ(f.bytes.size(), c.total);
        EXPECT_EQ(Be32(f.bytes.data()), 0x80000007u);
        EXPECT_EQ(Be32(f.bytes.data() + 4), c.length);
        EXPECT_EQ(Be32(f.bytes.data() + 8), c.method);
        EXPECT_EQ(Be32(f.bytes.data() + 12), 24u);

        uint8_t* payload = nullptr;
        uint32_t payloadLength = 0;
        // Decode is handed the frame after its 8-byte header, starting at the method word.
        ASSERT_TRUE(LbMarshalDecode("session key", f.bytes.data() + 8, c.length, &payload, &payloadLength));
        ASSERT_EQ(payloadLength, 24u);  // the padding is cut off
        EXPECT_EQ(Be32(payload), LB_MARSHAL_MAGIC);
        EXPECT_EQ(Be32(payload + 4), 3u);
        EXPECT_EQ(payload[8], 0x5A);
        EXPECT_EQ(payload[23], 0x5A);
        delete[] payload;
    }
}

// A message whose frame would pass the 102400-byte cap is not framed, also where the
// size sum would wrap 32 bits.
TEST(CLbMarshalTest, EncodeRefusals) {
    CTestMessage m;
    Fill(m);
    m.m_cName.Empty();
    // The fixed part of the sample message with an empty name: flag 1, port 2, reason 4, GUID 16,
    // text count 2 and blob count 4 bytes.
    const uint32_t fixed = 1 + 2 + 4 + 16 + 2 + 4;
    // Plain frame: 16 bytes of header, magic and sequence around the body.
    m.SetData(Bytes(LB_MARSHAL_MAX_FRAME - 16 - fixed, 1));
    EXPECT_TRUE(Encode(&m, 1, LB_MARSHAL_METHOD_PLAIN).ok);
    EXPECT_FALSE(Encode(&m, 1, LB_MARSHAL_METHOD_DES).ok);  // 8 more header bytes
    m.SetData(Bytes(LB_MARSHAL_MAX_FRAME - 16 - fixed + 1, 1));
    // One byte over the plain limit fails for every method.
    for (uint32_t method = 0; method <= 5; ++method) EXPECT_FALSE(Encode(&m, 1, method).ok) << method;
    // Enciphered: the largest payload, 102384 bytes, is a whole number of units for
    // both ciphers and fills the frame exactly; one byte more is refused.
    m.SetData(Bytes(LB_MARSHAL_MAX_FRAME - 24 - fixed, 1));
    for (uint32_t method : {2u, 3u, 5u}) {
        Frame f = Encode(&m, 1, method);
        ASSERT_TRUE(f.ok) << method;
        EXPECT_EQ(f.bytes.size(), LB_MARSHAL_MAX_FRAME);
    }
    m.SetData(Bytes(LB_MARSHAL_MAX_FRAME - 24 - fixed + 1, 1));
    EXPECT_FALSE(Encode(&m, 1, LB_MARSHAL_METHOD_AES128).ok);

    Fill(m);
    // Method 6 is outside the known range, and a null message is refused as well.
    EXPECT_FALSE(Encode(&m, 1, 6).ok);
    EXPECT_FALSE(Encode(nullptr, 1, 0).ok);

    class CHuge : public CEmptyMessage {
    public:
        uint32_t GetSize() override { return 0xFFFFFFFC; }  // + 8 would wrap to 4
    } huge;
    EXPECT_FALSE(Encode(&huge, 1, LB_MARSHAL_METHOD_PLAIN).ok);
}

// A text longer than its 16-bit count can carry is refused, never sent with a cut count.
TEST(CLbMarshalTest, TextBeyondItsCountIsRefused) {
    CTestMessage m;
    Fill(m);
    // 65535 is the largest count a 16-bit field holds, so this still frames and comes back whole.
    // The plain method needs no key.
    m.m_cName = CLbString('x', 65535);
    Frame f = Encode(&m, 1, LB_MARSHAL_METHOD_PLAIN);
    ASSERT_TRUE(f.ok);
    CTestMessage r;
    uint32_t sequence = 0, id = 0;
    ASSERT_TRUE(Receive(f.bytes, "", &r, &sequence, &id));
    EXPECT_EQ(r.m_cName.GetLength(), 65535);

    m.m_cName = CLbString('x', 65536);
    EXPECT_FALSE(Encode(&m, 1, LB_MARSHAL_METHOD_PLAIN).ok);
    EXPECT_FALSE(Encode(&m, 1, LB_MARSHAL_METHOD_AES256).ok);
    uint8_t buf[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    uint8_t* cursor = buf;
    // A refused text write must leave both the cursor and the buffer unchanged.
    EXPECT_FALSE(LbMarshalWriteText(&cursor, "x", 70000));
    EXPECT_EQ(cursor, buf);
    EXPECT_EQ(buf[0], 0xEE);
}

TEST(CLbMarshalTest, ParseHeaderWaitsRefusesAndFlags) {
    // A frame needs its 8 header bytes plus length, so length 20 needs 28 bytes present. A length
    // of 0xFFFFFFF8 plus 8 wraps to 0 and must be refused rather than look complete. invalid tells
    // a bad header apart from one still waiting for bytes.
    struct Case {
        const char* name;
        uint32_t word0;
        uint32_t length;
        uint32_t present;  // bytes handed in
        bool ok;
        bool invalid;
    } cases[] = {
        {"seven bytes", 1, 8, 7, false, false},
        {"one byte short", 1, 20, 27, false, false},
        {"complete", 1, 20, 28, true, false},
        {"more than one frame", 1, 20, 60, true, false},
        {"enciphered flag", 0x80000005, 32, 40, true, false},
        {"too short for magic and sequence", 1, 4, 12, false, true},
        {"zero length", 1, 0, 8, false, true},
        {"one past the cap", 1, LB_MARSHAL_MAX_FRAME - 7, 64, false, true},
        {"at the cap", 1, LB_MARSHAL_MAX_FRAME - 8, LB_MARSHAL_MAX_FRAME, true, false},
        {"sum wraps 32 bits", 1, 0xFFFFFFF8u, 64, false, true},
        {"largest length", 1, 0xFFFFFFFFu, 64, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // At least 8 bytes are allocated, so both words can be written even when fewer are
        // reported present.
        Bytes data(std::max<uint32_t>(c.present, 8), 0);
        PutBe32(data.data(), c.word0);
        PutBe32(data.data() + 4, c.length);
        uint32_t id = 9, header = 9, length = 9;
        bool enciphered = true, invalid = true;
        bool ok = LbMarshalParseHeader(data.data(), c.present, &id, &header, &length, &enciphered, &invalid);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(invalid, c.invalid);
        if (ok) {
            EXPECT_EQ(id, c.word0 & 0x7FFFFFFFu);
            EXPECT_EQ(header, 8u);
            EXPECT_EQ(length, c.length);
            EXPECT_EQ(enciphered, (c.word0 & 0x80000000u) != 0);
        } else {
            EXPECT_EQ(length, 0u);  // outputs only on success
            EXPECT_EQ(header, 0u);
        }
    }
    // Null data is refused even when a size is claimed.
    EXPECT_FALSE(LbMarshalParseHeader(nullptr, 100, nullptr, nullptr, nullptr, nullptr));
}

TEST(CLbMarshalTest, DecodeRefusals) {
    class CSixteen : public CEmptyMessage {
    public:
        uint32_t GetSize() override { return 16; }
        void Marshal(uint8_t** cursor) override { *cursor += 16; }
    } m;
    // A DES frame of a 16-byte body gives a known-good input, and each variant below rewrites its
    // method or P word.
    Frame f = Encode(&m, 3, LB_MARSHAL_METHOD_DES);
    ASSERT_TRUE(f.ok);
    const Bytes good(f.bytes.begin() + 8, f.bytes.end());  // method, P, cipher text

    // payload and length start at sentinel values, so a refused decode must reset both.
    auto decode = [](Bytes d, const char* key = "session key") {
        uint8_t* payload = reinterpret_cast<uint8_t*>(1);
        uint32_t length = 5;
        bool ok = LbMarshalDecode(key, d.data(), uint32_t(d.size()), &payload, &length);
        if (ok) delete[] payload;
        else EXPECT_TRUE(payload == nullptr && length == 0);
        return ok;
    };
    // Copies the good input with a new method word and P.
    auto with = [&](uint32_t method, uint32_t p) {
        Bytes d = good;
        PutBe32(d.data(), method);
        PutBe32(d.data() + 4, p);
        return d;
    };
    EXPECT_TRUE(decode(good));
    EXPECT_FALSE(decode(with(0, 24)));  // plain frames are not decoded
    EXPECT_FALSE(decode(with(1, 24)));
    EXPECT_FALSE(decode(with(6, 24)));
    EXPECT_FALSE(decode(with(2, 0)));  // no room for magic and sequence
    EXPECT_FALSE(decode(with(2, 7)));
    EXPECT_FALSE(decode(with(2, 25)));  // more than the cipher text holds
    EXPECT_FALSE(decode(with(2, LB_MARSHAL_MAX_FRAME + 1)));
    EXPECT_FALSE(decode(with(2, 0xFFFFFFFFu)));
    // Seven bytes cannot even hold the method and P words.
    EXPECT_FALSE(decode(Bytes(good.begin(), good.begin() + 7)));
    EXPECT_FALSE(decode(Bytes(good.begin(), good.begin() + 8)));  // header only

    // A wrong key deciphers to bytes without the magic.
    uint8_t* payload = nullptr;
    uint32_t length = 0;
    ASSERT_TRUE(LbMarshalDecode("other key", good.data(), uint32_t(good.size()), &payload, &length));
    uint32_t magic = 0;
    ASSERT_TRUE(LbMarshalParsePayload(payload, length, &magic, nullptr, nullptr, nullptr));
    EXPECT_NE(magic, LB_MARSHAL_MAGIC);
    delete[] payload;
    // A payload needs at least 8 bytes for its magic and sequence, so 7 fails.
    EXPECT_FALSE(LbMarshalParsePayload(good.data(), 7, &magic, nullptr, nullptr, nullptr));
}

// Fields that do not fit in what was received fail validation, the message is not read
// and the cursor stays where it was.
TEST(CLbMarshalTest, UnmarshalRefusesEveryTruncation) {
    CTestMessage m;
    Fill(m);
    Bytes wire(m.GetSize());
    uint8_t* w = wire.data();
    m.Marshal(&w);
    // Every prefix shorter than the full encoding must fail as a whole and leave the cursor, the
    // remaining count and the message untouched. m_dwReason is preset to spot a partial read.
    for (uint32_t cut = 0; cut < wire.size(); ++cut) {
        CTestMessage r;
        r.m_dwReason = 77;
        const uint8_t* cursor = wire.data();
        uint32_t remaining = cut;
        ASSERT_FALSE(LbMarshalUnmarshal(&r, &cursor, &remaining)) << cut;
        EXPECT_EQ(cursor, wire.data());
        EXPECT_EQ(remaining, cut);
        EXPECT_EQ(r.m_dwReason, 77u);
    }
    // Extra bytes stay behind the message.
    wire.push_back(0x42);
    CTestMessage r;
    const uint8_t* cursor = wire.data();
    uint32_t remaining = uint32_t(wire.size());
    ASSERT_TRUE(LbMarshalUnmarshal(&r, &cursor, &remaining));
    EXPECT_EQ(remaining, 1u);
    EXPECT_EQ(*cursor, 0x42);
    // A null message is refused.
    EXPECT_FALSE(LbMarshalUnmarshal(nullptr, &cursor, &remaining));
}

TEST(CLbMarshalTest, HostileCountsDoNotWrap) {
    // Text and blob counts far beyond the bytes present.
    const Bytes text = {0xFF, 0xFF, 'a'};
    const Bytes blob = {0xFF, 0xFF, 0xFF, 0xFF, 1, 2};
    // For the blobs, the count plus its 4-byte prefix wraps 32 bits to 3 or 0, below the 6 bytes
    // present, so a check on that sum alone would pass.
    const Bytes blobMinusFour = {0xFF, 0xFF, 0xFF, 0xFC, 1, 2};
    const uint8_t* c = text.data();
    uint32_t r = uint32_t(text.size());
    EXPECT_FALSE(LbMarshalValidateText(&c, &r));
    for (const Bytes* b : {&blob, &blobMinusFour}) {
        c = b->data();
        r = uint32_t(b->size());
        EXPECT_FALSE(LbMarshalValidateBlob(&c, &r));
    }
    c = text.data();
    r = 1;
    // One byte cannot hold the 2-byte text count.
    EXPECT_FALSE(LbMarshalValidateText(&c, &r));
    r = 3;
    // Three bytes fall short of a fixed 4-byte field.
    EXPECT_FALSE(LbMarshalValidateFixed(&c, &r, 4));
}

}  // namespace
