// The dialog manager on the null display, driven by control id and by input the display would
// deliver: texts, password masking, radio groups, Enter and Escape, Tab order, the default
// button, the owner disabled while the dialog runs, and work from other threads arriving during
// the modal loop.
#include <atomic>
#include <cstring>
#include <thread>

#include "DialogTestSupport.h"
#include "platform/Thread.h"
#include "platform/gui/dialog/Controls.h"
#include "platform/gui/gfx/Blit.h"
#include "platform/gui/window/Paint.h"

namespace dialogtest {
namespace {

// Shared login template: edits 11 and 13 (13 masked), check box 14, and radio groups 20–22 and
// 30–31, each opened by group with one tab stop. Push button 40 opens its own group, which closes
// the second radio group; 1 is the default button and 2 a plain button. The Tab test shows that
// the edits, the check box and the push buttons also stop Tab.
const char* const kLogin = R"(dialog 901 200 120
font "MS Shell Dlg" 8
caption "Login"
text 10 7 7 60 10 "User:"
edit 11 70 7 120 12 ""
text 12 7 24 60 10 "Password:"
edit 13 70 24 120 12 "" password
check 14 70 40 120 10 "Remember"
radio 20 7 56 80 10 "One" group tabstop
radio 21 7 68 80 10 "Two"
radio 22 7 80 80 10 "Three"
radio 30 100 56 80 10 "Left" group tabstop
radio 31 100 68 80 10 "Right"
button 40 7 100 50 14 "Extra" group
default 1 80 100 50 14 "OK"
button 2 140 100 50 14 "Cancel"
)";

using DialogManagerTest = DialogTest;

// Texts set in onInit, before the modal loop, are read back in a later step; an unknown id reads
// as an empty string and gives a null handle.
TEST_F(DialogManagerTest, TextsAreSetAndReadByControlId) {
    Recorder rec;
    std::string user, combo, missing;
    rec.onInit = [&](HWND dlg) {
        EXPECT_TRUE(SetDlgItemText(dlg, 11, "alice"));
        EXPECT_TRUE(SetDlgItemText(dlg, 12, "Secret word:"));
        Then([&, dlg] {
            user = GetDlgItemText(dlg, 11);
            char small[4];
            // A 4-byte buffer holds three characters and the terminator, so "Secret word:" comes
            // back as "Sec" with a count of 3, not 12.
            EXPECT_EQ(GetDlgItemText(dlg, 12, small, sizeof small), 3u);
            EXPECT_STREQ(small, "Sec");
            missing = GetDlgItemText(dlg, 999);
            EXPECT_EQ(GetDlgItem(dlg, 999), 0u);
            EXPECT_EQ(GetDlgCtrlID(GetDlgItem(dlg, 13)), 13);
            EndDialog(dlg, 77);
        });
    };
    EXPECT_EQ(Run(kLogin, &rec), 77);
    EXPECT_EQ(user, "alice");
    EXPECT_EQ(missing, "");
    // Setting an edit's text tells the dialog, as typing does.
    const auto cmds = rec.Commands();
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), std::make_pair(11, EN_CHANGE)), cmds.end());
}

