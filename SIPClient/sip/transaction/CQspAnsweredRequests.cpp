/*
 * Stores sent responses with their destination, keyed by the request they answered, for lookup by
 * Find. Records sit in m_byKey, m_order keeps their keys in insertion order with an expiry time,
 * and m_merges counts records per merge key. Add, DropOldest and Expire keep all three and the
 * byte total m_nBytes in step, evicting the oldest first.
 */
#include "SIPClient/sip/transaction/CQspAnsweredRequests.h"

#include <algorithm>

std::string CQspAnsweredRequests::KeyOf(const CQspSIPMessage& request) {
    if (!request.m_bRequest || !request.HasVia()) return std::string();
    CQspSIPURL via;
    request.GetTopVia(&via);
    const std::string_view branch = via.ParameterView("branch");
    // Only branches carrying the z9hG4bK prefix with more after it give a key. Others return
    // empty, which Add ignores.
    if (branch.size() <= 7 || branch.substr(0, 7) != "z9hG4bK") return std::string();
    // An ACK names the INVITE it acknowledges.
    const CQspSIPMessage::TMethod method =
        request.m_eMethod == CQspSIPMessage::eAck ? CQspSIPMessage::eInvite : request.m_eMethod;
    // The key is the branch, the Via host:port and the method, one per line, so an INVITE and its
    // ACK share one key.
    std::string key(branch);
    key += '\n';
    key += via.HostView();
    key += ':';
    key += via.PortView();
    key += '\n';
    key += method == CQspSIPMessage::eUnknown ? std::string(request.m_strMethodText.GetUTF8())
                                              : std::string(CQspSIPMessage::GetMethodWord(method));
    return key;
}

std::string CQspAnsweredRequests::MergeKeyOf(const CQspSIPMessage& request) {
    // Only requests without a To tag get a merge key: the Call-ID, From tag, CSeq number and
    // method.
    if (!request.m_bRequest || !request.To().TagView().empty()) return std::string();
    std::string key(request.m_strCallID.GetUTF8());
    key += '\n';
    key += request.From().TagView();
    key += '\n';
    key += std::to_string(request.m_nCSeq);
    key += '\n';
    key += CQspSIPMessage::GetMethodWord(request.m_eMethod);
    return key;
}

const CQspAnsweredRequests::TRecord* CQspAnsweredRequests::Find(const std::string& key) const {
    auto it = m_byKey.find(key);
    return it == m_byKey.end() ? nullptr : &it->second;
}

size_t CQspAnsweredRequests::SizeOf(const std::string& key, const TRecord& record) {
    // The key is in the table and the queue, the merge key in the record and the merge table;
    // the answer's storage as allocated.
    return 2 * key.size() + record.response.capacity() + 2 * record.mergeKey.size();
}

void CQspAnsweredRequests::Add(const std::string& key, const std::string& mergeKey, std::string response,
                               const CLbIpAddress& destination, uint64_t now) {
    if (key.empty()) return;
    auto it = m_byKey.find(key);
    // A known key keeps its merge key and its queue place, so its expiry is not renewed; only the
    // response and destination change.
    if (it != m_byKey.end()) {
        m_nBytes -= SizeOf(key, it->second);
        it->second.response = std::move(response);
        it->second.destination = destination;
        m_nBytes += SizeOf(key, it->second);
        while (m_nBytes > kMaxBytes && !m_byKey.empty()) DropOldest();
        return;
    }
    TRecord record{std::move(response), destination, mergeKey};
    const size_t size = SizeOf(key, record);
    // A record larger than the whole byte budget is not stored at all.
    if (size > kMaxBytes) return;
    while (!m_byKey.empty() && (m_byKey.size() >= kMaxRecords || m_nBytes + size > kMaxBytes)) DropOldest();
    m_nBytes += size;
    m_byKey.emplace(key, std::move(record));
    if (!mergeKey.empty()) ++m_merges[mergeKey];
    m_order.push_back({key, now + kKeepMs});
    m_nPeak = std::max(m_nPeak, m_byKey.size());
}

void CQspAnsweredRequests::DropOldest() {
    while (!m_order.empty()) {
        const std::string key = std::move(m_order.front().key);
        m_order.pop_front();
        auto it = m_byKey.find(key);
        // Queue keys with no record are passed over; each call removes at most one record.
        if (it == m_byKey.end()) continue;
        const std::string& mergeKey = it->second.mergeKey;
        m_nBytes -= SizeOf(key, it->second);
        // mergeKey refers into the record, so its count is dropped before erase(it).
        if (!mergeKey.empty()) {
            auto merge = m_merges.find(mergeKey);
            if (merge != m_merges.end() && --merge->second == 0) m_merges.erase(merge);
        }
        m_byKey.erase(it);
        return;
    }
}

bool CQspAnsweredRequests::Expire(uint64_t now) {
    while (!m_order.empty() && m_order.front().expiresAt <= now) DropOldest();
    // Storage is released only when the table is empty after having held at least kBurstRecords
    // records; true reports that it was released.
    if (!m_byKey.empty() || m_nPeak < kBurstRecords) return false;
    // The table and the queue keep their grown storage when emptied: let go of it too.
    std::unordered_map<std::string, TRecord>().swap(m_byKey);
    std::unordered_map<std::string, size_t>().swap(m_merges);
    std::deque<TEntry>().swap(m_order);
    m_nBytes = 0;
    m_nPeak = 0;
    return true;
}
