#pragma once
// The program's fixed names and build that its components share: the window classes another
// start and the UI find each other by, and the build text the service clients send.
#include <cstdint>

#include "Lb/LbUtils/CLbString.h"

constexpr const char* kQspMainWindowClassName = "QspSIPClientWndProcClass";
constexpr const char* kQspHiddenWindowClassName = "QspSIPClientHiddenWindowClass";
// The build this program is; INI texts of this build carry it as "general:PrivateBuildNumber".
constexpr const char* kQspBuildText = "1105c";

// A build text ("1105c") as a number that orders builds: the four-digit number part times 100
// plus the suffix letter's place in the alphabet (A or a = 1 ... Z = 26; 0 without a suffix, or
// when the suffix does not start with a letter). Empty text gives 0.
uint32_t QspParseBuildNumber(const CLbString& buildText);
// The version id the tunnel and audio-message clients send: QspParseBuildNumber % 100000.
uint32_t QspBuildNumberToVersionID(const CLbString& buildText);
