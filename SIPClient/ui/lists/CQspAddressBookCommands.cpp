/*
 * Runs the phone book's import and export menu commands. Import goes through four steps in order:
 * the options dialog (edited on the copy `m_edited`, kept only on OK), the open-file dialog,
 * reading and parsing the file with those options, and a message box with the count. Export goes
 * through the save-file dialog, writes the built text, and reports either the count or a failure.
 * Every dialog and message box runs inside a `CWhileModal`, which keeps the host's modal flag set
 * for as long as it is open. The options dialog's messages reach `OnWindowMessage` through
 * `QspImportOptionsDialogProc` and `QspDialogDispatch`.
 */
#include "SIPClient/ui/lists/CQspAddressBookCommands.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "Lb/LbUtils/LbFileFuncs.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/settings/QspResources.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/ui/helpers/QspDialogTexts.h"
#include "SIPClient/ui/lists/CQspCallLists.h"
#include "SIPClient/ui/lists/IQspAddressBookHost.h"
#include "platform/Win32Values.h"
#include "platform/Window.h"
#include "platform/gui/dialog/Dialog.h"
#include "platform/gui/dialog/FileDialog.h"
#include "platform/gui/dialog/MessageBox.h"

namespace {

// Pairs of description and pattern, each ended by a NUL; the literal's own terminator supplies the
// final empty entry that ends the list.
constexpr const char* kFilter = "Comma Separated Values (*.csv)\0*.csv\0All files (*.*)\0*.*\0";
// Used both as the size of the name buffer and as `nMaxFile`, so the dialog's limit matches the
// buffer.
constexpr uint32_t kFileNameChars = 780;
constexpr const char* kTrimmed = " \n\t";

// The file dialogs start in the home folder, not wherever the program was started from.
std::string HomeFolder() {
    // An unset HOME gives an empty string, which the callers turn into a null initial folder so
    // the dialog falls back to its own default.
    const char* home = std::getenv("HOME");
    return home != nullptr ? std::string(home) : std::string();
}

// The main window waits on a dialog, file dialog or message box of the phone book's: it is not
// brought forward over it, nor does it take the keys typed into it (an Enter meant for an OK).
class CWhileModal {
public:
    // A null host is allowed; the flag is then simply not touched.
    explicit CWhileModal(IQspAddressBookHost* host) : m_host(host) {
        if (m_host != nullptr) m_host->SetModalDialogOpen(true);
    }
    ~CWhileModal() {
        if (m_host != nullptr) m_host->SetModalDialogOpen(false);
    }
    // Copying would clear the flag twice, so copies are refused.
    CWhileModal(const CWhileModal&) = delete;
    CWhileModal& operator=(const CWhileModal&) = delete;

private:
    IQspAddressBookHost* m_host;
};

void Tell(IQspAddressBookHost* host, vplat::HWND owner, const char* text, const char* caption, uint32_t type) {
    const CWhileModal modal(host);
    vplat::MessageBox(owner, text, caption, type);
}

// "Imported 3 entries from /home/alice/book.csv." and the like, after an import or export.
void TellCount(IQspAddressBookHost* host, vplat::HWND owner, const char* caption, const char* verb, size_t count,
               const char* preposition, const char* path, const char* why = "") {
    // With count 1, preposition "from" and path /data/book.csv, this gives "Imported 1 entry from
    // /data/book.csv."; any other count, 0 included, says "entries".
    std::string text = std::string(verb) + " " + std::to_string(count) + (count == 1 ? " entry " : " entries ") +
                       preposition + " " + path + ".";
    // The reason goes on its own second line, and only when one is given; the default is empty.
    if (*why != '\0') text += std::string("\n") + why;
    Tell(host, owner, text.c_str(), caption, vplat::MB_OK | vplat::MB_ICONINFORMATION);
}

// The dialog's texts come from its section of the settings, keyed by the template's texts.
class CDialogTexts : public IQspDialogTextTarget {
public:
    explicit CDialogTexts(vplat::HWND dialog) : m_dialog(dialog) {}
    void SetCaption(const CLbString& text) override { vplat::SetWindowText(m_dialog, text.GetUTF8()); }
    // Returns false when the template has no control with that id, so the caller knows there is no
    // text to look up.
    bool GetControlText(uint32_t id, CLbString* text) override {
        const vplat::HWND control = vplat::GetDlgItem(m_dialog, static_cast<int>(id));
        if (control == 0) return false;
        *text = vplat::GetWindowText(control).c_str();
        return true;
    }
    void SetControlText(uint32_t id, const CLbString& text) override {
        vplat::SetDlgItemText(m_dialog, static_cast<int>(id), text.GetUTF8());
    }

private:
    vplat::HWND m_dialog;
};

bool ChooseFile(IQspAddressBookHost* host, vplat::OPENFILENAME* ofn, bool save) {
    const CWhileModal modal(host);
    return save ? vplat::GetSaveFileName(ofn) : vplat::GetOpenFileName(ofn);
}

// Edits are always read with the characters of `kTrimmed` removed, so stray spaces or line breaks
// around a prefix are not stored.
CLbString EditText(vplat::HWND dialog, int id) {
    CLbString text(vplat::GetDlgItemText(dialog, id).c_str());
    text.Trim(kTrimmed);
    return text;
}

}  // namespace

