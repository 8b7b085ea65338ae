// Cursors under Xvfb: each cursor kind the program sets on a window is what the X server shows
// while the pointer is over that window. The expected image is the same font cursor defined by a
// second client on a window of its own; XFixes reads the cursor the server shows in both places.
#include <gtest/gtest.h>

#include <X11/cursorfont.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>

#include <vector>

#include "X11Fixture.h"

namespace x11test {
namespace {

struct Image {
    int width = 0, height = 0, xhot = 0, yhot = 0;
    std::vector<unsigned long> pixels;
    bool operator==(const Image&) const = default;
};

class X11CursorTest : public X11Fixture {
protected:
    // The cursor the server shows with the pointer at (x, y). Faked input is queued in the server,
    // so wait until the pointer is seen there: the cursor is chosen as the move is processed.
    Image ShownAt(int x, int y) {
        XTestFakeMotionEvent(m_client, DefaultScreen(m_client), x, y, CurrentTime);
        XSync(m_client, False);
        Image out;
        const bool arrived = PumpUntil([&] {
            Window root, child;
            int rx = -1, ry = -1, wx, wy;
            unsigned mask;
            XQueryPointer(m_client, DefaultRootWindow(m_client), &root, &child, &rx, &ry, &wx, &wy, &mask);
            return rx == x && ry == y;
        });
        if (!arrived) return out;
        XFixesCursorImage* image = XFixesGetCursorImage(m_client);
        if (!image) return out;
        out.width = image->width;
        out.height = image->height;
        out.xhot = image->xhot;
        out.yhot = image->yhot;
        out.pixels.assign(image->pixels, image->pixels + static_cast<size_t>(image->width) * image->height);
        XFree(image);
        return out;
    }
};

TEST_F(X11CursorTest, EachCursorKindIsTheWindowsXCursor) {
    int event = 0, error = 0;
    ASSERT_TRUE(XFixesQueryExtension(m_client, &event, &error));
    const HWND hwnd = MakeWindow(40, 40, 120, 120);
    ASSERT_TRUE(ShowAndWait(hwnd));
    // The reference: a window of the other client, beside ours, wearing the font cursor.
    const Window reference = XCreateSimpleWindow(m_client, DefaultRootWindow(m_client), 300, 40, 60, 60, 0, 0, 0);
    XSetWindowAttributes attrs;
    attrs.override_redirect = True;
    XChangeWindowAttributes(m_client, reference, CWOverrideRedirect, &attrs);
    XMapWindow(m_client, reference);
    XSync(m_client, False);

    struct Case {
        uint32_t idc;
        unsigned shape;
        const char* name;
    };
    const Case cases[] = {
        {IDC_HAND, XC_hand2, "hand"},    {IDC_SIZENWSE, XC_bottom_right_corner, "sizing"},
        {IDC_WAIT, XC_watch, "watch"},   {IDC_IBEAM, XC_xterm, "text"},
        {IDC_SIZEALL, XC_fleur, "move"}, {IDC_ARROW, XC_left_ptr, "arrow"},
    };
    std::vector<Image> seen;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Cursor expected = XCreateFontCursor(m_client, c.shape);
        XDefineCursor(m_client, reference, expected);
        XSync(m_client, False);
        const Image want = ShownAt(330, 70);
        // The cursor goes to the window holding the pointer. The capture is let go at once: while
        // it lasts the server shows our cursor everywhere, the reference window too.
        SetCapture(hwnd);
        SetCursor(LoadCursor(c.idc));
        ReleaseCapture();
        m_display->Sync();
        const Image got = ShownAt(100, 100);
        XFreeCursor(m_client, expected);
        ASSERT_GT(want.width, 0);
        EXPECT_EQ(got, want);
        seen.push_back(got);
    }
    // The kinds are told apart at all (the comparison above would pass for one shared image).
    for (size_t i = 0; i < seen.size(); ++i)
        for (size_t j = i + 1; j < seen.size(); ++j)
            EXPECT_FALSE(seen[i] == seen[j]) << cases[i].name << " vs " << cases[j].name;
    XDestroyWindow(m_client, reference);
    XSync(m_client, False);
}

}  // namespace
}  // namespace x11test
