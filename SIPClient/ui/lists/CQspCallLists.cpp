/*
 * Keeps the received and dialled call lists and the phone book as items of the loaded menu tree,
 * and moves them between that tree and flat numbered settings keys. Attach loads each list by
 * reading numbered keys until a ProxyID key is missing. The save methods write the lists back the
 * same way and delete the next ProxyID key, so a later load stops there. AddCall,
 * MarkCallConnected and MarkCallEnded follow one call through its entry by a call key kept as tag
 * text on the entry's address child, while the entry's own tag text holds the millisecond start
 * used for its duration. Every method needs Attach to have set m_root first; before that they
 * return early or find nothing.
 */
#include "SIPClient/ui/lists/CQspCallLists.h"

#include <cinttypes>
#include <new>
#include <utility>

#include "Lb/LbUtils/CLbNumeric.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/ui/menu/CQspMenu2.h"

// Each call entry item gets these flags; AddCallEntry adds kQspMenuChecked for an entry stored as
// connected.
const uint32_t CQspCallLists::kCallEntryFlags =
    kQspMenuString | kQspMenuAdd | kQspMenuDelete | kQspMenuCommand | kQspMenuDisplayNumbered;

namespace {

constexpr int32_t kListEnd = -2;  // ProxyID read default: no entry under this number
// Used when the settings hold no maximum for a list; SaveCallList treats a negative maximum as 0.
constexpr int32_t kDefaultMaximumCalls = 50;
// Number of last_dialed keys read and written, Number1 through Number50.
constexpr uint32_t kLastDialedCount = 50;
// Proxy id meaning no account; DisplayAddress then never drops a domain.
constexpr uint32_t kNoProxy = 0xFFFFFFFFu;

// Loading and saving use the same section, so the keys written are the keys read.
const char* Section(bool received) { return received ? "menu_received_calls" : "menu_dialed_calls"; }

// Builds "section:wordN", e.g. Key("menu_dialed_calls", "CallerIDName", 3) gives
// "menu_dialed_calls:CallerIDName3".
CLbString Key(const char* section, const char* word, uint32_t n) {
    CLbString key;
    key.Format("%s:%s%u", section, word, n);
    return key;
}

// Creates a child with a label read from the settings and appends it to parent; on allocation
// failure it returns null and the parent simply lacks that child.
CQspMenu2* NewChild(CQspMenu2* parent, const char* filter, const char* labelKey, uint32_t flags) {
    CQspMenu2* child = new (std::nothrow) CQspMenu2();
    if (child == nullptr) return nullptr;
    child->SetCommandFilter(filter);
    child->SetLabel(QspGetSettingString(labelKey, ""));
    child->SetFlags(flags);
    parent->AddTail(child);
    return child;
}

// This and ChildValue read one named child of an entry; false, with out untouched, when the entry
// has no such child.
bool ChildText(CQspMenu2* entry, const char* filter, CLbString* out) {
    CQspMenu2* child = entry->FindByCommandFilter(filter);
    if (child == nullptr) return false;
    *out = child->GetValueText();
    return true;
}

bool ChildValue(CQspMenu2* entry, const char* filter, uint32_t* out) {
    CQspMenu2* child = entry->FindByCommandFilter(filter);
    if (child == nullptr) return false;
    *out = child->GetValue();
    return true;
}

// The menu window repaints when the item may be on screen; asking when it is not costs a paint.
void Repaint(CQspMenu2* item) {
    if (IQspMenu2Sink* sink = item->GetMenuSink()) sink->RequestRepaint();
}

}  // namespace

// Fills in the default clock and local-time sources when the host gives none, so later code can
// call them unchecked; accountDomain has no default, and DisplayAddress tests it before use.
CQspCallLists::CQspCallLists(THost host) : m_host(std::move(host)) {
    if (!m_host.clockMs) m_host.clockMs = [] { return LbGetTimeMs(); };
    if (!m_host.localTime)
        m_host.localTime = [] {
            std::tm local{};
            const std::time_t now = std::time(nullptr);
            // localtime_r converts into the local copy rather than a shared static buffer.
            localtime_r(&now, &local);
            return local;
        };
}

