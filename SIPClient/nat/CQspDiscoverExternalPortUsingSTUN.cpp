/*
 * Finds a socket's mapped port through STUN, driven only by its owner's calls. StartWith stores
 * the servers and a fresh transaction id. OnTimer sends one Binding Request per due tick, taking
 * the servers in turn. HandlePacket takes an answer only from one of those servers and with that
 * id. Finish tells the completion callback the outcome: once on an answer, once on giving up. Stop
 * and Reset return to idle defaults but keep the owner's sender and completion.
 */
#include "SIPClient/nat/CQspDiscoverExternalPortUsingSTUN.h"

#include <cstring>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/nat/TSTUNMessage.h"

namespace {

// No owner's socket to send through: the request is lost, its block freed.
void DropDatagram(uint32_t, const CLbIpAddress&, uint8_t* data, uint32_t) { LbHeapFree(&data); }

}  // namespace

// With no sender set, each encoded request goes to DropDatagram, which still frees its heap block.
CQspDiscoverExternalPortUsingSTUN::CQspDiscoverExternalPortUsingSTUN() : m_sender(DropDatagram) { Reset(); }

CQspDiscoverExternalPortUsingSTUN::~CQspDiscoverExternalPortUsingSTUN() = default;

void CQspDiscoverExternalPortUsingSTUN::Reset() {
    m_bActive = 0;
    m_bFinishedWithoutAnswer = 0;
    m_nMappedPort = 0;
    m_mappedAddress.Clear();
    m_servers.RemoveAll();
    m_nRequestsSent = 0;
    std::memset(m_transactionId, 0, sizeof(m_transactionId));
    m_nResendInterval = 200;
    m_nRetries = 5;
    m_nLastSend = 0;
}

void CQspDiscoverExternalPortUsingSTUN::Stop() {
    m_servers.RemoveAll();
    Reset();
}

void CQspDiscoverExternalPortUsingSTUN::Start(const CLbIpAddressList& dnsServers) {
    Stop();
    TQspSTUNSettings settings = QspReadSTUNSettings();
    CLbIpAddressList servers;
    QspResolveSTUNServers(&servers, settings, dnsServers);
    StartWith(servers, settings.resendIntervalMs, settings.maxRetries);
}

void CQspDiscoverExternalPortUsingSTUN::StartWith(const CLbIpAddressList& servers, uint32_t resendIntervalMs,
                                                  uint32_t retriesPerServer) {
    Stop();
    // An empty list leaves the object inactive, and the completion is never called.
    if (servers.IsEmpty()) return;
    m_servers = servers;
    m_bActive = 1;
    GUID id;
    LbCreateGuid(&id);
    // The GUID's 16 bytes become the transaction id that every request and answer of this run
    // share.
    std::memcpy(m_transactionId, &id, sizeof(m_transactionId));
    m_nResendInterval = resendIntervalMs;
    m_nRetries = retriesPerServer;
}

void CQspDiscoverExternalPortUsingSTUN::Finish(bool answered) {
    if (m_completion) m_completion(answered, m_mappedAddress);
}

void CQspDiscoverExternalPortUsingSTUN::OnTimer(uint64_t now, uint32_t connectionId) {
    // m_nLastSend is 0 after a start, so the first request goes once now reaches the interval.
    // Each later one waits a full interval after the last one sent.
    if (m_bActive == 0 || connectionId == 0 || now < m_nLastSend + m_nResendInterval) return;
    const uint32_t count = m_servers.GetCount();
    // With 5 retries and 2 servers, the tenth request is the last one. Stop clears the mapped
    // address before Finish, so the giving-up callback sees it empty.
    if (m_nRequestsSent >= m_nRetries * count) {
        Stop();
        m_bFinishedWithoutAnswer = 1;
        Finish(false);
        return;
    }
    // Requests cycle through the list: with 2 servers they go to the first, the second, the first
    // again, and so on.
    uint32_t index = m_nRequestsSent % count;
    auto* node = m_servers.GetHeadPosition();
    for (uint32_t i = 0; i < index && node != nullptr; ++i) node = node->pNext;
    ++m_nRequestsSent;
    // An unusable entry uses up an attempt but sets no send time, so the next tick goes straight
    // on to the next server.
    if (node == nullptr || node->value.IsEmpty() || node->value.GetPort() == 0) return;
    TSTUNMessage request;
    request.type = TSTUNMessage::kBindingRequest;
    std::memcpy(request.transactionId, m_transactionId, sizeof(m_transactionId));
    uint32_t length = 0;
    uint8_t* data = request.Encode(&length);
    if (data == nullptr) return;
    m_nLastSend = now;
    m_sender(connectionId, node->value, data, length);
}

bool CQspDiscoverExternalPortUsingSTUN::HandlePacket(const uint8_t* data, uint32_t length, const CLbIpAddress& source) {
    // Datagrams from other addresses, or any arriving while no run is active, are left for the
    // owner.
    if (m_bActive == 0 || !QspIsAddressInList(m_servers, source)) return false;
    TSTUNMessage answer;
    if (!answer.DecodeBindingAnswer(data, length, m_transactionId)) return false;
    m_nMappedPort = answer.mappedAddress.GetPort();
    m_mappedAddress = answer.mappedAddress;
    // Clearing the flag stops further requests; the server list stays until the next Start or
    // Stop.
    m_bActive = 0;
    Finish(true);
    return true;
}
