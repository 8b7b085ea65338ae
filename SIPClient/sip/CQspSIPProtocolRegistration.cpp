// The registration driver and the UDP keep-alive to the proxy.
//
// One pass per tick. Registration waits, in this order, for the socket, the permission to
// register, the NAT situation, the external SIP port discovery, the audio tuning wizard, an
// account (else the dialogs that make one), the custom login and, in the relay modes, the
// relay. Then each account registers and re-registers in time, keeps its NAT binding open with
// CR LF, and its state and one overall state go to the UI. Once the application closes, every
// account that was registered is unregistered, and the UI hears that the protocol may shut down.
#include <cstring>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/QspSettings.h"
#include "SIPClient/sip/CQspSIPProtocol.h"
#include "SIPClient/sip/transport/QspSIPTransportRules.h"
#include "SIPClient/sip/types/TLineState.h"

namespace {

// A granted expiry above this is refreshed that much early; at or below it, at half of it
// (a short binding would otherwise lapse before its refresh).
constexpr uint64_t kRefreshMarginThresholdMs = 61000;
constexpr uint64_t kRefreshMarginMs = 10000;
constexpr uint64_t kFirstRetryMs = 10000;

}  // namespace

CLbString CQspSIPProtocol::GetRegistrationCallID(int32_t proxyId) const {
    auto it = m_registrationDriver.find(proxyId);
    return it == m_registrationDriver.end() ? CLbString() : it->second.strCallID;
}

void CQspSIPProtocol::SendKeepAlive(TQspRegistrationInfo& record) {
    CLbIpAddressList addresses;
    if (record.proxyInfo.ShouldUseOutboundSIPProxy(m_nFirewallType)) {
        record.proxyInfo.ResolveOutboundProxy(&addresses, true);
    } else {
        record.proxyInfo.ResolveProxy(&addresses, true);
    }
    for (auto* n = addresses.GetHeadPosition(); n != nullptr; n = n->pNext) {
        CLbIpAddress to(n->value);
        if (to.GetPort() == 0) to.SetPort(5060);
        auto* block = static_cast<uint8_t*>(LbHeapAlloc(2));
        if (block == nullptr) return;
        std::memcpy(block, "\r\n", 2);
        Transmit(to, block, 2);
    }
}

