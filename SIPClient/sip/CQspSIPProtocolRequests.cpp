// The line requests of the user interface (and of the module itself through its proxy): place
// a call, select, hang up, transfer, conference, ignore, voice mail, dial digits and DTMF, and
// the settings-type requests. Each runs on the SIP thread and returns 0; a refused request is
// answered by a notification.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <strings.h>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/settings/CQspCodecSettings.h"
#include "SIPClient/app/account/CQspNetworkSettings.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/sip/CQspSIPProtocol.h"
#include "SIPClient/sip/types/TFirewallType.h"
#include "SIPClient/sip/types/TLineState.h"

namespace {

constexpr int32_t kUIMessageForwardingIncomingCall = 28;
constexpr int32_t kUIMessageTransferingNow = 47;
// NotifyLineMessage kinds.
constexpr uint32_t kLineMessageForwarding = 1;
constexpr uint32_t kLineMessageIgnored = 3;
constexpr uint32_t kLineMessageTransfer = 9;

constexpr int32_t kSecuredLine = 2;
// Decline, for a ringing call the user hangs up.
constexpr int32_t kDeclineStatus = 603;

// A codec dial-prefix text as the rules read it: trimmed of space, LF and TAB at both ends,
// with every space removed.
std::string CleanPrefixText(const CLbString& text) {
    std::string s(text.GetUTF8());
    const auto first = s.find_first_not_of(" \n\t");
    if (first == std::string::npos) return {};
    s = s.substr(first, s.find_last_not_of(" \n\t") - first + 1);
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
}

// The (proxy, prefix) pairs of a rule text that apply to the dialled text and the account.
// An empty proxy field stands for every account; a pair with both fields empty ends the list;
// a proxy field that is no number never applies.
bool RuleApplies(const std::string& rules, const std::string& dialled, int32_t proxyId) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t semi = rules.find(';', start);
        fields.push_back(rules.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
        if (semi == std::string::npos) break;
        start = semi + 1;
    }
    for (size_t i = 0; i < fields.size(); i += 2) {
        const std::string& proxy = fields[i];
        const std::string prefix = i + 1 < fields.size() ? fields[i + 1] : std::string();
        if (proxy.empty() && prefix.empty()) break;
        int64_t proxyValue = -1;
        if (!proxy.empty()) {
            errno = 0;
            char* end = nullptr;
            const long long v = std::strtoll(proxy.c_str(), &end, 10);
            if (errno != 0 || end == proxy.c_str() || *end != '\0' || v < INT32_MIN || v > INT32_MAX) continue;
            proxyValue = v;
        }
        if (proxyValue != -1 && proxyValue != proxyId) continue;
        if (dialled.size() >= prefix.size() && strncasecmp(dialled.c_str(), prefix.c_str(), prefix.size()) == 0)
            return true;
    }
    return false;
}

}  // namespace

