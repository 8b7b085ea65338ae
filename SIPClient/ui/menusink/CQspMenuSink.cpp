/*
 * Routes the menu tree's callbacks to the UI module. Labels come from the host's proxy records,
 * and commands and section changes are matched by name, ignoring case, and turned into host calls
 * or settings reloads. Phone book and call entries are read through the child items found under
 * them by command filter. Proxy-specific settings are chosen by the "Proxy n" label above an item:
 * GetMenuProxyIndex extracts n and ProxySettingKey appends it. Dialling goes through the host's
 * call lines, and the steps that need the root or the window do nothing while SetRoot or
 * SetMenuWindow has not supplied one.
 */
#include "SIPClient/ui/menusink/CQspMenuSink.h"

#include <cstring>

#include "Lb/LbUtils/CLbNumeric.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/interfaces/QspReloadKind.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/ui/helpers/QspLaunchAtStartup.h"
#include "SIPClient/ui/helpers/QspOpenURL.h"
#include "SIPClient/ui/lines/CQspCallLines.h"
#include "SIPClient/ui/lists/CQspCallLists.h"
#include "SIPClient/ui/menu/CQspMenu2.h"
#include "SIPClient/ui/menu/CQspRootMenu2.h"
#include "SIPClient/ui/menu/QspMenuValueFilter.h"
#include "SIPClient/ui/menuwindow/CQspMenuWindow.h"
#include "platform/Win32Values.h"
#include "platform/Window.h"

namespace {

// The largest uint32_t value; GetProxyLabel gives this index the configured automatic-proxy text
// instead of looking up a record.
constexpr uint32_t kAutomaticProxy = 4294967295u;
// The audio module's test that plays the chosen ring tone.
constexpr uint32_t kRingTonePreviewTest = 6;

bool Is(const CLbString& word, const char* name) { return word.Compare(name, true) == 0; }

// Appends the number as unsigned long to an empty string, so 7 gives "7"; used for setting-key
// suffixes, labels and the URL placeholder.
CLbString Decimal(uint32_t n) {
    CLbString text;
    text += static_cast<unsigned long>(n);
    return text;
}

// The setting with the proxy's number after its name (the default proxy's has none).
CLbString ProxySettingKey(const char* key, uint32_t proxyIndex) {
    // With index 0 the key stays "general:ProviderWebURL"; index 2 gives
    // "general:ProviderWebURL2".
    CLbString name(key);
    if (proxyIndex > 0) {
        name += Decimal(proxyIndex);
    }
    return name;
}

// The fields a reset clears, and the value each gets.
struct TResetField {
    const char* filter;
    const char* value;
};
const TResetField kResetFields[] = {
    {"proxy_enabled", "0"},
    {"proxy_display_name", ""},
    {"proxy_username", ""},
    {"proxy_authorization_username", ""},
    {"proxy_password", ""},
    {"proxy_domain", ""},
    {"proxy_server", ""},
    {"proxy_outbound_sip_proxy", ""},
    {"proxy_use_outbound_sip_proxy", "4294967295"},
    {"proxy_send_internal_IP", "4294967295"},
    {"proxy_should_register", "4294967295"},
    {"proxy_voicemailserver", ""},
    {"proxy_forwardto", ""},
    {"proxy_use_voicemail", "1"},
    {"proxy_direct_dial_ip", "0"},
};

}  // namespace

// The host must not be null: every method that reaches it uses it without a check.
CQspMenuSink::CQspMenuSink(IQspMenuSinkHost* host) : m_host(host) {}

// ---- labels and value checks -----------------------------------------------------------------

CLbString CQspMenuSink::GetProxyLabel(uint32_t proxyIndex) {
    // Lookup order is the automatic index, then the host's record, then the fallbacks. The record
    // gives its domain, or "Direct Dial IP" when the domain is empty and the record dials
    // directly. Proxy 3 with no record, or with an empty domain that does not dial directly, gives
    // "Proxy 3".
    if (proxyIndex == kAutomaticProxy) {
        return QspGetSettingString(CLbString("ui_messages:MenuProxyAutoProxy"), CLbString());
    }
    CLbString domain;
    bool directDial = false;
    if (m_host->FindProxy(proxyIndex, &domain, &directDial)) {
        if (domain.IsEmpty() && directDial) {
            domain = "Direct Dial IP";
        }
        if (!domain.IsEmpty()) {
            return domain;
        }
    }
    if (proxyIndex == 0) {
        return CLbString("Default Proxy");
    }
    return CLbString("Proxy ") + Decimal(proxyIndex);
}

