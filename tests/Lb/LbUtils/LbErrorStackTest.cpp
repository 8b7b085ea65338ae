/*
 * Tests the per-thread error stack and the error sinks it reports to. Sinks are either installed
 * directly or loaded from a library named in the system store, and messages and records go out to
 * the installed sinks until they are released. A recording sink keeps what arrives under a mutex,
 * so several threads can report at once, and a throwing variant checks that one sink's fault does
 * not cost the others their report. The fixtures reset the thread's stack and the loaded sinks
 * around each case, and they point the registry and log files at a temporary directory beside the
 * test program.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Lb/LbUtils/CLbErrorStack.h"
#include "Lb/LbUtils/CLbModuleBase.h"
#include "Lb/LbUtils/LbErrorSink.h"
#include "platform/Registry.h"
#include "platform/Thread.h"

namespace fs = std::filesystem;

namespace {

// Records what reaches it; may be called from many threads.
class RecordingErrorSink : public ILbErrorSink {
public:
    // Release only sets the flag. The sink is a member of the fixture, so nothing is freed here,
    // and tests read the flag afterwards.
    void Release() override { released = true; }
    void Reserved() override {}
    // The texts are copied into std::string so they stay readable after the call returns. A null
    // detail is stored as "(null)" so tests can compare it like any other string.
    void NotifyMessage(const char* text, const char* detail, uint32_t value) override {
        std::lock_guard<std::mutex> g(mutex);
        messages.push_back(text);
        details.push_back(detail == nullptr ? "(null)" : detail);
        values.push_back(value);
    }
    // Each field is copied out of the element and null strings become "(null)". The element itself
    // is not kept, so later changes to the stack do not alter what a test reads.
    void NotifyErrorStackElement(const CLbErrorStack::STLbErrorStackElement* r) override {
        std::lock_guard<std::mutex> g(mutex);
        Record copy;
        copy.code = r->code;
        copy.level = r->level;
        copy.description = r->description ? r->description : "(null)";
        copy.message = r->message ? r->message : "(null)";
        copy.extraText = r->extraText ? r->extraText : "(null)";
        copy.extraValue = r->extraValue;
        copy.threadId = r->threadId;
        copy.serial = r->stackSerial;
        records.push_back(copy);
    }
    // Only the record count of the reported stack is kept. Tests use it to see that a stack was
    // reported and how many records it held at that moment.
    void NotifyErrorStack(const CLbErrorStack* stack) override {
        std::lock_guard<std::mutex> g(mutex);
        stackCounts.push_back(stack->m_nCount);
    }

    struct Record {
        uint32_t code, level, extraValue, threadId, serial;
        std::string description, message, extraText;
    };
    // This one mutex guards every vector below. Tests take it too before reading after other
    // threads have run.
    std::mutex mutex;
    std::vector<std::string> messages, details;
    std::vector<uint32_t> values, stackCounts;
    std::vector<Record> records;
    bool released = false;
};

// Only NotifyMessage is overridden, so records and stacks still reach the recording base. calls
// counts each attempt, including the report of this sink's own fault.
class ThrowingSink : public RecordingErrorSink {
public:
    void NotifyMessage(const char*, const char*, uint32_t) override {
        ++calls;
        throw std::runtime_error("sink fault");
    }
    std::atomic<int> calls{0};
};

class ErrorSinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Other tests of the program may leave errors on this thread's stack: each case here
        // starts from none, whatever ran before it.
        LbErrorStackThreadDetach();
        // Loading sinks happens once per process, so the loaded state is cleared here to let a
        // case install or load sinks again.
        LbErrorSinkResetLoadedForTest();
        // Initializing after the detach restores the thread slot even when the previous case
        // uninitialized it.
        ASSERT_TRUE(LbErrorStackInitialize());
    }
    // The same reset runs again so that sinks installed and errors pushed by a case are gone
    // before the next one.
    void TearDown() override {
        LbErrorStackThreadDetach();
        LbErrorSinkResetLoadedForTest();
    }
    RecordingErrorSink sink;
};

// A module with one code of its own.
class TestModule : public CLbModuleBase {
public:
    const STLbErrorTableEntry* GetErrorCodeTable() const override {
        // The code table maps 0x80070002 to message id 10, and the message table maps id 10 to its
        // text. That two-step lookup is what the message test reads back.
        static const STLbErrorTableEntry table[] = {{0x80070002u, 10, nullptr}, {0, 0, nullptr}};
        return table;
    }
    const STLbErrorTableEntry* GetErrorMessageTable() const override {
        static const STLbErrorTableEntry table[] = {{10, 0, "Test module: no such file."}, {0, 0, nullptr}};
        return table;
    }
};

// With no sink installed, the catch sends nothing and logging stays off. Installing a sink turns
// logging on, and the fatal text then names the unit path and the line, with an empty detail and a
// value of 0.
TEST_F(ErrorSinkTest, CatchAllSendsTheFatalTextOnlyWhenLoggingIsOn) {
    auto guarded = [] {
        try {
            throw 42;
        }
        LB_CATCH_ALL(LB_UNIT_PATH_UTILS("CLbString.cpp"))
    };
    guarded();  // no sink: nothing is sent, nothing fails
    EXPECT_FALSE(g_bErrorSinkLogging);

    LbErrorSinkInstallForTest(&sink);
    EXPECT_TRUE(g_bErrorSinkLogging);
    LbReportUnhandledException(LB_UNIT_PATH_NET("CLbSocket.cpp"), 1234);
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0],
              "FATAL: UNHANDLED EXCEPTION ON W:\\Works\\Library\\Lb\\Source\\Lb\\LbNet\\CLbSocket.cpp LINE 1234");
    EXPECT_EQ(sink.details[0], "");
    EXPECT_EQ(sink.values[0], 0u);

    // Through LB_CATCH_ALL the line number comes from the macro's own place, so only the prefix of
    // the text is compared.
    guarded();
    ASSERT_EQ(sink.messages.size(), 2u);
    EXPECT_EQ(sink.messages[1].rfind(
                  "FATAL: UNHANDLED EXCEPTION ON W:\\Works\\Library\\Lb\\Source\\Lb\\LbUtils\\CLbString.cpp LINE ", 0),
              0u);

    // After release the flag stays on, but messages no longer reach the released sink: the count
    // stays at 2.
    LbReleaseErrorSinks();
    EXPECT_TRUE(sink.released);
    EXPECT_TRUE(g_bErrorSinkLogging);  // stays on after release
    LbErrorSinkNotifyMessage("after release", nullptr, 0);
    EXPECT_EQ(sink.messages.size(), 2u);
}

// The throwing sink is installed first. Delivery still goes on to the recording sink, which also
// gets a FATAL report raised from LbErrorSink.cpp about the fault. The bad sink sees two calls,
// one for "hello" and one for that report. Its second throw is not reported again.
TEST_F(ErrorSinkTest, AThrowingSinkDoesNotKeepTheOthersFromTheirReport) {
    ThrowingSink bad;
    LbErrorSinkInstallForTest(&bad);
    LbErrorSinkInstallForTest(&sink);
    LbErrorSinkNotifyMessage("hello", "detail", 7);
    // The second sink got the message and the report of the first one's fault.
    ASSERT_EQ(sink.messages.size(), 2u);
    EXPECT_EQ(sink.messages[0], "hello");
    EXPECT_EQ(sink.details[0], "detail");
    EXPECT_EQ(sink.values[0], 7u);
    EXPECT_EQ(
        sink.messages[1].rfind(
            "FATAL: UNHANDLED EXCEPTION ON W:\\Works\\Library\\Lb\\Source\\Lb\\LbUtils\\LbErrorSink.cpp LINE ", 0),
        0u);
    EXPECT_EQ(bad.calls.load(), 2);
    LbReleaseErrorSinks();
}

// Six threads wait on go and then send 300 messages each, while the main thread releases the sinks
// about a millisecond later. Timing decides how many messages get in, so only the upper bound of 6
// x 300 = 1800 is checked, along with the release itself.
TEST_F(ErrorSinkTest, SinksTakeReportsFromManyThreadsWhileBeingReleased) {
    LbErrorSinkInstallForTest(&sink);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < 300; ++i) LbErrorSinkNotifyMessage("m", nullptr, 0);
        });
    }
    go = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    LbReleaseErrorSinks();
    for (auto& t : threads) t.join();
    EXPECT_TRUE(sink.released);
    // The threads are joined, but the lock is still taken so the read pairs with the sink's locked
    // writes.
    std::lock_guard<std::mutex> g(sink.mutex);
    EXPECT_LE(sink.messages.size(), 1800u);
}

// The first push on a thread with no stack creates one. It fills in code, description, level,
// extra text and value, thread and process ids, the stack serial and a time. The sink receives the
// record before the stack keeps it.
TEST_F(ErrorSinkTest, PushFillsTheRecordAndKeepsItOnTheThreadsStack) {
    LbErrorSinkInstallForTest(&sink);
    LbErrorStackPush(true, 0x80004005u, "Cannot open \"a\".", 6, nullptr, "extra", 9);
    CLbErrorStack* stack = LbErrorStackGet();
    ASSERT_NE(stack, nullptr);
    ASSERT_EQ(stack->GetCount(), 1u);
    const auto* r = stack->GetAt(0);
    EXPECT_EQ(r->code, 0x80004005u);
    EXPECT_STREQ(r->description, "Cannot open \"a\".");
    EXPECT_EQ(r->level, 6u);
    EXPECT_STREQ(r->extraText, "extra");
    EXPECT_EQ(r->extraValue, 9u);
    EXPECT_EQ(r->threadId, vplat::GetCurrentThreadId());
    EXPECT_EQ(r->processId, vplat::GetCurrentProcessId());
    EXPECT_EQ(r->stackSerial, stack->m_nSerial);
    EXPECT_GE(stack->m_nSerial, 2u);
    EXPECT_GE(r->time.year, 2000u);
    ASSERT_EQ(sink.records.size(), 1u);  // sent before it was kept
    EXPECT_EQ(sink.records[0].description, "Cannot open \"a\".");

    // A push that clears first reports the old stack, then holds only the new record.
    LbErrorStackPush(true, 0x80004005u, "second", 7, nullptr);
    // (The first push found no stack on this thread, so it reported nothing.)
    ASSERT_EQ(sink.stackCounts.size(), 1u);
    // The old stack held one record when it was reported. The new stack holds just "second", so
    // its top level is 7.
    EXPECT_EQ(sink.stackCounts[0], 1u);
    EXPECT_EQ(stack->GetCount(), 1u);
    EXPECT_EQ(stack->GetTopLevel(), 7u);
}

// A push with code 0xFFFFFFFF and level 0 copies code and level from the record below it. With
// nothing below, it gets code 0 and level 1. After "inner" (0x80070003, level 6), "outer" and
// "outermost" inherit both, so all three read 0x80070003 and 6. Index 0 is the oldest record.
TEST_F(ErrorSinkTest, ChainedPushesTakeCodeAndLevelOfTheNewest) {
    LbErrorStackPush(false, 0xFFFFFFFFu, "nothing below", 0, nullptr);
    CLbErrorStack* stack = LbErrorStackGet();
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(stack->GetAt(0)->code, 0u);
    EXPECT_EQ(stack->GetAt(0)->level, 1u);

    LbErrorStackPush(true, 0x80070003u, "inner", 6, nullptr);
    LbErrorStackPush(false, 0xFFFFFFFFu, "outer", 0, nullptr);
    LbErrorStackPush(false, 0xFFFFFFFFu, "outermost", 0, nullptr);
    ASSERT_EQ(stack->GetCount(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(stack->GetAt(i)->code, 0x80070003u);
        EXPECT_EQ(stack->GetAt(i)->level, 6u);
    }
    EXPECT_STREQ(stack->GetAt(0)->description, "inner");
    EXPECT_STREQ(stack->GetAt(2)->description, "outermost");

    // Any index past the count returns one shared empty element, with code 0, level 1 and a null
    // description and next. The same pointer comes back even for UINT_MAX.
    const auto* empty = stack->GetAt(3);
    EXPECT_EQ(empty->code, 0u);
    EXPECT_EQ(empty->level, 1u);
    EXPECT_EQ(empty->description, nullptr);
    EXPECT_EQ(empty->next, nullptr);
    EXPECT_EQ(stack->GetAt(UINT_MAX), empty);
}

// The message is looked up from the code, separately from the description, which is null here. The
// module's tables are tried first.
TEST_F(ErrorSinkTest, MessageTextComesFromTheModuleThenTheSystem) {
    TestModule module;
    LbErrorStackPush(true, 0x80070002u, nullptr, 6, &module);
    CLbErrorStack* stack = LbErrorStackGet();
    ASSERT_NE(stack, nullptr);
    ASSERT_NE(stack->GetAt(0)->message, nullptr);
    EXPECT_STREQ(stack->GetAt(0)->message, "Test module: no such file.");

    // Unknown to every table: a Win32 error gets the system's text, anything else none.
    LbErrorStackPush(true, 0x80070005u, nullptr, 6, &module);
    ASSERT_NE(stack->GetAt(0)->message, nullptr);
    EXPECT_GT(std::strlen(stack->GetAt(0)->message), 0u);
    LbErrorStackPush(true, 0x83002746u, nullptr, 6, nullptr);
    EXPECT_EQ(stack->GetAt(0)->message, nullptr);
}

// A new thread starts with no stack. Its push creates one with its own serial, and detaching
// reports it (count 1) and leaves the thread without a stack. The main thread's single record is
// untouched.
TEST_F(ErrorSinkTest, ThreadStacksArePrivateAndReportedWhenTheThreadLeaves) {
    LbErrorSinkInstallForTest(&sink);
    LbErrorStackPush(true, 1, "main", 6, nullptr);
    uint32_t mainSerial = LbErrorStackGet()->m_nSerial;
    uint32_t otherSerial = 0;
    std::thread([&] {
        EXPECT_EQ(LbErrorStackGet(), nullptr);
        LbErrorStackPush(true, 2, "worker", 6, nullptr);
        otherSerial = LbErrorStackGet()->m_nSerial;
        LbErrorStackThreadDetach();
        EXPECT_EQ(LbErrorStackGet(), nullptr);
    }).join();
    EXPECT_NE(mainSerial, otherSerial);
    EXPECT_EQ(LbErrorStackGet()->GetCount(), 1u);
    std::lock_guard<std::mutex> g(sink.mutex);
    ASSERT_FALSE(sink.stackCounts.empty());
    EXPECT_EQ(sink.stackCounts.back(), 1u);  // the worker's stack, reported on detach
}

// With the thread slot uninitialized, a push still sends its record to the sinks but keeps no
// stack. ReportAndClear therefore has nothing to report. The next SetUp initializes the slot
// again.
TEST_F(ErrorSinkTest, WithoutTheThreadSlotRecordsReachTheSinksButAreKeptNowhere) {
    LbErrorSinkInstallForTest(&sink);
    LbErrorStackUninitialize();
    LbErrorStackPush(true, 5, "lost", 6, nullptr);
    EXPECT_EQ(LbErrorStackGet(), nullptr);
    LbErrorStackReportAndClear();
    EXPECT_TRUE(sink.stackCounts.empty());
    ASSERT_EQ(sink.records.size(), 1u);
    EXPECT_EQ(sink.records[0].description, "lost");
}

// Sink loading reads the system store only; these tests point it at temporary files.
class ErrorSinkLoadTest : public ErrorSinkTest {
protected:
    void SetUp() override {
        ErrorSinkTest::SetUp();
        // Beside the test program: a system store under the world-writable /tmp names no
        // library the phone would load.
        char exe[4096] = {};
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        ASSERT_GT(n, 0);
        std::string tmpl(exe, static_cast<size_t>(n));
        // The template sits in the test program's directory, and mkdtemp replaces the XXXXXX in
        // place.
        tmpl = tmpl.substr(0, tmpl.rfind('/')) + "/vantro-sink-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        // Both registry stores and the log file are redirected into the temporary directory. The
        // key path set next is restored to the default in TearDown.
        setenv("VANTRO_HKCU_FILE", (dir + "/user").c_str(), 1);
        setenv("VANTRO_HKLM_FILE", (dir + "/machine").c_str(), 1);
        setenv("VANTRO_LOG_FILE", (dir + "/log").c_str(), 1);
        LbSetErrorSinkRegistryKey("SOFTWARE\\Dialbeck\\Vantro\\ErrorSink");
    }
    void TearDown() override {
        ErrorSinkTest::TearDown();
        LbSetErrorSinkRegistryKey("Software\\ErrorSinks\\ErrorSinks");
        unsetenv("VANTRO_HKCU_FILE");
        unsetenv("VANTRO_HKLM_FILE");
        unsetenv("VANTRO_LOG_FILE");
        fs::remove_all(dir);
    }

    // Values are written to the user store; `machine` then copies it as the system store.
    static void PutString(const char* name, const std::string& text,
                          const std::string& keyPath = "SOFTWARE\\Dialbeck\\Vantro\\ErrorSink") {
        std::vector<uint8_t> data;
        // REG_SZ data takes two bytes per character, the character byte followed by a zero, and
        // ends with two zero bytes. For example, "ab" is stored as 61 00 62 00 00 00.
        for (char c : text) data.insert(data.end(), {static_cast<uint8_t>(c), 0});
        data.insert(data.end(), {0, 0});
        vplat::HKEY k = 0;
        ASSERT_EQ(vplat::RegCreateKeyEx(vplat::HKEY_CURRENT_USER, keyPath.c_str(), vplat::KEY_WRITE, &k), 0);
        ASSERT_EQ(vplat::RegSetValueEx(k, name, vplat::REG_SZ, data.data(), static_cast<uint32_t>(data.size())), 0);
        vplat::RegCloseKey(k);
    }
    static void PutDword(const char* name, uint32_t v) {
        vplat::HKEY k = 0;
        ASSERT_EQ(vplat::RegCreateKeyEx(vplat::HKEY_CURRENT_USER, "SOFTWARE\\Dialbeck\\Vantro\\ErrorSink",
                                        vplat::KEY_WRITE, &k),
                  0);
        // The DWORD is stored as the four bytes of v in host byte order.
        ASSERT_EQ(vplat::RegSetValueEx(k, name, vplat::REG_DWORD, &v, 4), 0);
        vplat::RegCloseKey(k);
    }
    // The system store is a snapshot of the user file at this moment. Values written later reach
    // only the user store.
    void MakeMachineStore() { fs::copy_file(dir + "/user", dir + "/machine", fs::copy_options::overwrite_existing); }

    std::string LogText() {
        std::ifstream in(dir + "/log");
        // An absent log file gives an empty string, so the find calls in the tests simply miss.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The project's sink library, built beside the tests.
    static std::string SinkLibrary() {
        // The environment variable overrides the path. Otherwise the library is looked for three
        // levels above the test program's directory, and a failed readlink gives an empty path
        // that fs::exists rejects.
        if (const char* over = std::getenv("VANTRO_TEST_SINK_LIBRARY")) return over;
        char exe[PATH_MAX] = {0};
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0) return "";
        return (fs::path(exe).parent_path() / "../../../Lb/LbErrorSinkLog/libLbErrorSinkLog.so")
            .lexically_normal()
            .string();
    }

    std::string dir;
};

// Level is a DWORD and is skipped, while Library names the real log library. After loading, both
// the fatal report and the pushed record must appear in the log file.
TEST_F(ErrorSinkLoadTest, TheSystemStoreNamesTheLibraryThatLogs) {
    std::string library = SinkLibrary();
    ASSERT_TRUE(fs::exists(library)) << library;
    PutDword("Level", 3);  // not a string: skipped
    PutString("Library", library);
    PutString("Later", "/nonexistent.so");
    MakeMachineStore();

    LbLoadErrorSinks();
    ASSERT_TRUE(g_bErrorSinkLogging);
    LbReportUnhandledException(LB_UNIT_PATH_UTILS("CLbTimer.cpp"), 77);
    LbErrorStackPush(true, 0x80070002u, "Cannot delete \"x\".", 5, nullptr);
    LbErrorStackReportAndClear();
    LbReleaseErrorSinks();

    std::string log = LogText();
    EXPECT_NE(
        log.find("FATAL: UNHANDLED EXCEPTION ON W:\\Works\\Library\\Lb\\Source\\Lb\\LbUtils\\CLbTimer.cpp LINE 77"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("0x80070002"), std::string::npos) << log;
    EXPECT_NE(log.find("Cannot delete \"x\"."), std::string::npos) << log;

    // Loading happens once per process.
    LbLoadErrorSinks();
    LbErrorSinkNotifyMessage("not logged", nullptr, 0);
    EXPECT_EQ(LogText().find("not logged"), std::string::npos);
}

// Each case clears the loaded state and both stores, writes a DWORD Level, and then optionally a
// Library string and a copy into the system store. No case may turn logging on or create the log
// file.
TEST_F(ErrorSinkLoadTest, NothingLoadsFromAnyOtherSource) {
    struct Case {
        const char* what;
        std::string library;  // empty: no string value at all
        bool machine;         // copied into the system store
    } cases[] = {
        {"no key", "", false},
        {"only a number", "", true},
        {"no export", "/lib/x86_64-linux-gnu/libm.so.6", true},
        {"relative path", "Lb/LbErrorSinkLog/libLbErrorSinkLog.so", true},
        {"missing file", "/nonexistent/libsink.so", true},
        {"user store only", SinkLibrary(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LbErrorSinkResetLoadedForTest();
        fs::remove(dir + "/user");
        fs::remove(dir + "/machine");
        PutDword("Level", 3);
        if (!c.library.empty()) PutString("Library", c.library);
        if (c.machine) MakeMachineStore();
        LbLoadErrorSinks();
        EXPECT_FALSE(g_bErrorSinkLogging);
        LbErrorSinkNotifyMessage("nothing", nullptr, 0);
        EXPECT_FALSE(fs::exists(dir + "/log"));
    }
}

// The sinks are looked up under the key path last given: a null path keeps the one in use, and a
// path longer than its buffer is looked up by its first 779 characters.
TEST_F(ErrorSinkLoadTest, KeyPathIsCutToItsBuffer) {
    const std::string library = SinkLibrary();
    ASSERT_TRUE(fs::exists(library)) << library;
    // The library is written under exactly the first 779 characters, so loading succeeds only if
    // the 800-character path was cut to that length. The null case must keep the key set in SetUp.
    const std::string longPath(800, 'k');
    struct Case {
        const char* what;
        const char* given;
        std::string lookedUp;
    } cases[] = {
        {"null", nullptr, "SOFTWARE\\Dialbeck\\Vantro\\ErrorSink"},
        {"800 characters", longPath.c_str(), std::string(779, 'k')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LbErrorSinkResetLoadedForTest();
        fs::remove(dir + "/user");
        fs::remove(dir + "/machine");
        LbSetErrorSinkRegistryKey(c.given);
        PutString("Library", library, c.lookedUp);
        MakeMachineStore();
        LbLoadErrorSinks();
        EXPECT_TRUE(g_bErrorSinkLogging);
        LbReleaseErrorSinks();
    }
}

}  // namespace