TEST_F(DialogManagerTest, TypingGoesToTheFocusedEditAndThePasswordIsMaskedOnScreen) {
    Recorder rec;
    std::string user, password, copied;
    rec.onInit = [&](HWND dlg) {
        Then([&, dlg] {
            EXPECT_EQ(GetFocus(), GetDlgItem(dlg, 11));  // the first tab stop
            Keys(dlg, "bob");
            // Tab moves the focus from 11 to 13, the next tab stop, so the next burst of keys
            // lands in the password edit.
            Key(dlg, VK_TAB);
            // Input goes to the window that has the focus when it is delivered.
            Then([&, dlg] {
                Keys(dlg, "hunter2");
                Then([&, dlg] {
                    user = GetDlgItemText(dlg, 11);
                    password = GetDlgItemText(dlg, 13);
                    EXPECT_EQ(SendDlgItemMessage(dlg, 13, EM_GETPASSWORDCHAR, 0, 0), '*');
                    // On screen the password edit shows stars: it looks like an unmasked edit of stars.
                    SetFocus(GetDlgItem(dlg, 11));
                    SendMessage(dlg, WM_PAINT, 0, 0);
                    const Bitmap* surface = GetWindowSurface(dlg);
                    ASSERT_NE(surface, nullptr);
                    const RECT r = ControlRectInRoot(GetDlgItem(dlg, 13));
                    std::vector<uint32_t> masked;
                    for (int32_t y = r.top; y < r.bottom; ++y)
                        for (int32_t x = r.left; x < r.right; ++x) masked.push_back(surface->At(x, y));
                    // Masking is turned off and seven literal stars are set, one per character of
                    // "hunter2", so the repaint draws what the masked text should look like.
                    SendDlgItemMessage(dlg, 13, EM_SETPASSWORDCHAR, 0, 0);
                    SetDlgItemText(dlg, 13, "*******");
                    SendMessage(dlg, WM_PAINT, 0, 0);
                    std::vector<uint32_t> stars;
                    for (int32_t y = r.top; y < r.bottom; ++y)
                        for (int32_t x = r.left; x < r.right; ++x) stars.push_back(surface->At(x, y));
                    EXPECT_EQ(masked, stars);
                    EndDialog(dlg, IDOK);
                });
            });
        });
    };
    EXPECT_EQ(Run(kLogin, &rec), IDOK);
    EXPECT_EQ(user, "bob");
    EXPECT_EQ(password, "hunter2");
}

// Copying or cutting from the masked edit must leave both the clipboard and its text alone; the
// paste at the end then still yields the user edit's copied text.
TEST_F(DialogManagerTest, AMaskedTextIsNeverCopiedToTheClipboard) {
    Recorder rec;
    std::string pasted;
    rec.onInit = [&](HWND dlg) {
        SetDlgItemText(dlg, 11, "visible");
        SetDlgItemText(dlg, 13, "hidden");
        const HWND user = GetDlgItem(dlg, 11);
        const HWND pass = GetDlgItem(dlg, 13);
        SendMessage(user, EM_SETSEL, 0, -1);
        SendMessage(user, WM_COPY, 0, 0);
        SendMessage(pass, EM_SETSEL, 0, -1);
        SendMessage(pass, WM_COPY, 0, 0);
        SendMessage(pass, WM_CUT, 0, 0);
        EXPECT_EQ(GetWindowText(pass), "hidden");
        // An empty selection at 7, the end of "visible", makes the paste append, giving
        // "visiblevisible" only if the clipboard still holds the first copy.
        SendMessage(user, EM_SETSEL, 7, 7);
        SendMessage(user, WM_PASTE, 0, 0);
        pasted = GetWindowText(user);
        EndDialog(dlg, IDOK);
    };
    Run(kLogin, &rec);
    EXPECT_EQ(pasted, "visiblevisible");
}