CLbString CQspMenuSink::GetPhoneTypeLabel(uint32_t type) {
    static const char* const kTypes[] = {"Work", "Home", "Mobile", "Main", "Fax", "Pager"};
    // Types 0 to 5 name a phone type; 6 and above give an empty label.
    return type < sizeof(kTypes) / sizeof(kTypes[0]) ? CLbString(kTypes[type]) : CLbString();
}

bool CQspMenuSink::FilterValue(CLbString& text, const CLbString& kind) { return QspMenuFilterValue(text, kind); }

// ---- change reports --------------------------------------------------------------------------

void CQspMenuSink::NotifySettingChanged() {
    // The new value shows before the reload, which may take a moment.
    if (m_window != nullptr) {
        m_window->PaintNow();
    }
    m_host->ReloadSettingsByType(kQspReloadUI);
}

void CQspMenuSink::NotifySectionChanged(CQspMenu2* boundary) {
    if (boundary == nullptr) {
        return;
    }
    // Filters other than these four reload nothing.
    const CLbString& filter = boundary->GetCommandFilter();
    if (Is(filter, "proxy")) {
        m_host->ReloadSettingsByType(kQspReloadProxies);
    } else if (Is(filter, "burrows") || Is(filter, "force_firewall_type")) {
        m_host->ReloadSettingsByType(kQspReloadRelay);
    } else if (Is(filter, "hollo")) {
        m_host->ReloadSettingsByType(kQspReloadAudioMessages);
    }
}

void CQspMenuSink::RequestRepaint() {
    // The call buttons are refreshed only while the menu is in use, since they follow the menu's
    // callable entry; the window repaint happens either way.
    if (m_host->IsMenuElementLatched()) {
        m_host->UpdateCallButtons();
    }
    if (m_window != nullptr) {
        m_window->Invalidate();
    }
}

void CQspMenuSink::NotifyValueChanged(CQspMenu2* item) {
    // Only items whose filter is "ringtones" react: their shown text becomes the ring tone's
    // friendly name, and the preview test plays it.
    if (item == nullptr || !Is(item->GetCommandFilter(), "ringtones")) {
        return;
    }
    QspSetSettingString(CLbString("hollo:RingToneFriendlyName"), item->GetDisplayText(false), false);
    m_host->RequestAudioTest(kRingTonePreviewTest);
}

// ---- commands --------------------------------------------------------------------------------

void CQspMenuSink::NotifyMenuCommand(CQspMenu2* item, const CLbString& command) {
    if (item == nullptr) {
        return;
    }
    // Commands are matched ignoring case; an unknown command does nothing.
    if (Is(command, "reset")) {
        ResetProxyEntry(item);
    } else if (Is(command, "abortreset") || Is(command, "updateproxysettingsno")) {
        ShowGrandparent(item);
    } else if (Is(command, "launchonwinstartyes") || Is(command, "launchonwinstartno")) {
        // One branch serves both answers: the yes command turns launching at start on, the no
        // command turns it off, and the menu item then follows the autostart entry.
        QspSetLaunchAtStartup(Is(command, "launchonwinstartyes"));
        m_host->UpdateLaunchOnStartItem();
    } else if (Is(command, "providerweburl")) {
        // Only web addresses open, by the configured-URL rules (no local programs or files).
        QspOpenURLFromSetting(ProxySettingKey("general:ProviderWebURL", GetMenuProxyIndex(item)),
                              m_host->GetURLOpenerHost());
    } else if (Is(command, "updateproxysettingsyes")) {
        UpdateAccount(item);
    } else if (Is(command, "import")) {
        m_host->ImportAddressBook(item->GetValue());
    } else if (Is(command, "export")) {
        m_host->ExportAddressBook();
    } else if (Is(command, "showdiagnostic")) {
        m_host->ShowDiagnosticsWindow();
        // Focus returns to the menu window after the diagnostics window opens, but only when the
        // menu window has a handle.
        if (m_window != nullptr && m_window->GetWindow() != 0) {
            vplat::SetFocus(m_window->GetWindow());
        }
    }
}

