// The message model: field kinds and their wire forms, the running fit check, reading,
// Clear and Free, and who owns a block's bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/services/messages/CQspMarshalMessage.h"
#include "ServiceMessageTestSupport.h"

namespace {

// One field of every kind, in this wire order.
class CEveryKind : public CQspMarshalMessage {
public:
    static constexpr uint32_t kMessageID = 4242;
    CEveryKind() : CQspMarshalMessage(kMessageID) {}
    QSP_MARSHAL_U8(m_byFlag);
    QSP_MARSHAL_U8(m_bOn);
    QSP_MARSHAL_U16(m_wPort);
    QSP_MARSHAL_U32(m_dwAddress);
    QSP_MARSHAL_GUID(m_tID);
    QSP_MARSHAL_TEXT(m_cName);
    QSP_MARSHAL_BLOCK(m_pData);
};

class CNoFields : public CQspMarshalMessage {
public:
    CNoFields() : CQspMarshalMessage(7) {}
};

class CTextThenText : public CQspMarshalMessage {
public:
    CTextThenText() : CQspMarshalMessage(8) {}
    QSP_MARSHAL_TEXT(m_cFirst);
    QSP_MARSHAL_TEXT(m_cSecond);
};

class CBlockOnly : public CQspMarshalMessage {
public:
    CBlockOnly() : CQspMarshalMessage(9) {}
    QSP_MARSHAL_BLOCK(m_pBlob);
};

class CTextBlock : public CQspMarshalMessage {
public:
    CTextBlock() : CQspMarshalMessage(10) {}
    QSP_MARSHAL_TEXT(m_cText);
    QSP_MARSHAL_BLOCK(m_pBlock);
};

static_assert(!std::is_copy_constructible_v<CEveryKind> && !std::is_copy_assignable_v<CEveryKind>,
              "field objects point into their message");
static_assert(!std::is_copy_constructible_v<TQspMarshalBlock>, "a block owns its bytes");

bool Read(ILbMarshal* m, const std::vector<uint8_t>& body, uint32_t* left = nullptr) {
    // A byte past the count, so that an empty body has an address and overreads show.
    std::vector<uint8_t> buffer = body;
    buffer.push_back(0xEE);
    const uint8_t* cursor = buffer.data();
    uint32_t remaining = uint32_t(body.size());
    bool ok = LbMarshalUnmarshal(m, &cursor, &remaining);
    if (left) *left = remaining;
    return ok;
}

TEST(ServiceMessageModel, FieldsListInDeclarationOrderWithTheirNames) {
    CEveryKind m;
    EXPECT_EQ(FieldNames(&m),
              (std::vector<std::string>{"m_byFlag", "m_bOn", "m_wPort", "m_dwAddress", "m_tID", "m_cName", "m_pData"}));
    EXPECT_EQ(m.GetMessageId(), 4242u);
    for (CQspMarshalField* f = m.GetFirstField(); f != nullptr; f = f->GetNext())
        EXPECT_EQ(f->GetMessageId(), 0u) << f->GetName();
}

TEST(ServiceMessageModel, WireFormOfEveryKind) {
    CEveryKind m;
    m.Clear();
    m.m_byFlag = 0xA5;
    m.m_bOn = 1;
    m.m_wPort = 5060;
    m.m_dwAddress = (192u << 24) | (168u << 16) | (1u << 8) | 2u;  // 192.168.1.2, host order
    uint8_t guidBytes[16];
    for (int i = 0; i < 16; ++i) guidBytes[i] = uint8_t(0xB0 + i);
    std::memcpy(&m.m_tID, guidBytes, 16);
    m.m_cName = "abc";
    ASSERT_TRUE(m.m_pData.Assign("\x01\x02", 2));
    EXPECT_EQ(m.GetSize(), 1u + 1 + 2 + 4 + 16 + 5 + 6);
    EXPECT_EQ(ToHex(MarshalBody(&m)),
              "A5"
              "01"
              "13C4"
              "C0A80102"
              "BFBEBDBCBBBAB9B8B7B6B5B4B3B2B1B0"  // b15 down to b0
              "0003616263"
              "000000020102");
}

TEST(ServiceMessageModel, EmptyValuesAndNullBlocks) {
    CEveryKind m;
    m.Clear();
    EXPECT_EQ(ToHex(MarshalBody(&m)),
              "00"
              "00"
              "0000"
              "00000000"
              "00000000000000000000000000000000"
              "0000"
              "00000000");

    // A null block goes as four zero bytes even with a length set.
    CBlockOnly b;
    b.Clear();
    b.m_pBlob.m_dwLength = 12;
    EXPECT_EQ(b.GetSize(), 4u);
    EXPECT_EQ(ToHex(MarshalBody(&b)), "00000000");

    CNoFields none;
    none.Clear();
    EXPECT_EQ(none.GetSize(), 0u);
    uint8_t* frame = nullptr;
    uint32_t length = 0;
    ASSERT_TRUE(LbMarshalEncode(&none, &frame, &length, 5, LB_MARSHAL_METHOD_PLAIN, nullptr));
    EXPECT_EQ(ToHex(std::vector<uint8_t>(frame, frame + length)),
              "00000007"
              "00000008"
              "DA1F7AD1"
              "00000005");
    delete[] frame;
}

TEST(ServiceMessageModel, ReadingTextsAndBlocks) {
    struct Case {
        const char* name;
        const char* body;
        const char* text;
        std::vector<uint8_t> block;
    } cases[] = {
        {"text and block", "0003616263 00000002 0102", "abc", {1, 2}},
        {"empty text, empty block", "0000 00000000", "", {}},
        {"text stops at a zero byte", "0005 61 62 00 63 64 00000000", "ab", {}},
        {"block keeps zero bytes", "0000 00000003 000100", "", {0, 1, 0}},
    };
    for (const Case& c : cases) {
        CTextBlock m;
        m.Clear();
        uint32_t left = 99;
        ASSERT_TRUE(Read(&m, FromHex(c.body), &left)) << c.name;
        EXPECT_EQ(left, 0u) << c.name;
        EXPECT_STREQ(m.m_cText.GetUTF8(), c.text) << c.name;
        // Every received block, also an empty one, has a buffer ending in two zero bytes.
        ASSERT_NE(m.m_pBlock.m_pData, nullptr) << c.name;
        ASSERT_EQ(m.m_pBlock.m_dwLength, c.block.size()) << c.name;
        EXPECT_EQ(std::vector<uint8_t>(m.m_pBlock.m_pData, m.m_pBlock.m_pData + c.block.size()), c.block) << c.name;
        EXPECT_EQ(m.m_pBlock.m_pData[c.block.size()], 0) << c.name;
        EXPECT_EQ(m.m_pBlock.m_pData[c.block.size() + 1], 0) << c.name;
    }
}

TEST(ServiceMessageModel, RefusedBodies) {
    struct Case {
        const char* name;
        const char* body;
    } cases[] = {
        {"empty body", ""},
        {"short integer", "A5 01 13"},
        {"GUID cut short", "A5 01 13C4 C0A80102 000102030405060708090A0B0C0D0E"},
        {"text count past the end", "A5 01 13C4 C0A80102 00000000000000000000000000000000 0004 616263"},
        {"text count 0xFFFF", "A5 01 13C4 C0A80102 00000000000000000000000000000000 FFFF 616263 00000000"},
        {"text count without its second byte", "A5 01 13C4 C0A80102 00000000000000000000000000000000 00"},
        {"block count past the end", "A5 01 13C4 C0A80102 00000000000000000000000000000000 0000 00000003 0102"},
        {"block count 0xFFFFFFFF", "A5 01 13C4 C0A80102 00000000000000000000000000000000 0000 FFFFFFFF 01020304"},
        {"block count cut short", "A5 01 13C4 C0A80102 00000000000000000000000000000000 0000 000000"},
    };
    for (const Case& c : cases) {
        CEveryKind m;
        m.Clear();
        EXPECT_FALSE(Read(&m, FromHex(c.body))) << c.name;
        // Nothing was read: the values stay as Clear left them.
        EXPECT_EQ(m.m_byFlag, 0) << c.name;
        EXPECT_EQ(m.m_dwAddress, 0u) << c.name;
        EXPECT_EQ(m.m_pData.m_pData, nullptr) << c.name;
    }
}

TEST(ServiceMessageModel, EachFieldMustFitAfterTheOnesBeforeIt) {
    // Each text alone fits the 9 bytes; together they need 10.
    CTextThenText m;
    m.Clear();
    EXPECT_FALSE(Read(&m, FromHex("0003616263 00036465")));
    // The second count exceeds what the first leaves.
    EXPECT_FALSE(Read(&m, FromHex("0003616263 0004646566")));
    EXPECT_TRUE(m.m_cFirst.IsEmpty());
    EXPECT_TRUE(Read(&m, FromHex("0003616263 0003646566")));
    EXPECT_STREQ(m.m_cSecond.GetUTF8(), "def");
}

TEST(ServiceMessageModel, BytesAfterTheLastFieldAreLeftToTheCaller) {
    CBlockOnly m;
    m.Clear();
    uint32_t left = 0;
    ASSERT_TRUE(Read(&m, FromHex("00000001 AA BBCC"), &left));
    EXPECT_EQ(left, 2u);
}

TEST(ServiceMessageModel, TextBeyondItsCountIsRefusedBySending) {
    CTextThenText m;
    m.Clear();
    std::string longest(65535, 'x');
    m.m_cFirst = longest.c_str();
    uint8_t* frame = nullptr;
    uint32_t length = 0;
    ASSERT_TRUE(LbMarshalEncode(&m, &frame, &length, 1, LB_MARSHAL_METHOD_PLAIN, nullptr));
    EXPECT_EQ(length, 16u + 65537 + 2);
    EXPECT_EQ(frame[16], 0xFF);
    EXPECT_EQ(frame[17], 0xFF);
    delete[] frame;

    // One byte more cannot be counted: the frame is refused, nothing cut reaches the peer.
    std::string tooLong(65536, 'x');
    m.m_cFirst = tooLong.c_str();
    EXPECT_EQ(m.GetSize(), 65538u + 2);
    frame = reinterpret_cast<uint8_t*>(1);
    EXPECT_FALSE(LbMarshalEncode(&m, &frame, &length, 1, LB_MARSHAL_METHOD_PLAIN, nullptr));
    EXPECT_EQ(frame, nullptr);
}

TEST(ServiceMessageModel, SizeBeyondThirtyTwoBitsSaturates) {
    CEveryKind m;
    m.Clear();
    ASSERT_TRUE(m.m_pData.Assign("z", 1));
    m.m_pData.m_dwLength = 0xFFFFFFF0;  // only sized, never written
    EXPECT_EQ(m.GetSize(), 0xFFFFFFFFu);
    uint8_t* frame = nullptr;
    uint32_t length = 0;
    EXPECT_FALSE(LbMarshalEncode(&m, &frame, &length, 1, LB_MARSHAL_METHOD_PLAIN, nullptr));
    m.m_pData.m_dwLength = 1;
}

TEST(ServiceMessageModel, ClearAndFree) {
    CEveryKind m;
    m.Clear();
    m.m_byFlag = 1;
    m.m_wPort = 2;
    m.m_dwAddress = 3;
    m.m_tID.Data1 = 4;
    m.m_cName = "name";
    ASSERT_TRUE(m.m_pData.Assign("abcd", 4));

    // Free releases bytes and texts; integers and GUIDs stay; the block keeps its length.
    m.Free();
    EXPECT_EQ(m.m_pData.m_pData, nullptr);
    EXPECT_EQ(m.m_pData.m_dwLength, 4u);
    EXPECT_TRUE(m.m_cName.IsEmpty());
    EXPECT_EQ(m.m_wPort, 2);
    EXPECT_EQ(m.m_tID.Data1, 4u);

    // Clear zeroes everything without releasing: the bytes it drops are the caller's.
    uint8_t* kept = static_cast<uint8_t*>(LbHeapAlloc(3));
    m.m_pData.Adopt(kept, 3);
    m.Clear();
    EXPECT_EQ(m.m_pData.m_pData, nullptr);
    EXPECT_EQ(m.m_pData.m_dwLength, 0u);
    EXPECT_EQ(m.m_byFlag, 0);
    EXPECT_EQ(m.m_dwAddress, 0u);
    EXPECT_EQ(m.m_tID, GUID{});
    LbHeapFree(&kept);
}

TEST(ServiceMessageModel, BlockOwnership) {
    // A handed-over buffer belongs to the message and goes with it (the sanitizer build
    // reports a leak or a double release otherwise).
    {
        CBlockOnly m;
        m.Clear();
        auto* buffer = static_cast<uint8_t*>(LbHeapAlloc(8));
        m.m_pBlob.Adopt(buffer, 8);
    }
    // A received block can be handed on; the message then no longer owns it.
    uint8_t* handed = nullptr;
    {
        auto* m = new CBlockOnly();
        m->Clear();
        ASSERT_TRUE(Read(m, FromHex("00000003 414243")));
        uint32_t length = m->m_pBlob.m_dwLength;
        handed = m->m_pBlob.Detach();
        EXPECT_EQ(length, 3u);
        EXPECT_EQ(m->m_pBlob.m_pData, nullptr);
        EXPECT_EQ(m->Release(), 0);  // the last reference destroys it
    }
    ASSERT_NE(handed, nullptr);
    EXPECT_STREQ(reinterpret_cast<char*>(handed), "ABC");
    LbHeapFree(&handed);

    // Reading into a message that already holds a block releases the old bytes.
    CBlockOnly twice;
    twice.Clear();
    ASSERT_TRUE(Read(&twice, FromHex("00000001 01")));
    ASSERT_TRUE(Read(&twice, FromHex("00000002 0203")));
    EXPECT_EQ(twice.m_pBlob.m_dwLength, 2u);
    EXPECT_EQ(twice.m_pBlob.m_pData[1], 3);
}

}  // namespace
