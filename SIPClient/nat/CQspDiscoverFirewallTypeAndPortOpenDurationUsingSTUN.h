#pragma once
// Classifies the NAT and firewall situation with the classic STUN tests (RFC 3489: test I,
// the change-IP-and-port test, the tests to the other address and port), then measures how
// long an idle UDP mapping stays open: it waits a duration, asks the server's other address to
// answer to the mapped address, and on success tries a longer one, endlessly.
//
// The object has no thread, socket or timer: its owner ticks it (RunStateMachine) at the
// interval it asks for, sends its datagrams, hands it the answers that come from its peers
// (IsSTUNServerAddress), and hears the results, all through the sink and on one thread.
//
// States: 0 idle; 1 test I; 2-4 the open-address tests; 5-8 the cone tests; 9-12 the
// single-mapped-port tests; 13 test I again before an idle period; 14 waiting out the period;
// 15 the answer-after-idle test.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "Lb/LbNet/CLbIpAddress.h"
#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/nat/QspSTUNSettings.h"
#include "SIPClient/sip/types/TFirewallType.h"

class IQspDiscoverFirewallTypeAndPortOpenDurationUsingSTUNSink {
public:
    // The classification (a TFirewallType) and the external address test I found.
    virtual void OnFirewallTypeDiscovered(int32_t firewallType, const CLbIpAddress& mappedAddress) = 0;
    // The owner ticks the object at this period (0: stop ticking).
    virtual void SetTimerInterval(uint32_t ms) = 0;
    // Sends a datagram (a library heap block, handed over) from the first or second socket.
    virtual void SendSTUNPacket(const CLbIpAddress& destination, uint8_t* data, uint32_t length, bool secondSocket) = 0;
    // An idle period of this length was survived by the mapping.
    virtual void OnPortOpenDurationOkay(uint32_t ms) = 0;
    // The external address seen before an idle period differs from the one of test I.
    virtual void OnMappedAddressChanged() = 0;

protected:
    ~IQspDiscoverFirewallTypeAndPortOpenDurationUsingSTUNSink() = default;
};

class CQspDiscoverFirewallTypeAndPortOpenDurationUsingSTUN {
public:
    enum : uint32_t {
        kStateIdle = 0,
        kStateTestI = 1,
        kStateDurationTestI = 13,
        kStateDurationWait = 14,
        kStateDurationProbe = 15,
    };
    static constexpr uint32_t kFastTickMs = 50;
    static constexpr uint32_t kWaitTickMs = 1000;
    static constexpr uint64_t kLongestDurationMs = 4233600000ull;

    // (out list, port): this machine's addresses with the port.
    using TLocalAddresses = std::function<void(CLbIpAddressList*, uint16_t)>;
    // (out address, URL): the external address by HTTP; false when not found.
    using THttpDiscovery = std::function<bool(CLbIpAddress*, const CLbString&)>;

    explicit CQspDiscoverFirewallTypeAndPortOpenDurationUsingSTUN(
        IQspDiscoverFirewallTypeAndPortOpenDurationUsingSTUNSink* sink);
    CQspDiscoverFirewallTypeAndPortOpenDurationUsingSTUN(const CQspDiscoverFirewallTypeAndPortOpenDurationUsingSTUN&) =
        delete;
    CQspDiscoverFirewallTypeAndPortOpenDurationUsingSTUN& operator=(
        const CQspDiscoverFirewallTypeAndPortOpenDurationUsingSTUN&) = delete;

    // Seams for tests; the defaults are LbGetTimeMs, the machine's interfaces and the HTTP request.
    void SetClock(std::function<uint64_t()> clock) { m_clock = std::move(clock); }
    void SetLocalAddresses(TLocalAddresses local) { m_localAddresses = std::move(local); }
    void SetHttpDiscovery(THttpDiscovery http) { m_httpDiscovery = std::move(http); }
    // How the servers' names become addresses (out list, settings, DNS servers); the default is
    // QspResolveSTUNServers.
    using TServerResolver = std::function<void(CLbIpAddressList*, const TQspSTUNSettings&, const CLbIpAddressList&)>;
    void SetServerResolver(TServerResolver resolver) { m_serverResolver = std::move(resolver); }
    // Where a look-up of the servers runs: the default runs it at once, on the caller's thread.
    // An owner that hands it to another thread keeps ticking meanwhile; nothing is sent until
    // the look-up is done, and a look-up still running when the object goes is dropped.
    using TLookupRunner = std::function<void(std::function<void()>)>;
    void SetLookupRunner(TLookupRunner runner) { m_lookupRunner = std::move(runner); }
    // The external address when the owner knows it already (its own address is public, or the
    // settings give it): empty when not. Known, it stands in for the web request.
    void SetKnownExternalAddress(const CLbIpAddress& address) { m_knownExternalAddress = address; }

