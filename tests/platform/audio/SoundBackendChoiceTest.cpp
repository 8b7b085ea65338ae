// What goes with the chosen sound backend besides the wave devices: the device names and mixers
// the windows list. The WAV-file and null devices must never open ALSA, which would complain on
// standard error about a card that is not there. Each case runs in a child process of its own,
// so what it writes on standard error is all that is checked.
#include <gtest/gtest.h>
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/audio/AudioDeviceNames.h"
#include "platform/audio/WaveBackendChoice.h"

using namespace vplat::audio;

namespace {

bool MachineHasSoundCard() {
    DIR* dir = opendir("/dev/snd");
    if (dir == nullptr) return false;
    bool found = false;
    for (dirent* entry; !found && (entry = readdir(dir)) != nullptr;)
        found = std::strncmp(entry->d_name, "controlC", 8) == 0;
    closedir(dir);
    return found;
}

// The lists, default names and mixers of the backend; ends the process with 0 when all are empty.
[[noreturn]] void ListEverythingAndExit(const char* backend) {
    const auto names = CreateDeviceNames(backend);
    const auto mixers = CreateMixerSystem(backend);
    const bool empty = names->GetNames(true).empty() && names->GetNames(false).empty() &&
                       names->GetDefaultName(true).empty() && names->GetDefaultName(false).empty() &&
                       mixers->GetCount() == 0;
    std::fflush(stderr);
    std::_Exit(empty ? 0 : 1);
}

TEST(SoundBackendChoiceDeathTest, FileAndNullDevicesListNothingAndSayNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char* backend : {"file", "null"}) {
        SCOPED_TRACE(backend);
        EXPECT_EXIT(ListEverythingAndExit(backend), ::testing::ExitedWithCode(0), "^$");
    }
}

TEST(SoundBackendChoiceDeathTest, WithoutASoundCardTheDefaultDeviceIsNotAskedFor) {
    if (MachineHasSoundCard()) GTEST_SKIP() << "this machine has a sound card";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The sound card's backend chosen on a machine without one: nothing to name, nothing said.
    EXPECT_EXIT(ListEverythingAndExit("alsa"), ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