int32_t CQspSIPProtocol::RequestCall(uint32_t line, const char* address, uint32_t accountId, const char* referredBy) {
    const int32_t number = static_cast<int32_t>(line);
    // A redial of a redirect carries its chain; any other call starts a fresh one.
    std::vector<std::string> redirects;
    if (auto pending = m_pendingRedirects.find(number); pending != m_pendingRedirects.end()) {
        redirects.swap(pending->second);
        m_pendingRedirects.erase(pending);
    }
    if (m_pAudioManager == nullptr || m_pSIPUI == nullptr) return 0;
    const int32_t proxyId = static_cast<int32_t>(accountId);
    auto refuse = [&] {
        m_pSIPUI->NotifyLineHungUp(line);
        if (m_pRTPManager != nullptr) m_pRTPManager->NotifyLineHungUp(line);
        return 0;
    };
    // Line numbers start at 1; a record under 0 or a parked number would never be reported.
    if (number < 1 || number > m_nTotalLinesIncludingHidden) return refuse();
    CQspProxyInfo* account = FindProxyInfo(proxyId, true);
    if (account == nullptr || (m_bDialogPending && !m_bCustomLoginSettled)) return refuse();

    TQspLineInfo* record = GetLineInfo(number);
    if (record != nullptr) {
        // A line in use keeps its account: the call on it goes on.
        if (!QspIsLineStateFree(record->m_nState)) return refuse();
        record->m_nProxyID = proxyId;
    } else {
        record = AddLineRecord(number, proxyId, CLbString());
        SetLineState(record, eLineStateDialTone);
    }

    CQspSIPCall* call = FindCallByCallID(record->m_strCallID);
    if (call == nullptr) {
        call = AddCall(proxyId, record->m_strCallID);
    } else if (call->TransactionCount() == 0) {
        call->m_nAccount = proxyId;
    }

    CQspSIPURL target;
    target.Parse(address != nullptr ? address : "");
    if (target.HostView().empty()) return refuse();

    ApplyCodecDialPrefixes(target.GetPart(eQspURLUser), proxyId, m_allowedCodecs, &record->m_codecFlags);

    if (account->m_bDirectDialIP != 0) {
        CLbIpAddressList dns;
        CQspNetworkSettings::GetInstance().GetDnsServers(&dns);
        const CLbIpAddress resolved = target.ResolveAddress(dns);
        if (resolved.GetPort() != 5060 && !resolved.IsEmpty()) {
            // The peer named its own port: requests go straight there.
            call->m_destinations.clear();
            call->m_destinations.push_back(resolved);
        }
    }

    call->m_remote.Clear();
    call->m_remote.SetURL(target);
    call->m_local = GetLocalContact(proxyId);
    const CLbString random(static_cast<unsigned long>(LbGetRandomInRange(4294967295u, 0)));
    call->m_strText = random;
    call->m_local.SetTag(random);

    record->m_extraURL = CQspSIPURL();
    record->m_transferReplaces.Clear();
    if (referredBy != nullptr && referredBy[0] != '\0') record->m_extraURL.Parse(referredBy);
    record->m_referringCallIDs.clear();
    record->m_remoteURL = target;
    record->m_redirectTargets.swap(redirects);

    m_pSIPUI->NotifyCallRequested(line, accountId, target.GetURL().GetUTF8(), record->m_strCallID.GetUTF8());
    SetLineState(record, eLineStateDialingWaitingForRTP);
    return 0;
}

void CQspSIPProtocol::ApplyCodecDialPrefixes(const CLbString& dialled, int32_t proxyId,
                                             const std::vector<uint8_t>& allowed, std::vector<uint8_t>* lineFlags) {
    if (lineFlags == nullptr) return;
    lineFlags->clear();
    if (dialled.IsEmpty()) return;
    const std::string text(dialled.GetUTF8());
    CQspCodecSettings& codecs = CQspCodecSettings::GetInstance();
    const int32_t count = static_cast<int32_t>(allowed.size());
    auto ensure = [&] {
        if (lineFlags->empty()) *lineFlags = allowed;
    };
    // Every ForceOn rule before any ForceOff rule, so a rule that turns one codec on and
    // another off leaves the one it asked for, whatever the codec order.
    for (int32_t i = 0; i < count; ++i) {
        if (RuleApplies(CleanPrefixText(codecs.GetCodecDialPrefixesForceOn(i)), text, proxyId)) {
            ensure();
            (*lineFlags)[static_cast<size_t>(i)] = 1;
        }
    }
    for (int32_t i = 0; i < count; ++i) {
        if (RuleApplies(CleanPrefixText(codecs.GetCodecDialPrefixesForceOff(i)), text, proxyId)) {
            ensure();
            if (QspIsMoreThanOneCodecFlagSet(lineFlags->data(), count)) (*lineFlags)[static_cast<size_t>(i)] = 0;
        }
    }
}

int32_t CQspSIPProtocol::RequestLineSelect(uint32_t line) {
    const int32_t number = static_cast<int32_t>(line);
    if (m_bClosing || m_pAudioManager == nullptr) return 0;
    if (number != -1 && (number < 1 || number > m_nTotalLinesIncludingHidden)) return 0;
    if (number == m_nSelectedLine) return 0;

    if (TQspLineInfo* previous = GetLineInfo(m_nSelectedLine)) {
        const int32_t state = previous->m_nState;
        if ((QspIsLineStateFree(state) || QspIsLineStateBusy(state) || QspIsLineStateReorder(state)) &&
            Self() != nullptr)
            Self()->RequestLineHangup(static_cast<uint32_t>(m_nSelectedLine));
    }
    if (number != -1 && GetLineInfo(number) == nullptr) {
        TQspLineInfo* record = AddLineRecord(number, -1, CLbString());
        SetLineState(record, eLineStateDialTone);
    }
    m_nSelectedLine = number;
    m_pAudioManager->Focus(line);
    CheckLineTimers();
    return 0;
}

