#pragma once
// The UI module's own record of each call line, apart from the SIP module's state machine:
// what the user typed on it, the text to show, caller details, call times, the codec in use,
// conference, secure-call and transfer marks. It holds the records (insertion order is the
// order of every walk), the selection, the call buttons, the display of ringing lines in turn,
// the status text, dialling on a line and the hook. It answers the line and status
// notifications of the SIP, media and relay modules. Runs on the UI thread; no locks.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Lb/LbUtils/CLbList.h"
#include "Lb/LbUtils/CLbListMap.h"
#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/app/interfaces/IQspHTTPCalls.h"
#include "SIPClient/app/interfaces/IQspSIPProtocol.h"
#include "SIPClient/app/interfaces/IQspUSB.h"
#include "SIPClient/sip/types/TLineState.h"
#include "SIPClient/sip/types/TRegistrationState.h"
#include "SIPClient/ui/dial/QspDialURI.h"
#include "SIPClient/ui/dial/QspDigitEntry.h"
#include "SIPClient/ui/elements/QspElementId.h"
#include "SIPClient/ui/hook/CQspHook.h"
#include "SIPClient/ui/lines/IQspUIElementStateSink.h"

class CQspCallLines : private IQspHookHost {
public:
    struct TLineInfo {
        int32_t lineId = -1;
        int32_t proxyId = -1;
        uint32_t state = eLineStateIdle;  // TLineState, as the SIP module reports it
        CLbString dialString;
        CLbString statusText;
        // The status text is a message the SIP module sent while the call was up (why a hold, a
        // resume or a transfer failed): the states that only say the call is still up leave it.
        bool messageKept = false;
        CLbString completion;
        CLbString transferDigits;
        CLbString callerName;
        CLbString callerAddress;
        uint64_t connectTime = 0;
        uint64_t endTime = 0;
        bool dialTone = true;
        bool connected = false;
        bool transferMode = false;
        std::vector<uint8_t> codecFlags;  // one per codec index; 1 for the codec in use
        bool conferenceMember = false;
        uint32_t secureMode = 0;
        CLbString secureText;
        bool hangUpAfterFlash = false;
        bool blindTransferPending = false;
        CLbString blindTransferTarget;
        bool attendedTransferPending = false;
        int32_t attendedTransferPartner = -1;
    };

    // What the lines need of the program around them; each may be left empty.
    struct THost {
        std::function<CLbString()> takePendingDialString;  // the command line's number
        std::function<bool()> cleanRegistry;               // false: nothing was deleted
        std::function<void(const CLbString&)> addDiagnostics;
        TQspDialAccountLoader accounts;                // default: the settings
        std::function<TQspDialOptions()> dialOptions;  // default: the settings
        // The custom login's user name and password, for the balance request; none: empty.
        std::function<void(CLbString* user, CLbString* password)> loginCredentials;
    };

    CQspCallLines(IQspUIElementStateSink& elements, std::function<uint64_t()> clock, THost host = THost());
    ~CQspCallLines();
    CQspCallLines(const CQspCallLines&) = delete;
    CQspCallLines& operator=(const CQspCallLines&) = delete;

    void SetPeers(IQspSIPProtocol* sip, IQspHTTPCalls* http, IQspUSB* usb);
    // The line counts: TotalLinesIncludingHidden (at least 1), TotalLines (at most that, 1 to 6).
    void LoadLineCounts();
    // The UI settings and the codec buttons, one per codec index (magic numbers by index).
    void LoadUISettings(const std::vector<int32_t>& codecMagicNumbers);

    // Line store.
    TLineInfo* FindLine(int32_t id, bool findOnly, bool select);
    int32_t FindFreeLineId() const;
    int32_t FindDialableLineId() const;
    void SelectLine(int32_t id);
    void DeleteAllLines();
    bool IsConferenceMode() const;
    // Lines that are members of the conference.
    int32_t GetConferenceMemberCount() const;
    // The first member of the conference, in creation order; null when none.
    const TLineInfo* FirstConferenceMember() const;
    // The hang-up key in conference mode: a member line that is selected is ended alone, else
    // every member is. False when not in conference mode (nothing was asked).
    bool HangUpConference();
    // The held line the display shows while no line is selected and no conference is shown: the
    // shown line when it is held, else the first held line in creation order; null when none.
    const TLineInfo* GetHeldLineShown() const;
    void UpdateCallButtons();
    void UpdateRingingDisplay(uint64_t now, bool repaint);

