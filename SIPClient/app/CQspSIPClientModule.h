#pragma once
// The application module: reads the command line, keeps to one running instance per user,
// attaches the library modules, builds the components and pumps the start-up thread's
// message loop until it is told to quit.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "Lb/LbNet/CLbConnectionServer.h"
#include "Lb/LbUtils/CLbLock.h"
#include "Lb/LbUtils/CLbModuleBase.h"
#include "Lb/LbUtils/CLbString.h"
#include "Lb/LbUtils/CLbTimer.h"
#include "Lb/LbUtils/ILbTimerSink.h"
#include "SIPClient/app/settings/CQspSettingsStore.h"
#include "SIPClient/app/interfaces/CLbModuleGlue.h"
#include "SIPClient/app/interfaces/CLbProxyILbTimerSink.h"
// The log lines every component writes; included here too for the units that know only this header.
#include "SIPClient/app/logging/QspLog.h"
#include "SIPClient/app/program/IQspProgram.h"
#include "SIPClient/app/program/QspInstanceRecords.h"
#include "SIPClient/app/program/QspProgramNames.h"
#include "platform/MessageQueue.h"
#include "platform/PlatformTypes.h"
#include "platform/SingleInstance.h"

// Fixed names of the single-instance rule.
constexpr const char* kQspInstanceMutexName = "QspSIPClientF0446FF90C2C4f479BADDD7B959E0E55";
// How long a "-do=" start waits for the running phone's answer.
constexpr uint32_t kQspCommandReplyTimeoutMs = 5000;
constexpr const char* kQspErrorSinkRegistryKey = "SOFTWARE\\Dialbeck\\Vantro\\ErrorSink";
constexpr const char* kQspDefaultRegistryRoot = "SOFTWARE\\Dialbeck\\Vantro";
constexpr int kQspRegistryRootSize = 780;  // bytes, NUL included
// The local INI file beside the program.
constexpr const char* kQspLocalIniFileName = "DialbeckVantro.ini";
// Exit code of a second start whose hand-over the running instance did not take (a successful
// hand-over ends with -1, as every start that does not run the phone).
constexpr int kQspExitHandOverFailed = 2;
// Exit code of a start with a call-control command ("-do=") that found no running instance.
constexpr int kQspExitNoInstanceForCommand = 3;
// Exit codes of a "-do=" start: the running phone carried the command out, or refused it.
constexpr int kQspExitCommandDone = 0;
constexpr int kQspExitCommandRefused = 1;
// Exit code of a start with a switch the program does not know (after the help text).
constexpr int kQspExitUnknownSwitch = 2;
// Exit code of a start whose words make no command (a word before "-do=", two commands).
constexpr int kQspExitBadCommandLine = 2;

class CLbLifeTime;

class CQspSIPClientModule : public CLbModuleBase, public ILbTimerSink, public IQspProgram {
public:
    // The nine components, in their order of creation.
    enum EQspComponent : int {
        kSIPProtocol,
        kCodecManager,
        kSIPUI,
        kAudioManager,
        kHTTPCalls,
        kRTPManager,
        kUSB,
        kBurrows,
        kHollo,
        kComponentCount
    };
    // Makes one component and runs its member initialisation; null when it cannot be made.
    using PFNQspCreateComponent = CLbLifeTime* (*)();

    // One library module of the attach walk: made, then registered with its singleton setter.
    struct STQspLibraryModuleStage {
        CLbModuleBase* (*create)();
        void (*setInstance)(CLbModuleBase* module);
    };
    static constexpr int kLibraryModuleCount = 3;

    CQspSIPClientModule();
    ~CQspSIPClientModule() override;

    LB_FORWARD_REFERENCE(CLbModuleBase)
    // The module's timer sink has nothing to do.
    int32_t NotifyTimeEvent(uint32_t, uint32_t) override { return 0; }

    // Overridden module operations.
    using CLbModuleBase::Run;
    int Run(int argc, char** argv) override { return RunApplication(argc, argv); }
    void Done() override {}
    void Idle() override {}
    void ThreadDetach() override {}
    const char* GetErrorSinkRegistryKey() const override { return kQspErrorSinkRegistryKey; }
    bool AttachNotify(bool attach, bool second) override { return AttachLibraryModules(attach, second); }
    // Operations of its own.
    virtual const char* GetHiddenWindowClassName() const { return kQspHiddenWindowClassName; }
    virtual bool RequestQuit() { return PostQuit(); }

