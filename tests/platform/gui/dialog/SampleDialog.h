/*
 * Builds everything one sample dialog needs: its template text, a generated 40 x 32 BMP that the
 * picture control 112 names as resource "4242", a WM_DRAWITEM handler for the two owner-drawn
 * controls 111 and 113, and a routine that fills the other controls by their template ids. Only
 * the bitmap needs registering before the dialog runs; FillSample needs a created dialog, since it
 * addresses controls through the dialog handle.
 */
#pragma once
// The sample dialog with every control kind that the kept pictures show, shared by the
// display-free and the X11 dialog tests so both draw the same thing: its template, the picture
// control's bitmap (resource BITMAP 4242), the owner-drawn items and the contents it is filled with.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/gui/dialog/Controls.h"
#include "platform/gui/dialog/Dialog.h"
#include "platform/gui/gfx/Blit.h"
#include "platform/gui/gfx/GdiObjects.h"
#include "platform/gui/text/TextDraw.h"
#include "platform/gui/window/Paint.h"

namespace dialogsample {

using namespace vplat;

// The dialog with every control kind.
inline const char* const kSampleDialog = R"(dialog 900 260 200
font "MS Shell Dlg" 8
caption "Sample dialog"
text 100 7 7 120 10 "&Name:"
edit 101 7 18 120 12 ""
text 102 7 34 120 10 "Password:"
edit 103 7 45 120 12 "" password
check 104 7 62 120 10 "&Remember me"
group 105 135 4 118 44 "Connection"
radio 106 142 16 100 10 "Dial-up" group tabstop
radio 107 142 30 100 10 "Cable / DSL / LAN"
combo 108 135 52 118 60 ""
trackbar 109 135 70 118 20 "" ticks
multiedit 110 7 96 120 46 "" vscroll hscroll
ownerbutton 111 135 96 118 10 ""
picture 112 135 110 40 32 "4242"
ownerstatic 113 180 110 73 32 ""
list 115 7 146 120 28 ""
button 114 7 178 50 14 "&Help"
default 1 148 178 50 14 "OK" group
button 2 203 178 50 14 "Cancel"
)";

// A 40 x 32 24-bit BMP: a sky-to-sea gradient with a sun, the picture control's bitmap.
inline std::vector<unsigned char> SampleBmp() {
    const int w = 40, h = 32;
    // Each row is padded to a multiple of 4 bytes; here (120 + 3) & ~3 = 120, so there is no
    // padding.
    const int row = (w * 3 + 3) & ~3;
    // The 54 bytes are the 14-byte file header plus the 40-byte info header, so the file is 54 +
    // 120 * 32 = 3894 bytes.
    std::vector<unsigned char> b(54 + static_cast<size_t>(row) * h);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    // The header fields are the file size, the pixel offset 54, the info header size 40, the width
    // and a positive height (which means bottom-up rows), 1 plane and 24 bits.
    put32(2, static_cast<uint32_t>(b.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, w);
    put32(22, h);
    b[26] = 1;
    b[28] = 24;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int top = h - 1 - y;  // rows are stored bottom-up
            // The sky brightens downwards: top 0 gives (60, 120, 230) and top 20 gives (140, 180,
            // 230), which stays within a byte.
            unsigned char r = static_cast<unsigned char>(60 + top * 4), g = static_cast<unsigned char>(120 + top * 3),
                          bl = 230;
            // Image rows 21 to 31 are sea, and its green rises with x.
            if (top > 20) r = 20, g = static_cast<unsigned char>(90 + x), bl = 160;
            // The sun is the disc of squared radius under 30 around (28, 9); it is drawn last, so
            // it covers sky and sea.
            if ((x - 28) * (x - 28) + (top - 9) * (top - 9) < 30) r = 255, g = 210, bl = 40;
            unsigned char* p = &b[54 + static_cast<size_t>(y) * row + static_cast<size_t>(x) * 3];
            // Pixels are stored blue first.
            p[0] = bl;
            p[1] = g;
            p[2] = r;
        }
    }
    return b;
}

