// The registration glue and the UDP keep-alive to the proxy.
//
// One pass per tick: the driver (sip/registration) says what holds registration back and
// what each account does; this glue asks the UI, the relay and the settings for what a
// waiting stage needs, sends the REGISTERs and keep-alives, and reports each account's state
// and one overall state to the UI. Once the application closes, every account that was
// registered is unregistered, and the UI hears that the protocol may shut down.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/sip/CQspSIPProtocol.h"
#include "SIPClient/sip/transport/QspSIPTransportRules.h"
#include "SIPClient/sip/types/TLineState.h"

// Reads the Call-ID the registration driver keeps for the account; RunRegistrationDriver makes one
// when a round begins and the account has none yet.
CLbString CQspSIPProtocol::GetRegistrationCallID(int32_t proxyId) const { return m_registrationDriver.CallID(proxyId); }

// Sends a bare CRLF to every address the account resolves to: the outbound proxy when the firewall
// type calls for it, else the proxy. Each address gets its own two-byte heap block, handed to
// Transmit; if an allocation fails, the remaining addresses get nothing this time.
void CQspSIPProtocol::SendKeepAlive(TQspRegistrationInfo& record) {
    CLbIpAddressList addresses;
    if (record.proxyInfo.ShouldUseOutboundSIPProxy(m_nFirewallType)) {
        record.proxyInfo.ResolveOutboundProxy(&addresses, true);
    } else {
        record.proxyInfo.ResolveProxy(&addresses, true);
    }
    for (auto* n = addresses.GetHeadPosition(); n != nullptr; n = n->pNext) {
        CLbIpAddress to(n->value);
        // Port 0 means resolution named no port, so the standard SIP port is used.
        if (to.GetPort() == 0) to.SetPort(5060);
        auto* block = static_cast<uint8_t*>(LbHeapAlloc(2));
        if (block == nullptr) return;
        std::memcpy(block, "\r\n", 2);
        Transmit(to, block, 2);
    }
}

// The overall state reaches the UI only while no NAT request is pending and the driver's
// TakeOverall accepts it. The shutdown notice goes out only once the application is closing and
// the pass reports nothing outstanding.
void CQspSIPProtocol::ReportRegistration(int32_t overall, bool allDone) {
    if (!m_bNATRequestPending && m_registrationDriver.TakeOverall(overall)) {
        if (m_pSIPUI != nullptr) m_pSIPUI->NotifyRegister(static_cast<uint32_t>(overall));
    }
    if (m_bApplicationClosing && allDone) {
        // In relay mode, the HTTP, RTP and relay parts are first told NAT mode 0, before the UI
        // hears that the protocol may stop.
        if (QspIsFirewallTypeBurrows(m_nFirewallType)) {
            if (m_pHTTPCalls != nullptr) m_pHTTPCalls->NotifyNATMode(true, 0);
            if (m_pRTPManager != nullptr) m_pRTPManager->NotifyNATMode(0);
            if (m_pBurrows != nullptr) m_pBurrows->NotifyNATMode(0);
        }
        if (m_pSIPUI != nullptr) m_pSIPUI->NotifyProtocolShutdownOk();
    }
}

