#pragma once
// A call-control command as a headless user gives it to the running phone with a later start
// ("vantro -headless -do=hold"): the few things a person does with a call in progress besides
// dialling and hanging up at exit. Commands act on the selected line unless they name one.
#include <cstdint>
#include <string>

enum class EQspHeadlessCommand {
    kHold,      // "hold [line]": no line selected any more, so the call goes on hold
    kResume,    // "resume [line]": the held line (or the one named) selected again
    kAnswer,    // "answer line": a ringing line selected, which answers it
    kHangup,    // "hangup [line]"
    kMute,      // "mute"
    kUnmute,    // "unmute"
    kDtmf,      // "dtmf keys [line]": keys 0-9 * #, sent as the call allows (RFC 2833 or in band)
    kTransfer,  // "transfer target [line]": blind transfer (REFER) to a dial string
};

struct TQspHeadlessCommand {
    EQspHeadlessCommand kind = EQspHeadlessCommand::kHold;
    uint32_t line = 0;     // 0: the selected line
    std::string argument;  // the keys or the transfer target
};

// The longest key sequence one command sends; more is refused rather than queued for minutes.
inline constexpr size_t kQspHeadlessMaxKeys = 32;

// Lines a command may name when the settings give no count: the six a person sees.
inline constexpr uint32_t kQspHeadlessDefaultLines = 6;

// Reads "word [argument] [line]" (words in any case, separated by spaces). False with a reason
// for an unknown word, a missing or malformed argument, a line outside 1..maxLine, or extra
// words. Every line that can hold a call may be named, hidden ones included, so `maxLine` is
// the count of lines including the hidden ones.
bool QspParseHeadlessCommand(const char* text, TQspHeadlessCommand* command, std::string* reason,
                             uint32_t maxLine = kQspHeadlessDefaultLines);

// The call-control command a start carries on its command line.
struct TQspStartCommand {
    bool given = false;   // a "-do=" switch is among the arguments
    std::string text;     // its text and the plain words after it, joined by spaces
    std::string refusal;  // why the arguments make no command; empty when they do
};

// Gathers the command of a start: the text of its "-do=" switch (any case) and every plain word
// (not starting with "-" or "/") after it, so that "-do=hold 1" typed without quotes, which the
// shell passes as "-do=hold" and "1", is the command "hold 1" and not a number to dial. A start
// with a command dials nothing: a plain word before the switch, a second "-do=" or an empty
// command is refused. Other switches are left to the caller and may stand anywhere.
TQspStartCommand QspGatherStartCommand(int argc, const char* const* argv);

// The count of lines a command may name, from "settings:TotalLinesIncludingHidden" (never fewer
// than the visible lines of "settings:TotalLines", at most 99).
uint32_t QspHeadlessCommandLineCount();

// The key id (0-9, 10 for "*", 11 for "#") of a DTMF key character; -1 for any other.
int QspDtmfKeyId(char key);
