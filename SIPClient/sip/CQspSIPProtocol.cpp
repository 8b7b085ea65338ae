/*
 * Drives the SIP module's settings, UDP socket and timers on its own thread. Init stage 2 reads
 * the settings, opens the socket before loading the registration records, and starts the address
 * watcher and the tick; Done stage 5 removes every timer, stops the watcher and lets the peers go.
 * One timer sink serves the periodic tick, the one-shot TickSoon timers and the listen retry, and
 * NotifyTimeEvent tells them apart by id. Datagrams are parsed in ReceiveMessage or refused in
 * RefuseDatagram. SendMessage and Transmit write to the socket or, under a relay firewall type,
 * hand the message to the relay peer.
 */
#include "SIPClient/sip/CQspSIPProtocol.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "Lb/LbNet/CLbConnectionServer.h"
#include "Lb/LbNet/CLbDns.h"
#include "Lb/LbUtils/CLbString.h"
#include "Lb/LbUtils/CLbTimer.h"
#include "Lb/LbUtils/LbPeerLogLimit.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "Lb/LbUtils/LbWorkMessage.h"
#include "SIPClient/app/settings/CQspCodecSettings.h"
#include "SIPClient/app/account/CQspNetworkSettings.h"
#include "SIPClient/app/logging/QspLog.h"
#include "SIPClient/app/program/IQspProgram.h"
#include "SIPClient/app/interfaces/QspComponentPeers.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/sip/ipwatch/CQspCheckIPThread.h"
#include "SIPClient/sip/message/QspSIPRefusal.h"
#include "SIPClient/sip/transport/QspSIPTransportRules.h"
#include "SIPClient/sip/types/TFirewallType.h"

CQspSIPProtocol::CQspSIPProtocol() = default;

// Done stage 5 normally has already stopped the watcher and cleared the pointer, so
// StopAddressWatcher acts here only when Done did not run; FreeAll empties the tables either way.
CQspSIPProtocol::~CQspSIPProtocol() {
    StopAddressWatcher();
    m_SIPPortDiscovery.Stop();
    FreeAll();
}

// Resets the socket, closing and line state to their starting values; both line totals start at 6
// until ReadLineTotals reads the settings.
void CQspSIPProtocol::InitMembers() {
    m_nConnectionId = 0;
    m_bListening = false;
    m_nFailedListens = 0;
    m_nRetryTimer = 0;
    m_bClosing = false;
    m_bApplicationClosing = false;
    m_timings.nStopDeadline = 0;
    m_nSelectedLine = -1;
    m_nTotalLines = 6;
    m_nTotalLinesIncludingHidden = 6;
    m_bRemotePreferredCodec = true;
    m_bObeyReverseUDP = true;
    m_bCustomLoginSettled = true;
    m_bRegistrationAllowed = true;
    m_bConferencing = false;
    m_bDND = false;
    m_bAutoAnswerEnabled = false;
    m_bAutoConferenceEnabled = false;
}

// Each slot lets go of the peer it held, then stores and references the new one; a null argument
// leaves the slot empty. Done stage 5 releases them all again.
void CQspSIPProtocol::SetPeers(IQspAudioManager* audio, IQspCodecManager* codec, IQspSIPUI* ui, IQspRTPManager* rtp,
                               IQspBurrows* burrows, IQspHollo* hollo, IQspHTTPCalls* http) {
    auto take = [](auto*& slot, auto* peer) {
        QspReleasePeer(slot);
        slot = peer;
        if (slot != nullptr) slot->Reference();
    };
    take(m_pAudioManager, audio);
    take(m_pCodecManager, codec);
    take(m_pSIPUI, ui);
    take(m_pRTPManager, rtp);
    take(m_pBurrows, burrows);
    take(m_pHollo, hollo);
    take(m_pHTTPCalls, http);
}

IQspSIPProtocol* CQspSIPProtocol::Self() { return m_proxyIQspSIPProtocol.GetInterface(); }

uint64_t CQspSIPProtocol::Now() const { return LbGetTimeMs(); }

// Stage 1 only looks the peers up; stage 2 needs them to report the NAT mode and, through
// LoadSettings, to hear of address changes. Every stage ends in the base class's Init, whose
// result is returned.
int32_t CQspSIPProtocol::Init(uint32_t stage) {
    if (stage == 1) {
        QspLogLine("SIP protocol thread starting...");
        m_pAudioManager = QspFindPeer<IQspAudioManager>(kModuleGUIDText_CQspAudioManager);
        m_pCodecManager = QspFindPeer<IQspCodecManager>(kModuleGUIDText_CQspCodecManager);
        m_pSIPUI = QspFindPeer<IQspSIPUI>(kModuleGUIDText_CQspSIPUI);
        m_pRTPManager = QspFindPeer<IQspRTPManager>(kModuleGUIDText_CQspRTPManager);
        m_pBurrows = QspFindPeer<IQspBurrows>(kModuleGUIDText_CQspBurrows);
        m_pHollo = QspFindPeer<IQspHollo>(kModuleGUIDText_CQspHollo);
        m_pHTTPCalls = QspFindPeer<IQspHTTPCalls>(kModuleGUIDText_CQspHTTPCalls);
        QspLogPeersFound("CQspSIPProtocol", m_pAudioManager, m_pCodecManager, m_pSIPUI, m_pRTPManager, m_pBurrows,
                         m_pHollo, m_pHTTPCalls);
    } else if (stage == 2) {
        ReadLineTotals();
        // Peers hear the starting NAT mode (true, 0) before any discovery; LoadSettings sends the
        // same again when the listen address changes.
        if (m_pHTTPCalls != nullptr) m_pHTTPCalls->NotifyNATMode(true, 0);
        if (m_pSIPUI != nullptr) m_pSIPUI->NotifyNATMode(true, 0);
        LoadSettings();
        // The socket first: the records may wait on look-ups, and what peers send meanwhile
        // must not be lost.
        OpenSocket();
        LoadRegistrationRecords();
        StartAddressWatcher();
        CLbTimer* timer = CLbTimer::GetInstance();
        // The tick starts last, once the socket and the records exist for its first pass to work
        // on.
        m_tick.Start(timer, m_proxyILbTimerSink.GetInterface());
    }
    return CLbLifeTime::Init(stage);
}

