#pragma once
// The CLIPBOARD selection as text. Copy takes ownership with a hidden window and serves
// SelectionRequest events from the display's loop (TARGETS, UTF8_STRING, TEXT and Latin-1 STRING);
// paste converts to UTF8_STRING (falling back to STRING) and waits for the answer in a modal wait
// with a deadline (for each piece of INCR transfers, which owners use to send large texts).
#include <string>

#include "platform/gui/x11/X11Display.h"

namespace vplat {

class X11Clipboard {
public:
    explicit X11Clipboard(X11Display& display);
    ~X11Clipboard();
    X11Clipboard(const X11Clipboard&) = delete;
    X11Clipboard& operator=(const X11Clipboard&) = delete;

    bool Set(const std::string& utf8);
    bool Get(std::string* utf8, int timeoutMs);

    // A pasted text keeps at most this many bytes, its start (an owner could send without end).
    static constexpr size_t kMaxText = 16u << 20;

private:
    bool OnEvent(_XEvent& event);
    void Serve(_XEvent& event);
    bool Convert(unsigned long target, std::string* out, int timeoutMs);

    X11Display& m_display;
    unsigned long m_window = 0;
    int m_filter = 0;
    std::string m_text;
    // The answer to our own request.
    bool m_notified = false;
    unsigned long m_notifiedProperty = 0;
    bool m_newValue = false;  // INCR: a piece has arrived
};

}  // namespace vplat