// The dialog kind passed along lets `OnWindowMessage` ignore the messages of any other dialog.
intptr_t QspImportOptionsDialogProc(vplat::HWND dialog, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    return QspDialogDispatch(dialog, message, wParam, lParam, kQspDialogImportOptions);
}

CQspAddressBookCommands::CQspAddressBookCommands(IQspAddressBookHost* host, CQspCallLists* lists)
    : m_host(host), m_lists(lists) {}

void CQspAddressBookCommands::LoadImportOptions() { m_options = QspLoadImportOptions(); }

bool CQspAddressBookCommands::ShowImportOptionsDialog() {
    // A setting of 0 hides the dialog, and because the import stops when this returns false, it
    // also turns the import command off.
    if (m_host == nullptr || !m_host->CanShowModalDialog()) return false;
    if (QspGetSettingInt("settings:AllowImportOptionsDialog", 1) == 0) return false;
    // The template is one of the program's own resources.
    const unsigned char* bytes = nullptr;
    size_t size = 0;
    vplat::DialogTemplate dialog;
    if (!QspFindResource("DIALOG", kQspDialogImportOptions, &bytes, &size) ||
        !vplat::ParseDialogTemplate(std::string_view(reinterpret_cast<const char*>(bytes), size), &dialog))
        return false;
    // Editing a copy means Cancel, or closing the dialog, leaves `m_options` exactly as it was.
    m_edited = m_options;
    intptr_t result = 0;
    {
        const CWhileModal modal(m_host);
        // The object is passed as an `IQspWindowObject*` so the dispatcher reads back the base
        // pointer it expects; the block closes so the modal flag is cleared before the result is
        // acted on.
        result = vplat::DialogBoxIndirectParam(dialog, m_host->GetOwnerWindow(), &QspImportOptionsDialogProc,
                                               reinterpret_cast<intptr_t>(static_cast<IQspWindowObject*>(this)));
    }
    if (result != vplat::IDOK) return false;
    m_options = m_edited;
    m_options.prefix.Trim(kTrimmed);
    m_options.postfix.Trim(kTrimmed);
    QspSaveImportOptions(m_options);
    return true;
}

intptr_t CQspAddressBookCommands::OnWindowMessage(uint32_t kind, TQspWindowMessage& message) {
    if (kind != kQspDialogImportOptions) return 0;
    const vplat::HWND dialog = message.window;
    switch (message.message) {
    // Returning 1 here lets the dialog set its default focus, as a dialog procedure does for this
    // message.
    case vplat::WM_INITDIALOG: {
        CDialogTexts texts(dialog);
        QspApplyDialogTexts(&texts, "import_options_dialog");
        m_dialog = dialog;
        ShowOptions(dialog);
        return 1;
    }
    case vplat::WM_COMMAND: {
        const int id = static_cast<int>(vplat::LOWORD(message.wParam));
        const uint32_t code = vplat::HIWORD(message.wParam);
        // Edits are read when they lose focus and radio buttons when clicked, so the shown text
        // stays trimmed while the dialog is open.
        const bool editLeft =
            (id == kQspImportPrefixEdit || id == kQspImportPostfixEdit) && code == vplat::EN_KILLFOCUS;
        const bool radio =
            (id == kQspImportFirstLastRadio || id == kQspImportLastFirstRadio) && code == vplat::BN_CLICKED;
        // OK is read as well, since the edit that still has the focus sends no focus-loss notice
        // before the dialog ends.
        if (editLeft || radio || id == vplat::IDOK) {
            ReadOptions(dialog);
            ShowOptions(dialog);
        }
        if (id == vplat::IDOK) {
            vplat::EndDialog(dialog, vplat::IDOK);
            return 1;
        }
        if (id == vplat::IDCANCEL) {
            vplat::EndDialog(dialog, vplat::IDCANCEL);
            return 1;
        }
        // Returns 1 only for the notifications handled above; everything else returns 0 and gets
        // default handling.
        return editLeft || radio ? 1 : 0;
    }
    // Clearing the handle on destroy keeps `m_dialog` from pointing at a closed window.
    case vplat::WM_DESTROY:
        m_dialog = 0;
        return 0;
    default:
        return 0;
    }
}

// A name order that matches neither value leaves both radio buttons unchecked.
void CQspAddressBookCommands::ShowOptions(vplat::HWND dialog) {
    vplat::CheckDlgButton(dialog, kQspImportFirstLastRadio,
                          m_edited.nameOrder == kQspNameOrderFirstLast ? vplat::BST_CHECKED : vplat::BST_UNCHECKED);
    vplat::CheckDlgButton(dialog, kQspImportLastFirstRadio,
                          m_edited.nameOrder == kQspNameOrderLastFirst ? vplat::BST_CHECKED : vplat::BST_UNCHECKED);
    // Rewriting an unchanged edit would move its caret; only a trimmed text is put back.
    if (vplat::GetDlgItemText(dialog, kQspImportPrefixEdit) != m_edited.prefix.GetUTF8())
        vplat::SetDlgItemText(dialog, kQspImportPrefixEdit, m_edited.prefix.GetUTF8());
    if (vplat::GetDlgItemText(dialog, kQspImportPostfixEdit) != m_edited.postfix.GetUTF8())
        vplat::SetDlgItemText(dialog, kQspImportPostfixEdit, m_edited.postfix.GetUTF8());
}

