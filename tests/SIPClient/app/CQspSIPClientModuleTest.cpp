/*
 * Exercises the application module of the SIP client: command-line parsing, the named instance
 * mutex, the check on the settings root, the messages one start hands to another, the attach walk
 * over library modules, and the counted network start-up. The fixture gives each test a temporary
 * directory named in XDG_RUNTIME_DIR and in both registry-file variables, and a message queue on
 * the test thread. Run turns a list of strings into argc/argv for RunApplication. Many cases pass
 * "-language" so that parsing finishes and the run returns -1 before the single-instance stage.
 * Pump drains the thread's queue after another thread has posted work to it.
 */
#include "SIPClient/app/CQspSIPClientModule.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Lb/LbCodec/CLbCodecModule.h"
#include "Lb/LbNet/CLbNetModule.h"
#include "Lb/LbUtils/CLbUtilsModule.h"
#include "Lb/LbUtils/LbWorkMessage.h"
#include "platform/Window.h"

namespace {

// Gives each test its own runtime directory, so nothing touches a real instance.
class AppModuleTest : public ::testing::Test {
protected:
    // mkdtemp replaces the XXXXXX in place, so after the call the array holds the directory it
    // made. The registry variables must be set before the module loads any settings, and the queue
    // must exist before Pump or any window test uses it.
    void SetUp() override {
        char pattern[] = "/tmp/vantro-app-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_base = pattern;
        setenv("XDG_RUNTIME_DIR", m_base.c_str(), 1);
        // The settings load writes the registry: never the user's own.
        setenv("VANTRO_HKCU_FILE", (m_base + "/hkcu").c_str(), 1);
        setenv("VANTRO_HKLM_FILE", (m_base + "/hklm").c_str(), 1);
        vplat::EnsureMessageQueue();
    }
    void TearDown() override {
        unsetenv("XDG_RUNTIME_DIR");
        unsetenv("VANTRO_HKCU_FILE");
        unsetenv("VANTRO_HKLM_FILE");
        // The variables are cleared first so no later test inherits paths into a directory that is
        // about to go, then the directory is removed with everything the module wrote into it.
        std::string cmd = "rm -rf '" + m_base + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // The tests treat a missing "vantro" entry as proof that a run ended before it reached the
    // runtime directory.
    bool RuntimeDirectoryUsed() {
        struct stat st;
        return stat((m_base + "/vantro").c_str(), &st) == 0;
    }
    // The list is taken by value so that data() yields writable char pointers that stay valid for
    // the whole call; argc is the list's size and the array has no trailing null pointer.
    static int Run(CQspSIPClientModule& module, std::vector<std::string> args) {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        return module.RunApplication(static_cast<int>(argv.size()), argv.data());
    }
    // Runs the work messages queued for this thread.
    static void Pump() {
        // With the fourth argument true each message is taken off the queue, and the loop ends
        // only when PeekMessage finds the queue empty, including any work posted while an earlier
        // message was dispatched.
        vplat::MSG msg;
        while (vplat::PeekMessage(&msg, 0, 0, true)) LbDispatchWorkMessage(&msg);
    }

    std::string m_base;
};

// The cases show that upper-case switches work, that a repeated -m keeps the last name ("b"), that
// only the first plain word becomes the dial string ("999" and "more" are dropped), and that -R
// replaces the registry root.
TEST_F(AppModuleTest, SwitchesMatchInAnyCaseAndTheFirstPlainArgumentDials) {
    struct Case {
        std::vector<std::string> args;
        bool headless;
        const char* mutexName;
        const char* dial;
        const char* root;
    } cases[] = {
        {{"-M=Name", "-R=Software\\Else", "-HEADLESS", "-LANGUAGE", "5551234", "999"},
         true,
         "Name",
         "5551234",
         "Software\\Else"},
        {{"-m=a", "-m=b", "-language", "dial", "more"}, false, "b", "dial", kQspDefaultRegistryRoot},
        {{"-Language"}, false, "", "", kQspDefaultRegistryRoot},
    };
    // A fresh module for each case, so one case's parsed state cannot leak into the next.
    for (Case& c : cases) {
        CQspSIPClientModule module;
        // "-language" only parses the switches and ends before the single-instance test.
        EXPECT_EQ(Run(module, c.args), -1);
        EXPECT_TRUE(module.IsLanguageChooserRequested());
        EXPECT_EQ(module.IsHeadless(), c.headless);
        EXPECT_STREQ(module.GetInstanceMutexName().GetUTF8(), c.mutexName);
        EXPECT_STREQ(module.TakePendingDialString().GetUTF8(), c.dial);
        // The second take finds the string gone: TakePendingDialString hands the text over once
        // and empties it.
        EXPECT_TRUE(module.TakePendingDialString().IsEmpty());
        // The second and third cases expect the default, so a run without -r does not keep the
        // root an earlier run set.
        EXPECT_STREQ(QspGetRegistryRoot(), c.root);
        EXPECT_FALSE(RuntimeDirectoryUsed());
    }
    // A switch the program does not know ends the start (after the help text) before any other
    // switch is acted on.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"-language", "-x"}, {"-", "dial"}, {"-headlessx"}, {"-m=a", "/x"}}) {
        CQspSIPClientModule module;
        EXPECT_EQ(Run(module, args), kQspExitUnknownSwitch);
        EXPECT_FALSE(module.IsLanguageChooserRequested());
        EXPECT_TRUE(module.TakePendingDialString().IsEmpty());
        EXPECT_FALSE(RuntimeDirectoryUsed());
    }
}

// The words after "-do=" are the command's, quoted or not: a start with a command never takes
// one of them as a number to dial. Words that make no command end the start before anything is
// handed over.
TEST_F(AppModuleTest, AStartWithACommandDialsNothing) {
    // Separate words after -do= are joined with single spaces, and a switch between them
    // ("-language") is taken as a switch, not as part of the command.
    const struct {
        std::vector<std::string> args;
        const char* command;
    } taken[] = {
        {{"-headless", "-do=hold", "1", "-language"}, "hold 1"},
        {{"-headless", "-do=hold 1", "-language"}, "hold 1"},
        {{"-do=transfer", "-language", "201", "2"}, "transfer 201 2"},
    };
    for (const auto& c : taken) {
        // The trace shows which start failed, because the second argument differs between the
        // cases.
        SCOPED_TRACE(c.args[1]);
        CQspSIPClientModule module;
        EXPECT_EQ(Run(module, c.args), -1);
        EXPECT_EQ(module.GetCommand(), c.command);
        EXPECT_TRUE(module.TakePendingDialString().IsEmpty());
    }
    // A dial word before -do=, two -do= switches, and an empty -do= each end the run with
    // kQspExitBadCommandLine.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"5551234", "-do=hold"}, {"-do=hold", "-do=hangup", "1"}, {"-do=", "-headless"}}) {
        CQspSIPClientModule module;
        EXPECT_EQ(Run(module, args), kQspExitBadCommandLine);
        EXPECT_TRUE(module.TakePendingDialString().IsEmpty());
        EXPECT_FALSE(RuntimeDirectoryUsed());
    }
}

