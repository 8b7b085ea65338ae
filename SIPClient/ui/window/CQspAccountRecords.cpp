/*
 * Holds the loaded account records in a map keyed by index. Refresh rebuilds the map through the
 * loader, Get answers lookups with fallbacks, and FirstUserName scans the records in index order.
 * The summary function folds the per-account registration states into one.
 */
#include "SIPClient/ui/window/CQspAccountRecords.h"

#include "SIPClient/app/account/CQspNetworkSettings.h"

CQspAccountRecords::CQspAccountRecords(TLoader loader) : m_loader(std::move(loader)) {
    if (!m_loader) {
        // The settings loader's change flag is not used.
        m_loader = [](int32_t index, CQspProxyInfo& record) {
            bool changed = false;
            return CQspNetworkSettings::GetInstance().LoadProxyInfo(index, record, false, &changed);
        };
    }
}

void CQspAccountRecords::Refresh() {
    m_records.clear();
    for (int32_t index = 0; index < kAccountCount; ++index) {
        auto record = std::make_unique<CQspProxyInfo>();
        // Each record is reset before the loader fills it. A record that fails to load is dropped,
        // so that index has no map entry.
        record->Reset();
        if (m_loader(index, *record)) m_records[index] = std::move(record);
    }
}

CQspProxyInfo* CQspAccountRecords::Get(int32_t index, bool exact) {
    auto found = m_records.find(index);
    if (found != m_records.end()) return found->second.get();
    if (exact) return nullptr;
    // For index 0 the record of 0 was already searched, so the lookup goes straight to the
    // default.
    if (index != 0) {
        auto first = m_records.find(0);
        if (first != m_records.end()) return first->second.get();
    }
    return &m_default;
}

CLbString CQspAccountRecords::FirstUserName() const {
    // The map is ordered by index, so the lowest usable index wins.
    for (const auto& [index, record] : m_records) {
        if (IsUsable(*record) && !record->GetUsername().IsEmpty()) return record->GetUsername();
    }
    return CLbString();
}

uint32_t QspGetRegistrationSummary(const std::vector<TQspRegistrationEntry>& entries) {
    bool registered = false;
    for (const TQspRegistrationEntry& entry : entries) {
        // For example, an unused unknown entry is skipped, while registered then registering
        // returns registering at the second entry.
        if (!entry.inUse) continue;
        if (entry.state == eQspRegistrationUnknown) return eQspRegistrationUnknown;
        if (entry.state == eQspRegistering) return eQspRegistering;
        if (entry.state == eQspRegistered) registered = true;
    }
    return registered ? eQspRegistered : eQspRegistrationUnknown;
}