int32_t CQspSIPProtocol::RequestLineHangup(uint32_t line) {
    if (m_pSIPUI == nullptr) return 0;
    TQspLineInfo* record = GetLineInfo(static_cast<int32_t>(line));
    if (record == nullptr) {
        m_pSIPUI->NotifyLineHungUp(line);
        return 0;
    }
    const int32_t state = record->m_nState;
    switch (state) {
    case eLineStateIdle:
    case eLineStateDialTone:
    case eLineStateDialToneDigits:
    case eLineStateDialingWaitingForRTP:
    case eLineStateDialing:
    case eLineStateBusy:
    case eLineStateReorder:
    case kLineStateClosed:
        ReleaseLine(record);
        return 0;
    case eLineStateIgnored:
    case eLineStateHangingUp:
        return 0;
    default:
        break;
    }
    if (state < eLineStateIncomingWaitingForRTP || state > eLineStateSendingToVoiceMail) return 0;
    const bool ringing = QspIsLineStateIncoming(state) || QspIsLineStateIncomingForwarding(state);
    SetLineState(record, eLineStateHangingUp);
    TCallInfo order;
    order.nKind = TCallInfo::eHangUp;
    // The user turned a ringing call away.
    if (ringing) order.nNumber = kDeclineStatus;
    OrderOnLine(record, order);
    return 0;
}

int32_t CQspSIPProtocol::RequestTransfer(uint32_t line, const char* target) {
    TQspLineInfo* record = GetLineInfo(static_cast<int32_t>(line));
    if (record == nullptr || record->m_bClosed) return 0;
    CQspSIPURL to;
    to.Parse(target != nullptr ? target : "");
    // A REFER without a target would only be refused by the peer.
    if (to.HostView().empty()) return 0;
    if (m_pSIPUI != nullptr)
        m_pSIPUI->NotifyLineMessage(line, kLineMessageTransfer, QspGetUIMessage(kUIMessageTransferingNow).GetUTF8());
    TCallInfo order;
    order.nKind = TCallInfo::eRefer;
    order.urls[1] = to;
    OrderOnLine(record, order);
    return 0;
}

CLbString CQspSIPProtocol::MakeReplacesValue(const CQspSIPCall& call) const {
    // The transfer target compares to-tag with its own tag (our remote one) and from-tag with
    // ours (RFC 3891). The value stays unescaped here: the Refer-To URI escapes its header
    // values once when it is written.
    return CQspReplaces(call.m_strCallID, call.m_remote.GetTag(), call.m_local.GetTag()).GetText();
}

int32_t CQspSIPProtocol::RequestMonitoredTransfer(uint32_t line, uint32_t otherLine) {
    TQspLineInfo* first = GetLineInfo(static_cast<int32_t>(line));
    TQspLineInfo* second = GetLineInfo(static_cast<int32_t>(otherLine));
    if (first == nullptr || second == nullptr || first == second || first->m_bClosed || second->m_bClosed) return 0;
    CQspSIPCall* firstCall = FindCallByCallID(first->m_strCallID);
    CQspSIPCall* secondCall = FindCallByCallID(second->m_strCallID);
    if (firstCall == nullptr || secondCall == nullptr) return 0;

    second->m_strReplacedCallID = first->m_strCallID;
    if (m_pSIPUI != nullptr)
        m_pSIPUI->NotifyLineMessage(otherLine, kLineMessageTransfer,
                                    QspGetUIMessage(kUIMessageTransferingNow).GetUTF8());
    CQspSIPURL referTo(firstCall->m_remote.URL());
    if (referTo.HostView().empty()) return 0;
    referTo.SetHeader(CLbString("Replaces"), MakeReplacesValue(*firstCall));
    TCallInfo order;
    order.nKind = TCallInfo::eRefer;
    order.urls[1] = referTo;
    OrderOnLine(second, order);
    return 0;
}

int32_t CQspSIPProtocol::RequestMute(bool mute) {
    if (m_pAudioManager != nullptr) m_pAudioManager->RequestMute(mute);
    return 0;
}

int32_t CQspSIPProtocol::RequestTalkPushed(bool pushed) {
    if (m_pAudioManager != nullptr) m_pAudioManager->RequestTalkPushed(pushed);
    return 0;
}

