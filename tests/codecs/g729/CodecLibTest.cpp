// The codec library host with G.729 in slot 0: frame cutting with leftover, the error
// returns and what each leaves behind, the adapter's description, options and entries.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codecs/g729/CodecLib.h"
#include "codecs/g729/G729Adapter.h"
#include "support/AudioFixture.h"

namespace {

// Opens one slot (0 is G.729) for direction 0, which encodes, or 1, which decodes, after querying
// only the options block; `count` is passed by value, so its update is dropped, while `room` goes
// in as capacity and comes back as what was written.
struct Instance {
    codecLibHandle* h = nullptr;
    codecLibOptions options{};
    int32_t openResult;
    Instance(int32_t direction, int32_t codecId = 0) {
        codecLibQuery(codecId, direction, nullptr, &options, 0);
        openResult = codecLibOpen(&h, codecId, direction, 0, 0);
    }
    ~Instance() {
        // Closes only when open gave back a handle.
        if (h) codecLibClose(&h, 0);
    }
    int32_t Encode(const int16_t* x, int32_t count, uint8_t* out, int32_t* room) {
        return codecLibEncode(&h, x, &count, out, room, &options, 0);
    }
    int32_t Decode(const uint8_t* x, int32_t count, int16_t* out, int32_t* room) {
        return codecLibDecode(&h, x, &count, out, room, &options, 0);
    }
};

// Adds two tones of the same length into one test signal.
std::vector<int16_t> Speechish(size_t n) {
    std::vector<int16_t> a = vtest::Tone(200, 5000, n), b = vtest::Tone(1300, 2000, n);
    for (size_t i = 0; i < n; ++i) a[i] = static_cast<int16_t>(a[i] + b[i]);
    return a;
}

TEST(CodecLibEncode, FramesAndLeftover) {
    std::vector<int16_t> pcm = Speechish(400);
    struct Case {
        const char* what;
        int32_t samples, room;
        int32_t result, written, keptBytes;
    } cases[] = {
        {"short of a frame", 79, 100, 0, 0, 158},
        {"two frames fit", 200, 30, 0, 20, 80},
        {"output fills early", 200, 10, 0, 10, 240},
        {"room below one frame", 200, 9, kCodecLibEncodeOutputTooSmall, 9, 0},
        {"beyond the staging area", 8193, 2000, kCodecLibEncodeInputTooLarge, 2000, 0},
        {"remainder beyond the work buffer", 8000, 10, kCodecLibEncodeInputTooLarge, 10, 0},
        {"negative count", -1, 30, kCodecLibEncodeInputTooLarge, 30, 0},
    };
    std::vector<int16_t> big(9000, 100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Instance enc(0);
        ASSERT_EQ(enc.openResult, 0);
        uint8_t out[2000];
        int32_t room = c.room;
        // Counts above 400 read from `big`, since pcm holds only 400 samples.
        const int16_t* in = c.samples > 400 ? big.data() : pcm.data();
        EXPECT_EQ(enc.Encode(in, c.samples, out, &room), c.result);
        EXPECT_EQ(room, c.written);
        EXPECT_EQ(enc.h->leftover, c.keptBytes);
    }
}

TEST(CodecLibEncode, ChunkedInputGivesTheSameBytesAsWholeFrames) {
    std::vector<int16_t> pcm = Speechish(80 * 20);
    std::vector<uint8_t> direct(200);
    // The reference is 20 frames encoded by the core directly, 10 bytes per 80 samples.
    g729::EncoderState* core = G729CreateEncoder();
    for (int f = 0; f < 20; ++f) G729EncodeCore(core, &pcm[f * 80], &direct[f * 10]);
    G729FreeEncoder(core);

    Instance enc(0);
    std::vector<uint8_t> viaLib;
    size_t pos = 0;
    // Chunk sizes cycle through this list, and the last chunk is cut to what remains; the largest,
    // 500 samples plus at most 79 kept, makes 7 frames, 70 bytes, within the 100-byte buffer.
    const int32_t chunks[] = {1, 79, 37, 200, 3, 160, 500};
    for (int i = 0; pos < pcm.size(); i = (i + 1) % 7) {
        int32_t n = std::min<int32_t>(chunks[i], static_cast<int32_t>(pcm.size() - pos));
        uint8_t out[100];
        int32_t room = sizeof(out);
        ASSERT_EQ(enc.Encode(&pcm[pos], n, out, &room), 0);
        viaLib.insert(viaLib.end(), out, out + room);
        pos += n;
    }
    // Equal bytes show that kept samples are carried over in order across calls of any size.
    EXPECT_EQ(viaLib, direct);
}

TEST(CodecLibDecode, FramesLeftoverAndErrors) {
    std::vector<uint8_t> bits(40);
    {
        Instance enc(0);
        std::vector<int16_t> pcm = Speechish(320);
        int32_t room = 40;
        // 320 samples make four frames, 40 bytes.
        ASSERT_EQ(enc.Encode(pcm.data(), 320, bits.data(), &room), 0);
        ASSERT_EQ(room, 40);
    }
    // Static storage keeps the 8192-sample buffer off the test's stack.
    static int16_t out[8192];

    Instance dec(1);
    int32_t room = 8192;
    // 25 bytes hold two whole frames, 160 samples, with 5 bytes kept; the next 5 bytes complete a
    // third frame of 80 samples and clear the leftover.
    EXPECT_EQ(dec.Decode(bits.data(), 25, out, &room), 0);
    EXPECT_EQ(room, 160);
    EXPECT_EQ(dec.h->leftover, 5);
    room = 8192;
    EXPECT_EQ(dec.Decode(bits.data() + 25, 5, out, &room), 0);
    EXPECT_EQ(room, 80);
    EXPECT_EQ(dec.h->leftover, 0);

    // Room for fewer than 80 samples: nothing taken.
    room = 79;
    EXPECT_EQ(dec.Decode(bits.data(), 10, out, &room), kCodecLibDecodeOutputTooSmall);
    EXPECT_EQ(room, 79);
    EXPECT_EQ(dec.h->leftover, 0);

    // More than the staging area: nothing taken.
    std::vector<uint8_t> huge(8193);
    room = 8192;
    EXPECT_EQ(dec.Decode(huge.data(), 8193, out, &room), kCodecLibDecodeInputTooLarge);
    EXPECT_EQ(room, 8192);
    EXPECT_EQ(dec.h->leftover, 0);
    // A negative count likewise.
    EXPECT_EQ(dec.Decode(huge.data(), -1, out, &room), kCodecLibDecodeInputTooLarge);
    EXPECT_EQ(room, 8192);
    EXPECT_EQ(dec.h->leftover, 0);

    // Output full before the input ran out: whole frames written, the rest kept.
    room = 160;
    // 30 bytes make three frames, but room 160 fits only two, so 10 bytes stay kept.
    EXPECT_EQ(dec.Decode(bits.data(), 30, out, &room), kCodecLibDecodeOutputFilled);
    EXPECT_EQ(room, 160);
    EXPECT_EQ(dec.h->leftover, 10);
}

TEST(CodecLibDecode, ZeroFrameAndShortInput) {
    Instance dec(1);
    int16_t out[160];
    uint8_t zeros[10] = {};
    int32_t room = 160;
    // Nine bytes are short of a 10-byte frame: nothing written, all nine kept; one more byte
    // completes the frame, giving 80 samples.
    EXPECT_EQ(dec.Decode(zeros, 9, out, &room), 0);
    EXPECT_EQ(room, 0);
    EXPECT_EQ(dec.h->leftover, 9);
    room = 160;
    EXPECT_EQ(dec.Decode(zeros, 1, out, &room), 0);
    EXPECT_EQ(room, 80);

    // The adapter alone: 9 bytes consume and produce nothing.
    int32_t used = -1, written = -1;
    EXPECT_EQ(G729DecodeFrame(dec.h, zeros, 9, &used, out, &written, &dec.options, 0), 0);
    EXPECT_EQ(used, 0);
    EXPECT_EQ(written, 0);
}

TEST(CodecLibSlots, EmptySlotsAndUninitialisedUse) {
    // The handle starts non-null, so the test can see that opening the empty slot 1 sets it to
    // nullptr.
    codecLibHandle* h = reinterpret_cast<codecLibHandle*>(1);
    EXPECT_EQ(codecLibOpen(&h, 1, 0, 0, 0), kCodecLibNoOpenEntry);
    EXPECT_EQ(h, nullptr);
    codecLibDescription d{};
    EXPECT_EQ(codecLibQuery(1, 0, &d, nullptr, 0), kCodecLibNoQueryEntry);
    EXPECT_EQ(codecLibSlotAt(0).open, &G729Open);
    EXPECT_EQ(codecLibSlotAt(0).query, &G729Query);
    // Every slot past 0 has no open entry.
    for (int id = 1; id < kCodecLibSlots; ++id) EXPECT_EQ(codecLibSlotAt(id).open, nullptr) << id;
}

TEST(CodecLibOpen, FailedStateLeavesAHandleToClose) {
    G729FailAllocationsForTest(true);
    codecLibHandle* h = nullptr;
    // With allocation failing, open returns 1 yet hands back a handle whose codec state is null;
    // encoding on it returns 1 and closing still succeeds, so a failed open still needs
    // codecLibClose.
    int32_t r = codecLibOpen(&h, 0, 0, 0, 0);
    G729FailAllocationsForTest(false);
    EXPECT_EQ(r, 1);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->codecState, nullptr);
    uint8_t out[10];
    int32_t written = 0;
    int16_t pcm[80] = {};
    EXPECT_EQ(G729EncodeFrame(h, pcm, out, &written, nullptr, 0), 1);
    EXPECT_EQ(codecLibClose(&h, 0), 0);
}