    // Line and status notifications (arguments as the modules send them).
    void NotifyLineState(uint32_t line, uint32_t proxyId, uint32_t state, bool popUp);
    void NotifyLineMessage(uint32_t line, const char* text);
    void NotifyLineHungUp(uint32_t line);
    void NotifyRequestLineSelect(uint32_t line);
    void NotifyLineCallerID(uint32_t line, const char* name, const char* number, const char* address);
    void NotifyUsingCodec(uint32_t line, uint32_t magicNumber);
    // The person acted on the line (a key of its call, its line key, a command naming it): a
    // message kept on it gives way to its state's text. Nothing for -1 or a line without a record.
    void NotePersonActed(int32_t id);
    void NotifyProtocolShutdownOk() { m_bProtocolShutDown = true; }
    // `answer`: the registrar's answer to the failed REGISTER ("401 Unauthorized"), when known.
    void NotifyRegister(uint32_t state, const std::string& answer = std::string());
    void NotifyRegisterForProxyID(uint32_t proxyId, uint32_t state);
    void NotifyBurrows(uint32_t state);
    void NotifyLevels(uint32_t speaker, uint32_t microphone);
    // The meters show live levels only: when none has come for kLevelsStaleMs (the audio stopped
    // sending, as on hold or once a test ends) they fall back to nothing.
    void FallBackLevels(uint64_t now);
    static constexpr uint64_t kLevelsStaleMs = 1500;
    void NotifyEnableConferencing(bool on);
    void NotifyEnableConferencingForLine(uint32_t line, bool on);
    void NotifySecureMode(uint32_t line, uint32_t mode, const char* text);
    void NotifyAudioState(uint32_t state);
    void NotifyNATMode(bool discovering, uint32_t firewallType);
    // Each account's summary replaces that account's last one: the lamp is lit while any
    // account has new messages, and its tool tip counts them over all accounts.
    void NotifyMWIInformation(uint32_t proxyId, uint32_t count, uint32_t urgent);

    // Dialling.
    void AddDialDigit(char c);
    void UpdateCompletion(TLineInfo& line);
    void Dial(bool dial);
    bool MakeDialURI(CLbString& text, int32_t* proxyId, int32_t preferred);
    void DialNumber(const CLbString& text);

    // Hook.
    void NotifyOffHook() { m_hook.GoOffHook(true); }
    void NotifyOnHook() { m_hook.GoOnHook(true); }
    // Whether a call rings on any line (states 3 to 5).
    bool IsAnyLineRinging() const { return HookAnyLineIncoming(); }
    // Selects the ringing line a lift of the handset would take (the lowest id), which answers
    // it; false when none rings.
    bool SelectRingingLine();
    void CheckFlashTimeout(uint64_t now) { m_hook.CheckFlashTimeout(now); }
    CQspHook& Hook() { return m_hook; }
    // Whether the UI tick has something to do here: a line's ringing, flashing or call timer, a
    // hook flash running, an exit in progress or a pop to the top waiting.
    bool TickHasWork() const {
        return m_lines.GetCount() != 0 || m_bExitRequested || m_bPopToTopPending || m_hook.GetFlashTime() != 0 ||
               m_nRingingLineShown != -1 || m_bLevelsShown;
    }

    // The tick's line display: the call timer advances once a second, every ten seconds while
    // the main window is greyed out without focus.
    void RefreshLineDisplay(uint64_t now);

    // Exit: every line is hung up and the SIP module told; it reports its shutdown.
    void RequestExit();
    // The exit is complete once the SIP module reported its shutdown and at least 20 ms have
    // passed since the exit command or no line is left, and at the latest 10 s after it.
    bool IsExitComplete(uint64_t now) const;
    static constexpr uint64_t kExitSettleMs = 20;
    static constexpr uint64_t kExitDeadlineMs = 10000;

    void SetClosing() { m_bClosing = true; }
    bool IsClosing() const { return m_bClosing; }
    bool IsExitRequested() const { return m_bExitRequested; }
    bool IsProtocolShutDown() const { return m_bProtocolShutDown; }

