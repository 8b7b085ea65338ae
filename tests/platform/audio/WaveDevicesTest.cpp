/*
 * Runs CWaveDevices over a clocked backend whose clock is the fixture's m_now, so time moves only
 * when a test adds to it and each header's completion can be predicted to the sample. Headers go
 * through prepare, queueing with InAddBuffer or OutWrite, completion marked WHDR_DONE, unprepare,
 * then close; the tests check capture from a WAV file, reset, pause, idle time and the silence
 * kept in a playback file. Other tests cover the file backend in real time, the fallback to the
 * null backend, what the WAV reader accepts, reading a WAV file while it is still being written,
 * the mapping of ALSA errors, and opening the real default device when a card exists.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/Clock.h"
#include "platform/audio/AlsaWaveBackend.h"
#include "platform/audio/ClockedWaveBackend.h"
#include "platform/audio/WavFile.h"
#include "platform/audio/WaveBackendChoice.h"
#include "support/PeerProcess.h"

using namespace vplat::audio;

namespace {

constexpr uint32_t kRate = 8000;
// 20 ms at 8000 Hz is 160 samples, or 320 bytes of 16-bit mono.
constexpr uint32_t kBlock = 160;  // samples in one 20 ms header at 8000 Hz

// Owns the samples and a WAVEHDR that points into them, with the length in bytes (two per sample).
// Tests reserve their vectors of Buffer before adding to them, so that the header addresses handed
// to the devices do not move when the vector grows.
struct Buffer {
    std::vector<int16_t> samples;
    WAVEHDR header{};
    explicit Buffer(size_t count, int16_t fill = 0) : samples(count, fill) {
        header.lpData = reinterpret_cast<char*>(samples.data());
        header.dwBufferLength = static_cast<uint32_t>(count * 2);
    }
    // Completion is read from the WHDR_DONE flag that the device sets on the header.
    bool Done() const { return (header.dwFlags & WHDR_DONE) != 0; }
};

// 37 is odd, so the first 65536 samples all differ, and a lost, repeated or reordered sample
// changes the comparison.
std::vector<int16_t> Ramp(size_t count) {
    std::vector<int16_t> out(count);
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<int16_t>((i * 37) % 65536 - 32768);
    return out;
}

class VirtualClockDevices : public ::testing::Test {
protected:
    std::unique_ptr<CWaveDevices> Make(TClockedWaveConfig config) {
        // Replaces whatever clock the config held with m_now, so a test controls exactly how much
        // time the backend sees pass.
        config.clockMs = [this] { return m_now; };
        auto backend = CreateClockedWaveBackend(config);
        EXPECT_TRUE(backend);
        return std::make_unique<CWaveDevices>(std::move(backend));
    }
    uint64_t m_now = 1000;
    vtest::TempDir m_dir;
};

}  // namespace

TEST_F(VirtualClockDevices, CaptureGivesTheFileSamplesExactlyThenSilence) {
    const std::vector<int16_t> file = Ramp(3 * kBlock + 40);
    const std::string path = m_dir.Path() + "/in.wav";
    {
        CWavWriter writer;
        ASSERT_TRUE(writer.Open(path, kRate));
        ASSERT_TRUE(writer.Append(file.data(), file.size()));
    }
    TClockedWaveConfig config;
    config.captureFile = path;
    auto devices = Make(config);
    const WAVEFORMATEX format = MonoPcm16(kRate);
    const WAVEFORMATEX other = MonoPcm16(16000);
    // The capture file is written at 8000 Hz, so a 16000 Hz query is refused; a format query needs
    // no handle.
    EXPECT_EQ(WAVERR_BADFORMAT, devices->InOpen(nullptr, WAVE_MAPPER, &other, WAVE_FORMAT_QUERY));
    HWAVEIN in = nullptr;
    ASSERT_EQ(MMSYSERR_NOERROR, devices->InOpen(&in, WAVE_MAPPER, &format, 0));
    std::vector<Buffer> buffers;
    buffers.reserve(5);
    for (int i = 0; i < 5; ++i) {
        // Filled with 7 rather than 0, so silence the device writes past the end of the file can
        // be told apart from samples it never touched.
        buffers.emplace_back(kBlock, 7);
        ASSERT_EQ(MMSYSERR_NOERROR, devices->InPrepareHeader(in, &buffers.back().header));
        ASSERT_EQ(MMSYSERR_NOERROR, devices->InAddBuffer(in, &buffers.back().header));
    }
    ASSERT_EQ(MMSYSERR_NOERROR, devices->InStart(in));
    // 50 ms at 8000 Hz is 400 samples: headers 0 and 1 take 320, header 2 gets 80, and the
    // position is 400 * 2 = 800 bytes.
    m_now += 50;  // 400 samples: two whole headers and part of a third
    uint32_t position = 0;
    ASSERT_EQ(MMSYSERR_NOERROR, devices->InGetPosition(in, &position));
    EXPECT_EQ(800u, position);
    EXPECT_TRUE(buffers[0].Done());
    EXPECT_TRUE(buffers[1].Done());
    EXPECT_FALSE(buffers[2].Done());
    // 100 ms in all is 800 samples, exactly the five headers of 160.
    m_now += 50;
    ASSERT_EQ(MMSYSERR_NOERROR, devices->InGetPosition(in, &position));
    for (auto& b : buffers) {
        EXPECT_TRUE(b.Done());
        // Every header is reported full, 320 bytes, including those filled only with silence.
        EXPECT_EQ(kBlock * 2, b.header.dwBytesRecorded);
    }
    std::vector<int16_t> got;
    for (auto& b : buffers) got.insert(got.end(), b.samples.begin(), b.samples.end());
    std::vector<int16_t> want = file;
    // The file holds 3 * 160 + 40 = 520 samples, so the last 280 of the 800 must read as silence.
    want.resize(5 * kBlock, 0);
    EXPECT_EQ(want, got);
    for (auto& b : buffers) EXPECT_EQ(MMSYSERR_NOERROR, devices->InUnprepareHeader(in, &b.header));
    EXPECT_EQ(MMSYSERR_NOERROR, devices->InClose(in));
}

TEST_F(VirtualClockDevices, ResetReturnsEveryQueuedBufferDoneAndClearsThePosition) {
    // The default config gives one input and one output device, each at ID 0.
    auto devices = Make({});
    const WAVEFORMATEX format = MonoPcm16(kRate);
    HWAVEIN in = nullptr;
    HWAVEOUT out = nullptr;
    ASSERT_EQ(MMSYSERR_NOERROR, devices->InOpen(&in, 0, &format, 0));
    ASSERT_EQ(MMSYSERR_NOERROR, devices->OutOpen(&out, 0, &format, 0));
    std::vector<Buffer> ins, outs;
    ins.reserve(4);
    outs.reserve(4);
    for (int i = 0; i < 4; ++i) {
        ins.emplace_back(kBlock);
        outs.emplace_back(kBlock, 100);
        devices->InPrepareHeader(in, &ins.back().header);
        devices->OutPrepareHeader(out, &outs.back().header);
        ASSERT_EQ(MMSYSERR_NOERROR, devices->InAddBuffer(in, &ins.back().header));
        ASSERT_EQ(MMSYSERR_NOERROR, devices->OutWrite(out, &outs.back().header));
    }
    // Output has no start call; writing a header already begins playback, which the position check
    // below relies on.
    devices->InStart(in);
    // 30 ms is 240 samples: header 0 is done and header 1 is 80 samples in, so the position is 240
    // * 2 = 480 bytes.
    m_now += 30;  // one header each way done, one half done
    uint32_t position = 0;
    devices->OutGetPosition(out, &position);
    EXPECT_EQ(480u, position);
    // Closing with headers still queued is refused, as is unpreparing one.
    EXPECT_EQ(WAVERR_STILLPLAYING, devices->InClose(in));
    EXPECT_EQ(WAVERR_STILLPLAYING, devices->OutUnprepareHeader(out, &outs[3].header));
    // Writing a header that is still queued is refused the same way.
    EXPECT_EQ(WAVERR_STILLPLAYING, devices->OutWrite(out, &outs[3].header));

    EXPECT_EQ(MMSYSERR_NOERROR, devices->InReset(in));
    EXPECT_EQ(MMSYSERR_NOERROR, devices->OutReset(out));
    // After reset every header, played or not, is marked done and no longer in the queue, so the
    // close and unprepare calls that follow are allowed.
    for (auto* list : {&ins, &outs})
        for (auto& b : *list) {
            EXPECT_TRUE(b.Done());
            EXPECT_EQ(0u, b.header.dwFlags & WHDR_INQUEUE);
        }
    devices->OutGetPosition(out, &position);
    // Reset also clears the position back to 0.
    EXPECT_EQ(0u, position);
    EXPECT_EQ(MMSYSERR_NOERROR, devices->InClose(in));
    EXPECT_EQ(MMSYSERR_NOERROR, devices->OutClose(out));
}

TEST_F(VirtualClockDevices, PausedPlaybackHoldsItsHeaders) {
    auto devices = Make({});
    const WAVEFORMATEX format = MonoPcm16(kRate);
    HWAVEOUT out = nullptr;
    ASSERT_EQ(MMSYSERR_NOERROR, devices->OutOpen(&out, 0, &format, 0));
    Buffer b(kBlock);
    devices->OutPrepareHeader(out, &b.header);
    // Pausing before the write means the header is held from the start; the 100 ms that follow
    // play none of it.
    EXPECT_EQ(MMSYSERR_NOERROR, devices->OutPause(out));
    devices->OutWrite(out, &b.header);
    m_now += 100;
    uint32_t position = 0;
    devices->OutGetPosition(out, &position);
    EXPECT_FALSE(b.Done());
    EXPECT_EQ(MMSYSERR_NOERROR, devices->OutRestart(out));
    // After the restart, 20 ms is 160 samples, exactly one header.
    m_now += 20;
    devices->OutGetPosition(out, &position);
    EXPECT_TRUE(b.Done());
    EXPECT_EQ(MMSYSERR_NOERROR, devices->OutClose(out));
}

TEST_F(VirtualClockDevices, OpenAndQueueErrors) {
    struct Case {
        const char* what;
        uint32_t inputs, outputs;
        bool capture;
        uint32_t id;
        WAVEFORMATEX format;
        MMRESULT want;
    };
    WAVEFORMATEX stereo = MonoPcm16(kRate);
    stereo.nChannels = 2;
    WAVEFORMATEX eightBit = MonoPcm16(kRate);
    eightBit.wBitsPerSample = 8;
    const Case cases[] = {
        {"no input device", 0, 1, true, WAVE_MAPPER, MonoPcm16(kRate), MMSYSERR_NODRIVER},
        {"no output device", 1, 0, false, WAVE_MAPPER, MonoPcm16(kRate), MMSYSERR_NODRIVER},
        {"id past the last device", 1, 2, false, 2, MonoPcm16(kRate), MMSYSERR_BADDEVICEID},
        {"second device exists", 1, 2, false, 1, MonoPcm16(kRate), MMSYSERR_NOERROR},
        {"stereo", 1, 1, true, 0, stereo, WAVERR_BADFORMAT},
        {"8-bit", 1, 1, false, 0, eightBit, WAVERR_BADFORMAT},
        {"rate out of range", 1, 1, false, 0, MonoPcm16(96000), WAVERR_BADFORMAT},
    };
    for (const Case& c : cases) {
        TClockedWaveConfig config;
        config.inputDevices = c.inputs;
        config.outputDevices = c.outputs;
        auto devices = Make(config);
        // Queries pass no handle; only the device count and the format decide the result.
        EXPECT_EQ(c.want, c.capture ? devices->InOpen(nullptr, c.id, &c.format, WAVE_FORMAT_QUERY)
                                    : devices->OutOpen(nullptr, c.id, &c.format, WAVE_FORMAT_QUERY))
            << c.what;
    }
    auto devices = Make({});
    const WAVEFORMATEX format = MonoPcm16(kRate);
    HWAVEOUT out = nullptr;
    ASSERT_EQ(MMSYSERR_NOERROR, devices->OutOpen(&out, 0, &format, 0));
    Buffer b(kBlock);
    // A header that was never prepared is refused before the handle matters; a null handle is
    // refused as invalid.
    EXPECT_EQ(WAVERR_UNPREPARED, devices->OutWrite(out, &b.header));
    EXPECT_EQ(MMSYSERR_INVALHANDLE, devices->OutWrite(nullptr, &b.header));
    EXPECT_EQ(MMSYSERR_NOERROR, devices->OutClose(out));
}

TEST(FileWaveDevice, PlaysAWavInRealTimeAndWritesItOut) {
    vtest::TempDir dir;
    TWaveChoice choice;
    choice.backend = "file";
    // The file backend writes whatever it plays to this path, and it is read back after close.
    choice.playbackFile = dir.Path() + "/out.wav";
    std::string note;
    auto devices = CreateWaveDevices(choice, &note);
    // On failure, the note says why a different backend was chosen.
    ASSERT_STREQ("file", devices->GetBackendName()) << note;
    const WAVEFORMATEX format = MonoPcm16(kRate);
    HWAVEOUT out = nullptr;
    ASSERT_EQ(MMSYSERR_NOERROR, devices->OutOpen(&out, WAVE_MAPPER, &format, 0));
    // 600 ms of audio in 100 ms headers.
    const std::vector<int16_t> sound = Ramp(6 * 800);
    std::vector<Buffer> buffers;
    buffers.reserve(6);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 6; ++i) {
        buffers.emplace_back(800);
        std::copy(sound.begin() + i * 800, sound.begin() + (i + 1) * 800, buffers.back().samples.begin());
        devices->OutPrepareHeader(out, &buffers.back().header);
        ASSERT_EQ(MMSYSERR_NOERROR, devices->OutWrite(out, &buffers.back().header));
    }
    uint32_t position = 0;
    // Polls until the last header is done, for up to 5 s; each poll also reads the position.
    ASSERT_TRUE(vtest::WaitFor(
        [&] {
            devices->OutGetPosition(out, &position);
            return buffers.back().Done();
        },
        std::chrono::milliseconds(5000)));
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // Never faster than real time; the upper bound only guards against a stalled clock.
    EXPECT_GE(elapsed.count(), 598);
    EXPECT_LT(elapsed.count(), 4000);
    // 4800 samples at two bytes each is 9600 bytes.
    EXPECT_EQ(sound.size() * 2, position);
    for (auto& b : buffers) devices->OutUnprepareHeader(out, &b.header);
    ASSERT_EQ(MMSYSERR_NOERROR, devices->OutClose(out));
    std::vector<int16_t> written;
    uint32_t rate = 0;
    ASSERT_TRUE(ReadWavFile(choice.playbackFile, &written, &rate));
    EXPECT_EQ(kRate, rate);
    EXPECT_EQ(sound, written);
}

TEST(WaveBackendChoice, UnreadableCaptureFileOrUnknownNameFallsBackToNull) {
    struct Case {
        const char* backend;
        const char* capture;
        const char* want;
    } cases[] = {
        {"null", "", "null"},
        {"file", "/nonexistent/in.wav", "null"},
        {"speakers", "", "null"},
    };
    for (const Case& c : cases) {
        std::string note;
        // The fields are backend, capture file and playback file, in that order.
        auto devices = CreateWaveDevices({c.backend, c.capture, ""}, &note);
        EXPECT_STREQ(c.want, devices->GetBackendName()) << c.backend;
        // Even a plain "null" request leaves a note; the unreadable capture file and the unknown
        // name fall back to null with one as well.
        EXPECT_FALSE(note.empty());
    }
}

TEST(WavFile, RefusesWhatIsNotMono16BitPcm) {
    vtest::TempDir dir;
    // Writes the bytes as a file in the temp dir and returns its path for ReadWavFile.
    auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = dir.Path() + "/" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return path;
    };
    // Builds a 44-byte header in which format, channels and bits vary, the RIFF size is left 0,
    // and dataLen fills only the low two bytes of its field.
    auto header = [](uint16_t format, uint16_t channels, uint16_t bits, uint32_t dataLen) {
        std::vector<uint8_t> h = {'R',
                                  'I',
                                  'F',
                                  'F',
                                  0,
                                  0,
                                  0,
                                  0,
                                  'W',
                                  'A',
                                  'V',
                                  'E',
                                  'f',
                                  'm',
                                  't',
                                  ' ',
                                  16,
                                  0,
                                  0,
                                  0,
                                  static_cast<uint8_t>(format),
                                  0,
                                  static_cast<uint8_t>(channels),
                                  0,
                                  0x40,
                                  0x1F,
                                  0,
                                  0,
                                  0x80,
                                  0x3E,
                                  0,
                                  0,
                                  2,
                                  0,
                                  static_cast<uint8_t>(bits),
                                  0,
                                  'd',
                                  'a',
                                  't',
                                  'a',
                                  static_cast<uint8_t>(dataLen),
                                  static_cast<uint8_t>(dataLen >> 8),
                                  0,
                                  0};
        return h;
    };
    // A 4-byte data chunk holding two samples, 1 and 2.
    std::vector<uint8_t> good = header(1, 1, 16, 4);
    good.insert(good.end(), {1, 0, 2, 0});
    std::vector<uint8_t> cut = header(1, 1, 16, 400);  // data size past the end: take what is there
    cut.insert(cut.end(), {5, 0});
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool ok;
        size_t samples;
    } cases[] = {
        {"good", good, true, 2},
        {"cut", cut, true, 1},
        {"stereo", header(1, 2, 16, 0), false, 0},
        {"float", header(3, 1, 16, 0), false, 0},
        {"eight-bit", header(1, 1, 8, 0), false, 0},
        {"short", {'R', 'I', 'F', 'F'}, false, 0},
        {"not-riff", std::vector<uint8_t>(64, 0), false, 0},
    };
    // A refused file must also leave the sample vector empty.
    for (const Case& c : cases) {
        std::vector<int16_t> samples;
        uint32_t rate = 0;
        EXPECT_EQ(c.ok, ReadWavFile(write(c.name, c.bytes), &samples, &rate)) << c.name;
        EXPECT_EQ(c.samples, samples.size()) << c.name;
    }
}

// A reader while the file is still written (a test judging what a running phone heard, or a
// file left by a crash) gets every sample appended; Close fixes the exact sizes.
TEST(WavFile, WriterIsReadableWhileOpenAndExactAfterClose) {
    vtest::TempDir dir;
    const std::string path = dir.Path() + "/out.wav";
    const std::vector<int16_t> sound = Ramp(3 * kBlock + 7);
    CWavWriter writer;
    ASSERT_TRUE(writer.Open(path, kRate));
    std::vector<int16_t> read;
    uint32_t rate = 0;
    // Straight after Open the file already reads as valid with no samples.
    ASSERT_TRUE(ReadWavFile(path, &read, &rate));
    EXPECT_TRUE(read.empty());
    // Appends of 160, 160, 160 and then 7 samples, reading the file back after each one.
    for (size_t done = 0; done < sound.size(); done += kBlock) {
        const size_t n = std::min<size_t>(kBlock, sound.size() - done);
        ASSERT_TRUE(writer.Append(sound.data() + done, n));
        ASSERT_TRUE(ReadWavFile(path, &read, &rate));
        // Each read sees exactly what has been appended so far.
        EXPECT_EQ(std::vector<int16_t>(sound.begin(), sound.begin() + done + n), read);
    }
    writer.Close();
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(nullptr, f);
    uint8_t header[44];
    ASSERT_EQ(sizeof header, std::fread(header, 1, sizeof header, f));
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fclose(f);
    // Reads a little-endian 32-bit field at the given offset: 4 is the RIFF size, 40 the data
    // size.
    auto le32 = [&](int at) {
        return header[at] | header[at + 1] << 8 | header[at + 2] << 16 | static_cast<uint32_t>(header[at + 3]) << 24;
    };
    // 487 samples make 974 data bytes, so the file is 44 + 974 = 1018 bytes, the data field 974
    // and the RIFF field 36 + 974 = 1010.
    EXPECT_EQ(static_cast<long>(44 + sound.size() * 2), size);
    EXPECT_EQ(sound.size() * 2, le32(40));
    EXPECT_EQ(36 + sound.size() * 2, le32(4));
    ASSERT_TRUE(ReadWavFile(path, &read, &rate));
    EXPECT_EQ(sound, read);
    EXPECT_EQ(kRate, rate);
}

TEST(AlsaWaveDevice, ErrorsMapToWaveResults) {
    const struct {
        int alsa;
        MMRESULT want;
    } cases[] = {
        {0, MMSYSERR_NOERROR},          {-ENOENT, MMSYSERR_BADDEVICEID}, {-ENODEV, MMSYSERR_BADDEVICEID},
        {-ENXIO, MMSYSERR_BADDEVICEID}, {-EBUSY, MMSYSERR_ALLOCATED},    {-EAGAIN, MMSYSERR_ALLOCATED},
        {-ENOMEM, MMSYSERR_NOMEM},      {-EINVAL, WAVERR_BADFORMAT},     {-EIO, MMSYSERR_ERROR},
        {-EPIPE, MMSYSERR_ERROR},
    };
    // Busy or temporarily unavailable devices map to ALLOCATED, missing devices to BADDEVICEID,
    // EINVAL to a bad format, and I/O errors and broken pipes to a plain error.
    for (const auto& c : cases) EXPECT_EQ(c.want, MapAlsaError(c.alsa)) << c.alsa;
}

TEST(AlsaWaveDevice, OpensAndClosesTheDefaultDevice) {
    // Needs real hardware; without a card, or with the device busy, the test is skipped rather
    // than failed.
    if (!AlsaHasSoundCard()) GTEST_SKIP() << "no sound card on this machine: the ALSA device cannot be opened";
    auto devices = std::make_unique<CWaveDevices>(CreateAlsaWaveBackend());
    const WAVEFORMATEX format = MonoPcm16(kRate);
    HWAVEOUT out = nullptr;
    MMRESULT rc = devices->OutOpen(&out, WAVE_MAPPER, &format, 0);
    if (rc == MMSYSERR_ALLOCATED) GTEST_SKIP() << "the default sound device is in use";
    ASSERT_EQ(MMSYSERR_NOERROR, rc);
    Buffer b(kBlock);
    devices->OutPrepareHeader(out, &b.header);
    EXPECT_EQ(MMSYSERR_NOERROR, devices->OutWrite(out, &b.header));
    // Reset hands the queued header back marked done even though it may not have played.
    EXPECT_EQ(MMSYSERR_NOERROR, devices->OutReset(out));
    EXPECT_TRUE(b.Done());
    EXPECT_EQ(MMSYSERR_NOERROR, devices->OutClose(out));
}

TEST_F(VirtualClockDevices, TimeWithNothingQueuedIsNotCreditedToTheNextHeader) {
    auto devices = Make({});
    const WAVEFORMATEX format = MonoPcm16(kRate);
    HWAVEOUT out = nullptr;
    ASSERT_EQ(MMSYSERR_NOERROR, devices->OutOpen(&out, 0, &format, 0));
    // 100 ms pass with nothing queued; the header written next must not count that time as played.
    m_now += 100;  // idle
    Buffer b(kBlock);
    devices->OutPrepareHeader(out, &b.header);
    ASSERT_EQ(MMSYSERR_NOERROR, devices->OutWrite(out, &b.header));
    uint32_t position = 0;
    devices->OutGetPosition(out, &position);
    EXPECT_FALSE(b.Done());
    m_now += 20;
    devices->OutGetPosition(out, &position);
    // Only the 20 ms after the write, 160 samples, completes it.
    EXPECT_TRUE(b.Done());
    EXPECT_EQ(MMSYSERR_NOERROR, devices->OutClose(out));
}

TEST_F(VirtualClockDevices, TheFileKeepsTimeThePlaybackRanDryAsSilenceOnceItStarted) {
    TClockedWaveConfig config;
    config.playbackFile = m_dir.Path() + "/out.wav";
    auto devices = Make(config);
    const WAVEFORMATEX format = MonoPcm16(kRate);
    HWAVEOUT out = nullptr;
    ASSERT_EQ(MMSYSERR_NOERROR, devices->OutOpen(&out, 0, &format, 0));
    uint32_t position = 0;
    // Time before the first write adds no silence to the file.
    m_now += 50;  // before the first buffer: nothing has played yet
    Buffer first(kBlock, 1000), second(kBlock, 2000);
    for (Buffer* b : {&first, &second}) devices->OutPrepareHeader(out, &b->header);
    ASSERT_EQ(MMSYSERR_NOERROR, devices->OutWrite(out, &first.header));
    m_now += 20;
    devices->OutGetPosition(out, &position);
    // The first header finished 100 ms ago; this gap, with nothing to play, is written to the file
    // as silence.
    m_now += 100;  // ran dry: a late writer
    ASSERT_EQ(MMSYSERR_NOERROR, devices->OutWrite(out, &second.header));
    m_now += 20;
    devices->OutGetPosition(out, &position);
    EXPECT_TRUE(second.Done());
    // The position counts only the samples of the headers, 2 * 160 * 2 = 640 bytes, not the
    // silence.
    EXPECT_EQ(2 * kBlock * 2, position);
    for (Buffer* b : {&first, &second}) devices->OutUnprepareHeader(out, &b->header);
    ASSERT_EQ(MMSYSERR_NOERROR, devices->OutClose(out));
    std::vector<int16_t> expected(kBlock, 1000);
    // 100 ms at 8000 Hz is 800 silent samples, between the 160 of each header.
    expected.insert(expected.end(), 100 * kRate / 1000, 0);
    expected.insert(expected.end(), kBlock, 2000);
    std::vector<int16_t> written;
    uint32_t rate = 0;
    ASSERT_TRUE(ReadWavFile(config.playbackFile, &written, &rate));
    EXPECT_EQ(expected, written);
}
