/*
 * Runs the relay module: NAT discovery (m_Discovery), the relay TCP session (m_Session), the
 * relayed ports (m_Ports) and two UDP sockets, index 0 on the SIP side and 1 on the RTP side. Init
 * stage 1 finds the peer modules. Stage 2 attaches the session, reads the settings and starts the
 * parking tick; Done stage 5 tears everything down and sets m_bStopping, which makes later
 * callbacks return at once. After each work item and timer event, AfterWork decides whether the
 * tick may park. Deadlines (connect, UDP reopen, refused-port answers) are stored as times and
 * acted on by RunDue when a one-shot wake timer fires. m_Environment can replace the clock,
 * timers, connection server and addresses, so tests drive the module without the program.
 */
#include "SIPClient/services/burrows/CQspBurrows.h"

#include <algorithm>
#include <cctype>
#include <system_error>
#include <thread>

#include "Lb/LbNet/CLbConnectionServer.h"
#include "Lb/LbUtils/CLbTimer.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "Lb/LbUtils/LbWorkMessage.h"
#include "SIPClient/app/account/CQspNetworkSettings.h"
#include "SIPClient/app/logging/QspLog.h"
#include "SIPClient/app/program/IQspProgram.h"
#include "SIPClient/app/program/QspProgramNames.h"
#include "SIPClient/app/interfaces/QspComponentPeers.h"
#include "SIPClient/app/settings/QspFirewallTypeText.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/services/relay/QspBurrowsNATDecision.h"
#include "SIPClient/services/relay/QspBurrowsServers.h"

namespace {

const char kForcedText[] = "NAT firewall type discovered is forced.\r\n\r\n";
const char kNoServerText[] = "Burrows is disabled since an Burrows server could not be located.\r\n\r\n";

// Used for the relay host, so a change of letter case alone does not re-resolve the servers or
// reconnect.
bool SameTextIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Both address and port must match; a port change alone counts as a different address.
bool SameAddress(const CLbIpAddress& a, const CLbIpAddress& b) {
    return a.GetAddress() == b.GetAddress() && a.GetPort() == b.GetPort();
}

}  // namespace

CQspBurrows::CQspBurrows() : m_Discovery(this), m_Session(this, nullptr, nullptr), m_Ports(this, &m_Session) {
    // The discovery reads time through Now, so a test clock replaces its clock as well.
    m_Discovery.SetClock([this] { return Now(); });
    // The STUN servers' names are looked up on a thread of their own: a DNS server that does
    // not answer holds up neither this thread's work nor the program's stop, which does not
    // wait for the look-up.
    m_Discovery.SetLookupRunner([](std::function<void()> job) {
        try {
            std::thread(job).detach();
        } catch (const std::system_error&) {
            // When no thread can be created, the look-up runs on the calling thread and blocks it.
            job();
        }
    });
}

CQspBurrows::~CQspBurrows() {
    QspReleasePeer(m_pSIPProtocol);
    QspReleasePeer(m_pRTPManager);
    QspReleasePeer(m_pSIPUI);
}

// The old references are released before the new ones are stored; each non-null new peer gets one
// Reference, which the destructor or Done releases.
void CQspBurrows::SetPeers(IQspSIPProtocol* sip, IQspRTPManager* rtp, IQspSIPUI* ui) {
    QspReleasePeer(m_pSIPProtocol);
    QspReleasePeer(m_pRTPManager);
    QspReleasePeer(m_pSIPUI);
    m_pSIPProtocol = sip;
    m_pRTPManager = rtp;
    m_pSIPUI = ui;
    if (m_pSIPProtocol != nullptr) m_pSIPProtocol->Reference();
    if (m_pRTPManager != nullptr) m_pRTPManager->Reference();
    if (m_pSIPUI != nullptr) m_pSIPUI->Reference();
}

// ---- environment ----

uint64_t CQspBurrows::Now() { return m_Environment.now ? m_Environment.now() : LbGetTimeMs(); }

CLbConnectionServer* CQspBurrows::ConnectionServer() const {
    // Falls back to the program's server; returns null when there is no program.
    if (m_Environment.connectionServer != nullptr) return m_Environment.connectionServer;
    IQspProgram* program = QspGetProgram();
    return program != nullptr ? &program->GetConnectionServer() : nullptr;
}

ILbConnectionSink* CQspBurrows::ConnectionSink() {
    return m_Environment.connectionSink != nullptr ? m_Environment.connectionSink
                                                   : m_proxyILbConnectionSink.GetInterface();
}