void CQspSIPProtocol::WaitForRegistration(EQspRegistrationStage stage) {
    switch (stage) {
    case EQspRegistrationStage::eWaitingForNATMode:
        // Each one-off request sets a flag so it is asked only once. m_bNATRequestPending is
        // cleared again when NotifyNATMode delivers the answer.
        if (!m_bNATRequestPending && m_pBurrows != nullptr) {
            m_pBurrows->NotifyDiscoverNAT();
            m_bNATRequestPending = true;
        }
        break;
    case EQspRegistrationStage::eWaitingForAudioWizard:
        if (!m_bWizardRequested && m_pSIPUI != nullptr) {
            m_pSIPUI->NotifyRequestAudioTuningWizard();
            m_bWizardRequested = true;
        }
        break;
    case EQspRegistrationStage::eWaitingForAccount:
        // The dialog that makes an account: provisioning, the custom login, else the settings.
        if (m_bApplicationClosing || m_pSIPUI == nullptr) break;
        // If the settings are unset, the provisioning dialog is allowed and provisioning counts as
        // not yet succeeded. So a provisioning URL alone is enough to ask for the provisioning
        // dialog.
        if (!QspGetSettingString("provisioning:ProvisioningURL", "").IsEmpty() &&
            QspGetSettingInt("settings:AllowProvisioningDialog", 1) != 0 &&
            QspGetSettingInt("provisioning:ProvisioningSuccess", 0) == 0) {
            m_pSIPUI->NotifyRequestProvisioningDialog();
        } else if (!QspGetSettingString("custom_login:Server", "").IsEmpty() &&
                   QspGetSettingInt("settings:AllowCustomLoginDialog", 1) != 0) {
            m_pSIPUI->NotifyRequestCustomLoginDialog();
        } else if (m_bCustomLoginSettled) {
            m_pSIPUI->NotifyRequestSettingsDialog();
        }
        break;
    case EQspRegistrationStage::eWaitingForCustomLogin:
        if (!m_bDialogPending && m_pSIPUI != nullptr) {
            m_pSIPUI->NotifyRequestCustomLoginDialog();
            m_bDialogPending = true;
        }
        break;
    // These stages need nothing from the UI. The pass only reports the wait, and port discovery,
    // the socket or the relay move it on elsewhere.
    case EQspRegistrationStage::eWaitingForSocket:
    case EQspRegistrationStage::eWaitingForPermission:
    case EQspRegistrationStage::eWaitingForPortDiscovery:
    case EQspRegistrationStage::eWaitingForRelay:
    case EQspRegistrationStage::eRunning:
        break;
    }
}

// Writes one diagnostic entry per resolved address, labelled with the account id: for account 3,
// "PROXY#3: " plus the address and a blank line. It calls m_pSIPUI unchecked, so the caller must
// make sure the UI is there, as the only caller here does.
void CQspSIPProtocol::DescribeRegistrationTargets(int32_t proxyId, CQspProxyInfo& account) {
    auto describe = [&](const char* label, const CLbIpAddressList& list) {
        for (auto* n = list.GetHeadPosition(); n != nullptr; n = n->pNext) {
            CLbString text(label);
            text += static_cast<int>(proxyId);
            text += ": ";
            text += n->value.GetAddressString(true);
            text += "\r\n\r\n";
            m_pSIPUI->NotifyAddDiagnosticInformation(text.GetUTF8());
        }
    };
    CLbIpAddressList proxies, outbound;
    account.ResolveProxy(&proxies, true);
    account.ResolveOutboundProxy(&outbound, true);
    describe("PROXY#", proxies);
    describe("OUTBOUND-PROXY#", outbound);
}

// Builds the Call-ID from a GUID with braces and dashes removed, then "@". The host comes from the
// account's domain, else the host of the local contact, else kPlaceholderCallIDDomain.
CLbString CQspSIPProtocol::NewRegistrationCallID(int32_t proxyId, const CQspProxyInfo& account) {
    CLbString callId(NewGuid());
    callId.Remove("{");
    callId.Remove("}");
    callId.Remove("-");
    callId += "@";
    CLbString host = account.GetDomain();
    if (host.IsEmpty()) host = GetLocalContact(proxyId).URL().GetPart(eQspURLHost);
    callId += host.IsEmpty() ? CLbString(kPlaceholderCallIDDomain) : host;
    return callId;
}

