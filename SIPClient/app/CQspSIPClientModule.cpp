#include "SIPClient/app/CQspSIPClientModule.h"

#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "Lb/LbCodec/CLbCodecModule.h"
#include "Lb/LbNet/CLbNetModule.h"
#include "Lb/LbUtils/CLbUtilsModule.h"
#include "Lb/LbUtils/LbErrorSink.h"
#include "Lb/LbUtils/LbErrorSinkRateLimit.h"
#include "Lb/LbUtils/LbLogText.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "Lb/LbUtils/LbWorkMessage.h"
#include "SIPClient/app/account/CQspNetworkSettings.h"
#include "SIPClient/app/http/QspHttpRequest.h"
#include "SIPClient/app/CQspWindowUIServices.h"
#include "SIPClient/app/QspLanguageChooser.h"
#include "SIPClient/app/QspStartupSummary.h"
#include "SIPClient/app/program/QspHeadlessCommand.h"
#include "platform/Clock.h"
#include "platform/Registry.h"
#include "platform/Thread.h"
#include "platform/Window.h"

namespace {

std::atomic<CQspSIPClientModule*> g_pModule{nullptr};
char g_szRegistryRoot[kQspRegistryRootSize];

constexpr uint32_t kConnectTimeoutMs = 2000;
constexpr uint32_t kHandOverRetryMs = 20;
// How long the start-up summary waits for the SIP socket to listen before it speaks.
constexpr uint32_t kSummaryListenWaitMs = 2000;

template <class T>
CLbModuleBase* CreateModule() {
    return new (std::nothrow) T();
}
template <class T>
void SetModuleInstance(CLbModuleBase* module) {
    T::SetInstance(static_cast<T*>(module));
}

const CQspSIPClientModule::STQspLibraryModuleStage kLibraryStages[CQspSIPClientModule::kLibraryModuleCount] = {
    {&CreateModule<CLbUtilsModule>, &SetModuleInstance<CLbUtilsModule>},
    {&CreateModule<CLbNetModule>, &SetModuleInstance<CLbNetModule>},
    {&CreateModule<CLbCodecModule>, &SetModuleInstance<CLbCodecModule>},
};

bool StartsWithNoCase(const char* text, const char* prefix) {
    return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

intptr_t QspHiddenWindowProc(vplat::HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    vplat::MSG m;
    m.hwnd = hwnd;
    m.message = msg;
    m.wParam = wParam;
    m.lParam = lParam;
    LbDispatchWorkMessage(&m);
    return vplat::DefWindowProc(hwnd, msg, wParam, lParam);
}

// Carries what another start handed over to the thread of the main window (or, while there is
// none, to the start-up thread), where it is delivered as the window messages the UI expects.
class CQspInstanceRecordStub final : public ILbStub {
public:
    CQspInstanceRecordStub(CQspSIPClientModule* module, const vplat::InstanceRecord& record)
        : m_pModule(module), m_nKind(record.kind), m_bCommand(record.messageName == kQspInstanceCommandName),
          m_Data(record.data) {}

    void Execute(void*) override {
        vplat::HWND window = vplat::FindWindow(kQspMainWindowClassName);
        bool ownWindow = window != 0 && vplat::GetWindowThreadId(window) == vplat::GetCurrentThreadId();
        // The record's bytes with a NUL after them, whatever the sender put there.
        std::string bytes = m_Data;
        vplat::COPYDATASTRUCT record;
        record.dwData = m_bCommand ? QspRegisterInstanceCommand() : QspRegisterInstanceMessage();
        record.cbData = static_cast<uint32_t>(m_Data.size());
        record.lpData = bytes.data();
        if (m_nKind == vplat::InstanceRecordKind::Show) {
            // Without a window there is nothing to bring to the front.
            if (m_pModule->IsHeadless())
                QspLogDetail("another start asked for the main window; headless, there is none to show");
            else if (ownWindow) vplat::SendMessage(window, QSP_WM_SHOWWINDOW, 1, 0);
            else QspLogLine("another start asked for the main window; there is none yet");
        } else if (ownWindow) {
            if (m_bCommand) m_pModule->BeginCommandResult();
            vplat::SendMessage(window, vplat::WM_COPYDATA, 0, reinterpret_cast<intptr_t>(&record));
            if (m_bCommand) {
                bool done = false;
                std::string text;
                if (!m_pModule->TakeCommandResult(&done, &text)) text = "the phone did not act on the command";
                AnswerCommand(record, done, text);
            }
        } else if (m_bCommand) {
            // A command is for the call in progress; before the phone runs there is none.
            QspLogLine("a command from another start came before the phone runs; it is dropped");
            AnswerCommand(record, false, "the phone is still starting");
        } else {
            CLbString dialString = QspGetInstanceMessageText(&record);
            if (!dialString.IsEmpty()) {
                m_pModule->SetPendingDialString(dialString);
                CLbString line("dial string from another start kept until registration: ");
                line += dialString;
                QspLogLine(line);
            }
        }
        delete this;
    }
    // The start-up thread is gone: the phone is ending, and a waiting sender gives up on its own.
    void Discard() override { delete this; }

private:
    ~CQspInstanceRecordStub() = default;

    // The sender of a command waits on a listener of its own for the outcome.
    static void AnswerCommand(const vplat::COPYDATASTRUCT& record, bool done, const std::string& text) {
        const std::string replyName = QspGetInstanceCommandReplyName(&record);
        if (replyName.empty()) return;
        vplat::InstanceConnection* connection = vplat::ConnectToRunningInstance(replyName.c_str(), kReplyConnectMs);
        if (connection == nullptr) {
            QspLogLine("the start that sent the command no longer waits for its answer");
            return;
        }
        vplat::InstanceRecord answer;
        answer.kind = vplat::InstanceRecordKind::CopyData;
        answer.messageName = kQspInstanceCommandReplyName;
        answer.data = kQspInstanceCommandReplyName;
        answer.data += done ? '1' : '0';
        answer.data += text.substr(0, kMaxAnswerText);
        vplat::SendInstanceRecord(connection, answer);
        vplat::CloseInstanceConnection(connection);
    }
    static constexpr uint32_t kReplyConnectMs = 1000;
    static constexpr size_t kMaxAnswerText = 1024;

    CQspSIPClientModule* m_pModule;
    vplat::InstanceRecordKind m_nKind;
    bool m_bCommand;
    std::string m_Data;
};

}  // namespace

const STLbErrorTableEntry CQspSIPClientModule::s_EmptyErrorTable[] = {{0, 0, nullptr}};

CQspSIPClientModule* QspGetSIPClientModule() { return g_pModule.load(); }
void QspSetSIPClientModule(CQspSIPClientModule* module) {
    g_pModule.store(module);
    QspSetProgram(module);
}

const char* QspGetRegistryRoot() { return g_szRegistryRoot; }

bool QspCheckRegistryRoot(const char* value, const char** reason) {
    const char* why = nullptr;
    size_t length = std::strlen(value);
    if (length == 0) {
        why = "it is empty";
    } else if (length >= static_cast<size_t>(kQspRegistryRootSize)) {
        why = "it is longer than 779 bytes";
    } else if (value[0] == '\\' || value[0] == '/') {
        why = "it must be relative to the program's own registry store";
    } else {
        const char* part = value;
        for (const char* p = value;; ++p) {
            if (*p == '\\' || *p == '/' || *p == '\0') {
                if (p - part == 2 && part[0] == '.' && part[1] == '.') {
                    why = "it must not contain \"..\"";
                    break;
                }
                if (*p == '\0') break;
                part = p + 1;
            } else if (static_cast<unsigned char>(*p) < 0x20) {
                why = "it contains control characters";
                break;
            }
        }
    }
    if (reason) *reason = why;
    return why == nullptr;
}

const char* QspHelpText() {
    return "Usage: vantro [SWITCH...] [NUMBER]\n"
           "Starts the phone (one per user); a number is dialled once an account has registered.\n"
           "A later start hands its number or command to the running phone and ends.\n"
           "\n"
           "Switches:\n"
           "  -headless        run without a window; what the window would show goes to standard output\n"
           "  -language        choose the language file, then end\n"
           "  -m=NAME          hold an extra instance lock of that name while running\n"
           "  -r=KEY           settings root inside the program's own registry store\n"
           "  -do=COMMAND      hand a call-control command to the running phone and print its answer\n"
           "  --help, -h, /?   print this text and end\n"
           "  --version        print the build and end\n"
           "\n"
           "Commands for -do= (LINE is a line number, by default the selected line). The words after\n"
           "-do= are the command's, quoted or not (-do=hold 1 is -do=\"hold 1\"); a start with -do=\n"
           "dials nothing, and a word before the -do= is refused.\n"
           "  hold [LINE]              put the call on hold\n"
           "  resume [LINE]            take the held call back\n"
           "  answer LINE              answer a ringing line (hidden lines too)\n"
           "  hangup [LINE]            end the call\n"
           "  mute, unmute             silence the microphone, or not\n"
           "  dtmf KEYS [LINE]         send up to 32 keys of 0-9 * #\n"
           "  transfer TARGET [LINE]   blind transfer to a number, user or sip: URI\n"
           "\n"
           "Exit codes of -do=: 0 carried out, 1 refused (the reason is printed; also a command that\n"
           "finds nothing to do: hold on a held line, resume on a line not on hold, any on a line with\n"
           "no call), 2 no answer or words that make no command, 3 no phone runs. An unknown switch\n"
           "prints this text and exits with 2.\n"
           "Ctrl-C (or SIGTERM) stops a running phone: calls end and accounts unregister.\n";
}

CQspSIPClientModule::CQspSIPClientModule()
    : m_nStartupThreadId(0), m_bHeadless(0), m_bLanguageChooser(0), m_hHiddenWindow(0), m_nHiddenWindowAtom(0),
      m_hMainWindow(0), m_hInstanceMutex(nullptr), m_hSingleInstance(nullptr),
      m_pInstanceListener(nullptr), m_pLibraryModules{}, m_pLibraryStages(kLibraryStages) {
    SetRegistryRoot();
    if (!CQspSettingsStore::GetInstance()) CQspSettingsStore::SetInstance(&m_SettingsStore);
}

CQspSIPClientModule::~CQspSIPClientModule() {
    vplat::StopInstanceListener(m_pInstanceListener);
    vplat::CloseNamedMutex(m_hInstanceMutex);
    // The instance lock is held for as long as the module lives.
    vplat::CloseNamedMutex(m_hSingleInstance);
}

void CQspSIPClientModule::SetRegistryRoot() {
    std::srand(static_cast<unsigned>(vplat::MonotonicMs() & 0xFFFFFFFFu));
    std::memset(g_szRegistryRoot, 0, sizeof(g_szRegistryRoot));
    std::strcpy(g_szRegistryRoot, kQspDefaultRegistryRoot);
    // The start-up thread makes the module, so a quit request can reach it from the start.
    m_nStartupThreadId = vplat::GetCurrentThreadId();
    m_hMainWindow = 0;
    m_hInstanceMutex = nullptr;
    m_bHeadless = 0;
    m_bLanguageChooser = 0;
    m_bQuitRequested.store(false);
    QspStopHttpRequests(false);
}

CLbModuleBase* CQspSIPClientModule::GetLibraryModule(int stage) const {
    return stage >= 0 && stage < kLibraryModuleCount ? m_pLibraryModules[stage] : nullptr;
}

bool CQspSIPClientModule::AttachLibraryModules(bool attach, bool second) {
    if (attach) {
        for (CLbModuleBase*& module : m_pLibraryModules) module = nullptr;
    }
    if (second) return true;
    if (attach) {
        for (int stage = 0; stage < kLibraryModuleCount; ++stage) {
            CLbModuleBase* module = m_pLibraryStages[stage].create();
            if (!module) break;
            m_pLibraryModules[stage] = module;
            m_pLibraryStages[stage].setInstance(module);
            module->SetErrorTables(module->GetErrorCodeTable(), module->GetErrorMessageTable());
            module->Attach(GetInstanceHandle(), GetParentValue(), GetModuleName());
            // A module that does not start leaves the later ones uncreated; the program goes on.
            if (!module->Initialize()) break;
        }
    } else {
        for (int stage = kLibraryModuleCount - 1; stage >= 0; --stage) {
            CLbModuleBase* module = m_pLibraryModules[stage];
            if (!module) continue;
            module->Shutdown();
            delete module;
            m_pLibraryStages[stage].setInstance(nullptr);
            m_pLibraryModules[stage] = nullptr;
        }
    }
    return true;
}

bool CQspSIPClientModule::PostQuit() {
    m_bQuitRequested.store(true);
    QspStopHttpRequests(true);
    return vplat::PostThreadMessage(m_nStartupThreadId, vplat::WM_QUIT, 0, 0);
}

bool CQspSIPClientModule::RequestClose() {
    vplat::HWND window = vplat::FindWindow(kQspMainWindowClassName);
    if (window == 0) return false;
    m_bCloseRequested.store(true);
    if (vplat::PostMessage(window, vplat::WM_CLOSE, 0, 0)) return true;
    m_bCloseRequested.store(false);
    return false;
}

CLbString CQspSIPClientModule::TakePendingDialString() {
    CLbSafeLock guard(m_SettingsLock);
    CLbString dialString = m_strPendingDialString;
    m_strPendingDialString.Empty();
    return dialString;
}

void CQspSIPClientModule::SetPendingDialString(const char* dialString) {
    CLbSafeLock guard(m_SettingsLock);
    m_strPendingDialString = dialString ? dialString : "";
}

bool CQspSIPClientModule::CreateInstanceMutex() {
    if (m_strInstanceMutexName.IsEmpty() || m_hInstanceMutex) return false;
    bool exists = false;
    m_hInstanceMutex = vplat::CreateNamedMutex(m_strInstanceMutexName, &exists);
    return m_hInstanceMutex != nullptr;
}

namespace {

// Hands a text to the running instance as a record under `name` (the name, the text, a NUL),
// the counterpart of InstanceRecordText; `what` names the text in the refusal logged when it
// is longer than a record takes.
bool SendInstanceText(vplat::InstanceConnection* connection, const char* name, const char* text, const char* what) {
    vplat::InstanceRecord record;
    record.kind = vplat::InstanceRecordKind::CopyData;
    record.messageName = name;
    record.data = name;
    record.data += text;
    record.data += '\0';
    if (record.data.size() > vplat::kInstanceMaxData) {
        CLbString line("the ");
        line += what;
        line += " is longer than the running instance takes (";
        line += static_cast<unsigned long>(vplat::kInstanceMaxData - std::strlen(name) - 1);
        line += " bytes); it is not handed over";
        QspTellError(line);
        return false;
    }
    return vplat::SendInstanceRecord(connection, record);
}

}  // namespace

bool CQspSIPClientModule::SendInstanceMessage(vplat::InstanceConnection* connection) {
    CLbSafeLock guard(m_SettingsLock);
    if (m_strPendingDialString.IsEmpty()) return false;
    const CLbString dialString = m_strPendingDialString;
    m_strPendingDialString.Empty();
    return SendInstanceText(connection, kQspInstanceMessageName, dialString.GetUTF8(), "dial string");
}

bool CQspSIPClientModule::SendInstanceCommand(vplat::InstanceConnection* connection, const std::string& replyName) {
    if (m_strCommand.empty()) return false;
    // The reply listener's name rides after the command's NUL, where older readers stop.
    std::string text = m_strCommand;
    if (!replyName.empty()) {
        text += '\0';
        text += replyName;
    }
    vplat::InstanceRecord record;
    record.kind = vplat::InstanceRecordKind::CopyData;
    record.messageName = kQspInstanceCommandName;
    record.data = kQspInstanceCommandName;
    record.data += text;
    record.data += '\0';
    if (m_strCommand.find('\0') != std::string::npos || record.data.size() > vplat::kInstanceMaxData) {
        QspTellError("the command is longer than the running instance takes; it is not handed over");
        return false;
    }
    return vplat::SendInstanceRecord(connection, record);
}

void CQspSIPClientModule::BeginCommandResult() {
    m_bCommandResultTold = false;
    m_bCommandDone = false;
    m_strCommandResult.clear();
}

void CQspSIPClientModule::SetCommandResult(bool done, const std::string& text) {
    m_bCommandResultTold = true;
    m_bCommandDone = done;
    m_strCommandResult = text;
}

bool CQspSIPClientModule::TakeCommandResult(bool* done, std::string* text) {
    if (!m_bCommandResultTold) return false;
    m_bCommandResultTold = false;
    *done = m_bCommandDone;
    *text = m_strCommandResult;
    return true;
}

namespace {

// What a "-do=" start hears back from the running phone.
struct TCommandReply {
    std::mutex lock;
    std::condition_variable arrived;
    bool heard = false;
    bool done = false;
    std::string text;
};

bool OnCommandReply(const vplat::InstanceRecord& record, void* context) {
    auto* reply = static_cast<TCommandReply*>(context);
    const size_t prefix = std::strlen(kQspInstanceCommandReplyName);
    if (record.kind != vplat::InstanceRecordKind::CopyData || record.messageName != kQspInstanceCommandReplyName ||
        record.data.size() <= prefix || record.data.compare(0, prefix, kQspInstanceCommandReplyName) != 0)
        return false;
    std::lock_guard<std::mutex> guard(reply->lock);
    if (reply->heard) return false;
    reply->heard = true;
    reply->done = record.data[prefix] == '1';
    const std::string rest = record.data.substr(prefix + 1);
    reply->text = rest.substr(0, rest.find('\0'));
    reply->arrived.notify_all();
    return true;
}

}  // namespace

int CQspSIPClientModule::HandOverCommand(vplat::InstanceConnection* connection) {
    TCommandReply reply;
    const std::string replyName = kQspCommandReplyListenerPrefix + std::to_string(getpid());
    std::string why;
    vplat::InstanceListener* listener =
        vplat::StartInstanceListener(replyName.c_str(), &OnCommandReply, &reply, geteuid(), &why);
    if (listener == nullptr) {
        QspTellError(("cannot wait for the running phone's answer: " + why).c_str());
        return kQspExitHandOverFailed;
    }
    int code = kQspExitHandOverFailed;
    if (!SendInstanceCommand(connection, replyName)) {
        QspTellError("the running phone did not take the command");
    } else {
        std::unique_lock<std::mutex> guard(reply.lock);
        reply.arrived.wait_for(guard, std::chrono::milliseconds(kQspCommandReplyTimeoutMs),
                               [&] { return reply.heard; });
        if (!reply.heard) {
            QspTellError("the running phone took the command but did not say what it did with it");
        } else if (reply.done) {
            QspTellUser(reply.text.c_str());
            code = kQspExitCommandDone;
        } else {
            QspTellError(("command refused: " + reply.text).c_str());
            code = kQspExitCommandRefused;
        }
    }
    vplat::StopInstanceListener(listener);
    return code;
}

bool CQspSIPClientModule::CreateHiddenWindow() {
    const char* className = GetHiddenWindowClassName();
    if (!vplat::RegisterClass(className, &QspHiddenWindowProc)) return false;
    m_nHiddenWindowAtom = 1;
    m_hHiddenWindow = vplat::CreateWindow(className, className);
    return true;
}

void CQspSIPClientModule::UnregisterHiddenWindowClass() {
    if (!m_nHiddenWindowAtom) return;
    // The window goes first so that the class is free again for a later module in this process.
    if (m_hHiddenWindow) vplat::DestroyWindow(m_hHiddenWindow);
    m_hHiddenWindow = 0;
    vplat::UnregisterClass(GetHiddenWindowClassName());
    m_nHiddenWindowAtom = 0;
}

// The listen addresses and DNS servers the transports use, from the settings just loaded.
bool CQspSIPClientModule::LoadNetworkSettings() {
    bool loaded = CQspNetworkSettings::GetInstance().LoadNetworkSettings();
    CQspNetworkSettings::GetInstance().LogNetworkSettings();
    return loaded;
}

// CreateComponents and DestroyComponents: CQspSIPClientModuleComponents.cpp.

void CQspSIPClientModule::TellStartupSummary() {
    TQspStartupFacts facts;
    facts.settingsFiles = m_LoadedSettingsFiles;
    facts.unknownKeys = m_UnknownSettingsKeys;
    facts.exposedPasswordFiles = m_ExposedPasswordFiles;
    CQspNetworkSettings& network = CQspNetworkSettings::GetInstance();
    CLbIpAddress told, bound, rtp;
    network.GetListenSIPAddress(&told);
    network.GetListenRTTPAddress(&rtp);
    // What the SIP socket is bound to once it listens (a busy port moves on); until then what
    // it is to be bound to. The address peers are told can differ (learned toward a server,
    // or not known yet): a person checking what the phone exposes needs the socket's.
    if (!network.WaitSIPListeningAddress(kSummaryListenWaitMs, &bound)) {
        network.GetSIPBindAddress(&bound);
        bound.SetPort(told.GetPort());
    }
    facts.listenSIP = bound.GetAddressString(true).GetUTF8();
    if (bound.GetAddress() == 0 && told.GetAddress() != 0) {
        told.SetPort(bound.GetPort());
        facts.advertisedSIP = told.GetAddressString(true).GetUTF8();
    }
    facts.listenRTP = rtp.GetAddressString(true).GetUTF8();
    facts.registryStore = vplat::RegStoreFilePath(vplat::HKEY_CURRENT_USER);
    facts.unwritableFolder = QspUnwritableSettingsFolder(facts.registryStore);
    for (const std::string& line : QspStartupSummary(facts)) QspTellUser(line.c_str());
}

bool CQspSIPClientModule::OnInstanceRecord(const vplat::InstanceRecord& record, void* context) {
    auto* module = static_cast<CQspSIPClientModule*>(context);
    if (record.kind == vplat::InstanceRecordKind::CopyData && record.messageName != kQspInstanceMessageName &&
        record.messageName != kQspInstanceCommandName)
        return false;
    auto* stub = new (std::nothrow) CQspInstanceRecordStub(module, record);
    if (!stub) return false;
    vplat::HWND window = vplat::FindWindow(kQspMainWindowClassName);
    // A post that fails (the phone is ending) drops the record; it is taken either way.
    LbPostWorkMessage(window, window ? 0 : module->m_nStartupThreadId, stub, module);
    return true;
}

bool CQspSIPClientModule::ParseArguments(int argc, char** argv, bool* rootRefused, int* exitCode) {
    // Help, version and unknown switches end the start before anything else is looked at.
    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i];
        if (!arg) continue;
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "/?") == 0 ||
            std::strcmp(arg, "-?") == 0) {
            std::fputs(QspHelpText(), stdout);
            std::fflush(stdout);
            *exitCode = 0;
            return false;
        }
        if (std::strcmp(arg, "--version") == 0) {
            std::printf("vantro build %s\n", kQspBuildText);
            std::fflush(stdout);
            *exitCode = 0;
            return false;
        }
        const bool known = StartsWithNoCase(arg, "-m=") || StartsWithNoCase(arg, "-r=") ||
                           StartsWithNoCase(arg, "-do=") || strcasecmp(arg, "-headless") == 0 ||
                           strcasecmp(arg, "-language") == 0;
        if ((arg[0] == '-' || arg[0] == '/') && !known) {
            std::fprintf(stderr, "vantro: unknown switch \"%s\"\n%s", LbEscapeLogText(arg).c_str(), QspHelpText());
            std::fflush(stderr);
            *exitCode = kQspExitUnknownSwitch;
            return false;
        }
    }
    // The words after "-do=" are the command's, as the shell split them: none of them is dialled.
    const TQspStartCommand command = QspGatherStartCommand(argc, argv);
    if (!command.refusal.empty()) {
        QspTellError(command.refusal.c_str());
        *exitCode = kQspExitBadCommandLine;
        return false;
    }
    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i];
        if (!arg) continue;
        if (StartsWithNoCase(arg, "-m=")) {
            m_strInstanceMutexName = arg + 3;
        } else if (StartsWithNoCase(arg, "-r=")) {
            const char* reason = nullptr;
            if (QspCheckRegistryRoot(arg + 3, &reason)) {
                std::memset(g_szRegistryRoot, 0, sizeof(g_szRegistryRoot));
                std::memcpy(g_szRegistryRoot, arg + 3, std::strlen(arg + 3) + 1);
            } else {
                std::string line = std::string("the settings root given with -r= is refused: ") + reason;
                QspTellError(line.c_str());
                *rootRefused = true;
            }
        } else if (StartsWithNoCase(arg, "-do=")) {
            m_strCommand = command.text;
        } else if (strcasecmp(arg, "-headless") == 0) {
            m_bHeadless = 1;
        } else if (strcasecmp(arg, "-language") == 0) {
            m_bLanguageChooser = 1;
        } else if (arg[0] != '-' && !command.given) {
            CLbSafeLock guard(m_SettingsLock);
            if (m_strPendingDialString.IsEmpty()) m_strPendingDialString = arg;
        }
    }
    return true;
}

