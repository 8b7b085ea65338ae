/*
 * Passes each notification from the SIP side on to the parts of the UI. Most handlers return at
 * once while the UI is closing. Otherwise they record the event in the diagnostics text as an
 * entry built by Entry, log line events through LogLineEvent, and then hand the event to the call
 * lines, call lists, dialogs, menu or headless reporter. The order of these steps matters where a
 * handler reads a line's record around the call that updates it. All handlers return 0.
 */
#include "SIPClient/ui/CQspSIPUI.h"

#include <strings.h>

#include <string>

#include "Lb/LbUtils/CLbString.h"
#include "Lb/LbUtils/CLbTimer.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/logging/QspLog.h"
#include "SIPClient/app/interfaces/QspReloadKind.h"
#include "SIPClient/app/program/IQspProgram.h"
#include "SIPClient/app/settings/QspIniText.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/sip/types/TLineState.h"
#include "SIPClient/ui/helpers/QspIniData.h"
#include "SIPClient/ui/window/CQspHourglassSection.h"

namespace {

// "Name a b c" plus the texts in quotes, then the blank line that ends a diagnostics entry.
CLbString Entry(const char* name, std::initializer_list<uint32_t> numbers,
                std::initializer_list<const char*> texts = {}) {
    // For example, Entry("NotifyLineState", {2, 1, 5, 0}) gives "NotifyLineState 2 1 5 0" followed
    // by a blank line. With texts {"a", nullptr} it also appends ` "a" ""`, so a null text shows
    // as empty quotes rather than being skipped.
    CLbString entry(name);
    for (uint32_t n : numbers) {
        entry += " ";
        // Each number is widened to unsigned long for the CLbString constructor, so a value such
        // as 4294967295 prints as written and not as a negative.
        entry += CLbString(static_cast<unsigned long>(n));
    }
    for (const char* t : texts) {
        entry += " \"";
        entry += t != nullptr ? t : "";
        entry += "\"";
    }
    // The doubled CRLF separates this entry from the next one in the diagnostics text.
    entry += "\r\n\r\n";
    return entry;
}

// Line events in their raw form, one line each on the log (scripts and tests read them).
void LogLineEvent(const CLbString& entry, const char* note = nullptr) {
    CLbString line("line: ");
    line += entry;
    // The entry's closing blank line is trimmed so that the event and any note sit on one log
    // line.
    line.TrimRight("\r\n");
    if (note != nullptr) line += note;
    QspLogLine(line);
}

// Milliseconds from a single clock, so the headless reporter and the exit check compare times on
// the same scale.
uint64_t NotifyNow() { return LbGetTimeMs(); }

}  // namespace

// ---- notifications -----------------------------------------------------------------------------

int32_t CQspSIPUI::NotifyLineState(uint32_t line, uint32_t proxyId, uint32_t state, bool popUp) {
    if (m_bClosing) return 0;
    const CLbString entry = Entry("NotifyLineState", {line, proxyId, state, popUp ? 1u : 0u});
    AddDiagnostics(entry);
    // A call ringing on a hidden line has no button: only a command naming the line answers it.
    const bool hiddenRinging = line > VisibleLines() && QspIsLineStateIncomingCall(static_cast<int32_t>(state));
    const std::string note = " (a hidden line: answer it with -do=\"answer " + std::to_string(line) + "\")";
    LogLineEvent(entry, hiddenRinging ? note.c_str() : nullptr);
    // The call lines take the new state before the lookup below, so the record read next already
    // holds this notification's state.
    m_lines.NotifyLineState(line, proxyId, state, popUp);
    // When the call connects, the call list finds the call by the caller address stored on the
    // line's record, which NotifyCallRequested sets for dialled calls.
    if (QspIsLineStateConnected(static_cast<int32_t>(state)))
        if (const TLineInfo* record = m_lines.FindLine(static_cast<int32_t>(line), true, false))
            m_callLists.MarkCallConnected(record->callerAddress);
    // Pending transfers are checked only after the call lines have seen the new state.
    m_commands.ProcessPendingTransfers();
    // The headless reporter gets the visible line count, so it can treat hidden lines differently,
    // and the time the event arrived.
    m_headless.LineState(line, state, VisibleLines(), NotifyNow());
    return 0;
}

