// The controls beyond buttons and single-line edits, driven through the sample dialog: the
// read-only multi-line edit, the drop-down list combo box, the track bar and owner drawing.
#include "DialogTestSupport.h"
#include "platform/gui/dialog/Controls.h"
#include "platform/gui/gfx/Blit.h"
#include "platform/gui/window/Paint.h"

namespace dialogtest {
namespace {

using ControlsTest = DialogTest;

// Runs the sample dialog with `body(dlg)` as its first step (which ends the dialog).
void RunSample(ControlsTest*, Recorder* rec, std::function<void(HWND)> body) {
    // The body is queued with Then instead of being run inside onInit, so it starts only after the
    // dialog has finished initialising. DialogBoxIndirectParam below returns only once the body,
    // or a step it queues, calls EndDialog.
    rec->onInit = [rec, body](HWND dlg) { Then([dlg, body] { body(dlg); }); };
    DialogTemplate t;
    // ASSERT_TRUE returns from RunSample on failure, so a template that does not parse never
    // reaches DialogBoxIndirectParam, and the body never runs.
    ASSERT_TRUE(ParseDialogTemplate(kSampleDialog, &t));
    // The recorder's address travels as the dialog's init parameter; the return value is not
    // checked here, and each test asserts on what the recorder heard instead.
    DialogBoxIndirectParam(t, 0, RecorderProc, reinterpret_cast<intptr_t>(rec));
}

TEST_F(ControlsTest, TheReadOnlyMultiLineEditCountsScrollsAndRefusesTyping) {
    Recorder rec;
    RunSample(this, &rec, [&](HWND dlg) {
        const HWND log = GetDlgItem(dlg, 110);
        std::string text;
        // Thirty lines, each ending in "\r\n", so the text ends with a break; that trailing break
        // is why the count below is 31 and not 30.
        for (int i = 0; i < 30; ++i) text += "line " + std::to_string(i) + "\r\n";
        SendMessage(log, WM_SETTEXT, 0, reinterpret_cast<intptr_t>(text.c_str()));
        EXPECT_EQ(GetWindowText(log), text);
        EXPECT_EQ(SendMessage(log, EM_GETLINECOUNT, 0, 0), 31);  // the empty line after the last break counts
        EXPECT_EQ(SendMessage(log, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
        SendMessage(log, EM_LINESCROLL, 0, 5);
        EXPECT_EQ(SendMessage(log, EM_GETFIRSTVISIBLELINE, 0, 0), 5);
        SendMessage(log, EM_LINESCROLL, 0, 1000);  // scrolling stops at the last line
        // Of the 31 lines, the last is index 30 and is empty, so a large scroll may leave only
        // that final line at the top.
        EXPECT_EQ(SendMessage(log, EM_GETFIRSTVISIBLELINE, 0, 0), 30);
        SendMessage(log, EM_LINESCROLL, 0, -1000);
        EXPECT_EQ(SendMessage(log, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
        SendMessage(log, WM_SETTEXT, 0, reinterpret_cast<intptr_t>("one line"));
        EXPECT_EQ(SendMessage(log, EM_GETLINECOUNT, 0, 0), 1);
        // An lParam of 1 makes wParam the handle of the control to focus, not a next/previous
        // flag.
        SendMessage(dlg, WM_NEXTDLGCTL, log, 1);
        // The log is read-only, so these keys must leave its text as "one line", as checked in the
        // queued step.
        Keys(dlg, "typed");
        Key(dlg, VK_RETURN, '\r');  // a multi-line edit keeps Enter: the dialog stays
        // Checked in a later step so the queued key messages have been handled first.
        Then([dlg, log] {
            EXPECT_EQ(GetWindowText(log), "one line");
            EndDialog(dlg, 9);
        });
    });
    // Setting a multi-line text reports no change, as on Windows.
    for (auto c : rec.Commands()) EXPECT_NE(c, std::make_pair(110, EN_CHANGE));
}

TEST_F(ControlsTest, TheWheelAndTheScrollBarScrollTheLog) {
    Recorder rec;
    RunSample(this, &rec, [&](HWND dlg) {
        const HWND log = GetDlgItem(dlg, 110);
        std::string text;
        // Lines end with a bare "\n" here, which the edit also counts as a break.
        for (int i = 0; i < 20; ++i) text += "row\n";
        SendMessage(log, WM_SETTEXT, 0, reinterpret_cast<intptr_t>(text.c_str()));
        SendMessage(dlg, WM_NEXTDLGCTL, log, 1);
        // One notch towards the user (negative delta) moves the first visible line from 0 to 3, so
        // a notch scrolls three lines.
        DeliverWheel(dlg, -WHEEL_DELTA, 0, 0);
        Then([log] { EXPECT_EQ(SendMessage(log, EM_GETFIRSTVISIBLELINE, 0, 0), 3); });
        // The click offsets below are relative to the control: width minus 5 and height minus 22,
        // measured from its top left.
        const RECT r = ControlRectInRoot(log);
        // The down arrow of the vertical bar sits above the horizontal bar, at the right.
        ClickControl(log, r.right - r.left - 5, r.bottom - r.top - 16 - 6);
        // The arrow adds one line to the 3 left by the wheel, giving 4.
        Then([dlg, log] {
            EXPECT_EQ(SendMessage(log, EM_GETFIRSTVISIBLELINE, 0, 0), 4);
            EndDialog(dlg, 1);
        });
    });
}

TEST_F(ControlsTest, TheComboKeepsItemDataAndTheKeysChangeTheSelection) {
    Recorder rec;
    RunSample(this, &rec, [&](HWND dlg) {
        const HWND combo = GetDlgItem(dlg, 108);
        const char* names[] = {"(default)", "Speakers", "Headset", "Monitor"};
        for (int i = 0; i < 4; ++i) {
            // The combo appends in insertion order, so each CB_ADDSTRING returns the next index, 0
            // to 3.
            const intptr_t at = SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<intptr_t>(names[i]));
            EXPECT_EQ(at, i);
            SendMessage(combo, CB_SETITEMDATA, static_cast<uintptr_t>(at), i == 0 ? 0xFFFFFFFF : 100 + i);
        }
        EXPECT_EQ(SendMessage(combo, CB_GETCURSEL, 0, 0), CB_ERR);  // nothing chosen yet
        EXPECT_EQ(SendMessage(combo, CB_GETITEMDATA, 0, 0), 0xFFFFFFFF);
        // An index past the four items answers CB_ERR, not a data value.
        EXPECT_EQ(SendMessage(combo, CB_GETITEMDATA, 9, 0), CB_ERR);
        EXPECT_EQ(SendMessage(combo, CB_SETCURSEL, 2, 0), 2);
        EXPECT_EQ(GetDlgItemText(dlg, 108), "Headset");
        // An out-of-range CB_SETCURSEL fails and also clears the earlier selection of item 2, as
        // the next line checks.
        EXPECT_EQ(SendMessage(combo, CB_SETCURSEL, 7, 0), CB_ERR);
        EXPECT_EQ(SendMessage(combo, CB_GETCURSEL, 0, 0), CB_ERR);
        // The search ignores case ("headset" finds "Headset"), and a start index of -1 searches
        // the whole list.
        EXPECT_EQ(
            SendMessage(combo, CB_FINDSTRINGEXACT, static_cast<uintptr_t>(-1), reinterpret_cast<intptr_t>("headset")),
            2);
        char buffer[32];
        // The length excludes the terminating null: "Speakers" is 8.
        EXPECT_EQ(SendMessage(combo, CB_GETLBTEXTLEN, 1, 0), 8);
        SendMessage(combo, CB_GETLBTEXT, 1, reinterpret_cast<intptr_t>(buffer));
        EXPECT_STREQ(buffer, "Speakers");
        SendMessage(combo, CB_SETCURSEL, 0, 0);
        SendMessage(dlg, WM_NEXTDLGCTL, combo, 1);
        // From item 0, two Downs reach 2 ("Headset"), and 'M' then jumps to 3 ("Monitor").
        Key(dlg, VK_DOWN);
        Key(dlg, VK_DOWN);
        Key(dlg, 'M', 'm');  // jumps to the next item starting with m
        Then([&, dlg, combo] {
            EXPECT_EQ(SendMessage(combo, CB_GETCURSEL, 0, 0), 3);
            EXPECT_EQ(SendMessage(combo, CB_GETITEMDATA, 3, 0), 103);
            Key(dlg, VK_HOME);
            Then([dlg, combo] {
                EXPECT_EQ(SendMessage(combo, CB_GETCURSEL, 0, 0), 0);
                SendMessage(combo, CB_RESETCONTENT, 0, 0);
                EXPECT_EQ(SendMessage(combo, CB_GETCOUNT, 0, 0), 0);
                EXPECT_EQ(GetDlgItemText(dlg, 108), "");
                EndDialog(dlg, 1);
            });
        });
    });
    int changes = 0;
    // Only Down, Down, M and Home send CBN_SELCHANGE, making 4; neither CB_SETCURSEL nor
    // CB_RESETCONTENT adds one.
    for (auto c : rec.Commands()) changes += c == std::make_pair(108, CBN_SELCHANGE);
    EXPECT_EQ(changes, 4);  // the keys, not CB_SETCURSEL
}

TEST_F(ControlsTest, TheComboListOpensBelowTheFieldAndAClickChooses) {
    Recorder rec;
    RunSample(this, &rec, [&](HWND dlg) {
        const HWND combo = GetDlgItem(dlg, 108);
        for (const char* s : {"one", "two", "three"})
            SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<intptr_t>(s));
        ClickControl(combo);
        Then([&, dlg, combo] {
            EXPECT_EQ(SendMessage(combo, CB_GETDROPPEDSTATE, 0, 0), 1);
            EXPECT_EQ(GetFocus(), combo);
            // The list is looked up only while the dialog stays active, so opening the list must
            // not take activation from the dialog.
            const HWND list = GetActiveWindow() == dlg ? FindWindow("ComboLBox") : 0;
            ASSERT_NE(list, 0u);
            RECT lr, cr;
            GetWindowRect(list, &lr);
            GetWindowRect(dlg, &cr);
            // The list's top equals the dialog's top plus the field's bottom in dialog
            // coordinates, so it opens flush under the field.
            EXPECT_EQ(lr.top, cr.top + ControlRectInRoot(combo).bottom);
            // Items are a line apart; the third is chosen.
            const int32_t item = (lr.bottom - lr.top - 2) / 3;
            // y = 1 + 2.5 items falls in the middle of the third row; with 16-pixel items y is 41,
            // inside the 33 to 48 span of item 2.
            NullDisplay::Click(list, 10, 1 + item * 2 + item / 2, 5000);
            Then([&, dlg, combo] {
                EXPECT_EQ(SendMessage(combo, CB_GETDROPPEDSTATE, 0, 0), 0);
                EXPECT_EQ(GetDlgItemText(dlg, 108), "three");
                EXPECT_EQ(FindWindow("ComboLBox"), 0u);
                // F4 opens it again and Escape only closes the list, not the dialog.
                Key(dlg, VK_F1 + 3);
                Then([&, dlg, combo] {
                    EXPECT_EQ(SendMessage(combo, CB_GETDROPPEDSTATE, 0, 0), 1);
                    Key(dlg, VK_ESCAPE, 0x1B);
                    Then([dlg, combo] {
                        EXPECT_EQ(SendMessage(combo, CB_GETDROPPEDSTATE, 0, 0), 0);
                        EXPECT_TRUE(IsWindow(dlg));
                        EndDialog(dlg, 1);
                    });
                });
            });
        });
    });
    // Opening and closing the list each leave a notification in the dialog's command log.
    const auto cmds = rec.Commands();
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), std::make_pair(108, CBN_DROPDOWN)), cmds.end());
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), std::make_pair(108, CBN_CLOSEUP)), cmds.end());
}