void CQspSIPProtocol::SendRegister(int32_t proxyId, const CQspProxyInfo& account, const CLbString& callId,
                                   uint64_t now) {
    // A call found under the Call-ID is reused, so refreshes and the unregister go out in the same
    // dialog. Only a new one gets the local contact as both From and To, and a random tag.
    CQspSIPCall* call = FindCallByCallID(callId);
    if (call == nullptr) {
        call = AddCall(proxyId, callId);
        const CQspContact contact = GetLocalContact(proxyId);
        call->m_local = contact;
        call->m_remote.SetURL(contact.URL());
        const CLbString random(static_cast<unsigned long>(LbGetRandomInRange(4294967295u, 0)));
        call->m_strText = random;
        call->m_local.SetTag(random);
    }
    TCallInfo order;
    order.nKind = TCallInfo::eRegister;
    order.nOwner = proxyId;
    // The Expires value asked for: 0 unregisters; at least the registrar's Min-Expires.
    uint64_t expires = m_nReregisterProxyMs / 1000;
    // With m_nReregisterProxyMs at 3600000, expires starts at 3600. If the registrar's Min-Expires
    // is 7200, the request asks for 7200. During close it asks for 0. The value is capped at
    // INT32_MAX to fit nNumber.
    if (const TQspRegistrationInfo* record = m_Registrations.Find(proxyId))
        expires = std::max<uint64_t>(expires, record->nMinExpires);
    order.nNumber = m_bApplicationClosing ? 0 : static_cast<int32_t>(std::min<uint64_t>(expires, INT32_MAX));
    // The registrar: the account's domain, else its proxy.
    CQspSIPURL registrar;
    // The host is put behind "sip:" so that QspSIPURIHost can parse a bare proxy server setting as
    // a URI.
    registrar.SetPart(eQspURLHost, !account.GetDomain().IsEmpty()
                                       ? account.GetDomain()
                                       : QspSIPURIHost(CLbString("sip:") + account.GetProxyServer()));
    order.urls[0] = registrar;
    call->Step(now, false);  // the dialog's clock, for the new request's timers
    call->NewRequest(order);
}

// Takes a snapshot of the flags that CQspRegistrationDriver::Stage reads to decide what
// registration still waits for. The relay counts as ready only when both its address and its port
// are nonzero.
TQspRegistrationGates CQspSIPProtocol::RegistrationGates() const {
    TQspRegistrationGates gates;
    gates.listening = m_bListening;
    gates.allowed = m_bRegistrationAllowed;
    gates.natModeKnown = m_bNATModeKnown;
    gates.portDiscoveryRunning = m_SIPPortDiscovery.IsActive();
    gates.audioWizardShown = m_bShownAudioTuningWizardOnce;
    gates.hasAccounts = !m_Registrations.Records().empty();
    gates.customLoginSettled = m_bCustomLoginSettled;
    gates.relayMode = QspIsFirewallTypeBurrows(m_nFirewallType);
    gates.relayReady = m_BurrowsAddress.GetAddress() != 0 && m_BurrowsAddress.GetPort() != 0;
    return gates;
}

// Gathers the timing and close settings each driver call for this pass reads, so all accounts in
// one pass see the same now.
CQspRegistrationDriver::TPass CQspSIPProtocol::RegistrationPass() const {
    CQspRegistrationDriver::TPass pass;
    pass.now = Now();
    pass.closing = m_bApplicationClosing;
    pass.reregisterMs = m_nReregisterProxyMs;
    pass.minRefreshMs = m_nMinRefreshMs;
    pass.keepAlive = m_bSendKeepAlive;
    pass.keepAlivePeriodMs = m_nKeepAlivePeriodMs;
    return pass;
}

// Returns false while the NAT request is pending, while the stage is not running, or as soon as
// any account's NextDue returns false. Otherwise every account has had its chance to adjust *due,
// and the result is true.
bool CQspSIPProtocol::RegistrationNextDue(uint64_t* due) {
    if (m_bNATRequestPending || CQspRegistrationDriver::Stage(RegistrationGates()) != EQspRegistrationStage::eRunning)
        return false;
    CQspRegistrationDriver::TPass pass = RegistrationPass();
    for (const auto& [proxyId, recordPtr] : m_Registrations.Records()) {
        TQspRegistrationInfo& record = *recordPtr;
        CQspProxyInfo& account = record.proxyInfo;
        CQspRegistrationDriver::TAccountFacts facts;
        facts.directDial = account.m_bDirectDialIP != 0;
        facts.shouldRegister = account.ShouldRegister();
        // A direct-dial account counts as resolvable even with no proxy to resolve.
        const bool resolvable = facts.directDial || account.IsProxyResolvable();
        if (!CQspRegistrationDriver::NextDue(m_registrationDriver.Account(proxyId, record), record, facts, resolvable,
                                             pass, due))
            return false;
    }
    return true;
}

