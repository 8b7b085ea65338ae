#pragma once
// The diagnostics window: a plain top-level window with one read-only multi-line edit showing
// the log that every module writes through the UI's diagnostics notice. The log is kept in
// memory whether or not the window shows, trimmed to its last part when it grows too long (the
// cut never splits a UTF-8 character), and the window's "Log" menu stops and restarts the
// updates, clears the log or hides the window. Closing only hides it; its place and size are
// remembered in the settings.
//
// Threads: the UI module's thread only.
#include <cstdint>

#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/ui/window/QspWindowDispatch.h"
#include "platform/PlatformTypes.h"
#include "platform/gui/text/Font.h"

class IQspDiagnosticsHost;

// Commands of the window's "Log" menu.
enum : uint32_t {
    kQspDiagnosticsToggleUpdates = 40006,
    kQspDiagnosticsClear = 40007,
    kQspDiagnosticsClose = 40008,
};

constexpr const char* kQspDiagnosticsWindowClass = "DIAGNOSTICQspSIPClientWndProcClass";

class CQspDiagnosticsWindow : public IQspWindowObject {
public:
    explicit CQspDiagnosticsWindow(IQspDiagnosticsHost* host);
    ~CQspDiagnosticsWindow();
    CQspDiagnosticsWindow(const CQspDiagnosticsWindow&) = delete;
    CQspDiagnosticsWindow& operator=(const CQspDiagnosticsWindow&) = delete;

    // At the UI's settings load: whether the window is allowed, the trim limits, the stored
    // place, and the log restarted with its header.
    void LoadSettings();
    // The trim limits alone (a settings reload keeps the log).
    void LoadTrimSettings();
    // Makes the window, hidden, with its edit, menu and font. False when it cannot be made (the
    // log is still collected).
    bool Create();
    // Destroys the window and unregisters its class (at UI shutdown).
    void Destroy();

    // A text from a module, appended as given (callers end their own lines).
    void AddText(const char* text);
    // Shows or hides the window (the diagnostics button, the menu command, F9).
    void Toggle();
    // Empties the log.
    void Clear();
    // Stops or restarts the updates, with a line in the log saying so.
    void ToggleUpdates();

    bool IsAllowed() const { return m_allowed; }
    bool IsVisible() const { return m_visible; }
    bool AreUpdatesEnabled() const { return m_updatesEnabled; }
    const CLbString& GetText() const { return m_text; }
    // Counts the changes of the text, so a reader copies it only when it changed.
    uint32_t GetTextRevision() const { return m_textRevision; }
    vplat::HWND GetWindow() const { return m_window; }
    vplat::HWND GetEdit() const { return m_edit; }

    intptr_t OnWindowMessage(uint32_t kind, TQspWindowMessage& message) override;
    void AddWindowReference() override { ++m_windowReferences; }
    void ReleaseWindowReference() override { --m_windowReferences; }

private:
    void ShowLog(bool scrollToEnd);
    void UpdateMenuText();
    void SaveRect();
    void LayoutEdit();
    void Paint();

    IQspDiagnosticsHost* m_host;
    vplat::HWND m_window = 0;
    vplat::HWND m_edit = 0;
    vplat::HFONT m_font = nullptr;
    bool m_classRegistered = false;
    int32_t m_x = 0, m_y = 0, m_width = 0, m_height = 0;
    bool m_allowed = true;
    bool m_visible = false;
    bool m_updatesEnabled = true;
    CLbString m_text;
    uint32_t m_textRevision = 0;
    uint32_t m_trimAt = 50000;
    uint32_t m_lengthAfterTrim = 10000;
    int m_windowReferences = 0;
};

// The log after an append: when longer than trimAt bytes, only its last lengthAfterTrim bytes,
// less the tail of a character the cut would split.
CLbString QspTrimDiagnosticsText(const CLbString& text, uint32_t trimAt, uint32_t lengthAfterTrim);

// The first lines of every log: a notice and the program's release.
CLbString QspDiagnosticsHeaderText();

// The window procedure of the diagnostics window class.
intptr_t QspDiagnosticsWindowProc(vplat::HWND window, uint32_t message, uintptr_t wParam, intptr_t lParam);
