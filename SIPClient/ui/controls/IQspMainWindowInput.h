#pragma once
// Keyboard and mouse input of the main window for its elements. The input dispatch implements
// it; the main window calls it from its messages; tests use a recording fake. UI thread.
#include <cstdint>

#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/ui/controls/IQspUIElement.h"

class IQspMainWindowInput {
public:
    // The modifier is Shift 1 + Ctrl 2 + Alt 4.
    virtual void OnKeyDown(uint32_t key, uint32_t modifier) = 0;
    virtual void OnKeyUp(uint32_t key, uint32_t modifier) = 0;
    virtual void OnChar(uint32_t character) = 0;
    // True when an element took the press (no drag starts then).
    virtual bool OnLButtonDown(TQspPoint point) = 0;
    virtual void OnLButtonUp(TQspPoint point) = 0;
    // `shortened`: the whole of a text the window shows shortened under the pointer (empty for
    // none), the tip where no element has one.
    virtual void OnMouseMove(TQspPoint point, const CLbString& shortened) = 0;
    virtual void ShowRightMouseMenu(TQspPoint point) = 0;

protected:
    ~IQspMainWindowInput() = default;
};
