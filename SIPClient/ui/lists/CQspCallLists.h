#pragma once
// The received-calls and dialled-calls lists and the phone book, kept inside the menu tree as
// menu items: entries made while calls come and go, loaded from and saved to the settings
// store, and read back for the address book export. Also the last dialled numbers.
//
// Time comes from an injected millisecond clock and local-time source, and the account domain
// that shortens addresses from an injected lookup, so tests drive calls step by step.
//
// Threads: the UI module's thread only; nothing is locked. Every operation does nothing until
// Attach has handed over a loaded menu tree.
#include <cstdint>
#include <ctime>
#include <functional>
#include <vector>

#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/ui/lists/QspAddressBookFile.h"

class CQspMenu2;

// A call entry as the settings store holds it.
struct TQspCallEntry {
    uint32_t proxyId = 0;
    CLbString name;
    CLbString address;
    CLbString startTime;
    CLbString duration;
    bool connected = false;
};

class CQspCallLists {
public:
    struct THost {
        std::function<uint64_t()> clockMs;   // default: the process's millisecond clock
        std::function<std::tm()> localTime;  // default: the local clock now
        // The domain of the account record for a proxy id (falling back as the account lookup
        // does); false when there is no record at all.
        std::function<bool(uint32_t proxyId, CLbString* domain)> accountDomain;
    };

    // Menu flags of a call entry.
    static const uint32_t kCallEntryFlags;

    explicit CQspCallLists(THost host = {});

    // Takes the loaded menu tree and fills the call lists and the phone book from the store.
    void Attach(CQspMenu2* root);
    // Forgets the tree (it is about to be destroyed).
    void Detach() { m_root = nullptr; }
    bool IsAttached() const { return m_root != nullptr; }

    // Writes the call lists (each up to its maximum) and the phone book to the store.
    void SaveMenuLists();

    // A call seen now: an entry already holding the key is updated in place; otherwise a new
    // entry goes to the top of the list, started now.
    void AddReceivedCall(uint32_t proxyId, const CLbString& name, const CLbString& address, const CLbString& callKey);
    void AddDialedCall(uint32_t proxyId, const CLbString& name, const CLbString& address, const CLbString& callKey);
    // The call connected: its duration runs from the first connection on (a resume after a
    // hold does not restart it).
    void MarkCallConnected(const CLbString& callKey);
    // The call ended: writes its duration and forgets its key.
    void MarkCallEnded(const CLbString& callKey);

    void AddCallEntry(bool received, const TQspCallEntry& entry, const CLbString& callKey, bool atFront);
    // Entry n (from 1) of a call list; false when absent or incomplete.
    bool GetCallEntry(bool received, uint32_t n, TQspCallEntry* out) const;

    // Appends a copy of the phone book's template entry filled with these values.
    void AddPhoneBookEntry(const TQspPhoneBookEntry& entry);
    // Entry n (from 1; the template is 0); false when absent or incomplete.
    bool GetPhoneBookEntry(uint32_t n, TQspPhoneBookEntry* out) const;
    // Every complete entry in order, for the export.
    std::vector<TQspPhoneBookEntry> GetPhoneBookEntries() const;

    // "sip:" dropped, the account's own domain dropped, "sip:" put back in front of user@host.
    CLbString DisplayAddress(uint32_t proxyId, const CLbString& address) const;
    // The name of the first phone book entry for this address (both compared in display form,
    // ignoring case); empty when none has it.
    CLbString PhoneBookName(uint32_t proxyId, const CLbString& address) const;

private:
    void AddCall(bool received, uint32_t proxyId, const CLbString& name, const CLbString& address,
                 const CLbString& callKey);
    void LoadCallList(bool received);
    void SaveCallList(bool received);
    CQspMenu2* List(const char* filter) const;

    THost m_host;
    CQspMenu2* m_root = nullptr;
};

// The first call entry (received list first) whose address child carries the key, ignoring
// case; null when none.
CQspMenu2* QspFindCallEntry(CQspMenu2* root, const CLbString& callKey);
// Stores proxy id, name and address into the entry holding the key; false when none does.
bool QspUpdateCallEntry(CQspMenu2* root, uint32_t proxyId, const CLbString& name, const CLbString& address,
                        const CLbString& callKey);
// "MM-DD-YYYY hh:mm:ss".
CLbString QspFormatLocalTime(const std::tm& time);
// "hh:mm:ss" of whole seconds; hours are not wrapped.
CLbString QspFormatCallDuration(uint64_t elapsedMs);

// "last_dialed:Number1" .. "Number50": non-empty values in order (an empty key ends nothing).
std::vector<CLbString> QspLoadLastDialedNumbers();
// Writes the non-empty numbers under their position from 1, the first 50 only (those are read
// back); later keys stay as they are.
void QspSaveLastDialedNumbers(const std::vector<CLbString>& numbers);
