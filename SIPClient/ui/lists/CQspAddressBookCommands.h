#pragma once
// The menu's "import" and "export" commands for the phone book: the import options dialog
// (dialog 374), the system's file dialogs, reading and writing the CSV file. A failed export is
// told to the user and leaves an earlier file as it was.
//
// Threads: the UI module's thread only; the dialogs run modally there.
#include <cstdint>

#include "SIPClient/ui/lists/QspAddressBookFile.h"
#include "SIPClient/ui/window/QspWindowDispatch.h"

class CQspCallLists;
class IQspAddressBookHost;

// Control ids of the import options dialog.
enum : int {
    kQspImportFirstLastRadio = 1050,
    kQspImportLastFirstRadio = 1051,
    kQspImportPrefixEdit = 1052,
    kQspImportPostfixEdit = 1053,
};

class CQspAddressBookCommands : public IQspWindowObject {
public:
    // The largest address book file an import reads: a file picked by mistake (a disk image, a
    // log) is refused instead of read whole into memory.
    static constexpr uint32_t kMaxImportBytes = 16u * 1024u * 1024u;

    // `lists` holds the phone book; both must outlive this object.
    CQspAddressBookCommands(IQspAddressBookHost* host, CQspCallLists* lists);

    // Reads the stored import options (at the UI's settings load).
    void LoadImportOptions();
    const TQspImportOptions& GetImportOptions() const { return m_options; }

    // The "import" command: options dialog, file choice, then every entry of the file joins the
    // phone book; numbers the file gives no account get proxyId. Nothing before the menu loaded.
    void ImportAddressBook(uint32_t proxyId);
    // The "export" command: file choice, then the phone book written to it.
    void ExportAddressBook();
    // Runs the options dialog; true when the user confirmed with OK (the options are then
    // stored). False at once when it may not be shown.
    bool ShowImportOptionsDialog();

    // The dialog's messages, through QspDialogDispatch.
    intptr_t OnWindowMessage(uint32_t kind, TQspWindowMessage& message) override;
    void AddWindowReference() override { ++m_windowReferences; }
    void ReleaseWindowReference() override { --m_windowReferences; }

private:
    void ShowOptions(vplat::HWND dialog);
    void ReadOptions(vplat::HWND dialog);

    IQspAddressBookHost* m_host;
    CQspCallLists* m_lists;
    TQspImportOptions m_options;
    // What the open dialog shows; it becomes the options only with OK.
    TQspImportOptions m_edited;
    vplat::HWND m_dialog = 0;
    int m_windowReferences = 0;
};

// The dialog procedure of the import options dialog.
intptr_t QspImportOptionsDialogProc(vplat::HWND dialog, uint32_t message, uintptr_t wParam, intptr_t lParam);
