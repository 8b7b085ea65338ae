#pragma once
// The UI module's menu, lists and diagnostics, put together: the menu window, the root menu with
// its loader, the menu sink, the run-time lists, the address book commands and the diagnostics
// window, and the hosts each of them asks things of. The UI module owns one and forwards its
// menu and diagnostics requests here; what this needs of the UI module comes through
// IQspMenuOwner.
//
// Threads: the UI module's thread, except IQspRootMenuHost::NotifyMenuLoaded, which the loader
// thread calls and which only posts.
#include <cstdint>
#include <memory>
#include <vector>

#include "Lb/LbUtils/CLbString.h"
#include "Lb/LbUtils/LbTypes.h"
#include "SIPClient/ui/commands/IQspMenuWindows.h"
#include "SIPClient/ui/commands/IQspUIHost.h"
#include "SIPClient/app/settings/QspIniText.h"
#include "SIPClient/ui/diagnostics/CQspDiagnosticsWindow.h"
#include "SIPClient/ui/diagnostics/IQspDiagnosticsHost.h"
#include "SIPClient/ui/lists/IQspAddressBookHost.h"
#include "SIPClient/ui/menu/IQspMenuEntryNavigator.h"
#include "SIPClient/ui/menu/IQspRootMenuHost.h"
#include "SIPClient/ui/menusink/IQspMenuSinkHost.h"
#include "SIPClient/ui/menuwindow/CQspMenuWindow.h"
#include "SIPClient/ui/menuwindow/IQspMenuWindowHost.h"
#include "SIPClient/ui/menuwire/IQspMenuOwner.h"

class CQspAccountRecords;
class CQspAddressBookCommands;
class CQspMenuLists;
class CQspMenuSink;
class CQspRootMenu2;
class CQspRootMenuWindowAdapter;
class CQspSystemMenuListsHost;
class IQspMenuListsHost;
class IQspAudioManager;
class IQspURLOpenerHost;

