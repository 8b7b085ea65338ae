/*
 * Puts the start-up questions on the screen, and sends them to the fallback services when no
 * display can be used. Each question runs through WithDisplay. It opens a display: the test hook
 * if there is one, else X11 when DISPLAY is set. It attaches that display only when none is
 * attached yet, registers the chooser dialog template, runs the question and then detaches only
 * what it attached. The chooser reaches its dialog procedure as a TChooser passed through
 * DialogBoxParam's parameter. The procedure writes the picked index back into it. No display, or a
 * negative result from the platform call, sends the question to the fallback services.
 */
#include "SIPClient/app/CQspWindowUIServices.h"

#include <cstdlib>
#include <cstring>

#include "SIPClient/app/QspLanguageChooser.h"
#include "SIPClient/app/logging/QspLog.h"
#include "SIPClient/app/settings/QspResources.h"
#include "platform/Win32Values.h"
#include "platform/Window.h"
#include "platform/gui/dialog/Dialog.h"
#include "platform/gui/dialog/MessageBox.h"
#include "platform/gui/gfx/Resources.h"
#include "platform/gui/window/Display.h"
#include "platform/gui/x11/X11Display.h"

namespace {

// State shared by ChooseFromList and ChooserProc. `chosen` stays -1 unless OK or a double-click
// ends the dialog with a row selected.
struct TChooser {
    const CLbList<CLbString>* items;
    int selected;
    int chosen = -1;
};

// Keeps the dialog's size and z-order and moves it to the position QspCenterWindowOnDesktop gives
// for the display's screen rectangle. It does nothing without a display or a window rectangle.
void CentreOnScreen(vplat::HWND dialog) {
    vplat::RECT window{};
    vplat::IDisplay* display = vplat::GetDisplay();
    if (display == nullptr || !vplat::GetWindowRect(dialog, &window)) return;
    const vplat::RECT screen = display->ScreenRect();
    int32_t x = 0, y = 0;
    QspCenterWindowOnDesktop(window.right - window.left, window.bottom - window.top, screen.left, screen.top,
                             screen.right - screen.left, screen.bottom - screen.top, &x, &y);
    vplat::SetWindowPos(dialog, 0, x, y, 0, 0, vplat::SWP_NOSIZE | vplat::SWP_NOZORDER);
}

// The TChooser pointer is read from the window user data on every message. It is null for any
// message before WM_INITDIALOG stores it, so WM_COMMAND checks it before use.
intptr_t ChooserProc(vplat::HWND dialog, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    auto* chooser = reinterpret_cast<TChooser*>(vplat::GetWindowUserData(dialog));
    switch (message) {
    case vplat::WM_INITDIALOG: {
        // lParam is the TChooser address given to DialogBoxParam. Keeping it as user data is how
        // later messages find it.
        chooser = reinterpret_cast<TChooser*>(lParam);
        vplat::SetWindowUserData(dialog, static_cast<uintptr_t>(lParam));
        CentreOnScreen(dialog);
        // Adds the rows in the items' order, so a list index equals an item index. LB_SETCURSEL
        // then highlights `selected` as the first choice.
        for (auto* pos = chooser->items->GetHeadPosition(); pos != nullptr;)
            vplat::SendDlgItemMessage(dialog, CQspWindowUIServices::kChooserList, vplat::LB_ADDSTRING, 0,
                                      reinterpret_cast<intptr_t>(chooser->items->GetNext(pos).GetUTF8()));
        vplat::SendDlgItemMessage(dialog, CQspWindowUIServices::kChooserList, vplat::LB_SETCURSEL,
                                  static_cast<uintptr_t>(chooser->selected), 0);
        return 1;
    }
    case vplat::WM_COMMAND: {
        const uint32_t id = vplat::LOWORD(wParam);
        // OK and a double-click on a list row both count as a pick.
        const bool picked = id == vplat::IDOK || (id == static_cast<uint32_t>(CQspWindowUIServices::kChooserList) &&
                                                  vplat::HIWORD(wParam) == vplat::LBN_DBLCLK);
        if (picked && chooser != nullptr) {
            const intptr_t index =
                vplat::SendDlgItemMessage(dialog, CQspWindowUIServices::kChooserList, vplat::LB_GETCURSEL, 0, 0);
            // No selection closes the chooser as Cancel does.
            chooser->chosen = index >= 0 ? static_cast<int>(index) : -1;
            // End code 1 means a row was picked and 2 means nothing was. ChooseFromList reports
            // `chosen` only for 1.
            vplat::EndDialog(dialog, index >= 0 ? 1 : 2);
        } else if (id == vplat::IDCANCEL) {
            vplat::EndDialog(dialog, 2);
        }
        // Every WM_COMMAND is reported as handled, including ones that are neither a pick nor
        // Cancel.
        return 1;
    }
    default:
        // Returning 0 leaves the message to the dialog's default handling.
        return 0;
    }
}

}  // namespace

CQspWindowUIServices::CQspWindowUIServices(IQspUIServices* withoutDisplay, PFNOpenDisplay openDisplay)
    : m_pWithoutDisplay(withoutDisplay), m_openDisplay(std::move(openDisplay)) {}

bool CQspWindowUIServices::WithDisplay(const std::function<void()>& ask) {
    std::unique_ptr<vplat::IDisplay> display;
    if (m_openDisplay) {
        display = m_openDisplay();
    } else {
        const char* name = std::getenv("DISPLAY");
        if (name != nullptr && name[0] != '\0') display = vplat::OpenX11Display();
    }
    // Someone else's display (a test's) serves as well; ours goes again once answered.
    const bool own = display != nullptr && vplat::GetDisplay() == nullptr && vplat::AttachDisplay(display.get());
    // Fails only when no display is attached at all. The log line appears only when a display
    // opened but could not be attached.
    if (!own && vplat::GetDisplay() == nullptr) {
        if (display != nullptr) QspLogLine("the display did not open for a start-up question");
        return false;
    }
    // The table ends at the entry with a null type. Only the DIALOG entry with the chooser's id is
    // registered, and this happens on every question.
    for (const QspResourceEntry* e = g_QspResourceTable; e->type != nullptr; ++e)
        if (std::strcmp(e->type, "DIALOG") == 0 && e->id == kChooserTemplate)
            vplat::RegisterResource("DIALOG", e->id, e->data, e->size);
    ask();
    // Only a display attached here is detached. The unique_ptr then frees it.
    if (own) vplat::DetachDisplay();
    return true;
}

int CQspWindowUIServices::MessageBox(const CLbString& text, const CLbString& title, uint32_t type) {
    int answer = -1;
    // `answer` stays -1 if the lambda never ran. A negative answer from the platform also sends
    // the question to the fallback.
    if (!WithDisplay([&] { answer = vplat::MessageBox(0, text.GetUTF8(), title.GetUTF8(), type); }) || answer < 0)
        return m_pWithoutDisplay->MessageBox(text, title, type);
    return answer;
}

int CQspWindowUIServices::ChooseFromList(const CLbString& title, const CLbList<CLbString>& items, int selected) {
    TChooser chooser{&items, selected};
    intptr_t result = -1;
    if (!WithDisplay([&] {
            result = vplat::DialogBoxParam(kChooserTemplate, 0, &ChooserProc, reinterpret_cast<intptr_t>(&chooser));
        }) ||
        result < 0)
        return m_pWithoutDisplay->ChooseFromList(title, items, selected);
    // Example: a double-click on the third row sets `chosen` to 2 and ends with 1, so 2 is
    // returned. Cancel, or OK with no row, ends with 2 and returns -1.
    return result == 1 ? chooser.chosen : -1;
}
