#pragma once
// The per-account registration records of the SIP module (one per configured account,
// keyed by proxy id, and by the Call-ID of the account's REGISTER dialog once there is one),
// and the choice of the account a received request is meant for.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "Lb/LbNet/CLbIpAddress.h"
#include "SIPClient/app/account/record/CQspProxyInfo.h"
#include "SIPClient/sip/message/CQspSIPURL.h"
#include "SIPClient/sip/types/TRegistrationState.h"

struct TQspRegistrationInfo {
    explicit TQspRegistrationInfo(int32_t id, const CQspProxyInfo& info, uint64_t nowMs);

    int32_t nProxyID;
    CQspProxyInfo proxyInfo;
    uint8_t byRequestOutstanding = 0;
    uint64_t nLastResultTime = 0;
    uint64_t nInterval = 10000;  // wait after a result before the next REGISTER while unregistered
    uint8_t byRegistrationWanted = 1;
    uint8_t byRegistered = 0;
    uint8_t byTimedOut = 0;
    uint8_t byHasRegisteredOnce = 0;
    int32_t nLastReportedState = eQspRegistrationUnknown;
    uint32_t nExpiry = 0;           // seconds granted by the registrar
    uint32_t nMinExpires = 0;       // the registrar's Min-Expires (a 423): our REGISTERs ask for at least this
    uint8_t byIntervalRetried = 0;  // the last answer was a 423 retried at once; a second one fails
    uint8_t byShortGrantTold = 0;   // the log said once that a grant below the refresh floor was raised
    uint64_t nCreationTime;
};

class CQspRegistrationRecords {
public:
    static constexpr int32_t kAccounts = 10;

    // Loads account n into *info (which holds the previous values); says whether it exists,
    // whether it changed and whether it is enabled.
    using TLoader = std::function<bool(int32_t n, CQspProxyInfo* info, bool* changed, bool* enabled)>;
    // Takes a record that goes away (the registration driver un-registers it).
    using TCleanup = std::function<void(std::unique_ptr<TQspRegistrationInfo>)>;

    // (Re)builds the records of accounts 0-9: a gone or changed account's record is handed to
    // cleanup; a changed, complete, enabled account gets a new one; an unchanged one stays.
    void Load(const TLoader& loader, const TCleanup& cleanup, uint64_t nowMs);

    TQspRegistrationInfo* Find(int32_t proxyId) const;
    TQspRegistrationInfo* FindByCallID(const CLbString& callId) const;
    void SetCallID(TQspRegistrationInfo* record, const CLbString& callId);

    // The account of a record; when none and not exact: account 0's, else the default record.
    // Null only with exact.
    CQspProxyInfo* FindProxyInfo(int32_t proxyId, bool exact);
    CQspProxyInfo& DefaultProxyInfo() { return m_default; }

    // The account a received request is meant for, -1 when none; *byName tells whether it
    // matched by user or host rather than by source address.
    int32_t FindProxyIDForRequest(const CLbIpAddress& source, const CQspSIPURL& to, const CQspSIPURL& requestURI,
                                  bool* byName);

    // Whether the IP address is a server of an account's: its domain, proxy or outbound proxy
    // named as an address, or an address they resolved to (asks no DNS). A response from there
    // came through a proxy, not from the party it answers for.
    bool IsAccountServer(uint32_t address) const;

    // Records in proxy-id order.
    const std::map<int32_t, std::unique_ptr<TQspRegistrationInfo>>& Records() const { return m_byId; }
    // Adds (or replaces) a record directly.
    void Put(std::unique_ptr<TQspRegistrationInfo> record);

private:
    std::unique_ptr<TQspRegistrationInfo> Take(int32_t proxyId);

    std::map<int32_t, std::unique_ptr<TQspRegistrationInfo>> m_byId;
    std::map<std::string, TQspRegistrationInfo*> m_byCallId;
    CQspProxyInfo m_default;
};
