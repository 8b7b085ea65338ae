// Message boxes: their buttons, default button and the keys, run modally like any dialog.
#include <cstdlib>

#include "DialogTestSupport.h"
#include "platform/gui/dialog/MessageBox.h"
#include "platform/gui/gfx/PngWriter.h"
#include "platform/gui/window/Paint.h"

namespace dialogtest {
namespace {

using MessageBoxTest = DialogTest;

TEST_F(MessageBoxTest, ButtonsAndKeysGiveTheirResult) {
    struct Case {
        const char* name;
        uint32_t type;
        std::function<void(HWND)> act;
        int result;
    };
    // With MB_OK, Enter, Escape and closing all give IDOK; MB_YESNO has no cancel button, so
    // Escape and close are ignored there; Tab moves focus from Yes to No before Space presses it;
    // MB_DEFBUTTON2 makes No the button Enter takes.
    const std::vector<Case> cases = {
        {"OK: Enter", MB_OK | MB_ICONERROR, [](HWND box) { Key(box, VK_RETURN, '\r'); }, IDOK},
        {"OK: Escape", MB_OK | MB_ICONWARNING, [](HWND box) { Key(box, VK_ESCAPE, 0x1B); }, IDOK},
        {"OK: close", MB_OK, [](HWND box) { DeliverClose(box); }, IDOK},
        {"Yes/No: Enter takes Yes", MB_YESNO | MB_ICONQUESTION, [](HWND box) { Key(box, VK_RETURN, '\r'); }, IDYES},
        {"Yes/No: click No", MB_YESNO | MB_ICONQUESTION, [](HWND box) { ClickControl(GetDlgItem(box, IDNO)); }, IDNO},
        {"Yes/No: Tab then Space", MB_YESNO,
         [](HWND box) {
             Key(box, VK_TAB);
             // Space is sent in a later step so the focus change from Tab has already happened.
             Then([box] { Key(box, VK_SPACE, ' '); });
         },
         IDNO},
        {"Yes/No: Escape does nothing", MB_YESNO,
         [](HWND box) {
             Key(box, VK_ESCAPE, 0x1B);
             DeliverClose(box);
             // Escape and close were both ignored, so the box still exists, and Enter then takes
             // the default, Yes.
             Then([box] {
                 EXPECT_TRUE(IsWindow(box));
                 Key(box, VK_RETURN, '\r');
             });
         },
         IDYES},
        {"Yes/No, second default", MB_YESNO | MB_DEFBUTTON2, [](HWND box) { Key(box, VK_RETURN, '\r'); }, IDNO},
        {"OK/Cancel: Escape", MB_OKCANCEL, [](HWND box) { Key(box, VK_ESCAPE, 0x1B); }, IDCANCEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The step is queued before MessageBox is called and runs inside its modal loop; the
        // reference to c stays valid because the call returns before the loop moves on.
        Then([&] {
            const HWND box = GetActiveWindow();
            ASSERT_NE(box, 0u);
            EXPECT_EQ(GetWindowText(box), "Caption");
            EXPECT_EQ(GetDlgItemText(box, 0xFFFF), "Something happened.");
            c.act(box);
        });
        EXPECT_EQ(MessageBox(0, "Something happened.", "Caption", c.type), c.result);
    }
}

// While the box is up the owner is disabled, and it is enabled again once MessageBox returns.
TEST_F(MessageBoxTest, TheOwnerWaitsAndALongTextWraps) {
    RegisterClass("MessageBoxTestOwner", DefWindowProc);
    const HWND owner =
        CreateWindowEx(0, "MessageBoxTestOwner", "Owner", WS_POPUP | WS_VISIBLE, 0, 0, 800, 600, 0, nullptr);
    const std::string text(40, 'w');
    std::string longText;
    // Twelve copies of a 37-character sentence make 444 characters; a client width under 520 and a
    // height over 80 show the text was broken into several lines.
    for (int i = 0; i < 12; ++i) longText += "Failed to load settings from server. ";
    Then([&] {
        const HWND box = GetActiveWindow();
        EXPECT_FALSE(IsWindowEnabled(owner));
        RECT r;
        GetClientRect(box, &r);
        EXPECT_LT(r.right, 520);  // wrapped, not one long line
        EXPECT_GT(r.bottom, 80);
        SendMessage(box, WM_PAINT, 0, 0);
        // A picture is written only when VANTRO_DIALOG_PICTURES names a folder.
        const char* keep = std::getenv("VANTRO_DIALOG_PICTURES");
        if (keep) WritePng(*GetWindowSurface(box), std::string(keep) + "/messagebox.png");
        Key(box, VK_RETURN, '\r');
    });
    EXPECT_EQ(MessageBox(owner, longText.c_str(), "Failed to load settings", MB_OK | MB_ICONERROR), IDOK);
    EXPECT_TRUE(IsWindowEnabled(owner));
    DestroyWindow(owner);
    UnregisterClass("MessageBoxTestOwner");
}

// A question asked from a dialog's button, answered with the mouse: the click on "Yes" belongs
// to the question, never to the button that opened it (which would ask again).
TEST_F(MessageBoxTest, AClickedAnswerDoesNotReachTheButtonThatAsked) {
    const char* const kAsking = R"(dialog 902 160 60
font "MS Shell Dlg" 8
caption "Asking"
button 40 7 30 60 14 "Ask"
button 2 90 30 60 14 "Cancel"
)";
    Recorder rec;
    int asked = 0;
    std::vector<int> answers;
    // The handler counts every click of button 40; a second click returns at once, so a stray
    // "Yes" click reaching it would show up as asked == 2.
    rec.extra = [&](HWND dlg, uint32_t msg, uintptr_t wParam, intptr_t) -> intptr_t {
        if (msg != WM_COMMAND || LOWORD(wParam) != 40 || HIWORD(wParam) != BN_CLICKED) return 0;
        if (++asked > 1) return 1;  // counted, not asked again
        // Queued before MessageBox is called, so it runs inside the question's own loop, where the
        // question is the active window.
        Then([] {
            const HWND box = GetActiveWindow();
            ClickControl(GetDlgItem(box, IDYES));
            // Should the click go astray, the question is still open: end it with "No".
            Then([box] {
                if (IsWindow(box)) EndDialog(box, IDNO);
            });
        });
        // MessageBox blocks inside the button handler; only after it returns is the dialog closed,
        // in a later step.
        answers.push_back(MessageBox(dlg, "Create the file?", "Save As", MB_YESNO | MB_ICONQUESTION));
        Then([dlg] { EndDialog(dlg, IDCANCEL); });
        return 1;
    };
    // Ask is clicked only after the dialog is up.
    rec.onInit = [&](HWND dlg) { Then([dlg] { ClickControl(GetDlgItem(dlg, 40)); }); };
    Run(kAsking, &rec);
    // One ask and a "Yes" answer show the click ended the question and did not reach the button
    // behind it.
    EXPECT_EQ(asked, 1);
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers.front(), IDYES);
}

}  // namespace
}  // namespace dialogtest
