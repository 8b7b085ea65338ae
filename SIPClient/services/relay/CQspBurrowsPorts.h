#pragma once
// The relay ports of a session: one port for SIP and even-based pairs for the RTP of each
// call line, asked of the server and recorded here, and the relayed packets through them
// in both directions. Runs on the session's thread.
#include <cstdint>
#include <set>

#include "Lb/LbUtils/CLbListMap.h"
#include "SIPClient/services/relay/CQspBurrowsSession.h"

class IQspBurrowsPortsHost {
public:
    // SIP module.
    virtual void NotifyBurrowsSIPPort(uint16_t port) = 0;
    virtual void NotifyBurrowsPortMode(uint32_t mode) = 0;
    // Takes over `packet` (a library heap block).
    virtual void NotifySIPPacketArrivedFromBurrows(uint32_t sourceIP, uint16_t sourcePort, uint8_t* packet,
                                                   uint32_t length) = 0;
    // RTP manager.
    virtual void NotifyBurrowsRTPPorts(uint32_t line, uint16_t portBase) = 0;
    virtual void NotifyRTPPacketArrivedFromBurrows(uint16_t relayPort, uint32_t line, uint32_t sourceIP,
                                                   uint16_t sourcePort, uint8_t* packet, uint32_t length) = 0;

protected:
    ~IQspBurrowsPortsHost() = default;
};

class CQspBurrowsPorts {
public:
    CQspBurrowsPorts(IQspBurrowsPortsHost* host, CQspBurrowsSession* session);

    // Requests: asked of the server while logged in, else answered at once with port 0.
    void RequestSIPPort();
    void RequestRTPPorts(uint32_t line);
    // Gives a granted port back: the SIP port, or the pair an RTP port starts.
    void RequestClosePort(uint16_t port);
    // Relays a packet from one of this session's ports; takes over `data`. False (data
    // released) when not logged in or the port is not ours.
    bool SendPacket(uint16_t fromPort, uint32_t destinationIP, uint16_t destinationPort, uint8_t* data,
                    uint32_t length);

    // The server's messages, 302 and 303 (the session checks that it is logged in). A grant
    // nobody asked for (or asked for once and answered already) is ignored: the server cannot
    // fill the port table or hand the modules ports of lines that never asked.
    void OnSessionMessage(CQspMarshalMessage* message);
    // A new session: the old grants are void.
    void Clear();

    uint16_t GetSIPRelayPort() const { return m_wSIPRelayPort; }
    // The line a relay RTP port belongs to.
    bool LookupLine(uint16_t port, uint32_t* line) const { return m_portTable.Lookup(port, *line); }
    uint32_t GetPortCount() const { return m_portTable.GetCount(); }

private:
    void OnReplyPortRequest(const CQspMarshal_Burrows_ServerToClient_ReplyPortRequest& message);
    void OnNotifyPacketArrived(CQspMarshal_Burrows_ServerToClient_NotifyPacketArrived& message);

    IQspBurrowsPortsHost* m_pHost;
    CQspBurrowsSession* m_pSession;
    uint16_t m_wSIPRelayPort = 0;
    CLbListMap<uint16_t, uint32_t> m_portTable{101, 11};
    // Requests sent and not yet answered (a line may have asked twice).
    bool m_bSIPPortAsked = false;
    std::multiset<uint32_t> m_pairsAsked;
};
