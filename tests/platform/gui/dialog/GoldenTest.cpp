// The look of every control kind: the sample dialog, filled and drawn on the null display, is
// compared pixel for pixel with the kept picture tests/data/dialog/sample.png. After a deliberate
// change of the look, run with VANTRO_REGENERATE_GOLDEN=1 to write the picture again, and look at
// it before committing it.
#include <cstdlib>
#include <vector>

#include "DialogTestSupport.h"
#include "platform/gui/dialog/SampleDialog.h"
#include "platform/gui/dialog/Controls.h"
#include "platform/gui/gfx/Blit.h"
#include "platform/gui/gfx/PngWriter.h"
#include "platform/gui/gfx/Resources.h"
#include "platform/gui/text/TextDraw.h"
#include "platform/gui/window/Paint.h"

namespace dialogtest {
namespace {

using dialogsample::DrawOwnerItems;
using dialogsample::FillSample;
using dialogsample::SampleBmp;

class GoldenTest : public DialogTest {};

TEST_F(GoldenTest, EveryControlKindLooksAsKept) {
    static const std::vector<unsigned char> bmp = SampleBmp();
    RegisterResource("BITMAP", 4242, bmp.data(), bmp.size());
    Recorder rec;
    rec.extra = DrawOwnerItems;
    rec.onInit = [&](HWND dlg) {
        FillSample(dlg);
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