    int32_t GetCurrentLine() const { return m_nCurrentLine; }
    int32_t GetShownLine() const { return m_nShownLine; }
    int32_t GetRingingLineShown() const { return m_nRingingLineShown; }
    bool IsIncomingDisplayActive() const { return m_bIncomingDisplay; }
    int32_t GetTotalLines() const { return m_nTotalLines; }
    int32_t GetTotalLinesIncludingHidden() const { return m_nTotalLinesIncludingHidden; }
    const CLbString& GetStatusText() const { return m_strStatusText; }
    // The line under the status text: why a registration failed and what to do; empty once
    // another status text took the registration's place.
    CLbString GetStatusHint() const { return m_strStatusText == m_strHintStatus ? m_strStatusHint : CLbString(); }
    const TLineInfo* GetScratchLine() const { return m_pScratchLine; }
    bool IsProxyRegistered(uint32_t proxyId) const { return m_registeredProxies.count(proxyId) != 0; }
    bool TakePopToTop();
    bool IsPopToTopPending() const { return m_bPopToTopPending; }
    void RequestPopToTop() { m_bPopToTopPending = true; }
    const CLbString& GetLastDialledNumber() const { return m_strLastDialled; }
    void SetLastDialledNumber(const CLbString& number) { m_strLastDialled = number; }
    // The redial key, hidden by the skin's load, shows when there is a number to dial again
    // (one kept from an earlier run).
    void ShowRedialWhenDialled();
    const CLbList<CLbString>& GetDialledNumbers() const { return m_dialledNumbers; }
    CLbList<CLbString>& DialledNumbers() { return m_dialledNumbers; }
    const TQspDigitEntry& GetDigitEntry() const { return m_digitEntry; }
    int32_t GetCodecElement(int32_t codecIndex) const;
    bool IsConferencingOn() const { return m_bConferencingOn; }
    bool IsPushToTalkOn() const { return m_bPushToTalk; }
    // Letters may be dialled (addresses as well as numbers).
    bool IsDialURIAllowed() const { return m_bAllowDialURI; }
    // Typed letters are kept as letters (not turned into dial-pad digits).
    bool IsLettersMode() const { return m_bLettersToDigitsOff; }
    void SetLettersMode(bool on) { m_bLettersToDigitsOff = on; }
    // The active menu dials its callable entry; false when it has none.
    bool DialActiveMenuEntry() { return m_elements.DialActiveMenuEntry(); }
    // The line whose details the display shows (a pending transfer's line, while it waits).
    void SetShownLine(int32_t id) { m_nShownLine = id; }
    // Drops the record of the last hung-up line from the display.
    void DeleteScratchLine();
    // Appends typed text to the dial string of the current line (a dialable line is taken and
    // selected when none is current), as a dial-pad digit would be but without the multi-tap.
    void AppendToDialString(const CLbString& text);
    // Ids of every line record, in creation order.
    std::vector<int32_t> GetLineIds() const;

private:
    // IQspHookHost
    int32_t HookCurrentLine() const override { return m_nCurrentLine; }
    int32_t HookShownLine() const override { return m_nShownLine; }
    int32_t HookLineCount() const override { return m_nTotalLinesIncludingHidden; }
    int32_t HookLineState(int32_t line) const override;
    bool HookAnyLineIncoming() const override;
    void HookSelectLine(int32_t line) override { SelectLine(line); }
    void HookSelectDialableLine() override;
    void HookSetHangUpAfterFlash(int32_t line) override;
    bool HookHangUpAfterFlash(int32_t line) const override;
    void HookRequestPopToTop() override { m_bPopToTopPending = true; }
    void HookHideMainWindow() override { m_elements.HideMainWindow(); }
    bool HookClosing() const override { return m_bClosing; }

    static bool IsIncoming(uint32_t state) { return QspIsLineStateIncomingCall(static_cast<int32_t>(state)); }
    TLineInfo* Record(int32_t id) const;
    static int32_t LineElement(int32_t id) {
        return id >= 1 && id <= 6 ? static_cast<int32_t>(kQspElementLine1) + id - 1 : -1;
    }
    void MetersToZero();
    void Repaint() { m_elements.RepaintMainWindow(); }
    int32_t SecureModeShown() const;
    void ResetCodecFlags(TLineInfo& line) const;
    bool HasVoiceMail(int32_t proxyId) const;
    void HangUp(int32_t line);

    IQspUIElementStateSink& m_elements;
    std::function<uint64_t()> m_clock;
    THost m_host;
    CQspHook m_hook;
    IQspSIPProtocol* m_pSIPProtocol = nullptr;
    IQspHTTPCalls* m_pHTTPCalls = nullptr;

    bool m_bClosing = false;
    bool m_bExitRequested = false;
    uint64_t m_nExitTime = 0;
    bool m_bProtocolShutDown = false;

    CLbListMap<int32_t, TLineInfo*> m_lines{101, 11};
    TLineInfo* m_pScratchLine = nullptr;
    int32_t m_nCurrentLine = -1;
    int32_t m_nShownLine = -1;
    int32_t m_nRingingLineShown = -1;
    bool m_bIncomingDisplay = false;
    uint64_t m_nIncomingPhaseTime = 0;
    uint64_t m_nLastLineRefresh = 0;
    bool m_bPopToTopPending = false;
    CLbString m_strStatusText;
    CLbString m_strStatusHint;
    CLbString m_strHintStatus;  // the status text the hint belongs to
    std::map<uint32_t, bool> m_registeredProxies;
    uint32_t m_nAudioState = 0;
    bool m_bLevelsShown = false;
    uint64_t m_nLevelsTime = 0;

    int32_t m_nTotalLines = 6;
    int32_t m_nTotalLinesIncludingHidden = 6;
    std::vector<int32_t> m_codecMagicNumbers;
    std::vector<int32_t> m_codecElements;  // element id per codec index; -1 for none
    bool m_bConferencingOn = false;
    bool m_bAllowIgnore = true;
    bool m_bAllowSendToVoiceMail = true;
    bool m_bPushToTalk = false;
    bool m_bAllowDialURI = true;
    bool m_bLettersToDigitsOff = false;
    bool m_bShowSoftKeyboard = true;
    uint32_t m_nIncomingFlashInterval = 1000;
    uint32_t m_nInactiveGreyness = 0;

    struct TWaitingMessages {
        uint32_t count = 0;   // new messages
        uint32_t urgent = 0;  // new urgent messages
    };
    std::map<uint32_t, TWaitingMessages> m_waitingMessages;  // by account (proxy id)

    TQspDigitEntry m_digitEntry;
    CLbString m_strLastDialled;
    CLbList<CLbString> m_dialledNumbers{11};
};
