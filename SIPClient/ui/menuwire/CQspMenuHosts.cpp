/*
 * Wires the menu window, root menu, menu sink, run-time lists, address book commands and
 * diagnostics window together, and answers their host questions from the owner, the UI host, the
 * call lines, the call lists and the account records. Create builds the pieces in order
 * (diagnostics, address book, menu window, root, adapter), points the window and sink at the root,
 * replays queued menu commands and starts the loader. When the load finishes, NotifyMenuLoaded
 * posts through the owner, and OnMenuLoaded then fills the lists and marks the tree loaded; most
 * menu requests are ignored until the root reports IsLoaded. Destroy takes the pieces down after
 * saving the lists, and m_bCreated makes repeated Create or Destroy calls do nothing.
 */
#include "SIPClient/ui/menuwire/CQspMenuHosts.h"

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/account/CQspProxyInfo.h"
#include "SIPClient/app/interfaces/IQspAudioManager.h"
#include "SIPClient/app/logging/QspLog.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/ui/lines/CQspCallLines.h"
#include "SIPClient/ui/lists/CQspAddressBookCommands.h"
#include "SIPClient/ui/lists/CQspCallLists.h"
#include "SIPClient/ui/lists/CQspMenuLists.h"
#include "SIPClient/ui/lists/CQspSystemMenuListsHost.h"
#include "SIPClient/ui/menu/CQspRootMenu2.h"
#include "SIPClient/ui/menu/QspMenuLoader.h"
#include "SIPClient/ui/menusink/CQspMenuSink.h"
#include "SIPClient/ui/menuwindow/CQspRootMenuWindowAdapter.h"
#include "SIPClient/ui/window/CQspAccountRecords.h"
#include "platform/Heap.h"
#include "platform/Win32Values.h"
#include "platform/gui/gfx/Resources.h"
#include "platform/Window.h"

namespace {

// The menu window's title.
constexpr int32_t kMenuWindowTitleMessage = 45;

}  // namespace

// Without a lists host, a CQspSystemMenuListsHost is owned here and handed to CQspMenuLists.
// m_systemLists is declared before m_lists, so it already exists when m_lists is built. When a
// host is passed in, m_systemLists stays null and the caller keeps ownership.
CQspMenuHosts::CQspMenuHosts(IQspMenuOwner& owner, IQspUIHost& ui, CQspCallLines& lines, CQspCallLists& callLists,
                             CQspAccountRecords& accounts, IQspMenuListsHost* lists)
    : m_owner(owner), m_ui(ui), m_callLines(lines), m_callLists(callLists), m_accounts(accounts),
      m_systemLists(lists == nullptr ? std::make_unique<CQspSystemMenuListsHost>() : nullptr), m_diagnostics(this),
      m_window(this), m_sink(std::make_unique<CQspMenuSink>(static_cast<IQspMenuSinkHost*>(this))),
      m_lists(std::make_unique<CQspMenuLists>(lists != nullptr ? lists : m_systemLists.get())) {}

// The UI module's Done has run Destroy; this is the last resort for a module that never started.
CQspMenuHosts::~CQspMenuHosts() { Destroy(); }

void CQspMenuHosts::LoadSettings() { m_diagnostics.LoadSettings(); }

// The skin is applied only once the root exists, and the import options only once Create has made
// the address book; before that, only the trim settings reload.
void CQspMenuHosts::ReloadSettings() {
    m_diagnostics.LoadTrimSettings();
    // The display's colours and rectangles follow the skin settings.
    if (m_root != nullptr) m_window.ApplyDisplaySkin();
    if (m_addressBook != nullptr) m_addressBook->LoadImportOptions();
}

void CQspMenuHosts::Create() {
    // The flag is set before anything can fail, so Destroy still tears down whatever was built
    // even when a window could not be made.
    if (m_bCreated) return;
    m_bCreated = true;
    if (!m_diagnostics.Create()) QspLogLine("the diagnostics window could not be created");
    m_addressBook = std::make_unique<CQspAddressBookCommands>(static_cast<IQspAddressBookHost*>(this), &m_callLists);
    m_addressBook->LoadImportOptions();
    // A failure is only logged: the root is still built with whatever handle the menu window
    // holds.
    if (!m_window.Create(QspGetUIMessage(kMenuWindowTitleMessage))) QspLogLine("the menu window could not be created");
    // The display frame takes the menu window's extra width and height, so the root can only be
    // made after the window.
    m_root = QspCreateRootMenu(
        m_sink.get(), this, m_window.GetWindow(),
        TQspMenuDisplayFrame{m_window.GetExtraWidth(), m_window.GetExtraHeight(), m_owner.AlternativeColours()});
    m_adapter = std::make_unique<CQspRootMenuWindowAdapter>(m_root.get());
    // The window reaches the root only through the adapter; Destroy clears this pointer before
    // freeing the adapter.
    m_window.SetRoot(m_adapter.get());
    m_sink->SetRoot(m_root.get());
    m_sink->SetMenuWindow(&m_window);
    // Commands that UnlockMenuItems received before the root existed are queued on the root before
    // the load starts, so OnMenuLoaded applies them.
    for (const CLbString& key : m_pendingMenuCommands) m_root->QueueMenuCommand(key);
    m_pendingMenuCommands.clear();
    // Without the definition the menu keeps showing its loading text; the phone works on.
    if (!QspStartMenuLoading(m_root.get())) QspLogLine("the menu could not be loaded");
}