int32_t CQspSIPProtocol::Done(uint32_t stage) {
    if (stage == 5) {
        // Set first: NotifyTimeEvent, TickSoon, OnListening, OnClose and OnPacketArrivedFrom all
        // check it, so nothing from here on reopens the socket or runs a pass.
        m_bClosing = true;
        m_tick.Stop();
        CLbTimer* timer = CLbTimer::GetInstance();
        if (timer != nullptr) {
            if (m_nRetryTimer != 0) timer->RemoveTimer(m_nRetryTimer);
            // A one-shot still pending would call a module that is gone.
            const std::vector<uint32_t> pending = std::move(m_tickSoonTimers);
            for (uint32_t id : pending) timer->RemoveTimer(id);
        }
        // The moved-from vector is emptied explicitly, so any later check sees no one-shot
        // pending.
        m_tickSoonTimers.clear();
        m_nRetryTimer = 0;
        // The watcher ends here, not in the destructor: it posts to this module's proxy.
        StopAddressWatcher();
        // The socket closes with m_bClosing already set, so its OnClose is ignored and no retry
        // timer is made.
        CloseSocket();
        FreeAll();
        QspReleasePeer(m_pAudioManager);
        QspReleasePeer(m_pCodecManager);
        QspReleasePeer(m_pSIPUI);
        QspReleasePeer(m_pRTPManager);
        QspReleasePeer(m_pBurrows);
        QspReleasePeer(m_pHollo);
        QspReleasePeer(m_pHTTPCalls);
    }
    return CLbLifeTime::Done(stage);
}

// Empties the line table, the registration timings, the calls and every per-Call-ID table. Both
// Done and the destructor call it, so a normal shutdown runs it twice.
void CQspSIPProtocol::FreeAll() {
    m_lineTable.Clear();
    m_registrationDriver.ClearTimings();
    m_calls.clear();
    m_peerSources.clear();
    m_lastPeerSources.clear();
    m_answeredRefers.clear();
    m_sdpOrigins.clear();
}

// Every event reaches m_tick first. Example: a TickSoon one-shot with id 7 fires, stays listed and
// runs the pass below; when the timer later reports id 7 with a non-fired event, the id is erased
// and nothing runs.
int32_t CQspSIPProtocol::NotifyTimeEvent(uint32_t id, uint32_t event) {
    m_tick.OnTimeEvent(id, event);
    if (auto soon = std::find(m_tickSoonTimers.begin(), m_tickSoonTimers.end(), id); soon != m_tickSoonTimers.end()) {
        // A one-shot is heard of again when it is let go: only its firing runs the tick.
        if (event != ILbTimerSink::kEventFired) {
            m_tickSoonTimers.erase(soon);
            return 0;
        }
    }
    if (m_bClosing) return 0;
    // A timer's removal or release is no tick (stopping the tick while quiet removes it).
    if (id != 0 && event != ILbTimerSink::kEventFired) return 0;
    // The listen retry set by OnClose: its firing only reopens the socket, and the registration
    // pass waits for the TickSoon in OnListening.
    if (id != 0 && id == m_nRetryTimer) {
        m_nRetryTimer = 0;
        OpenSocket();
        return 0;
    }
    // A fired tick, a fired one-shot and a direct id-0 call all run this same pass.
    RunRegistrationDriver();
    CheckLineTimers();
    CheckCallTimers();
    // Only the timer's own ticks stop it (a test's direct tick has id 0).
    if (id != 0) ParkTickIfQuiet();
    return 0;
}

// Answers false while anything still needs stepping: closing, a pending retry or one-shot, any
// line, kept answers, or a call that is not quiet or still has a recorded peer source. Otherwise
// RegistrationNextDue decides, writing the next registration time into `due` when there is one.
bool CQspSIPProtocol::QuietUntil(uint64_t* due) {
    if (m_bClosing || m_bApplicationClosing || m_nRetryTimer != 0 || !m_tickSoonTimers.empty() || !Lines().empty())
        return false;
    // Answers kept for retransmissions are let go by a tick.
    if (m_answeredRequests.Count() != 0) return false;
    for (const auto& [callId, call] : m_calls) {
        // A peer's leftover dialog is removed by a tick; any transaction or queued request is stepped.
        if (!call->IsQuiet() || m_peerSources.count(callId) != 0) return false;
    }
    return RegistrationNextDue(due);
}

