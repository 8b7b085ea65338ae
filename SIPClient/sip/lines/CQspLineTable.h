#pragma once
// The line records of the SIP module: owned here, found by number and by Call-ID (compared
// case-sensitively), walked in insertion order (a renumbered record goes to the end).
//
// A released line keeps its record for a while under a parked number (kFirstParkedLine and
// up) so late retransmissions of its dialog still find it, and its UI number is free at once.
// Nothing here tells another module anything: the module's state machine does that.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "SIPClient/sip/lines/TQspLineInfo.h"

class CQspLineTable {
public:
    using TRecords = std::vector<std::unique_ptr<TQspLineInfo>>;

    static constexpr int32_t kFirstParkedLine = 16777215;

    // A new record under the number with the Call-ID, created at now. A record under that
    // number is removed first; an entry of the same Call-ID now finds the new record.
    TQspLineInfo* Add(int32_t number, int32_t proxyId, const CLbString& callId, uint64_t now);
    // Null when there is none.
    TQspLineInfo* Get(int32_t number) const;
    TQspLineInfo* FindByCallID(const CLbString& callId) const;
    // Whether the pointer is (still) one of the records.
    bool Contains(const TQspLineInfo* line) const;
    // Moves a record to another number (a record there is removed) and to the end of the walk.
    // Does nothing for a pointer that is not a record.
    void Renumber(TQspLineInfo* line, int32_t number);
    // Moves a record to the next parked number; returns that number.
    int32_t Park(TQspLineInfo* line);
    // Parked numbers start at least at this one (the hidden line total may reach far).
    void RaiseParkedFloor(int32_t number);
    // Takes a record out and destroys it; a null or unknown pointer is ignored.
    void Remove(TQspLineInfo* line);
    // Removes every record; parked numbers keep counting on.
    void Clear();

    // The records in walking order, for passes whose handlers may renumber or remove lines.
    std::vector<TQspLineInfo*> Snapshot() const;
    // Records not yet released.
    uint32_t OpenCount() const;
    const TRecords& Records() const { return m_lines; }
    size_t Count() const { return m_lines.size(); }

private:
    TRecords::iterator Find(const TQspLineInfo* line);

    TRecords m_lines;  // walking order
    std::map<int32_t, TQspLineInfo*> m_byNumber;
    std::map<std::string, TQspLineInfo*> m_byCallID;  // Call-IDs compare case-sensitively
    int32_t m_nNextParked = kFirstParkedLine;
};
