#pragma once
// What the call lines change on the skinned main window: element images, presses, flashing,
// visibility, tool tips, the two meters, and repaints. The skin and the main window implement
// it over their element table; without a skin (headless) nothing is shown and every element is
// missing. Element ids are the skin's (0-63) and the meters' (102, 103).
#include <cstdint>

#include "Lb/LbUtils/CLbString.h"

class IQspUIElementStateSink {
public:
    virtual bool HasElement(int32_t id) const = 0;
    // Flashes the element at the interval; 0 stops it.
    virtual void SetElementFlashing(int32_t id, uint32_t intervalMs) = 0;
    virtual void SetElementPressed(int32_t id, bool pressed, bool notify) = 0;
    virtual bool IsElementPressed(int32_t id) const = 0;
    // 0 the first image, 1 the second, 2 the third.
    virtual void SetElementImage(int32_t id, int32_t image) = 0;
    virtual void SetElementEnabled(int32_t id, bool enabled) = 0;
    virtual void SetElementVisible(int32_t id, bool visible) = 0;
    // The element's configured tool tip followed by `suffix`; an empty suffix restores it.
    virtual void SetElementToolTip(int32_t id, const CLbString& suffix) = 0;
    // Re-reads a tool tip that depends on state (redial, ignore, voice mail).
    virtual void RefreshElementToolTip(int32_t id) = 0;
    // True when both meters exist.
    virtual bool HasMeters() const = 0;
    virtual void SetMeterLevel(int32_t id, uint32_t level) = 0;
    // The skin's image blinked for a ringing line.
    virtual bool HasIncomingCallImage() const = 0;
    virtual void RepaintMainWindow() = 0;
    virtual void HideMainWindow() = 0;
    virtual bool MainWindowHasFocus() const = 0;
    // The active menu's callable entry (a number picked in a list), offered to the dial button.
    virtual bool ActiveMenuHasCallableEntry() const = 0;
    // Dials that entry; false when there is none.
    virtual bool DialActiveMenuEntry() = 0;

protected:
    ~IQspUIElementStateSink() = default;
};

// Without a skin: no element exists, nothing is shown.
class CQspNoElementStates final : public IQspUIElementStateSink {
public:
    bool HasElement(int32_t) const override { return false; }
    void SetElementFlashing(int32_t, uint32_t) override {}
    void SetElementPressed(int32_t, bool, bool) override {}
    bool IsElementPressed(int32_t) const override { return false; }
    void SetElementImage(int32_t, int32_t) override {}
    void SetElementEnabled(int32_t, bool) override {}
    void SetElementVisible(int32_t, bool) override {}
    void SetElementToolTip(int32_t, const CLbString&) override {}
    void RefreshElementToolTip(int32_t) override {}
    bool HasMeters() const override { return false; }
    void SetMeterLevel(int32_t, uint32_t) override {}
    bool HasIncomingCallImage() const override { return false; }
    void RepaintMainWindow() override {}
    void HideMainWindow() override {}
    bool MainWindowHasFocus() const override { return false; }
    bool ActiveMenuHasCallableEntry() const override { return false; }
    bool DialActiveMenuEntry() override { return false; }
};
