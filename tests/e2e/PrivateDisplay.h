#pragma once
// A private X server and one connection to it, closed before the server stops: what a window
// test opens first.
// Include after GoogleTest: Xlib defines macros (Bool, None) that its names would otherwise meet.
#include <X11/Xlib.h>

#include <string>

#include "support/XvfbSession.h"

namespace vtest {

class PrivateDisplay {
public:
    PrivateDisplay() = default;
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;
    ~PrivateDisplay() {
        if (m_dpy != nullptr) XCloseDisplay(m_dpy);
    }

    // Starts Xvfb with one screen of the given size and connects to it; false with Error() set
    // when either fails.
    bool Open(int width, int height) {
        if (!m_xvfb.Start(width, height)) {
            m_error = m_xvfb.Error();
            return false;
        }
        m_dpy = XOpenDisplay(m_xvfb.Name().c_str());
        if (m_dpy == nullptr) m_error = "no connection to the display " + m_xvfb.Name();
        return m_dpy != nullptr;
    }

    Display* Get() const { return m_dpy; }
    // The display's name, ":<number>".
    const std::string& Name() const { return m_xvfb.Name(); }
    const std::string& Error() const { return m_error; }

private:
    XvfbSession m_xvfb;
    Display* m_dpy = nullptr;
    std::string m_error;
};

}  // namespace vtest
