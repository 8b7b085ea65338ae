// The call-control commands a headless user hands the running phone: what is read from the
// text, and what is refused with which reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SIPClient/app/program/QspHeadlessCommand.h"

namespace {

// One expected parse; line is 0 when the text names no line.
struct CommandCase {
    const char* text;
    EQspHeadlessCommand kind;
    uint32_t line;
    const char* argument;
};

TEST(HeadlessCommand, ReadsEachCommand) {
    const CommandCase cases[] = {
        {"hold", EQspHeadlessCommand::kHold, 0, ""},
        {"HOLD 2", EQspHeadlessCommand::kHold, 2, ""},
        {"resume", EQspHeadlessCommand::kResume, 0, ""},
        {"  resume   6 ", EQspHeadlessCommand::kResume, 6, ""},
        {"answer 3", EQspHeadlessCommand::kAnswer, 3, ""},
        {"hangup", EQspHeadlessCommand::kHangup, 0, ""},
        {"mute", EQspHeadlessCommand::kMute, 0, ""},
        {"Unmute", EQspHeadlessCommand::kUnmute, 0, ""},
        {"dtmf 0123456789*#", EQspHeadlessCommand::kDtmf, 0, "0123456789*#"},
        {"dtmf 5 1", EQspHeadlessCommand::kDtmf, 1, "5"},
        {"transfer carol", EQspHeadlessCommand::kTransfer, 0, "carol"},
        {"transfer sip:carol@example.com 4", EQspHeadlessCommand::kTransfer, 4, "sip:carol@example.com"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TQspHeadlessCommand command;
        std::string reason;
        // The reason is printed only when parsing fails.
        ASSERT_TRUE(QspParseHeadlessCommand(c.text, &command, &reason)) << reason;
        EXPECT_EQ(command.kind, c.kind);
        EXPECT_EQ(command.line, c.line);
        EXPECT_EQ(command.argument, c.argument);
    }
}

// The default line range is 1-6. DTMF keys are limited to 0-9, "*" and "#", at most 32 of them, so
// the 33-key case is refused. A null text counts as empty. The reason strings must match exactly.
TEST(HeadlessCommand, RefusesWithAReason) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "the command is empty"},
        {nullptr, "the command is empty"},
        {"   ", "the command is empty"},
        {"dance", "unknown command \"dance\""},
        {"answer", "\"answer\" needs a line number"},
        {"dtmf", "\"dtmf\" needs an argument"},
        {"transfer", "\"transfer\" needs an argument"},
        {"dtmf 12a", "\"a\" is not a DTMF key"},
        {"dtmf 123456789012345678901234567890123", "more than 32 keys"},
        {"hold 7", "\"7\" is not a line number (1-6)"},
        {"hold 0", "\"0\" is not a line number (1-6)"},
        {"hold 12", "\"12\" is not a line number (1-6)"},
        {"mute 1", "unexpected \"1\""},
        {"hangup 1 2", "unexpected \"2\""},
    };
    for (const auto& [text, why] : cases) {
        SCOPED_TRACE(text ? text : "(null)");
        TQspHeadlessCommand command;
        // Preset to 5 so the last check proves that a refused parse writes nothing into the
        // record.
        command.line = 5;
        std::string reason;
        EXPECT_FALSE(QspParseHeadlessCommand(text, &command, &reason));
        EXPECT_EQ(reason, why);
        EXPECT_EQ(command.line, 5u) << "a refused command leaves the record alone";
    }
}