// Without an -m name there is nothing to create; once named, the first call takes the mutex, and a
// separate CreateNamedMutex on the same name then reports that it already exists.
TEST_F(AppModuleTest, ExtraInstanceMutexIsHeldOnceNamed) {
    CQspSIPClientModule unnamed;
    EXPECT_FALSE(unnamed.CreateInstanceMutex());

    CQspSIPClientModule module;
    Run(module, {"-m=Extra", "-language"});
    EXPECT_TRUE(module.CreateInstanceMutex());
    EXPECT_FALSE(module.CreateInstanceMutex());  // one handle at a time
    bool exists = false;
    vplat::NamedMutex* other = vplat::CreateNamedMutex("Extra", &exists);
    EXPECT_TRUE(exists);
    vplat::CloseNamedMutex(other);
}

// A root is taken only when it is relative, has no ".." component under either separator, holds no
// line break, and is no longer than 779 characters; ".." inside a longer name ("a..b") is allowed.
TEST(AppRegistryRoot, OnlyRelativeKeysThatFitAreTaken) {
    struct Case {
        std::string value;
        bool ok;
    } cases[] = {
        {"SOFTWARE\\Other", true},
        {"a..b\\c", true},
        {std::string(779, 'k'), true},
        {"", false},
        {"\\SOFTWARE", false},
        {"/etc", false},
        {"..", false},
        {"SOFTWARE\\..\\..\\x", false},
        {"a/../b", false},
        {"SOFTWARE\\..", false},
        {"bad\nline", false},
        {std::string(780, 'k'), false},
    };
    for (const Case& c : cases) {
        const char* reason = nullptr;
        // The value is cut to 40 characters in the failure message, so the long cases stay
        // readable.
        EXPECT_EQ(QspCheckRegistryRoot(c.value.c_str(), &reason), c.ok) << c.value.substr(0, 40);
        // A reason is given exactly when the root is refused.
        EXPECT_EQ(reason == nullptr, c.ok);
    }
}