// Parks the running tick while nothing needs it. Example: quiet with the next refresh due at now +
// 12000 gives a park of 12000 ms; a due time already past gives 0; no due time at all gives
// kRefreshMarginMs.
void CQspSIPProtocol::ParkTickIfQuiet() {
    if (!m_tick.IsTicking()) return;
    uint64_t due = std::numeric_limits<uint64_t>::max();
    if (!QuietUntil(&due)) return;
    const uint64_t now = Now();
    // Nothing due at all still looks once per refresh margin, as a bound.
    const uint64_t wait = due == std::numeric_limits<uint64_t>::max() ? CQspRegistrationDriver::kRefreshMarginMs
                          : due > now                                 ? due - now
                                                                      : 0;
    m_tick.Park(wait);
}

// Adds a one-shot timer that runs the tick pass after `ms`; its id is kept so Done can remove it
// and NotifyTimeEvent can recognise it. An id of 0 (no timer made) is not stored, and with no
// timer instance nothing happens.
void CQspSIPProtocol::TickSoon(uint32_t ms) {
    if (m_bClosing) return;
    CLbTimer* timer = CLbTimer::GetInstance();
    if (timer == nullptr) return;
    const uint32_t id = timer->AddTimer(m_proxyILbTimerSink.GetInterface(), ms, false);
    if (id != 0) m_tickSoonTimers.push_back(id);
}

// Runs the pass through the timer sink proxy with id 0, so the pass neither parks the tick nor
// matches any one-shot or the retry timer.
void CQspSIPProtocol::TickAfterThisWork() {
    if (m_bClosing) return;
    // Id 0 is no timer of ours: the pass runs, and nothing is parked or let go for it.
    if (ILbTimerSink* self = m_proxyILbTimerSink.GetInterface()) self->NotifyTimeEvent(0, ILbTimerSink::kEventFired);
}

// The hidden total is at least 1; the shown total is at most the hidden one and within 1..6.
// Example: TotalLines 8 with hidden 4 gives 4 and 4; 10 with 12 gives 6 and 12; 0 with 0 gives 1
// and 1.
void CQspSIPProtocol::ReadLineTotals() {
    int32_t lines = QspGetSettingInt("settings:TotalLines", 6);
    int32_t hidden = QspGetSettingInt("settings:TotalLinesIncludingHidden", 6);
    hidden = std::max(hidden, 1);
    m_lineTable.RaiseParkedFloor(hidden);
    lines = std::min(lines, hidden);
    m_nTotalLines = std::clamp(lines, 1, 6);
    m_nTotalLinesIncludingHidden = hidden;
    m_bShownAudioTuningWizardOnce = QspGetSettingBool("audio_tuning_wizard:ShownAudioTuningWizardOnce", false);
}

