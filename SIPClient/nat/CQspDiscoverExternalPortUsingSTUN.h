#pragma once
// Learns the external (NAT-mapped) port of one UDP socket its owner already has: Binding
// Requests go to the STUN servers in turn until one answers or every server has had its
// retries. The object has no thread, socket or timer of its own: the owner ticks it (OnTimer)
// with the time and its socket's connection id, and offers it received datagrams
// (HandlePacket) on the owner's thread.
//
// Requests leave through the packet sender the owner sets (its connection server's WriteTo on
// the socket's connection id; without one a request is dropped); the completion callback hears
// the outcome once per Start: found with the mapped address, or given up.
#include <cstdint>
#include <functional>

#include "Lb/LbNet/CLbIpAddress.h"
#include "SIPClient/nat/QspSTUNSettings.h"

class CQspDiscoverExternalPortUsingSTUN {
public:
    // (connection id, destination, datagram handed over as a library heap block, length)
    using TSender = std::function<void(uint32_t, const CLbIpAddress&, uint8_t*, uint32_t)>;
    // (answered, mapped address; empty when given up)
    using TCompletion = std::function<void(bool, const CLbIpAddress&)>;

    CQspDiscoverExternalPortUsingSTUN();
    ~CQspDiscoverExternalPortUsingSTUN();
    CQspDiscoverExternalPortUsingSTUN(const CQspDiscoverExternalPortUsingSTUN&) = delete;
    CQspDiscoverExternalPortUsingSTUN& operator=(const CQspDiscoverExternalPortUsingSTUN&) = delete;

    void SetSender(TSender sender) { m_sender = std::move(sender); }
    void SetCompletion(TCompletion completion) { m_completion = std::move(completion); }

    // Flags and port 0, servers forgotten, counters and times 0, interval 200, retries 5.
    void Reset();
    void Stop();
    // Reads the settings and resolves the servers (SRV at the given DNS servers first); stays
    // stopped when none resolves.
    void Start(const CLbIpAddressList& dnsServers);
    // The same with the servers and timing given.
    void StartWith(const CLbIpAddressList& servers, uint32_t resendIntervalMs, uint32_t retriesPerServer);
    // Sends the next request when one is due; gives up after retries x servers requests.
    void OnTimer(uint64_t now, uint32_t connectionId);
    // True when the datagram came from one of the servers and is the answer to this object's
    // request (the port is then known and the object inactive). A server's datagram that is
    // not a usable answer gives false and changes nothing.
    bool HandlePacket(const uint8_t* data, uint32_t length, const CLbIpAddress& source);

    bool IsActive() const { return m_bActive != 0; }
    bool IsFinishedWithoutAnswer() const { return m_bFinishedWithoutAnswer != 0; }
    uint16_t GetMappedPort() const { return m_nMappedPort; }
    const CLbIpAddress& GetMappedAddress() const { return m_mappedAddress; }
    uint32_t GetRequestsSent() const { return m_nRequestsSent; }

private:
    void Finish(bool answered);

    uint8_t m_bActive;
    uint8_t m_bFinishedWithoutAnswer;
    uint16_t m_nMappedPort;
    CLbIpAddressList m_servers;
    uint32_t m_nRequestsSent;
    uint8_t m_transactionId[16];
    uint32_t m_nResendInterval;
    uint32_t m_nRetries;
    uint64_t m_nLastSend;
    CLbIpAddress m_mappedAddress;
    TSender m_sender;
    TCompletion m_completion;
};
