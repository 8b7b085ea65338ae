#pragma once
// The menu and diagnostics windows as the element commands and the input dispatch drive them.
// The menu wiring implements it; tests use a recording fake. UI thread.
#include <cstdint>

class IQspMenuWindows {
public:
    virtual void ShowMenuWindow(bool show) = 0;
    // Opens the root menu at its top, or at its phone book item.
    virtual void OpenRootMenu(bool atPhoneBook) = 0;
    // Commits the text of the menu's in-place edit control.
    virtual void CommitMenuEdit() = 0;
    // Reloads the values the menu items show (after a setting changed); false when no menu is loaded.
    virtual bool ReloadMenuValues() = 0;
    // The menu window's own buttons; other ids are not the menu window's.
    virtual void MenuWindowElementPressed(uint32_t id, uint32_t value) = 0;
    // The menu's key handling, for keys the handset or menu send to it.
    virtual void MenuKeyDown(uint32_t key, uint32_t flags) = 0;
    virtual void MenuKeyUp(uint32_t key, uint32_t flags) = 0;
    virtual bool IsDiagnosticsAvailable() const = 0;
    virtual bool IsDiagnosticsShown() const = 0;
    // Shown when hidden, hidden when shown.
    virtual void ToggleDiagnostics() = 0;

protected:
    ~IQspMenuWindows() = default;
};
