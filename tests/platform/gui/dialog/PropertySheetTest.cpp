// The property-sheet wizard with three sample pages: Next vetoed with -1, a jump by
// PSM_SETCURSELID, Back skipping a page, Cancel asked first, Finish, the buttons each page asks
// for, and the caption set from a page.
#include <cstdlib>

#include "DialogTestSupport.h"
#include "platform/gui/dialog/PropertySheet.h"
#include "platform/gui/gfx/PngWriter.h"
#include "platform/gui/window/Paint.h"

namespace dialogtest {
namespace {

// A has the name edit 1070, B the checkbox 1071, C neither; PageProc tells the pages apart by
// these controls, and the template ids 501 to 503 are what the Back redirect and PSM_SETCURSELID
// name.
const char* const kPageA = R"(dialog 501 200 100
font "MS Shell Dlg" 8
style page
text 1069 7 7 186 10 "Your name, please:"
edit 1070 7 20 186 12 ""
)";
const char* const kPageB = R"(dialog 502 200 100
font "MS Shell Dlg" 8
style page
text 1069 7 7 186 10 "Checking..."
check 1071 7 22 186 10 "Remember"
)";
const char* const kPageC = R"(dialog 503 200 80
font "MS Shell Dlg" 8
style page
text 1069 7 7 186 10 "Done."
)";

// What the pages heard, as "page:event", and how they answer.
struct Wizard {
    std::vector<std::string> log;
    HWND sheet = 0;
    // refuseCancel is decremented on each cancel query: with 1 the first query is refused and the
    // second allowed; with 0 the first is allowed.
    int refuseCancel = 1;  // Cancel is refused this many times
};

std::string Name(uint32_t code) {
    switch (code) {
    case PSN_SETACTIVE:
        return "setactive";
    case PSN_KILLACTIVE:
        return "killactive";
    case PSN_WIZNEXT:
        return "next";
    case PSN_WIZBACK:
        return "back";
    case PSN_WIZFINISH:
        return "finish";
    case PSN_QUERYCANCEL:
        return "querycancel";
    default:
        return "other";
    }
}

// At WM_INITDIALOG lParam is the page's PROPSHEETPAGE, whose own lParam carries the shared Wizard;
// it is stored under DWLP_USER because later notifications carry only the PSHNOTIFY.
intptr_t PageProc(HWND page, uint32_t msg, uintptr_t, intptr_t lParam) {
    if (msg == WM_INITDIALOG) {
        const auto* psp = reinterpret_cast<const PROPSHEETPAGE*>(lParam);
        SetWindowLong(page, DWLP_USER, psp->lParam);
        auto* w = reinterpret_cast<Wizard*>(psp->lParam);
        // Every page sets the same parent sheet, so the value does not depend on which page starts
        // first.
        w->sheet = GetParent(page);
        if (GetDlgItem(page, 1070)) SetWindowText(GetParent(page), "Sample wizard");  // the first page names the sheet
        return 1;
    }
    if (msg != WM_NOTIFY) return 0;
    auto* w = reinterpret_cast<Wizard*>(GetWindowLong(page, DWLP_USER));
    const auto* n = reinterpret_cast<const PSHNOTIFY*>(lParam);
    const bool a = GetDlgItem(page, 1070) != 0, b = GetDlgItem(page, 1071) != 0;
    const std::string which = a ? "A" : b ? "B" : "C";
    w->log.push_back(which + ":" + Name(n->hdr.code));
    intptr_t result = 0;
    switch (n->hdr.code) {
    case PSN_SETACTIVE:
        // The button request is posted, not sent, so it takes effect after the notification
        // returns; the test checks Back in a later step for that reason. A asks for Next only, B
        // for Back and Next, C for Back and Finish.
        PostMessage(n->hdr.hwndFrom, PSM_SETWIZBUTTONS, 0,
                    a   ? PSWIZB_NEXT
                    : b ? (PSWIZB_BACK | PSWIZB_NEXT)
                        : (PSWIZB_BACK | PSWIZB_FINISH));
        break;
    case PSN_WIZNEXT:
        // Returning -1 from PSN_WIZNEXT keeps the current page.
        if (a && GetDlgItemText(page, 1070).empty()) result = -1;  // a name is needed
        if (b) result = -1;                                        // B moves on only when told to (PSM_SETCURSELID)
        break;
    case PSN_WIZBACK:
        // Returning a template id from PSN_WIZBACK moves to that page instead of the previous one,
        // so C goes back to 501, not 502.
        if (!a && !b) result = 501;  // C goes back to A, past B
        break;
    case PSN_QUERYCANCEL:
        // Post-decrement: with refuseCancel at 1 the query returns 1 (refuse) and leaves 0; the
        // next query returns 0 and the sheet closes.
        result = w->refuseCancel-- > 0 ? 1 : 0;
        break;
    default:
        break;
    }
    // The answer goes back through DWLP_MSGRESULT; returning 1 marks the notification as handled.
    SetWindowLong(page, DWLP_MSGRESULT, result);
    return 1;
}

