#pragma once
// The call lines' element states over the loaded skin: line keys light, flash and change their
// images on the main window. What the skin lacks is missing (every call is then skipped); the
// window-level requests (repaint, hide, focus) go back to the UI module through the callbacks.
#include <functional>

#include "SIPClient/ui/lines/IQspUIElementStateSink.h"
#include "SIPClient/ui/skin/CQspSkin.h"

class CQspSkinElementStates final : public IQspUIElementStateSink {
public:
    struct TWindowCalls {
        std::function<void()> repaint;           // the whole main window
        std::function<void()> hide;              // every window of the UI
        std::function<bool()> hasFocus;          // the main window holds the keyboard focus
        std::function<bool()> canCallMenuEntry;  // the menu in use has a callable entry selected
        std::function<bool()> callMenuEntry;     // calls it; false when there is none
    };

    CQspSkinElementStates(CQspSkin& skin, TWindowCalls calls) : m_skin(skin), m_calls(std::move(calls)) {}

    bool HasElement(int32_t id) const override;
    void SetElementFlashing(int32_t id, uint32_t intervalMs) override;
    void SetElementPressed(int32_t id, bool pressed, bool notify) override;
    bool IsElementPressed(int32_t id) const override;
    void SetElementImage(int32_t id, int32_t image) override;
    void SetElementEnabled(int32_t id, bool enabled) override;
    void SetElementVisible(int32_t id, bool visible) override;
    void SetElementToolTip(int32_t id, const CLbString& suffix) override;
    void RefreshElementToolTip(int32_t id) override;
    bool HasMeters() const override;
    void SetMeterLevel(int32_t id, uint32_t level) override;
    // The skin carries no separate incoming-call picture; the ringing line keys flash instead.
    bool HasIncomingCallImage() const override { return false; }
    void RepaintMainWindow() override;
    void HideMainWindow() override;
    bool MainWindowHasFocus() const override;
    bool ActiveMenuHasCallableEntry() const override { return m_calls.canCallMenuEntry && m_calls.canCallMenuEntry(); }
    bool DialActiveMenuEntry() override { return m_calls.callMenuEntry && m_calls.callMenuEntry(); }

private:
    CQspButton* Button(int32_t id) const { return id >= 0 ? m_skin.Button(static_cast<uint32_t>(id)) : nullptr; }

    CQspSkin& m_skin;
    TWindowCalls m_calls;
};