// Trace: "hello" then Backspace leaves "hell" with the caret at 4; Shift+Left twice selects "ll";
// typing "p!" replaces it, giving "hep!" with the caret at 4; Ctrl+A then "x" replaces everything
// with "x".
TEST_F(DialogManagerTest, EditingKeysSelectReplaceAndDelete) {
    Recorder rec;
    std::string afterSelectAll, afterBackspace, afterShiftLeft;
    rec.onInit = [&](HWND dlg) {
        Then([&, dlg] {
            Keys(dlg, "hello");
            Key(dlg, VK_BACK);
            Then([&, dlg] {
                afterBackspace = GetDlgItemText(dlg, 11);
                Modifier(dlg, VK_SHIFT, true);
                Key(dlg, VK_LEFT);
                Key(dlg, VK_LEFT);
                Then([&, dlg] {
                    // Shift is released only in a later step, after the two Left presses queued
                    // before it have run.
                    Modifier(dlg, VK_SHIFT, false);
                    Keys(dlg, "p!");
                    Then([&, dlg] {
                        afterShiftLeft = GetDlgItemText(dlg, 11);
                        uint32_t a = 0, b = 0;
                        SendDlgItemMessage(dlg, 11, EM_GETSEL, reinterpret_cast<uintptr_t>(&a),
                                           reinterpret_cast<intptr_t>(&b));
                        // After the replacement the selection is empty at 4, just past the typed
                        // "p!".
                        EXPECT_EQ(a, 4u);
                        EXPECT_EQ(b, 4u);
                        Modifier(dlg, VK_CONTROL, true);
                        Key(dlg, 'A');
                        Then([&, dlg] {
                            Modifier(dlg, VK_CONTROL, false);
                            Keys(dlg, "x");
                            Then([&, dlg] {
                                afterSelectAll = GetDlgItemText(dlg, 11);
                                EndDialog(dlg, IDOK);
                            });
                        });
                    });
                });
            });
        });
    };
    Run(kLogin, &rec);
    EXPECT_EQ(afterBackspace, "hell");
    EXPECT_EQ(afterShiftLeft, "hep!");
    EXPECT_EQ(afterSelectAll, "x");
}

// Clicking 22 unchecks 20 but leaves the second group's 31 alone; arrows then move the focus and
// the check inside the first group only.
TEST_F(DialogManagerTest, RadioGroupsKeepOneCheckedEach) {
    Recorder rec;
    rec.onInit = [&](HWND dlg) {
        CheckRadioButton(dlg, 20, 22, 20);
        CheckDlgButton(dlg, 31, BST_CHECKED);
        Then([&, dlg] {
            ClickControl(GetDlgItem(dlg, 22));
            Then([&, dlg] {
                EXPECT_EQ(IsDlgButtonChecked(dlg, 20), BST_UNCHECKED);
                EXPECT_EQ(IsDlgButtonChecked(dlg, 22), BST_CHECKED);
                EXPECT_EQ(IsDlgButtonChecked(dlg, 31), BST_CHECKED);  // the other group is untouched
                // Arrows move within the group and check as they go; the last wraps to the first.
                Key(dlg, VK_DOWN);
                Then([&, dlg] {
                    EXPECT_EQ(GetFocus(), GetDlgItem(dlg, 20));
                    EXPECT_EQ(IsDlgButtonChecked(dlg, 20), BST_CHECKED);
                    EXPECT_EQ(IsDlgButtonChecked(dlg, 22), BST_UNCHECKED);
                    // Up from 20, the first of its group, wraps to 22 rather than leaving the
                    // group.
                    Key(dlg, VK_UP);
                    Then([&, dlg] {
                        EXPECT_EQ(IsDlgButtonChecked(dlg, 22), BST_CHECKED);
                        EXPECT_EQ(IsDlgButtonChecked(dlg, 30), BST_UNCHECKED);
                        EndDialog(dlg, IDOK);
                    });
                });
            });
        });
    };
    Run(kLogin, &rec);
    const auto cmds = rec.Commands();
    // BN_CLICKED is reported both for the mouse click on 22 and for the arrow key that checked 20.
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), std::make_pair(22, BN_CLICKED)), cmds.end());
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), std::make_pair(20, BN_CLICKED)), cmds.end());
}