// Counts only open lines that are hanging up and whose call still exists and has not ended. A line
// whose call is already gone holds nothing back.
bool CQspSIPProtocol::HangUpInProgress() const {
    for (const auto& p : Lines()) {
        if (p->m_bClosed != 0 || p->m_nState != eLineStateHangingUp) continue;
        const CQspSIPCall* call = FindCallByCallID(p->m_strCallID);
        if (call != nullptr && !call->HasEnded()) return true;
    }
    return false;
}

void CQspSIPProtocol::RunRegistrationDriver() {
    // Port discovery gets its timer first, so its requests keep going out while the stage below
    // still waits for it.
    if (m_bListening) m_SIPPortDiscovery.OnTimer(Now(), m_nConnectionId);
    // At close the hang-ups count as much as the unregistrations, for every account, registering
    // or not: each ends answered or at the stop's bound (the transactions' own), and only then
    // may the phone quit. A line still hanging up a tick past the bound (its call stuck without
    // a request of ours under way) holds the stop no longer.
    const bool hangingUp = m_bApplicationClosing && HangUpInProgress() && Now() < m_timings.nStopDeadline + kTickMs;
    const EQspRegistrationStage stage = CQspRegistrationDriver::Stage(RegistrationGates());
    if (stage != EQspRegistrationStage::eRunning) {
        WaitForRegistration(stage);
        // Accounts held back (the socket made, or made again, the NAT, the start-up dialogs) are
        // still there and register once the wait ends: they are logging in, not missing.
        const bool waiting = !m_Registrations.Records().empty();
        return ReportRegistration(waiting ? eQspRegistering : eQspNoUsableAccount, !hangingUp);
    }

    CQspRegistrationDriver::TPass pass = RegistrationPass();
    int32_t overall = eQspNoUsableAccount;
    bool allDone = !hangingUp;
    for (const auto& [proxyId, recordPtr] : m_Registrations.Records()) {
        TQspRegistrationInfo& record = *recordPtr;
        CQspProxyInfo& account = record.proxyInfo;
        CQspRegistrationDriver::TAccount& driver = m_registrationDriver.Account(proxyId, record);
        CQspRegistrationDriver::TAccountFacts facts;
        facts.directDial = account.m_bDirectDialIP != 0;
        facts.shouldRegister = account.ShouldRegister();

        // TakeKeepAlive is asked in every mode. Only the send is skipped in relay mode.
        if (m_registrationDriver.TakeKeepAlive(driver, facts, pass) && !QspIsFirewallTypeBurrows(m_nFirewallType))
            SendKeepAlive(record);
        const bool resolvable = facts.directDial || account.IsProxyResolvable();
        const CQspRegistrationDriver::TStep step = m_registrationDriver.Step(driver, record, facts, resolvable, pass);
        if (step.roundBegan) {
            if (step.firstRound && !m_bApplicationClosing && m_pSIPUI != nullptr)
                DescribeRegistrationTargets(proxyId, account);
            // The Call-ID is made once per account and stored both in the driver and, through
            // SetCallID, in the record. Later rounds then reuse it.
            if (driver.strCallID.IsEmpty()) {
                driver.strCallID = NewRegistrationCallID(proxyId, account);
                m_Registrations.SetCallID(&record, driver.strCallID);
            }
        }
        if (step.send) SendRegister(proxyId, account, driver.strCallID, pass.now);
        // Any account with a request outstanding keeps allDone false, which holds back the
        // shutdown notice in ReportRegistration.
        if (step.outstanding) allDone = false;

        // FoldOverall merges each account's state into the single overall value, starting from no
        // usable account.
        overall = CQspRegistrationDriver::FoldOverall(overall, step.state, resolvable);
        // The per-account notice goes to the UI only when the state differs from the last one
        // reported, so an unchanged state is not repeated every tick.
        if (step.state != record.nLastReportedState) {
            record.nLastReportedState = step.state;
            if (m_pSIPUI != nullptr)
                m_pSIPUI->NotifyRegisterForProxyID(static_cast<uint32_t>(proxyId), static_cast<uint32_t>(step.state));
        }
    }
    ReportRegistration(overall, allDone);
}
