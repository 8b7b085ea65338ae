#pragma once
// The UI module's answer to the menu tree: labels of proxies and phone types, the menu's
// commands (resetting or updating an account, the provider's page, launching at start, the
// address book import and export, diagnostics), checks of edited values, the settings reloads
// an edit calls for, the ring tone preview, and dialling a phone book or call list entry. It also
// gives the dialling code its speed-dial look-up and the call of the entry selected in the menu.
//
// The sink lives as long as the UI module; the root holds it without owning it. UI thread only.
#include <cstdint>

#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/ui/menu/IQspMenu2Sink.h"
#include "SIPClient/ui/menusink/IQspMenuSinkHost.h"

class CQspMenu2;
class CQspRootMenu2;
class CQspMenuWindow;

class CQspMenuSink : public IQspMenu2Sink {
public:
    explicit CQspMenuSink(IQspMenuSinkHost* host);
    ~CQspMenuSink() = default;
    CQspMenuSink(const CQspMenuSink&) = delete;
    CQspMenuSink& operator=(const CQspMenuSink&) = delete;

    // The tree and the window the sink drives (null: none). Not owned.
    void SetRoot(CQspRootMenu2* root) { m_root = root; }
    void SetMenuWindow(CQspMenuWindow* window) { m_window = window; }

    // IQspMenu2Sink
    CLbString GetProxyLabel(uint32_t proxyIndex) override;
    CLbString GetPhoneTypeLabel(uint32_t type) override;
    void NotifyMenuCommand(CQspMenu2* item, const CLbString& commandFilter) override;
    bool FilterValue(CLbString& text, const CLbString& kind) override;
    void NotifySettingChanged() override;
    void NotifySectionChanged(CQspMenu2* boundary) override;
    void RequestRepaint() override;
    void NotifyCallEntrySelected(CQspMenu2* entry) override;
    void NotifyAddToPhoneBook(CQspMenu2* entry) override;
    void NotifyValueChanged(CQspMenu2* item) override;

    // The dialling code's hooks. FindSpeedDial: the phone book entry whose speed dial is the
    // dialled text (ignoring case) gives its address (into text) and proxy id.
    bool FindSpeedDial(CLbString& text, int32_t* proxyId);
    // The menu is in use and its selection (or the menu on screen) lies in a callable entry.
    bool CanCallSelectedEntry();
    // Calls that entry; true when it was called.
    bool CallSelectedEntry();

    // The commands' pieces, open to the UI module and tests.
    // Clears the account fields of the proxy entry that holds the item and shows that entry.
    void ResetProxyEntry(CQspMenu2* item);
    // The n of the nearest "Proxy n" entry above the item; 0 for the default proxy's.
    static uint32_t GetMenuProxyIndex(CQspMenu2* item);
    // Dials the address on the current line when it can take a number, else on a free line.
    void CallMenuEntry(uint32_t proxyId, const CLbString& address);

private:
    // The menu shows the item's grandparent (nothing without one).
    void ShowGrandparent(CQspMenu2* item);
    void UpdateAccount(CQspMenu2* item);

    IQspMenuSinkHost* m_host;
    CQspRootMenu2* m_root = nullptr;
    CQspMenuWindow* m_window = nullptr;
};