// Finds a list item anywhere below the root by command filter; null before Attach or when the menu
// has no such list.
CQspMenu2* CQspCallLists::List(const char* filter) const {
    return m_root == nullptr ? nullptr : m_root->FindByCommandFilter(filter);
}

// Loads in a fixed order: received calls, dialled calls, then the phone book, each from key 1
// upward until a ProxyID key reads back as the default kListEnd. Entries are appended, so stored
// entry 1 ends up at the top of its list.
void CQspCallLists::Attach(CQspMenu2* root) {
    m_root = root;
    if (m_root == nullptr) return;
    LoadCallList(true);
    LoadCallList(false);
    for (uint32_t n = 1;; ++n) {
        const int32_t proxy = QspGetSettingInt(Key("address_book", "ProxyID", n), kListEnd);
        if (proxy == kListEnd) break;
        TQspPhoneBookEntry entry;
        entry.proxyId = static_cast<uint32_t>(proxy);
        entry.name = QspGetSettingString(Key("address_book", "CallerIDName", n), "");
        entry.address = QspGetSettingString(Key("address_book", "CallerIDSIPURL", n), "");
        entry.type = static_cast<uint32_t>(QspGetSettingInt(Key("address_book", "Type", n), 0));
        entry.speedDial = QspGetSettingString(Key("address_book", "SpeedDial", n), "");
        // Each stored entry becomes a filled copy of the phone book's template; with no template,
        // nothing is added.
        AddPhoneBookEntry(entry);
    }
}

// Rebuilds a call list in stored order. Each entry is appended with no call key, so
// QspFindCallEntry never matches a loaded entry. It also keeps its stored start time, so it gets
// no start tag.
void CQspCallLists::LoadCallList(bool received) {
    const char* section = Section(received);
    for (uint32_t n = 1;; ++n) {
        const int32_t proxy = QspGetSettingInt(Key(section, "ProxyID", n), kListEnd);
        if (proxy == kListEnd) break;
        TQspCallEntry entry;
        entry.proxyId = static_cast<uint32_t>(proxy);
        entry.name = QspGetSettingString(Key(section, "CallerIDName", n), "");
        entry.address = QspGetSettingString(Key(section, "CallerIDSIPURL", n), "");
        entry.startTime = QspGetSettingString(Key(section, "CallStartTime", n), "");
        entry.duration = QspGetSettingString(Key(section, "CallDuration", n), "");
        entry.connected = QspGetSettingInt(Key(section, "Connected", n), 0) != 0;
        AddCallEntry(received, entry, CLbString(), false);
    }
}

// Saves both call lists, then the phone book, whose entries are read from index 1 because child 0
// is the template.
void CQspCallLists::SaveMenuLists() {
    if (m_root == nullptr) return;
    // Thousands of values: one write of the store for all of them.
    CQspSettingsBatch batch;
    SaveCallList(true);
    SaveCallList(false);
    // Entries not to be stored are left out and the numbering closes over them, so a later
    // load (which stops at the first missing number) finds every stored entry.
    uint32_t stored = 0;
    TQspPhoneBookEntry entry;
    for (uint32_t n = 1; GetPhoneBookEntry(n, &entry); ++n) {
        if (entry.noStore) continue;
        ++stored;
        QspSetSettingInt(Key("address_book", "ProxyID", stored), static_cast<int32_t>(entry.proxyId), false);
        QspSetSettingString(Key("address_book", "CallerIDName", stored), entry.name, false);
        QspSetSettingString(Key("address_book", "CallerIDSIPURL", stored), entry.address, false);
        QspSetSettingInt(Key("address_book", "Type", stored), static_cast<int32_t>(entry.type), false);
        QspSetSettingString(Key("address_book", "SpeedDial", stored), entry.speedDial, false);
    }
    // Example: three entries with the second marked noStore are written as 1 and 2, and ProxyID3
    // is deleted so a load stops after two, even if an earlier save wrote more.
    QspDeleteSetting(Key("address_book", "ProxyID", stored + 1));
}