void CQspMenuSink::ShowGrandparent(CQspMenu2* item) {
    CQspMenu2* parent = item->GetParent();
    // Two levels up from the item; with no parent, no grandparent or no root, the current menu
    // stays as it is.
    CQspMenu2* grandparent = parent != nullptr ? parent->GetParent() : nullptr;
    if (grandparent != nullptr && m_root != nullptr) {
        m_root->SetCurrentMenu(grandparent);
    }
}

void CQspMenuSink::UpdateAccount(CQspMenu2* item) {
    // While an update runs, the command is ignored and the menu stays where it is; otherwise the
    // menu goes back two levels even when no URL is configured.
    if (m_host->IsAccountUpdateRunning()) {
        return;
    }
    const uint32_t proxyIndex = GetMenuProxyIndex(item);
    CLbString url = QspGetSettingString(ProxySettingKey("general:UpdateUserSettingsURL", proxyIndex), CLbString());
    if (!url.IsEmpty()) {
        // The placeholder becomes the proxy number: for proxy 2, "id=$proxyid$" becomes "id=2".
        url.Replace("$proxyid$", Decimal(proxyIndex).GetUTF8());
        m_host->StartAccountUpdate(url);
    }
    ShowGrandparent(item);
}

uint32_t CQspMenuSink::GetMenuProxyIndex(CQspMenu2* item) {
    static const char kPrefix[] = "Proxy ";
    const int prefixLength = static_cast<int>(sizeof(kPrefix) - 1);
    // The walk starts at the item itself and stops at the first label beginning with "Proxy "
    // (ignoring case), even when the rest does not parse. "Proxy 12" gives 12 and "Proxy x" gives
    // 0; with no such label anywhere up the tree the result is also 0.
    for (CQspMenu2* at = item; at != nullptr; at = at->GetParent()) {
        const CLbString label = at->GetLabel();
        if (label.Left(prefixLength).Compare(kPrefix, true) != 0) {
            continue;
        }
        uint32_t index = 0;
        if (!CLbNumeric(label.Mid(prefixLength)).ParseUInt32(&index)) {
            index = 0;
        }
        return index;
    }
    return 0;
}

void CQspMenuSink::ResetProxyEntry(CQspMenu2* item) {
    // Without a "proxy" entry above the item, nothing is changed.
    CQspMenu2* entry = item != nullptr ? item->FindAncestorByCommandFilter(CLbString("proxy")) : nullptr;
    if (entry == nullptr) {
        return;
    }
    for (const TResetField& field : kResetFields) {
        CQspMenu2* target = entry->FindByCommandFilter(CLbString(field.filter));
        // Fields not found in the entry, or not editable, are left untouched.
        if (target != nullptr && target->IsEditable()) {
            target->StoreValue(CLbString(field.value));
        }
    }
    // The dial prefixes go back to what the built-in configuration gives.
    CQspMenu2* prefixes = entry->FindByCommandFilter(CLbString("proxy_dialprefixes"));
    // Needs an editable item with a setting key: the stored setting is deleted, then the value
    // read back under the same key is what the item stores.
    if (prefixes != nullptr && prefixes->IsEditable() && !prefixes->GetSettingKey().IsEmpty()) {
        QspDeleteSetting(prefixes->GetSettingKey());
        prefixes->StoreValue(QspGetSettingString(prefixes->GetSettingKey(), CLbString()));
    }
    // The menu then shows the proxy entry itself and repaints from the root.
    if (m_root != nullptr) {
        m_root->SetCurrentMenu(entry);
        m_root->RequestRootRepaint();
    }
}

// ---- phone book entries and calls ------------------------------------------------------------

void CQspMenuSink::NotifyAddToPhoneBook(CQspMenu2* entry) {
    CQspCallLists* lists = m_host->GetCallLists();
    if (entry == nullptr || lists == nullptr) {
        return;
    }
    CQspMenu2* proxy = entry->FindByCommandFilter(CLbString("proxy_id"));
    CQspMenu2* name = entry->FindByCommandFilter(CLbString("caller_id_name"));
    CQspMenu2* address = entry->FindByCommandFilter(CLbString("caller_id_sip_url"));
    // All three items must be present; the proxy is taken as the item's numeric value, the name
    // and address as their text.
    if (proxy == nullptr || name == nullptr || address == nullptr) {
        return;
    }
    TQspPhoneBookEntry added;
    added.proxyId = proxy->GetValue();
    added.name = name->GetValueText();
    added.address = address->GetValueText();
    lists->AddPhoneBookEntry(added);
}