class PropertySheetTest : public DialogTest {
protected:
    // The templates and page structures are locals, which suffices because PropertySheet runs
    // modally and returns only once the wizard has ended.
    intptr_t RunWizard(Wizard* w) {
        DialogTemplate pages[3];
        EXPECT_TRUE(ParseDialogTemplate(kPageA, &pages[0]));
        EXPECT_TRUE(ParseDialogTemplate(kPageB, &pages[1]));
        EXPECT_TRUE(ParseDialogTemplate(kPageC, &pages[2]));
        PROPSHEETPAGE psp[3];
        for (int i = 0; i < 3; ++i) {
            psp[i].pResource = &pages[i];
            psp[i].pfnDlgProc = PageProc;
            psp[i].lParam = reinterpret_cast<intptr_t>(w);
        }
        PROPSHEETHEADER h;
        h.pszCaption = "psh caption";
        h.nPages = 3;
        h.ppsp = psp;
        return PropertySheet(&h);
    }
};

HWND Current(HWND sheet) { return static_cast<HWND>(SendMessage(sheet, PSM_GETCURRENTPAGEHWND, 0, 0)); }
bool Enabled(HWND sheet, int id) { return IsWindowEnabled(GetDlgItem(sheet, id)); }
bool Shown(HWND sheet, int id) { return IsWindowVisible(GetDlgItem(sheet, id)); }

