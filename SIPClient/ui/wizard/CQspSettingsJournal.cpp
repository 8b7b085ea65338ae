/*
 * Notes the registry values of chosen settings keys so they can be put back later. Each value is
 * read under the settings store's registry root in HKEY_CURRENT_USER and stored as a DWORD, a
 * string or absent. RememberCommandTargets walks the store's ini map under the settings lock to
 * find the keys that command entries write, then notes each one through Remember after the lock is
 * released. Restore must follow the Remember calls: it deletes each noted value, rewrites the
 * saved one if there was one, and empties the journal.
 */
#include "SIPClient/ui/wizard/CQspSettingsJournal.h"

#include <algorithm>
#include <cctype>

#include "Lb/LbUtils/LbUtilsRegistry.h"
#include "SIPClient/app/settings/CQspSettingsStore.h"

namespace {

// Compares byte by byte through tolower on unsigned char, so bytes above 127 are not passed as
// negative values; an empty prefix matches any text.
bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

bool JournalSameNoCase(const std::string& a, const std::string& b) {
    // Equal lengths plus a matching prefix make this a case-insensitive equality test.
    return a.size() == b.size() && StartsWithNoCase(a, b);
}

}  // namespace

void CQspSettingsJournal::Remember(const CLbString& key) {
    CQspSettingsStore* store = CQspSettingsStore::GetInstance();
    const std::string name = key.GetUTF8();
    if (store == nullptr || name.empty()) return;
    // The first note of a key wins, so noting it again after a change keeps the value it had
    // before the change.
    for (const Entry& e : m_entries)
        if (JournalSameNoCase(e.key, name)) return;
    Entry entry;
    entry.key = name;
    const CLbString root = store->GetRegistryRoot();
    DWORD dword = 0;
    CLbString text;
    // A DWORD is tried first; when neither read succeeds the entry stays Absent, and Restore then
    // only deletes the value.
    if (LbRegReadDword(HKEY_CURRENT_USER, root, key, dword)) {
        entry.kind = Kind::Dword;
        entry.dword = dword;
    } else if (LbRegReadString(HKEY_CURRENT_USER, root, key, text)) {
        entry.kind = Kind::String;
        entry.text = text.GetUTF8();
    }
    m_entries.push_back(std::move(entry));
}

void CQspSettingsJournal::RememberCommandTargets(const CLbString& prefix) {
    CQspSettingsStore* store = CQspSettingsStore::GetInstance();
    if (store == nullptr) return;
    std::vector<CLbString> keys;
    {
        CLbSafeLock guard(store->GetSettingsLock());
        TQspSettingsMap& map = store->GetIniMap();
        const std::string wanted = prefix.GetUTF8();
        for (auto* node = map.GetHeadPosition(); node != nullptr;) {
            const std::string entry = TQspSettingsMap::GetKey(node).GetUTF8();
            // Advances before parsing, because every skipped entry leaves through continue.
            map.GetNext(node);
            // "<prefix><section>:<memory|registry>:<type>:<name>" writes "<section>:<name>".
            if (wanted.empty() || !StartsWithNoCase(entry, wanted)) continue;
            const std::string rest = entry.substr(wanted.size());
            const size_t a = rest.find(':');
            if (a == std::string::npos || a == 0) continue;
            const size_t b = rest.find(':', a + 1);
            if (b == std::string::npos) continue;
            const size_t c = rest.find(':', b + 1);
            if (c == std::string::npos || c + 1 >= rest.size()) continue;
            const std::string target = rest.substr(a + 1, b - a - 1);
            if (!JournalSameNoCase(target, "registry") && !JournalSameNoCase(target, "memory")) continue;
            keys.emplace_back((rest.substr(0, a) + ":" + rest.substr(c + 1)).c_str());
        }
    }
    for (const CLbString& key : keys) Remember(key);
}

void CQspSettingsJournal::Restore() {
    CQspSettingsStore* store = CQspSettingsStore::GetInstance();
    if (store != nullptr) {
        CLbSafeLock guard(store->GetSettingsLock());
        const CLbString root = store->GetRegistryRoot();
        for (const Entry& e : m_entries) {
            const CLbString key(e.key.c_str());
            // Deleting first removes a value that was absent before, or one that now has a
            // different type, before the saved one is written back.
            LbRegDeleteValue(HKEY_CURRENT_USER, root, key);
            if (e.kind == Kind::Dword) LbRegWriteDword(HKEY_CURRENT_USER, root, key, e.dword);
            if (e.kind == Kind::String) LbRegWriteString(HKEY_CURRENT_USER, root, key, CLbString(e.text.c_str()));
        }
    }
    // The journal is emptied even when there is no store.
    m_entries.clear();
}
