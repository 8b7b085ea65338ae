/*
 * Helpers the dialog tests share. Then wraps each step in a heap function and posts it to a hidden
 * script window, whose procedure runs and frees it when the modal loop dispatches it, so steps run
 * in order with the input delivered through the null display. RecorderProc stores its Recorder in
 * DWLP_USER at WM_INITDIALOG and uses it for every later message. SetUp attaches the display and
 * makes the script window; TearDown destroys it, releases held modifiers and drains the queue.
 */
#include "DialogTestSupport.h"

#include <memory>

#include "platform/gui/dialog/Controls.h"
#include "platform/gui/dialog/SampleDialog.h"

namespace dialogtest {

namespace {

HWND g_script = 0;

intptr_t ScriptProc(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (msg == WM_APP) {
        // unique_ptr takes back the function Then allocated, freeing it once the step has run.
        std::unique_ptr<std::function<void()>> step(reinterpret_cast<std::function<void()>*>(lParam));
        (*step)();
        return 0;
    }
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

}  // namespace

const char* const kSampleDialog = dialogsample::kSampleDialog;

void Then(std::function<void()> step) {
    PostMessage(g_script, WM_APP, 0, reinterpret_cast<intptr_t>(new std::function<void()>(std::move(step))));
}

void Key(HWND dlg, uint32_t vk, uint32_t ch) {
    DeliverKey(dlg, vk, true);
    if (ch) DeliverChar(dlg, ch);
    DeliverKey(dlg, vk, false);
}

void Keys(HWND dlg, const std::string& text) {
    for (char c : text) {
        // Lower-case letters map to their upper-case virtual-key codes ('b' becomes 'B'), while
        // the character keeps its case.
        const auto up = static_cast<uint32_t>(c >= 'a' && c <= 'z' ? c - 32 : c);
        Key(dlg, up, static_cast<uint32_t>(static_cast<unsigned char>(c)));
    }
}

void Modifier(HWND dlg, uint32_t vk, bool down) { DeliverKey(dlg, vk, down); }

POINT CentreInRoot(HWND control) {
    const RECT r = ControlRectInRoot(control);
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

void ClickControl(HWND control, int32_t dx, int32_t dy) {
    const RECT r = ControlRectInRoot(control);
    const int32_t x = dx < 0 ? (r.left + r.right) / 2 : r.left + dx;
    const int32_t y = dy < 0 ? (r.top + r.bottom) / 2 : r.top + dy;
    static uint32_t time = 0;
    time += 1000;  // never a double-click
    NullDisplay::Click(RootWindowOf(control), x, y, time);
}

std::vector<std::pair<int, uint32_t>> Recorder::Commands() const {
    std::vector<std::pair<int, uint32_t>> out;
    for (const Heard& h : heard)
        if (h.msg == WM_COMMAND) out.push_back({static_cast<int>(LOWORD(h.wParam)), HIWORD(h.wParam)});
    return out;
}

intptr_t RecorderProc(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    auto* rec = reinterpret_cast<Recorder*>(GetWindowLong(hwnd, DWLP_USER));
    if (msg == WM_INITDIALOG) {
        rec = reinterpret_cast<Recorder*>(lParam);
        SetWindowLong(hwnd, DWLP_USER, lParam);
        if (rec->onInit) rec->onInit(hwnd);
        return 1;
    }
    // Messages that arrive with no Recorder stored return 0, unhandled.
    if (!rec) return 0;
    if (rec->extra) {
        // A nonzero answer from extra ends handling; zero lets the message be recorded as usual.
        if (intptr_t r = rec->extra(hwnd, msg, wParam, lParam)) return r;
    }
    switch (msg) {
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_HSCROLL:
    case WM_DRAWITEM:
        rec->heard.push_back({msg, wParam, lParam});
        break;
    default:
        return 0;
    }
    // A click whose id is in endOn ends the dialog with that id, so by default OK and Cancel end
    // it with IDOK or IDCANCEL.
    if (msg == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
        for (int id : rec->endOn)
            if (id == LOWORD(wParam)) {
                EndDialog(hwnd, id);
                return 1;
            }
    }
    // WM_DRAWITEM is answered 1; the other recorded messages return 0.
    return msg == WM_DRAWITEM ? 1 : 0;
}

void DialogTest::SetUp() {
    ASSERT_TRUE(AttachDisplay(&m_display));
    RegisterClass("DialogTestScript", ScriptProc);
    g_script = CreateWindow("DialogTestScript", "");
    ASSERT_NE(g_script, 0u);
}

void DialogTest::TearDown() {
    DestroyWindow(g_script);
    g_script = 0;
    DetachDisplay();
    // Leave no key held for the next test.
    for (uint32_t vk : {VK_SHIFT, VK_LSHIFT, VK_CONTROL, VK_LCONTROL, VK_MENU})
        if (GetKeyState(vk) & 0x8000) SetKeyDown(vk, false);
    MSG m;
    // Messages still queued are removed so none reach the next test.
    while (PeekMessage(&m, 0, 0, true)) {}
}

intptr_t DialogTest::Run(const std::string& text, Recorder* recorder, HWND owner) {
    DialogTemplate t;
    std::string error;
    EXPECT_TRUE(ParseDialogTemplate(text, &t, &error)) << error;
    // The Recorder pointer travels as the init parameter and reaches RecorderProc as
    // WM_INITDIALOG's lParam.
    return DialogBoxIndirectParam(t, owner, RecorderProc, reinterpret_cast<intptr_t>(recorder));
}

}  // namespace dialogtest