// Writes entries from 1 up to the smaller of the stored maximum and the number of complete
// entries; the loop stops at the first entry GetCallEntry cannot read.
void CQspCallLists::SaveCallList(bool received) {
    CQspSettingsBatch batch;  // one store write for the list, not one per value
    const char* section = Section(received);
    int32_t maximum = QspGetSettingInt(
        received ? "menu_display:MaximumReceivedCalls" : "menu_display:MaximumDialedNumbers", kDefaultMaximumCalls);
    if (maximum < 0) maximum = 0;
    uint32_t n = 1;
    TQspCallEntry entry;
    for (; n <= static_cast<uint32_t>(maximum) && GetCallEntry(received, n, &entry); ++n) {
        QspSetSettingInt(Key(section, "ProxyID", n), static_cast<int32_t>(entry.proxyId), false);
        QspSetSettingString(Key(section, "CallerIDName", n), entry.name, false);
        QspSetSettingString(Key(section, "CallerIDSIPURL", n), entry.address, false);
        QspSetSettingString(Key(section, "CallStartTime", n), entry.startTime, false);
        QspSetSettingString(Key(section, "CallDuration", n), entry.duration, false);
        QspSetSettingInt(Key(section, "Connected", n), entry.connected ? 1 : 0, false);
    }
    // n is one past the last written entry, e.g. 4 after writing three; deleting its ProxyID marks
    // the list's end for LoadCallList, which hides any higher keys left by a larger save.
    QspDeleteSetting(Key(section, "ProxyID", n));
}

void CQspCallLists::AddReceivedCall(uint32_t proxyId, const CLbString& name, const CLbString& address,
                                    const CLbString& callKey) {
    AddCall(true, proxyId, name, address, callKey);
}

void CQspCallLists::AddDialedCall(uint32_t proxyId, const CLbString& name, const CLbString& address,
                                  const CLbString& callKey) {
    AddCall(false, proxyId, name, address, callKey);
}

// When an entry already holds the key, that entry gets the new proxy id, name and address and
// keeps its place and times; otherwise a new entry goes to the head. An empty key matches nothing,
// so every call without a key gets a new entry.
void CQspCallLists::AddCall(bool received, uint32_t proxyId, const CLbString& name, const CLbString& address,
                            const CLbString& callKey) {
    if (m_root == nullptr) return;
    if (QspUpdateCallEntry(m_root, proxyId, name, address, callKey)) return;
    TQspCallEntry entry;
    entry.proxyId = proxyId;
    entry.name = name;
    entry.address = address;
    AddCallEntry(received, entry, callKey, true);
}