// Reads the network, codec, timer and switch settings. It may run again while the module lives,
// and then compares the listen and bind addresses with those the last run kept.
void CQspSIPProtocol::LoadSettings() {
    // The connection server is taken from the program only while none is known yet.
    if (m_pConnectionServer == nullptr) {
        IQspProgram* program = QspGetProgram();
        if (program != nullptr) m_pConnectionServer = &program->GetConnectionServer();
    }
    // 1-3: the addresses; a changed listen address reopens the socket and registers afresh.
    const CLbIpAddress old = m_LocalAddress;
    const CLbIpAddress oldBind = m_ListenAddress;
    CLbIpAddress listen, bind;
    CQspNetworkSettings::GetInstance().GetListenSIPAddress(&listen);
    CQspNetworkSettings::GetInstance().GetSIPBindAddress(&bind);
    CQspNetworkSettings::GetInstance().GetNATFirewallAddress(&m_ExternalAddress);
    // Under m_bKestrelNAT the configured listen port is replaced by the default port for that
    // address.
    if (m_bKestrelNAT) listen.SetPort(QspGetDefaultPortForAddress(listen, 0));
    // An address learned toward a proxy stays while the settings still know none.
    if (listen.GetAddress() == 0 && old.GetAddress() != 0) listen.Set(old.GetAddress(), listen.GetPort());
    // An external address still unknown takes the listen address and keeps its own port.
    if (m_ExternalAddress.GetAddress() == 0) m_ExternalAddress.Set(listen.GetAddress(), m_ExternalAddress.GetPort());
    m_LocalAddress = listen;
    const bool bindChanged = oldBind.GetAddress() != bind.GetAddress();
    // Nothing is reopened on the first load, when no address was known yet. Later, a changed
    // listen address or port, or a changed bind address (its port is not compared), closes the
    // socket, reloads the records and opens it again.
    if (old.GetAddress() != 0 &&
        (old.GetAddress() != listen.GetAddress() || old.GetPort() != listen.GetPort() || bindChanged)) {
        // Only an address change resets the known NAT mode; a change of port alone keeps it.
        if (old.GetAddress() != listen.GetAddress()) {
            m_bNATModeKnown = false;
            m_bNATRequestPending = false;
            if (m_pHTTPCalls != nullptr) m_pHTTPCalls->NotifyNATMode(true, 0);
            if (m_pSIPUI != nullptr) m_pSIPUI->NotifyNATMode(true, 0);
        }
        // The socket binds the address the settings name (else every local address); the listen
        // address is what peers are told. The close comes back as OnClose, which listens anew.
        m_ListenAddress.Set(bind.GetAddress(), listen.GetPort());
        CloseSocket();
        // The overall registration state is dropped and the records reloaded before the new socket
        // opens, so the pass that follows OnListening works from the current records.
        m_registrationDriver.ForgetOverall();
        LoadRegistrationRecords();
        // Once closing, the socket is not reopened.
        if (!m_bClosing) OpenSocket();
    } else {
        m_ListenAddress.Set(bind.GetAddress(), listen.GetPort());
    }

    // 4: codecs.
    CQspCodecSettings& codecs = CQspCodecSettings::GetInstance();
    // A negative codec count is taken as 0, which leaves all three codec tables empty.
    const int32_t count = std::max(codecs.GetCodecCount(), 0);
    m_allowedCodecs.assign(static_cast<size_t>(count), 0);
    m_codecOrder.assign(static_cast<size_t>(count), 0);
    m_sdpCodecs.assign(static_cast<size_t>(count), TQspSDPCodec{});
    for (int32_t i = 0; i < count; ++i) {
        // Stored as 1 only for a codec that is both carried and enabled.
        m_allowedCodecs[i] = static_cast<uint8_t>(codecs.IsCodecCarried(i) && codecs.IsCodecEnabled(i));
        m_codecOrder[i] = codecs.GetCodecOrder(i);
        TQspSDPCodec& sdp = m_sdpCodecs[i];
        sdp.payload = codecs.GetCodecMagicNumber(i);
        sdp.internalNumber = codecs.GetCodecMagicNumberByIndex(i);
        sdp.rtpMap = codecs.GetCodecRTPMap(i);
        sdp.order = m_codecOrder[i];
    }
    m_nG711uInternalNumber = QspGetSettingInt("g711u:InternalMagicNumber", 0);

    // 5: timers and switches.
    m_nReregisterProxyMs =
        static_cast<uint64_t>(std::max(QspGetSettingInt("settings:ReregisterProxyInSeconds", 3600), 0)) * 1000;
    // At least one second: a setting of 0 or less gives 1000 ms. The default is kMinRefreshMs in
    // whole seconds, rounded down.
    m_nMinRefreshMs = static_cast<uint64_t>(
                          std::max(QspGetSettingInt("settings:MinReregisterProxyInSeconds",
                                                    static_cast<int32_t>(CQspRegistrationDriver::kMinRefreshMs / 1000)),
                                   1)) *
                      1000;
    m_bDND = QspGetSettingBool("settings:DNDEnabled", false);
    const int32_t rings = QspGetSettingInt("settings:RingsUntilForwardToVoiceMail", 0);
    // A nonzero ring count wins at 6000 ms a ring, so 3 rings give 18000 and a negative count
    // gives 0. Only a ring count of 0 falls back to the millisecond setting.
    m_nVoiceMailDelayMs = rings != 0 ? static_cast<uint64_t>(std::max(rings, 0)) * 6000
                                     : static_cast<uint64_t>(std::max(
                                           QspGetSettingInt("settings:MillisecondsUntilForwardToVoiceMail", 15000), 0));
    m_nStopRingingMs = static_cast<uint64_t>(
        std::max(QspGetSettingInt("settings:MillisecondsUntilStopRingingWhenNoVoiceMail", 90000), 0));
    // Reads a setting as an unsigned value, a negative one becoming 0.
    auto ms = [](const char* key, int32_t def) {
        return static_cast<uint64_t>(std::max(QspGetSettingInt(key, def), 0));
    };
    m_timings.nTimerB = ms("settings:ShouldTimeOutSIPMessagesAfter", 4000);
    m_timings.nByeTimerF = ms("settings:ShouldTimeOutByeSIPMessagesAfter", 2000);
    m_timings.nT1 = ms("settings:ShouldResendSIPMessagesAfter", 900);
    m_timings.nProvisionalTimeOut = ms("settings:ShouldTimeOutProvisionalSIPRepliesAfter", 60000);
    m_timings.nWaitAfterProvisional = ms("settings:ShouldWaitToResendRequestAfterProvisionalReply", 10000);
    m_bAutoConferenceEnabled = QspGetSettingBool("settings:AutoConferenceEnabled", false);
    m_bAutoConferenceSecureLines = QspGetSettingBool("settings:AutoConferenceSecureLines", false);
    m_bAutoAnswerEnabled = QspGetSettingBool("settings:AutoAnswerEnabled", false);
    // The setting is in seconds: the default 6 gives 6000 ms.
    m_nAutoAnswerDelayMs = ms("settings:SecondsUntilAutoAnswer", 6) * 1000;
    m_bUseCompactSIPMessages = QspGetSettingBool("settings:UseCompactSIPMessages", false);
    m_bUseBasicSDPMessages = QspGetSettingBool("settings:UseBasicSDPMessages", false);
    m_bDTMFForceSendInBand = QspGetSettingBool("settings:DTMFForceSendInBand", false);
    m_nDTMFPayload = QspGetSettingInt("settings:DTMFMagicNumber", 101);
    m_bUseRPort = QspGetSettingBool("settings:SIPMessagesUseRPort", false);
    m_bRemotePreferredCodec = QspGetSettingBool("codecs:SDPUseRemotePreferredCodecAsLocalPreferredCode", true);
    m_bObeyReverseUDP = QspGetSettingBool("settings:ObeyReverseUDPForDirectDialSIP", true);
    m_bSendKeepAlive = QspGetSettingBool("settings:SendUDPKeepAliveMessagesToProxy", false);
    m_nKeepAlivePeriodMs = ms("settings:FrequencySendUDPKeepAliveMessagesToProxy", 1000);

    // 6: the custom-login decision is made once.
    if (!m_bCustomLoginDecided) {
        m_bCustomLoginDecided = true;
        // A non-empty custom server means the custom login is in use; it counts as settled only
        // when BringUpDialogOnStartup is 0.
        m_bCustomLoginInUse = !QspGetSettingString("custom_login:Server", "").IsEmpty();
        if (m_bCustomLoginInUse)
            m_bCustomLoginSettled = QspGetSettingInt("custom_login:BringUpDialogOnStartup", 0) == 0;
    }
}