uint32_t CQspBurrows::AddTimer(uint32_t ms, bool repeat) {
    if (m_Environment.addTimer) return m_Environment.addTimer(ms, repeat);
    CLbTimer* timer = CLbTimer::GetInstance();
    // 0 means no timer. RemoveTimer ignores it and WakeIn does not record it.
    return timer != nullptr ? timer->AddTimer(m_proxyILbTimerSink.GetInterface(), ms, repeat) : 0;
}

void CQspBurrows::RemoveTimer(uint32_t id) {
    if (id == 0) return;
    if (m_Environment.removeTimer) {
        m_Environment.removeTimer(id);
        return;
    }
    if (CLbTimer* timer = CLbTimer::GetInstance()) timer->RemoveTimer(id);
}

void CQspBurrows::WakeIn(uint32_t ms) {
    if (m_bStopping) return;
    // Ids are kept so NotifyTimeEvent can tell these one-shot wakes from the tick's timers and
    // Done can remove any left.
    const uint32_t id = AddTimer(ms, false);
    if (id != 0) m_WakeTimerIds.push_back(id);
}

void CQspBurrows::RunDue() {
    if (m_bStopping) return;
    const uint64_t now = Now();
    // Each deadline is zeroed before it is acted on, so 0 always means nothing is pending.
    if (m_qwConnectDue != 0 && now >= m_qwConnectDue) {
        m_qwConnectDue = 0;
        m_Session.OnConnectDue();
    }
    if (m_qwUDPReopenDue != 0 && now >= m_qwUDPReopenDue) {
        m_qwUDPReopenDue = 0;
        OpenUDPSockets();
    }
    if (m_qwSIPPortAnswerDue != 0 && now >= m_qwSIPPortAnswerDue) {
        m_qwSIPPortAnswerDue = 0;
        if (m_pSIPProtocol != nullptr) m_pSIPProtocol->NotifyBurrowsSIPPort(0);
    }
    // Lines are gathered first and notified after the filtering, so nothing the notification leads
    // to can change m_RefusedRTPPorts while erase_if runs over it.
    std::vector<uint32_t> lines;
    std::erase_if(m_RefusedRTPPorts, [&](const TRefusedRTPPorts& r) {
        if (now < r.due) return false;
        lines.push_back(r.line);
        return true;
    });
    for (uint32_t line : lines)
        if (m_pRTPManager != nullptr) m_pRTPManager->NotifyBurrowsRTPPorts(line, 0);
}

// ---- life time ----

int32_t CQspBurrows::Init(uint32_t stage) {
    if (stage == 1) {
        QspLogLine("CQspBurrows protocol thread starting...");
        // Peers already given by SetPeers are kept; only missing ones are looked up.
        if (m_pSIPProtocol == nullptr) m_pSIPProtocol = QspFindPeer<IQspSIPProtocol>(kModuleGUIDText_CQspSIPProtocol);
        if (m_pRTPManager == nullptr) m_pRTPManager = QspFindPeer<IQspRTPManager>(kModuleGUIDText_CQspRTPManager);
        if (m_pSIPUI == nullptr) m_pSIPUI = QspFindPeer<IQspSIPUI>(kModuleGUIDText_CQspSIPUI);
        QspLogPeersFound("CQspBurrows", m_pSIPProtocol, m_pRTPManager, m_pSIPUI);
    } else if (stage == 2) {
        m_Session.Attach(ConnectionServer(), ConnectionSink());
        ReloadSettingsAndConnect();
        // The tick's rest is decided here after every work item (AfterWork), not by the tick.
        CLbParkingTick::TTimerFunctions timers;
        timers.add = [this](uint64_t ms, bool repeat) {
            // Clamped to fit the 32-bit timer interface.
            return AddTimer(static_cast<uint32_t>(std::min<uint64_t>(ms, 0xFFFFFFFEu)), repeat);
        };
        timers.remove = [this](uint32_t id) { RemoveTimer(id); };
        m_Tick.Start(std::move(timers), false);
        // Tests drive the module with their own timers and call AfterWork themselves.
        if (!m_Environment.addTimer) {
            // The hook calls OnWorkDone, and through it AfterWork, after each work item of the
            // thread.
            LbAddWorkDoneHook(&CQspBurrows::OnWorkDone, this);
            m_bWorkHooked = true;
        }
        m_bStarted = true;
        // A discovery asked for before the start was deferred by NotifyDiscoverNAT and is run now.
        if (m_bDiscoveryWaitingForStart) {
            m_bDiscoveryWaitingForStart = false;
            NotifyDiscoverNAT();
        }
    }
    return CLbLifeTime::Init(stage);
}

