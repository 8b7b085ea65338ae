/*
 * Runs the custom login dialog from settings to stored account. LoadSettings decides which of the
 * four fields are asked and remembered, and Request picks a template by field count and shows it
 * modally. OnInitDialog fills m_strValues from stored settings, and PlaceFields moves the asked
 * fields onto the template's rows by giving each row its field's control ids. ReadBack, Refresh
 * and ApplyForceRule keep m_strValues and the controls in step. Login either ends at once for a
 * MEMORY or REGISTRY server or asks servers 1, 2, ... through the HTTP calls, with ServerFailed
 * moving to the next; an OK result makes AfterLogin store the fields. m_bInProgress and the shared
 * waiting flag mark a server answer being awaited.
 */
#include "SIPClient/ui/dialogs/CQspCustomLoginDialog.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/account/CQspProxyInfo.h"
#include "SIPClient/app/http/QspHttpRequest.h"
#include "SIPClient/app/interfaces/IQspHTTPCalls.h"
#include "SIPClient/app/interfaces/QspReloadKind.h"
#include "SIPClient/app/logging/QspLog.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/app/http/QspHTTPForm.h"
#include "SIPClient/ui/dialogs/IQspAccountDialogsHost.h"
#include "SIPClient/ui/dialogs/QspAccountDialogWindow.h"
#include "SIPClient/ui/helpers/QspOpenURL.h"
#include "platform/Shell.h"
#include "platform/Win32Values.h"
#include "platform/Window.h"
#include "platform/gui/dialog/Controls.h"
#include "platform/gui/dialog/Dialog.h"