void CQspSIPProtocol::RunRegistrationDriver() {
    const uint64_t now = Now();
    int32_t overall = eNoUsableAccount;
    bool allDone = true;

    auto report = [&] {
        if (!m_bNATRequestPending && overall != m_nLastOverallRegistrationState) {
            m_nLastOverallRegistrationState = overall;
            if (m_pSIPUI != nullptr) m_pSIPUI->NotifyRegister(static_cast<uint32_t>(overall));
        }
        if (m_bApplicationClosing && allDone) {
            if (QspIsFirewallTypeBurrows(m_nFirewallType)) {
                if (m_pHTTPCalls != nullptr) m_pHTTPCalls->NotifyNATMode(true, 0);
                if (m_pRTPManager != nullptr) m_pRTPManager->NotifyNATMode(0);
                if (m_pBurrows != nullptr) m_pBurrows->NotifyNATMode(0);
            }
            if (m_pSIPUI != nullptr) m_pSIPUI->NotifyProtocolShutdownOk();
        }
    };

    if (!m_bListening || !m_bRegistrationAllowed) return report();
    if (!m_bNATModeKnown) {
        if (!m_bNATRequestPending && m_pBurrows != nullptr) {
            m_pBurrows->NotifyDiscoverNAT();
            m_bNATRequestPending = true;
        }
        return report();
    }
    if (m_bSIPPortDiscoveryRunning) return report();
    if (!m_bShownAudioTuningWizardOnce) {
        if (!m_bWizardRequested && m_pSIPUI != nullptr) {
            m_pSIPUI->NotifyRequestAudioTuningWizard();
            m_bWizardRequested = true;
        }
        return report();
    }
    if (m_Registrations.Records().empty()) {
        if (!m_bApplicationClosing && m_pSIPUI != nullptr) {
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
        }
        return report();
    }
    if (!m_bCustomLoginSettled) {
        if (!m_bDialogPending && m_pSIPUI != nullptr) {
            m_pSIPUI->NotifyRequestCustomLoginDialog();
            m_bDialogPending = true;
        }
        return report();
    }
    if (QspIsFirewallTypeBurrows(m_nFirewallType) &&
        (m_BurrowsAddress.GetAddress() == 0 || m_BurrowsAddress.GetPort() == 0))
        return report();

    // Hang-ups in progress at close end before the accounts are unregistered (bounded by the
    // transactions' own time-outs, after which their calls end).
    bool hangUpInProgress = false;
    if (m_bApplicationClosing) {
        for (const auto& p : Lines()) {
            if (p->m_bClosed != 0 || p->m_nState != eLineStateHangingUp) continue;
            const CQspSIPCall* call = FindCallByCallID(p->m_strCallID);
            if (call != nullptr && !call->m_bEnded) hangUpInProgress = true;
        }
    }

    for (const auto& [proxyId, recordPtr] : m_Registrations.Records()) {
        TQspRegistrationInfo& record = *recordPtr;
        CQspProxyInfo& account = record.proxyInfo;
        TRegistrationTiming& timing = m_registrationTiming[proxyId];
        TRegistrationDriverState& driver = m_registrationDriver[proxyId];
        if (driver.pRecord != &record || driver.nRecordCreated != record.nCreationTime) {
            // A new record (the account changed): it registers afresh with a new dialog.
            driver = TRegistrationDriverState();
            driver.pRecord = &record;
            driver.nRecordCreated = record.nCreationTime;
            timing = TRegistrationTiming();
        }
        const bool directDial = account.m_bDirectDialIP != 0;
        int32_t state = eRegistering;
        bool resolvable = true;

        if (m_bSendKeepAlive && !directDial && account.ShouldRegister() &&
            now > timing.nLastKeepAlive + m_nKeepAlivePeriodMs) {
            timing.nLastKeepAlive = now;
            if (!QspIsFirewallTypeBurrows(m_nFirewallType)) SendKeepAlive(record);
        }
        if (!directDial) resolvable = account.IsProxyResolvable();

        if (record.byRequestOutstanding || !resolvable) {
            state = eRegistering;
            if (resolvable) allDone = false;
        } else if (!account.ShouldRegister()) {
            state = eRegistered;
        } else {
            uint64_t interval = record.nExpiry != 0 ? static_cast<uint64_t>(record.nExpiry) * 1000 : m_nReregisterProxyMs;
            interval = interval > kRefreshMarginThresholdMs ? interval - kRefreshMarginMs : interval / 2;
            if (timing.nLastAttempt == 0 || now > timing.nLastAttempt + interval) {
                record.nInterval = kFirstRetryMs;
                timing.nRetryInterval = kFirstRetryMs;
                timing.bFresh = true;
                record.byRegistered = 0;
                record.byTimedOut = 0;
                if (timing.nLastAttempt == 0 && !m_bApplicationClosing && m_pSIPUI != nullptr) {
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
                if (driver.strCallID.IsEmpty()) {
                    CLbString callId(NewGuid());
                    callId.Remove("{");
                    callId.Remove("}");
                    callId.Remove("-");
                    callId += "@";
                    CLbString host = account.GetDomain();
                    if (host.IsEmpty()) host = GetLocalContact(proxyId).URL().GetPart(eQspURLHost);
                    callId += host.IsEmpty() ? CLbString(kPlaceholderCallIDDomain) : host;
                    driver.strCallID = callId;
                    m_Registrations.SetCallID(&record, callId);
                }
            }
            const bool unregisterDue = record.byHasRegisteredOnce && timing.nLastAttempt == 0;
            if (record.byRegistered || (m_bApplicationClosing && !unregisterDue)) {
                state = eRegistered;
            } else {
                state = timing.bFresh || m_bApplicationClosing ? eRegistering
                        : record.byTimedOut                   ? eRegisterTimedOut
                                                              : eRegisterFailed;
                allDone = false;
                const bool held = m_bApplicationClosing && hangUpInProgress;
                // A registration that just fell due goes at once (a short binding must not
                // wait out the retry interval); after a failure the retry interval applies.
                if (!held && (timing.bFresh || timing.nLastAttempt == 0 ||
                              now > timing.nLastAttempt + record.nInterval)) {
                    timing.nLastAttempt = now;
                    timing.bFresh = false;
                    CQspSIPCall* call = FindCallByCallID(driver.strCallID);
                    if (call == nullptr) {
                        call = AddCall(proxyId, driver.strCallID);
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
                    // The Expires value asked for: 0 unregisters.
                    order.nNumber = m_bApplicationClosing ? 0 : static_cast<int32_t>(m_nReregisterProxyMs / 1000);
                    // The registrar: the account's domain, else its proxy.
                    CQspSIPURL registrar;
                    registrar.SetPart(eQspURLHost, !account.GetDomain().IsEmpty()
                                                       ? account.GetDomain()
                                                       : QspSIPURIHost(CLbString("sip:") + account.GetProxyServer()));
                    order.urls[0] = registrar;
                    record.byRequestOutstanding = 1;
                    call->Step(now, false);   // the dialog's clock, for the new request's timers
                    call->NewRequest(order);
                }
            }
        }

        if (record.byHasRegisteredOnce) {
            if (state == eRegistering) state = eRegistered;
            else if (state == eRegisterTimedOut) state = eRegistering;
        }
        switch (state) {
            case eRegistering:
                if (resolvable && (overall == 0 || overall == eRegistered || overall == eNoUsableAccount))
                    overall = eRegistering;
                break;
            case eRegistered:
                if (overall == 0 || overall == eNoUsableAccount) overall = eRegistered;
                break;
            case eRegisterFailed:
                overall = eRegisterFailed;
                break;
            case eRegisterTimedOut:
                if (overall != eRegisterFailed) overall = eRegisterTimedOut;
                break;
            default:
                break;
        }
        if (state != record.nLastReportedState) {
            record.nLastReportedState = state;
            if (m_pSIPUI != nullptr)
                m_pSIPUI->NotifyRegisterForProxyID(static_cast<uint32_t>(proxyId), static_cast<uint32_t>(state));
        }
    }
    report();
}