void CQspMenuHosts::Destroy() {
    if (!m_bCreated) return;
    m_bCreated = false;
    // The lists are saved and the call lists detached only when they were filled, that is after a
    // load completed; a shutdown before that skips the save.
    if (m_lists->IsFilled()) {
        m_callLists.SaveMenuLists();
        m_callLists.Detach();
    }
    m_lists->Detach();
    // The sink and the window drop their root pointers before the adapter and the root are freed,
    // so neither can reach a freed tree.
    m_sink->SetRoot(nullptr);
    m_sink->SetMenuWindow(nullptr);
    m_window.SetRoot(nullptr);
    m_adapter.reset();
    // The root's destructor stops a load still running before the tree is freed.
    m_root.reset();
    m_window.Destroy();
    m_diagnostics.Destroy();
    m_addressBook.reset();
}

void CQspMenuHosts::OnMenuLoaded() {
    // Nothing happens without a root, while the UI is closing, or when the tree is already loaded,
    // so a duplicate post or one that arrives after Destroy does nothing.
    if (m_root == nullptr || m_ui.IsClosing() || m_root->IsLoaded()) return;
    // The lists are filled before MarkLoaded, so the tree never reports loaded with empty lists.
    m_lists->FillMenuLists(m_root.get(), &m_callLists);
    m_root->MarkLoaded();
    QspLogLine("menu loaded");
    // Hidden items go only once the tree is the UI's.
    m_root->ApplyMenuCommands();
    UpdateCallButtons();
    m_window.Invalidate();
    // The skin, windows and menu are built: the image bytes read while building them need not
    // stay resident, nor the pages of the blocks freed meanwhile.
    vplat::ReleaseResourcePages();
    vplat::HeapReleaseFreePages();
}

void CQspMenuHosts::Tick(uint64_t now) { m_window.MenuTick(now); }

uint64_t CQspMenuHosts::GetTickMs() { return LbGetTimeMs(); }

// ---- the menu ------------------------------------------------------------------------------------

void CQspMenuHosts::ShowMenuWindow(bool show) { m_window.Show(show); }

void CQspMenuHosts::OpenRootMenu(bool atPhoneBook) {
    // Navigation requests are ignored until the tree is loaded.
    if (m_root == nullptr || !m_root->IsLoaded()) return;
    if (atPhoneBook) m_root->GoToPhoneBook();
    else m_root->GoHome();
}

void CQspMenuHosts::OpenMenuAtProxies() {
    if (m_root != nullptr && m_root->IsLoaded()) m_root->GoToProxies();
}

void CQspMenuHosts::CommitMenuEdit() {
    if (m_root != nullptr && m_root->IsLoaded()) m_root->CommitEdit();
}

// False without a loaded tree; otherwise the root's own answer.
bool CQspMenuHosts::ReloadMenuValues() { return m_root != nullptr && m_root->IsLoaded() && m_root->ReloadValues(); }

void CQspMenuHosts::GoToMenuEntry(const char* name) {
    // Only the name "proxy" leads anywhere; null and any other name do nothing.
    if (name != nullptr && CLbString(name).Compare("proxy", true) == 0) OpenMenuAtProxies();
}

void CQspMenuHosts::MenuWindowElementPressed(uint32_t id, uint32_t value) {
    // Other ids are ignored here and never reach the window.
    if (id == CQspMenuWindow::kButtonHelp || id == CQspMenuWindow::kButtonMinimise ||
        id == CQspMenuWindow::kButtonClose)
        m_window.OnButtonPressed(id, value);
}

void CQspMenuHosts::MenuKeyDown(uint32_t key, uint32_t flags) { m_window.MenuKeyDown(key, flags); }

void CQspMenuHosts::MenuKeyUp(uint32_t key, uint32_t flags) { m_window.MenuKeyUp(key, flags); }

void CQspMenuHosts::UnlockMenuItems(const CLbString& key) {
    // Before Create, the key waits in m_pendingMenuCommands and Create replays it.
    if (m_root == nullptr) {
        m_pendingMenuCommands.push_back(key);
        return;
    }
    // A command that arrives while the tree is still being built waits in the queue: the load
    // applies it (and removing items the loader is still adding would race with it).
    m_root->QueueMenuCommand(key);
    m_root->ApplyMenuCommands();
}

void CQspMenuHosts::NotifyRingTone(const GUID& tone, const CLbString& name) { m_lists->NotifyRingTone(tone, name); }