int32_t CQspSIPUI::NotifyLineMessage(uint32_t line, uint32_t code, const char* message) {
    if (m_bClosing) return 0;
    const CLbString entry = Entry("NotifyLineMessage", {line, code}, {message});
    AddDiagnostics(entry);
    LogLineEvent(entry);
    m_lines.NotifyLineMessage(line, message);
    m_headless.LineMessage(line, message, VisibleLines(), NotifyNow());
    return 0;
}

int32_t CQspSIPUI::NotifyLineHungUp(uint32_t line) {
    if (m_bClosing) return 0;
    const CLbString entry = Entry("NotifyLineHungUp", {line});
    AddDiagnostics(entry);
    LogLineEvent(entry);
    // Forgetting the held line here keeps a later resume command that names no line from targeting
    // a line whose call is gone.
    if (static_cast<int32_t>(line) == m_nHeldLine) m_nHeldLine = -1;
    // The record is read before the call lines hear of the hang-up, so the call list still gets
    // this call's address.
    if (const TLineInfo* record = m_lines.FindLine(static_cast<int32_t>(line), true, false))
        m_callLists.MarkCallEnded(record->callerAddress);
    m_lines.NotifyLineHungUp(line);
    m_headless.LineHungUp(line, VisibleLines(), NotifyNow());
    return 0;
}

int32_t CQspSIPUI::NotifyRequestLineSelect(uint32_t line, bool flag) {
    if (m_bClosing) return 0;
    // The flag only goes into the diagnostics; the call lines get just the line number.
    AddDiagnostics(Entry("NotifyRequestLineSelect", {line, flag ? 1u : 0u}));
    m_lines.NotifyRequestLineSelect(line);
    return 0;
}

int32_t CQspSIPUI::NotifyLineCallerID(uint32_t line, const char* name, const char* number, const char* address) {
    if (m_bClosing) return 0;
    // Null name, number or address texts are written as empty quotes, so the entry still has three
    // texts.
    const CLbString entry = Entry("NotifyLineCallerID", {line}, {name, number, address});
    AddDiagnostics(entry);
    LogLineEvent(entry);
    m_lines.NotifyLineCallerID(line, name, number, address);
    // A received call is listed only when the line has an account id (0 or more) that the accounts
    // still know. Null name or number texts become empty strings.
    if (const TLineInfo* record = m_lines.FindLine(static_cast<int32_t>(line), true, false))
        if (record->proxyId >= 0 && m_accounts.Get(record->proxyId, true) != nullptr)
            m_callLists.AddReceivedCall(static_cast<uint32_t>(record->proxyId), CLbString(name != nullptr ? name : ""),
                                        CLbString(number != nullptr ? number : ""), record->callerAddress);
    m_headless.LineCallerID(line, name, number);
    return 0;
}

int32_t CQspSIPUI::NotifyUsingCodec(uint32_t line, uint32_t codec) {
    if (m_bClosing) return 0;
    // The codec goes into the diagnostics and to the call lines only; it is not logged as a line
    // event.
    AddDiagnostics(Entry("NotifyUsingCodec", {line, codec}));
    m_lines.NotifyUsingCodec(line, codec);
    return 0;
}

int32_t CQspSIPUI::NotifyRequestAudioTuningWizard() {
    if (m_bClosing) return 0;
    AddDiagnostics(Entry("NotifyRequestAudioTuningWizard", {}));
    m_dialogs.RequestAudioTuningWizard();
    return 0;
}

int32_t CQspSIPUI::NotifyRequestCustomLoginDialog() {
    if (m_bClosing) return 0;
    AddDiagnostics(Entry("NotifyRequestCustomLoginDialog", {}));
    m_dialogs.RequestCustomLoginDialogForSIP();
    return 0;
}

int32_t CQspSIPUI::NotifyRequestSettingsDialog() {
    if (!m_bClosing) m_dialogs.RequestSettingsDialog();
    return 0;
}

int32_t CQspSIPUI::NotifyRequestProvisioningDialog() {
    if (!m_bClosing) m_dialogs.AccountDialogs().RequestProvisioningDialog();
    return 0;
}

int32_t CQspSIPUI::NotifyMessagesAvailable(const char* text, bool front) {
    if (!m_bClosing) m_dialogs.MessagesAvailable(text, front);
    return 0;
}

int32_t CQspSIPUI::NotifyProvisioningIniData(const char* data) {
    if (!m_bClosing) m_dialogs.AccountDialogs().NotifyProvisioningIniData(data);
    return 0;
}