int32_t CQspBurrows::Done(uint32_t stage) {
    if (stage == 5) {
        // A logged-in session says goodbye before its connection closes.
        m_Session.Stop();
        // Set only after Stop, so the session's goodbye can still go out. Every handler below
        // returns early from here on.
        m_bStopping = true;
        m_Discovery.InitMembers();
        // The hook is removed before the tick stops so that AfterWork cannot park or unpark a
        // stopped tick.
        if (m_bWorkHooked) LbRemoveWorkDoneHook(this);
        m_bWorkHooked = false;
        m_Tick.Stop();
        m_qwParkWakeDue = kNeverDue;
        for (uint32_t id : m_WakeTimerIds) RemoveTimer(id);
        m_WakeTimerIds.clear();
        CloseUDPSockets();
        QspReleasePeer(m_pSIPProtocol);
        QspReleasePeer(m_pRTPManager);
        QspReleasePeer(m_pSIPUI);
    }
    return CLbLifeTime::Done(stage);
}

int32_t CQspBurrows::NotifyTimeEvent(uint32_t id, uint32_t event) {
    // A timer's removal or release is no tick (stopping the tick while quiet removes it).
    if (m_bStopping || id == 0 || event != ILbTimerSink::kEventFired) return 0;
    // Dispatch order: first the parking tick's wake timer, then the running tick's own timer, then
    // the one-shot wakes. Any other id is ignored and skips AfterWork.
    if (m_Tick.OnTimeEvent(id, event)) {
        // Spent: should the step not be due yet after all, the next stop arms another.
        m_qwParkWakeDue = kNeverDue;
        Tick();
    } else if (id == m_Tick.GetTickId()) {
        Tick();
    } else if (auto wake = std::find(m_WakeTimerIds.begin(), m_WakeTimerIds.end(), id); wake != m_WakeTimerIds.end()) {
        m_WakeTimerIds.erase(wake);
        RunDue();
    } else {
        return 0;
    }
    AfterWork();
    return 0;
}

// ---- the tick while quiet ----

bool CQspBurrows::TickQuietUntil(uint64_t* due) {
    *due = kNeverDue;
    // A connection in progress has its login deadline to keep.
    if (m_bStopping || m_Session.GetState() != CQspBurrowsSession::eIdle || m_Session.GetConnectionId() != 0)
        return false;
    // With no discovery step pending the tick may park with no wake-up at all.
    if (!m_Discovery.GetNextStepDue(due)) *due = kNeverDue;
    return true;
}

void CQspBurrows::AfterWork() {
    uint64_t due = kNeverDue;
    if (!TickQuietUntil(&due)) {
        ResumeTick();
    } else if (!m_Tick.IsParked() || due != m_qwParkWakeDue) {
        StopTickWhileQuiet(due);
    }
}

void CQspBurrows::StopTickWhileQuiet(uint64_t due) {
    uint64_t wait = CLbParkingTick::kNoWake;
    if (due != kNeverDue) {
        const uint64_t now = Now();
        // For example, a due time of 10500 at now 10000 gives a wait of 500; a due time already
        // past gives 0.
        wait = std::min<uint64_t>(due > now ? due - now : 0, 0xFFFFFFFEu);
    }
    // Without the wake-up the tick keeps looking.
    const bool stopped = m_Tick.IsParked() ? m_Tick.MoveWake(wait) : m_Tick.Park(wait);
    if (stopped) {
        // The wake time is recorded only when parking succeeded, so a failed attempt is retried
        // after the next work item.
        m_qwParkWakeDue = due;
    } else if (!m_Tick.IsParked()) {
        m_Tick.Unpark();  // woken but unable to rest: the tick runs again
    }
}

void CQspBurrows::ResumeTick() {
    // Parked, or woken and not resting again: the tick runs again.
    m_qwParkWakeDue = kNeverDue;
    // The recorded wake is forgotten even when stopping, so no later AfterWork takes the tick as
    // parked at that time.
    if (!m_bStopping) m_Tick.Unpark();
}

// Static so it can be registered as the hook; context is the `this` given in Init.
void CQspBurrows::OnWorkDone(void* context) { static_cast<CQspBurrows*>(context)->AfterWork(); }

// The discovery and the TCP session's guard do not wait for the UDP sockets: a port held
// by another program must not hold up the NAT mode (and with it registration) or leave a
// silent relay connection unguarded.
void CQspBurrows::Tick() {
    const uint64_t now = Now();
    m_Discovery.RunStateMachine(now);
    // Session work is skipped once stopping, even when the discovery step has run.
    if (m_bStopping) return;
    m_Session.Tick();
}

void CQspBurrows::Diagnostic(const char* text) {
    if (m_pSIPUI != nullptr) m_pSIPUI->NotifyAddDiagnosticInformation(text);
}