// Collects each WM_HSCROLL the dialog heard as a pair: the scroll code from the low word of wParam
// and the position from the high word.
std::vector<std::pair<uint32_t, int>> Scrolls(const Recorder& rec) {
    std::vector<std::pair<uint32_t, int>> out;
    for (const Heard& h : rec.heard)
        if (h.msg == WM_HSCROLL) out.push_back({LOWORD(h.wParam), static_cast<int>(HIWORD(h.wParam))});
    return out;
}

TEST_F(ControlsTest, TheTrackBarReportsKeysAsScrollCodes) {
    Recorder rec;
    std::vector<int> positions;
    RunSample(this, &rec, [&](HWND dlg) {
        const HWND track = GetDlgItem(dlg, 109);
        // MAKELPARAM packs the minimum into the low word and the maximum into the high word;
        // wParam 1 asks for a redraw.
        SendMessage(track, TBM_SETRANGE, 1, MAKELPARAM(0, 100));
        SendMessage(track, TBM_SETTICFREQ, 10, 0);
        SendMessage(track, TBM_SETPOS, 1, 50);
        SendMessage(track, TBM_SETPOS, 1, 500);  // clamped to the range
        EXPECT_EQ(SendMessage(track, TBM_GETPOS, 0, 0), 100);
        SendMessage(track, TBM_SETPOS, 1, 50);
        SendMessage(dlg, WM_NEXTDLGCTL, track, 1);
        // From 50: Right gives 51, Left gives 50 and then 49, PageDown moves by 20 to 69, PageUp
        // returns to 49, End goes to 100 and Home to 0.
        for (uint32_t vk : {VK_RIGHT, VK_LEFT, VK_LEFT, VK_NEXT, VK_PRIOR, VK_END, VK_HOME}) {
            Key(dlg, vk);
            Then([&, track] { positions.push_back(static_cast<int>(SendMessage(track, TBM_GETPOS, 0, 0))); });
        }
        Then([dlg] { EndDialog(dlg, 1); });
    });
    EXPECT_EQ(positions, (std::vector<int>{51, 50, 49, 69, 49, 100, 0}));
    const auto s = Scrolls(rec);
    // Each key sends its own code and then TB_ENDTRACK, always with position 0 in the high word.
    const std::vector<std::pair<uint32_t, int>> expected = {
        {TB_LINEDOWN, 0}, {TB_ENDTRACK, 0}, {TB_LINEUP, 0},   {TB_ENDTRACK, 0}, {TB_LINEUP, 0},
        {TB_ENDTRACK, 0}, {TB_PAGEDOWN, 0}, {TB_ENDTRACK, 0}, {TB_PAGEUP, 0},   {TB_ENDTRACK, 0},
        {TB_BOTTOM, 0},   {TB_ENDTRACK, 0}, {TB_TOP, 0},      {TB_ENDTRACK, 0}};
    EXPECT_EQ(s, expected);
    for (const Heard& h : rec.heard) {
        if (h.msg == WM_HSCROLL) {
            // lParam carries the sending track bar's handle, which is non-zero.
            EXPECT_NE(h.lParam, 0);  // the track bar itself
        }
    }
}

