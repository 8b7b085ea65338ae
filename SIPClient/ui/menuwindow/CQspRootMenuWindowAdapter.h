#pragma once
// The root menu as the menu window sees it: every call goes to the root unchanged, apart from
// unpacking WM_ACTIVATE's state and reading the display skin for the window's extra size.
#include "SIPClient/ui/menu/CQspRootMenu2.h"
#include "SIPClient/ui/menuwindow/IQspMenuWindowRoot.h"

class CQspRootMenuWindowAdapter : public IQspMenuWindowRoot {
public:
    // The root is not owned and must outlive the adapter's use by the window.
    explicit CQspRootMenuWindowAdapter(CQspRootMenu2* root) : m_root(root) {}

    void OnMouseMove(TQspPoint point) override { m_root->OnMouseMove(point); }
    bool OnLButtonDown(TQspPoint point) override { return m_root->OnLButtonDown(point); }
    bool OnLButtonUp(TQspPoint point) override { return m_root->OnLButtonUp(point); }
    bool OnKeyDown(uint32_t key, uint32_t modifier) override { return m_root->OnKeyDown(key, modifier); }
    bool OnKeyUp(uint32_t key, uint32_t modifier) override { return m_root->OnKeyUp(key, modifier); }
    bool OnChar(uint32_t character) override { return m_root->OnChar(character); }
    void Paint(vplat::HDC target, vplat::HDC memory) override { m_root->Paint(target, memory); }
    void OnTimer() override { m_root->OnTimer(); }
    CLbString GetToolTip(TQspPoint point) override { return m_root->GetToolTip(point); }

    void ClickActivate(TQspPoint point) override { m_root->ClickActivate(point); }
    void OnMouseWheel(int32_t delta) override { m_root->OnMouseWheel(delta); }
    // The low word is the activation state; the high word is non-zero when the window is minimised.
    void OnActivateWindow(uintptr_t state) override {
        m_root->OnActivateWindow(state & 0xFFFFu, ((state >> 16) & 0xFFFFu) != 0);
    }
    void OnWindowHidden() override { m_root->CommitChanges(); }
    void OnTick(uint64_t now) override { m_root->OnTick(now); }
    bool TickHasWork() const override { return m_root->TickHasWork(); }
    bool OnMenuWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t* result) override {
        return m_root->OnWindowMessage(message, wParam, lParam, result);
    }
    void ApplyDisplaySkin(int32_t extraWidth, int32_t extraHeight, bool alternativeColours) override;
    void OffsetLayout(int32_t dx, int32_t dy) override;

private:
    CQspRootMenu2* m_root;
};
