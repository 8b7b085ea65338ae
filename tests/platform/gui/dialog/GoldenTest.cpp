// The look of every control kind: the sample dialog, filled and drawn on the null display, is
// compared pixel for pixel with the kept picture tests/data/dialog/sample.png. After a deliberate
// change of the look, run with VANTRO_REGENERATE_GOLDEN=1 to write the picture again, and look at
// it before committing it.
#include <cstdlib>
#include <vector>

#include "DialogTestSupport.h"
#include "platform/gui/dialog/Controls.h"
#include "platform/gui/gfx/Blit.h"
#include "platform/gui/gfx/PngWriter.h"
#include "platform/gui/gfx/Resources.h"
#include "platform/gui/text/TextDraw.h"
#include "platform/gui/window/Paint.h"

namespace dialogtest {
namespace {

// A 40 x 32 24-bit BMP: a sky-to-sea gradient with a sun, the picture control's bitmap.
std::vector<unsigned char> SampleBmp() {
    const int w = 40, h = 32;
    const int row = (w * 3 + 3) & ~3;
    std::vector<unsigned char> b(54 + static_cast<size_t>(row) * h);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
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
            unsigned char r = static_cast<unsigned char>(60 + top * 4), g = static_cast<unsigned char>(120 + top * 3), bl = 230;
            if (top > 20) r = 20, g = static_cast<unsigned char>(90 + x), bl = 160;
            if ((x - 28) * (x - 28) + (top - 9) * (top - 9) < 30) r = 255, g = 210, bl = 40;
            unsigned char* p = &b[54 + static_cast<size_t>(y) * row + static_cast<size_t>(x) * 3];
            p[0] = bl;
            p[1] = g;
            p[2] = r;
        }
    }
    return b;
}

intptr_t DrawOwnerItems(HWND, uint32_t msg, uintptr_t, intptr_t lParam) {
    if (msg != WM_DRAWITEM) return 0;
    const auto* dis = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
    HDC dc = dis->hDC;
    const RECT r = dis->rcItem;
    if (dis->CtlID == 111) {
        // A status bar: shadow, highlight, then the face with centred text.
        HBRUSH shadow = CreateSolidBrush(RGB(128, 128, 128)), hilite = CreateSolidBrush(RGB(192, 192, 192)),
               face = CreateSolidBrush(RGB(255, 0, 0));
        FillRect(dc, &r, shadow);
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
            RECT seg{r.left + 1 + 10 * k, r.top + 8, r.left + 10 + 10 * k, r.bottom - 8};
            FillRect(dc, &seg, brush);
            DeleteObject(brush);
        }
    }
    return 1;
}

class GoldenTest : public DialogTest {};

TEST_F(GoldenTest, EveryControlKindLooksAsKept) {
    static const std::vector<unsigned char> bmp = SampleBmp();
    RegisterResource("BITMAP", 4242, bmp.data(), bmp.size());
    Recorder rec;
    rec.extra = DrawOwnerItems;
    rec.onInit = [&](HWND dlg) {
        SetDlgItemText(dlg, 101, "Alice Example");
        SetDlgItemText(dlg, 103, "secret");
        CheckDlgButton(dlg, 104, BST_CHECKED);
        CheckRadioButton(dlg, 106, 107, 107);
        for (const char* s : {"(default)", "Speakers (USB)", "Headset"}) SendDlgItemMessage(dlg, 108, CB_ADDSTRING, 0, reinterpret_cast<intptr_t>(s));
        SendDlgItemMessage(dlg, 108, CB_SETCURSEL, 1, 0);
        SendDlgItemMessage(dlg, 109, TBM_SETRANGE, 1, MAKELPARAM(0, 100));
        SendDlgItemMessage(dlg, 109, TBM_SETTICFREQ, 10, 0);
        SendDlgItemMessage(dlg, 109, TBM_SETPOS, 1, 70);
        std::string log;
        for (int i = 1; i <= 12; ++i) log += "Line " + std::to_string(i) + ": registered with sip:proxy.example.net\r\n";
        SendDlgItemMessage(dlg, 110, WM_SETTEXT, 0, reinterpret_cast<intptr_t>(log.c_str()));
        SendDlgItemMessage(dlg, 110, EM_LINESCROLL, 0, 2);
        SetDlgItemText(dlg, 111, "Recording...");
        for (const char* s : {"..", "contacts/", "book.csv", "friends.csv"}) SendDlgItemMessage(dlg, 115, LB_ADDSTRING, 0, reinterpret_cast<intptr_t>(s));
        SendDlgItemMessage(dlg, 115, LB_SETCURSEL, 2, 0);
        EnableWindow(GetDlgItem(dlg, 114), false);
        Then([&, dlg] {
            SendMessage(dlg, WM_PAINT, 0, 0);
            const Bitmap* frame = GetWindowSurface(dlg);
            ASSERT_NE(frame, nullptr);
            const std::string path = VANTRO_SOURCE_DIR "/tests/data/dialog/sample.png";
            const char* regenerate = std::getenv("VANTRO_REGENERATE_GOLDEN");
            if (regenerate && *regenerate == '1') {
                ASSERT_TRUE(WritePng(*frame, path));
            } else {
                HBITMAP kept = ReadPng(path);
                ASSERT_NE(kept, nullptr) << "no kept picture " << path << " (VANTRO_REGENERATE_GOLDEN=1 writes it)";
                ASSERT_EQ(kept->Width(), frame->Width());
                ASSERT_EQ(kept->Height(), frame->Height());
                int differing = 0;
                for (int32_t y = 0; y < frame->Height(); ++y)
                    for (int32_t x = 0; x < frame->Width(); ++x) differing += kept->At(x, y) != frame->At(x, y);
                EXPECT_EQ(differing, 0) << "the dialog no longer looks as kept; the frame is in "
                                        << ::testing::TempDir() << "sample-actual.png";
                if (differing) WritePng(*frame, ::testing::TempDir() + "sample-actual.png");
                DeleteObject(kept);
            }
            EndDialog(dlg, IDOK);
        });
    };
    DialogTemplate t;
    std::string error;
    ASSERT_TRUE(ParseDialogTemplate(kSampleDialog, &t, &error)) << error;
    EXPECT_EQ(DialogBoxIndirectParam(t, 0, RecorderProc, reinterpret_cast<intptr_t>(&rec)), IDOK);
}

}  // namespace
}  // namespace dialogtest
