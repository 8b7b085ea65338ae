/*
 * Tests the module base class in five areas: command-line splitting, the order in which
 * Initialize, Shutdown and Run reach the overridable hooks, the values kept by InitInstance and
 * Attach, error-text lookup through a code table and a message table, and the process-wide name. A
 * recording subclass appends each hook call to a log string, so each test compares the call order
 * as plain text. The utils module is also checked for its built-in tables and for clearing the
 * name in Init and Done.
 */
#include "Lb/LbUtils/CLbModuleBase.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "Lb/LbUtils/CLbErrorStack.h"
#include "Lb/LbUtils/CLbUtilsModule.h"

namespace {

// Splits in two passes on the same buffer. A first call with a null array only counts the
// arguments. An array of count plus one slots is then filled by the second call. Both counts must
// agree.
std::vector<std::string> Split(const char* line) {
    std::string copy(line);
    std::vector<char> text(copy.begin(), copy.end());
    text.push_back('\0');
    int count = CLbModuleBase::SplitCommandLine(text.data(), nullptr);
    std::vector<char*> args(count + 1);
    int filled = CLbModuleBase::SplitCommandLine(text.data(), args.data());
    EXPECT_EQ(count, filled) << line;
    std::vector<std::string> out;
    for (int i = 0; i < filled; ++i) out.emplace_back(args[i]);
    return out;
}

struct SplitCase {
    const char* line;
    std::vector<std::string> args;
};

TEST(CLbModuleBaseSplit, BlanksSeparateAndQuotesGroup) {
    const SplitCase cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"a", {"a"}},
        {"a \"b c\"  d", {"a", "b c", "d"}},
        {"  lead  and\ttrail  ", {"lead", "and", "trail"}},
        {"\"\" x", {"", "x"}},
        {"-m=x \"unterminated quote", {"-m=x", "unterminated quote"}},
        {"\"one two\"", {"one two"}},
    };
    // Blanks and tabs separate arguments. A quoted run becomes one argument without its quotes, an
    // empty pair gives an empty argument, and an unterminated quote runs to the end of the line.
    for (const SplitCase& c : cases) EXPECT_EQ(Split(c.line), c.args) << "line: [" << c.line << "]";
}

// Records the order in which the phases reach the overridable operations.
class RecordingModule : public CLbModuleBase {
public:
    const STLbErrorTableEntry* GetErrorCodeTable() const override { return nullptr; }
    const STLbErrorTableEntry* GetErrorMessageTable() const override { return nullptr; }
    // Logs "run" and then each argument after a blank. It returns 7 so the tests can check that
    // Run passes the result through.
    int Run(int argc, char** argv) override {
        log += "run";
        for (int i = 0; i < argc; ++i) log += std::string(" ") + argv[i];
        log += ";";
        return 7;
    }
    bool Init() override {
        log += "init;";
        return initResult;
    }
    void Done() override { log += "done;"; }
    // Logs both flags as digits, e.g. "notify 10" for attach true and second false.
    bool AttachNotify(bool attach, bool second) override {
        log += std::string("notify ") + (attach ? "1" : "0") + (second ? "1" : "0") + ";";
        return notifyResult;
    }
    using CLbModuleBase::Run;
    std::string log;
    bool initResult = true;
    bool notifyResult = true;
};

TEST(CLbModuleBasePhases, InitInstanceKeepsValuesAndSplitsTheLine) {
    RecordingModule module;
    EXPECT_EQ(module.GetInstanceHandle(), CLbModuleBase::kNoHandle);
    EXPECT_EQ(module.GetShowCommand(), 5);
    module.InitInstance(42, "first \"second arg\"", 3);
    // Handle, show command and line all come from the second call, so Run sees only "x y z".
    module.InitInstance(43, "x y z", 1);  // a second call replaces the first line
    EXPECT_EQ(module.GetInstanceHandle(), 43u);
    EXPECT_EQ(module.GetParentValue(), 0u);
    EXPECT_EQ(module.GetShowCommand(), 1);
    EXPECT_FALSE(module.IsAttached());

    char exe[PATH_MAX] = {};
    // The test expects a module that is not attached to report the path that /proc/self/exe links
    // to as its name.
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
    EXPECT_STREQ(module.GetModuleName(), exe);

    EXPECT_EQ(module.Run(), 7);
    EXPECT_EQ(module.log, "run x y z;");
}

TEST(CLbModuleBasePhases, RunCanLeaveOutTheFirstArgument) {
    RecordingModule module;
    module.InitInstance(0, "prog a b", 1);
    module.SetLeaveOutFirstArgument(true);
    // With the first argument left out, "prog" is dropped and Run gets only a and b.
    module.Run();
    EXPECT_EQ(module.log, "run a b;");

    RecordingModule empty;
    empty.InitInstance(0, "", 1);
    empty.SetLeaveOutFirstArgument(true);
    empty.Run();
    // On an empty line, leaving out the first argument gives zero arguments and a null array, not
    // a negative count.
    EXPECT_EQ(empty.log, "run;");
    EXPECT_EQ(empty.GetArgumentCount(), 0);
    EXPECT_EQ(empty.GetArguments(), nullptr);
}

TEST(CLbModuleBasePhases, SplitArgumentsAreTakenAsGiven) {
    RecordingModule module;
    const char* argv[] = {"has blank", "\"quoted\"", ""};
    // Arguments handed over already split are stored as given: blanks and quotes are not parsed
    // again, and empty strings are kept.
    module.InitInstanceArgs(0, 3, argv, 1);
    ASSERT_EQ(module.GetArgumentCount(), 3);
    EXPECT_STREQ(module.GetArguments()[0], "has blank");
    EXPECT_STREQ(module.GetArguments()[1], "\"quoted\"");
    EXPECT_STREQ(module.GetArguments()[2], "");
}