void CQspMenuSink::NotifyCallEntrySelected(CQspMenu2* entry) {
    if (entry == nullptr) {
        return;
    }
    CQspMenu2* proxy = entry->FindByCommandFilter(CLbString("proxy_id"));
    CQspMenu2* address = entry->FindByCommandFilter(CLbString("caller_id_sip_url"));
    if (proxy != nullptr && address != nullptr && !address->GetValueText().IsEmpty()) {
        // An entry with an empty address makes no call.
        CallMenuEntry(proxy->GetValue(), address->GetValueText());
    }
}

void CQspMenuSink::CallMenuEntry(uint32_t proxyId, const CLbString& address) {
    CQspCallLines* lines = m_host->GetCallLines();
    // Nothing is dialled until the menu's lists are filled, or while there are no call lines.
    if (!m_host->AreMenuListsFilled() || lines == nullptr) {
        return;
    }
    // The current line takes the number unless it is busy with something else: a call, a
    // conference, a transfer or digits already typed.
    int32_t id = lines->GetCurrentLine();
    const CQspCallLines::TLineInfo* current = id != -1 ? lines->FindLine(id, true, false) : nullptr;
    // The current line is usable when it exists, no conference is on, and the line either has no
    // dial tone or has one with neither a transfer nor typed digits.
    const bool usable = current != nullptr && !lines->IsConferenceMode() &&
                        (!current->dialTone || (!current->transferMode && current->dialString.IsEmpty()));
    if (!usable) {
        id = lines->FindFreeLineId();
        // With no free line either, the call is dropped without any message.
        if (id == -1) {
            return;
        }
    }
    CQspCallLines::TLineInfo* line = lines->FindLine(id, false, true);
    if (line == nullptr) {
        return;
    }
    // The line is given the proxy and the address as its dial string before Dial starts it.
    line->proxyId = static_cast<int32_t>(proxyId);
    line->dialString = address;
    lines->Dial(true);
}

bool CQspMenuSink::FindSpeedDial(CLbString& text, int32_t* proxyId) {
    // An empty text is no speed dial: it would match every entry that has none.
    if (!m_host->AreMenuListsFilled() || m_root == nullptr || text.IsEmpty()) {
        return false;
    }
    CQspMenu2* phoneBook = m_root->FindByCommandFilter(CLbString("phonebook"));
    if (phoneBook == nullptr) {
        return false;
    }
    // The first child is the template for new entries.
    for (CQspMenu2* entry = phoneBook->GetChildAt(1); entry != nullptr; entry = entry->GetNextSibling()) {
        // Entries are matched on the speed-dial text ignoring case. An entry lacking the
        // speed-dial item ends the search with false, as does a matching entry lacking its proxy
        // or address item.
        CQspMenu2* speedDial = entry->FindByCommandFilter(CLbString("phonebook_speed_dial"));
        if (speedDial == nullptr) {
            return false;
        }
        if (speedDial->GetValueText().Compare(text, true) != 0) {
            continue;
        }
        CQspMenu2* proxy = entry->FindByCommandFilter(CLbString("proxy_id"));
        CQspMenu2* address = entry->FindByCommandFilter(CLbString("caller_id_sip_url"));
        if (proxy == nullptr || address == nullptr) {
            return false;
        }
        // The proxy id output is optional; text is replaced only on a match, with the entry's
        // address.
        if (proxyId != nullptr) {
            *proxyId = static_cast<int32_t>(proxy->GetValue());
        }
        text = address->GetValueText();
        return true;
    }
    return false;
}

bool CQspMenuSink::CanCallSelectedEntry() {
    // The root is checked before CanCall, so CallSelectedEntry can use m_root once this returns
    // true.
    return m_host->AreMenuListsFilled() && m_host->IsMenuElementLatched() && m_root != nullptr && m_root->CanCall();
}

bool CQspMenuSink::CallSelectedEntry() { return CanCallSelectedEntry() && m_root->CallSelected(); }