// Only the flag changes; nothing is re-checked here.
int32_t CQspSIPProtocol::RequestDND(bool on) {
    m_bDND = on;
    return 0;
}

// The line timers are checked at once, so the new setting is acted on without waiting for a tick.
int32_t CQspSIPProtocol::RequestAutoAnswer(bool on) {
    m_bAutoAnswerEnabled = on;
    CheckLineTimers();
    return 0;
}

int32_t CQspSIPProtocol::RequestAutoConference(bool on) {
    m_bAutoConferenceEnabled = on;
    CheckLineTimers();
    return 0;
}

// Starts at most one watcher, and only when watching is on. The lambda captures only the interface
// pointer taken here. A watcher that fails to open or start is unreferenced and the pointer stays
// null, so a later call may try again.
void CQspSIPProtocol::StartAddressWatcher() {
    if (!m_bWatchAddresses || m_pCheckIPThread != nullptr) return;
    IQspSIPProtocol* self = Self();
    // The watcher thread only posts: the change is handled on this module's thread.
    auto* watcher = new CQspCheckIPThread([self] {
        if (self != nullptr) self->NotifyIPAddressChanged();
    });
    if (!watcher->Open() || !watcher->Start(0, 0)) {
        QspLogLine("SIP protocol: the address watcher could not start; address changes go unnoticed");
        watcher->Unreference();
        return;
    }
    m_pCheckIPThread = watcher;
}

// The thread is stopped before the reference is let go, and the pointer is cleared so a second
// call, such as the destructor's after Done, does nothing.
void CQspSIPProtocol::StopAddressWatcher() {
    if (m_pCheckIPThread == nullptr) return;
    m_pCheckIPThread->Stop(5000);
    m_pCheckIPThread->Unreference();
    m_pCheckIPThread = nullptr;
}

// Each record number is loaded from the network settings, and a record counts as enabled exactly
// when it loaded; the current clock is passed as the load time.
void CQspSIPProtocol::LoadRegistrationRecords() {
    m_Registrations.Load(
        [](int32_t n, CQspProxyInfo* info, bool* changed, bool* enabled) {
            const bool loaded = CQspNetworkSettings::GetInstance().LoadProxyInfo(n, *info, false, changed);
            *enabled = loaded;
            return loaded;
        },
        // The registration driver un-registers a record that goes away; until it does the
        // record is simply let go.
        [](std::unique_ptr<TQspRegistrationInfo>) {}, LbGetTimeMs());
}

// Each open takes a fresh connection id, so events for an older socket no longer match
// m_nConnectionId, and m_bListening stays false until OnListening confirms the listen. The open
// count rises even when there is no connection server.
void CQspSIPProtocol::OpenSocket() {
    ++m_nSocketOpens;
    if (m_pConnectionServer == nullptr) {
        QspLogLine("SIP protocol: no connection server; the SIP socket stays closed");
        return;
    }
    m_bListening = false;
    m_nConnectionId = m_pConnectionServer->NewConnectionId();
    m_pConnectionServer->ListenPackets(m_nConnectionId, m_ListenAddress, m_proxyILbConnectionSink.GetInterface());
}

// The close asks for no linger. Once the id is cleared, the OnClose for that socket no longer
// matches and starts no retry, and the failure count starts over.
void CQspSIPProtocol::CloseSocket() {
    if (m_nConnectionId != 0 && m_pConnectionServer != nullptr) m_pConnectionServer->Close(m_nConnectionId, 0);
    m_nConnectionId = 0;
    m_bListening = false;
    m_nFailedListens = 0;
}

void CQspSIPProtocol::Diagnostic(const CLbString& text) {
    if (m_pSIPUI != nullptr) m_pSIPUI->NotifyAddDiagnosticInformation(text.GetUTF8());
}

int32_t CQspSIPProtocol::OnListening(uint32_t connectionId) {
    if (m_bClosing) return 0;
    // A listen confirmation for any other id belongs to a stale socket, which is closed.
    if (connectionId != m_nConnectionId) {
        if (m_pConnectionServer != nullptr) m_pConnectionServer->Close(connectionId, 0);
        return 0;
    }
    m_bListening = true;
    m_nFailedListens = 0;
    if (m_bListenedBefore && !m_bApplicationClosing) {
        // A socket made again (its port may have moved, a NAT forgets the old mapping): every
        // account registers again now instead of when its binding would next be refreshed.
        m_registrationDriver.ClearTimings();
        m_registrationDriver.ForgetOverall();
    }
    m_bListenedBefore = true;
    // The settings learn the address actually listened on, whose port may have moved up in
    // OnClose.
    CQspNetworkSettings::GetInstance().SetSIPListeningAddress(m_ListenAddress);
    CLbString text("Established SIP protocol listen on: ");
    text += m_ListenAddress.GetAddressString(true);
    text += "\r\n\r\n";
    Diagnostic(text);
    CLbString line("SIP protocol listening on UDP port ");
    line += static_cast<int>(m_ListenAddress.GetPort());
    QspLogLine(line);
    // Registration waited for the socket: its pass (the NAT request first) runs now.
    TickSoon(0);
    return 0;
}