namespace {

// One field's fixed description: its setting-name stem, the settings that ask for it, order it and
// force its entry, its label and remember texts, and the control ids its row takes once placed.
struct TField {
    const char* name;  // in "custom_login:" and "general:" keys
    const char* askKey;
    const char* orderKey;
    uint32_t defaultOrder;
    const char* labelText;
    const char* rememberText;
    int labelId, editId, rememberId;
    const char* forceKey;
};

// Indexed by EField, so the entries must stay in enum order; defaultOrder 1..4 is the row each
// field takes when its order setting is absent.
constexpr TField kFields[CQspCustomLoginDialog::kFieldCount] = {
    {"DisplayName", "custom_login:AskForDisplayName", "custom_login_dialog:order_login_display_name", 1, "display_name",
     "remember_display_name", 1047, 1048, 1049, "custom_login:ForceDisplayNameEntry"},
    {"Username", "custom_login:AskForUsername", "custom_login_dialog:order_login_user_name", 2, "login_user_name",
     "remember_login_user_name", 1038, 1039, 1040, "custom_login:ForceUsernameEntry"},
    {"AuthorizationUsername", "custom_login:AskForAuthorizationUsername",
     "custom_login_dialog:order_authorization_user", 3, "authorization_user", "remember_authorization_user", 1041, 1042,
     1043, "custom_login:ForceAuthorizationUsername"},
    {"Password", "custom_login:AskForPassword", "custom_login_dialog:order_login_password", 4, "login_password",
     "remember_login_password", 1044, 1045, 1046, "custom_login:ForcePasswordEntry"},
};

// The template's field rows: label, edit and remember box of row 1; row k adds k - 1.
constexpr int kRowLabel = 1069, kRowEdit = 1063, kRowRemember = 1054;
// At most four rows are placed; a template with fewer rows simply lacks the later edit ids.
constexpr int kRowCount = 4;
constexpr int kDoNotAskAgainBox = 1058;
constexpr int kForgotPassword = 1036, kCreateNewAccount = 1092, kHelp = 1093;

// The section whose texts QspApplyAccountDialogTexts puts on this dialog.
const CLbString kLoginSection("custom_login_dialog");

// Every setting name in this file passes through here as a CLbString.
CLbString LoginKey(const char* text) { return CLbString(text); }

// Where a remembered value lives, e.g. "custom_login:Password" for kPassword.
CLbString RememberKey(CQspCustomLoginDialog::EField field) { return CLbString("custom_login:") + kFields[field].name; }

// "general:<Name>", with custom_login:SaveToProxy appended when it is not 0.
CLbString AccountKey(CQspCustomLoginDialog::EField field) {
    CLbString key = CLbString("general:") + kFields[field].name;
    // Example: with SaveToProxy at 3, kUserName gives "general:Username3"; at 0 it stays
    // "general:Username".
    const int32_t proxy = QspGetSettingInt(LoginKey("custom_login:SaveToProxy"), 0);
    if (proxy != 0) key += CLbString(static_cast<unsigned long>(static_cast<uint32_t>(proxy)));
    return key;
}

// The password goes through the password accessors, every other field through plain strings; an
// absent setting reads as empty.
CLbString ReadValue(CQspCustomLoginDialog::EField field, const CLbString& key) {
    if (field == CQspCustomLoginDialog::kPassword) return QspGetSettingPassword(key, CLbString());
    return QspGetSettingString(key, CLbString());
}

// Mirrors ReadValue; toIni is passed on unchanged to the setter.
void WriteValue(CQspCustomLoginDialog::EField field, const CLbString& key, const CLbString& value, bool toIni) {
    if (field == CQspCustomLoginDialog::kPassword) QspSetSettingPassword(key, value, toIni);
    else QspSetSettingString(key, value, toIni);
}

// Server 1 is the bare key; any other number is appended, e.g. 2 gives "custom_login:Server2".
CLbString ServerKey(uint32_t server) {
    CLbString key("custom_login:Server");
    if (server != 1) key += CLbString(static_cast<unsigned long>(server));
    return key;
}

// True only for an existing regular file, so a folder of that name does not count.
bool FileExists(const CLbString& path) {
    struct stat info {};
    return ::stat(path.GetUTF8(), &info) == 0 && S_ISREG(info.st_mode);
}

// The login help page in the program's folder, or empty when there is none. The name may come
// with downloaded settings, so it must be a plain document name in that folder: no folders, no
// hidden files, and no kind the desktop would run (a ".desktop" file opened is a program started).
CLbString HelpFilePath(const CLbString& folder) {
    // An empty name, a leading dot or any slash is refused before the extension is looked at.
    const std::string name = QspGetSettingString(LoginKey("custom_login:HelpLocalFileName"), CLbString()).GetUTF8();
    if (name.empty() || name[0] == '.' || name.find('/') != std::string::npos) return CLbString();
    std::string lower;
    // ASCII-only lowering makes the extension test case-insensitive, e.g. "Help.HTML" matches
    // ".html".
    for (char c : name) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    bool document = false;
    for (const char* kind : {".html", ".htm", ".txt", ".pdf"}) {
        const size_t n = std::strlen(kind);
        // The name must end in one of the extensions and have at least one character before it.
        document = document || (lower.size() > n && lower.compare(lower.size() - n, n, kind) == 0);
    }
    // The folder is joined as given, without adding a separator.
    const CLbString path = folder + CLbString(name.c_str());
    return document && FileExists(path) ? path : CLbString();
}

// The dialog procedure given to DialogBoxParam: every message goes to the shared dispatcher tagged
// with this dialog's kind.
intptr_t CustomLoginProc(vplat::HWND dialog, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    return QspDialogDispatch(dialog, message, wParam, lParam, kQspDialogCustomLogin);
}

}  // namespace

// Both pointers are stored, not owned, and are dereferenced later without checks, so they must be
// non-null for the dialog's life.
CQspCustomLoginDialog::CQspCustomLoginDialog(IQspAccountDialogsHost* host, bool* waitingForServer)
    : m_pHost(host), m_pWaitingForServer(waitingForServer) {}

// The test clock when one is set, else LbGetTimeMs.
uint64_t CQspCustomLoginDialog::Now() const { return m_pfnClock != nullptr ? m_pfnClock() : LbGetTimeMs(); }

