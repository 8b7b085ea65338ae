#include "SIPClient/nat/CQspDiscoverFirewallTypeAndPortOpenDurationUsingSTUN.h"

#include <cstring>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/account/CQspNetworkSettings.h"
#include "SIPClient/nat/TSTUNMessage.h"

namespace {

using CDiscovery = CQspDiscoverFirewallTypeAndPortOpenDurationUsingSTUN;

// The IP of the first address with the port of the second, for tests aimed at the server's
// alternate IP or port.
CLbIpAddress Combine(const CLbIpAddress& ipOf, const CLbIpAddress& portOf) {
    return CLbIpAddress(ipOf.GetAddress(), portOf.GetPort());
}

// What the classification does next: a state to enter, or a firewall type to finish with.
struct TNext {
    bool finish;
    int32_t value;
};
// A state to move to; Fin gives a firewall type that ends the classification.
constexpr TNext Go(int32_t state) { return {false, state}; }
constexpr TNext Fin(int32_t type) { return {true, type}; }

// States 2-12: [state - 2] = {answer with the same mapped address, a different one, no answer}.
constexpr TNext kTransitions[11][3] = {
    /* 2 */ {Go(4), Fin(eFirewallSymmetricFirewall), Go(3)},
    /* 3 */ {Fin(eFirewallRestrictedFirewall), Fin(eFirewallSymmetricFirewall), Fin(eFirewallBlockedNAT)},
    /* 4 */ {Fin(eFirewallOpenIP), Fin(eFirewallSymmetricFirewall), Fin(eFirewallBlockedNAT)},
    /* 5 */ {Go(7), Fin(eFirewallSymmetricNAT), Go(6)},
    /* 6 */ {Go(8), Fin(eFirewallSymmetricNAT), Fin(eFirewallBlockedNAT)},
    /* 7 */ {Fin(eFirewallFullConeNAT), Fin(eFirewallSymmetricNAT), Fin(eFirewallBlockedNAT)},
    /* 8 */ {Fin(eFirewallRestrictedConeNAT), Fin(eFirewallSymmetricNAT), Fin(eFirewallPortRestrictedConeNAT)},
    /* 9 */ {Go(11), Fin(eFirewallSymmetricNAT), Fin(eFirewallSymmetricNAT)},
    /* 10 */ {Go(12), Fin(eFirewallSymmetricFirewall), Fin(eFirewallSymmetricFirewall)},
    /* 11 */
    {Fin(eFirewallSingleMappedPortSymmetricNAT), Fin(eFirewallSymmetricNAT),
     Fin(eFirewallPortRestrictedSingleMappedPortSymmetricNAT)},
    /* 12 */
    {Fin(eFirewallSingleMappedPortSymmetricFirewall), Fin(eFirewallSymmetricFirewall),
     Fin(eFirewallPortRestrictedSingleMappedPortSymmetricFirewall)},
};

}  // namespace

// Clock, local-address lookup, HTTP fallback and resolver are held as callables, with library and
// settings functions as defaults. -1 means no forced firewall type.
CQspDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::CQspDiscoverFirewallTypeAndPortOpenDurationUsingSTUN(
    IQspDiscoverFirewallTypeAndPortOpenDurationUsingSTUNSink* sink)
    : m_pSink(sink), m_nForcedFirewallType(-1), m_nServerIndex(0), m_nFirstDuration(1000), m_bConfigured(false),
      m_clock(LbGetTimeMs),
      m_localAddresses([](CLbIpAddressList* list, uint16_t port) { LbResolveHost(nullptr, list, port, false); }),
      m_httpDiscovery(QspDiscoverNATAddressByHTTP), m_serverResolver(QspResolveSTUNServers) {
    InitMembers();
}

void CQspDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::InitMembers() {
    m_nState = kStateIdle;
    m_nDurationUnderTest = 0;
    m_nDurationStart = 0;
    m_nLastConfirmedDuration = 0;
    m_nAttempts = 0;
    m_nLastSend = 0;
    std::memset(m_transactionId, 0, sizeof(m_transactionId));
    m_nResendInterval = 200;
    m_nRetries = 5;
}

void CQspDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::Configure() {
    CLbIpAddressList dnsServers;
    CQspNetworkSettings::GetInstance().GetDnsServers(&dnsServers);
    ConfigureWith(QspReadSTUNSettings(), dnsServers);
}

void CQspDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::ConfigureWith(const TQspSTUNSettings& settings,
                                                                         const CLbIpAddressList& dnsServers) {
    // Only the first call, or a change of server pair or forced type, throws away the resolved
    // servers. Timing, backup server and first duration are taken on every call.
    bool changed = !m_bConfigured || settings.primaryServer != m_strPrimaryServer ||
                   settings.secondaryServer != m_strSecondaryServer ||
                   settings.forcedFirewallType != m_nForcedFirewallType;
    m_strPrimaryServer = settings.primaryServer;
    m_strSecondaryServer = settings.secondaryServer;
    m_nForcedFirewallType = settings.forcedFirewallType;
    m_nResendInterval = settings.resendIntervalMs;
    m_nRetries = settings.maxRetries;
    m_strBackupNATIPServer = settings.backupNATIPServer;
    m_nFirstDuration = settings.firstKeepAliveDurationMs;
    m_bConfigured = true;
    if (changed) {
        m_servers.RemoveAll();
        m_lookupSettings = settings;
        m_lookupDnsServers.RemoveAll();
        m_lookupDnsServers.AddTailList(&dnsServers);
        m_bServersPending = true;
        // Dropping the record leaves a running look-up writing into a record nobody reads, since
        // the job holds its own pointer to it.
        m_lookup.reset();
    }
}

const CLbIpAddressList& CQspDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::Servers() {
    if (m_bServersPending) {
        m_bServersPending = false;
        m_servers.RemoveAll();
        // The job works only on copies of the resolver, settings and DNS list and on the shared
        // record, never on this object.
        auto lookup = std::make_shared<STServerLookup>();
        m_lookup = lookup;
        auto job = [lookup, resolver = m_serverResolver, settings = m_lookupSettings,
                    dnsServers = m_lookupDnsServers]() {
            CLbIpAddressList found;
            if (resolver) resolver(&found, settings, dnsServers);
            std::lock_guard<std::mutex> guard(lookup->lock);
            lookup->servers.AddTailList(&found);
            lookup->done = true;
        };
        // Addresses as they stand need no DNS: they are taken at once, with no thread.
        if (m_lookupRunner && !QspSTUNServersAreNumeric(m_lookupSettings)) {
            // Until the job marks the record done, callers get the empty list.
            m_lookupRunner(std::move(job));
        } else {
            job();
        }
    }
    if (m_lookup) {
        std::lock_guard<std::mutex> guard(m_lookup->lock);
        if (!m_lookup->done) return m_servers;
        // The servers are copied in once; the record is released just after, so later calls return
        // m_servers as it stands.
        m_servers.AddTailList(&m_lookup->servers);
    }
    m_lookup.reset();
    return m_servers;
}

bool CQspDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::LookupRunning() const {
    if (!m_lookup) return false;
    std::lock_guard<std::mutex> guard(m_lookup->lock);
    return !m_lookup->done;
}

void CQspDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::Restart() {
    // The classification starts at Test I. Attempts are 0, so Step gives it a fresh transaction
    // id.
    m_nState = kStateTestI;
    m_nAttempts = 0;
    m_nLastSend = 0;
    m_nServerIndex = 0;
    m_peers.RemoveAll();
    m_mappedAddress.Clear();
    m_changedAddress.Clear();
    m_pSink->SetTimerInterval(kFastTickMs);
    // A forced type is the answer already: it is told at once, since registration waits on it
    // and a silent server would hold it up for all its retries. Test I still runs for the
    // external address, told again with the same type when it is found.
    if (m_nForcedFirewallType >= 0) m_pSink->OnFirewallTypeDiscovered(m_nForcedFirewallType, CLbIpAddress());
}

void CQspDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::Stop() {
    m_nState = kStateIdle;
    m_pSink->SetTimerInterval(0);
}

void CQspDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::NewTransactionId() {
    GUID id;
    LbCreateGuid(&id);
    std::memcpy(m_transactionId, &id, sizeof(m_transactionId));
}

void CQspDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::SetState(uint32_t state) {
    // With attempts and send time at 0, the Step at the end sends the new state's first request at
    // once, without waiting for a tick.
    NewTransactionId();
    m_nAttempts = 0;
    m_nLastSend = 0;
    m_nState = state;
    Step(m_clock());
}

void CQspDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::Finish(int32_t firewallType) {
    // The peers of the classification are forgotten before the first request of the duration
    // loop goes out, so the answer to that request is still routed here.
    m_peers.RemoveAll();
    // The duration loop starts from the configured first duration (1000 ms until configured).
    m_nDurationUnderTest = m_nFirstDuration;
    // The type is reported only after the loop's first request has gone out.
    SetState(kStateDurationTestI);
    m_pSink->OnFirewallTypeDiscovered(firewallType, m_mappedAddress);
}

bool CQspDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::CurrentServer(CLbIpAddress* server) {
    uint32_t i = 0;
    // Servers() may start the look-up here. An index past the end of the list, or an empty list,
    // gives false.
    for (auto* node = Servers().GetHeadPosition(); node != nullptr; node = node->pNext, ++i) {
        if (i == m_nServerIndex) {
            *server = node->value;
            return true;
        }
    }
    return false;
}

void CQspDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::AddPeer(const CLbIpAddress& address) {
    if (!QspIsAddressInList(m_peers, address)) m_peers.AddTail(address);
}

bool CQspDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::IsSTUNServerAddress(const CLbIpAddress& address) const {
    // An address with port 0 never counts as a server.
    return address.GetPort() != 0 && QspIsAddressInList(m_peers, address);
}

void CQspDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::FillMappedAddressByHttp() {
    if (!m_mappedAddress.IsEmpty()) return;
    // An address already known is not asked of a web server (a request that can take seconds).
    if (!m_knownExternalAddress.IsEmpty()) {
        // Only the IP is known this way, so the port stays 0.
        m_mappedAddress.Set(m_knownExternalAddress.GetAddress(), 0);
        return;
    }
    CLbIpAddress found;
    if (m_httpDiscovery && m_httpDiscovery(&found, m_strBackupNATIPServer)) m_mappedAddress = found;
}

void CQspDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::RunStateMachine(uint64_t now) {
    if (m_nState == kStateIdle) return;
    if (m_nState == kStateDurationWait) {
        if (now >= m_nDurationStart + m_nDurationUnderTest) {
            SetState(kStateDurationProbe);
            m_pSink->SetTimerInterval(kFastTickMs);
        }
        return;
    }
    Step(now);
}

// Outside the wait, the step is due an interval after the last send: with a send at 1000 and an
// interval of 200 it is due at 1200. 0 means due now.
bool CQspDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::GetNextStepDue(uint64_t* due) const {
    switch (m_nState) {
    case kStateIdle:
        return false;
    case kStateDurationWait:
        *due = m_nDurationStart + m_nDurationUnderTest;
        return true;
    default:
        // A look-up running elsewhere is looked at again at the fast tick; nothing sent yet in
        // this state: due at once.
        if (LookupRunning()) {
            *due = m_clock() + kFastTickMs;
            return true;
        }
        *due = m_nLastSend != 0 ? m_nLastSend + m_nResendInterval : 0;
        return true;
    }
}

void CQspDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::Step(uint64_t now) {
    if (m_nState == kStateIdle || m_nState == kStateDurationWait) return;
    // Pacing between resends; with m_nLastSend 0, as after SetState, this never holds a step back.
    if (m_nLastSend != 0 && now < m_nLastSend + m_nResendInterval) return;
    // Nothing is sent, counted or concluded while the servers' names are still looked up.
    Servers();
    if (LookupRunning()) return;
    // The send time is taken before the retry check, so even an attempt that sends nothing spaces
    // the next one by the interval.
    m_nLastSend = now;
    // Each state's first attempt gets a new id, so a late answer to an earlier state fails the id
    // check.
    if (m_nAttempts == 0) NewTransactionId();
    if (m_nAttempts >= m_nRetries) {
        OnNoAnswer();
        return;
    }
    CLbIpAddress server;
    if (!CurrentServer(&server)) {
        // In the classification, no server at the index means the list is empty or used up. The
        // address then comes by HTTP, and the type is the forced one or not-discovered. In the
        // duration loop the attempts simply run out into OnNoAnswer.
        if (m_nState < kStateDurationTestI) {
            FillMappedAddressByHttp();
            Finish(m_nForcedFirewallType >= 0 ? m_nForcedFirewallType : eFirewallNotDiscoveredNAT);
        } else {
            ++m_nAttempts;
        }
        return;
    }
    if (server.IsEmpty() || server.GetPort() == 0 || (m_nState != kStateTestI && m_changedAddress.IsEmpty())) {
        ++m_nAttempts;
        return;
    }
    TSTUNMessage request;
    request.type = TSTUNMessage::kBindingRequest;
    std::memcpy(request.transactionId, m_transactionId, sizeof(m_transactionId));
    CLbIpAddress destination = server;
    switch (m_nState) {
    case 2:
    case 5:
    case 11:
    case 12:
        // Asks the server to answer from its other IP and port.
        request.changeIP = 1;
        request.changePort = 1;
        break;
    case 3:
    case 6:
        // Sent to the alternate IP at the server's port.
        destination = Combine(m_changedAddress, server);
        break;
    case 4:
    case 7:
        // Sent to the alternate address as it stands.
        destination = m_changedAddress;
        break;
    case 8:
        // Same server, answer asked from its other port.
        request.changePort = 1;
        break;
    case 9:
    case 10:
        // Sent to the server's IP at the alternate port.
        destination = Combine(server, m_changedAddress);
        break;
    case kStateDurationProbe:
        // The probe goes to the alternate IP and asks for the answer to come from another IP,
        // addressed to the mapped address. It can only reach the socket through the mapping made
        // by the last Test I.
        destination = Combine(m_changedAddress, server);
        request.changeIP = 1;
        request.responseAddress = m_mappedAddress;
        break;
    default:  // test I, before and during the classification
        break;
    }
    uint32_t length = 0;
    uint8_t* data = request.Encode(&length);
    // A failed encode still uses up an attempt.
    ++m_nAttempts;
    if (data == nullptr) return;
    AddPeer(destination);
    // Taken on every attempt, so the wait counts from the last request actually sent.
    if (m_nState == kStateDurationTestI) m_nDurationStart = now;
    m_pSink->SendSTUNPacket(destination, data, length, false);
}

void CQspDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::OnNoAnswer() {
    switch (m_nState) {
    case kStateTestI:
        if (m_nServerIndex + 1 < Servers().GetCount()) {
            ++m_nServerIndex;
            m_nAttempts = 0;
            m_nLastSend = 0;
            Step(m_clock());
            return;
        }
        FillMappedAddressByHttp();
        if (m_nForcedFirewallType >= 0) {
            Finish(m_nForcedFirewallType);
        } else {
            // After blocked NAT the duration loop starts again from the first server; a forced
            // type keeps the index it had.
            m_nServerIndex = 0;
            Finish(eFirewallBlockedNAT);
        }
        return;
    case kStateDurationTestI:
        // A silent refresh still leads to the wait, counted from its last request.
        m_nState = kStateDurationWait;
        m_pSink->SetTimerInterval(kWaitTickMs);
        return;
    case kStateDurationProbe:
        // An unanswered probe ends the measurement, leaving m_nLastConfirmedDuration as the
        // longest duration reported open.
        Stop();
        return;
    default:
        if (m_nState >= 2 && m_nState <= 12) {
            // Column 2 is the no-answer outcome.
            const TNext& next = kTransitions[m_nState - 2][2];
            if (next.finish) Finish(next.value);
            else SetState(static_cast<uint32_t>(next.value));
        }
        return;
    }
}

void CQspDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::OnTestIAnswer(const CLbIpAddress& mapped,
                                                                         const CLbIpAddress& changed,
                                                                         const CLbIpAddress& localAddress) {
    CLbIpAddress server;
    CurrentServer(&server);
    m_mappedAddress = mapped;
    m_changedAddress = changed;
    // The alternate addresses the later tests will use are recorded as peers in advance.
    AddPeer(Combine(changed, server));
    AddPeer(Combine(server, changed));
    AddPeer(changed);
    CLbIpAddressList local;
    // The host's own addresses at the socket's port, plus the address the datagram arrived on.
    if (m_localAddresses) m_localAddresses(&local, localAddress.GetPort());
    local.AddTail(localAddress);
    bool isLocal = false;
    for (auto* node = local.GetHeadPosition(); node != nullptr; node = node->pNext) {
        if (node->value.GetAddress() == mapped.GetAddress()) isLocal = true;
    }
    if (m_nForcedFirewallType >= 0) {
        Finish(m_nForcedFirewallType);
    } else if (mapped.GetPort() == localAddress.GetPort()) {
        // A mapped IP that is local means no translation: branch 2 or 10. Otherwise branch 5 or 9.
        // An unchanged port picks 2 or 5, a changed one 10 or 9. Local port 5060 mapped to 5060 on
        // a non-local IP therefore gives 5.
        SetState(isLocal ? 2 : 5);
    } else {
        SetState(isLocal ? 10 : 9);
    }
}

uint64_t CQspDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::NextKeepAliveDuration(uint64_t d) {
    // 1000 ms grows to 16000, 31000, 46000, 61000, then by 30000 to 91000. Larger steps follow, up
    // to the kLongestDurationMs cap.
    if (d < 60000) d += 15000;
    else if (d < 300000) d += 30000;
    else if (d < 600000) d += 60000;
    else if (d < 1800000) d += 300000;
    else if (d < 86400000) d += 1800000;
    else d += 86400000;
    return d > kLongestDurationMs ? kLongestDurationMs : d;
}

void CQspDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::NextDuration() {
    // The duration just probed is confirmed and reported before the next, longer one is tried.
    m_nLastConfirmedDuration = static_cast<uint32_t>(m_nDurationUnderTest);
    m_nDurationUnderTest = NextKeepAliveDuration(m_nDurationUnderTest);
    m_pSink->OnPortOpenDurationOkay(m_nLastConfirmedDuration);
    SetState(kStateDurationTestI);
}

bool CQspDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::HandlePacket(const uint8_t* data, uint32_t length,
                                                                        const CLbIpAddress& source,
                                                                        const CLbIpAddress& localAddress) {
    (void)source;
    if (m_nState == kStateIdle) return false;
    // Answers are matched by transaction id alone; the source plays no part.
    TSTUNMessage answer;
    if (!answer.DecodeBindingAnswer(data, length, m_transactionId)) return false;
    // Compared with Test I's mapped address, both IP and port.
    const bool same = answer.mappedAddress.GetAddress() == m_mappedAddress.GetAddress() &&
                      answer.mappedAddress.GetPort() == m_mappedAddress.GetPort();
    switch (m_nState) {
    case kStateTestI:
        OnTestIAnswer(answer.mappedAddress, answer.changedAddress, localAddress);
        return true;
    case kStateDurationTestI:
        // Only a change of IP is reported; the port is not compared.
        if (answer.mappedAddress.GetAddress() != m_mappedAddress.GetAddress()) m_pSink->OnMappedAddressChanged();
        m_nState = kStateDurationWait;
        m_pSink->SetTimerInterval(kWaitTickMs);
        return true;
    case kStateDurationWait:
        // Nothing is outstanding during the wait, so the answer is not taken.
        return false;
    case kStateDurationProbe:
        // The probe's answer shows the mapping outlived the wait.
        NextDuration();
        return true;
    default: {
        if (m_nState < 2 || m_nState > 12) return false;
        // Column 0 or 1 follows from the comparison above. Example: state 5 answered with the same
        // address goes to 7, and state 7 answered the same way finishes as full cone NAT.
        const TNext& next = kTransitions[m_nState - 2][same ? 0 : 1];
        if (next.finish) Finish(next.value);
        else SetState(static_cast<uint32_t>(next.value));
        return true;
    }
    }
}
