// The frame boundary of the service connections: when a frame is whole, when the stream
// can never yield one, opening plain and enciphered payloads, and a socket buffer that
// holds the largest frame with the next arrival behind it.
#include <gtest/gtest.h>

#include <cstring>

#include "Lb/LbNet/CLbSocketBuffer.h"
#include "SIPClient/services/messages/CQspServiceFrameReader.h"
#include "SIPClient/services/messages/QspBurrowsMessages.h"
#include "SIPClient/services/messages/QspHolloMessages.h"
#include "ServiceMessageTestSupport.h"

namespace {

// Writes the value most significant byte first, shifting by 24, 16, 8 and then 0, so 0x000001F7
// becomes the bytes 00 00 01 F7.
void PutBE32(std::vector<uint8_t>* bytes, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes->push_back(uint8_t(value >> shift));
}

// Copies the frame that LbMarshalEncode allocates into a vector and releases the buffer with
// delete[]. A failed encode is recorded as a test failure rather than stopping the test.
std::vector<uint8_t> Encode(ILbMarshal* message, uint32_t sequence, uint32_t method = LB_MARSHAL_METHOD_PLAIN,
                            const char* key = nullptr) {
    uint8_t* frame = nullptr;
    uint32_t length = 0;
    EXPECT_TRUE(LbMarshalEncode(message, &frame, &length, sequence, method, key));
    std::vector<uint8_t> bytes(frame, frame + length);
    delete[] frame;
    return bytes;
}

// A plain 503 frame with L = `length` (at least 40), its block filling the rest.
std::vector<uint8_t> VOXFrame(uint32_t length, uint32_t sequence) {
    // The layout is id and L as the header, then magic and sequence, then the body: a 16-byte
    // request id, a 4-byte read status, a 4-byte block count and the block. L counts everything
    // after the 8 header bytes.
    std::vector<uint8_t> f;
    PutBE32(&f, CQspMarshal_Hollo_ServerToClient_NotifyVOXFileData::kMessageID);
    PutBE32(&f, length);
    PutBE32(&f, LB_MARSHAL_MAGIC);
    PutBE32(&f, sequence);
    f.insert(f.end(), 16, 0x11);  // request id
    PutBE32(&f, 0);               // read status
    // Everything that L counts apart from the block is 8 + 16 + 4 + 4 = 32 bytes, so L = 132 gives
    // a 100-byte block.
    uint32_t blockLength = length - 8 - 16 - 4 - 4;
    PutBE32(&f, blockLength);
    for (uint32_t i = 0; i < blockLength; ++i) f.push_back(uint8_t(i * 7));
    return f;
}

// Each header is 8 bytes, id then L, and a whole frame is 8 + L bytes. For example, L = 0x19000 =
// 102400 gives 102408 bytes, so one byte fewer is still incomplete.
TEST(ServiceFrameReader, HeaderDecisions) {
    struct Case {
        const char* name;
        const char* header;  // id and L
        uint32_t present;    // bytes available in all
        CQspServiceFrameReader::EResult result;
    } cases[] = {
        {"nothing yet", "", 0, CQspServiceFrameReader::eIncomplete},
        {"seven header bytes", "00000001 000000", 7, CQspServiceFrameReader::eIncomplete},
        {"empty message, whole", "00000001 00000008", 16, CQspServiceFrameReader::eFrame},
        {"empty message, one byte short", "00000001 00000008", 15, CQspServiceFrameReader::eIncomplete},
        {"largest frame, whole", "000001F7 00019000", 8 + 102400, CQspServiceFrameReader::eFrame},
        {"largest frame, one byte short", "000001F7 00019000", 8 + 102399, CQspServiceFrameReader::eIncomplete},
        {"one byte over the largest", "000001F7 00019001", 8, CQspServiceFrameReader::eDrop},
        {"length 0xFFFFFFFF", "00000001 FFFFFFFF", 8, CQspServiceFrameReader::eDrop},
        {"length that wraps 32 bits with the header", "00000001 FFFFFFF8", 8, CQspServiceFrameReader::eDrop},
        {"length 0x7FFFFFFF", "00000001 7FFFFFFF", 8, CQspServiceFrameReader::eDrop},
        {"too short for magic and sequence", "00000001 00000007", 15, CQspServiceFrameReader::eDrop},
        {"length 0", "00000001 00000000", 8, CQspServiceFrameReader::eDrop},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = FromHex(c.header);
        // Pads with zeros to at least one byte so that the "nothing yet" case still has an address
        // to pass. Parse is only told about c.present bytes.
        bytes.resize(std::max<size_t>(c.present, 1), 0);
        // Each case gets a fresh reader, so no earlier decision carries over.
        CQspServiceFrameReader reader;
        EXPECT_EQ(reader.Parse(bytes.data(), c.present), c.result) << c.name;
        if (c.result == CQspServiceFrameReader::eDrop) {
            // Each drop must carry a non-empty reason.
            EXPECT_STRNE(reader.GetReason(), "") << c.name;
        }
    }
}

TEST(ServiceFrameReader, PlainFrame) {
    CQspMarshal_Burrows_Disconnect bye;
    bye.Clear();
    QspSetClientDisconnect(&bye);
    std::vector<uint8_t> stream = Encode(&bye, 42);
    const size_t frameLength = stream.size();
    // The extra byte checks that GetFrameLength covers one frame only and not what follows it.
    stream.push_back(0x99);  // the start of the next frame stays

    CQspServiceFrameReader reader;
    ASSERT_EQ(reader.Parse(stream.data(), uint32_t(stream.size())), CQspServiceFrameReader::eFrame);
    EXPECT_EQ(reader.GetMessageID(), 101u);
    EXPECT_FALSE(reader.IsEnciphered());
    EXPECT_EQ(reader.GetFrameLength(), frameLength);
    // A plain frame opens without a key. The sequence is checked only after opening.
    ASSERT_TRUE(reader.OpenPayload(nullptr)) << reader.GetReason();
    EXPECT_EQ(reader.GetSequence(), 42u);
    CQspMarshal_Burrows_Disconnect got;
    ASSERT_TRUE(reader.ReadMessage(&got)) << reader.GetReason();
    // 200 and "BYE" are the values that QspSetClientDisconnect put into the message being sent.
    EXPECT_EQ(got.m_dwReason, 200u);
    EXPECT_STREQ(got.m_cReasonPhrease.GetUTF8(), "BYE");
}

TEST(ServiceFrameReader, EncipheredFrames) {
    CQspMarshal_Burrows_ServerToClient_NotifyPacketArrived packet;
    packet.Clear();
    packet.m_wReceivedOnPort = 30000;
    packet.m_dwSourceIP = 0xC6336414;
    packet.m_wSourcePort = 8000;
    ASSERT_TRUE(packet.m_pPacket.Assign("\x80\x00\x00\x01", 4));
    // Each cipher method is tried with the same 16-character key.
    for (uint32_t method : {LB_MARSHAL_METHOD_DES, LB_MARSHAL_METHOD_AES128, LB_MARSHAL_METHOD_AES256}) {
        std::vector<uint8_t> frame = Encode(&packet, 9, method, "0123456789abcdef");
        CQspServiceFrameReader reader;
        ASSERT_EQ(reader.Parse(frame.data(), uint32_t(frame.size())), CQspServiceFrameReader::eFrame);
        EXPECT_TRUE(reader.IsEnciphered());
        EXPECT_EQ(reader.GetMessageID(), 303u);
        ASSERT_TRUE(reader.OpenPayload("0123456789abcdef")) << method << ": " << reader.GetReason();
        EXPECT_EQ(reader.GetSequence(), 9u);
        CQspMarshal_Burrows_ServerToClient_NotifyPacketArrived got;
        ASSERT_TRUE(reader.ReadMessage(&got));
        // DescribeFields compares every field at once, the packet bytes included.
        EXPECT_EQ(DescribeFields(&got), DescribeFields(&packet));

        // Under another key the payload does not open.
        CQspServiceFrameReader wrongKey;
        // Parse succeeds without a key: the header decision never looks at the enciphered payload.
        ASSERT_EQ(wrongKey.Parse(frame.data(), uint32_t(frame.size())), CQspServiceFrameReader::eFrame);
        EXPECT_FALSE(wrongKey.OpenPayload("another key")) << method;
        // Once opening fails, reading the message fails too.
        EXPECT_FALSE(wrongKey.ReadMessage(&got));
    }
}

TEST(ServiceFrameReader, RefusedPayloadsAndBodies) {
    struct Case {
        const char* name;
        const char* frame;
        bool opens;
    } cases[] = {
        {"wrong magic", "00000001 00000008 DA1F7AD0 00000001", false},
        {"enciphered with a plain method", "80000001 00000010 00000000 00000008 DA1F7AD1 00000001", false},
        {"enciphered with an unknown method", "80000001 00000010 00000006 00000008 0000000000000000", false},
        {"Version without its fields", "00000002 0000000A DA1F7AD1 00000001 0100", true},
        {"Disconnect whose text runs past the frame", "00000065 00000011 DA1F7AD1 00000001 000000C8 0004 425945", true},
        {"ChallengeReply with block count 0xFFFFFFFF", "00000064 0000000E DA1F7AD1 00000001 FFFFFFFF 0000", true},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> frame = FromHex(c.frame);
        CQspServiceFrameReader reader;
        ASSERT_EQ(reader.Parse(frame.data(), uint32_t(frame.size())), CQspServiceFrameReader::eFrame) << c.name;
        ASSERT_EQ(reader.OpenPayload("key"), c.opens) << c.name;
        if (!c.opens) {
            EXPECT_STRNE(reader.GetReason(), "") << c.name;
            continue;
        }
        // The message is built from the id in the frame (2, 0x65 or 0x64 here), so each body is
        // read by its own message type.
        CQspMarshalMessage* m = QspCreateBurrowsMessage(reader.GetMessageID());
        ASSERT_NE(m, nullptr) << c.name;
        EXPECT_FALSE(reader.ReadMessage(m)) << c.name;
        EXPECT_STRNE(reader.GetReason(), "") << c.name;
        // Release drops this test's reference to the created message.
        m->Release();
    }
}

// The receive loop the clients run, over a socket buffer with the clients' limits.
struct Receiver {
    // The same receive and send limits as the clients use, so a refused arrival here is one the
    // clients would refuse.
    CLbSocketBuffer buffer{QSP_SERVICE_RECEIVE_LIMIT, QSP_SERVICE_SEND_LIMIT};
    std::vector<uint32_t> sequences;
    std::vector<uint32_t> blockLengths;
    bool dropped = false;