// A "MEMORY" or "REGISTRY" server, compared case-insensitively, means no server is asked and the
// entered fields become the account.
bool CQspCustomLoginDialog::IsLocalServer() const {
    const CLbString server = QspGetSettingString(LoginKey("custom_login:Server"), CLbString());
    return server.Compare("MEMORY", true) == 0 || server.Compare("REGISTRY", true) == 0;
}

void CQspCustomLoginDialog::LoadSettings() {
    m_bHideRemember = QspGetSettingBool(LoginKey("custom_login_dialog:HideRememberCheckBoxes"), false);
    for (uint32_t f = 0; f < kFieldCount; ++f) {
        const auto field = static_cast<EField>(f);
        m_bAsk[f] = QspGetSettingBool(LoginKey(kFields[f].askKey), false);
        // A field counts as remembered only when the boxes are shown, it is asked, and a value is
        // already stored under its remember key.
        m_bRemember[f] = !m_bHideRemember && m_bAsk[f] && !ReadValue(field, RememberKey(field)).IsEmpty();
    }
    auto count = [this] {
        uint32_t n = 0;
        for (bool asked : m_bAsk) n += asked ? 1 : 0;
        return n;
    };
    // At least two fields are always asked: password first, then user name. Example: only
    // DisplayName asked gives DisplayName and Password; nothing asked gives Password and UserName.
    if (count() < 2) m_bAsk[kPassword] = true;
    if (count() < 2) m_bAsk[kUserName] = true;
    // This count (2..4) picks the template in Request and bounds the order numbers in PlaceFields.
    m_nFieldCount = count();
}

// Clearing m_nLastClosed skips the reopen guard; m_bOpenedByLink keeps Cancel from exiting, and
// Request clears it afterwards.
void CQspCustomLoginDialog::RequestFromLink() {
    m_bOpenedByLink = true;
    m_nLastClosed = 0;
    Request();
}

void CQspCustomLoginDialog::Request() {
    // Nothing opens while the dialog is already up, while the host refuses a modal dialog, when
    // the setting disables it, or within kReopenGuardMs of the last close.
    if (m_hDialog != 0 || !m_pHost->CanOpenModalDialog()) return;
    if (QspGetSettingInt(LoginKey("settings:AllowCustomLoginDialog"), 1) == 0) return;
    // Example: closed at 10000 ms and requested at 13000 ms gives 3000 < 5000, so the request is
    // ignored.
    if (m_nLastClosed != 0 && Now() - m_nLastClosed < kReopenGuardMs) return;

    // Two, three and four fields pick 401, 402 and 403, e.g. three fields give 401 + 1.
    uint32_t templateId = kTemplateTwoFields + (m_nFieldCount > 2 ? m_nFieldCount - 2 : 0);
    // With DoNotAskAgainOption 1 the do-not-ask template replaces that choice; its box starts
    // checked unless the server is currently MEMORY.
    if (QspGetSettingInt(LoginKey("custom_login:DoNotAskAgainOption"), 0) == 1) {
        templateId = kTemplateDoNotAskAgain;
        m_bDoNotAskAgain =
            QspGetSettingString(LoginKey("custom_login:Server"), CLbString()).Compare("MEMORY", true) != 0;
    }
    m_strRefusal = CLbString();
    // The modal flag covers the whole DialogBoxParam call, which returns only once the dialog has
    // ended.
    m_pHost->SetModalDialogUp(true);
    const intptr_t result = vplat::DialogBoxParam(templateId, m_pHost->GetMainWindow(), CustomLoginProc,
                                                  reinterpret_cast<intptr_t>(static_cast<IQspWindowObject*>(this)));
    // A dialog that could not be made still tells the SIP module, which waits for the close.
    if (result < 0) m_pHost->NotifyDoneCustomLoginDialog();
    // Values are stored before the flags are reset and before any exit is pressed.
    if (result == vplat::IDOK) AfterLogin();
    // Cancel exits the program unless the dialog came from the link; CloseApplicationOnCancel
    // defaults to true.
    if (result == vplat::IDCANCEL && !m_bOpenedByLink &&
        QspGetSettingBool(LoginKey("custom_login:CloseApplicationOnCancel"), true))
        m_pHost->PressExitElement();
    m_bOpenedByLink = false;
    // Recorded after every result, including a dialog that could not be made, so the reopen guard
    // always counts from here.
    m_nLastClosed = Now();
    m_pHost->SetModalDialogUp(false);
    // Asked only after OK, and only once the modal flag is cleared again.
    if (result == vplat::IDOK) m_pHost->AskRunMinimised();
}

