/*
 * Owns the line records in a vector of unique pointers kept in walking order, plus two maps of raw
 * pointers keyed by line number and by the Call-ID's UTF-8 text. Each change updates all three
 * together. A map entry is erased only when it still points at the record in hand, so a newer
 * record that has taken over a key keeps it.
 */
#include "SIPClient/sip/lines/CQspLineTable.h"

#include <algorithm>

CQspLineTable::TRecords::iterator CQspLineTable::Find(const TQspLineInfo* line) {
    return std::find_if(m_lines.begin(), m_lines.end(), [line](const auto& p) { return p.get() == line; });
}

TQspLineInfo* CQspLineTable::Add(int32_t number, int32_t proxyId, const CLbString& callId, uint64_t now) {
    // The Call-ID entry below is overwritten. An older record with that Call-ID under another
    // number stays walkable but is no longer found by Call-ID.
    if (TQspLineInfo* old = Get(number)) Remove(old);
    auto record = std::make_unique<TQspLineInfo>();
    record->m_nLine = number;
    record->m_nProxyID = proxyId;
    record->m_strCallID = callId;
    record->m_nCreatedAt = now;
    TQspLineInfo* raw = record.get();
    m_lines.push_back(std::move(record));
    m_byNumber[number] = raw;
    m_byCallID[raw->m_strCallID.GetUTF8()] = raw;
    return raw;
}

TQspLineInfo* CQspLineTable::Get(int32_t number) const {
    auto it = m_byNumber.find(number);
    return it == m_byNumber.end() ? nullptr : it->second;
}

TQspLineInfo* CQspLineTable::FindByCallID(const CLbString& callId) const {
    auto it = m_byCallID.find(callId.GetUTF8());
    return it == m_byCallID.end() ? nullptr : it->second;
}

bool CQspLineTable::Contains(const TQspLineInfo* line) const {
    if (line == nullptr) return false;
    return std::any_of(m_lines.begin(), m_lines.end(), [line](const auto& p) { return p.get() == line; });
}

void CQspLineTable::Renumber(TQspLineInfo* line, int32_t number) {
    if (line == nullptr) return;
    auto it = Find(line);
    if (it == m_lines.end()) return;
    // Ownership is moved out before the vector erase so the record survives. Its own number entry
    // goes first, so renumbering to the same number only moves it to the end.
    auto at = m_byNumber.find(line->m_nLine);
    if (at != m_byNumber.end() && at->second == line) m_byNumber.erase(at);
    std::unique_ptr<TQspLineInfo> record = std::move(*it);
    m_lines.erase(it);
    if (TQspLineInfo* other = Get(number)) Remove(other);
    line->m_nLine = number;
    m_byNumber[number] = line;
    m_lines.push_back(std::move(record));
}

int32_t CQspLineTable::Park(TQspLineInfo* line) {
    // Post-increment: the first call returns kFirstParkedLine, the next that plus one.
    const int32_t number = m_nNextParked++;
    Renumber(line, number);
    return number;
}

void CQspLineTable::RaiseParkedFloor(int32_t number) { m_nNextParked = std::max(number, m_nNextParked); }

void CQspLineTable::Remove(TQspLineInfo* line) {
    if (line == nullptr) return;
    auto byNumber = m_byNumber.find(line->m_nLine);
    if (byNumber != m_byNumber.end() && byNumber->second == line) m_byNumber.erase(byNumber);
    auto byCallID = m_byCallID.find(line->m_strCallID.GetUTF8());
    if (byCallID != m_byCallID.end() && byCallID->second == line) m_byCallID.erase(byCallID);
    // The erase below destroys the record, so the pointer dangles afterwards.
    line->m_nLine = -1;
    auto it = Find(line);
    if (it != m_lines.end()) m_lines.erase(it);
}

void CQspLineTable::Clear() {
    m_byNumber.clear();
    m_byCallID.clear();
    m_lines.clear();
}

// These raw pointers dangle once a record is removed, so callers check Contains before use.
std::vector<TQspLineInfo*> CQspLineTable::Snapshot() const {
    std::vector<TQspLineInfo*> lines;
    lines.reserve(m_lines.size());
    for (const auto& p : m_lines) lines.push_back(p.get());
    return lines;
}

uint32_t CQspLineTable::OpenCount() const {
    return static_cast<uint32_t>(
        std::count_if(m_lines.begin(), m_lines.end(), [](const auto& p) { return p->m_bClosed == 0; }));
}
