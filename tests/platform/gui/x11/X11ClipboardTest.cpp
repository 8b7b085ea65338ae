// The clipboard between programs under Xvfb: what we copy, another X client pastes (as UTF-8,
// as Latin-1, and the list of targets); what another client copies, we paste, whole or in INCR
// pieces; a holder that never answers costs one deadline, during which the thread's work items
// still run.
#include <gtest/gtest.h>

#include <X11/Xatom.h>

#include <atomic>
#include <thread>

#include "X11Fixture.h"
#include "platform/Thread.h"
#include "platform/gui/window/Clipboard.h"

namespace x11test {
namespace {

// Another program on its own connection and thread.
class OtherClient {
public:
    explicit OtherClient(const std::string& name) : m_dpy(XOpenDisplay(name.c_str())) {
        m_window = XCreateSimpleWindow(m_dpy, DefaultRootWindow(m_dpy), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(m_dpy, m_window, PropertyChangeMask);
    }
    ~OtherClient() { XCloseDisplay(m_dpy); }
    Atom A(const char* name) { return XInternAtom(m_dpy, name, False); }

    // Waits for the next event of `type`, up to the deadline.
    bool Next(int type, XEvent* e, int timeoutMs = 5000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            while (XPending(m_dpy) > 0) {
                XNextEvent(m_dpy, e);
                if (e->type == type) return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0) return false;
            pollfd p{ConnectionNumber(m_dpy), POLLIN, 0};
            poll(&p, 1, static_cast<int>(left));
        }
    }

    // Pastes the clipboard as `target`; the property's bytes (format 8) or atoms, and its type.
    bool Paste(const char* target, std::string* bytes, Atom* type) {
        const Atom prop = A("OTHER_PASTE");
        XConvertSelection(m_dpy, A("CLIPBOARD"), A(target), prop, m_window, CurrentTime);
        XFlush(m_dpy);
        XEvent e;
        if (!Next(SelectionNotify, &e) || e.xselection.property == None) return false;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        XGetWindowProperty(m_dpy, m_window, prop, 0, 1 << 24, True, AnyPropertyType, type, &format, &count, &after,
                           &data);
        const size_t unit = format == 32 ? sizeof(long) : static_cast<size_t>(format / 8);
        bytes->assign(reinterpret_cast<char*>(data), count * unit);
        XFree(data);
        return true;
    }

