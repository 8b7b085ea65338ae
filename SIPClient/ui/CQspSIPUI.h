#pragma once
// The user-interface component: owns the main window and every other window of the program,
// on the registrar queue thread. Its peers are reached through their proxies.
#include <cstdint>

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "Lb/LbUtils/CLbLifeTime.h"
#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/app/interfaces/CLbIgnoringInterfaces.h"
#include "SIPClient/app/interfaces/CLbModuleGlue.h"
#include "SIPClient/app/interfaces/CLbProxyILbLifeTime.h"
#include "SIPClient/app/interfaces/CLbProxyILbTimerSink.h"
#include "platform/PlatformTypes.h"

class CQspSIPUI : public CLbLifeTime,
                  public ILbTimerSink,
                  public CLbIgnoringIQspSIPUI,
                  public CLbIgnoringIQspSMSManagerSink {
public:
    // Registration state that NotifyRegister reports once an account is registered.
    static constexpr uint32_t kRegistered = 2;

    CQspSIPUI();
    ~CQspSIPUI() override;

    LB_FORWARD_REFERENCE(CLbLifeTime)

    int32_t Init(uint32_t stage) override;
    int32_t Done(uint32_t stage) override;
    int32_t NotifyTimeEvent(uint32_t id, uint32_t event) override;

    int32_t NotifyRegister(uint32_t state) override;

    // Stand-in until the real UI module: what the SIP module tells the UI is recorded in the
    // diagnostics log, and the requests it waits on are answered at once (the wizard and the
    // custom login dialog report done, a line-select request is echoed back as the user's).
    int32_t NotifyLineState(uint32_t line, uint32_t proxyId, uint32_t state, bool ring) override;
    int32_t NotifyLineMessage(uint32_t line, uint32_t kind, const char* message) override;
    int32_t NotifyLineHungUp(uint32_t line) override;
    int32_t NotifyRequestLineSelect(uint32_t line, bool flag) override;
    int32_t NotifyLineCallerID(uint32_t line, const char* name, const char* number, const char* callId) override;
    int32_t NotifyUsingCodec(uint32_t line, uint32_t codec) override;
    int32_t NotifyRequestAudioTuningWizard() override;
    int32_t NotifyRequestCustomLoginDialog() override;
    int32_t NotifyAddDiagnosticInformation(const char* information) override;
    int32_t NotifyProtocolShutdownOk() override;
    int32_t NotifyRegisterForProxyID(uint32_t proxyId, uint32_t state) override;
    int32_t NotifyEnableConferencing(bool on) override;
    int32_t NotifyEnableConferencingForLine(uint32_t line, bool on) override;
    int32_t NotifySecureMode(uint32_t line, uint32_t mode, const char* text, const char* value) override;
    int32_t NotifyNATMode(bool discovering, uint32_t firewallType) override;
    int32_t NotifyCallRequested(uint32_t line, uint32_t proxyId, const char* target, const char* callId) override;
    int32_t NotifyMWIInformation(uint32_t proxyId, uint32_t newCount, uint32_t oldCount, bool urgent,
                                 uint32_t urgentNew, uint32_t urgentOld) override;

    // A copy of the diagnostics log (read by tests from other threads).
    CLbString GetDiagnosticsText() const;

    // Places a call to the dial string on the lowest free line through the first usable
    // account; nothing for an empty one.
    void Dial(const char* dialString);
    // A call-control command of a headless user (hold, resume, answer, hangup, mute, unmute,
    // dtmf, transfer); the outcome (what was done, or why not) is logged and told to the
    // application module, which answers the start that sent the command.
    void RunCommand(const char* text);
    // The exit command: every live line is hung up and the SIP module told the application
    // closes; its shutdown report then ends the program.
    void Exit();
    vplat::HWND GetMainWindow() const { return m_hMainWindow; }

private:
    LB_MODULE_INTERFACE(ILbLifeTime, GetRegisterListHead(), nullptr)
    LB_MODULE_INTERFACE(ILbTimerSink, GetRegisterListHead(), nullptr)
    LB_MODULE_INTERFACE(IQspSMSManagerSink, GetRegisterListHead(), nullptr)
    LB_MODULE_INTERFACE(IQspSIPUI, GetRegisterListHead(), kModuleGUIDText_CQspSIPUI)

    IQspSIPProtocol* m_pSIPProtocol = nullptr;
    IQspHTTPCalls* m_pHTTPCalls = nullptr;
    IQspAudioManager* m_pAudioManager = nullptr;
    IQspUSB* m_pUSB = nullptr;
    IQspRTPManager* m_pRTPManager = nullptr;
    IQspBurrows* m_pBurrows = nullptr;
    IQspHollo* m_pHollo = nullptr;

    vplat::HWND m_hMainWindow = 0;
    std::set<uint32_t> m_liveLines;   // lines with a state shown and not hung up yet
    uint32_t m_nSelectedLine = 0;     // as this component last selected it; 0 for none
    uint32_t m_nHeldLine = 0;         // the line the last "hold" put on hold
    bool m_bExitRequested = false;
    bool m_bQuitPosted = false;

    // What a headless user follows the lines and accounts by (the window's texts).
    struct TLineView {
        uint32_t state = 0;
        std::string peer;
        uint64_t connectMs = 0;   // when the call first connected; 0 before
        uint64_t endMs = 0;
        std::string told;         // the last line told, not told twice running
    };
    std::map<uint32_t, TLineView> m_lineViews;
    std::map<uint32_t, uint32_t> m_registrationStates;   // proxy id -> last state told
    std::string m_strLastRegisterAnswer;                  // "401 Unauthorized"
    uint32_t m_nOverallRegistrationTold = 0;
    bool m_bDiagnosticsReceived = false;                  // the next text is a received message
    uint32_t VisibleLines() const;
    uint64_t CallTime(const TLineView& view) const;
    void TellLine(uint32_t line, const std::string& what);
    // Ends a command: `done` with what was done, or refused with the reason.
    void CommandOutcome(bool done, const std::string& text);

    // Appends one entry; the oldest text goes when the log grows past the trim threshold.
    void AddDiagnostics(const CLbString& text);
    mutable std::mutex m_diagnosticsLock;
    CLbString m_strDiagnostics;
    uint32_t m_nTrimDiagnosticsAt = 50000;
    uint32_t m_nDiagnosticsAfterTrim = 10000;
};