    // State and counters 0, interval 200, retries 5.
    void InitMembers();
    // Reads the settings; the servers are resolved again (at the application's DNS servers) when
    // a server name or the forced type changed, at the first request that needs them: a name
    // whose DNS server does not answer holds up neither the settings nor a forced type's notice.
    void Configure();
    // The same with the settings, the DNS servers and a resolver given.
    void ConfigureWith(const TQspSTUNSettings& settings, const CLbIpAddressList& dnsServers);
    // Starts the classification with test I at the first server.
    void Restart();
    // One step at the owner's tick.
    void RunStateMachine(uint64_t now);
    // An answer from a peer, received on the socket bound to localAddress. True when it was an
    // answer to the current request.
    bool HandlePacket(const uint8_t* data, uint32_t length, const CLbIpAddress& source,
                      const CLbIpAddress& localAddress);
    // True for an address with a port that the object sent to or may hear from.
    bool IsSTUNServerAddress(const CLbIpAddress& address) const;
    void SetState(uint32_t state);
    void Finish(int32_t firewallType);
    void Stop();

    // The idle period tried after one of `duration` ms was survived: 15 s steps below a minute,
    // then 30 s, 1 min, 5 min, 30 min and a day, never beyond kLongestDurationMs.
    static uint64_t NextKeepAliveDuration(uint64_t duration);

    uint32_t GetState() const { return m_nState; }
    uint64_t GetDurationUnderTest() const { return m_nDurationUnderTest; }
    // When the next step has work (a request to send or resend, a time-out, the end of an idle
    // period); false while idle. An owner may wake the object then instead of ticking it.
    bool GetNextStepDue(uint64_t* due) const;
    uint32_t GetLastConfirmedDuration() const { return m_nLastConfirmedDuration; }
    const CLbIpAddress& GetMappedAddress() const { return m_mappedAddress; }
    const CLbIpAddressList& GetServers() { return Servers(); }

private:
    void Step(uint64_t now);
    void OnNoAnswer();
    void OnTestIAnswer(const CLbIpAddress& mapped, const CLbIpAddress& changed, const CLbIpAddress& localAddress);
    void NextDuration();
    bool CurrentServer(CLbIpAddress* server);
    // The servers, looked up first when the configuration changed since.
    const CLbIpAddressList& Servers();
    // True while a look-up of the servers runs elsewhere.
    bool LookupRunning() const;
    void AddPeer(const CLbIpAddress& address);
    void FillMappedAddressByHttp();
    void NewTransactionId();

    IQspDiscoverFirewallTypeAndPortOpenDurationUsingSTUNSink* m_pSink;
    uint32_t m_nState;
    uint64_t m_nDurationUnderTest;
    uint64_t m_nDurationStart;
    uint32_t m_nLastConfirmedDuration;
    uint32_t m_nAttempts;
    uint64_t m_nLastSend;
    uint8_t m_transactionId[16];
    uint32_t m_nResendInterval;
    uint32_t m_nRetries;
    int32_t m_nForcedFirewallType;
    CLbString m_strPrimaryServer;
    CLbString m_strSecondaryServer;
    uint32_t m_nServerIndex;
    CLbIpAddressList m_servers;
    bool m_bServersPending = false;  // the names below are still to be looked up
    TQspSTUNSettings m_lookupSettings;
    CLbIpAddressList m_lookupDnsServers;
    // A look-up handed to the runner: shared with it, so the object may go before it ends.
    struct STServerLookup {
        mutable std::mutex lock;
        bool done = false;
        CLbIpAddressList servers;
    };
    std::shared_ptr<STServerLookup> m_lookup;
    CLbIpAddress m_mappedAddress;
    CLbIpAddress m_changedAddress;
    CLbIpAddressList m_peers;
    CLbString m_strBackupNATIPServer;
    CLbIpAddress m_knownExternalAddress;
    uint32_t m_nFirstDuration;
    bool m_bConfigured;
    std::function<uint64_t()> m_clock;
    TLocalAddresses m_localAddresses;
    THttpDiscovery m_httpDiscovery;
    TServerResolver m_serverResolver;
    TLookupRunner m_lookupRunner;
};