int32_t CQspSIPUI::NotifyProvisioningSecurityJPG(const void* image, uint8_t* pixels) {
    // The blocks are ours to free, also while closing: a picture nobody asked for is only freed.
    m_dialogs.AccountDialogs().NotifyProvisioningSecurityJPG(image, pixels);
    return 0;
}

int32_t CQspSIPUI::NotifyProvisioningAccountCreated(const char* result, bool awaited) {
    if (m_bClosing) return 0;
    // Every account request ends with its answer (null when it failed): a later update may run.
    if (awaited) m_menu.SetAccountUpdateRunning(false);
    m_dialogs.AccountDialogs().NotifyProvisioningAccountCreated(result, awaited);
    return 0;
}

int32_t CQspSIPUI::NotifyCustomLoginFailed(uint32_t server) {
    if (!m_bClosing) m_dialogs.AccountDialogs().NotifyCustomLoginFailed(server);
    return 0;
}

int32_t CQspSIPUI::NotifyMicrophoneTestState(bool recording) {
    if (!m_bClosing) m_dialogs.OnMicrophoneTestState(recording);
    return 0;
}

int32_t CQspSIPUI::NotifyProtocolShutdownOk() {
    if (m_bClosing) return 0;
    AddDiagnostics(Entry("NotifyProtocolShutdownOk", {}));
    m_lines.NotifyProtocolShutdownOk();
    // The exit check runs at once with the time of this report. The timer below covers the case
    // where the settle time has not yet passed.
    CheckExitCompletion(NotifyNow());
    // A report that comes within the settle time is acted on when it has passed, not a tick later.
    if (!m_bQuitPosted && m_lines.IsExitRequested() && CLbTimer::GetInstance() != nullptr)
        AddOneShotTimer(static_cast<uint32_t>(CQspCallLines::kExitSettleMs));
    return 0;
}

int32_t CQspSIPUI::NotifyRegister(uint32_t state) {
    if (m_bClosing) return 0;
    AddDiagnostics(Entry("NotifyRegister", {state}));
    m_headless.Register(state);
    // A number given on the command line (or by a later start) waits for the first registration.
    if (state == eQspRegistered) {
        // DialNumber ignores a null or empty string, so a start with no pending number dials
        // nothing.
        if (IQspProgram* program = QspGetProgram()) DialNumber(program->TakePendingDialString());
    }
    // The call lines get the headless reporter's failure answer together with the state.
    m_lines.NotifyRegister(state, m_headless.FailureAnswer());
    return 0;
}

int32_t CQspSIPUI::NotifyRegisterForProxyID(uint32_t proxyId, uint32_t state) {
    if (m_bClosing) return 0;
    AddDiagnostics(Entry("NotifyRegisterForProxyID", {proxyId, state}));
    // The per-account state goes to the call lines before the headless reporter, the reverse of
    // the order used in NotifyRegister.
    m_lines.NotifyRegisterForProxyID(proxyId, state);
    m_headless.RegisterForProxyID(proxyId, state);
    return 0;
}

int32_t CQspSIPUI::NotifyBurrows(uint32_t state) {
    if (m_bClosing) return 0;
    m_lines.NotifyBurrows(state);
    return 0;
}

int32_t CQspSIPUI::NotifyLevels(uint32_t speakerLevel, uint32_t microphoneLevel) {
    if (m_bClosing) return 0;
    m_dialogs.OnLevels(speakerLevel, microphoneLevel);
    // Levels go into no diagnostics entry; the dialogs see them before the call lines do.
    m_lines.NotifyLevels(speakerLevel, microphoneLevel);
    return 0;
}

int32_t CQspSIPUI::NotifyEnableConferencing(bool on) {
    if (m_bClosing) return 0;
    const CLbString entry = Entry("NotifyEnableConferencing", {on ? 1u : 0u});
    AddDiagnostics(entry);
    LogLineEvent(entry);
    m_lines.NotifyEnableConferencing(on);
    return 0;
}

int32_t CQspSIPUI::NotifyEnableConferencingForLine(uint32_t line, bool on) {
    if (m_bClosing) return 0;
    const CLbString entry = Entry("NotifyEnableConferencingForLine", {line, on ? 1u : 0u});
    AddDiagnostics(entry);
    LogLineEvent(entry);
    m_lines.NotifyEnableConferencingForLine(line, on);
    return 0;
}