    int RunApplication(int argc, char** argv);
    bool AttachLibraryModules(bool attach, bool second);

    // Ends the message loop of the start-up thread; callable from any thread. Asked during
    // start-up, it also ends the web request in progress and the start ends with exit code 0.
    bool PostQuit() override;
    bool IsQuitRequested() const { return m_bQuitRequested.load(); }
    // Asks the running phone to close as its user would: calls in progress end, the accounts
    // unregister, and the UI posts the quit once the SIP module reports its shutdown. Callable
    // from any thread; false when there is no main window to ask yet (the caller quits then).
    bool RequestClose();
    bool IsCloseRequested() const override { return m_bCloseRequested.load(); }
    // The dial string handed over at start or by a later start; emptied by the taking.
    CLbString TakePendingDialString() override;
    void SetPendingDialString(const char* dialString);
    bool CreateInstanceMutex();
    // Hands the pending dial string to the running instance and empties it.
    bool SendInstanceMessage(vplat::InstanceConnection* connection);
    // Hands the call-control command of this start ("-do=") to the running instance, naming
    // `replyName` (may be empty) as where its answer goes.
    bool SendInstanceCommand(vplat::InstanceConnection* connection, const std::string& replyName = std::string());
    // The outcome of the call-control command being carried out, told by the UI as it acts
    // (on the UI thread); read back by whoever handed the command in, to answer its sender.
    void SetCommandResult(bool done, const std::string& text) override;
    void BeginCommandResult();
    // False when nothing was told since BeginCommandResult.
    bool TakeCommandResult(bool* done, std::string* text);
    bool CreateHiddenWindow();
    void UnregisterHiddenWindowClass();
    void SetRegistryRoot();

    // Start-up steps built elsewhere; each reports whether the start may go on.
    // The start-up settings load: the four INI layers, the check of the local INI file against
    // this build, the registry clean and then the migration. False: the program must stop.
    bool CheckLocalIniFile();
    // Moves registry values of older builds to their present names (once per build). True when
    // values came over from the system store.
    bool UpgradeRegistry();
    // Empties the program's key in the user's store, keeping the language choice, after copying
    // the store beside itself; false (nothing removed) when the copy cannot be made.
    bool CleanRegistry() override;
    // Loads the INI layer of `stage` and every later one (0 built-in text, 1 local file,
    // 2 language file, 3 provisioning text); 0 loads all four afresh.
    void LoadSettingsStage(int stage);
    // The directory of the program file (library path form, "\" separators).
    CLbString GetProgramDirectory() const override;
    // The user's own local INI file, "$XDG_CONFIG_HOME/vantro/DialbeckVantro.ini"; empty
    // when the user has no configuration folder.
    static std::string UserIniFilePath();
    // The local INI files the last load read, and the [general] keys in them it does not know.
    const std::vector<std::string>& GetLoadedSettingsFiles() const { return m_LoadedSettingsFiles; }
    const std::vector<std::string>& GetUnknownSettingsKeys() const { return m_UnknownSettingsKeys; }
    // Tells the person at the terminal what this start set up (settings, listen addresses,
    // accounts) once the phone runs.
    void TellStartupSummary();
    // Stands in for the program's directory when the program runs from elsewhere (tests);
    // empty returns to the program file's own directory.
    void SetProgramDirectory(const CLbString& directory) { m_strProgramDirectory = directory; }
    bool LoadNetworkSettings() override;
    bool CreateComponents();
    void DestroyComponents();
    // The component makers, one per EQspComponent; the program gives its own at start.
    void SetComponentFactory(const PFNQspCreateComponent* factory) { m_pComponentFactory = factory; }
    CLbLifeTime* GetComponent(int index) const;
    vplat::HWND GetRegistrarWindow() const { return m_hRegistrarWindow; }
    CLbConnectionServer& GetConnectionServer() override { return m_ConnectionServer; }

