/*
 * Parses one headless command line into a TQspHeadlessCommand. The text is split on spaces and
 * tabs, and the first word is matched against the table without case. Then comes an argument when
 * the word needs one and an optional line number 1 to 6 when the word takes one. Any word left
 * over is an error. A failure returns false, leaves `*command` as it was, and writes the reason
 * only when `reason` is not null.
 */
#include "SIPClient/app/QspHeadlessCommand.h"

#include <strings.h>

#include <cstring>
#include <vector>

namespace {

struct TCommandWord {
    const char* word;
    EQspHeadlessCommand kind;
    bool needsArgument;   // keys or target
    bool needsLine;       // the line cannot be left to the selection
    bool takesLine;
};

// Only "answer" requires a line, "mute" and "unmute" accept none, and only "dtmf" and "transfer"
// require an argument.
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

// The highest line number ParseLine accepts.
constexpr uint32_t kMaxLine = 6;

// Runs of separators yield no empty words, so "  hold\t 2 " gives {"hold", "2"}.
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

bool ParseLine(const std::string& text, uint32_t* line) {
    // Only a single digit from 1 to 6 is a line number, so "0", "7" and "12" all fail.
    if (text.empty() || text.size() > 1 || text[0] < '1' || text[0] > static_cast<char>('0' + kMaxLine)) return false;
    *line = static_cast<uint32_t>(text[0] - '0');
    return true;
}

}  // namespace

// Maps '0'-'9' to 0-9, '*' to 10 and '#' to 11; any other byte gives -1.
int QspDtmfKeyId(char key) {
    if (key >= '0' && key <= '9') return key - '0';
    if (key == '*') return 10;
    if (key == '#') return 11;
    return -1;
}

bool QspParseHeadlessCommand(const char* text, TQspHeadlessCommand* command, std::string* reason) {
    auto fail = [&](const std::string& why) {
        if (reason) *reason = why;
        return false;
    };
    const std::vector<std::string> words = SplitWords(text ? text : "");
    if (words.empty()) return fail("the command is empty");
    const TCommandWord* entry = nullptr;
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
                if (QspDtmfKeyId(key) < 0) return fail(std::string("\"") + key + "\" is not a DTMF key");
        }
    }
    if (entry->takesLine && words.size() > next) {
        if (!ParseLine(words[next], &parsed.line)) return fail("\"" + words[next] + "\" is not a line number (1-6)");
        ++next;
    }
    // A line of 0 counts as not given, so a bare "answer" fails here.
    if (entry->needsLine && parsed.line == 0) return fail(std::string("\"") + entry->word + "\" needs a line number");
    if (words.size() > next) return fail("unexpected \"" + words[next] + "\"");
    *command = parsed;
    return true;
}
