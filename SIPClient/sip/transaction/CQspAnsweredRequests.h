#pragma once
// Answers to requests from outside any dialog that made no dialog (an OPTIONS, a NOTIFY, an
// unknown method, a refused INVITE): what a retransmission of such a request needs, the answer
// as it was sent and where it went (RFC 3261 17.2), kept its 32 s and nothing more. A dialog
// with its transactions is ten times the size and more; a flood of such requests would keep
// thousands of them.
//
// The records are capped in count and in bytes: past kMaxRecords, or past kMaxBytes, the oldest
// go first (a retransmission of its request is then answered afresh, which is what a request
// that creates nothing allows). The byte cap is what holds a flood of large requests: an
// answer echoes the request's Via, From, To and Call-ID, so one record can be 60 KB.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

#include "Lb/LbNet/CLbIpAddress.h"
#include "SIPClient/sip/message/CQspSIPMessage.h"

class CQspAnsweredRequests {
public:
    static constexpr size_t kMaxRecords = 4096;
    // A record only answers a retransmission: a few megabytes keep a second or more of a
    // flood of full datagrams, and thousands of ordinary answers.
    static constexpr size_t kMaxBytes = 4 * 1024 * 1024;
    static constexpr uint64_t kKeepMs = 32000;
    // A store that held at least this many at once says so when it has emptied: the memory
    // of a burst can then be given back.
    static constexpr size_t kBurstRecords = 256;

    struct TRecord {
        std::string response;  // the answer's text as sent
        CLbIpAddress destination;
        std::string mergeKey;
    };

    // What names a request's server transaction (RFC 3261 17.2.3): the top Via's branch and
    // sent-by, and the method. Empty when the branch is not one of RFC 3261 (no record then).
    static std::string KeyOf(const CQspSIPMessage& request);

    // What names a request for the merge check (RFC 3261 8.2.2.2): Call-ID, From tag and CSeq,
    // for a request without a To tag; empty otherwise.
    static std::string MergeKeyOf(const CQspSIPMessage& request);

    const TRecord* Find(const std::string& key) const;
    // Whether a request answered here had that merge key (the same request by another path).
    bool IsMerged(const std::string& mergeKey) const { return !mergeKey.empty() && m_merges.count(mergeKey) != 0; }
    // Keeps the answer for kKeepMs from now (a record of the same key is replaced), dropping the
    // oldest records as the caps need. An answer larger than kMaxBytes on its own is not kept.
    void Add(const std::string& key, const std::string& mergeKey, std::string response, const CLbIpAddress& destination,
             uint64_t now);
    // Drops the records whose time is over. True once after a burst (kBurstRecords or more at
    // once) when the store has emptied: its memory is free to be given back.
    bool Expire(uint64_t now);

    size_t Count() const { return m_byKey.size(); }
    // The bytes the records hold (texts and keys, each as often as it is stored), what kMaxBytes
    // bounds.
    size_t Bytes() const { return m_nBytes; }

private:
    struct TEntry {
        std::string key;
        uint64_t expiresAt;
    };
    void DropOldest();
    static size_t SizeOf(const std::string& key, const TRecord& record);

    std::unordered_map<std::string, TRecord> m_byKey;
    std::unordered_map<std::string, size_t> m_merges;  // merge key -> records under it
    std::deque<TEntry> m_order;                        // oldest first; an entry whose record was replaced is skipped
    size_t m_nBytes = 0;
    size_t m_nPeak = 0;
};
