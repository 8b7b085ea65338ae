/*
 * Tracks the relay ports granted to this client: one SIP port and, per line, an even-based pair of
 * RTP ports. Requests go through the session only while it is in eReady; otherwise the host is
 * told port 0 at once. Replies reach OnSessionMessage and are matched by request GUID against what
 * is still asked. Granted ports are recorded in m_wSIPRelayPort and m_portTable, which maps both
 * ports of a pair to their line. SendPacket sends only from recorded ports, arriving packets go to
 * the host by their receiving port, and Clear forgets everything without telling the host or the
 * server.
 */
#include "SIPClient/services/relay/CQspBurrowsPorts.h"

#include <cstring>

#include "Lb/LbUtils/LbUtilsHelpers.h"

namespace {

// The pair request id carries the line in its first field; the rest must match.
bool IsPairRequestID(const GUID& id, uint32_t* line) {
    const GUID pattern = QspGetBurrowsPortPairRequestID(id.Data1);
    if (std::memcmp(&pattern, &id, sizeof(GUID)) != 0) return false;
    *line = id.Data1;
    return true;
}

bool SameGUID(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

}  // namespace

CQspBurrowsPorts::CQspBurrowsPorts(IQspBurrowsPortsHost* host, CQspBurrowsSession* session)
    : m_pHost(host), m_pSession(session) {}

static bool IsLoggedIn(const CQspBurrowsSession* session) { return session->GetState() == CQspBurrowsSession::eReady; }

// The flag is set before sending because a reply is taken only while it is set.
void CQspBurrowsPorts::RequestSIPPort() {
    if (!IsLoggedIn(m_pSession)) {
        m_pHost->NotifyBurrowsSIPPort(0);
        return;
    }
    CQspMarshal_Burrows_ClientToServer_RequestSinglePort request;
    request.Clear();
    request.m_tRequestID = QspGetBurrowsSinglePortRequestID();
    m_bSIPPortAsked = true;
    m_pSession->SendMessage(&request);
}

void CQspBurrowsPorts::RequestRTPPorts(uint32_t line) {
    if (!IsLoggedIn(m_pSession)) {
        m_pHost->NotifyBurrowsRTPPorts(line, 0);
        return;
    }
    CQspMarshal_Burrows_ClientToServer_RequestEvenBasedPortPair request;
    request.Clear();
    request.m_tRequestID = QspGetBurrowsPortPairRequestID(line);
    // Remembered so that a reply for this line is taken; replies for lines not in the set are
    // ignored.
    m_pairsAsked.insert(line);
    m_pSession->SendMessage(&request);
}

void CQspBurrowsPorts::RequestClosePort(uint16_t port) {
    // Nothing is sent for port 0, while not logged in, or for a port this object did not record.
    if (!IsLoggedIn(m_pSession) || port == 0) return;
    if (port == m_wSIPRelayPort) {
        m_wSIPRelayPort = 0;
    } else {
        uint32_t line = 0;
        if (!m_portTable.Lookup(port, line)) return;
        // Closing a pair's base, such as 5000, also removes 5001 from the table, though only 5000
        // goes into the close request.
        m_portTable.RemoveKey(port);
        // The server learns of the close even when the partner entry is already gone,
        // so the pair it holds is not left open.
        if (m_portTable.Lookup(static_cast<uint16_t>(port + 1), line))
            m_portTable.RemoveKey(static_cast<uint16_t>(port + 1));
    }
    CQspMarshal_Burrows_ClientToServer_RequestClosePort request;
    request.Clear();
    request.m_wPort = port;
    m_pSession->SendMessage(&request);
}

bool CQspBurrowsPorts::SendPacket(uint16_t fromPort, uint32_t destinationIP, uint16_t destinationPort, uint8_t* data,
                                  uint32_t length) {
    uint32_t line = 0;
    // A port counts as ours when it is the SIP port or is in the table. Port 0 never counts, even
    // while no SIP port is set.
    const bool ours = fromPort != 0 && (fromPort == m_wSIPRelayPort || m_portTable.Lookup(fromPort, line));
    // The buffer is given up in every case: it is freed here on refusal and adopted by the request
    // on success.
    if (!IsLoggedIn(m_pSession) || !ours || data == nullptr) {
        LbHeapFree(&data);
        return false;
    }
    CQspMarshal_Burrows_ClientToServer_RequestSendPacket request;
    request.Clear();
    request.m_wSendFromPort = fromPort;
    request.m_dwDestinationIP = destinationIP;
    request.m_wDestinationPort = destinationPort;
    request.m_pPacket.Adopt(data, length);
    m_pSession->SendRelayed(&request);
    return true;
}

void CQspBurrowsPorts::OnSessionMessage(CQspMarshalMessage* message) {
    switch (message->GetMessageId()) {
    case CQspMarshal_Burrows_ServerToClient_ReplyPortRequest::kMessageID:
        OnReplyPortRequest(*static_cast<CQspMarshal_Burrows_ServerToClient_ReplyPortRequest*>(message));
        break;
    case CQspMarshal_Burrows_ServerToClient_NotifyPacketArrived::kMessageID:
        OnNotifyPacketArrived(*static_cast<CQspMarshal_Burrows_ServerToClient_NotifyPacketArrived*>(message));
        break;
    default:
        break;
    }
}

void CQspBurrowsPorts::Clear() {
    m_wSIPRelayPort = 0;
    m_portTable.RemoveAll();
    m_bSIPPortAsked = false;
    m_pairsAsked.clear();
}

// A base of 0 is a refusal: the host is told 0 and nothing is recorded.
void CQspBurrowsPorts::OnReplyPortRequest(const CQspMarshal_Burrows_ServerToClient_ReplyPortRequest& message) {
    const uint16_t base = message.m_wPortBase;
    uint32_t line = 0;
    if (SameGUID(message.m_tOriginalRequestID, QspGetBurrowsSinglePortRequestID())) {
        // A reply that was not asked for, or a second reply, is dropped.
        if (!m_bSIPPortAsked) return;
        m_bSIPPortAsked = false;
        m_pHost->NotifyBurrowsSIPPort(base);
        if (base != 0) {
            m_pHost->NotifyBurrowsPortMode(2);
            m_wSIPRelayPort = base;
        }
    } else if (IsPairRequestID(message.m_tOriginalRequestID, &line)) {
        const auto asked = m_pairsAsked.find(line);
        if (asked == m_pairsAsked.end()) return;
        m_pairsAsked.erase(asked);
        m_pHost->NotifyBurrowsRTPPorts(line, base);
        if (base != 0) {
            m_portTable.SetAt(base, line);
            m_portTable.SetAt(static_cast<uint16_t>(base + 1), line);
        }
    }
}

void CQspBurrowsPorts::OnNotifyPacketArrived(CQspMarshal_Burrows_ServerToClient_NotifyPacketArrived& message) {
    const uint16_t port = message.m_wReceivedOnPort;
    uint32_t line = 0;
    // The SIP port is checked first, then the table; a port found in neither is dropped.
    if (message.m_pPacket.m_pData == nullptr) return;  // nothing to deliver
    if (port != 0 && port == m_wSIPRelayPort) {
        // The length is read before Detach hands ownership of the buffer to the host.
        const uint32_t length = message.m_pPacket.m_dwLength;
        m_pHost->NotifySIPPacketArrivedFromBurrows(message.m_dwSourceIP, message.m_wSourcePort,
                                                   message.m_pPacket.Detach(), length);
    } else if (m_portTable.Lookup(port, line)) {
        const uint32_t length = message.m_pPacket.m_dwLength;
        m_pHost->NotifyRTPPacketArrivedFromBurrows(port, line, message.m_dwSourceIP, message.m_wSourcePort,
                                                   message.m_pPacket.Detach(), length);
    }
}