// ---- settings ----

int32_t CQspBurrows::NotifyReloadSettings() {
    // Before the start, the start reads them.
    if (!m_bStopping && m_bStarted) ReloadSettingsAndConnect();
    return 0;
}

void CQspBurrows::ReloadSettingsAndConnect() {
    m_Discovery.Configure();
    CLbIpAddressList dnsServers;
    CQspNetworkSettings::GetInstance().GetDnsServers(&dnsServers);

    // -1 is the value when the setting is absent; it is passed on as it is to the decision in
    // NotifyNATMode.
    const int32_t use = QspGetSettingInt(CLbString("burrows:UseBurrows"), -1);
    const int32_t forceRTP = QspGetSettingInt(CLbString("burrows:ForceRTPBurrows"), -1);
    const std::string host = QspGetSettingString(CLbString("burrows:BurrowsHost"), CLbString()).GetUTF8();

    TQspBurrowsLogin login;
    login.username = QspGetSettingString(CLbString("burrows:BurrowsUsername"), CLbString()).GetUTF8();
    login.password = QspGetSettingPassword(CLbString("burrows:BurrowsPassword"), CLbString()).GetUTF8();
    login.host = host;
    login.algorithm = static_cast<uint32_t>(QspGetSettingInt(CLbString("burrows:ChallengeAlgorithm"), 1));
    login.cipherMode = static_cast<uint32_t>(QspGetSettingInt(CLbString("burrows:EncryptBurrowsMessages"), 0));
    login.versionID = static_cast<uint16_t>(QspBuildNumberToVersionID(CLbString(kQspBuildText)));
    m_Session.SetLogin(login);
    // The local copy's password is overwritten with zeros once it has been handed to the session.
    std::fill(login.password.begin(), login.password.end(), '\0');

    // The servers are re-resolved, and the connection reconsidered, only on the first read or when
    // host, use or force-RTP changed.
    if (!m_bSettingsRead || !SameTextIgnoringCase(host, m_Host) || use != m_nUseSetting ||
        forceRTP != m_nForceRTPSetting) {
        m_bSettingsRead = true;
        m_Host = host;
        m_nUseSetting = use;
        m_nForceRTPSetting = forceRTP;
        m_Session.SetServers(QspResolveBurrowsServers(host.c_str(), dnsServers));
        if (m_bNATModeKnown) {
            // Applied again so the new settings take effect; it reconnects only when the
            // effective type changes.
            m_bNATModeKnown = false;
            // Clearing m_bNATModeKnown keeps NotifyNATMode from returning early, so the decision
            // is made again with the new settings.
            NotifyNATMode(m_nDiscoveredFirewallType);
        } else {
            m_Session.DropOrConnect();
        }
    }

    CLbIpAddress sipSide;
    CLbIpAddress rtpSide;
    if (m_Environment.localAddresses) {
        m_Environment.localAddresses(&sipSide, &rtpSide);
    } else {
        CLbIpAddress listen;
        CQspNetworkSettings::GetInstance().GetListenSIPAddress(&listen);
        sipSide.Set(listen.GetAddress(), QspGetDefaultPortForAddress(listen, 1));
        rtpSide.Set(listen.GetAddress(), QspGetDefaultPortForAddress(listen, 16));
    }
    CLbIpAddress bind;
    if (m_Environment.bindAddress) m_Environment.bindAddress(&bind);
    else CQspNetworkSettings::GetInstance().GetSIPBindAddress(&bind);
    // Only the address of the bind is compared; it is stored with port 0 and each socket supplies
    // its own port.
    const bool bindChanged = bind.GetAddress() != m_BindAddress.GetAddress();
    m_BindAddress.Set(bind.GetAddress(), 0);
    // The external address needs no web request when the settings give it or the phone's own
    // address is one peers reach as it is (public, or loopback on a machine talking to itself).
    CLbIpAddress known;
    // With automatic detection off, the configured NAT firewall address is taken as the external
    // address.
    if (QspGetSettingInt(CLbString("hosts:AutoDetectNetworkSettings"), 1) == 0)
        CQspNetworkSettings::GetInstance().GetSettingAddress(CLbString("hosts:NATFirewallAddress"), &known, "0.0.0.0",
                                                             0);
    // A private or link-local SIP-side address gives no known address and leaves the discovery to
    // find it; a public or loopback one is used as it is.
    if (known.IsEmpty() && sipSide.GetAddress() != 0 &&
        (sipSide.IsLoopback() || (!sipSide.IsPrivate() && !sipSide.IsLinkLocal())))
        known.Set(sipSide.GetAddress(), 0);
    m_Discovery.SetKnownExternalAddress(known);
    // Any change of the SIP-side or RTP-side address or port, or of the bind address, reopens both
    // sockets.
    if (!SameAddress(sipSide, m_SIPSideAddress) || !SameAddress(rtpSide, m_RTPSideAddress) || bindChanged) {
        m_SIPSideAddress = sipSide;
        m_RTPSideAddress = rtpSide;
        ReopenUDPSockets();
    }
}