    // False when the buffer refused the bytes.
    bool Arrive(const uint8_t* data, uint32_t length) {
        // Arrivals are appended to whatever is still buffered. Once a drop has happened, later
        // arrivals are still accepted, but the loop no longer parses them.
        if (!buffer.ExternalAsyncRecv(data, length)) return false;
        // One reader is reused for each frame in the buffer during this arrival.
        CQspServiceFrameReader reader;
        while (!dropped) {
            auto result =
                reader.Parse(reinterpret_cast<const uint8_t*>(buffer.GetReceiveData()), buffer.GetReceiveLength());
            // An incomplete frame stays buffered until a later arrival completes it.
            if (result == CQspServiceFrameReader::eIncomplete) break;
            CQspMarshal_Hollo_ServerToClient_NotifyVOXFileData message;
            // Any failure counts as a drop: a refused header, a payload that does not open, an
            // unexpected id or a body that does not read. The buffer is emptied so nothing is
            // parsed again.
            if (result == CQspServiceFrameReader::eDrop || !reader.OpenPayload(nullptr) ||
                reader.GetMessageID() != message.GetMessageId() || !reader.ReadMessage(&message)) {
                dropped = true;
                buffer.Clear();
                break;
            }
            sequences.push_back(reader.GetSequence());
            blockLengths.push_back(message.m_pBlob.m_dwLength);
            // Only this frame's bytes are removed, which leaves the start of the next frame at the
            // front for the next pass of the loop.
            buffer.ConsumeReceived(reader.GetFrameLength());
        }
        return true;
    }
};

TEST(ServiceFrameReader, StreamOfFramesInSmallPieces) {
    std::vector<uint8_t> stream;
    for (uint32_t sequence = 1; sequence <= 3; ++sequence) {
        // The frame lengths are L = 132, 232 and 332, which give blocks of 100, 200 and 300 bytes
        // and a stream of 140 + 240 + 340 = 720 bytes.
        std::vector<uint8_t> f = VOXFrame(32 + sequence * 100, sequence);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    Receiver r;
    // Seven-byte pieces make headers and frames straddle arrivals: 102 pieces of 7 bytes and a
    // last piece of 6.
    for (size_t at = 0; at < stream.size(); at += 7)
        ASSERT_TRUE(r.Arrive(stream.data() + at, uint32_t(std::min<size_t>(7, stream.size() - at))));
    EXPECT_FALSE(r.dropped);
    EXPECT_EQ(r.sequences, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(r.blockLengths, (std::vector<uint32_t>{100, 200, 300}));
    // All three frames were consumed, with nothing left over.
    EXPECT_EQ(r.buffer.GetReceiveLength(), 0u);
}

TEST(ServiceFrameReader, ReceiveLimitHoldsTheLargestFrameAndTheNextArrival) {
    // Worst case: all of a largest frame but its last byte waits, then the connection
    // server hands over the most it ever does at once.
    std::vector<uint8_t> stream = VOXFrame(QSP_SERVICE_MAX_FRAME_BODY, 1);
    // A body of QSP_SERVICE_MAX_FRAME_BODY plus the 8 header bytes must come to exactly
    // QSP_SERVICE_MAX_FRAME.
    ASSERT_EQ(stream.size(), QSP_SERVICE_MAX_FRAME);
    std::vector<uint8_t> next = VOXFrame(QSP_SERVICE_LARGEST_ARRIVAL, 2);
    stream.insert(stream.end(), next.begin(), next.end());

    Receiver r;
    const uint32_t first = QSP_SERVICE_MAX_FRAME - 1;
    ASSERT_TRUE(r.Arrive(stream.data(), first));
    EXPECT_TRUE(r.sequences.empty());
    // This arrival finishes frame 1 with its first byte and brings LARGEST_ARRIVAL - 1 bytes of
    // frame 2. The buffer therefore briefly holds QSP_SERVICE_MAX_FRAME - 1 + LARGEST_ARRIVAL
    // bytes.
    ASSERT_TRUE(r.Arrive(stream.data() + first, QSP_SERVICE_LARGEST_ARRIVAL));
    // Frame 2 is 8 + LARGEST_ARRIVAL bytes long, so the 9 bytes left over are delivered here.
    ASSERT_TRUE(r.Arrive(stream.data() + first + QSP_SERVICE_LARGEST_ARRIVAL,
                         uint32_t(stream.size()) - first - QSP_SERVICE_LARGEST_ARRIVAL));
    EXPECT_FALSE(r.dropped);
    EXPECT_EQ(r.sequences, (std::vector<uint32_t>{1, 2}));
    // Each block is its L minus the 32 bytes that sit around it.
    EXPECT_EQ(r.blockLengths,
              (std::vector<uint32_t>{QSP_SERVICE_MAX_FRAME_BODY - 32, QSP_SERVICE_LARGEST_ARRIVAL - 32}));

    // Under a limit of the connection server's own 92160 bytes the largest frame, which
    // takes at least two arrivals, could never gather.
    CLbSocketBuffer small(QSP_SERVICE_LARGEST_ARRIVAL, QSP_SERVICE_SEND_LIMIT);
    ASSERT_TRUE(small.ExternalAsyncRecv(stream.data(), QSP_SERVICE_LARGEST_ARRIVAL));
    // A buffer limited to one arrival takes the first piece but refuses the rest of the largest
    // frame.
    EXPECT_FALSE(small.ExternalAsyncRecv(stream.data() + QSP_SERVICE_LARGEST_ARRIVAL,
                                         QSP_SERVICE_MAX_FRAME - QSP_SERVICE_LARGEST_ARRIVAL));
}

TEST(ServiceFrameReader, AnnouncedOversizeFrameDropsAtOnce) {
    // The header alone decides: no waiting for 4 GB that could never be buffered.
    Receiver r;
    // L = 0xFFFFFFFF is decided from the 8 header bytes alone. The magic that follows is not
    // needed for the decision.
    std::vector<uint8_t> header = FromHex("000001F7 FFFFFFFF DA1F7AD1");
    ASSERT_TRUE(r.Arrive(header.data(), uint32_t(header.size())));
    EXPECT_TRUE(r.dropped);
    // The drop also empties the buffer.
    EXPECT_EQ(r.buffer.GetReceiveLength(), 0u);
}

TEST(ServiceFrameReader, LargestEncodedFrameIsRead) {
    CQspMarshal_Hollo_ServerToClient_NotifyVOXFileData vox;
    vox.Clear();
    // The 16 is id, L, magic and sequence; the 24 is request id, status and block count. Together
    // with the block they fill exactly LB_MARSHAL_MAX_FRAME.
    std::vector<uint8_t> data(LB_MARSHAL_MAX_FRAME - 16 - 24, 0x5A);
    ASSERT_TRUE(vox.m_pBlob.Assign(data.data(), uint32_t(data.size())));
    std::vector<uint8_t> frame = Encode(&vox, 3);
    ASSERT_EQ(frame.size(), LB_MARSHAL_MAX_FRAME);
    Receiver r;
    ASSERT_TRUE(r.Arrive(frame.data(), uint32_t(frame.size())));
    // The receive loop reads the whole block of the largest encodable frame without dropping it.
    EXPECT_EQ(r.blockLengths, std::vector<uint32_t>{uint32_t(data.size())});
}

}  // namespace