int32_t CQspSIPProtocol::OnClose(uint32_t connectionId) {
    if (m_bClosing || connectionId != m_nConnectionId) return 0;
    m_nConnectionId = 0;
    m_bListening = false;
    // Each close of the current socket counts as a failed listen. After
    // kListenFailuresBeforePortBump of them in a row, the listen and local ports move up by one
    // and the count restarts; OnListening also resets it.
    if (++m_nFailedListens >= kListenFailuresBeforePortBump) {
        // The port is likely held by another program: move on to the next one.
        m_ListenAddress.SetPort(static_cast<uint16_t>(m_ListenAddress.GetPort() + 1));
        m_LocalAddress.SetPort(m_ListenAddress.GetPort());
        m_nFailedListens = 0;
    }
    CLbString text("Attempting SIP protocol listen on: ");
    text += m_ListenAddress.GetAddressString(true);
    text += "\r\n\r\n";
    Diagnostic(text);
    // A timer, not a sleep, so the thread keeps serving its queue while the port is busy.
    CLbTimer* timer = CLbTimer::GetInstance();
    // The retry comes after kListenRetryMs. With no timer the id is 0 and the socket stays closed
    // until something else opens it.
    m_nRetryTimer = timer != nullptr ? timer->AddTimer(m_proxyILbTimerSink.GetInterface(), kListenRetryMs, false) : 0;
    if (m_nRetryTimer == 0) QspLogLine("SIP protocol: no timer for the listen retry; the SIP socket stays closed");
    return 0;
}

int32_t CQspSIPProtocol::OnPacketArrivedFrom(uint32_t connectionId, CLbIpAddress from, uint8_t* data, uint32_t length) {
    // This method frees the data block on every path. Datagrams on the current socket go first to
    // the SIP port discovery, and under a relay firewall type the rest are not parsed. A datagram
    // on any other nonzero id closes that connection with a linger of 2000.
    if (!m_bClosing && data != nullptr && length != 0) {
        if (connectionId == m_nConnectionId && connectionId != 0) {
            // The STUN server's answer is no SIP: it stops here.
            if (!TakeSIPPortAnswer(from, data, length) && !QspIsFirewallTypeBurrows(m_nFirewallType))
                ReceiveMessage(from, data, length);
        } else if (m_pConnectionServer != nullptr && connectionId != 0) {
            m_pConnectionServer->Close(connectionId, 2000);
        }
    }
    LbHeapFree(&data);
    return 0;
}

void CQspSIPProtocol::LogMessage(bool sent, const CLbIpAddress& peer, const char* text, uint32_t length,
                                 const char* refusal) {
    // Before the UI log sees the text, the default account's password and every record's password
    // are masked in it. Refused datagrams also pass the peer log limit, and the summaries it
    // returns of lines it held back go to the program log.
    if (m_pSIPUI == nullptr) return;
    std::vector<CLbString> passwords;
    passwords.push_back(m_Registrations.DefaultProxyInfo().GetPassword());
    for (const auto& [id, record] : m_Registrations.Records()) passwords.push_back(record->proxyInfo.GetPassword());
    std::string masked = QspMaskSecretsForLog(text, length, passwords);
    if (refusal != nullptr) {
        // A datagram the parser refused is whatever a peer chose to send: the SIP log (and the
        // log file it is copied to) takes a few a second, each cut, its refusal on its first line.
        std::vector<std::string> summaries;
        const bool allowed = LbTakePeerLogLine("SIP protocol: refused datagram in the SIP log", &summaries);
        for (const std::string& summary : summaries) QspLogLine(summary.c_str());
        if (!allowed) return;
        // The start line ends at the first CR or LF and is capped at kMaxRefusedStartLineBytes;
        // with no line break, find gives npos and the cap applies. Example: "FOO x" then CRLF with
        // a large cap gives end 5, and the refusal note follows "FOO x".
        const size_t end = std::min(masked.find_first_of("\r\n"), kMaxRefusedStartLineBytes);
        std::string first = masked.substr(0, end);
        first += " [refused: ";
        first += refusal;
        first += "; " + std::to_string(length) + " bytes]";
        // The rest of the text follows the note, and LbCutPeerLogLine cuts the whole line.
        masked = LbCutPeerLogLine(first + masked.substr(std::min(end, masked.size())));
    }
    const TQspSIPLogTexts texts = QspSIPLogTexts(sent, LbGetTimeMs(), peer, masked);
    m_pSIPUI->NotifyAddDiagnosticInformation(texts.time.GetUTF8());
    m_pSIPUI->NotifyAddDiagnosticInformation(texts.peer.GetUTF8());
    m_pSIPUI->NotifyAddDiagnosticInformation(texts.message.GetUTF8());
}