bool CQspMenuHosts::FindSpeedDial(CLbString& text, int32_t* proxyId) {
    // Without a root the sink is not asked, and the answer is false.
    return m_root != nullptr && m_sink->FindSpeedDial(text, proxyId);
}

bool CQspMenuHosts::CanCallSelectedEntry() { return m_root != nullptr && m_sink->CanCallSelectedEntry(); }

bool CQspMenuHosts::CallSelectedEntry() { return m_root != nullptr && m_sink->CallSelectedEntry(); }

// ---- the menu sink's and the address book's requests ---------------------------------------------

bool CQspMenuHosts::FindProxy(uint32_t proxyIndex, CLbString* domain, bool* directDial) {
    // The record as the main window keeps it (exact), of a dialling account only.
    CQspProxyInfo* record = proxyIndex < CQspAccountRecords::kAccountCount
                                ? m_accounts.Get(static_cast<int32_t>(proxyIndex), true)
                                : nullptr;
    // An index at or past kAccountCount, or one for which Get returns no record, gives false and
    // leaves both outputs untouched; either output pointer may be null.
    if (record == nullptr) return false;
    if (domain != nullptr) *domain = record->GetDomain();
    if (directDial != nullptr) *directDial = record->m_bDirectDialIP != 0;
    return true;
}

void CQspMenuHosts::RequestAudioTest(uint32_t test) {
    // Without an audio manager (none set, or cleared at shutdown) the request is dropped.
    if (m_pAudioManager != nullptr) m_pAudioManager->RequestAudioTest(test);
}

bool CQspMenuHosts::AreMenuListsFilled() { return m_lists->IsFilled(); }

void CQspMenuHosts::UpdateLaunchOnStartItem() { m_lists->UpdateLaunchOnStartItem(); }

void CQspMenuHosts::UpdateCallButtons() { m_callLines.UpdateCallButtons(); }

void CQspMenuHosts::StartAccountUpdate(const CLbString& url) {
    // The running flag is set only when the owner could send the request; SetAccountUpdateRunning
    // clears it when the answer arrives.
    if (m_owner.CreateProvisioningAccount(url)) m_bAccountUpdateRunning = true;
}

void CQspMenuHosts::ImportAddressBook(uint32_t proxyId) {
    // Import and export wait until the lists are filled.
    if (m_addressBook != nullptr && m_lists->IsFilled()) m_addressBook->ImportAddressBook(proxyId);
}

void CQspMenuHosts::ExportAddressBook() {
    if (m_addressBook != nullptr && m_lists->IsFilled()) m_addressBook->ExportAddressBook();
}

// A modal dialog is refused while the UI is closing, is headless, or already has a modal dialog
// open.
bool CQspMenuHosts::CanShowModalDialog() { return !m_ui.IsClosing() && !m_ui.IsHeadless() && !m_ui.IsModal(); }

// ---- diagnostics -----------------------------------------------------------------------------------

void CQspMenuHosts::AddDiagnosticsText(const char* text) { m_diagnostics.AddText(text); }

void CQspMenuHosts::ToggleDiagnostics() { m_diagnostics.Toggle(); }

void CQspMenuHosts::ShowDiagnosticsWindow() {
    // Toggles only when hidden, so a shown window stays shown.
    if (!m_diagnostics.IsVisible()) m_diagnostics.Toggle();
}

// ---- all windows -----------------------------------------------------------------------------------

void CQspMenuHosts::HideWindows() {
    // Each window is hidden only when it exists and, for the menu window, only while its element
    // is latched.
    if (m_diagnostics.IsVisible() && m_diagnostics.GetWindow() != 0)
        vplat::ShowWindow(m_diagnostics.GetWindow(), vplat::SW_HIDE);
    // The elements stay latched: the menu is still in use and comes back with the phone.
    if (m_owner.IsMenuElementLatched() && m_window.GetWindow() != 0)
        vplat::ShowWindow(m_window.GetWindow(), vplat::SW_HIDE);
}

void CQspMenuHosts::BringToTop() {
    if (m_diagnostics.IsVisible() && m_diagnostics.GetWindow() != 0)
        vplat::ShowWindow(m_diagnostics.GetWindow(), vplat::SW_SHOWNORMAL);
    const vplat::HWND menu = m_window.GetWindow();
    // The menu window comes back only while latched and not headless; a minimised menu window is
    // shown minimised and is not raised.
    if (m_owner.IsMenuElementLatched() && menu != 0 && !m_ui.IsHeadless()) {
        vplat::ShowWindow(menu, vplat::IsIconic(menu) ? vplat::SW_SHOWMINIMIZED : vplat::SW_SHOWNORMAL);
        if (!vplat::IsIconic(menu)) vplat::BringWindowToTop(menu);
    }
}

bool CQspMenuHosts::IsOwnWindow(vplat::HWND window) const {
    // A zero handle never matches, so a piece whose window was never made is not mistaken for the
    // given window.
    if (window == 0) return false;
    return window == m_window.GetWindow() || window == m_diagnostics.GetWindow() ||
           (m_root != nullptr && window == m_root->GetEditBox());
}