// ---- NAT decision ----

int32_t CQspBurrows::NotifyDiscoverNAT() {
    if (m_bStopping) return 0;
    // Cleared so that the type reported next is applied in full even when it equals the current
    // one.
    m_bNATModeKnown = false;
    if (!m_bStarted) {
        m_bDiscoveryWaitingForStart = true;
        return 0;
    }
    // A forced type is told from here at once.
    m_Discovery.Restart();
    // The first request goes out now: registration waits for the answer.
    m_Discovery.RunStateMachine(Now());
    return 0;
}

int32_t CQspBurrows::NotifyNATMode(uint32_t t) {
    // A report that matches the type already in effect does nothing once a mode is known.
    if (m_bStopping || (m_bNATModeKnown && m_nEffectiveFirewallType == t)) return 0;
    if (QspGetSettingInt(CLbString("STUN:ForceFirewallType"), -1) != -1) Diagnostic(kForcedText);
    m_nDiscoveredFirewallType = t;
    const bool haveServers = !m_Session.GetServers().empty();
    if (!haveServers && m_nUseSetting == 1) Diagnostic(kNoServerText);
    // The discovered type, whether any relay server was resolved, and the use and force-RTP
    // settings together give the type actually used.
    const uint32_t effective = QspDecideBurrowsFirewallType(t, haveServers, m_nUseSetting, m_nForceRTPSetting);
    m_bNATModeKnown = true;
    const bool changed = effective != m_nEffectiveFirewallType;
    m_nEffectiveFirewallType = effective;
    const bool relay = QspIsFirewallTypeBurrows(static_cast<int32_t>(effective));
    m_Session.SetRelayWanted(relay);
    // The decision in the log: whether SIP takes the relay is the first thing to know of a
    // phone that registered the other way.
    const std::string decided = "CQspBurrows: NAT type " + std::to_string(t) + " found, " + std::to_string(effective) +
                                " in effect" + (relay ? " (through the relay)" : " (no relay)");
    QspLogLine(decided.c_str());

    PublishNATFirewallAddress();

    if (m_pSIPProtocol != nullptr) m_pSIPProtocol->NotifyNATMode(effective);
    CLbString text = QspGetFirewallTypeText(t);
    text += "\r\n\r\n";
    Diagnostic(text.GetUTF8());
    // A second diagnostic line appears only when the decision overrode the discovered type.
    if (effective != t) {
        CLbString second = QspGetFirewallTypeText(effective);
        second += "\r\n\r\n";
        Diagnostic(second.GetUTF8());
    }
    if (!relay && m_pSIPUI != nullptr) m_pSIPUI->NotifyBurrows(0);
    if (changed) {
        // Only a logged-in session is sent a disconnect message before it is dropped or a new
        // connection is made for the new type.
        if (m_Session.GetState() == CQspBurrowsSession::eReady) {
            CQspMarshal_Burrows_Disconnect bye;
            bye.Clear();
            QspSetClientDisconnect(&bye);
            m_Session.SendMessage(&bye);
        }
        m_Session.DropOrConnect();
    }
    return 0;
}

void CQspBurrows::PublishNATFirewallAddress() {
    // With automatic detection off, a non-empty configured address replaces the discovered one;
    // otherwise the discovered mapped address is used, and the SIP-side address when none has been
    // found.
    if (QspGetSettingInt(CLbString("hosts:AutoDetectNetworkSettings"), 1) == 0) {
        CLbIpAddress configured;
        CQspNetworkSettings::GetInstance().GetSettingAddress(CLbString("hosts:NATFirewallAddress"), &configured,
                                                             "0.0.0.0", 0);
        if (!configured.IsEmpty()) m_NATFirewallAddress = configured;
    }
    CLbIpAddress published = m_NATFirewallAddress.IsEmpty() ? m_SIPSideAddress : m_NATFirewallAddress;
    published.SetPort(0);
    CQspNetworkSettings::GetInstance().SetNATFirewallAddress(published);
}

// ---- UDP sockets ----