int32_t CQspSIPUI::NotifySecureMode(uint32_t line, uint32_t mode, const char* text, const char* value) {
    if (m_bClosing) return 0;
    AddDiagnostics(Entry("NotifySecureMode", {line, mode}, {text, value}));
    // The value text is written to the diagnostics but is not passed to the call lines.
    m_lines.NotifySecureMode(line, mode, text);
    return 0;
}

int32_t CQspSIPUI::NotifyAudioState(uint32_t state) {
    if (m_bClosing) return 0;
    m_dialogs.OnAudioState(state);
    m_lines.NotifyAudioState(state);
    return 0;
}

int32_t CQspSIPUI::NotifyNATMode(bool discovering, uint32_t firewallType) {
    if (m_bClosing) return 0;
    AddDiagnostics(Entry("NotifyNATMode", {discovering ? 1u : 0u, firewallType}));
    m_lines.NotifyNATMode(discovering, firewallType);
    m_dialogs.OnNATMode(discovering, firewallType);
    return 0;
}

int32_t CQspSIPUI::NotifyOffHook() {
    if (!m_bClosing) m_lines.NotifyOffHook();
    return 0;
}

int32_t CQspSIPUI::NotifyOnHook() {
    if (!m_bClosing) m_lines.NotifyOnHook();
    return 0;
}

int32_t CQspSIPUI::NotifyCallRequested(uint32_t line, uint32_t proxyId, const char* target, const char* callId) {
    if (m_bClosing) return 0;
    const CLbString entry = Entry("NotifyCallRequested", {line, proxyId}, {target, callId});
    AddDiagnostics(entry);
    LogLineEvent(entry);
    m_headless.CallRequested(line, target);
    // The dialled-calls list: the first text names and addresses the call, the second keys it.
    const CLbString first(target != nullptr ? target : ""), second(callId != nullptr ? callId : "");
    m_callLists.AddDialedCall(proxyId, first, first, second);
    // The call id becomes the line's caller address. This is the key that MarkCallConnected and
    // MarkCallEnded later use to find this dialled call.
    if (TLineInfo* record = m_lines.FindLine(static_cast<int32_t>(line), true, false)) record->callerAddress = second;
    return 0;
}

int32_t CQspSIPUI::NotifyReloadSettings() {
    if (m_bClosing) return 0;
    LoadUISettings();
    return 0;
}

int32_t CQspSIPUI::NotifyMWIInformation(uint32_t proxyId, uint32_t newCount, uint32_t oldCount, bool urgent,
                                        uint32_t urgentNew, uint32_t urgentOld) {
    if (m_bClosing) return 0;
    AddDiagnostics(
        Entry("NotifyMWIInformation", {proxyId, newCount, oldCount, urgent ? 1u : 0u, urgentNew, urgentOld}));
    // Only the new and urgent-new counts reach the call lines; the old counts and the urgent flag
    // appear only in the diagnostics.
    m_lines.NotifyMWIInformation(proxyId, newCount, urgentNew);
    return 0;
}

// ---- other notifications ---------------------------------------------------------------------------

int32_t CQspSIPUI::NotifyBalanceUpdated(const char* text) {
    if (m_bClosing || text == nullptr) return 0;
    TQspSettingsMap answer;
    // The answer is parsed as ini text. A value outside any section is stored under a
    // "_no_section:" key, which is where the balance is read from next.
    QspParseIniText(text, &answer, true, true);
    // The balance is kept even when the settings in the same answer are dropped below.
    m_strBalance = QspGetIniDataString(answer, CLbString("_no_section:Balance"), CLbString());
    // Settings a server sends change what the phone does: only an answer over https may carry
    // them. Over plain http anyone on the way could write them, so they are told and dropped.
    const std::string address = QspGetSettingString(CLbString("balance_text:href"), CLbString()).GetUTF8();
    const bool secure = address.size() >= 8 && strncasecmp(address.c_str(), "https://", 8) == 0;
    if (secure) {
        // Keys the network may not set are taken out of the answer and logged one by one before
        // the rest is applied.
        for (const CLbString& key : QspDropNetworkRefusedSettings(&answer))
            QspLogLine(("balance answer: settings command refused: " + std::string(key.GetUTF8())).c_str());
        QspApplySettingsCommands(CLbString(), &answer, &m_menu, false);
    } else {
        // The key is read before GetNext moves the node on, so the continue below cannot loop on
        // the same entry.
        for (auto* node = answer.GetHeadPosition(); node != nullptr;) {
            const std::string key = answer.GetKey(node).GetUTF8();
            answer.GetNext(node);
            // Section-less keys such as the balance are answer values, not settings, so they are
            // not reported as dropped.
            if (strncasecmp(key.c_str(), "_no_section:", 12) == 0) continue;
            QspLogLine(("balance answer over plain http: settings command dropped: " + key).c_str());
        }
    }
    RepaintAll();
    // The raw answer text is also shown to the person as an available message, brought to the
    // front.
    NotifyMessagesAvailable(text, true);
    return 0;
}