inline intptr_t DrawOwnerItems(HWND, uint32_t msg, uintptr_t, intptr_t lParam) {
    // A zero result marks the message as not handled here.
    if (msg != WM_DRAWITEM) return 0;
    const auto* dis = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
    HDC dc = dis->hDC;
    const RECT r = dis->rcItem;
    if (dis->CtlID == 111) {
        // A status bar: shadow, highlight, then the face with centred text.
        HBRUSH shadow = CreateSolidBrush(RGB(128, 128, 128)), hilite = CreateSolidBrush(RGB(192, 192, 192)),
               face = CreateSolidBrush(RGB(255, 0, 0));
        FillRect(dc, &r, shadow);
        // The fills overwrite one another, leaving shadow on the left and top edges and highlight
        // on the right and bottom edges.
        RECT in{r.left + 1, r.top + 1, r.right, r.bottom};
        FillRect(dc, &in, hilite);
        RECT inner{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
        FillRect(dc, &inner, face);
        SetTextColor(dc, RGB(255, 255, 255));
        SetBkMode(dc, TRANSPARENT);
        DrawText(dc, "Recording...", -1, &inner, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        DeleteObject(shadow);
        DeleteObject(hilite);
        DeleteObject(face);
    } else if (dis->CtlID == 113) {
        // A level meter: segments lit green, yellow and red.
        const int n = (r.right - r.left) / 10;
        for (int k = 0; k < n; ++k) {
            const COLORREF c = k < n / 2 ? RGB(0, 255, 0) : k < n * 3 / 4 ? RGB(255, 240, 0) : RGB(255, 0, 0);
            HBRUSH brush = CreateSolidBrush(k < n * 7 / 10 ? c : RGB(208, 208, 208));
            // Each segment is 9 pixels wide with a 1-pixel gap, inset 8 pixels top and bottom.
            RECT seg{r.left + 1 + 10 * k, r.top + 8, r.left + 10 + 10 * k, r.bottom - 8};
            FillRect(dc, &seg, brush);
            DeleteObject(brush);
        }
    }
    return 1;
}

inline void FillSample(HWND dlg) {
    SetDlgItemText(dlg, 101, "Alice Example");
    SetDlgItemText(dlg, 103, "secret");
    CheckDlgButton(dlg, 104, BST_CHECKED);
    // Checks 107 and clears 106.
    CheckRadioButton(dlg, 106, 107, 107);
    for (const char* s : {"(default)", "Speakers (USB)", "Headset"})
        SendDlgItemMessage(dlg, 108, CB_ADDSTRING, 0, reinterpret_cast<intptr_t>(s));
    // Selects index 1, "Speakers (USB)".
    SendDlgItemMessage(dlg, 108, CB_SETCURSEL, 1, 0);
    SendDlgItemMessage(dlg, 109, TBM_SETRANGE, 1, MAKELPARAM(0, 100));
    SendDlgItemMessage(dlg, 109, TBM_SETTICFREQ, 10, 0);
    SendDlgItemMessage(dlg, 109, TBM_SETPOS, 1, 70);
    std::string log;
    // Twelve CRLF lines give the multi-line edit more text than its 46-unit height shows.
    for (int i = 1; i <= 12; ++i) log += "Line " + std::to_string(i) + ": registered with sip:proxy.example.net\r\n";
    SendDlgItemMessage(dlg, 110, WM_SETTEXT, 0, reinterpret_cast<intptr_t>(log.c_str()));
    // Scrolls down two lines, with no horizontal scroll.
    SendDlgItemMessage(dlg, 110, EM_LINESCROLL, 0, 2);
    SetDlgItemText(dlg, 111, "Recording...");
    for (const char* s : {"..", "contacts/", "book.csv", "friends.csv"})
        SendDlgItemMessage(dlg, 115, LB_ADDSTRING, 0, reinterpret_cast<intptr_t>(s));
    SendDlgItemMessage(dlg, 115, LB_SETCURSEL, 2, 0);
    // Help is disabled so that the disabled look is drawn as well.
    EnableWindow(GetDlgItem(dlg, 114), false);
}

}  // namespace dialogsample