    // Copies `text`; serves requests (in INCR pieces of `chunk` bytes when given) until `stop`.
    void Copy(const std::string& text, size_t chunk, const std::atomic<bool>& stop, bool answer = true) {
        XSetSelectionOwner(m_dpy, A("CLIPBOARD"), m_window, CurrentTime);
        XFlush(m_dpy);
        m_owned = XGetSelectionOwner(m_dpy, A("CLIPBOARD")) == m_window;
        while (!stop) {
            XEvent e;
            if (!Next(SelectionRequest, &e, 20) || !answer) continue;
            const XSelectionRequestEvent r = e.xselectionrequest;
            XEvent reply{};
            reply.xselection.type = SelectionNotify;
            reply.xselection.requestor = r.requestor;
            reply.xselection.selection = r.selection;
            reply.xselection.target = r.target;
            reply.xselection.time = r.time;
            reply.xselection.property = None;
            if (r.target == A("UTF8_STRING")) {
                reply.xselection.property = r.property;
                if (chunk == 0) {
                    XChangeProperty(m_dpy, r.requestor, r.property, A("UTF8_STRING"), 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
                } else {
                    XSelectInput(m_dpy, r.requestor, PropertyChangeMask);
                    const long size = static_cast<long>(text.size());
                    XChangeProperty(m_dpy, r.requestor, r.property, A("INCR"), 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(&size), 1);
                }
            }
            XSendEvent(m_dpy, r.requestor, False, NoEventMask, &reply);
            XFlush(m_dpy);
            if (chunk == 0 || reply.xselection.property == None) continue;
            // Each deletion by the requestor asks for the next piece; an empty one ends it.
            for (size_t at = 0;; at += chunk) {
                XEvent d;
                do {
                    if (!Next(PropertyNotify, &d)) return;
                } while (d.xproperty.window != r.requestor || d.xproperty.state != PropertyDelete);
                const size_t n = at < text.size() ? std::min(chunk, text.size() - at) : 0;
                XChangeProperty(m_dpy, r.requestor, r.property, A("UTF8_STRING"), 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(text.data() + std::min(at, text.size())),
                                static_cast<int>(n));
                XFlush(m_dpy);
                if (n == 0) break;
            }
        }
    }
    bool Owned() const { return m_owned; }

private:
    Display* m_dpy;
    Window m_window;
    std::atomic<bool> m_owned{false};
};

class X11ClipboardTest : public X11Fixture {
protected:
    // Runs `other` on its own thread while our loop runs, until it is done.
    void WithOther(const std::function<void(OtherClient&)>& other) {
        std::atomic<bool> done{false};
        OtherClient client(m_xvfb.Name());
        std::thread t([&] {
            other(client);
            done = true;
        });
        EXPECT_TRUE(PumpUntil([&] { return done.load(); }, std::chrono::seconds(20)));
        t.join();
    }
};

const std::string kText = "Ruf 0301 \xc3\xa9t\xc3\xa9 \xe2\x98\x8e";  // "été ☎"

TEST_F(X11ClipboardTest, WhatWeCopyAnotherClientPastes) {
    ASSERT_TRUE(SetClipboardText(kText));
    WithOther([&](OtherClient& o) {
        std::string got;
        Atom type = None;
        ASSERT_TRUE(o.Paste("UTF8_STRING", &got, &type));
        EXPECT_EQ(got, kText);
        EXPECT_EQ(type, o.A("UTF8_STRING"));
        ASSERT_TRUE(o.Paste("STRING", &got, &type));
        EXPECT_EQ(got, "Ruf 0301 \xe9t\xe9 ?");
        ASSERT_TRUE(o.Paste("TARGETS", &got, &type));
        EXPECT_EQ(type, XA_ATOM);
        const auto* atoms = reinterpret_cast<const long*>(got.data());
        std::vector<Atom> list(atoms, atoms + got.size() / sizeof(long));
        EXPECT_NE(std::find(list.begin(), list.end(), o.A("UTF8_STRING")), list.end());
        // A target we do not offer is refused.
        EXPECT_FALSE(o.Paste("image/png", &got, &type));
    });
    // Our own copy pastes back without a round trip through another program.
    std::string back;
    ASSERT_TRUE(GetClipboardText(&back));
    EXPECT_EQ(back, kText);
}

TEST_F(X11ClipboardTest, WhatAnotherClientCopiesWePasteWholeOrInPieces) {
    ASSERT_TRUE(SetClipboardText("ours, to be replaced"));
    std::string big(300000, 'x');
    for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
    const struct {
        const char* name;
        std::string text;
        size_t chunk;
    } cases[] = {{"whole", kText, 0}, {"incr", big, 65536}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> stop{false};
        OtherClient other(m_xvfb.Name());
        std::thread t([&] { other.Copy(c.text, c.chunk, stop); });
        // The other program holds the clipboard once the server says so.
        Display* probe = m_client;
        ASSERT_TRUE(PumpUntil([&] {
            return XGetSelectionOwner(probe, XInternAtom(probe, "CLIPBOARD", False)) != None && other.Owned();
        }));
        std::string got;
        EXPECT_TRUE(GetClipboardText(&got));
        EXPECT_EQ(got.size(), c.text.size());
        EXPECT_TRUE(got == c.text);
        stop = true;
        t.join();
    }
}

std::atomic<int> g_workItems{0};
bool CountWork(const MSG* msg) {
    if (msg->hwnd != 0 || msg->message != WM_APP + 7) return false;
    ++g_workItems;
    return true;
}

TEST_F(X11ClipboardTest, AHolderThatNeverAnswersCostsOneDeadlineAndWorkItemsStillRun) {
    m_display.reset();
    DetachDisplay();
    X11Display::Options options;
    options.clipboardWaitMs = 300;
    m_display = X11Display::Open(m_xvfb.Name().c_str(), options);
    ASSERT_TRUE(AttachDisplay(m_display.get()));

    std::atomic<bool> stop{false};
    OtherClient other(m_xvfb.Name());
    std::thread t([&] { other.Copy(kText, 0, stop, /*answer=*/false); });
    ASSERT_TRUE(PumpUntil([&] { return other.Owned(); }));
    g_workItems = 0;
    const ThreadMessageHook old = SetThreadMessageHook(&CountWork);
    EnsureMessageQueue();
    // Work items posted from elsewhere while the paste waits.
    const uint32_t self = GetCurrentThreadId();
    std::thread poster([self] {
        for (int i = 0; i < 3; ++i) PostThreadMessage(self, WM_APP + 7, 0, 0);
    });
    poster.join();
    std::string got;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(GetClipboardText(&got));
    const auto waited = std::chrono::steady_clock::now() - t0;
    SetThreadMessageHook(old);
    EXPECT_EQ(g_workItems.load(), 3);
    // Two attempts (UTF-8, then Latin-1), each bounded by the deadline.
    EXPECT_LT(waited, std::chrono::milliseconds(2000));
    stop = true;
    t.join();
}

TEST_F(X11ClipboardTest, AnEmptyClipboardPastesNothing) {
    std::string got = "unchanged";
    EXPECT_FALSE(GetClipboardText(&got));
    EXPECT_EQ(got, "unchanged");
}

}  // namespace
}  // namespace x11test
