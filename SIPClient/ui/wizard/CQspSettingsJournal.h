#pragma once
// Remembers what a group of settings held in the user's registry before a dialog changed them,
// so that cancelling the dialog puts back exactly what was there (a value of the same type, or
// no value at all, letting the configured default show through again).
#include <string>
#include <vector>

#include "Lb/LbUtils/CLbString.h"

class CQspSettingsJournal {
public:
    // Notes the key's stored value unless it is already noted since the last Forget.
    void Remember(const CLbString& key);
    // Notes every key the settings-command sections with that prefix write (see QspIniText.h),
    // as found in the configuration now.
    void RememberCommandTargets(const CLbString& prefix);
    // Puts every noted key back as it was, then forgets them.
    void Restore();
    void Forget() { m_entries.clear(); }
    bool IsEmpty() const { return m_entries.empty(); }

private:
    enum class Kind { Absent, Dword, String };
    struct Entry {
        std::string key;
        Kind kind = Kind::Absent;
        uint32_t dword = 0;
        std::string text;
    };
    std::vector<Entry> m_entries;
};