// The ".." component makes -r refuse the root, so the run ends before the runtime directory is
// used and the process-wide root keeps its default.
TEST_F(AppModuleTest, RefusedSettingsRootEndsTheRunAndKeepsTheDefault) {
    CQspSIPClientModule module;
    EXPECT_EQ(Run(module, {"-r=..\\elsewhere"}), -1);
    EXPECT_STREQ(QspGetRegistryRoot(), kQspDefaultRegistryRoot);
    EXPECT_FALSE(RuntimeDirectoryUsed());
}

// The text is returned only when dwData equals the registered id and the data begins with the
// whole kQspInstanceMessageName prefix; a wrong id, a shortened prefix, another prefix or a null
// record each give empty text. 0xC000 is the lowest value the registered-message range allows.
TEST(AppInstanceMessage, TextIsTakenOnlyFromAMatchingRecord) {
    const std::string prefix = kQspInstanceMessageName;
    const uintptr_t id = QspRegisterInstanceMessage();
    ASSERT_GE(id, 0xC000u);
    struct Case {
        uintptr_t dwData;
        std::string data;
        int cbDelta;  // cbData relative to the data's length
        const char* expected;
    } cases[] = {
        {id, prefix + "5551234" + std::string(1, '\0'), 0, "5551234"},
        {id, prefix + std::string(1, '\0'), 0, ""},
        {id + 1, prefix + "5551234" + std::string(1, '\0'), 0, ""},
        {id, prefix.substr(0, 10), 0, ""},
        {id, "xsp685DBC1B49BF4af4BC999C3A7CD25C9B123" + std::string(1, '\0'), 0, ""},
        // A record without its NUL is read only up to its stated size.
        {id, prefix + "5551234XYZ", -3, "5551234"},
    };
    for (Case& c : cases) {
        // cbData is the data's length plus cbDelta; with prefix + "5551234XYZ" and -3 the stated
        // size ends right after "5551234".
        vplat::COPYDATASTRUCT record{c.dwData, static_cast<uint32_t>(c.data.size() + c.cbDelta), c.data.data()};
        EXPECT_STREQ(QspGetInstanceMessageText(&record).GetUTF8(), c.expected);
    }
    EXPECT_TRUE(QspGetInstanceMessageText(nullptr).IsEmpty());
}

// A main window of the program's class that records what another start hands over.
std::vector<std::string> g_mainWindowLog;

// Stands in for the program's main window: a copy-data record is logged as "dial:" plus its text
// and answered with 1, a show request is logged as "show", and every other message takes the
// default path.
intptr_t RecordingMainWindowProc(vplat::HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (msg == vplat::WM_COPYDATA) {
        CLbString text = QspGetInstanceMessageText(reinterpret_cast<const vplat::COPYDATASTRUCT*>(lParam));
        g_mainWindowLog.push_back(std::string("dial:") + text.GetUTF8());
        return 1;
    }
    if (msg == QSP_WM_SHOWWINDOW) {
        g_mainWindowLog.push_back("show");
        return 0;
    }
    return vplat::DefWindowProc(hwnd, msg, wParam, lParam);
}