TEST_F(ControlsTest, DraggingTheThumbTracksAndDropsThePosition) {
    Recorder rec;
    int final = -1;
    RunSample(this, &rec, [&](HWND dlg) {
        const HWND track = GetDlgItem(dlg, 109);
        SendMessage(track, TBM_SETRANGE, 1, MAKELPARAM(0, 100));
        SendMessage(track, TBM_SETPOS, 1, 0);
        const RECT r = ControlRectInRoot(track);
        const int32_t y = r.top + 10;
        // The thumb's centre sits 9 pixels in from each end at the range's ends, so right is its
        // centre at position 100.
        const int32_t left = r.left + 4 + 5;  // the thumb's centre at position 0
        const int32_t right = r.right - 4 - 5 - 1;
        DeliverMouse(dlg, WM_LBUTTONDOWN, left, y, 1000);
        // The midpoint between the two ends maps to position 50, the first TB_THUMBTRACK.
        DeliverMouse(dlg, WM_MOUSEMOVE, (left + right) / 2, y, 1010);
        // The capture keeps the drag going outside the track bar, clamped at its end.
        DeliverMouse(dlg, WM_MOUSEMOVE, right + 40, y + 30, 1020);
        // Releasing the button reports TB_THUMBPOSITION with the final position and then
        // TB_ENDTRACK.
        DeliverMouse(dlg, WM_LBUTTONUP, right + 40, y + 30, 1030);
        Then([&, dlg, track] {
            final = static_cast<int>(SendMessage(track, TBM_GETPOS, 0, 0));
            EndDialog(dlg, 1);
        });
    });
    EXPECT_EQ(final, 100);
    const auto s = Scrolls(rec);
    const std::vector<std::pair<uint32_t, int>> expected = {
        {TB_THUMBTRACK, 50}, {TB_THUMBTRACK, 100}, {TB_THUMBPOSITION, 100}, {TB_ENDTRACK, 0}};
    EXPECT_EQ(s, expected);
}