TEST_F(PropertySheetTest, NextVetoJumpBackSkipAndCancelAsked) {
    Wizard w;
    Then([&] {
        const HWND sheet = w.sheet;
        EXPECT_EQ(GetWindowText(sheet), "Sample wizard");
        EXPECT_FALSE(Enabled(sheet, ID_PSBACK));
        EXPECT_TRUE(Enabled(sheet, ID_PSNEXT));
        EXPECT_EQ(GetFocus(), GetDlgItem(Current(sheet), 1070));
        Key(sheet, VK_RETURN, '\r');  // Enter is Next: vetoed, the name is empty
        Then([&, sheet] {
            EXPECT_NE(GetDlgItem(Current(sheet), 1070), 0u);
            Keys(sheet, "ann");
            Then([&, sheet] {
                ClickControl(GetDlgItem(sheet, ID_PSNEXT));
                Then([&, sheet] {
                    EXPECT_NE(GetDlgItem(Current(sheet), 1071), 0u);            // on B
                    Then([sheet] { EXPECT_TRUE(Enabled(sheet, ID_PSBACK)); });  // the page posted its buttons
                    // PSM_PRESSBUTTON runs Next right away: B answers -1, so the sheet is still on
                    // B in the next line.
                    SendMessage(sheet, PSM_PRESSBUTTON, PSBTN_NEXT, 0);         // B vetoes
                    EXPECT_NE(GetDlgItem(Current(sheet), 1071), 0u);
                    // Selecting by template id goes to C past B's veto, which shows in the log as
                    // B:killactive then C:setactive.
                    SendMessage(sheet, PSM_SETCURSELID, 0, 503);  // told to move on
                    EXPECT_EQ(GetDlgItem(Current(sheet), 1070), 0u);
                    EXPECT_EQ(GetDlgItem(Current(sheet), 1071), 0u);
                    Then([&, sheet] {
                        EXPECT_TRUE(Shown(sheet, ID_PSFINISH));
                        EXPECT_FALSE(Shown(sheet, ID_PSNEXT));
                        const char* keep = std::getenv("VANTRO_DIALOG_PICTURES");
                        if (keep) {
                            SendMessage(sheet, WM_PAINT, 0, 0);
                            WritePng(*GetWindowSurface(sheet), std::string(keep) + "/wizard.png");
                        }
                        ClickControl(GetDlgItem(sheet, ID_PSBACK));  // back to A, past B
                        Then([&, sheet] {
                            EXPECT_EQ(GetDlgItemText(Current(sheet), 1070), "ann");  // the page kept its state
                            Key(sheet, VK_ESCAPE, 0x1B);                             // refused once
                            Then([&, sheet] {
                                EXPECT_TRUE(IsWindow(sheet));
                                Key(sheet, VK_ESCAPE, 0x1B);
                            });
                        });
                    });
                });
            });
        });
    });
    // A cancelled wizard returns 0; the log shows each vetoed Next leaving the page without
    // killactive, and two cancel queries for the two Escapes.
    EXPECT_EQ(RunWizard(&w), 0);
    const std::vector<std::string> expected = {"A:setactive",   "A:next",  // vetoed
                                               "A:next",        "A:killactive", "B:setactive",
                                               "B:next",                        // vetoed
                                               "B:killactive",  "C:setactive",  // the jump
                                               "C:back",        "C:killactive", "A:setactive",
                                               "A:querycancel", "A:querycancel"};
    EXPECT_EQ(w.log, expected);
}

TEST_F(PropertySheetTest, FinishEndsTheWizardAndCancelCanBeDisabled) {
    Wizard w;
    w.refuseCancel = 0;
    Then([&] {
        const HWND sheet = w.sheet;
        SetDlgItemText(Current(sheet), 1070, "bo");
        // PSM_SETCURSEL goes to C by index without Next, so A's empty-name check never runs even
        // though a name is set.
        SendMessage(sheet, PSM_SETCURSEL, 2, 0);
        // With Cancel disabled, Escape triggers no query at all: refuseCancel is 0, so a query
        // would have closed the sheet, and the count of A:querycancel stays 0.
        EnableWindow(GetDlgItem(sheet, IDCANCEL), false);
        Key(sheet, VK_ESCAPE, 0x1B);  // Cancel is disabled: nothing happens
        Then([&, sheet] {
            EXPECT_TRUE(IsWindow(sheet));
            Key(sheet, VK_RETURN, '\r');  // Enter is Finish now
        });
    });
    // Finish ends the wizard with 1, and C's finish is the last thing logged.
    EXPECT_EQ(RunWizard(&w), 1);
    EXPECT_EQ(w.log.back(), "C:finish");
    EXPECT_EQ(std::count(w.log.begin(), w.log.end(), "A:querycancel"), 0);
}

// A template id with no template behind it, and a header with no pages, both make PropertySheet
// fail with -1.
TEST_F(PropertySheetTest, AMissingPageTemplateFails) {
    PROPSHEETPAGE psp;
    psp.templateId = 65000;
    psp.pfnDlgProc = PageProc;
    PROPSHEETHEADER h;
    h.nPages = 1;
    h.ppsp = &psp;
    EXPECT_EQ(PropertySheet(&h), -1);
    h.nPages = 0;
    EXPECT_EQ(PropertySheet(&h), -1);
}

}  // namespace
}  // namespace dialogtest