int32_t CQspSIPProtocol::RequestDigitDialed(uint32_t line, bool second) {
    TQspLineInfo* record = GetLineInfo(static_cast<int32_t>(line));
    if (record == nullptr || record->m_bClosed || !QspIsLineStateFree(record->m_nState)) return 0;
    SetLineState(record, second ? eLineStateDialToneDigits : eLineStateDialTone);
    return 0;
}

int32_t CQspSIPProtocol::RequestDTMF(uint32_t line, uint32_t digit, bool playLocally, bool doNotSend) {
    if (m_pAudioManager == nullptr) return 0;
    TQspLineInfo* record = GetLineInfo(static_cast<int32_t>(line));
    if (record == nullptr || record->m_bClosed) return 0;
    const bool telephoneEvent = record->m_bTelephoneEvent != 0;
    if (playLocally) m_pAudioManager->PlayTone(line, digit, telephoneEvent);
    if (!QspIsLineStateConnected(record->m_nState) || doNotSend) return 0;
    // Without telephone-event the tone is mixed into the sent audio as well.
    if (!telephoneEvent) m_pAudioManager->RecordTone(line, digit);
    if (m_pRTPManager != nullptr) m_pRTPManager->RequestDTMF(line, digit);
    return 0;
}

int32_t CQspSIPProtocol::RequestSpeakerVolumeLevel(uint32_t level) {
    if (m_pAudioManager != nullptr) m_pAudioManager->RequestSpeakerVolumeLevel(level);
    return 0;
}

int32_t CQspSIPProtocol::RequestMicrophoneVolumeLevel(uint32_t level) {
    if (m_pAudioManager != nullptr) m_pAudioManager->RequestMicrophoneVolumeLevel(level);
    return 0;
}

int32_t CQspSIPProtocol::RequestSilenceDetectionLevel(uint32_t level) {
    if (m_pAudioManager != nullptr) m_pAudioManager->RequestSilenceDetectionLevel(level);
    return 0;
}

int32_t CQspSIPProtocol::NotifyAudioState(uint32_t state) {
    if (m_pSIPUI != nullptr) m_pSIPUI->NotifyAudioState(state);
    return 0;
}

int32_t CQspSIPProtocol::NotifyApplicationClose() {
    if (m_bApplicationClosing) return 0;
    m_bApplicationClosing = true;
    m_registrationDriver.RestartRounds(m_Registrations);
    m_registrationDriver.ForgetOverall();
    // Hang-ups ordered just before this (BYE, CANCEL of a ringing call) leave now, ahead of the
    // unregistration on the next tick; from here every request of ours has one bound, and a
    // REGISTER still in flight is given up for the unregister.
    const uint64_t now = Now();
    m_timings.nStopDeadline = now + kStopBoundMs;
    m_tick.SetInterval(kStopTickMs);
    std::vector<CLbString> callIds;
    for (const auto& entry : m_calls) callIds.push_back(entry.second->m_strCallID);
    for (const CLbString& callId : callIds)
        if (CQspSIPCall* call = FindCallByCallID(callId)) call->Step(now, false);
    TickSoon(0);
    return 0;
}

int32_t CQspSIPProtocol::NotifySettingsChanged() {
    // An account that appeared or changed may lead elsewhere: the local address is learned
    // again toward its servers before anything is registered with it.
    CQspNetworkSettings::GetInstance().LoadNetworkSettings();
    LoadSettings();
    m_registrationDriver.ForgetOverall();
    LoadRegistrationRecords();
    // A changed account registers now: its new record owes nothing to the old one's back-off,
    // and the pass need not wait for a tick that may be parked until a refresh far off.
    TickSoon(0);
    return 0;
}

int32_t CQspSIPProtocol::RequestAllowSIPRegistration() {
    m_bRegistrationAllowed = true;
    return 0;
}

int32_t CQspSIPProtocol::RequestAllowCodec(uint32_t magicNumber, bool allow) {
    CQspCodecSettings& codecs = CQspCodecSettings::GetInstance();
    const int32_t index = codecs.GetCodecIndexByMagicNumber(static_cast<int32_t>(magicNumber));
    if (index < 0 || static_cast<size_t>(index) >= m_allowedCodecs.size()) return 0;
    m_allowedCodecs[static_cast<size_t>(index)] = static_cast<uint8_t>(allow && codecs.IsCodecCarried(index));
    return 0;
}