TEST_F(DialogManagerTest, TabVisitsTheTabStopsInOrderAndShiftTabGoesBack) {
    Recorder rec;
    std::vector<int> forward, backward;
    rec.onInit = [&](HWND dlg) {
        CheckRadioButton(dlg, 20, 22, 21);  // Tab enters the group at its checked button
        EnableWindow(GetDlgItem(dlg, 40), false);
        ShowWindow(GetDlgItem(dlg, 14), SW_HIDE);
        Then([&, dlg] {
            forward.push_back(GetDlgCtrlID(GetFocus()));
            for (int i = 0; i < 7; ++i) {
                Key(dlg, VK_TAB);
                // Each reading is its own step queued after its Tab, so it sees the focus once
                // that key is handled.
                Then([&] { forward.push_back(GetDlgCtrlID(GetFocus())); });
            }
            Then([&, dlg] {
                Modifier(dlg, VK_SHIFT, true);
                // Shift+Tab three times starts from 13, where the seventh forward Tab left the
                // focus.
                for (int i = 0; i < 3; ++i) {
                    Key(dlg, VK_TAB);
                    Then([&] { backward.push_back(GetDlgCtrlID(GetFocus())); });
                }
                Then([&, dlg] {
                    Modifier(dlg, VK_SHIFT, false);
                    EndDialog(dlg, IDOK);
                });
            });
        });
    };
    Run(kLogin, &rec);
    // Disabled 40 and hidden 14 are skipped; the end wraps to the start.
    EXPECT_EQ(forward, (std::vector<int>{11, 13, 21, 30, 1, 2, 11, 13}));
    // Going back from 13 wraps past the start: 11, then 2 and 1 at the end of the order.
    EXPECT_EQ(backward, (std::vector<int>{11, 2, 1}));
}

