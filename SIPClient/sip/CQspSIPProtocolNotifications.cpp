// Reports from the media modules, the user interface, the relay client and the address watcher.
#include <algorithm>

#include "Lb/LbNet/CLbIpAddress.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/account/CQspNetworkSettings.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/sip/CQspSIPProtocol.h"
#include "SIPClient/sip/types/TFirewallType.h"
#include "SIPClient/sip/types/TLineState.h"

// Stores both RTP ports, and only a line still waiting for RTP moves on: incoming to ringing,
// dialling to dialling proper; an unknown line number is ignored and 0 is returned either way.
int32_t CQspSIPProtocol::NotifyRTPReady(uint32_t line, uint16_t firstPort, uint16_t secondPort) {
    TQspLineInfo* record = GetLineInfo(static_cast<int32_t>(line));
    if (record == nullptr) return 0;
    record->m_nLocalRTPPort = firstPort;
    record->m_nMappedRTPPort = secondPort;
    if (record->m_nState == eLineStateIncomingWaitingForRTP) SetLineState(record, eLineStateIncomingRinging);
    else if (record->m_nState == eLineStateDialingWaitingForRTP) SetLineState(record, eLineStateDialing);
    return 0;
}

// Only an open line in the dialling state moves to connecting, and SetLineState's connecting
// handler then orders the INVITE.
int32_t CQspSIPProtocol::NotifyAudioAdBeginPlayed(uint32_t line) {
    TQspLineInfo* record = GetLineInfo(static_cast<int32_t>(line));
    if (record != nullptr && !record->m_bClosed && record->m_nState == eLineStateDialing)
        SetLineState(record, eLineStateConnecting);
    return 0;
}

int32_t CQspSIPProtocol::NotifyDoneAudioTuningWizard() {
    QspSetSettingInt("audio_tuning_wizard:ShownAudioTuningWizardOnce", 1, false);
    m_bShownAudioTuningWizardOnce = true;
    m_bDialogPending = false;
    return 0;
}

int32_t CQspSIPProtocol::NotifyDoneCustomLoginDialog() {
    m_bCustomLoginSettled = true;
    m_bDialogPending = false;
    return 0;
}

int32_t CQspSIPProtocol::NotifyReloadSettings() {
    m_bNATModeKnown = false;
    LoadSettings();
    return 0;
}

// The NAT mode is forgotten and any pending NAT request dropped, so the reloaded settings work it
// out again for the new address.
int32_t CQspSIPProtocol::NotifyIPAddressChanged() {
    if (m_bClosing) return 0;
    ++m_nAddressChanges;
    m_bNATModeKnown = false;
    m_bNATRequestPending = false;
    // Names that failed on the old network may resolve on the new one.
    LbForgetFailedHostLookups();
    // Network settings are reloaded before LoadSettings runs.
    CQspNetworkSettings::GetInstance().LoadNetworkSettings();
    LoadSettings();
    return 0;
}

int32_t CQspSIPProtocol::NotifyBurrows(uint32_t state) {
    if (m_bClosing) return 0;
    if (m_pSIPUI != nullptr) m_pSIPUI->NotifyBurrows(state);
    return 0;
}

// The IP is replaced while the known port is kept.
int32_t CQspSIPProtocol::NotifyBurrowsReady(uint32_t externalAddress, bool force) {
    if (m_bClosing) return 0;
    m_BurrowsAddress.Set(externalAddress, m_BurrowsAddress.GetPort());
    // With a port already known, a repeat report changes nothing unless forced.
    if (m_BurrowsAddress.GetPort() != 0 && !force) return 0;
    // The old port is cleared, and under a Burrows firewall type a new SIP port is asked for and
    // registrations reloaded.
    m_BurrowsAddress.SetPort(0);
    if (QspIsFirewallTypeBurrows(m_nFirewallType)) {
        if (m_pBurrows != nullptr) m_pBurrows->NotifyRequestSIPPort();
        LoadRegistrationRecords();
    }
    return 0;
}

int32_t CQspSIPProtocol::NotifyBurrowsSIPPort(uint16_t port) {
    if (m_bClosing) return 0;
    m_BurrowsAddress.SetPort(port);
    // A port of 0 means none was given, so one is asked for again.
    if (port != 0) {
        CLbString text("Burrows: ");
        text += m_BurrowsAddress.GetAddressString(true);
        text += "\r\n\r\n";
        Diagnostic(text);
    } else if (m_pBurrows != nullptr) {
        m_pBurrows->NotifyRequestSIPPort();
    }
    return 0;
}

int32_t CQspSIPProtocol::NotifyPacketArrivedFromBurrows(uint32_t address, uint16_t port, uint8_t* data,
                                                        uint32_t length) {
    // This method owns the buffer: it is freed even when closing or when the packet is empty.
    if (!m_bClosing && data != nullptr && length != 0) ReceiveMessage(CLbIpAddress(address, port), data, length);
    LbHeapFree(&data);
    return 0;
}

int32_t CQspSIPProtocol::NotifyKeepAliveDurationOkay(uint32_t duration) {
    // The period is the larger of the setting, clamped at 0, and three quarters of the duration.
    // For example, a duration of 30000 gives 7500 × 3 = 22500, which beats a setting of 1000.
    const uint64_t setting =
        static_cast<uint64_t>(std::max(QspGetSettingInt("settings:FrequencySendUDPKeepAliveMessagesToProxy", 1000), 0));
    m_nKeepAlivePeriodMs = std::max<uint64_t>(setting, static_cast<uint64_t>(duration / 4) * 3);
    return 0;
}

// Accepted and ignored; always returns 0.
int32_t CQspSIPProtocol::NotifyVeilcodeInfo(const char*) { return 0; }

int32_t CQspSIPProtocol::NotifyEngagedVeilcode(const char*, GUID, uint32_t, const char*, const char*) { return 0; }