// The first half has no main window: the show request has no effect, a record under another
// message name is dropped, and only a record under kQspInstanceMessageName leaves a pending dial
// string.
TEST_F(AppModuleTest, HandedOverDialStringIsKeptWhileThereIsNoMainWindow) {
    CQspSIPClientModule module;
    auto deliver = [&](vplat::InstanceRecord record) {
        // The handler runs on another thread, as a listener's callback would. Joining before Pump
        // makes sure anything it posted is already on the queue when this thread drains it.
        std::thread listener([&] { CQspSIPClientModule::OnInstanceRecord(record, &module); });
        listener.join();
        Pump();
    };
    std::string text = std::string(kQspInstanceMessageName) + "5551234" + std::string(1, '\0');
    deliver({vplat::InstanceRecordKind::Show, "", ""});
    deliver({vplat::InstanceRecordKind::CopyData, "some other message", text});
    EXPECT_TRUE(module.TakePendingDialString().IsEmpty());
    deliver({vplat::InstanceRecordKind::CopyData, kQspInstanceMessageName, text});
    EXPECT_STREQ(module.TakePendingDialString().GetUTF8(), "5551234");

    // With the main window on this thread the record goes to its window procedure instead.
    g_mainWindowLog.clear();
    // Once a window of kQspMainWindowClassName exists, both records must reach its procedure in
    // order, and nothing is left pending on the module.
    ASSERT_TRUE(vplat::RegisterClass(kQspMainWindowClassName, &RecordingMainWindowProc));
    vplat::HWND window = vplat::CreateWindow(kQspMainWindowClassName, "");
    ASSERT_NE(window, 0u);
    deliver({vplat::InstanceRecordKind::Show, "", ""});
    deliver({vplat::InstanceRecordKind::CopyData, kQspInstanceMessageName, text});
    vplat::DestroyWindow(window);
    vplat::UnregisterClass(kQspMainWindowClassName);
    EXPECT_EQ(g_mainWindowLog, (std::vector<std::string>{"show", "dial:5551234"}));
    EXPECT_TRUE(module.TakePendingDialString().IsEmpty());
}

// Records what a listener of the running instance's name receives.
struct InstanceInbox {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<vplat::InstanceRecord> records;
    static bool Handle(const vplat::InstanceRecord& record, void* context) {
        auto* self = static_cast<InstanceInbox*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->records.push_back(record);
        self->cv.notify_all();
        return true;
    }
    bool WaitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(5), [&] { return records.size() >= count; });
    }
};