void CQspBurrows::ReopenUDPSockets() {
    // With no socket open they are opened at once. Otherwise both are closed and reopened after
    // kUDPReopenMs, giving the closed ports time to be freed.
    const bool hadSockets = m_aUDPConnectionIds[0] != 0 || m_aUDPConnectionIds[1] != 0;
    // Packets are refused until OnListening confirms the new sockets.
    m_bUDPListening = false;
    if (!hadSockets) {
        OpenUDPSockets();
        return;
    }
    CloseUDPSockets();
    // The count is reset in OnListening, so it only grows while reopens keep failing. Once it
    // passes the limit, both ports move up by one.
    if (++m_nUDPReopenCount > kUDPReopenLimit) {
        // The ports are likely held by another program: move on.
        m_nUDPReopenCount = 0;
        m_SIPSideAddress.SetPort(static_cast<uint16_t>(m_SIPSideAddress.GetPort() + 1));
        m_RTPSideAddress.SetPort(static_cast<uint16_t>(m_RTPSideAddress.GetPort() + 1));
    }
    m_qwUDPReopenDue = Now() + kUDPReopenMs;
    WakeIn(kUDPReopenMs);
}

void CQspBurrows::OpenUDPSockets() {
    CLbConnectionServer* server = ConnectionServer();
    // Nothing opens until both sides have an address; ReloadSettingsAndConnect or a later reopen
    // retries.
    if (m_bStopping || server == nullptr || m_SIPSideAddress.IsUnspecified() || m_RTPSideAddress.IsUnspecified())
        return;
    if (m_aUDPConnectionIds[0] != 0 || m_aUDPConnectionIds[1] != 0) return;
    const CLbIpAddress* locals[2] = {&m_SIPSideAddress, &m_RTPSideAddress};
    for (int i = 0; i < 2; ++i) {
        m_aUDPConnectionIds[i] = server->NewConnectionId();
        // Both sockets listen on the bind address, each on its own side's port.
        server->ListenPackets(m_aUDPConnectionIds[i], CLbIpAddress(m_BindAddress.GetAddress(), locals[i]->GetPort()),
                              ConnectionSink());
    }
}

void CQspBurrows::CloseUDPSockets() {
    CLbConnectionServer* server = ConnectionServer();
    for (uint32_t& id : m_aUDPConnectionIds) {
        // The ids are cleared even when no server is left, so OpenUDPSockets can open new ones
        // later.
        if (id != 0 && server != nullptr) server->Close(id, CQspBurrowsSession::kCloseLingerMs);
        id = 0;
    }
}

// ---- connection events ----

// A connection or socket that is not (or no longer) one of ours.
void CQspBurrows::CloseStray(uint32_t id) {
    CLbConnectionServer* server = ConnectionServer();
    if (id != 0 && server != nullptr) server->Close(id, CQspBurrowsSession::kCloseLingerMs);
}

int32_t CQspBurrows::OnListening(uint32_t id) {
    // A listen that is not one of the current two sockets, or that comes while stopping, is closed
    // as a stray.
    if (!m_bStopping && id != 0 && (id == m_aUDPConnectionIds[0] || id == m_aUDPConnectionIds[1])) {
        m_bUDPListening = true;
        m_nUDPReopenCount = 0;
    } else {
        CloseStray(id);
    }
    return 0;
}

int32_t CQspBurrows::OnConnection(uint32_t id) {
    if (!m_Session.OnConnection(id)) CloseStray(id);
    return 0;
}

int32_t CQspBurrows::OnDataArrived(uint32_t id, uint8_t* data, uint32_t length) {
    // The session takes the block over in every case.
    if (!m_Session.OnDataArrived(id, data, length)) CloseStray(id);
    return 0;
}

int32_t CQspBurrows::OnDataSendReady(uint32_t id) {
    m_Session.OnDataSendReady(id);
    return 0;
}

int32_t CQspBurrows::OnClose(uint32_t id) {
    if (m_bStopping || id == 0) return 0;
    for (uint32_t& udp : m_aUDPConnectionIds) {
        // The loss of a UDP socket leads to a reopen; every other id belongs to the session.
        if (udp == id) {
            udp = 0;
            ReopenUDPSockets();
            return 0;
        }
    }
    m_Session.OnClose(id);
    return 0;
}