TEST(G729AdapterQuery, DescriptionFormatsAndOptionDefaults) {
    codecLibDescription d{};
    ASSERT_EQ(codecLibQuery(0, 0, &d, nullptr, 0), 0);
    EXPECT_STREQ(d.name, "G729");
    ASSERT_EQ(d.bitRateCount, 1);
    EXPECT_STREQ(d.bitRates[0], "8KBPS");
    ASSERT_EQ(d.transportCount, 1);
    EXPECT_STREQ(d.transports[0], "RTP");
    EXPECT_STREQ(d.mimeType, "audio/G729");
    EXPECT_EQ(d.codecCode, 307);
    EXPECT_EQ(d.reserved, 0);
    EXPECT_EQ(d.words[0], 4);
    EXPECT_EQ(d.words[1], 0);
    // Each format block is compared bytewise as nine int32 values; direction 1 swaps the input and
    // output blocks of direction 0.
    const int32_t pcm[9] = {1, 16000, 160, 8000, 16, 80, 10, 160, 160};
    const int32_t coded[9] = {1, 1000, 10, 0, 0, 0, 10, 10, 10};
    EXPECT_EQ(std::memcmp(&d.input, pcm, sizeof(pcm)), 0);
    EXPECT_EQ(std::memcmp(&d.output, coded, sizeof(coded)), 0);
    ASSERT_EQ(codecLibQuery(0, 1, &d, nullptr, 0), 0);
    EXPECT_EQ(std::memcmp(&d.input, coded, sizeof(coded)), 0);
    EXPECT_EQ(std::memcmp(&d.output, pcm, sizeof(pcm)), 0);

    // Direction 2: header filled, format blocks untouched.
    codecLibDescription other{};
    // Both blocks are filled with 0x5A so that untouched fields show; direction 2 returns 1 but
    // still fills the header.
    std::memset(&other.input, 0x5A, sizeof(other.input) * 2);
    EXPECT_EQ(codecLibQuery(0, 2, &other, nullptr, 0), 1);
    EXPECT_STREQ(other.name, "G729");
    EXPECT_EQ(other.input.kind, 0x5A5A5A5A);
    EXPECT_EQ(other.output.blockBytes, 0x5A5A5A5A);

    codecLibOptions o;
    // Prefilling with 0x33 proves that the query wrote every field checked below.
    std::memset(&o, 0x33, sizeof(o));
    ASSERT_EQ(codecLibQuery(0, 0, nullptr, &o, 0), 0);
    EXPECT_EQ(o.option1, 0xFFFF);
    EXPECT_EQ(o.bitRateCount, 1);
    EXPECT_EQ(o.badFrame, 0);
    EXPECT_EQ(o.option4, 3);
    EXPECT_EQ(o.option5, 1);
    EXPECT_EQ(o.option6, 0xFFFFFFFFu);
    EXPECT_EQ(o.sampleRate, 8000u);
    EXPECT_EQ(o.option13, 0xFFFF);
    EXPECT_EQ(o.option14to20[6], 0xFFFFFFFFu);
}

