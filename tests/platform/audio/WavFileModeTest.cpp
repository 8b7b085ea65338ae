// The speaker's recording is the call's audio: the file is the user's alone, whatever the
// process's umask, and a recording left by an earlier run is narrowed when it is written again.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "platform/audio/WavFile.h"
#include "support/PeerProcess.h"

namespace {

using vplat::audio::CWavWriter;

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(WavWriterFile, IsCreatedForTheUserOnly) {
    vtest::TempDir dir;
    const mode_t before = ::umask(0);
    const std::string fresh = dir.File("fresh.wav");
    const std::string left = dir.File("left.wav");
    std::ofstream(left) << "an earlier recording";
    ::chmod(left.c_str(), 0644);
    bool opened[2] = {};
    for (int i = 0; i < 2; ++i) {
        CWavWriter writer;
        opened[i] = writer.Open(i == 0 ? fresh : left, 8000);
        const std::vector<int16_t> samples(160, 100);
        if (opened[i]) writer.Append(samples.data(), samples.size());
    }
    ::umask(before);
    EXPECT_TRUE(opened[0] && opened[1]);
    EXPECT_EQ(ModeOf(fresh), 0600u);
    EXPECT_EQ(ModeOf(left), 0600u);
    // A device stands for a file as before.
    CWavWriter sink;
    EXPECT_TRUE(sink.Open("/dev/null", 8000));
}

}  // namespace
