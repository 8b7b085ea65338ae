#pragma once
// The start-up questions on the screen: the out-of-date INI question as a message box and the
// language chooser as its dialog (template 135: a list box 1082, OK and Cancel). They come
// before the user interface runs, so each question opens the X11 display for itself and lets it
// go when answered; the user interface later opens its own. Without a display (no DISPLAY, or
// it does not open) the questions go to the services given instead (the headless presets).
#include <functional>
#include <memory>

#include "SIPClient/app/IQspUIServices.h"

namespace vplat {
class IDisplay;
}

class CQspWindowUIServices : public IQspUIServices {
public:
    using PFNOpenDisplay = std::function<std::unique_ptr<vplat::IDisplay>()>;

    // `withoutDisplay` answers when no display opens; `openDisplay` (tests) replaces the X11
    // display named by DISPLAY.
    explicit CQspWindowUIServices(IQspUIServices* withoutDisplay, PFNOpenDisplay openDisplay = {});

    int MessageBox(const CLbString& text, const CLbString& title, uint32_t type) override;
    int ChooseFromList(const CLbString& title, const CLbList<CLbString>& items, int selected) override;

    static constexpr uint32_t kChooserTemplate = 135;
    static constexpr int kChooserList = 1082;

private:
    // Runs `ask` with a display attached; false when none could be attached.
    bool WithDisplay(const std::function<void()>& ask);

    IQspUIServices* m_pWithoutDisplay;
    PFNOpenDisplay m_openDisplay;
};