TEST_F(ControlsTest, OwnerDrawnControlsDrawThroughTheirParentInTheirOwnCoordinates) {
    Recorder rec;
    std::vector<DRAWITEMSTRUCT> items;
    // The parent handles WM_DRAWITEM by recording a copy of the struct and filling a 2x2 red
    // square at the DC's origin; returning 1 marks it drawn.
    rec.extra = [&](HWND, uint32_t msg, uintptr_t, intptr_t lParam) -> intptr_t {
        if (msg != WM_DRAWITEM) return 0;
        const auto* dis = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        items.push_back(*dis);
        HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
        RECT corner{0, 0, 2, 2};
        FillRect(dis->hDC, &corner, red);
        DeleteObject(red);
        return 1;
    };
    RunSample(this, &rec, [&](HWND dlg) {
        items.clear();
        // Painting the dialog makes each owner-drawn control ask its parent to draw it.
        SendMessage(dlg, WM_PAINT, 0, 0);
        const Bitmap* frame = GetWindowSurface(dlg);
        for (int id : {111, 113}) {
            const RECT r = ControlRectInRoot(GetDlgItem(dlg, id));
            EXPECT_EQ(frame->At(r.left, r.top), 0xFF0000u) << id;  // the corner drawn at (0, 0) lands on the control
        }
        EndDialog(dlg, 1);
    });
    // Only controls 111 (a button) and 113 (a static) are owner drawn, in that order.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].CtlType, ODT_BUTTON);
    EXPECT_EQ(items[0].CtlID, 111u);
    EXPECT_EQ(items[1].CtlType, ODT_STATIC);
    // rcItem starts at (0, 0), so the item rectangle is in the control's coordinates, not the
    // dialog's.
    EXPECT_EQ(items[0].rcItem.left, 0);
    EXPECT_EQ(items[0].rcItem.top, 0);
    EXPECT_GT(items[0].rcItem.right, 100);
}