int32_t CQspBurrows::OnPacketArrivedFrom(uint32_t id, CLbIpAddress from, uint8_t* data, uint32_t length) {
    if (!m_bStopping && data != nullptr) {
        // 0 is the SIP-side socket and 1 the RTP-side socket; -1 is any other id.
        const int socket = id == 0 ? -1 : id == m_aUDPConnectionIds[0] ? 0 : id == m_aUDPConnectionIds[1] ? 1 : -1;
        if (socket < 0 || !m_bUDPListening) {
            CloseStray(id);
        } else if (m_Discovery.IsSTUNServerAddress(from)) {
            // The discovery is given the local address of the socket the answer came in on.
            m_Discovery.HandlePacket(data, length, from, socket == 0 ? m_SIPSideAddress : m_RTPSideAddress);
        } else {
            // Taken only from the session's server at its redirect port while logged in.
            m_Session.OnDatagram(from, data, length);
        }
    }
    // data is freed here in every case, so no handler above may keep the pointer.
    LbHeapFree(&data);
    return 0;
}

// ---- the other modules' requests ----

int32_t CQspBurrows::NotifyRequestSIPPort() {
    // Requests made while stopping are ignored.
    if (!m_bStopping) m_Ports.RequestSIPPort();
    return 0;
}

int32_t CQspBurrows::NotifyRequestRTPPorts(uint32_t line) {
    if (!m_bStopping) m_Ports.RequestRTPPorts(line);
    return 0;
}

int32_t CQspBurrows::NotifyRequestClosePort(uint16_t port) {
    if (!m_bStopping) m_Ports.RequestClosePort(port);
    return 0;
}

int32_t CQspBurrows::NotifySendPacket(uint16_t fromPort, uint32_t address, uint16_t port, uint8_t* data,
                                      uint32_t length) {
    if (m_bStopping) {
        // The packet buffer is owned by this call; when stopping it is freed here, otherwise
        // m_Ports takes it.
        LbHeapFree(&data);
        return 0;
    }
    m_Ports.SendPacket(fromPort, address, port, data, length);
    return 0;
}

int32_t CQspBurrows::RequestEngageVeilcode(const char* remoteUserAtHost, GUID conversation) {
    if (!m_bStopping)
        m_Session.RequestEngageVeilcode(remoteUserAtHost != nullptr ? remoteUserAtHost : "", conversation);
    return 0;
}

// ---- the discovery's sink ----

void CQspBurrows::OnFirewallTypeDiscovered(int32_t firewallType, const CLbIpAddress& mappedAddress) {
    // Stored before either branch so the publish uses the newly mapped address.
    m_NATFirewallAddress = mappedAddress;
    // A forced type is told at once and again with the address its first answer saw: the
    // mode stands, only the address is published.
    if (m_bNATModeKnown && m_nDiscoveredFirewallType == static_cast<uint32_t>(firewallType)) {
        PublishNATFirewallAddress();
        return;
    }
    NotifyNATMode(static_cast<uint32_t>(firewallType));
}

void CQspBurrows::SetTimerInterval(uint32_t ms) {
    if (m_bStopping) return;
    m_qwParkWakeDue = kNeverDue;
    // 0 or any interval longer than kTickMs gives kTickMs. The recorded park wake is cleared so
    // the next AfterWork parks again if it is quiet.
    m_Tick.SetInterval(ms == 0 || ms > kTickMs ? kTickMs : ms);
}

void CQspBurrows::SendSTUNPacket(const CLbIpAddress& destination, uint8_t* data, uint32_t length, bool secondSocket) {
    // secondSocket selects the RTP-side socket. When that socket is not open the buffer is freed
    // here; otherwise WriteTo takes it.
    const uint32_t id = m_aUDPConnectionIds[secondSocket ? 1 : 0];
    CLbConnectionServer* server = ConnectionServer();
    if (id == 0 || server == nullptr) {
        LbHeapFree(&data);
        return;
    }
    server->WriteTo(id, destination, data, length);
}

void CQspBurrows::OnPortOpenDurationOkay(uint32_t ms) {
    if (m_bStopping) return;
    m_nPortOpenDuration = ms;
    m_Session.SetPortOpenDuration(ms);
    if (m_pSIPProtocol != nullptr) m_pSIPProtocol->NotifyKeepAliveDurationOkay(ms);
    if (m_pRTPManager != nullptr) m_pRTPManager->NotifyKeepAliveDurationOkay(ms);
}

void CQspBurrows::OnMappedAddressChanged() {
    if (m_bStopping) return;
    const uint64_t now = Now();
    // The first change is always reported; later ones are dropped while less than
    // kAddressChangeSpacingMs has passed since the last report.
    if (m_bAddressChangeReported && now - m_qwLastAddressChangeReport < kAddressChangeSpacingMs) return;
    m_bAddressChangeReported = true;
    m_qwLastAddressChangeReport = now;
    if (m_pSIPProtocol != nullptr) m_pSIPProtocol->NotifyIPAddressChanged();
}

// ---- the session's host ----

void CQspBurrows::ScheduleConnect(uint32_t ms) {
    // RunDue calls the session's OnConnectDue once this time has passed.
    m_qwConnectDue = Now() + ms;
    WakeIn(ms);
}