int32_t CQspSIPUI::NotifyReloadSettingsByType(uint32_t type) {
    // Any type above kQspReloadAudioMessages is ignored.
    if (m_bClosing || type > kQspReloadAudioMessages) return 0;
    // A full reload needs the three modules it reloads; the other kinds tell the peers they
    // concern where those are there (none are before the start's first stage).
    switch (type) {
    case kQspReloadUI: {
        if (m_pAudioManager == nullptr || m_pRTPManager == nullptr || m_pSIPProtocol == nullptr) return 0;
        CQspHourglassSection hourglass;
        // Network settings are loaded before the UI settings and before the three modules reread
        // theirs.
        if (IQspProgram* program = QspGetProgram()) program->LoadNetworkSettings();
        LoadUISettings();
        m_pAudioManager->NotifyReloadSettings();
        m_pRTPManager->NotifyReloadSettings();
        m_pSIPProtocol->NotifyReloadSettings();
        break;
    }
    case kQspReloadProxies:
        // An account added or changed (in the menu, a login dialog) is the UI's at once: its
        // received calls are listed, its number shown, and it can be chosen to dial with.
        ReloadAccounts();
        // The skin's element settings are applied again after the accounts reload, then everything
        // is repainted.
        QspApplyElementSettings(&m_frame.Skin());
        RepaintAll();
        if (m_pSIPProtocol != nullptr) m_pSIPProtocol->NotifySettingsChanged();
        break;
    case kQspReloadRelay:
        // Each peer is told only when it exists, so a relay reload before the modules are created
        // does nothing.
        if (m_pBurrows != nullptr) m_pBurrows->NotifyReloadSettings();
        if (m_pSIPProtocol != nullptr) m_pSIPProtocol->NotifySettingsChanged();
        break;
    case kQspReloadMenuValues:
        m_menu.ReloadMenuValues();
        break;
    case kQspReloadAudioMessages:
        if (m_pHollo != nullptr) m_pHollo->NotifyReloadSettings();
        break;
    }
    return 0;
}

int32_t CQspSIPUI::NotifyRequestShowHeadless(bool headless) {
    if (m_bClosing) return 0;
    IQspProgram* program = QspGetProgram();
    if (headless) {
        QspCloseCurrentDialog();
        // The windows are hidden before the program is told it is headless. Showing the phone
        // again reverses this order: the program is told first, then the tray icon, menu window
        // and main window return.
        if (m_hMainWindow != 0) vplat::ShowWindow(m_hMainWindow, vplat::SW_HIDE);
        // The menu window stands beside the main window only while its element is latched; the
        // latch stays, so that the window comes back with the phone.
        const vplat::HWND menu = m_menu.MenuWindow().GetWindow();
        if (IsMenuElementLatched() && menu != 0) vplat::ShowWindow(menu, vplat::SW_HIDE);
        m_frame.SetTrayIcon(false);
        if (program != nullptr) program->SetHeadless(true);
    } else {
        if (program != nullptr) program->SetHeadless(false);
        m_frame.SetTrayIcon(true);
        // The menu window comes back only when its latch was kept while hidden.
        if (IsMenuElementLatched()) m_menu.ShowMenuWindow(true);
        if (m_hMainWindow != 0) vplat::ShowWindow(m_hMainWindow, vplat::SW_SHOW);
    }
    return 0;
}

int32_t CQspSIPUI::NotifyMenuLoaded() {
    if (!m_bClosing) m_menu.OnMenuLoaded();
    // The dialogs learn that the menus are loaded even while closing; only the menu's own handling
    // is skipped then.
    m_dialogs.SetMenusLoaded();
    return 0;
}

int32_t CQspSIPUI::NotifyRingTone(GUID id, const char* ringTone) {
    // A null ring tone is passed to the menu as an empty string.
    if (!m_bClosing) m_menu.NotifyRingTone(id, CLbString(ringTone != nullptr ? ringTone : ""));
    return 0;
}