void CQspAddressBookCommands::ReadOptions(vplat::HWND dialog) {
    m_edited.prefix = EditText(dialog, kQspImportPrefixEdit);
    m_edited.postfix = EditText(dialog, kQspImportPostfixEdit);
    // Anything other than a checked "last, first" button, including both buttons unchecked, reads
    // back as "first last".
    m_edited.nameOrder = vplat::IsDlgButtonChecked(dialog, kQspImportLastFirstRadio) == vplat::BST_CHECKED
                             ? kQspNameOrderLastFirst
                             : kQspNameOrderFirstLast;
}

void CQspAddressBookCommands::ImportAddressBook(uint32_t proxyId) {
    if (m_lists == nullptr || !m_lists->IsAttached()) return;
    if (!ShowImportOptionsDialog()) return;
    char name[kFileNameChars] = {};
    vplat::OPENFILENAME ofn;
    // `m_host` cannot be null here, because the options dialog above returns false for a null
    // host.
    ofn.hwndOwner = m_host->GetOwnerWindow();
    ofn.lpstrFilter = kFilter;
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = name;
    ofn.nMaxFile = kFileNameChars;
    const std::string home = HomeFolder();
    ofn.lpstrInitialDir = home.empty() ? nullptr : home.c_str();
    ofn.Flags = vplat::OFN_HIDEREADONLY | vplat::OFN_NOCHANGEDIR | vplat::OFN_PATHMUSTEXIST | vplat::OFN_FILEMUSTEXIST |
                vplat::OFN_LONGNAMES;
    // An empty name is treated as a cancel.
    if (!ChooseFile(m_host, &ofn, false) || name[0] == '\0') return;
    unsigned char* data = nullptr;
    uint32_t size = 0;
    // A file that cannot be read is left alone without a word, as nothing changed.
    if (!LbReadFile(name, &data, &size, CQspAddressBookCommands::kMaxImportBytes) || data == nullptr) return;
    size_t count = 0;
    // Each parsed entry is added to the phone book at once and counted; the returned column
    // information is used only when nothing was added.
    const TQspAddressBookColumns columns = QspParseAddressBookText(
        reinterpret_cast<const char*>(data), size, proxyId, m_options, [this, &count](const TQspPhoneBookEntry& entry) {
            m_lists->AddPhoneBookEntry(entry);
            ++count;
        });
    // The buffer is freed only after parsing has finished with it.
    LbHeapFree(&data);
    // Nothing imported from columns the import does not read: say which it reads.
    const CLbString problem = count == 0 ? QspAddressBookColumnsProblem(columns) : CLbString();
    TellCount(m_host, ofn.hwndOwner, "Import", "Imported", count, "from", name, problem.GetUTF8());
}

void CQspAddressBookCommands::ExportAddressBook() {
    if (m_lists == nullptr || !m_lists->IsAttached()) return;
    char name[kFileNameChars] = {};
    vplat::OPENFILENAME ofn;
    // Unlike import, export does not go through the options dialog, so the host may be null here
    // and the dialogs get no owner.
    ofn.hwndOwner = m_host != nullptr ? m_host->GetOwnerWindow() : 0;
    ofn.lpstrFilter = kFilter;
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = name;
    ofn.nMaxFile = kFileNameChars;
    // The default extension adds ".csv" when the chosen name has none.
    ofn.lpstrDefExt = "csv";
    const std::string home = HomeFolder();
    ofn.lpstrInitialDir = home.empty() ? nullptr : home.c_str();
    ofn.Flags = vplat::OFN_HIDEREADONLY | vplat::OFN_NOCHANGEDIR | vplat::OFN_PATHMUSTEXIST | vplat::OFN_CREATEPROMPT |
                vplat::OFN_LONGNAMES;
    if (!ChooseFile(m_host, &ofn, true) || name[0] == '\0') return;
    const CLbString path = QspAddressBookExportPath(name);
    const std::vector<TQspPhoneBookEntry> entries = m_lists->GetPhoneBookEntries();
    const CLbString text = QspBuildAddressBookText(entries);
    // On a failed write, the error box is shown and no count follows.
    if (!QspWriteAddressBookFile(path.GetUTF8(), text)) {
        Tell(m_host, ofn.hwndOwner, kQspExportFailureText, kQspExportFailureCaption,
             vplat::MB_OK | vplat::MB_ICONERROR);
        return;
    }
    size_t written = 0;
    // The count in the message leaves out entries marked `noStore`.
    for (const TQspPhoneBookEntry& entry : entries) written += entry.noStore ? 0 : 1;
    TellCount(m_host, ofn.hwndOwner, "Export", "Exported", written, "to", path.GetUTF8());
}