void CQspBurrows::NotifyBurrows(uint32_t mode) {
    if (m_pSIPProtocol != nullptr) m_pSIPProtocol->NotifyBurrows(mode);
}

void CQspBurrows::NotifyBurrowsReady(uint32_t externalIP, bool startNewSession) {
    if (m_pSIPProtocol != nullptr) m_pSIPProtocol->NotifyBurrowsReady(externalIP, startNewSession);
}

void CQspBurrows::NotifyVeilcodeInfo() {
    if (m_pSIPProtocol != nullptr) m_pSIPProtocol->NotifyVeilcodeInfo(nullptr);
}

void CQspBurrows::NotifyEngagedVeilcode(const char* remoteUserAtHost, const GUID& conversation, uint32_t errorCode,
                                        const char* reason, const char* cipherKey) {
    if (m_pSIPProtocol != nullptr)
        m_pSIPProtocol->NotifyEngagedVeilcode(remoteUserAtHost, conversation, errorCode, reason, cipherKey);
}

void CQspBurrows::SendDatagram(const CLbIpAddress& to, uint8_t* frame, uint32_t length) {
    // Relay datagrams always leave from the SIP-side socket.
    const uint32_t id = m_aUDPConnectionIds[0];
    CLbConnectionServer* server = ConnectionServer();
    if (id == 0 || server == nullptr) {
        LbHeapFree(&frame);
        return;
    }
    server->WriteTo(id, to, frame, length);
}

void CQspBurrows::AddDiagnosticInformation(const char* text) { Diagnostic(text); }

void CQspBurrows::OnSessionMessage(CQspMarshalMessage* message) { m_Ports.OnSessionMessage(message); }

// A new relay session starts with no relayed ports.
void CQspBurrows::OnNewSession() { m_Ports.Clear(); }

// ---- the ports' host ----

void CQspBurrows::NotifyBurrowsSIPPort(uint16_t port) {
    if (port == 0) {
        // The SIP module asks again on "none": the answer waits, so the two never spin.
        if (m_qwSIPPortAnswerDue == 0) {
            m_qwSIPPortAnswerDue = Now() + kRefusedPortAnswerMs;
            WakeIn(kRefusedPortAnswerMs);
        }
        return;
    }
    if (m_pSIPProtocol != nullptr) m_pSIPProtocol->NotifyBurrowsSIPPort(port);
}

void CQspBurrows::NotifyBurrowsPortMode(uint32_t mode) { NotifyBurrows(mode); }

void CQspBurrows::NotifySIPPacketArrivedFromBurrows(uint32_t sourceIP, uint16_t sourcePort, uint8_t* packet,
                                                    uint32_t length) {
    // The packet and its length are handed to m_SIPBacklog together with a callback that delivers
    // them to the SIP module with the source address and port.
    m_SIPBacklog.Post<IQspSIPProtocol>(m_pSIPProtocol, packet, length,
                                       [sourceIP, sourcePort, length](IQspSIPProtocol* sip, uint8_t* data) {
                                           sip->NotifyPacketArrivedFromBurrows(sourceIP, sourcePort, data, length);
                                       });
}

void CQspBurrows::NotifyBurrowsRTPPorts(uint32_t line, uint16_t portBase) {
    if (portBase == 0) {
        // As for SIP: the RTP manager asks again on "none".
        const bool pending = std::any_of(m_RefusedRTPPorts.begin(), m_RefusedRTPPorts.end(),
                                         [line](const TRefusedRTPPorts& r) { return r.line == line; });
        if (!pending) {
            m_RefusedRTPPorts.push_back({line, Now() + kRefusedPortAnswerMs});
            WakeIn(kRefusedPortAnswerMs);
        }
        return;
    }
    if (m_pRTPManager != nullptr) m_pRTPManager->NotifyBurrowsRTPPorts(line, portBase);
}

void CQspBurrows::NotifyRTPPacketArrivedFromBurrows(uint16_t relayPort, uint32_t line, uint32_t sourceIP,
                                                    uint16_t sourcePort, uint8_t* packet, uint32_t length) {
    // Delivery to the RTP manager goes through m_RTPBacklog, with relay port, line and source
    // captured for the callback.
    m_RTPBacklog.Post<IQspRTPManager>(
        m_pRTPManager, packet, length,
        [relayPort, line, sourceIP, sourcePort, length](IQspRTPManager* rtp, uint8_t* data) {
            rtp->NotifyPacketArrivedFromBurrows(relayPort, line, sourceIP, sourcePort, data, length);
        });
}