    bool IsHeadless() const override { return m_bHeadless != 0; }
    void SetHeadless(bool headless) override { m_bHeadless = headless ? 1 : 0; }
    bool IsLanguageChooserRequested() const { return m_bLanguageChooser != 0; }
    // The call-control command ("-do=" and the words after it) this start hands over; empty: none.
    const std::string& GetCommand() const { return m_strCommand; }
    CLbString GetInstanceMutexName() const { return m_strInstanceMutexName; }
    uint32_t GetStartupThreadId() const { return m_nStartupThreadId; }
    vplat::HWND GetHiddenWindow() const { return m_hHiddenWindow; }
    CLbModuleBase* GetLibraryModule(int stage) const;
    // The attach walk's stages (the three library modules unless a test gives others).
    void SetLibraryModuleStages(const STQspLibraryModuleStage* stages) { m_pLibraryStages = stages; }

    // Called on the instance listener's thread with what another start handed over: carried to
    // the main window's thread, or to the start-up thread while there is no main window.
    // False when the record is not one of ours or cannot be carried.
    static bool OnInstanceRecord(const vplat::InstanceRecord& record, void* context);

    static const STLbErrorTableEntry s_EmptyErrorTable[];

private:
    // False with *exitCode set when the switches end the start here (help, version, unknown).
    bool ParseArguments(int argc, char** argv, bool* rootRefused, int* exitCode);
    // Hands the command to the running phone and waits (bounded) for its answer; the exit code.
    int HandOverCommand(vplat::InstanceConnection* connection);
    void EndRun();
    // Undoes a creation that stopped part way: nothing of it may outlive the run.
    void AbandonComponents();

    ILbRegisterProxyDeclare* m_pRegisterList = nullptr;
    LB_MODULE_INTERFACE(ILbTimerSink, &m_pRegisterList, nullptr)
    CLbLock m_Lock;
    CLbLock m_SettingsLock;  // guards the settings store and the pending dial string
    uint32_t m_nStartupThreadId;
    std::atomic<bool> m_bQuitRequested{false};
    std::atomic<bool> m_bCloseRequested{false};
    uint8_t m_bHeadless;
    uint8_t m_bLanguageChooser;
    vplat::HWND m_hHiddenWindow;
    uint16_t m_nHiddenWindowAtom;
    vplat::HWND m_hMainWindow;
    CLbString m_strInstanceMutexName;
    vplat::NamedMutex* m_hInstanceMutex;   // the "-m=" mutex
    vplat::NamedMutex* m_hSingleInstance;  // held while this instance runs
    vplat::InstanceListener* m_pInstanceListener;
    CLbString m_strPendingDialString;
    std::string m_strCommand;  // "-do=" of this start: only handed to a running instance
    // The answer to the command the UI is carrying out (UI thread only).
    bool m_bCommandResultTold = false;
    bool m_bCommandDone = false;
    std::string m_strCommandResult;
    CLbString m_strProgramDirectory;  // empty: the program file's directory
    std::vector<std::string> m_LoadedSettingsFiles;
    std::vector<std::string> m_UnknownSettingsKeys;
    std::vector<std::string> m_ExposedPasswordFiles;
    CQspSettingsStore m_SettingsStore;  // the process's store unless one was installed before
    CLbModuleBase* m_pLibraryModules[kLibraryModuleCount];
    const STQspLibraryModuleStage* m_pLibraryStages;
    // Composition of the components.
    CLbLifeTime* m_pComponents[kComponentCount] = {};  // one reference each
    CLbTimer::CLbTimerThread* m_pTimerThread = nullptr;
    vplat::HWND m_hRegistrarWindow = 0;
    CLbConnectionServer m_ConnectionServer{5003};
    const PFNQspCreateComponent* m_pComponentFactory = nullptr;
};

// The program module; setting it installs it as the running program (QspGetProgram) too.
CQspSIPClientModule* QspGetSIPClientModule();
void QspSetSIPClientModule(CQspSIPClientModule* module);
// The settings root under the user's registry store.
const char* QspGetRegistryRoot();
// A "-r=" value must name a key inside the program's own store: relative, no "..", and it must
// fit the root field. False with a reason otherwise.
bool QspCheckRegistryRoot(const char* value, const char** reason);

// The help text of the program: its switches and the "-do=" commands.
const char* QspHelpText();