int32_t CQspSIPProtocol::NotifyNATMode(uint32_t mode) {
    m_bNATModeKnown = true;
    m_bNATRequestPending = false;
    m_registrationDriver.ForgetOverall();
    if (m_bClosing) return 0;
    const int32_t type = static_cast<int32_t>(mode);
    m_nFirewallType = type;
    if (m_pHTTPCalls != nullptr) m_pHTTPCalls->NotifyNATMode(false, mode);
    if (m_pSIPUI != nullptr) m_pSIPUI->NotifyNATMode(false, mode);
    if (m_pRTPManager != nullptr) m_pRTPManager->NotifyNATMode(mode);

    const int32_t kestrel = QspGetSettingInt("hosts:UseKestrelNAT", -1);
    if (kestrel == -1) {
        m_bKestrelNAT = type == eFirewallFullConeNAT || type == eFirewallRestrictedConeNAT ||
                        type == eFirewallPortRestrictedConeNAT || type == eFirewallBurrowsWithoutRTP;
    } else if (kestrel == 1) {
        m_bKestrelNAT = true;
    } else if (kestrel == 0) {
        m_bKestrelNAT = false;
    }
    // The SIP port follows the address in Kestrel mode.
    if (m_bKestrelNAT) LoadSettings();

    if (m_pSIPUI != nullptr) {
        CLbString sip("SIP: ");
        sip += m_LocalAddress.GetAddressString(true);
        sip += "\r\n";
        m_pSIPUI->NotifyAddDiagnosticInformation(sip.GetUTF8());
        CLbIpAddress rtpAddress;
        CQspNetworkSettings::GetInstance().GetListenRTTPAddress(&rtpAddress);
        if (m_bKestrelNAT) rtpAddress.SetPort(QspGetDefaultPortForAddress(rtpAddress, 2));
        CLbString rtp("RTP: ");
        rtp += rtpAddress.GetAddressString(true);
        rtp += "\r\n";
        m_pSIPUI->NotifyAddDiagnosticInformation(rtp.GetUTF8());
        CLbString nat("NAT: ");
        nat += m_ExternalAddress.GetAddressString(true);
        nat += "\r\n\r\n";
        m_pSIPUI->NotifyAddDiagnosticInformation(nat.GetUTF8());
    }
    if (m_pRTPManager != nullptr) m_pRTPManager->NotifyUseKestrelNAT(m_bKestrelNAT);
    StartSIPPortDiscovery();
    // Registration waited for the NAT mode: its pass runs now, not at the next tick.
    TickSoon(0);
    return 0;
}

int32_t CQspSIPProtocol::RequestEnableConferencing(bool on) {
    bool result = false;
    int32_t leftTalking = -1;
    if (m_pSIPUI != nullptr && m_pAudioManager != nullptr) {
        const bool secured = HasSecuredLine();
        int a = 0, b = 0;
        if (on && (!secured || m_bAutoConferenceSecureLines)) {
            for (const auto& p : Lines()) {
                if (p->m_bClosed != 0) continue;
                if (p->m_bInConference != 0) {
                    ++a;
                } else if (QspIsLineStateInCall(p->m_nState) && (!secured || p->m_nSecurityState == kSecuredLine)) {
                    ++b;
                }
            }
        }
        if (a + b < 2 || b == 0) {
            if (a > 1 && m_bConferencing) return 0;
            if (IsSelectedLineInConference()) {
                // The call a conference ends around stays as it was, talking as the selected
                // line, instead of going on hold until the person finds its key.
                if (m_bConferencing) leftTalking = QspLoneConferenceMember(m_lineTable);
                m_nSelectedLine = -1;
            }
        } else {
            result = true;
            m_nSelectedLine = -1;
            m_pSIPUI->NotifyEnableConferencing(true);
            m_pAudioManager->RequestEnableConferencing(true);
        }
        for (const auto& p : Lines()) {
            if (!QspIsLineStateInCall(p->m_nState)) {
                p->m_bInConference = 0;
            } else {
                p->m_bInConference = result && (!secured || p->m_nSecurityState == kSecuredLine) ? 1 : 0;
            }
            if (p->m_bInConference != 0) {
                const uint32_t number = static_cast<uint32_t>(p->m_nLine);
                m_pSIPUI->NotifyEnableConferencingForLine(number, true);
                m_pAudioManager->RequestEnableConferencingForLine(number, true);
            }
        }
    }
    if (result) {
        m_bConferencing = true;
    } else {
        if (m_pSIPUI != nullptr) m_pSIPUI->NotifyEnableConferencing(false);
        if (m_pAudioManager != nullptr) m_pAudioManager->RequestEnableConferencing(false);
        m_bConferencing = false;
    }
    if (leftTalking != -1 && !m_bClosing) {
        RequestLineSelect(static_cast<uint32_t>(leftTalking));
        m_pSIPUI->NotifyRequestLineSelect(static_cast<uint32_t>(leftTalking), false);
    }
    return 0;
}

