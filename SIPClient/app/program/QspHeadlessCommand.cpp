/*
 * Turns the arguments of a later start, and the text of a call-control command, into checked
 * command values. QspGatherStartCommand joins the "-do=" text with the plain words after it and
 * records why the arguments make no command. QspParseHeadlessCommand then splits that text on
 * spaces and tabs, matches the first word against the command table, and takes an argument and
 * then a line number in the order the table entry allows. The highest line number comes from
 * QspHeadlessCommandLineCount, which reads the line counts from the settings; QspDtmfKeyId both
 * checks keys during parsing and maps them to key ids.
 */
#include "SIPClient/app/program/QspHeadlessCommand.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/app/settings/QspSettings.h"

namespace {

// needsArgument makes the word after the command mandatory; takesLine lets a line number follow
// (after the argument, if any); needsLine refuses the command when no line was given. Only
// "answer" needs a line, and mute and unmute take none, so "mute 2" fails on the unexpected "2".
struct TCommandWord {
    const char* word;
    EQspHeadlessCommand kind;
    bool needsArgument;  // keys or target
    bool needsLine;      // the line cannot be left to the selection
    bool takesLine;
};

const TCommandWord kWords[] = {
    {"hold", EQspHeadlessCommand::kHold, false, false, true},
    {"resume", EQspHeadlessCommand::kResume, false, false, true},
    {"answer", EQspHeadlessCommand::kAnswer, false, true, true},
    {"hangup", EQspHeadlessCommand::kHangup, false, false, true},
    {"mute", EQspHeadlessCommand::kMute, false, false, false},
    {"unmute", EQspHeadlessCommand::kUnmute, false, false, false},
    {"dtmf", EQspHeadlessCommand::kDtmf, true, false, true},
    {"transfer", EQspHeadlessCommand::kTransfer, true, false, true},
};

// Line ids stay two digits, well above any line count a phone configures.
constexpr uint32_t kLargestLineCount = 99;

// Runs of spaces and tabs count as one separator, so "  hold\t 2 " gives {"hold", "2"} and an
// empty text gives no words. The loop also reads the terminating NUL, which flushes the last word.
std::vector<std::string> SplitWords(const char* text) {
    std::vector<std::string> words;
    std::string word;
    for (const char* p = text;; ++p) {
        if (*p == '\0' || *p == ' ' || *p == '\t') {
            if (!word.empty()) words.push_back(word);
            word.clear();
            if (*p == '\0') break;
        } else {
            word += *p;
        }
    }
    return words;
}

// Only one or two decimal digits pass, so "007" and "+1" fail even though their value would fit,
// and "0" fails the lower bound. With maxLine 6, "06" gives 6 and "7" fails.
bool ParseLine(const std::string& text, uint32_t maxLine, uint32_t* line) {
    if (text.empty() || text.size() > 2) return false;
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value < 1 || value > maxLine) return false;
    *line = value;
    return true;
}

}  // namespace

int QspDtmfKeyId(char key) {
    if (key >= '0' && key <= '9') return key - '0';
    if (key == '*') return 10;
    if (key == '#') return 11;
    return -1;
}

// The larger of the two counts wins, clamped to 1..99. TotalLines 4 with TotalLinesIncludingHidden
// 2 gives 4; a count of 0 or below gives 1; 150 gives 99.
uint32_t QspHeadlessCommandLineCount() {
    const int32_t visible =
        QspGetSettingInt(CLbString("settings:TotalLines"), static_cast<int32_t>(kQspHeadlessDefaultLines));
    const int32_t all = QspGetSettingInt(CLbString("settings:TotalLinesIncludingHidden"), visible);
    const int32_t count = std::clamp(std::max(visible, all), 1, static_cast<int32_t>(kLargestLineCount));
    return static_cast<uint32_t>(count);
}

// Plain words before the switch are not part of the command; only the first one is kept, for the
// refusal text. Plain words after the switch join the command text, whatever switches stand
// between them.
TQspStartCommand QspGatherStartCommand(int argc, const char* const* argv) {
    TQspStartCommand command;
    std::string wordBefore;
    bool twice = false;
    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg == nullptr) continue;
        if (strncasecmp(arg, "-do=", 4) == 0) {
            twice = twice || command.given;
            command.given = true;
            command.text = arg + 4;
        } else if (arg[0] != '-' && arg[0] != '/') {
            if (!command.given) {
                if (wordBefore.empty()) wordBefore = arg;
            } else {
                if (!command.text.empty()) command.text += ' ';
                command.text += arg;
            }
        }
    }
    // Without a switch there is no refusal, so the caller treats the start as an ordinary one.
    if (!command.given) return command;
    // The checks run in this order (a second switch, then a word before the switch, then a blank
    // text), and only the first that applies becomes the refusal.
    if (twice) {
        command.refusal = "only one -do= command may be given";
    } else if (!wordBefore.empty()) {
        command.refusal =
            "\"" + wordBefore +
            "\" stands before -do=: a start with a command dials nothing; the command's words go after it";
    } else if (command.text.find_first_not_of(" \t") == std::string::npos) {
        command.refusal = "-do= needs a command (see --help)";
    }
    return command;
}

// Clamping turns 0 into 1 and anything above 99 into 99, which matches the two-digit limit of
// ParseLine.
bool QspParseHeadlessCommand(const char* text, TQspHeadlessCommand* command, std::string* reason, uint32_t maxLine) {
    maxLine = std::clamp<uint32_t>(maxLine, 1, kLargestLineCount);
    auto fail = [&](const std::string& why) {
        if (reason) *reason = why;
        return false;
    };
    const std::vector<std::string> words = SplitWords(text ? text : "");
    if (words.empty()) return fail("the command is empty");
    const TCommandWord* entry = nullptr;
    // The first word is matched without regard to case, so "HOLD" and "Hold" both give kHold.
    for (const auto& w : kWords)
        if (strcasecmp(words[0].c_str(), w.word) == 0) entry = &w;
    if (entry == nullptr) return fail("unknown command \"" + words[0] + "\"");

    TQspHeadlessCommand parsed;
    parsed.kind = entry->kind;
    size_t next = 1;
    if (entry->needsArgument) {
        if (words.size() <= next) return fail(std::string("\"") + entry->word + "\" needs an argument");
        parsed.argument = words[next++];
        if (parsed.kind == EQspHeadlessCommand::kDtmf) {
            if (parsed.argument.size() > kQspHeadlessMaxKeys) return fail("more than 32 keys");
            for (char key : parsed.argument)
                if (QspDtmfKeyId(key) < 0)
                    return fail(std::string(1, '"').append(1, key).append("\" is not a DTMF key"));
        }
    }
    if (entry->takesLine && words.size() > next) {
        if (!ParseLine(words[next], maxLine, &parsed.line))
            return fail("\"" + words[next] + "\" is not a line number (1-" + std::to_string(maxLine) + ")");
        ++next;
    }
    // A line of 0 here can only mean none was given, because ParseLine never yields 0.
    if (entry->needsLine && parsed.line == 0) return fail(std::string("\"") + entry->word + "\" needs a line number");
    if (words.size() > next) return fail("unexpected \"" + words[next] + "\"");
    *command = parsed;
    return true;
}
