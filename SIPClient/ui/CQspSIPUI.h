#pragma once
// The user-interface module: one object on the registrar queue thread that owns every window of
// the program and every piece of UI state (the call lines as the user sees them, dialled
// numbers, hook state, status text). It hears the other modules through IQspSIPUI and the timer
// through ILbTimerSink, and speaks to them only through their proxies, chiefly IQspSIPProtocol.
// Without a display (headless) the main window lives on the null display and a person follows
// the phone in the log: line states, registrations, and the outcome of "-do=" commands.
#include <cstdint>

#include <map>
#include <mutex>
#include <vector>
#include <string>

#include "Lb/LbUtils/CLbLifeTime.h"
#include "Lb/LbUtils/CLbParkingTick.h"
#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspSIPUI.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspSMSManagerSink.h"
#include "SIPClient/app/interfaces/CLbModuleGlue.h"
#include "SIPClient/app/interfaces/CLbProxyILbLifeTime.h"
#include "SIPClient/app/interfaces/CLbProxyILbTimerSink.h"
#include "SIPClient/app/interfaces/IQspAudioManager.h"
#include "SIPClient/app/interfaces/IQspBurrows.h"
#include "SIPClient/app/interfaces/IQspHTTPCalls.h"
#include "SIPClient/app/interfaces/IQspHollo.h"
#include "SIPClient/app/interfaces/IQspRTPManager.h"
#include "SIPClient/app/interfaces/IQspSIPProtocol.h"
#include "SIPClient/app/interfaces/IQspUSB.h"
#include "SIPClient/app/settings/QspIniText.h"
#include "SIPClient/ui/commands/CQspElementCommands.h"
#include "SIPClient/ui/commands/IQspUIHost.h"
#include "SIPClient/ui/dialogwire/CQspDialogHosts.h"
#include "SIPClient/ui/headless/CQspHeadlessFace.h"
#include "SIPClient/ui/input/CQspInputDispatch.h"
#include "SIPClient/ui/lines/CQspCallLines.h"
#include "SIPClient/ui/lines/IQspUIElementStateSink.h"
#include "SIPClient/ui/lists/CQspCallLists.h"
#include "SIPClient/ui/menuwire/CQspMenuHosts.h"
#include "SIPClient/ui/menuwire/IQspMenuOwner.h"
#include "SIPClient/ui/window/CQspAccountRecords.h"
#include "SIPClient/ui/window/CQspMainFrame.h"
#include "SIPClient/ui/window/CQspSkinElementStates.h"
#include "SIPClient/ui/window/IQspMainWindowHost.h"
#include "SIPClient/ui/window/QspWindowDispatch.h"
#include "platform/PlatformTypes.h"