void CQspCustomLoginDialog::GetSessionCredentials(CLbString* user, CLbString* password) const {
    // After an OK in this run, the values captured by AfterLogin win; otherwise the remembered
    // ones, which read as empty when nothing is remembered.
    if (m_bLoggedIn) {
        *user = m_strSessionUser;
        *password = m_strSessionPassword;
        return;
    }
    *user = ReadValue(kUserName, RememberKey(kUserName));
    *password = ReadValue(kPassword, RememberKey(kPassword));
}

void CQspCustomLoginDialog::AfterLogin() {
    // The session copy is taken before anything is stored, from the values the dialog ended with.
    m_bLoggedIn = true;
    m_strSessionUser = m_strValues[kUserName];
    m_strSessionPassword = m_strValues[kPassword];
    // Copies user and password into the burrows settings; the relay reload runs only when one of
    // them actually changed.
    if (QspGetSettingBool(LoginKey("settings:AutoSetBurrowAccount"), false)) {
        bool changed = false;
        const CLbString& user = m_strValues[kUserName];
        const CLbString& password = m_strValues[kPassword];
        if (QspGetSettingString(LoginKey("burrows:BurrowsUsername"), CLbString()).Compare(user) != 0) {
            QspSetSettingString(LoginKey("burrows:BurrowsUsername"), user, false);
            changed = true;
        }
        if (QspGetSettingPassword(LoginKey("burrows:BurrowsPassword"), CLbString()).Compare(password) != 0) {
            QspSetSettingPassword(LoginKey("burrows:BurrowsPassword"), password, false);
            changed = true;
        }
        if (changed) m_pHost->ReloadSettingsByType(kQspReloadRelay);
    }
    bool forceRegistry = false;
    // The box decides the server: checked gives REGISTRY and forces StoreField to the registry,
    // unchecked gives MEMORY. It is written first because StoreField reads the server setting.
    if (QspGetSettingInt(LoginKey("custom_login:DoNotAskAgainOption"), 0) == 1) {
        QspSetSettingString(LoginKey("custom_login:Server"), CLbString(m_bDoNotAskAgain ? "REGISTRY" : "MEMORY"),
                            false);
        forceRegistry = m_bDoNotAskAgain;
    }
    for (uint32_t f = 0; f < kFieldCount; ++f) StoreField(static_cast<EField>(f), forceRegistry);
    // The proxy reload comes once, after all fields are stored, and only for a local server.
    if (IsLocalServer()) m_pHost->ReloadSettingsByType(kQspReloadProxies);
}