// Calls ring on hidden lines too (the seventh and later incoming calls): a command names any
// line up to the count including the hidden ones.
TEST(HeadlessCommand, TakesEveryLineThatCanHoldACall) {
    // The fourth argument raises the line range and shows in the message ("1-10"); a token that is
    // not a plain number, such as "1x" or "-1", is quoted whole in the refusal.
    const struct {
        const char* text;
        uint32_t maxLine;
        uint32_t line;  // 0: refused
        const char* reason;
    } cases[] = {
        {"answer 10", 10, 10, ""},
        {"answer 9", 10, 9, ""},
        {"hangup 7", 10, 7, ""},
        {"answer 11", 10, 0, "\"11\" is not a line number (1-10)"},
        {"answer 10", 6, 0, "\"10\" is not a line number (1-6)"},
        {"answer 1x", 10, 0, "\"1x\" is not a line number (1-10)"},
        {"answer 100", 99, 0, "\"100\" is not a line number (1-99)"},
        {"answer -1", 10, 0, "\"-1\" is not a line number (1-10)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " of " + std::to_string(c.maxLine));
        TQspHeadlessCommand command;
        std::string reason;
        // Parsing succeeds exactly for the cases with a nonzero line.
        EXPECT_EQ(QspParseHeadlessCommand(c.text, &command, &reason, c.maxLine), c.line != 0);
        if (c.line != 0) EXPECT_EQ(command.line, c.line);
        else EXPECT_EQ(reason, c.reason);
    }
}

// Digits map to their value, "*" to 10, "#" to 11, and any other character, NUL included, to -1.
TEST(HeadlessCommand, DtmfKeyIds) {
    EXPECT_EQ(QspDtmfKeyId('0'), 0);
    EXPECT_EQ(QspDtmfKeyId('9'), 9);
    EXPECT_EQ(QspDtmfKeyId('*'), 10);
    EXPECT_EQ(QspDtmfKeyId('#'), 11);
    EXPECT_EQ(QspDtmfKeyId('A'), -1);
    EXPECT_EQ(QspDtmfKeyId('\0'), -1);
}

// A command typed without quotes reaches the program as several arguments: the words after the
// "-do=" are the command's, and a start with a command dials nothing.
TEST(StartCommand, TakesTheWordsAfterDoAsTheCommand) {
    // given reports whether "-do=" appeared, in any case. text joins the words after it with
    // spaces, and options such as "-headless" are skipped. A null argument ends the words. A plain
    // word before "-do=" is refused. With two "-do=" options, the last is kept and refused. An
    // empty or blank command is still "given" but refused.
    const struct {
        std::vector<const char*> args;
        bool given;
        const char* text;
        const char* refusal;
    } cases[] = {
        {{"-headless", "5551234"}, false, "", ""},
        {{"-headless", "-do=hold", "1"}, true, "hold 1", ""},
        {{"-headless", "-do=hold 1"}, true, "hold 1", ""},
        {{"-do=hangup", "-headless", "2"}, true, "hangup 2", ""},
        {{"-DO=transfer", "sip:carol@example.com", "3"}, true, "transfer sip:carol@example.com 3", ""},
        {{"-do=", "answer", "6"}, true, "answer 6", ""},
        {{"-do=dtmf 12", "4"}, true, "dtmf 12 4", ""},
        {{"-do=mute", nullptr}, true, "mute", ""},
        {{"1", "-do=hold"},
         true,
         "hold",
         "\"1\" stands before -do=: a start with a command dials nothing; the command's words go after it"},
        {{"-do=hold", "-do=resume"}, true, "resume", "only one -do= command may be given"},
        {{"-headless", "-do="}, true, "", "-do= needs a command (see --help)"},
        {{"-do=  "}, true, "  ", "-do= needs a command (see --help)"},
    };
    for (const auto& c : cases) {
        std::string trace;
        for (const char* a : c.args) trace += std::string(a ? a : "(null)") + " ";
        SCOPED_TRACE(trace);
        // The count includes a trailing null entry when one is listed, so the gatherer sees argc 2
        // with argv[1] null.
        const TQspStartCommand command = QspGatherStartCommand(static_cast<int>(c.args.size()), c.args.data());
        EXPECT_EQ(command.given, c.given);
        EXPECT_EQ(command.text, c.text);
        EXPECT_EQ(command.refusal, c.refusal);
    }
}

}  // namespace