void CQspSIPProtocol::SendMessage(CQspSIPMessage& message, const CLbIpAddress& destination, bool limitLog) {
    // Writes, logs, captures and sends one message. With limitLog set, the log line passes the
    // same kind of rate limit as a refused datagram, but the message is sent whether or not it is
    // logged.
    if (m_bUseCompactSIPMessages) message.m_bCompact = true;
    char* text = nullptr;
    uint32_t length = 0;
    if (!message.Write(&text, &length)) return;
    std::vector<std::string> summaries;
    const bool log =
        !limitLog || LbTakePeerLogLine("SIP protocol: answer to a refused datagram in the SIP log", &summaries);
    for (const std::string& summary : summaries) QspLogLine(summary.c_str());
    if (log) LogMessage(true, destination, text, length);
    if (m_pSentCapture != nullptr) {
        m_pSentCapture->text.assign(text, length);
        m_pSentCapture->destination = destination;
    }
    // An empty text is freed and nothing is sent.
    if (length == 0) {
        QspFreeSIPMessageText(text);
        return;
    }
    // The written text is released by its own function; hand Transmit a library-heap copy.
    auto* block = static_cast<uint8_t*>(LbHeapAlloc(length));
    if (block != nullptr) std::memcpy(block, text, length);
    QspFreeSIPMessageText(text);
    if (block != nullptr) Transmit(destination, block, length);
}

void CQspSIPProtocol::Transmit(const CLbIpAddress& destination, uint8_t* buffer, uint32_t length) {
    // Takes over the library-heap block: every path either frees it or hands it on. A missing
    // block, a zero length, a closed socket or an empty destination frees it; a destination
    // without a port goes to 5060.
    if (buffer == nullptr || length == 0 || m_nConnectionId == 0 || m_pConnectionServer == nullptr ||
        destination.IsEmpty()) {
        LbHeapFree(&buffer);
        return;
    }
    CLbIpAddress to(destination);
    if (to.GetPort() == 0) to.SetPort(5060);
    // Under a relay firewall type the socket is never written. The block goes to the relay peer
    // with the relay's SIP port, or is freed while that port is still 0.
    if (QspIsFirewallTypeBurrows(m_nFirewallType)) {
        // Through the relay, once it has given us its SIP address.
        if (m_pBurrows != nullptr && m_BurrowsAddress.GetPort() != 0) {
            m_pBurrows->NotifySendPacket(m_BurrowsAddress.GetPort(), to.GetAddress(), to.GetPort(), buffer, length);
            return;
        }
        LbHeapFree(&buffer);
        return;
    }
    m_pConnectionServer->WriteTo(m_nConnectionId, to, buffer, length);
}

void CQspSIPProtocol::ReceiveMessage(const CLbIpAddress& source, const uint8_t* data, uint32_t length) {
    // Parses one datagram and hands it on as an inbound record. Invalid text goes to
    // RefuseDatagram, and a message without a Call-ID is logged and then dropped. A response keeps
    // proxyId -1; only requests are matched to a proxy.
    if (data == nullptr || length == 0) return;
    // The parser and the log read a NUL-terminated copy, so nothing looks past the datagram.
    std::string text(reinterpret_cast<const char*>(data), length);
    auto message = std::make_unique<CQspSIPMessage>(text.c_str(), length);
    if (message->IsInvalid()) {
        RefuseDatagram(source, text, message->GetInvalidReason());
        return;
    }
    LogMessage(false, source, text.c_str(), length);
    if (message->m_strCallID.IsEmpty()) return;
    int32_t proxyId = -1;
    if (message->m_bRequest) {
        // Without these nothing can answer it, nor match it to a dialog.
        if (!message->HasVia() || !message->HasFrom() || !message->HasTo() ||
            message->m_nCSeq == CQspSIPMessage::kNoCSeq) {
            CLbString line("SIP protocol: dropped a request without Via, From, To or CSeq from ");
            line += source.GetAddressString(true);
            QspLogPeerLine(line);
            return;
        }
        // Before anything can answer: responses must find their way back through a NAT.
        QspStampReceivedOnTopVia(message.get(), source);
        bool byName = false;
        proxyId = FindProxyIDForRequest(source, message->To().URL(), message->m_requestURI, &byName);
    }
    TQspInbound inbound;
    inbound.message = std::move(message);
    inbound.source = source;
    inbound.proxyId = proxyId;
    inbound.text = std::move(text);
    DispatchReceived(std::move(inbound));
}

void CQspSIPProtocol::RefuseDatagram(const CLbIpAddress& source, const std::string& text, const char* reason) {
    // Logs the refused datagram. A request that can still be read is answered statelessly, after
    // its top Via is stamped with the source, with the status QspRefusalStatus gives for the
    // reason; the log line for that answer passes the rate limit.
    const uint32_t length = static_cast<uint32_t>(text.size());
    LogMessage(false, source, text.c_str(), length, reason);
    CLbString line("SIP protocol: dropped a datagram from ");
    line += source.GetAddressString(true);
    line += ": ";
    line += reason;
    QspLogPeerLine(line);
    // The sender of a request is owed an answer naming the cause, or it retransmits.
    if (auto refused = QspReadRefusedRequest(text.c_str(), length)) {
        QspStampReceivedOnTopVia(refused.get(), source);
        SendStatelessResponse(*refused, QspRefusalStatus(reason), source, reason, true);
        return;
    }
    // A registrar's final answer we cannot take (a Contact list or a nonce past its bounds)
    // ends the REGISTER as failed, once: left unanswered, the REGISTER would be sent again and
    // again for half a minute and the account shown as not answering.
    std::unique_ptr<CQspSIPMessage> answer = QspReadRefusedResponse(text.c_str(), length);
    // Only a final response (status 200 or above) to a REGISTER whose Call-ID belongs to a
    // registration record and to a live call becomes a failure: its status is set to
    // kRefusedAnswerStatus and its reason names the refusal.
    if (answer == nullptr || answer->m_nStatusCode < 200 || answer->m_eCSeqMethod != CQspSIPMessage::eRegister ||
        m_Registrations.FindByCallID(answer->m_strCallID) == nullptr)
        return;
    CQspSIPCall* call = FindCallByCallID(answer->m_strCallID);
    if (call == nullptr) return;
    answer->m_nStatusCode = kRefusedAnswerStatus;
    answer->m_strReasonPhrase = CLbString("Answer refused: ") + reason;
    call->OnMessage(*answer, source, Now());
}