void CQspCustomLoginDialog::StoreField(EField field, bool forceRegistry) {
    // A field that is not asked leaves whatever is stored for it untouched.
    if (!m_bAsk[field]) return;
    const CLbString rememberKey = RememberKey(field);
    const CLbString& value = m_strValues[field];
    if (m_bRemember[field]) {
        // A password is never left beside its new form: the old value goes first.
        if (field == kPassword) QspDeleteSetting(rememberKey);
        WriteValue(field, rememberKey, value, false);
    } else {
        // An unchecked box removes any copy kept from an earlier login.
        QspDeleteSetting(rememberKey);
    }
    const CLbString server = QspGetSettingString(LoginKey("custom_login:Server"), CLbString());
    const bool memory = server.Compare("MEMORY", true) == 0;
    // Only a MEMORY or REGISTRY server writes the account keys; otherwise storing ends with the
    // remembered copy.
    if (!memory && server.Compare("REGISTRY", true) != 0) return;
    // forceRegistry gives false; otherwise MEMORY gives true, and REGISTRY gives true only for a
    // field not remembered. Example: REGISTRY, remember checked, no force gives false.
    const bool toIni = !forceRegistry && (memory || !m_bRemember[field]);
    const CLbString accountKey = AccountKey(field);
    // The old account key is removed before every write, whichever store the new value goes to.
    QspDeleteSetting(accountKey);
    WriteValue(field, accountKey, value, toIni);
}

intptr_t CQspCustomLoginDialog::OnWindowMessage(uint32_t, TQspWindowMessage& message) {
    switch (message.message) {
    case vplat::WM_INITDIALOG:
        // A nonzero handle is what makes Request refuse a second open and what Refresh,
        // ApplyForceRule, ReadBack and EndWithLogin check first.
        m_hDialog = message.window;
        OnInitDialog();
        return 1;
    case vplat::WM_COMMAND:
        OnCommand(vplat::LOWORD(message.wParam), vplat::HIWORD(message.wParam));
        return 1;
    case vplat::WM_DRAWITEM:
        QspDrawLinkItem(reinterpret_cast<const vplat::DRAWITEMSTRUCT*>(message.lParam));
        return 1;
    // Every close clears the wait and notifies the host, then drops the handle, so a later
    // ServerFailed or Refresh touches no window.
    case vplat::WM_DESTROY:
        m_bInProgress = false;
        m_pHost->NotifyDoneCustomLoginDialog();
        m_hDialog = 0;
        return 0;
    default:
        return 0;
    }
}

void CQspCustomLoginDialog::OnInitDialog() {
    const bool local = IsLocalServer();
    for (uint32_t f = 0; f < kFieldCount; ++f) {
        const auto field = static_cast<EField>(f);
        CLbString value;
        // A remembered value comes first; for a local server an empty one falls back to the
        // account key.
        if (m_bAsk[f] && m_bRemember[f]) value = ReadValue(field, RememberKey(field));
        if (m_bAsk[f] && value.IsEmpty() && local) value = ReadValue(field, AccountKey(field));
        m_strValues[f] = value;
    }
    // Refresh addresses controls by the field ids, so the rows must be renumbered before it runs.
    PlaceFields();
    QspApplyAccountDialogTexts(m_hDialog, kLoginSection);
    QspShowControl(m_hDialog, kForgotPassword,
                   !QspGetSettingString(LoginKey("custom_login:ForgotPasswordURL"), CLbString()).IsEmpty());
    QspShowControl(m_hDialog, kDoNotAskAgainBox,
                   QspGetSettingInt(LoginKey("custom_login:DoNotAskAgainOption"), 0) != 0);
    QspShowControl(m_hDialog, kCreateNewAccount,
                   !QspGetSettingString(LoginKey("custom_login:CreateNewAccountURL"), CLbString()).IsEmpty());
    // Help is shown when a usable local help file exists or a HelpURL is set.
    const bool haveHelpFile = !HelpFilePath(m_pHost->GetProgramFolder()).IsEmpty();
    QspShowControl(m_hDialog, kHelp,
                   haveHelpFile || !QspGetSettingString(LoginKey("custom_login:HelpURL"), CLbString()).IsEmpty());
    Refresh();
}

