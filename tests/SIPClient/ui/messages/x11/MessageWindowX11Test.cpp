// The message window as an X server shows it: popped up by a tick in the bottom right corner of
// the screen, cut to its rounded shape (the desktop shows through the corners), with the message
// text dark on its light panel and centred in the message area. The capture is kept as a picture
// when VANTRO_MESSAGE_PICTURES names a folder.
#include "platform/gui/x11/X11Fixture.h"

#include <X11/Xutil.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "SIPClient/ui/messages/MessageWindowFixture.h"
#include "platform/gui/gfx/PngWriter.h"

namespace x11test {
namespace {

int Brightness(uint32_t p) { return static_cast<int>(((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF)); }

class MessageWindowX11Test : public X11Fixture {
protected:
    msgtest::SettingsScope m_settings;
};

TEST_F(MessageWindowX11Test, TheScreenShowsTheShapedWindowWithItsTextCentred) {
    constexpr int kW = 202, kH = 201;
    const int x0 = 640 - kW, y0 = 480 - kH;  // the private server's screen, no panels
    const std::vector<uint32_t> desktop = CaptureScreen(m_client, x0, y0, kW, kH);
    ASSERT_EQ(desktop.size(), static_cast<size_t>(kW * kH));

    msgtest::FakeHost host;
    CQspMessageWindow window(host, msgtest::OurBuild());
    host.window = &window;
    window.LoadSettings();
    ASSERT_TRUE(window.Create());
    window.MessagesAvailable("MessageID1=x\nMessageText1=\"Calls to landlines are free this weekend.\"\n", false);
    window.Tick(1000);
    const HWND hwnd = window.GetWindow();
    ASSERT_TRUE(PumpUntil([&] { return m_display->IsExposed(hwnd); }));
    ASSERT_TRUE(PumpUntil([&] { return !PeekMessage(nullptr, WM_PAINT, WM_PAINT, false); }));
    m_display->Sync();

    const std::vector<uint32_t> shown = CaptureScreen(m_client, x0, y0, kW, kH);
    ASSERT_EQ(shown.size(), desktop.size());
    auto at = [&](const std::vector<uint32_t>& v, int x, int y) { return v[static_cast<size_t>(y * kW + x)]; };
    if (const char* dir = std::getenv("VANTRO_MESSAGE_PICTURES")) {
        Bitmap picture(kW, kH, false);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) picture.Set(x, y, at(shown, x, y));
        WritePng(picture, std::string(dir) + "/message_x11.png");
    }
    // The corners are the desktop's; the frame and the panel are the window's.
    for (auto [x, y] : {std::pair{0, 0}, std::pair{kW - 1, 0}, std::pair{0, kH - 1}, std::pair{kW - 1, kH - 1}})
        EXPECT_EQ(at(shown, x, y), at(desktop, x, y)) << x << "," << y;
    const TQspSettingRect area = QspGetSettingRect(CLbString("message_window_message_area"));
    EXPECT_GT(Brightness(at(shown, area.x + 2, area.y + 2)), 600);
    EXPECT_LT(Brightness(at(shown, kW / 2, 3)), 300);  // the dark frame at the top

    // The text: dark rows inside the area, as far from its top as from its bottom.
    int first = -1, last = -1;
    for (int y = area.y; y < area.y + area.height; ++y)
        for (int x = area.x; x < area.x + area.width; ++x)
            if (Brightness(at(shown, x, y)) < 200) {
                if (first < 0) first = y;
                last = y;
                break;
            }
    ASSERT_GE(first, 0) << "no text on the screen";
    EXPECT_GT(last - first, 14);  // two lines
    EXPECT_NEAR(first - area.y, area.y + area.height - 1 - last, 6);
    window.Destroy();
}

}  // namespace
}  // namespace x11test