void CQspSIPProtocol::LearnLocalAddress(int32_t proxyId, const CLbIpAddress& destination) {
    // Fills in the local address only while it is unknown. The proxy's resolved addresses are
    // tried first, then `destination`, and the first that yields a local address toward it wins.
    // The local port is kept, and an unknown external address takes the same address.
    if (m_LocalAddress.GetAddress() != 0) return;
    CLbIpAddressList targets;
    if (CQspProxyInfo* info = FindProxyInfo(proxyId, false)) info->ResolveProxy(&targets, true);
    if (!destination.IsEmpty()) targets.AddTail(destination);
    CLbIpAddress local;
    bool found = false;
    LbForEachIpAddress(targets, [&](const CLbIpAddress& server) {
        if (!found && !server.IsEmpty()) found = QspLocalAddressToward(server, &local);
    });
    if (!found) return;
    m_LocalAddress.Set(local.GetAddress(), m_LocalAddress.GetPort());
    if (m_ExternalAddress.GetAddress() == 0) m_ExternalAddress.Set(local.GetAddress(), m_ExternalAddress.GetPort());
    CLbString line("SIP protocol: local address learned toward the proxy: ");
    line += m_LocalAddress.GetAddressString(false);
    QspLogLine(line);
}

CQspContact CQspSIPProtocol::GetLocalContact(int32_t proxyId) {
    LearnLocalAddress(proxyId);
    return QspGetAccountContact(*FindProxyInfo(proxyId, false), m_nFirewallType, m_BurrowsAddress, m_LocalAddress);
}

CQspSIPURL CQspSIPProtocol::GetLocalSIPURL(int32_t proxyId, bool addRport, const CLbIpAddress& destination) {
    LearnLocalAddress(proxyId, destination);
    return QspGetLocalSIPURL(*FindProxyInfo(proxyId, false), m_nFirewallType, m_BurrowsAddress, m_ExternalAddress,
                             m_LocalAddress, addRport, destination, m_nMappedPort);
}

CLbIpAddress CQspSIPProtocol::GetResponseDestination(const CQspSIPMessage& response) {
    CLbIpAddress destination = QspResponseDestinationFromVia(response, QspGetSystemSIPResolver());
    // A destination taken from the Via without a port goes to 5060; an empty one stays empty.
    if (!destination.IsEmpty() && destination.GetPort() == 0) destination.SetPort(5060);
    return destination;
}

// Line and call storage.

TQspLineInfo* CQspSIPProtocol::GetLineInfo(int32_t line) const { return m_lineTable.Get(line); }

TQspLineInfo* CQspSIPProtocol::FindLineByCallID(const CLbString& callId) const {
    return m_lineTable.FindByCallID(callId);
}

CQspSIPCall* CQspSIPProtocol::FindCallByCallID(const CLbString& callId) const {
    // Looks the call up by the Call-ID's UTF-8 text; null when there is none.
    auto it = m_calls.find(callId.GetUTF8());
    return it == m_calls.end() ? nullptr : it->second.get();
}

CLbString CQspSIPProtocol::NewLineCallID() {
    CLbString id(NewGuid());
    id.Remove("{");
    id.Remove("}");
    id += "@";
    id += CLbIpAddress(m_LocalAddress.GetAddress(), 0).GetAddressString(false);
    return id;
}

TQspLineInfo* CQspSIPProtocol::AddLineRecord(int32_t line, int32_t proxyId, const CLbString& callId) {
    // An empty Call-ID is replaced by one from NewLineCallID, and the record is stamped with the
    // current time.
    return m_lineTable.Add(line, proxyId, callId.IsEmpty() ? NewLineCallID() : callId, Now());
}

void CQspSIPProtocol::RenumberLine(TQspLineInfo* line, int32_t number) { m_lineTable.Renumber(line, number); }

void CQspSIPProtocol::RemoveLineRecord(TQspLineInfo* line) { m_lineTable.Remove(line); }

CQspSIPCall* CQspSIPProtocol::AddCall(int32_t proxyId, const CLbString& callId) {
    // Keyed by the Call-ID's UTF-8 text, so an existing call under the same key is replaced and
    // destroyed. The returned pointer stays valid until RemoveCall, FreeAll or another AddCall
    // with that Call-ID.
    auto call = std::make_unique<CQspSIPCall>(this, proxyId, callId);
    CQspSIPCall* raw = call.get();
    m_calls[callId.GetUTF8()] = std::move(call);
    return raw;
}

void CQspSIPProtocol::RemoveCall(const CLbString& callId) {
    // Removes the call and every per-Call-ID entry kept beside it, so a later call that reuses the
    // Call-ID starts with no leftover state.
    const std::string key = callId.GetUTF8();
    m_calls.erase(key);
    m_peerSources.erase(key);
    m_lastPeerSources.erase(key);
    m_answeredRefers.erase(key);
    m_sdpOrigins.erase(key);
}