int32_t CQspSIPProtocol::RequestDurationUntilForwardToVoiceMail(uint32_t duration) {
    m_nVoiceMailDelayMs = duration;
    return 0;
}

int32_t CQspSIPProtocol::RequestIgnore(uint32_t line) {
    TQspLineInfo* record = GetLineInfo(static_cast<int32_t>(line));
    if (record == nullptr || record->m_bClosed ||
        !(QspIsLineStateIncoming(record->m_nState) || QspIsLineStateIncomingForwarding(record->m_nState)))
        return 0;
    if (m_pSIPUI != nullptr)
        m_pSIPUI->NotifyLineMessage(line, kLineMessageIgnored,
                                    QspGetUIMessage(kUIMessageForwardingIncomingCall).GetUTF8());
    SetLineState(record, eLineStateIgnored);
    TCallInfo order;
    order.nKind = TCallInfo::eAnswer486;
    OrderOnLine(record, order);
    return 0;
}

int32_t CQspSIPProtocol::RequestSendToVoiceMail(uint32_t line) {
    TQspLineInfo* record = GetLineInfo(static_cast<int32_t>(line));
    if (record == nullptr || record->m_bClosed ||
        !(QspIsLineStateIncoming(record->m_nState) || QspIsLineStateIncomingForwarding(record->m_nState)))
        return 0;
    if (m_pSIPUI != nullptr)
        m_pSIPUI->NotifyLineMessage(line, kLineMessageForwarding,
                                    QspGetUIMessage(kUIMessageForwardingIncomingCall).GetUTF8());
    SetLineState(record, eLineStateSendingToVoiceMail);
    return 0;
}

int32_t CQspSIPProtocol::RequestSecureLine(uint32_t line, bool) {
    // A secured call is not started from here.
    if (m_pSIPUI != nullptr) m_pSIPUI->NotifySecureMode(line, 0, "", nullptr);
    return 0;
}

// Behind a NAT that maps the socket to one external port, the Contact must carry that port:
// learnt from the STUN servers through the SIP socket itself (the registration driver sends the
// requests), while registration waits.
void CQspSIPProtocol::StartSIPPortDiscovery() {
    m_SIPPortDiscovery.Stop();
    m_nMappedPort = 0;
    if (m_nFirewallType < eFirewallSingleMappedPortSymmetricNAT ||
        m_nFirewallType > eFirewallPortRestrictedSingleMappedPortSymmetricFirewall)
        return;
    m_SIPPortDiscovery.SetSender(
        [this](uint32_t, const CLbIpAddress& to, uint8_t* data, uint32_t length) { Transmit(to, data, length); });
    CLbIpAddressList dns;
    CQspNetworkSettings::GetInstance().GetDnsServers(&dns);
    m_SIPPortDiscovery.Start(dns);
    if (m_SIPPortDiscovery.IsActive() && m_pSIPUI != nullptr)
        m_pSIPUI->NotifyAddDiagnosticInformation("Discovering external SIP port on symmetric firewall...\r\n");
}

bool CQspSIPProtocol::TakeSIPPortAnswer(const CLbIpAddress& from, const uint8_t* data, uint32_t length) {
    if (!m_SIPPortDiscovery.HandlePacket(data, length, from)) return false;
    m_nMappedPort = m_SIPPortDiscovery.GetMappedPort();
    if (m_pSIPUI != nullptr) {
        CLbString text("Discovered external SIP port on symmetric firewall: ");
        text += static_cast<int>(m_nMappedPort);
        text += "\r\n\r\n";
        m_pSIPUI->NotifyAddDiagnosticInformation(text.GetUTF8());
    }
    // Registration waited for it: its pass runs now.
    TickSoon(0);
    return true;
}