void CQspCustomLoginDialog::PlaceFields() {
    // Order numbers are valid when each of 1..count is held by exactly one asked field.
    uint32_t order[kFieldCount] = {};
    // Counts how often each order number 1..m_nFieldCount is used, hence one slot more than the
    // fields.
    uint32_t held[kFieldCount + 1] = {};
    bool valid = true;
    for (uint32_t f = 0; f < kFieldCount; ++f) {
        if (!m_bAsk[f]) continue;
        const int32_t number =
            QspGetSettingInt(LoginKey(kFields[f].orderKey), static_cast<int32_t>(kFields[f].defaultOrder));
        // One number out of range makes the whole set invalid, not just this field.
        if (number < 1 || static_cast<uint32_t>(number) > m_nFieldCount) {
            valid = false;
            continue;
        }
        order[f] = static_cast<uint32_t>(number);
        ++held[number];
    }
    // Example: three asked fields numbered 1, 1 and 3 leave held[2] at 0, so the set is invalid.
    for (uint32_t n = 1; n <= m_nFieldCount; ++n) valid = valid && held[n] == 1;
    // Fallback: asked fields are numbered in enum order, e.g. asked UserName and Password get 1
    // and 2.
    if (!valid) {
        uint32_t next = 1;
        for (uint32_t f = 0; f < kFieldCount; ++f) order[f] = m_bAsk[f] ? next++ : 0;
    }
    // Each row's controls take the ids of the field ordered to it; from then on controls are found
    // only by field ids.
    for (int row = 1; row <= kRowCount; ++row) {
        const vplat::HWND edit = vplat::GetDlgItem(m_hDialog, kRowEdit + row - 1);
        // Rows missing from a smaller template are skipped.
        if (edit == 0) continue;
        const vplat::HWND label = vplat::GetDlgItem(m_hDialog, kRowLabel + row - 1);
        const vplat::HWND remember = vplat::GetDlgItem(m_hDialog, kRowRemember + row - 1);
        for (uint32_t f = 0; f < kFieldCount; ++f) {
            if (order[f] != static_cast<uint32_t>(row)) continue;
            const TField& field = kFields[f];
            vplat::SetWindowLong(label, vplat::GWLP_ID, field.labelId);
            vplat::SetWindowLong(edit, vplat::GWLP_ID, field.editId);
            vplat::SetWindowLong(remember, vplat::GWLP_ID, field.rememberId);
            vplat::SetWindowText(label, field.labelText);
            vplat::SetWindowText(remember, field.rememberText);
            // Character 0 clears the mask, so only the password row keeps masked input.
            if (f != kPassword) vplat::SendMessage(edit, vplat::EM_SETPASSWORDCHAR, 0, 0);
        }
    }
}

void CQspCustomLoginDialog::Refresh() {
    if (m_hDialog == 0) return;
    // While a server answer is awaited every input is disabled.
    const bool editable = !m_bInProgress;
    for (const TField& field : kFields) {
        QspEnableControl(m_hDialog, field.editId, editable);
        QspEnableControl(m_hDialog, field.rememberId, editable);
        QspShowControl(m_hDialog, field.rememberId, !m_bHideRemember);
    }
    // IDOK is enabled here, but ApplyForceRule below may disable it again along with the box.
    for (int id : {kDoNotAskAgainBox, vplat::IDOK, kForgotPassword, kCreateNewAccount, kHelp})
        QspEnableControl(m_hDialog, id, editable);
    vplat::CheckDlgButton(m_hDialog, kDoNotAskAgainBox, m_bDoNotAskAgain ? vplat::BST_CHECKED : vplat::BST_UNCHECKED);
    for (uint32_t f = 0; f < kFieldCount; ++f) {
        if (!m_bHideRemember)
            vplat::CheckDlgButton(m_hDialog, kFields[f].rememberId,
                                  m_bRemember[f] ? vplat::BST_CHECKED : vplat::BST_UNCHECKED);
        // Only fields placed in a row have an edit under their id.
        if (vplat::GetDlgItem(m_hDialog, kFields[f].editId) != 0)
            vplat::SetDlgItemText(m_hDialog, kFields[f].editId, m_strValues[f].GetUTF8());
    }
    // Run last so it judges the texts just written into the edits.
    ApplyForceRule();
}