TEST_F(ControlsTest, AParentRecoloursAControlThroughCtlColor) {
    Recorder rec;
    HBRUSH yellow = CreateSolidBrush(RGB(255, 255, 0));
    // For WM_CTLCOLOREDIT the parent makes the background opaque and returns the yellow brush for
    // the edit to fill with.
    rec.extra = [&](HWND, uint32_t msg, uintptr_t wParam, intptr_t) -> intptr_t {
        if (msg != WM_CTLCOLOREDIT) return 0;
        SetBkMode(reinterpret_cast<HDC>(wParam), OPAQUE);
        return reinterpret_cast<intptr_t>(yellow);
    };
    RunSample(this, &rec, [&](HWND dlg) {
        SendMessage(dlg, WM_PAINT, 0, 0);
        const RECT r = ControlRectInRoot(GetDlgItem(dlg, 103));
        // A point 3 in from the right and 2 down from the top of edit 103 shows the parent's
        // yellow.
        EXPECT_EQ(GetWindowSurface(dlg)->At(r.right - 3, r.top + 2), 0xFFFF00u);
        EndDialog(dlg, 1);
    });
    // The brush is freed only after the dialog is gone, because the handler hands it out while the
    // dialog paints.
    DeleteObject(yellow);
}

}  // namespace
}  // namespace dialogtest
