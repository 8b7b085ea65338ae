#pragma once
// What the menu window asks of the root menu: the element slots every windowless element has,
// and the few display operations only the menu has. The root menu answers it through a small
// adapter; tests put a fake in its place.
#include <cstdint>

#include "SIPClient/ui/controls/IQspUIElement.h"

class IQspMenuWindowRoot : public IQspUIElement {
public:
    // A double click: runs what the row under the point stands for.
    virtual void ClickActivate(TQspPoint point) = 0;
    // Wheel delta, positive = up (120 per notch).
    virtual void OnMouseWheel(int32_t delta) = 0;
    // The menu window was activated or deactivated (WM_ACTIVATE's wParam).
    virtual void OnActivateWindow(uintptr_t state) = 0;
    // The menu window is hidden: what was typed or changed takes effect now.
    virtual void OnWindowHidden() {}
    // The UI tick and the menu window's timers, with the current time in milliseconds.
    virtual void OnTick(uint64_t now) = 0;
    // Whether OnTick has anything to do; a root that cannot tell keeps the tick running.
    virtual bool TickHasWork() const { return true; }
    // The root's share of the menu window's messages before the window handles them (the edit
    // box's colours). True with *result when the root answered the message.
    virtual bool OnMenuWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t* result) = 0;
    // The display's colours and rectangles from the skin, grown by the window's extra size.
    virtual void ApplyDisplaySkin(int32_t extraWidth, int32_t extraHeight, bool alternativeColours) = 0;
    // The window grew by (dx, dy): an open edit is committed, the layout grows and the command
    // buttons move down, then the edit box follows the selection.
    virtual void OffsetLayout(int32_t dx, int32_t dy) = 0;
};