class CQspSIPUI : public CLbLifeTime,
                  public ILbTimerSink,
                  public CLbIgnoringIQspSIPUI,
                  public CLbIgnoringIQspSMSManagerSink,
                  public IQspWindowObject,
                  private IQspUIHost,
                  private IQspMainWindowHost,
                  private IQspMenuOwner {
public:
    using TLineInfo = CQspCallLines::TLineInfo;

    // The tick of the UI thread.
    static constexpr uint64_t kTickMs = 450;

    CQspSIPUI();
    ~CQspSIPUI() override;

    LB_FORWARD_REFERENCE(CLbLifeTime)

    // Stage 1 finds the seven peers; stage 2 reads the settings, creates the windows and
    // starts the tick.
    int32_t Init(uint32_t stage) override;
    // Stage 5 saves what is kept, closes the windows, stops the tick and lets the peers go.
    int32_t Done(uint32_t stage) override;
    int32_t NotifyTimeEvent(uint32_t id, uint32_t event) override;

    // Line and status notifications.
    int32_t NotifyLineState(uint32_t line, uint32_t proxyId, uint32_t state, bool popUp) override;
    int32_t NotifyLineMessage(uint32_t line, uint32_t code, const char* message) override;
    int32_t NotifyLineHungUp(uint32_t line) override;
    int32_t NotifyRequestLineSelect(uint32_t line, bool flag) override;
    int32_t NotifyLineCallerID(uint32_t line, const char* name, const char* number, const char* address) override;
    int32_t NotifyUsingCodec(uint32_t line, uint32_t codec) override;
    int32_t NotifyAddDiagnosticInformation(const char* information) override;
    int32_t NotifyProtocolShutdownOk() override;
    int32_t NotifyRegister(uint32_t state) override;
    int32_t NotifyRegisterForProxyID(uint32_t proxyId, uint32_t state) override;
    int32_t NotifyBurrows(uint32_t state) override;
    int32_t NotifyLevels(uint32_t speakerLevel, uint32_t microphoneLevel) override;
    int32_t NotifyEnableConferencing(bool on) override;
    int32_t NotifyEnableConferencingForLine(uint32_t line, bool on) override;
    int32_t NotifySecureMode(uint32_t line, uint32_t mode, const char* text, const char* value) override;
    int32_t NotifyAudioState(uint32_t state) override;
    int32_t NotifyNATMode(bool discovering, uint32_t firewallType) override;
    int32_t NotifyOffHook() override;
    int32_t NotifyOnHook() override;
    int32_t NotifyCallRequested(uint32_t line, uint32_t proxyId, const char* target, const char* callId) override;
    int32_t NotifyReloadSettings() override;
    // Settings commands of a balance answer act only when it came over https.
    int32_t NotifyBalanceUpdated(const char* text) override;
    int32_t NotifyReloadSettingsByType(uint32_t type) override;
    int32_t NotifyRequestShowHeadless(bool headless) override;
    int32_t NotifyMenuLoaded() override;
    int32_t NotifyCalibrateAudioComplete(uint32_t value) override;
    int32_t NotifyRingTone(GUID id, const char* ringTone) override;
    // The text-message icons: more messages waiting (59), and voice (60), fax (61) and e-mail (62)
    // waiting by kind 1-3.
    int32_t OnMoreMessagesToDeliver(bool more) override;
    int32_t OnMessageWaitingIndication(uint32_t kind, bool flag) override;
    int32_t NotifyMWIInformation(uint32_t proxyId, uint32_t newCount, uint32_t oldCount, bool urgent,
                                 uint32_t urgentNew, uint32_t urgentOld) override;
    // The SIP module waits on these dialogs: it hears when they closed (or were not shown).
    int32_t NotifyRequestAudioTuningWizard() override;
    int32_t NotifyRequestCustomLoginDialog() override;
    // The other dialogs and the message window, and the answers they wait for.
    int32_t NotifyRequestSettingsDialog() override;
    int32_t NotifyRequestProvisioningDialog() override;
    int32_t NotifyMessagesAvailable(const char* text, bool front) override;
    int32_t NotifyProvisioningIniData(const char* data) override;
    int32_t NotifyProvisioningSecurityJPG(const void* image, uint8_t* pixels) override;
    int32_t NotifyProvisioningAccountCreated(const char* result, bool awaited) override;
    int32_t NotifyCustomLoginFailed(uint32_t server) override;
    int32_t NotifyMicrophoneTestState(bool recording) override;

    // A copy of the diagnostics log (read by tests from other threads).
    CLbString GetDiagnosticsText() const;

    // Dials a text on the lowest free line (the command line's number once registered, a
    // number handed over by a later start); what cannot be dialled is told in the log.
    void DialNumber(const char* text);
    // A call-control command of a headless user (hold, resume, answer, hangup, mute, unmute,
    // dtmf, transfer); the outcome (what was done, or why not) is logged and told to the
    // application module, which answers the start that sent the command.
    void RunCommand(const char* text);
    // Raises the main window; hides every window (the tray icon keeps the program reachable).
    void BringToTop();
    // While the main window waits on a modal window: that window keeps (or gets) the keyboard.
    void FocusModalWindow();
    void HideAll() override;
    vplat::HWND GetMainWindow() const override { return m_hMainWindow; }
    bool IsOwnWindow(vplat::HWND window) const override;
    const CLbString& GetWindowClassName() const { return m_strWindowClassName; }

    // IQspWindowObject: the main window's messages (kind 1); the windows hold a reference.
    intptr_t OnWindowMessage(uint32_t kind, TQspWindowMessage& message) override;
    void AddWindowReference() override { Reference(); }
    void ReleaseWindowReference() override;

    // Pressed elements, repaint requests and the slots that press elements from outside go to
    // the element commands.
    int32_t NotifyUIEvent(uint32_t elementId, uint32_t value) override;
    int32_t NotifyDialIfCanDial(bool flag) override;
    int32_t NotifyAllowTones(bool allow) override;
    int32_t NotifyActivateMenuIfNotActive() override;
    int32_t NotifyVirtualKeyDown(uint32_t key, uint32_t flags, bool toMenu) override;
    int32_t NotifyVirtualKeyUp(uint32_t key, uint32_t flags, bool toMenu) override;
    const CQspCallLines& GetLines() const { return m_lines; }

    // Shows or hides a text-message icon (58-62 only; false for other ids or without it).
    bool SetTextMessageIconVisible(uint32_t elementId, bool visible);
    CQspAccountRecords& AccountRecords() { return m_accounts; }
    const CLbString& GetBalanceText() const { return m_strBalance; }
    CQspMainFrame& MainFrame() { return m_frame; }
    CQspDialogHosts& Dialogs() { return m_dialogs; }
    // The tick's timer id (a test without the timer service ticks the UI with it).
    uint32_t GetTickTimerId() const { return m_tick.GetTickId(); }
    bool IsTickParked() const { return m_tick.IsParked(); }
    // Milliseconds until the tick next has something to do: 0 = now, UINT64_MAX = not before
    // new work comes in.
    uint64_t TickDueIn(uint64_t now);
    // The menu window, the root menu, the lists and the diagnostics window.
    CQspMenuHosts& Menu() { return m_menu; }

private:
    LB_MODULE_INTERFACE(ILbLifeTime, GetRegisterListHead(), nullptr)
    LB_MODULE_INTERFACE(ILbTimerSink, GetRegisterListHead(), nullptr)
    LB_MODULE_INTERFACE(IQspSMSManagerSink, GetRegisterListHead(), nullptr)
    LB_MODULE_INTERFACE(IQspSIPUI, GetRegisterListHead(), kModuleGUIDText_CQspSIPUI)

    void LoadUISettings();

    // IQspUIHost
    void RepaintMainWindow(bool force) override;
    void RepaintOtherWindow(vplat::HWND window, bool force) override;
    // Also the main window's (IQspMainWindowHost), for the repaint it defers.
    void AddOneShotTimer(uint32_t ms) override;
    bool IsModal() const override { return m_frame.IsModal(); }
    // Its end lets a login the SIP module asked for meanwhile show.
    void SetModal(bool modal) override;
    bool IsClosing() const override { return m_bClosing; }
    IQspSIPUI* GetSelf() override { return this; }
    void MinimizeMainWindow() override;
    bool HasTray() override;
    void OpenURL(const CLbString& url) override;
    void CloseCurrentDialog() override;
    CQspProxyInfo* GetAccountRecord(int32_t index) override { return m_accounts.Get(index, true); }

    // IQspMenuOwner (the rest is answered by the IQspUIHost and IQspMainWindowHost methods)
    bool MinimiseButtonHides() const override { return m_bMinimizeButtonHides; }
    bool AlternativeColours() const override { return m_frame.Skin().alternativeColour; }
    bool IsMenuElementLatched() const override;
    void ReleaseMenuElements() override;
    void ReloadSettingsByType(uint32_t type) override { NotifyReloadSettingsByType(type); }
    bool CreateProvisioningAccount(const CLbString& url) override;
    void RequestSettingsDialog() override { NotifyRequestSettingsDialog(); }
    void PostMenuLoaded() override;
    // The log the diagnostics window keeps, copied for readers on other threads.
    void CopyDiagnosticsText();

    // IQspMainWindowHost
    IQspUIElementSink* ElementSink() override { return &m_commands; }
    CQspCallLines& Lines() override { return m_lines; }
    CLbString BalanceText() const override { return m_strBalance; }
    CLbString PhoneBookName(uint32_t proxyId, const CLbString& address) const override {
        return m_callLists.PhoneBookName(proxyId, address);
    }
    CLbString FirstAccountUserName() override { return m_accounts.FirstUserName(); }
    uint32_t InactiveGreyness() const override { return m_nInactiveGreyness; }
    bool IsHeadless() const override;
    vplat::HWND HiddenWindow() const override;
    bool IsStopRequested() const override;
    bool OnCopyData(intptr_t record) override;
    void OnSkinLoaded() override;
    void RepaintAll() { m_commands.RequestRepaint(m_hMainWindow, true); }
    // Reads the account records again and tells what became unusable. Every change of the
    // accounts comes here (a settings reload, the menu, a dialog, provisioning): the received
    // calls, the phone's own number and the dial accounts read these records.
    void ReloadAccounts();
    // Tells once, per account, why a configured account places no calls ("account 1: no domain").
    void ReportUnusableAccounts();
    void SaveLevels();
    void CheckExitCompletion(uint64_t now);
    void ParkTickIfIdle(uint64_t now);
    static void OnWindowActivity(void* context);
    // Ends a command: `done` with what was done, or refused with the reason.
    void CommandOutcome(bool done, const std::string& text);
    uint32_t VisibleLines() const { return static_cast<uint32_t>(m_lines.GetTotalLines()); }
    // Appends one entry; the oldest text goes when the log grows past the trim threshold.
    void AddDiagnostics(const CLbString& text);

    // The seven peers, in this order; null until Init stage 1 and where none is registered.
    IQspSIPProtocol* m_pSIPProtocol = nullptr;
    IQspHTTPCalls* m_pHTTPCalls = nullptr;
    IQspAudioManager* m_pAudioManager = nullptr;
    IQspUSB* m_pUSB = nullptr;
    IQspRTPManager* m_pRTPManager = nullptr;
    IQspBurrows* m_pBurrows = nullptr;
    IQspHollo* m_pHollo = nullptr;

    bool m_bClosing = false;
    bool m_bQuitPosted = false;
    CLbString m_strWindowClassName;
    CLbParkingTick m_tick{kTickMs};         // stopped while nothing needs it
    std::vector<uint32_t> m_oneShotTimers;  // pending, removed at Done
    vplat::HWND m_hMainWindow = 0;
    bool m_bSkipNextPopToTop = true;  // until the skin is loaded
    bool m_bMinimizeButtonHides = false;
    bool m_bHideButtonExits = false;
    std::string m_strAccountsTold[kQspDialAccountCount];

    // The main window with its skin; the lines change the skin's elements.
    CQspMainFrame m_frame;
    CQspSkinElementStates m_elementStates;
    CQspCallLines m_lines;
    CQspElementCommands m_commands;
    CQspInputDispatch m_input;
    CQspCallLists m_callLists;
    CQspAccountRecords m_accounts;
    CQspMenuHosts m_menu{*this, *this, m_lines, m_callLists, m_accounts};
    std::vector<uint32_t> m_codecElements;  // element id by codec index
    CLbString m_strBalance;
    uint32_t m_nInactiveGreyness = 0;
    bool m_bDestroying = false;
    CQspHeadlessFace m_headless;
    int32_t m_nHeldLine = -1;  // the line the last "hold" put on hold
    // The dialogs and the message window (after the frame and the commands it borrows).
    CQspDialogHosts m_dialogs;

    mutable std::mutex m_diagnosticsLock;
    CLbString m_strDiagnostics;                    // a copy of the diagnostics window's log
    uint32_t m_nDiagnosticsRevision = UINT32_MAX;  // of the window's text when last copied (UI thread)
};