class CQspMenuHosts : public IQspMenuEntryNavigator,
                      public IQspMenuUnlockSink,
                      public IQspMenuWindows,
                      private IQspRootMenuHost,
                      private IQspMenuWindowHost,
                      private IQspMenuSinkHost,
                      private IQspAddressBookHost,
                      private IQspDiagnosticsHost {
public:
    // `ui` answers the UI's state (closing, headless, the modal flag, the main window). The UI
    // module's call lines and call lists are what the menu shows and dials; its account records
    // answer the menu's account questions (all of them outlive this). `lists` answers the device,
    // handset and autostart questions (null: this machine's; not owned).
    CQspMenuHosts(IQspMenuOwner& owner, IQspUIHost& ui, CQspCallLines& lines, CQspCallLists& callLists,
                  CQspAccountRecords& accounts, IQspMenuListsHost* lists = nullptr);
    ~CQspMenuHosts();
    CQspMenuHosts(const CQspMenuHosts&) = delete;
    CQspMenuHosts& operator=(const CQspMenuHosts&) = delete;

    // The audio manager the menu's audio tests go to (null: none, and at shutdown).
    void SetPeers(IQspAudioManager* audio) { m_pAudioManager = audio; }
    // How the menu's commands open configured addresses (the dialogs' opener; not owned).
    void SetURLOpener(IQspURLOpenerHost* opener) { m_pURLOpener = opener; }

    // ---- The UI module's life ----
    // Before the windows: the diagnostics window's settings and the log's header.
    void LoadSettings();
    // At every UI settings load: the trim limits and the import options.
    void ReloadSettings();
    // After the main window: the diagnostics window, the menu window, the root and its load.
    void Create();
    // At shutdown: the lists are saved, the loader stopped (a running load ends within the
    // root's stop time), then the root, the menu window and the diagnostics window go.
    void Destroy();
    // The loaded tree on the UI thread: the lists are filled, the menu takes input, queued
    // menu commands apply.
    void OnMenuLoaded();
    // The UI tick: the menu's click repeat and edit focus.
    void Tick(uint64_t now);
    bool TickHasWork() const { return m_window.MenuTickHasWork(); }

    // ---- The menu ----
    void ShowMenuWindow(bool show) override;
    void OpenRootMenu(bool atPhoneBook) override;
    // The settings request: the first proxy entry.
    void OpenMenuAtProxies();
    // The settings request's way in: "proxy" opens the menu at the accounts.
    void GoToMenuEntry(const char* name) override;
    void CommitMenuEdit() override;
    bool ReloadMenuValues() override;
    // The menu window's own buttons (68-70); other ids are not the menu window's.
    void MenuWindowElementPressed(uint32_t id, uint32_t value) override;
    void MenuKeyDown(uint32_t key, uint32_t flags) override;
    void MenuKeyUp(uint32_t key, uint32_t flags) override;
    // A "menu" settings command: the key ("hide:<section>") joins the root's command queue and
    // the queue applies at once when the menu is loaded, else when it loads. Kept here until
    // the root exists.
    void UnlockMenuItems(const CLbString& key) override;
    // A ring tone of the audio-message service joins the menu's list (or waits for the menu).
    void NotifyRingTone(const GUID& tone, const CLbString& name);
    // The dialling code's hooks: speed dial from the phone book, the menu's selected entry.
    bool FindSpeedDial(CLbString& text, int32_t* proxyId);
    bool CanCallSelectedEntry();
    bool CallSelectedEntry();
    bool AreMenuListsFilled() override;

    // ---- The diagnostics log and window ----
    void AddDiagnosticsText(const char* text);
    CLbString GetDiagnosticsText() const { return m_diagnostics.GetText(); }
    // The diagnostics button, F9, the right-mouse menu: shown when hidden, hidden when shown.
    void ToggleDiagnostics() override;
    // The menu command: shown (left shown when it is).
    void ShowDiagnosticsWindow() override;
    bool IsDiagnosticsAvailable() const override { return m_diagnostics.IsAllowed() && m_diagnostics.GetWindow() != 0; }
    bool IsDiagnosticsShown() const override { return m_diagnostics.IsVisible(); }

    // ---- Every window of the UI at once ----
    // Hiding all: the diagnostics window and a menu window in use go too (and come back with
    // BringToTop).
    void HideWindows();
    void BringToTop();
    bool IsOwnWindow(vplat::HWND window) const;

    // The pieces, for the UI module's checks and for tests.
    CQspMenuWindow& MenuWindow() { return m_window; }
    CQspRootMenu2* Root() { return m_root.get(); }
    CQspMenuSink& Sink() { return *m_sink; }
    CQspMenuLists& Lists() { return *m_lists; }
    CQspDiagnosticsWindow& Diagnostics() { return m_diagnostics; }
    // The provisioning answer ends an account update the menu started.
    void SetAccountUpdateRunning(bool running) { m_bAccountUpdateRunning = running; }

private:
    // IQspRootMenuHost
    uint64_t GetTickMs() override;
    bool IsHeadless() override { return m_ui.IsHeadless(); }
    void NotifyMenuLoaded() override { m_owner.PostMenuLoaded(); }
    // IQspMenuWindowHost
    bool IsClosing() override { return m_ui.IsClosing(); }
    bool IsModalRunning() override { return m_ui.IsModal(); }
    bool UseAlternativeColours() override { return m_owner.AlternativeColours(); }
    uint32_t GetInactiveGreyness() override { return m_owner.InactiveGreyness(); }
    bool MinimiseButtonHides() override { return m_owner.MinimiseButtonHides(); }
    void ReleaseMenuElements() override { m_owner.ReleaseMenuElements(); }
    vplat::HWND GetPhoneWindow() override { return m_ui.GetMainWindow(); }
    void AddWindowReference() override { m_owner.AddWindowReference(); }
    void ReleaseWindowReference() override { m_owner.ReleaseWindowReference(); }
    // IQspMenuSinkHost
    bool FindProxy(uint32_t proxyIndex, CLbString* domain, bool* directDial) override;
    void ReloadSettingsByType(uint32_t type) override { m_owner.ReloadSettingsByType(type); }
    bool IsMenuElementLatched() override { return m_owner.IsMenuElementLatched(); }
    void UpdateCallButtons() override;
    CQspCallLines* GetCallLines() override { return &m_callLines; }
    CQspCallLists* GetCallLists() override { return &m_callLists; }
    bool IsAccountUpdateRunning() override { return m_bAccountUpdateRunning; }
    void StartAccountUpdate(const CLbString& url) override;
    void UpdateLaunchOnStartItem() override;
    void ImportAddressBook(uint32_t proxyId) override;
    void ExportAddressBook() override;
    void RequestAudioTest(uint32_t test) override;
    IQspURLOpenerHost* GetURLOpenerHost() override { return m_pURLOpener; }
    vplat::HWND GetMainWindow() override { return m_ui.GetMainWindow(); }
    // IQspAddressBookHost
    vplat::HWND GetOwnerWindow() override { return m_ui.GetMainWindow(); }
    bool CanShowModalDialog() override;
    void SetModalDialogOpen(bool open) override { m_ui.SetModal(open); }
    // IQspDiagnosticsHost
    void RequestSettingsDialog() override { m_owner.RequestSettingsDialog(); }

    IQspMenuOwner& m_owner;
    IQspUIHost& m_ui;
    CQspCallLines& m_callLines;
    CQspCallLists& m_callLists;
    CQspAccountRecords& m_accounts;
    IQspAudioManager* m_pAudioManager = nullptr;
    IQspURLOpenerHost* m_pURLOpener = nullptr;
    std::unique_ptr<CQspSystemMenuListsHost> m_systemLists;
    CQspDiagnosticsWindow m_diagnostics;
    CQspMenuWindow m_window;
    // Held apart so that the UI module's units need not know them.
    std::unique_ptr<CQspMenuSink> m_sink;
    std::unique_ptr<CQspMenuLists> m_lists;
    std::unique_ptr<CQspAddressBookCommands> m_addressBook;
    std::unique_ptr<CQspRootMenu2> m_root;
    std::unique_ptr<CQspRootMenuWindowAdapter> m_adapter;
    bool m_bAccountUpdateRunning = false;
    bool m_bCreated = false;
    std::vector<CLbString> m_pendingMenuCommands;  // arrived before the root
};
