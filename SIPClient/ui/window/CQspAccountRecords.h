#pragma once
// The account records the menus and the window show: one record per configured account (index
// 0 to 9) as the settings fill it, plus a default record for lookups that find none. Refreshed
// whenever the UI's settings are read or reloaded and whenever the accounts change; runs on the
// UI thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/app/account/CQspProxyInfo.h"
#include "SIPClient/sip/types/TRegistrationState.h"

class CQspAccountRecords {
public:
    static constexpr int32_t kAccountCount = 10;
    // Fills the record of one account index; false when the account cannot be loaded.
    using TLoader = std::function<bool(int32_t index, CQspProxyInfo& record)>;

    // Without a loader the settings fill the records.
    explicit CQspAccountRecords(TLoader loader = TLoader());

    // Drops every record and loads each index again; an account that cannot be loaded is not kept.
    void Refresh();
    // The record of the index. When there is none: nothing when exact; otherwise index 0 falls
    // back to the default record and any other index to the record of 0, else the default.
    CQspProxyInfo* Get(int32_t index, bool exact);
    // The user name of the first complete, enabled account that has one; empty when none.
    CLbString FirstUserName() const;
    static bool IsUsable(const CQspProxyInfo& record) {
        return record.IsComplete() && record.m_bProxyServerEnabled != 0;
    }

private:
    TLoader m_loader;
    std::map<int32_t, std::unique_ptr<CQspProxyInfo>> m_records;
    CQspProxyInfo m_default;
};

// One account's registration as the UI module tracks it (a TRegistrationState).
struct TQspRegistrationEntry {
    bool inUse = false;
    uint32_t state = eQspRegistrationUnknown;
};

// Over the entries in use: unknown as soon as one is, registering as soon as one is, otherwise
// registered when one is, otherwise unknown.
uint32_t QspGetRegistrationSummary(const std::vector<TQspRegistrationEntry>& entries);