TEST(G729AdapterEntries, WrongDirectionAndReset) {
    Instance enc(0), dec(1);
    int16_t pcm[80];
    std::vector<int16_t> tone = Speechish(80);
    std::memcpy(pcm, tone.data(), sizeof(pcm));
    uint8_t bytes[10] = {};
    int32_t n = -1, m = -1;
    // A call in the wrong direction returns 1 and leaves the output count at −1.
    EXPECT_EQ(G729EncodeFrame(dec.h, pcm, bytes, &n, nullptr, 0), 1);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(G729DecodeFrame(enc.h, bytes, 10, &n, pcm, &m, nullptr, 0), 1);
    EXPECT_EQ(m, -1);

    // Reset gives a fresh encoder: the same 80 samples give the same bytes as a new one.
    uint8_t first[10], again[10], fresh[10];
    int32_t w;
    ASSERT_EQ(G729EncodeFrame(enc.h, pcm, first, &w, nullptr, 0), 0);
    ASSERT_EQ(G729EncodeFrame(enc.h, pcm, again, &w, nullptr, 0), 0);
    ASSERT_EQ(codecLibReset(&enc.h, 0), 0);
    ASSERT_EQ(G729EncodeFrame(enc.h, pcm, fresh, &w, nullptr, 0), 0);
    // The second frame differs from the first, so state carries over, and reset makes the next
    // frame match a new encoder's first.
    EXPECT_EQ(std::memcmp(first, fresh, 10), 0);
    EXPECT_NE(std::memcmp(first, again, 10), 0) << "state carries between frames";

    // Reset keeps the leftover.
    int32_t room = 10;
    // 30 samples are short of a frame, so 60 bytes are kept, and reset leaves them in place.
    ASSERT_EQ(enc.Encode(pcm, 30, bytes, &room), 0);
    ASSERT_EQ(codecLibReset(&enc.h, 0), 0);
    EXPECT_EQ(enc.h->leftover, 60);
}