void CQspSIPClientModule::EndRun() {
    vplat::StopInstanceListener(m_pInstanceListener);
    m_pInstanceListener = nullptr;
    // Work handed over while the loop was ending still runs, so no record is lost or leaked.
    vplat::MSG msg;
    while (vplat::PeekMessage(&msg, 0, 0, true)) LbDispatchWorkMessage(&msg);
    if (m_hInstanceMutex) {
        vplat::CloseNamedMutex(m_hInstanceMutex);
        m_hInstanceMutex = nullptr;
    }
}

int CQspSIPClientModule::RunApplication(int argc, char** argv) {
    int result = -1;
    vplat::EnsureMessageQueue();
    if (g_bErrorSinkLogging) LbErrorSinkNotifyMessage("Vantro SIP client starting...", nullptr, 0);

    bool rootRefused = false;
    int switchExit = 0;
    if (!ParseArguments(argc, argv, &rootRefused, &switchExit)) {
        EndRun();
        return switchExit;
    }
    if (rootRefused) {
        EndRun();
        return -1;
    }
    if (CQspSettingsStore* store = CQspSettingsStore::GetInstance()) store->SetRegistryRoot(g_szRegistryRoot);

    // With a screen the start-up questions (the language, the out-of-date INI file) are asked on
    // it until the components start; headless they keep their presets. Services someone else
    // installed (a test's) stay.
    struct TScreenQuestions {
        std::unique_ptr<CQspWindowUIServices> services;
        void Install(bool headless) {
            if (headless) return;
            services = std::make_unique<CQspWindowUIServices>(QspGetUIServices());
            if (IQspUIServices* before = QspSetUIServices(services.get())) {
                QspSetUIServices(before);
                services.reset();
            }
        }
        void Remove() {
            if (services) QspSetUIServices(nullptr);
            services.reset();
        }
        ~TScreenQuestions() { Remove(); }
    } screenQuestions;
    screenQuestions.Install(IsHeadless());

    QspChooseLanguage(this);
    if (m_bLanguageChooser) {
        EndRun();
        return -1;
    }

    // The holder of the lock listens a moment after taking it, and stops listening a moment
    // before it lets it go: a start that falls in either gap tries again for a while, so it
    // neither loses its dial string nor ends while no instance is left running.
    const uint64_t handOverDeadline = vplat::MonotonicMs() + kConnectTimeoutMs;
    bool waitTold = false;
    for (;;) {
        bool alreadyRunning = false;
        m_hSingleInstance = vplat::CreateNamedMutex(kQspInstanceMutexName, &alreadyRunning);
        if (!alreadyRunning) {
            if (m_strCommand.empty()) break;
            // A command is for a phone already running; this start does not become one.
            QspTellError("no running instance to take the command");
            vplat::CloseNamedMutex(m_hSingleInstance);
            m_hSingleInstance = nullptr;
            EndRun();
            return kQspExitNoInstanceForCommand;
        }
        // Another instance runs: raise it and hand it the dial string; without a listener, end silently.
        vplat::InstanceConnection* connection =
            vplat::ConnectToRunningInstance(kQspMainWindowClassName, kConnectTimeoutMs);
        if (connection || vplat::MonotonicMs() >= handOverDeadline) {
            bool handedOver = false;
            // A start with a command dials nothing, whatever else it carries.
            const bool dialing = m_strCommand.empty() && !m_strPendingDialString.IsEmpty();
            if (connection) {
                vplat::InstanceRecord show;
                show.kind = vplat::InstanceRecordKind::Show;
                // A start that only carries a command leaves the window where it is.
                bool showing = dialing || m_strCommand.empty();
                handedOver = (!showing || vplat::SendInstanceRecord(connection, show)) &&
                             (!dialing || SendInstanceMessage(connection));
                if (handedOver && !m_strCommand.empty()) {
                    // The command's own outcome is this start's exit code.
                    const int code = HandOverCommand(connection);
                    vplat::CloseInstanceConnection(connection);
                    EndRun();
                    return code;
                }
                vplat::CloseInstanceConnection(connection);
            }
            EndRun();
            if (handedOver) {
                // A person who started the phone again learns where the start went.
                QspTellUser(dialing ? "the phone is already running: the number was handed to it"
                                    : "the phone is already running: it was asked to come to the front");
                return -1;
            }
            QspTellError("another instance is running, but it did not take what this start handed over");
            return kQspExitHandOverFailed;
        }
        if (!waitTold) {
            QspTellError("another instance holds the instance lock but does not answer yet; waiting for it");
            waitTold = true;
        }
        vplat::CloseNamedMutex(m_hSingleInstance);
        m_hSingleInstance = nullptr;
        vplat::Sleep(kHandOverRetryMs);
    }
    std::string why = "the runtime directory is not usable";
    if (vplat::NamedMutexIsOwned(m_hSingleInstance))
        m_pInstanceListener =
            vplat::StartInstanceListener(kQspMainWindowClassName, &OnInstanceRecord, this, geteuid(), &why);
    if (!m_pInstanceListener) QspTellError(("cannot keep to a single instance: " + why).c_str());

    bool settingsLoaded = CheckLocalIniFile();
    if (IsQuitRequested()) {
        // Told to stop while loading: nothing has been created yet, so this is a clean end.
        QspLogLine("stopped during start-up");
        EndRun();
        return 0;
    }
    screenQuestions.Remove();
    if (settingsLoaded && LoadNetworkSettings()) {
        CreateHiddenWindow();
        // The modules may register before the summary is told: their lines follow it.
        QspHoldOtherUserLines();
        const bool created = CreateComponents();
        if (!created) QspReleaseOtherUserLines();
        if (created) {
            QspLogLine("started");
            TellStartupSummary();
            QspReleaseOtherUserLines();
            vplat::MSG msg;
            while (vplat::GetMessage(&msg, 0, 0) > 0) {
                if (!LbDispatchWorkMessage(&msg)) vplat::DispatchMessage(&msg);
            }
            result = 0;
            DestroyComponents();
        }
        UnregisterHiddenWindowClass();
    }
    EndRun();
    return result;
}
