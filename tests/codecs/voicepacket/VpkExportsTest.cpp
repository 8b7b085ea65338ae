/*
 * Checks the built shared library's dynamic symbol table with nm. Each name in kExports must be
 * defined there as a global text symbol, and any other defined name fails the test unless it
 * begins with an underscore. The test skips when nm cannot be found, and fails if nm exits
 * non-zero.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "support/PeerProcess.h"

namespace {

// Every function the library offers other programs, by the name they look it up with.
const std::set<std::string> kExports = {"vpkNewEncState",
                                        "vpkNewDecState",
                                        "vpkDeleteEncState",
                                        "vpkDeleteDecState",
                                        "vpkEncStateSetCodec",
                                        "vpkDecStateGetCodec",
                                        "vpkNewEncryptionKey",
                                        "vpkDeleteEncryptionKey",
                                        "vpkPacketIsVoice",
                                        "vpkPacketEncode",
                                        "vpkPacketDecode",
                                        "LbSinglePacketEncode",
                                        "LbSinglePacketDecode",
                                        "vpkNewVOX",
                                        "vpkVOX",
                                        "vpkVOXSilence",
                                        "LbvpkVOX_ForceLastWasVoice",
                                        "vpkDeleteVOX",
                                        "vpkNewAGC",
                                        "vpkAGC",
                                        "vpkDeleteAGC",
                                        "vpkMix",
                                        "vpkHint",
                                        "vpkNewRate",
                                        "vpkRateFlow",
                                        "vpkDeleteRate"};

TEST(VpkExportsTest, SharedLibraryExportsExactlyTheVoicePacketFunctions) {
    if (vtest::FindProgram("nm").empty()) GTEST_SKIP() << "nm is not installed";
    // -D reads the dynamic symbol table and --defined-only leaves out imported names; 2>&1 sends
    // nm's errors into the pipe, where they fail at pclose rather than go unseen.
    std::string command = std::string("nm -D --defined-only '") + VPK_LIBRARY_FILE + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::map<std::string, char> defined;
    char line[512];
    while (fgets(line, sizeof line, pipe) != nullptr) {
        std::istringstream fields(line);
        std::string address, type, name;
        // Lines that do not split into address, type letter and name are skipped; the map keeps
        // the first character of the type letter for each name.
        if (fields >> address >> type >> name) defined[name] = type[0];
    }
    ASSERT_EQ(pclose(pipe), 0);
    for (const std::string& name : kExports) {
        auto it = defined.find(name);
        ASSERT_NE(it, defined.end()) << name << " is not exported";
        // Upper-case 'T' is a global symbol in the text (code) section; a lower-case 't' would be
        // local and not callable from outside.
        EXPECT_EQ(it->second, 'T') << name;
    }
    // Nothing of the library's insides (C++ names, G.711 helpers, the codec table) leaks out.
    for (const auto& [name, type] : defined) {
        // rfind with position 0 is a prefix test, so any name starting with an underscore is let
        // through.
        if (kExports.count(name) != 0 || name.rfind("_", 0) == 0) continue;
        ADD_FAILURE() << "unexpected export " << name << " (" << type << ")";
    }
}

}  // namespace