// Builds a call entry item with five children that GetCallEntry later reads back by filter. A
// child that fails to allocate is left out, and GetCallEntry then rejects the whole entry.
void CQspCallLists::AddCallEntry(bool received, const TQspCallEntry& entry, const CLbString& callKey, bool atFront) {
    CQspMenu2* list = List(received ? "received_calls" : "dialed_calls");
    if (list == nullptr) return;
    CQspMenu2* item = new (std::nothrow) CQspMenu2();
    if (item == nullptr) return;
    item->SetValueText(entry.name);
    item->SetFlags(kCallEntryFlags | (entry.connected ? kQspMenuChecked : 0));
    item->SetCommandFilter("call");
    // A call made in this run times its duration from here until it connects.
    if (entry.startTime.IsEmpty()) item->SetTagText(CLbString(static_cast<unsigned long long>(m_host.clockMs())));

    CQspMenu2* child = nullptr;
    if ((child = NewChild(item, "caller_id_name", "ui_messages:MenuCallerIDNameLabel",
                          kQspMenuString | kQspMenuFilter | kQspMenuPushValue)) != nullptr)
        child->SetValueText(entry.name);
    if ((child = NewChild(item, "caller_id_sip_url", "ui_messages:MenuCallerIDSIPURLLabel", kQspMenuString)) !=
        nullptr) {
        // The address is shown in display form; the call key rides on this child's tag text, where
        // QspFindCallEntry looks for it.
        child->SetValueText(DisplayAddress(entry.proxyId, entry.address));
        child->SetTagText(callKey);
    }
    if ((child = NewChild(item, "proxy_id", "ui_messages:MenuCallerIDProxyIDLabel",
                          kQspMenuDword | kQspMenuDisplayProxy)) != nullptr)
        child->SetValue(entry.proxyId);
    if ((child = NewChild(item, "call_start_time", "ui_messages:MenuCallerIDStartTimeLabel", kQspMenuString)) !=
        nullptr)
        child->SetValueText(entry.startTime.IsEmpty() ? QspFormatLocalTime(m_host.localTime()) : entry.startTime);
    if ((child = NewChild(item, "call_duration", "ui_messages:MenuCallerIDDurationLabel", kQspMenuString)) != nullptr)
        child->SetValueText(entry.duration);

    // New calls go to the head, so the newest is first; loading appends to keep the stored order.
    if (atFront) list->AddHead(item);
    else list->AddTail(item);
}

// Call lists have no template, so entry n is child n - 1. All five children must be present;
// otherwise the result is false and out is unchanged.
bool CQspCallLists::GetCallEntry(bool received, uint32_t n, TQspCallEntry* out) const {
    CQspMenu2* list = List(received ? "received_calls" : "dialed_calls");
    if (list == nullptr || n == 0) return false;
    CQspMenu2* entry = list->GetChildAt(n - 1);
    if (entry == nullptr) return false;
    TQspCallEntry read;
    if (!ChildValue(entry, "proxy_id", &read.proxyId) || !ChildText(entry, "caller_id_name", &read.name) ||
        !ChildText(entry, "caller_id_sip_url", &read.address) ||
        !ChildText(entry, "call_start_time", &read.startTime) || !ChildText(entry, "call_duration", &read.duration))
        return false;
    // Connected in an earlier run (the tick) or in this one (the left icon): both are kept.
    read.connected = entry->HasFlag(kQspMenuChecked) || entry->GetOwnLeftIcon() == 1;
    *out = read;
    return true;
}

// Marks the entry with left icon 1 and restarts its start tag at the clock now, replacing the time
// set when the entry was added.
void CQspCallLists::MarkCallConnected(const CLbString& callKey) {
    CQspMenu2* entry = m_root == nullptr ? nullptr : QspFindCallEntry(m_root, callKey);
    if (entry == nullptr) return;
    // Only the first connection starts the clock: a resume after a hold is the same call.
    if (entry->GetOwnLeftIcon() == 1) return;
    entry->SetLeftIcon(1);
    entry->SetTagText(CLbString(static_cast<unsigned long long>(m_host.clockMs())));
    Repaint(entry);
}

// Clearing the address child's tag drops the call key, so later key lookups no longer find this
// entry. The entry's tag text is parsed as a start in milliseconds; a missing or unparsable tag
// leaves the duration as it was.
void CQspCallLists::MarkCallEnded(const CLbString& callKey) {
    CQspMenu2* entry = m_root == nullptr ? nullptr : QspFindCallEntry(m_root, callKey);
    if (entry == nullptr) return;
    if (CQspMenu2* address = entry->FindByCommandFilter("caller_id_sip_url")) address->SetTagText(CLbString());
    uint64_t start = 0;
    if (!CLbNumeric(entry->GetTagText()).ParseUInt64(&start)) start = 0;
    if (start != 0) {
        const uint64_t now = m_host.clockMs();
        if (CQspMenu2* duration = entry->FindByCommandFilter("call_duration"))
            duration->SetValueText(QspFormatCallDuration(now > start ? now - start : 0));
    }
    Repaint(entry);
}