// Each case runs its own dialog and checks the result; the Recorder's default endOn ends the
// dialog with IDOK or IDCANCEL when that button's click arrives.
TEST_F(DialogManagerTest, EnterPressesTheDefaultOrFocusedButtonAndEscapeCancels) {
    struct Case {
        const char* name;
        std::function<void(HWND)> act;
        intptr_t result;
    };
    const std::vector<Case> cases = {
        {"Escape", [](HWND dlg) { Key(dlg, VK_ESCAPE, 0x1B); }, IDCANCEL},
        {"Enter in an edit", [](HWND dlg) { Key(dlg, VK_RETURN, '\r'); }, IDOK},
        {"Enter on Cancel",
         [](HWND dlg) {
             // With lParam 1, wParam is the control to focus rather than a direction.
             SendMessage(dlg, WM_NEXTDLGCTL, GetDlgItem(dlg, 2), 1);
             Key(dlg, VK_RETURN, '\r');
         },
         IDCANCEL},
        {"Space on OK",
         [](HWND dlg) {
             SendMessage(dlg, WM_NEXTDLGCTL, GetDlgItem(dlg, 1), 1);
             Key(dlg, VK_SPACE, ' ');
         },
         IDOK},
        {"Close", [](HWND dlg) { DeliverClose(dlg); }, IDCANCEL},
        {"Click on Cancel", [](HWND dlg) { ClickControl(GetDlgItem(dlg, 2)); }, IDCANCEL},
        {"Escape with Cancel disabled, then Enter",
         [](HWND dlg) {
             EnableWindow(GetDlgItem(dlg, 2), false);
             Key(dlg, VK_ESCAPE, 0x1B);
             // Escape with Cancel disabled leaves the dialog running, so the Enter that follows is
             // what ends it, with IDOK.
             Key(dlg, VK_RETURN, '\r');
         },
         IDOK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder rec;
        // The action runs as a step inside the modal loop, after the dialog is up; c refers to an
        // element of cases, which outlives Run.
        rec.onInit = [&](HWND dlg) { Then([&, dlg] { c.act(dlg); }); };
        EXPECT_EQ(Run(kLogin, &rec), c.result);
    }
}

TEST_F(DialogManagerTest, TheDefaultButtonMovesWithTheFocusAmongPushButtons) {
    Recorder rec;
    rec.onInit = [&](HWND dlg) {
        // The low word of DM_GETDEFID holds the default id, 1 from the template's default
        // statement.
        EXPECT_EQ(LOWORD(static_cast<uintptr_t>(SendMessage(dlg, DM_GETDEFID, 0, 0))), 1);
        Then([&, dlg] {
            // Focusing push button 2 gives it the default look and makes OK plain.
            SendMessage(dlg, WM_NEXTDLGCTL, GetDlgItem(dlg, 2), 1);
            EXPECT_EQ(GetWindowLong(GetDlgItem(dlg, 2), GWL_STYLE) & BS_TYPEMASK,
                      static_cast<intptr_t>(BS_DEFPUSHBUTTON));
            EXPECT_EQ(GetWindowLong(GetDlgItem(dlg, 1), GWL_STYLE) & BS_TYPEMASK, static_cast<intptr_t>(BS_PUSHBUTTON));
            // Focusing an edit, not a push button, returns the default look to the default id 1.
            SendMessage(dlg, WM_NEXTDLGCTL, GetDlgItem(dlg, 11), 1);
            EXPECT_EQ(GetWindowLong(GetDlgItem(dlg, 1), GWL_STYLE) & BS_TYPEMASK,
                      static_cast<intptr_t>(BS_DEFPUSHBUTTON));
            // Once DM_SETDEFID makes 40 the default, Enter with the focus on edit 11 presses 40.
            SendMessage(dlg, DM_SETDEFID, 40, 0);
            Key(dlg, VK_RETURN, '\r');
        });
    };
    // Replaces IDOK and IDCANCEL, so only a click of 40 ends the dialog, with 40.
    rec.endOn = {40};
    EXPECT_EQ(Run(kLogin, &rec), 40);
}

// The owner is disabled and the dialog active while the loop runs; after Run returns, the owner is
// enabled and active again.
TEST_F(DialogManagerTest, TheOwnerIsDisabledWhileTheDialogRuns) {
    RegisterClass("DialogTestOwner", DefWindowProc);
    const HWND owner =
        CreateWindowEx(0, "DialogTestOwner", "Owner", WS_POPUP | WS_VISIBLE, 100, 100, 300, 200, 0, nullptr);
    ASSERT_NE(owner, 0u);
    Recorder rec;
    bool enabledDuring = true;
    HWND parent = 0;
    rec.onInit = [&](HWND dlg) {
        // The owner passed to Run becomes the dialog's parent.
        parent = GetParent(dlg);
        Then([&, dlg] {
            enabledDuring = IsWindowEnabled(owner);
            EXPECT_EQ(GetActiveWindow(), dlg);
            EndDialog(dlg, IDOK);
        });
    };
    EXPECT_EQ(Run(kLogin, &rec, owner), IDOK);
    EXPECT_FALSE(enabledDuring);
    EXPECT_EQ(parent, owner);
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_EQ(GetActiveWindow(), owner);
    DestroyWindow(owner);
    UnregisterClass("DialogTestOwner");
}

// Work from another thread reaches the UI thread as thread messages run by its hook, and posts to
// the dialog reach its procedure, both while the modal loop runs.
std::atomic<int> g_hookRuns{0};
// Claims only the thread message WM_APP + 7 with no window and counts it; every other message gets
// false.
bool CountingHook(const MSG* msg) {
    if (msg->hwnd != 0 || msg->message != WM_APP + 7) return false;
    g_hookRuns.fetch_add(1);
    return true;
}

TEST_F(DialogManagerTest, NotificationsFromOtherThreadsArriveDuringTheModalLoop) {
    // The previous hook is kept and restored at the end of the test.
    const ThreadMessageHook previous = SetThreadMessageHook(CountingHook);
    g_hookRuns = 0;
    const uint32_t ui = GetCurrentThreadId();
    Recorder rec;
    std::thread worker;
    bool heardPost = false;
    // extra answers first. It returns 0 for every other message so the Recorder handles them, and
    // 1 for the post it ends the dialog on.
    rec.extra = [&](HWND dlg, uint32_t msg, uintptr_t wParam, intptr_t) -> intptr_t {
        if (msg != WM_APP + 8) return 0;
        heardPost = true;
        EXPECT_EQ(g_hookRuns.load(), 1);  // the thread message posted first ran first
        EndDialog(dlg, static_cast<intptr_t>(wParam));
        return 1;
    };
    rec.onInit = [&](HWND dlg) {
        // The worker starts at WM_INITDIALOG, so its two posts arrive while the dialog's modal
        // loop runs; the thread message is posted first.
        worker = std::thread([ui, dlg] {
            PostThreadMessage(ui, WM_APP + 7, 0, 0);
            PostMessage(dlg, WM_APP + 8, 55, 0);
        });
    };
    EXPECT_EQ(Run(kLogin, &rec), 55);
    worker.join();
    EXPECT_TRUE(heardPost);
    SetThreadMessageHook(previous);
}

// A subclass answering DLGC_WANTALLKEYS keeps Tab, Enter and Escape from the dialog manager: the
// focus stays on 11, the dialog stays open and the edit sees all three keys.
TEST_F(DialogManagerTest, ASubclassedEditThatWantsAllKeysGetsTabEnterAndEscape) {
    // keys and original are static because Sub::Proc must be a plain function pointer and cannot
    // capture.
    static std::vector<uint32_t> keys;
    static WndProc original = nullptr;
    keys.clear();
    struct Sub {
        static intptr_t Proc(HWND h, uint32_t msg, uintptr_t w, intptr_t l) {
            if (msg == WM_GETDLGCODE) return DLGC_WANTALLKEYS;
            if (msg == WM_KEYDOWN) keys.push_back(static_cast<uint32_t>(w));
            // Every message, including the key downs it records, goes on to the edit's own
            // procedure.
            return CallWindowProc(original, h, msg, w, l);
        }
    };
    Recorder rec;
    rec.onInit = [&](HWND dlg) {
        original = reinterpret_cast<WndProc>(
            SetWindowLong(GetDlgItem(dlg, 11), GWLP_WNDPROC, reinterpret_cast<intptr_t>(&Sub::Proc)));
        Then([&, dlg] {
            Key(dlg, VK_TAB, '\t');
            Key(dlg, VK_RETURN, '\r');
            Key(dlg, VK_ESCAPE, 0x1B);
            // Keys sends lower-case letters as upper-case virtual keys, hence 'O' and 'K' in the
            // expected list.
            Keys(dlg, "ok");
            Then([&, dlg] {
                EXPECT_EQ(GetFocus(), GetDlgItem(dlg, 11));
                EXPECT_EQ(GetDlgItemText(dlg, 11), "ok");  // control characters are not typed
                EndDialog(dlg, 5);
            });
        });
    };
    EXPECT_EQ(Run(kLogin, &rec), 5);
    EXPECT_EQ(keys, (std::vector<uint32_t>{VK_TAB, VK_RETURN, VK_ESCAPE, 'O', 'K'}));
}

// Tab from 11 to 13 must report 11 losing the focus before 13 gains it; a click and then Space on
// 14 toggle it on and off, each reported as BN_CLICKED.
TEST_F(DialogManagerTest, FocusChangesAreNotifiedAndCheckBoxesToggle) {
    Recorder rec;
    rec.onInit = [&](HWND dlg) {
        Then([&, dlg] {
            Key(dlg, VK_TAB);
            ClickControl(GetDlgItem(dlg, 14));
            Then([&, dlg] {
                EXPECT_EQ(IsDlgButtonChecked(dlg, 14), BST_CHECKED);
                Key(dlg, VK_SPACE, ' ');
                Then([&, dlg] {
                    EXPECT_EQ(IsDlgButtonChecked(dlg, 14), BST_UNCHECKED);
                    EndDialog(dlg, IDOK);
                });
            });
        });
    };
    Run(kLogin, &rec);
    const auto cmds = rec.Commands();
    // An absent pair gets cmds.size(), so it sorts after every present one.
    auto pos = [&](std::pair<int, uint32_t> c) { return std::find(cmds.begin(), cmds.end(), c) - cmds.begin(); };
    EXPECT_LT(pos({11, EN_SETFOCUS}), pos({11, EN_KILLFOCUS}));
    EXPECT_LT(pos({11, EN_KILLFOCUS}), pos({13, EN_SETFOCUS}));
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), std::make_pair(14, BN_CLICKED)), 2);
}

}  // namespace
}  // namespace dialogtest