void CQspCustomLoginDialog::ApplyForceRule() {
    if (m_hDialog == 0) return;
    bool missing = false;
    for (const TField& field : kFields) {
        // Force settings default to true, so each placed field must be non-empty unless its
        // setting says otherwise.
        if (!QspGetSettingBool(LoginKey(field.forceKey), true)) continue;
        if (vplat::GetDlgItem(m_hDialog, field.editId) == 0) continue;
        if (vplat::GetDlgItemText(m_hDialog, field.editId).empty()) missing = true;
    }
    // OK and the do-not-ask box stay disabled while any forced field is empty or a request runs.
    const bool allow = !missing && !m_bInProgress;
    QspEnableControl(m_hDialog, vplat::IDOK, allow);
    QspEnableControl(m_hDialog, kDoNotAskAgainBox, allow);
}

void CQspCustomLoginDialog::ReadBack() {
    if (m_hDialog == 0) return;
    for (uint32_t f = 0; f < kFieldCount; ++f) {
        // A field without a row (the do-not-ask template shows two) keeps its value.
        if (vplat::GetDlgItem(m_hDialog, kFields[f].editId) == 0) continue;
        // Values are kept trimmed, and the display name is also normalised.
        m_strValues[f] = QspReadTrimmedText(m_hDialog, kFields[f].editId);
        if (f == kDisplayName) m_strValues[f] = QspNormalizeDisplayName(m_strValues[f]);
    }
    // The box's state is read only when the template has the box.
    if (vplat::GetDlgItem(m_hDialog, kDoNotAskAgainBox) != 0)
        m_bDoNotAskAgain = vplat::IsDlgButtonChecked(m_hDialog, kDoNotAskAgainBox) == vplat::BST_CHECKED;
    if (!m_bHideRemember)
        for (uint32_t f = 0; f < kFieldCount; ++f)
            if (vplat::GetDlgItem(m_hDialog, kFields[f].rememberId) != 0)
                m_bRemember[f] = vplat::IsDlgButtonChecked(m_hDialog, kFields[f].rememberId) == vplat::BST_CHECKED;
    // Writes the trimmed values back into the edits and reapplies the rules.
    Refresh();
}

void CQspCustomLoginDialog::OnCommand(uint32_t id, uint32_t code) {
    bool isEdit = false;
    // EN_CHANGE updates the OK state on every keystroke; EN_KILLFOCUS reads the value back and
    // trims it.
    for (const TField& field : kFields) isEdit = isEdit || static_cast<int>(id) == field.editId;
    if (isEdit) {
        if (code == vplat::EN_CHANGE) ApplyForceRule();
        if (code == vplat::EN_KILLFOCUS) ReadBack();
        return;
    }
    // Buttons act only on clicks.
    if (code != vplat::BN_CLICKED) return;
    switch (id) {
    case vplat::IDOK:
        Login();
        break;
    case vplat::IDCANCEL:
        // Cancel while waiting stops the wait without closing; a later ServerFailed then does
        // nothing since m_bInProgress is false.
        if (m_bInProgress) {
            m_bInProgress = false;
            *m_pWaitingForServer = false;
            ReadBack();
        } else {
            vplat::EndDialog(m_hDialog, vplat::IDCANCEL);
        }
        break;
    case kForgotPassword:
        QspOpenURLFromSetting(LoginKey("custom_login:ForgotPasswordURL"), m_pHost->GetURLOpenerHost());
        break;
    case kCreateNewAccount:
        QspOpenURLFromSetting(LoginKey("custom_login:CreateNewAccountURL"), m_pHost->GetURLOpenerHost());
        break;
    case kHelp:
        OpenHelp();
        break;
    default:
        // The password's remember box is read back at once; the other boxes are read at the next
        // ReadBack.
        if (static_cast<int>(id) == kFields[kPassword].rememberId) ReadBack();
        break;
    }
}

