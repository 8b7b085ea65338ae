#pragma once
// What the dialog tests share: the null display attached for the test, a script of steps that
// run inside a modal loop (each step posted to a helper window, so it runs in order with the input
// it delivers), and the record of what a dialog procedure heard.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/Window.h"
#include "platform/gui/dialog/Dialog.h"
#include "platform/gui/null/NullDisplay.h"
#include "platform/gui/window/Input.h"

namespace dialogtest {

using namespace vplat;

// Runs `step` on the test thread when the loop reaches it (after everything posted before).
void Then(std::function<void()> step);
// Types a key into the focus window (down, its character, up).
void Key(HWND dlg, uint32_t vk, uint32_t ch = 0);
void Keys(HWND dlg, const std::string& text);
// Holds a modifier for the keys delivered until it is released.
void Modifier(HWND dlg, uint32_t vk, bool down);
// A left click at a control's centre (or at an offset within it), as the display delivers it to the
// top-level window.
void ClickControl(HWND control, int32_t dx = -1, int32_t dy = -1);
POINT CentreInRoot(HWND control);

struct Heard {
    uint32_t msg;
    uintptr_t wParam;
    intptr_t lParam;
};

// A dialog procedure that records WM_COMMAND, WM_NOTIFY, WM_HSCROLL and WM_DRAWITEM, ends the
// dialog on IDOK / IDCANCEL (and any id in `endOn`) with the id, and runs `onInit` at
// WM_INITDIALOG.
struct Recorder {
    std::vector<Heard> heard;
    std::function<void(HWND)> onInit;
    std::function<intptr_t(HWND, uint32_t, uintptr_t, intptr_t)> extra;  // answered first when set
    std::vector<int> endOn{IDOK, IDCANCEL};
    std::vector<std::pair<int, uint32_t>> Commands() const;  // (id, code) of each WM_COMMAND
};
intptr_t RecorderProc(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam);

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Runs the template text modally with a Recorder; returns the result.
    intptr_t Run(const std::string& text, Recorder* recorder, HWND owner = 0);
    NullDisplay m_display;
};

// The sample dialog with one control of every kind (ids in the test files).
extern const char* const kSampleDialog;

}  // namespace dialogtest