// The phone book's first child serves as a template, and each entry is a clone of it with its
// children filled. If a child is missing, filling stops there and the rest keep the template's
// values.
void CQspCallLists::AddPhoneBookEntry(const TQspPhoneBookEntry& entry) {
    CQspMenu2* book = List("phonebook");
    CQspMenu2* templateItem = book == nullptr ? nullptr : book->GetFirstChild();
    if (templateItem == nullptr) return;
    CQspMenu2* copy = templateItem->CloneIntoParent(nullptr, nullptr);
    if (copy == nullptr) return;
    copy->SetValueText(entry.name);
    CQspMenu2* child = copy->FindByCommandFilter("proxy_id");
    if (child == nullptr) return;
    child->SetValue(entry.proxyId);
    if ((child = copy->FindByCommandFilter("phonebook_name")) == nullptr) return;
    child->SetValueText(entry.name);
    child->ClearFlags(kQspMenuEditSelect);
    if ((child = copy->FindByCommandFilter("caller_id_sip_url")) == nullptr) return;
    child->SetValueText(DisplayAddress(entry.proxyId, entry.address));
    if ((child = copy->FindByCommandFilter("phonebook_type")) == nullptr) return;
    // The type is stored as decimal text, e.g. 2 as "2".
    child->StoreValue(CLbString(static_cast<unsigned long>(entry.type)));
    if ((child = copy->FindByCommandFilter("phonebook_speed_dial")) == nullptr) return;
    child->SetValueText(entry.speedDial);
    Repaint(copy);
}

// Index n is used as is because child 0 is the template, so entry 1 is child 1. All five children
// must be present.
bool CQspCallLists::GetPhoneBookEntry(uint32_t n, TQspPhoneBookEntry* out) const {
    CQspMenu2* book = List("phonebook");
    if (book == nullptr || n == 0) return false;
    CQspMenu2* entry = book->GetChildAt(n);
    if (entry == nullptr) return false;
    TQspPhoneBookEntry read;
    if (!ChildValue(entry, "proxy_id", &read.proxyId) || !ChildText(entry, "phonebook_name", &read.name) ||
        !ChildText(entry, "caller_id_sip_url", &read.address) || !ChildValue(entry, "phonebook_type", &read.type) ||
        !ChildText(entry, "phonebook_speed_dial", &read.speedDial))
        return false;
    read.noStore = entry->HasFlag(kQspMenuNoStore);
    *out = read;
    return true;
}

// Collects entries from 1 until the first absent or incomplete one; entries after that are not
// reached.
std::vector<TQspPhoneBookEntry> CQspCallLists::GetPhoneBookEntries() const {
    std::vector<TQspPhoneBookEntry> entries;
    TQspPhoneBookEntry entry;
    for (uint32_t n = 1; GetPhoneBookEntry(n, &entry); ++n) entries.push_back(entry);
    return entries;
}

CLbString CQspCallLists::DisplayAddress(uint32_t proxyId, const CLbString& address) const {
    CLbString shown(address);
    if (shown.Left(4).Compare("sip:", true) == 0) shown = shown.Mid(4);
    const int at = shown.Find(0, '@');
    CLbString domain;
    if (at >= 0 && proxyId != kNoProxy && m_host.accountDomain && m_host.accountDomain(proxyId, &domain) &&
        shown.Mid(at + 1).Compare(domain, true) == 0)
        shown = shown.Left(at);
    if (shown.Find(0, '@') >= 0) shown = CLbString("sip:") + shown;
    return shown;
}