void CQspCustomLoginDialog::Login() {
    // A second OK while a request runs is ignored.
    if (m_bInProgress) return;
    ReadBack();
    // With a local server no request is made; OK ends the dialog and Request's AfterLogin stores
    // the fields.
    if (IsLocalServer()) {
        vplat::EndDialog(m_hDialog, vplat::IDOK);
        return;
    }
    // The wait is marked locally and in the shared flag, and inputs are disabled before server 1
    // is asked.
    m_bInProgress = true;
    *m_pWaitingForServer = true;
    m_strRefusal = CLbString();
    Refresh();
    AskServer(1);
}

void CQspCustomLoginDialog::AskServer(uint32_t server) {
    const CLbString raw = QspGetSettingString(ServerKey(server), CLbString());
    // A non-empty refusal text means the server is refused; the text is kept for the failure
    // message and the server counts as failed.
    if (!raw.IsEmpty()) {
        const CLbString refusal =
            QspCheckPasswordRequest(raw, QspExpandURLMacros(raw, 0), true, !m_strValues[kPassword].IsEmpty());
        if (!refusal.IsEmpty()) {
            m_strRefusal = refusal;
            ServerFailed(server);
            return;
        }
    }
    IQspHTTPCalls* http = m_pHost->GetHTTPCalls();
    // A missing HTTP module counts as this server failing, which moves on to the next one.
    if (http == nullptr) {
        ServerFailed(server);
        return;
    }
    // The answer comes later: a failure arrives through ServerFailed with this number, a success
    // through the answer handling.
    http->LoadCustomLoginSettings(server, m_strValues[kDisplayName].GetUTF8(), m_strValues[kUserName].GetUTF8(),
                                  m_strValues[kAuthorizationUser].GetUTF8(), m_strValues[kPassword].GetUTF8());
}

void CQspCustomLoginDialog::ServerFailed(uint32_t server) {
    // A wait the user cancelled (or a closed dialog) asks no further server.
    if (!m_bInProgress) return;
    // Example: server 1 fails and Server2 is set, so 2 is asked; the chain stops at the first
    // unset number.
    if (!QspGetSettingString(ServerKey(server + 1), CLbString()).IsEmpty()) {
        AskServer(server + 1);
        return;
    }
    // No server is left: the request is over, whatever follows.
    m_bInProgress = false;
    *m_pWaitingForServer = false;
    // The failure message is shown only when the first account is not usable, with any refusal
    // after a blank line.
    if (!m_pHost->IsFirstAccountUsable()) {
        CLbString text = QspGetSettingString(LoginKey("custom_login:FailedLoginText"), CLbString());
        if (!m_strRefusal.IsEmpty()) text += CLbString("\n\n") + m_strRefusal;
        // Owned by the dialog while it is open, else by the main window.
        QspShowAccountMessage(m_hDialog != 0 ? m_hDialog : m_pHost->GetMainWindow(), text,
                              QspGetSettingString(LoginKey("custom_login:FailedLoginCaption"), CLbString()),
                              vplat::MB_ICONERROR);
    }
    // The dialog ends with IDOK even after a failure, so Request still runs AfterLogin with the
    // entered values.
    EndWithLogin();
}

void CQspCustomLoginDialog::EndWithLogin() {
    // Does nothing once the dialog is closed.
    if (m_hDialog != 0) vplat::EndDialog(m_hDialog, vplat::IDOK);
}

// A local help file wins over HelpURL; if it fails to open, the reason is logged and HelpURL is
// not tried.
void CQspCustomLoginDialog::OpenHelp() {
    const CLbString path = HelpFilePath(m_pHost->GetProgramFolder());
    if (!path.IsEmpty()) {
        // Opened by its path: the web-address rules refuse every local file.
        std::string reason;
        if (!vplat::ShellOpenFile(path.GetUTF8(), &reason))
            QspLogLine(("the login help file is not opened: " + reason).c_str());
        return;
    }
    QspOpenURLFromSetting(LoginKey("custom_login:HelpURL"), m_pHost->GetURLOpenerHost());
}
