#pragma once
// The tool-tip control: a "tooltips_class32" window, owned by the window whose tools it serves.
// Tools are added with TTM_ADDTOOLW (with TTF_IDISHWND the tool is the window named by uId, all of
// it); the control watches the pointer messages its tools get (what TTF_SUBCLASS asks for) and,
// once the pointer has rested on a tool for the initial delay, shows the tool's text in a small
// topmost window below the cursor that never takes activation; it goes when the pointer moves to
// another window, a button is pressed, the auto-pop delay passes or the control is deactivated
// (TTM_ACTIVATE false). TTM_UPDATETIPTEXTW changes a tool's text, the shown tip included;
// TTM_SETDELAYTIME sets the initial and auto-pop delays; TTM_SETMAXTIPWIDTH (lParam: pixels, -1 for
// none, the default) makes a text wider than that wrap at its spaces onto further lines (a single
// word wider still keeps its line) and answers the width set before. Texts are UTF-8.
#include <cstdint>

#include "platform/PlatformTypes.h"
#include "platform/Win32Values.h"

namespace vplat {

constexpr const char* TOOLTIPS_CLASS = "tooltips_class32";

struct TOOLINFO {
    uint32_t cbSize = sizeof(TOOLINFO);
    uint32_t uFlags = 0;  // TTF_*
    HWND hwnd = 0;        // the window that holds the tool
    uintptr_t uId = 0;    // the tool's id; the tool's window with TTF_IDISHWND
    RECT rect;            // the tool's area in hwnd's client (without TTF_IDISHWND)
    void* hinst = nullptr;
    const char* lpszText = nullptr;
};

// Registers the class (once); true when it is registered.
bool RegisterToolTipClass();

}  // namespace vplat