CLbString CQspCallLists::PhoneBookName(uint32_t proxyId, const CLbString& address) const {
    const CLbString shown = DisplayAddress(proxyId, address);
    if (shown.IsEmpty()) return CLbString();
    TQspPhoneBookEntry entry;
    for (uint32_t n = 1; GetPhoneBookEntry(n, &entry); ++n)
        if (!entry.name.IsEmpty() && DisplayAddress(proxyId, entry.address).Compare(shown, true) == 0)
            return entry.name;
    return CLbString();
}

// An empty key returns null at once, and address children with empty tags are skipped, so ended
// calls and loaded entries never match.
CQspMenu2* QspFindCallEntry(CQspMenu2* root, const CLbString& callKey) {
    if (root == nullptr || callKey.IsEmpty()) return nullptr;
    for (const char* filter : {"received_calls", "dialed_calls"}) {
        CQspMenu2* list = root->FindByCommandFilter(filter);
        if (list == nullptr) continue;
        for (uint32_t i = 0; CQspMenu2* entry = list->GetChildAt(i); ++i) {
            CQspMenu2* address = entry->FindByCommandFilter("caller_id_sip_url");
            if (address != nullptr && !address->GetTagText().IsEmpty() &&
                address->GetTagText().Compare(callKey, true) == 0)
                return entry;
        }
    }
    return nullptr;
}

// Only the three values change; the entry's place, flags, start tag and times stay. The proxy id
// is stored as decimal text.
bool QspUpdateCallEntry(CQspMenu2* root, uint32_t proxyId, const CLbString& name, const CLbString& address,
                        const CLbString& callKey) {
    CQspMenu2* entry = QspFindCallEntry(root, callKey);
    if (entry == nullptr) return false;
    if (CQspMenu2* child = entry->FindByCommandFilter("proxy_id"))
        child->StoreValue(CLbString(static_cast<unsigned long>(proxyId)));
    if (CQspMenu2* child = entry->FindByCommandFilter("caller_id_name")) child->StoreValue(name);
    if (CQspMenu2* child = entry->FindByCommandFilter("caller_id_sip_url")) child->StoreValue(address);
    Repaint(entry);
    return true;
}

// std::tm counts months from 0 and years from 1900, hence the +1 and +1900.
CLbString QspFormatLocalTime(const std::tm& time) {
    CLbString text;
    text.Format("%02d-%02d-%04d %02d:%02d:%02d", time.tm_mon + 1, time.tm_mday, time.tm_year + 1900, time.tm_hour,
                time.tm_min, time.tm_sec);
    return text;
}

// Example: 3725500 ms is 3725 s, shown as "01:02:05"; 360000000 ms shows "100:00:00". Leftover
// milliseconds are dropped.
CLbString QspFormatCallDuration(uint64_t elapsedMs) {
    const uint64_t seconds = elapsedMs / 1000;
    CLbString text;
    text.Format("%02" PRIu64 ":%02u:%02u", seconds / 3600, static_cast<unsigned>((seconds / 60) % 60),
                static_cast<unsigned>(seconds % 60));
    return text;
}

// Reads all fifty keys; empty ones are skipped, so a gap closes up in the result.
std::vector<CLbString> QspLoadLastDialedNumbers() {
    std::vector<CLbString> numbers;
    for (uint32_t n = 1; n <= kLastDialedCount; ++n) {
        CLbString number = QspGetSettingString(Key("last_dialed", "Number", n), "");
        if (!number.IsEmpty()) numbers.push_back(number);
    }
    return numbers;
}

// n counts every position, empty ones too, so an empty number at position 2 leaves the stored
// Number2 as it was.
void QspSaveLastDialedNumbers(const std::vector<CLbString>& numbers) {
    CQspSettingsBatch batch;
    uint32_t n = 0;
    for (const CLbString& number : numbers) {
        // Only the first keys are read back.
        if (++n > kLastDialedCount) break;
        if (!number.IsEmpty()) QspSetSettingString(Key("last_dialed", "Number", n), number, false);
    }
}
