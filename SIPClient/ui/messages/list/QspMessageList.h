#pragma once
// The message list a message service publishes (and the texts other parts of the program hand
// in), in INI form: keys outside any section, numbered from 1 ("MessageID1", "MessageText1", ...);
// the list ends at the first number with neither an id nor a text. Each message may say which
// builds (older than, newer than, equal to a build; further sets "-2", "-3" ... add conditions)
// and which platform it is for. Parsing is pure: nothing here reads or writes settings.
//
// The text comes from a server: the parser bounds what it takes (the whole text, the number of
// messages, the length of ids and categories, the number of build condition sets), refuses the
// rest with a reason and never fails on any input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Lb/LbUtils/CLbString.h"

// One queued message, as the window shows it.
struct TQspQueuedMessage {
    uint64_t shownAt = 0;         // ms when first shown; 0 = not shown yet
    int32_t displaySeconds = 10;  // "MessageDisplayInSeconds"
    CLbString id;                 // "MessageID"
    CLbString text;               // "MessageText"
    CLbString link;               // "MessageURL"
    uint32_t drawStyle = 0x815;   // "MessageDrawStlye" (sic): DT_CENTER | DT_VCENTER | DT_WORDBREAK | DT_NOPREFIX
    int32_t overrideX = 0, overrideY = 0, overrideWidth = 0, overrideHeight = 0;  // "MessageOverride*"
    CLbString questionTitle;                                                      // "MessageShowAgainQuestionTitle"
    CLbString questionText;                                                       // "MessageShowAgainQuestionText"
    CLbString questionCategory;                                                   // "MessageShowAgainQuestionCategory"
    bool force = false;                                                           // "MessageShowAgainForce" non-zero
};

// A message of the list with what the filters read of it.
struct TQspMessageListEntry {
    TQspQueuedMessage message;
    bool ignorePreviouslyShown = false;  // "MessageIgnorePreviouslyShown" non-zero
    bool forThisBuild = true;            // the build conditions hold (or there are none)
    bool forThisPlatform = true;         // "MessagePlatform" is empty, "All" or "Win32"
};

// How builds are compared: a build text as a number that orders builds, and our own build's.
struct TQspBuildContext {
    uint32_t (*parseBuild)(const CLbString& buildText) = nullptr;
    uint32_t ownBuild = 0;
};

// Limits on what a server may hand in.
constexpr size_t kQspMessageListMaxBytes = 64 * 1024;
constexpr uint32_t kQspMessageListMaxMessages = 50;
constexpr int kQspMessageKeyNameMaxBytes = 128;  // ids and categories
constexpr uint32_t kQspMessageBuildSetsMax = 16;

// Parses the text (NUL-terminated; null or empty gives no messages). Messages come back in list
// order. Each refusal (a text too long: nothing is taken; a message with an overlong id or
// category: that message is left out; more messages than the limit: the rest are left out) adds
// one line to `notes`, when given. False only when the whole text was refused.
bool QspParseMessageList(const char* text, const TQspBuildContext& builds, std::vector<TQspMessageListEntry>* out,
                         std::vector<std::string>* notes);

// A name from outside made safe as the key part of a "section:key" setting: letters, digits,
// '_' and '-' stay; every other byte becomes "%XX" (upper-case hexadecimal), so a server cannot
// name another key or section.
CLbString QspEncodeSettingKeyName(const CLbString& name);

// The window title of a minimised message: its first line that is not empty once trimmed of
// spaces, tabs and line feeds (carriage returns removed); the whole text when it has no line feed.
CLbString QspMessageTitleLine(const CLbString& text);
