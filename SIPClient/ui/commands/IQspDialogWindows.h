#pragma once
// The dialogs, tips and message window as the element commands and the input dispatch drive
// them. The dialog wiring implements it; tests use a recording fake. UI thread.
#include <cstdint>

// The tips the minimise and close buttons show first (each asks once, then remembers).
enum class EQspUITip { Minimize, Exit };

class IQspDialogWindows {
public:
    virtual void RunAudioTuningWizard() = 0;
    virtual void ShowTip(EQspUITip tip) = 0;
    // The message window's own buttons; other ids are not the message window's.
    virtual void MessageWindowElementPressed(uint32_t id, uint32_t value) = 0;

protected:
    ~IQspDialogWindows() = default;
};