TEST(G729AdapterEntries, BadFrameOptionConceals) {
    Instance enc(0), dec(1), twin(1);
    std::vector<int16_t> pcm = Speechish(800);
    uint8_t bits[100];
    int32_t room = 100;
    // 800 samples make ten frames, 100 bytes; both decoders take the first nine identically before
    // the twin's badFrame option is set for the tenth.
    ASSERT_EQ(enc.Encode(pcm.data(), 800, bits, &room), 0);
    int16_t a[800], b[800];
    room = 800;
    ASSERT_EQ(dec.Decode(bits, 90, a, &room), 0);
    room = 800;
    ASSERT_EQ(twin.Decode(bits, 90, b, &room), 0);
    twin.options.badFrame = 1;
    int32_t roomA = 80, roomB = 80;
    ASSERT_EQ(dec.Decode(bits + 90, 10, a, &roomA), 0);
    ASSERT_EQ(twin.Decode(bits + 90, 10, b, &roomB), 0);
    EXPECT_EQ(roomB, 80);
    // The options block travels with each call, so the flag set on `twin` alone changes its
    // output.
    EXPECT_NE(std::memcmp(a, b, 160), 0) << "the flag reaches the decoder";
    double e = 0;
    for (int i = 0; i < 80; ++i) e += double(b[i]) * b[i];
    EXPECT_GT(e, 0.0) << "the erased frame is filled, not muted";
}

}  // namespace

namespace {

TEST(CodecLibDebug, VerbosityAboveThreePrintsTheSteps) {
    testing::internal::CaptureStdout();
    codecLibHandle* h = nullptr;
    ASSERT_EQ(codecLibOpen(&h, 0, 0, 0, 4), 0);
    int16_t pcm[100] = {};
    // 79 samples report not enough data; 21 more make 100, one frame, with 20 samples, 40 bytes,
    // kept, which the expected lines trace.
    int32_t count = 79, room = 10;
    uint8_t out[10];
    codecLibOptions options{};
    ASSERT_EQ(codecLibEncode(&h, pcm, &count, out, &room, &options, 4), 0);
    count = 21;
    room = 10;
    ASSERT_EQ(codecLibEncode(&h, pcm, &count, out, &room, &options, 4), 0);
    codecLibClose(&h, 4);
    std::string text = testing::internal::GetCapturedStdout();
    // Each line must appear exactly as printed, including its spacing.
    for (const char* line : {"In codecLibOpen\n", "codecLibEncode:InSamplesPerFrame=80 OutBytesPerFrame=10\n",
                             "In codecLibEncode:not enough data\n", "codecLibEncode:InsideInBufSz=79 TmpInputSz=21\n",
                             "In codecLibEncode:2SumOutputSz=10 TmpInputSz = 20\n",
                             "In codecLibEncode:InputLeftOverSize = 40\n", "In codecLibClose\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;

    testing::internal::CaptureStdout();
    // At verbosity 0 open and close print nothing.
    ASSERT_EQ(codecLibOpen(&h, 0, 1, 0, 0), 0);
    codecLibClose(&h, 0);
    EXPECT_TRUE(testing::internal::GetCapturedStdout().empty());
}

}  // namespace