TEST(CLbModuleBasePhases, InitializeStopsWhenTheAttachNotificationRefuses) {
    struct Case {
        bool notify, init, expected;
        const char* log;
    } cases[] = {
        {true, true, true, "notify 10;init;"},
        {true, false, false, "notify 10;init;"},
        {false, true, false, "notify 10;"},
    };
    for (const Case& c : cases) {
        RecordingModule module;
        module.notifyResult = c.notify;
        module.initResult = c.init;
        EXPECT_EQ(module.Initialize(), c.expected);
        // Initialize calls AttachNotify(true, false) first and calls Init only if that succeeds.
        // It returns true only when both succeed.
        EXPECT_EQ(module.log, c.log);
    }
    RecordingModule module;
    module.Shutdown();
    // Shutdown goes in reverse: Done first, then AttachNotify(false, false).
    EXPECT_EQ(module.log, "done;notify 00;");
}

TEST(CLbModuleBasePhases, AttachMarksALibraryModule) {
    RecordingModule module;
    EXPECT_TRUE(module.IsFlagAClear());
    // Attach stores the handle, the parent value and the module name. Afterwards the module counts
    // as attached, and both flag-A queries return false.
    module.Attach(9, 4, "parent name");
    EXPECT_TRUE(module.IsAttached());
    EXPECT_EQ(module.GetInstanceHandle(), 9u);
    EXPECT_EQ(module.GetParentValue(), 4u);
    EXPECT_STREQ(module.GetModuleName(), "parent name");
    EXPECT_FALSE(module.IsFlagASet());
    EXPECT_FALSE(module.IsFlagAClear());
}

TEST(CLbModuleBaseTables, CodesFindTheirTexts) {
    CLbUtilsModule utils;
    struct Case {
        uint32_t code;
        bool found;
        const char* prefix;
    } cases[] = {
        {0x80070057u, true, "E_INVALIDARG."},
        {0x80004005u, true, "E_FAIL."},
        {0x830A0001u, true, "E_LB_UNABLE_TO_DELETE_FILE."},
        {0x830A0004u, true, "Can not obtain file times."},
        {0x83980003u, true, "E_LB_OBJECT_DEJA_VU."},
        {0x80070002u, false, ""},
        {0, false, ""},
    };
    for (const Case& c : cases) {
        CLbString text("unchanged");
        // A code that is found overwrites the text with a message starting with the given prefix.
        // A code that is missing leaves the text as it was.
        EXPECT_EQ(utils.FindErrorMessage(c.code, &text), c.found) << std::hex << c.code;
        if (c.found) EXPECT_EQ(std::strncmp(text.GetUTF8(), c.prefix, std::strlen(c.prefix)), 0) << text.GetUTF8();
        else EXPECT_STREQ(text.GetUTF8(), "unchanged");
    }
    CLbString text;
    EXPECT_TRUE(utils.FindMessageText(30, &text));
    EXPECT_STREQ(text.GetUTF8(), "Unable to expand \"%s\", which might contain environment variables.");
    // Message number 30 is found, while 36 is not.
    EXPECT_FALSE(utils.FindMessageText(35 + 1, &text));

    // Tables handed over with SetErrorTables; an empty one finds nothing.
    static const STLbErrorTableEntry kCodes[] = {{0x80004005u, 7, nullptr}, {0, 0, nullptr}};
    static const STLbErrorTableEntry kTexts[] = {{7, 0, "seven"}, {0, 0, nullptr}};
    static const STLbErrorTableEntry kEmpty[] = {{0, 0, nullptr}};
    CLbModuleBase given;
    // Each table ends in an all-zero entry. Here the code entry's 7 matches the text entry
    // numbered 7, whose "seven" is returned.
    given.SetErrorTables(kCodes, kTexts);
    EXPECT_TRUE(given.FindErrorMessage(0x80004005u, &text));
    EXPECT_STREQ(text.GetUTF8(), "seven");
    given.SetErrorTables(kEmpty, kEmpty);
    EXPECT_FALSE(given.FindErrorMessage(0x80004005u, &text));
    RecordingModule none;
    // A module whose table getters return null finds neither codes nor texts.
    EXPECT_FALSE(none.FindErrorMessage(0x80004005u, &text));
    EXPECT_FALSE(none.FindMessageText(10, &text));
}

TEST(CLbModuleBaseName, ProcessWideNameIsCopied) {
    CLbModuleBase::SetName("first");
    CLbString held = CLbModuleBase::GetName();
    CLbModuleBase::SetName("second");
    // GetName returns a copy, so a later SetName leaves it unchanged. SetName(nullptr) empties the
    // name.
    EXPECT_STREQ(held.GetUTF8(), "first");
    EXPECT_STREQ(CLbModuleBase::GetName().GetUTF8(), "second");
    CLbModuleBase::SetName(nullptr);
    EXPECT_TRUE(CLbModuleBase::GetName().IsEmpty());
}

TEST(CLbUtilsModuleLife, InitAndDoneOwnTheErrorStackSlotAndTheName) {
    CLbUtilsModule utils;
    CLbModuleBase::SetName("stale");
    ASSERT_TRUE(utils.Init());
    EXPECT_TRUE(CLbModuleBase::GetName().IsEmpty());
    ASSERT_NE(LbErrorStackGetOrCreate(), nullptr);
    CLbModuleBase::SetName("during");
    utils.Done();
    // Init clears the stale name and an error stack can then be created. After Done no stack is
    // left and the name is empty again.
    EXPECT_EQ(LbErrorStackGet(), nullptr);
    EXPECT_TRUE(CLbModuleBase::GetName().IsEmpty());
}

}  // namespace
