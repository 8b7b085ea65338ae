// The WAV writer's bytes: a closed file is the 44-byte header with the real sizes and the
// samples, whatever the appends were; the header is not touched between open and close (an
// append is one write at the end); a pipe carries one streaming header and the samples.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/audio/WavFile.h"
#include "support/PeerProcess.h"

namespace {

using vplat::audio::CWavWriter;

void Put32(std::string* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}
void Put16(std::string* out, uint16_t v) {
    out->push_back(static_cast<char>(v));
    out->push_back(static_cast<char>(v >> 8));
}

// The canonical 16-bit mono PCM file, written out field by field.
std::string Header(uint32_t rate, uint32_t dataBytes, uint32_t riffBytes) {
    std::string h = "RIFF";
    Put32(&h, riffBytes);
    h += "WAVEfmt ";
    Put32(&h, 16);
    Put16(&h, 1);
    Put16(&h, 1);
    Put32(&h, rate);
    Put32(&h, rate * 2);
    Put16(&h, 2);
    Put16(&h, 16);
    h += "data";
    Put32(&h, dataBytes);
    return h;
}

std::string SampleBytes(const std::vector<int16_t>& samples) {
    std::string out;
    for (int16_t s : samples) Put16(&out, static_cast<uint16_t>(s));
    return out;
}

std::vector<int16_t> Sound(size_t count) {
    std::vector<int16_t> out(count);
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<int16_t>((i * 7919) % 65536 - 32768);
    return out;
}

TEST(WavWriterBytes, ClosedFileIsTheHeaderWithRealSizesThenTheSamples) {
    const struct Case {
        const char* name;
        uint32_t rate;
        std::vector<size_t> appends;
    } cases[] = {
        {"nothing", 8000, {}},
        {"empty-append", 8000, {0}},
        {"one-sample", 8000, {1}},
        {"one-frame", 8000, {160}},
        {"frames-and-a-tail", 16000, {320, 320, 7}},
        {"odd-pieces", 48000, {1, 0, 3, 959}},
        {"two-seconds", 8000, std::vector<size_t>(100, 160)},
    };
    vtest::TempDir dir;
    for (const Case& c : cases) {
        const std::string path = dir.File(std::string(c.name) + ".wav");
        size_t total = 0;
        for (size_t n : c.appends) total += n;
        const std::vector<int16_t> sound = Sound(total);
        {
            CWavWriter writer;
            ASSERT_TRUE(writer.Open(path, c.rate)) << c.name;
            size_t done = 0;
            for (size_t n : c.appends) {
                ASSERT_TRUE(writer.Append(sound.data() + done, n)) << c.name;
                done += n;
            }
        }
        const auto data = static_cast<uint32_t>(total * 2);
        EXPECT_EQ(Header(c.rate, data, 36 + data) + SampleBytes(sound), vtest::ReadFile(path)) << c.name;
    }
}

// A stand-in for the header written through another descriptor: if an append wrote the header
// (sizes or anything else), the stand-in would not survive it.
TEST(WavWriterBytes, AppendsLeaveTheHeaderAloneUntilClose) {
    vtest::TempDir dir;
    const std::string path = dir.File("out.wav");
    constexpr uint32_t kRate = 8000;
    constexpr size_t kFrame = 160;
    constexpr size_t kFrames = 60;  // 1.2 s of sound
    const std::vector<int16_t> sound = Sound(kFrame * kFrames);
    CWavWriter writer;
    ASSERT_TRUE(writer.Open(path, kRate));
    const std::string opened = vtest::ReadFile(path);
    ASSERT_EQ(44u, opened.size());
    const std::string standIn(44, 'x');
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(44, ::pwrite(fd, standIn.data(), standIn.size(), 0));
    ::close(fd);
    for (size_t i = 0; i < kFrames; ++i) ASSERT_TRUE(writer.Append(sound.data() + i * kFrame, kFrame));
    EXPECT_EQ(standIn + SampleBytes(sound), vtest::ReadFile(path));
    writer.Close();
    const auto data = static_cast<uint32_t>(sound.size() * 2);
    EXPECT_EQ(Header(kRate, data, 36 + data) + SampleBytes(sound), vtest::ReadFile(path));
}

// What a file looks like while it is written (or after the program was killed): the header
// written at open says "to the end of the file", and an outside tool takes every sample so far.
TEST(WavWriterBytes, OpenFileReadsWhole) {
    vtest::TempDir dir;
    const std::string path = dir.File("open.wav");
    const std::vector<int16_t> sound = Sound(160 * 60);
    CWavWriter writer;
    ASSERT_TRUE(writer.Open(path, 8000));
    for (size_t i = 0; i < sound.size(); i += 160) ASSERT_TRUE(writer.Append(sound.data() + i, 160));
    EXPECT_EQ(Header(8000, 0xFFFFFFFFu, 0xFFFFFFFFu) + SampleBytes(sound), vtest::ReadFile(path));
    if (vtest::FindProgram("sox").empty()) GTEST_SKIP() << "sox is not installed";
    const std::string raw = dir.File("open.raw");
    const std::string command = "sox -D '" + path + "' -t raw -e signed -b 16 '" + raw + "' 2>/dev/null";
    ASSERT_EQ(0, std::system(command.c_str()));
    EXPECT_EQ(SampleBytes(sound), vtest::ReadFile(raw));
}

// Recording into a pipe (another program reading the speaker): one streaming header, then the
// samples, and nothing after them at close.
TEST(WavWriterBytes, PipeCarriesOneHeaderAndTheSamples) {
    vtest::TempDir dir;
    const std::string fifo = dir.File("speaker.fifo");
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    // The read end first and not blocking: the writer's open then finds a reader, and what it
    // writes (well under a pipe's buffer) waits in the pipe until read below.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const std::vector<int16_t> sound = Sound(1000);
    {
        CWavWriter writer;
        ASSERT_TRUE(writer.Open(fifo, 8000));
        ASSERT_TRUE(writer.Append(sound.data(), 600));
        ASSERT_TRUE(writer.Append(sound.data() + 600, 400));
    }
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<size_t>(n));
    ::close(reader);
    EXPECT_EQ(Header(8000, 0xFFFFFFFFu, 0xFFFFFFFFu) + SampleBytes(sound), got);
}

}  // namespace