// The second start finds the mutex held but no listener, so it prints a waiting notice to stderr
// and keeps trying. A helper thread watches for that notice and only then starts listening, so the
// run can finish only by retrying.
TEST_F(AppModuleTest, SecondStartReachesAnInstanceThatIsStillStarting) {
    // The first instance holds the lock but listens only a moment later (it is starting up).
    bool exists = false;
    vplat::NamedMutex* lock = vplat::CreateNamedMutex(kQspInstanceMutexName, &exists);
    ASSERT_TRUE(vplat::NamedMutexIsOwned(lock));
    InstanceInbox inbox;
    vplat::InstanceListener* listener = nullptr;
    // The "instance" starts listening once the second start says it is waiting for it.
    const std::string errPath = m_base + "/stderr";
    // Flushing before dup keeps output already buffered in the real stderr; O_CLOEXEC stops the
    // file descriptor passing to any child process.
    std::fflush(stderr);
    int savedErr = dup(2);
    int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(errFd, 0);
    dup2(errFd, 2);
    close(errFd);
    std::thread starting([&] {
        // Polls every 5 ms, at most 1000 times (about five seconds). If the notice never appears
        // the listener is still started, so the test fails on its assertions rather than hanging.
        for (int i = 0; i < 1000; ++i) {
            std::ifstream in(errPath);
            std::string text((std::istreambuf_iterator<char>(in)), {});
            if (text.find("does not answer yet; waiting") != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        listener = vplat::StartInstanceListener(kQspMainWindowClassName, &InstanceInbox::Handle, &inbox, geteuid());
    });

    CQspSIPClientModule module;
    int result = Run(module, {"-headless", "5551234"});
    starting.join();
    std::fflush(stderr);
    // stderr is restored before the expectations run, so test output goes back to the original
    // stream.
    dup2(savedErr, 2);
    close(savedErr);
    EXPECT_EQ(result, -1);
    ASSERT_NE(listener, nullptr);
    EXPECT_TRUE(inbox.WaitFor(2));
    vplat::StopInstanceListener(listener);
    vplat::CloseNamedMutex(lock);

    // The Show record must come first, then the copy-data record carrying the prefix, the dial
    // string and its NUL.
    ASSERT_EQ(inbox.records.size(), 2u);
    EXPECT_EQ(inbox.records[0].kind, vplat::InstanceRecordKind::Show);
    EXPECT_EQ(inbox.records[1].kind, vplat::InstanceRecordKind::CopyData);
    EXPECT_EQ(inbox.records[1].messageName, kQspInstanceMessageName);
    EXPECT_EQ(inbox.records[1].data, std::string(kQspInstanceMessageName) + "5551234" + std::string(1, '\0'));
}

// ---- The library-module attach walk ----

std::string g_walkLog;
// -1 lets every stage start; any other value makes the stage with that N fail in Init.
int g_failingStage = -1;

// Each stage logs its own number at every step, so one string shows the order in which the walk
// creates, sets, starts, stops, deletes and clears modules.
template <int N>
class FakeLibraryModule : public CLbModuleBase {
public:
    FakeLibraryModule() { g_walkLog += "new" + std::to_string(N) + ";"; }
    ~FakeLibraryModule() override { g_walkLog += "delete" + std::to_string(N) + ";"; }
    bool Init() override {
        g_walkLog += "init" + std::to_string(N) + "(" + GetModuleName() + ");";
        return N != g_failingStage;
    }
    void Done() override { g_walkLog += "done" + std::to_string(N) + ";"; }
    static CLbModuleBase* Create() { return new FakeLibraryModule<N>(); }
    static void SetInstance(CLbModuleBase* m) {
        g_walkLog += std::string(m ? "set" : "clear") + std::to_string(N) + ";";
    }
};

// Replaces the application's real stages with three fakes through SetLibraryModuleStages.
const CQspSIPClientModule::STQspLibraryModuleStage kFakeStages[] = {
    {&FakeLibraryModule<1>::Create, &FakeLibraryModule<1>::SetInstance},
    {&FakeLibraryModule<2>::Create, &FakeLibraryModule<2>::SetInstance},
    {&FakeLibraryModule<3>::Create, &FakeLibraryModule<3>::SetInstance},
};

// Attaching goes stage by stage: create, set the instance, then Init under the name given to
// Attach ("app"). A failing Init stops the walk without making the call return false. Detaching
// walks back in reverse, and each stage logs "delete" before "clear".
TEST(AppAttachWalk, AttachesUpwardsAndDetachesInReverse) {
    struct Case {
        int failingStage;
        const char* attachLog;
        const char* detachLog;
    } cases[] = {
        {-1, "new1;set1;init1(app);new2;set2;init2(app);new3;set3;init3(app);",
         "done3;delete3;clear3;done2;delete2;clear2;done1;delete1;clear1;"},
        // A module that does not start stays attached; the later ones are never made.
        {2, "new1;set1;init1(app);new2;set2;init2(app);", "done2;delete2;clear2;done1;delete1;clear1;"},
        {1, "new1;set1;init1(app);", "done1;delete1;clear1;"},
    };
    for (const Case& c : cases) {
        g_failingStage = c.failingStage;
        CQspSIPClientModule app;
        app.SetLibraryModuleStages(kFakeStages);
        app.Attach(0, 0, "app");
        g_walkLog.clear();
        EXPECT_TRUE(app.AttachLibraryModules(true, false));
        EXPECT_EQ(g_walkLog, c.attachLog);
        g_walkLog.clear();
        EXPECT_TRUE(app.AttachLibraryModules(false, false));
        EXPECT_EQ(g_walkLog, c.detachLog);
        // After the detach every slot is empty again, including those the failed walk never
        // filled.
        for (int i = 0; i < CQspSIPClientModule::kLibraryModuleCount; ++i) EXPECT_EQ(app.GetLibraryModule(i), nullptr);
    }
    g_failingStage = -1;

    // The second flag, and a detach with nothing attached, do nothing.
    CQspSIPClientModule app;
    app.SetLibraryModuleStages(kFakeStages);
    g_walkLog.clear();
    EXPECT_TRUE(app.AttachLibraryModules(true, true));
    EXPECT_TRUE(app.AttachLibraryModules(false, false));
    EXPECT_EQ(g_walkLog, "");
}

// Starts from the default SIGPIPE action whatever the test runner left, and puts its back.
class DefaultSigPipe {
public:
    DefaultSigPipe() {
        struct sigaction dfl = {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        sigaction(SIGPIPE, &dfl, &m_saved);
    }
    ~DefaultSigPipe() { sigaction(SIGPIPE, &m_saved, nullptr); }

private:
    struct sigaction m_saved;
};

// Passing null as the new action only reads the current SIGPIPE action and changes nothing.
bool SigPipeIgnored() {
    struct sigaction current;
    sigaction(SIGPIPE, nullptr, &current);
    return current.sa_handler == SIG_IGN;
}

// The real stages put the utils, net and codec modules into slots 0, 1 and 2. The net module takes
// the application's name, and attaching it sets SIGPIPE to ignored; detaching clears each instance
// and brings back the default action.
TEST(AppAttachWalk, RealLibraryModulesComeAndGo) {
    DefaultSigPipe defaultAction;
    CQspSIPClientModule app;
    app.InitInstance(0, "", 1);
    ASSERT_TRUE(app.AttachLibraryModules(true, false));
    EXPECT_EQ(CLbUtilsModule::GetInstance(), app.GetLibraryModule(0));
    EXPECT_EQ(CLbNetModule::GetInstance(), app.GetLibraryModule(1));
    EXPECT_EQ(CLbCodecModule::GetInstance(), app.GetLibraryModule(2));
    ASSERT_NE(CLbCodecModule::GetInstance(), nullptr);
    EXPECT_TRUE(CLbNetModule::GetInstance()->IsAttached());
    EXPECT_STREQ(CLbNetModule::GetInstance()->GetModuleName(), app.GetModuleName());
    EXPECT_TRUE(SigPipeIgnored());

    CLbString text;
    // The net module has a text for number 140, while the codec module has none for number 10.
    EXPECT_TRUE(CLbNetModule::GetInstance()->FindMessageText(140, &text));
    EXPECT_STREQ(text.GetUTF8(), "Cannot send socket data to \"%s\".");
    EXPECT_FALSE(CLbCodecModule::GetInstance()->FindMessageText(10, &text));

    ASSERT_TRUE(app.AttachLibraryModules(false, false));
    EXPECT_EQ(CLbUtilsModule::GetInstance(), nullptr);
    EXPECT_EQ(CLbNetModule::GetInstance(), nullptr);
    EXPECT_EQ(CLbCodecModule::GetInstance(), nullptr);
    EXPECT_FALSE(SigPipeIgnored());
}

// NetStartup is counted: two start-ups need two clean-ups before SIGPIPE returns to its default.
// An extra clean-up does not push the count below zero, so the next start-up sets SIGPIPE to
// ignored again, and the final clean-up balances it.
TEST(AppNetModule, OnlyTheLastCleanupUndoesTheStartup) {
    DefaultSigPipe defaultAction;
    EXPECT_EQ(CLbNetModule::NetStartup(), 0u);
    EXPECT_EQ(CLbNetModule::NetStartup(), 0u);
    EXPECT_TRUE(SigPipeIgnored());
    CLbNetModule::NetCleanup();
    EXPECT_TRUE(SigPipeIgnored());
    CLbNetModule::NetCleanup();
    EXPECT_FALSE(SigPipeIgnored());
    CLbNetModule::NetCleanup();  // an unmatched clean-up changes nothing
    EXPECT_FALSE(SigPipeIgnored());
    EXPECT_EQ(CLbNetModule::NetStartup(), 0u);
    EXPECT_TRUE(SigPipeIgnored());
    CLbNetModule::NetCleanup();
}

}  // namespace
