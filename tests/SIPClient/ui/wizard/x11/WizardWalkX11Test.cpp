// A person walks the eight pages of the audio tuning wizard on the X11 backend: every press is a
// click that XTest makes at the button's place on the screen. The fake audio manager answers the
// first device check with a problem and the second without one, and the sheet moves to the
// problem page and then to the speaker test; the speaker track bar, clicked, moves the fake
// mixer; the calibration and the connection choice are made as a user makes them. A picture of
// the microphone page is left in the test's temporary folder for a person to look at.
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <memory>
#include <string>

#include "SIPClient/ui/skin/QspSkinResources.h"
#include "SIPClient/ui/wizard/CQspAudioTuningWizard.h"
#include "SIPClient/ui/wizard/WizardFakes.h"
#include "SIPClient/ui/wizard/WizardTestSupport.h"
#include "platform/gui/dialog/Controls.h"
#include "platform/gui/dialog/Dialog.h"
#include "platform/gui/gfx/PngWriter.h"
#include "platform/gui/x11/X11Fixture.h"

namespace x11test {
namespace {

using namespace wiztest;
using namespace vplat::audio;

class WizardWalk : public X11Fixture {
protected:
    void SetUp() override {
        X11Fixture::SetUp();
        if (HasFatalFailure()) return;
        int event, error, major, minor;
        ASSERT_TRUE(XTestQueryExtension(m_client, &event, &error, &major, &minor));
        RegisterProgramDialogs();
        QspRegisterSkinResources();
        RegisterClass("WizardWalkMain", FakeMainWindowProc);
        m_host.mainWindow = CreateWindowEx(0, "WizardWalkMain", "Vantro", WS_POPUP, 0, 0, 100, 100, 0, nullptr);
        ASSERT_NE(m_host.mainWindow, 0u);
        m_card = HdaCard();
        {
            std::lock_guard<std::mutex> lock(m_card->mutex);
            m_card->elements[kHdaMaster].playbackVolume = {87, 87};
            m_card->elements[kHdaPcm].playbackVolume = {255, 255};
        }
        m_mixers = std::make_unique<CMixerDevices>(std::make_unique<FakeMixerSystem>(std::vector{m_card}));
        m_wizard = std::make_unique<CQspAudioTuningWizard>(&m_host, m_mixers.get(), &m_devices);
        MainWindowWizard() = m_wizard.get();
    }
    void TearDown() override {
        MainWindowWizard() = nullptr;
        m_wizard.reset();
        m_mixers.reset();
        if (m_host.mainWindow) DestroyWindow(m_host.mainWindow);
        UnregisterClass("WizardWalkMain");
        X11Fixture::TearDown();
    }

    HWND Sheet() const { return m_wizard->GetSheet(); }
    HWND Page(uint32_t id) const { return m_wizard->GetPage(id); }
    // The page is current and the sheet is on the screen.
    bool Showing(uint32_t id) const {
        return Sheet() != 0 && m_display->IsExposed(Sheet()) && Page(id) != 0 &&
               static_cast<HWND>(SendMessage(Sheet(), PSM_GETCURRENTPAGEHWND, 0, 0)) == Page(id);
    }
    bool Enabled(int id) const {
        const HWND b = GetDlgItem(Sheet(), id);
        return b != 0 && IsWindowEnabled(b) && IsWindowVisible(b);
    }
    // A point of a control in screen coordinates, as the server places its window (the centre,
    // or `dx` pixels from its left edge).
    POINT Screen(HWND control, int dx = -1) {
        const HWND root = RootWindowOf(control);
        const RECT r = ControlRectInRoot(control);
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(m_client, m_display->XWindowOf(root), DefaultRootWindow(m_client),
                              dx < 0 ? (r.left + r.right) / 2 : r.left + dx, (r.top + r.bottom) / 2, &x, &y, &child);
        return POINT{x, y};
    }
    void ClickAt(POINT at) {
        XTestFakeMotionEvent(m_client, DefaultScreen(m_client), at.x, at.y, CurrentTime);
        XTestFakeButtonEvent(m_client, 1, True, CurrentTime);
        XTestFakeButtonEvent(m_client, 1, False, CurrentTime);
        XFlush(m_client);
    }
    void ClickButton(int id) { ClickAt(Screen(GetDlgItem(Sheet(), id))); }
    void ClickOnPage(uint32_t page, int id, int dx = -1) { ClickAt(Screen(GetDlgItem(Page(page), id), dx)); }

    void SavePicture(const char* name) {
        XWindowAttributes a;
        XGetWindowAttributes(m_client, m_display->XWindowOf(Sheet()), &a);
        XImage* image = XGetImage(m_client, m_display->XWindowOf(Sheet()), 0, 0, static_cast<unsigned>(a.width),
                                  static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
        if (image == nullptr) return;
        Bitmap picture(a.width, a.height, false);
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                picture.Set(x, y, static_cast<uint32_t>(p & 0xFFFFFF));
            }
        XDestroyImage(image);
        WritePng(picture, ::testing::TempDir() + name);
    }

    ProgramSettings m_settings;
    FakeWizardHost m_host;
    FakeDeviceNames m_devices;
    std::shared_ptr<FakeCardState> m_card;
    std::unique_ptr<CMixerDevices> m_mixers;
    std::unique_ptr<CQspAudioTuningWizard> m_wizard;
};

TEST_F(WizardWalk, APersonWalksTheEightPagesWithTheMouse) {
    std::vector<uint32_t> seen;
    auto see = [&](uint32_t page) {
        if (seen.empty() || seen.back() != page) seen.push_back(page);
    };
    Script s;
    s.Add(
        "welcome on the screen", [&] { return Showing(kQspWizardWelcomePage) && Enabled(ID_PSNEXT); },
        [&] {
            see(kQspWizardWelcomePage);
            EXPECT_EQ(GetWindowText(Sheet()), "Audio Tuning Wizard");
            // The strip's picture shows its title whole: no near-white (text) row of it lies
            // below the picture control, where the page would cut it off.
            RECT strip{};
            GetClientRect(GetDlgItem(Page(kQspWizardWelcomePage), kQspWizardWelcomePage), &strip);
            HBITMAP picture = LoadBitmap(392);
            ASSERT_NE(picture, nullptr);
            int32_t lowestInk = -1;
            for (int32_t y = 0; y < picture->Height(); ++y)
                for (int32_t x = 0; x < picture->Width(); ++x)
                    if ((picture->At(x, y) & 0xE0E0E0) == 0xE0E0E0) lowestInk = y;
            DeleteObject(picture);
            EXPECT_GT(strip.bottom, 0);
            EXPECT_LT(lowestInk, strip.bottom);
            ClickButton(ID_PSNEXT);
        });
    s.Add(
        "devices", [&] { return Showing(kQspWizardDevicesPage); },
        [&] {
            see(kQspWizardDevicesPage);
            m_host.deviceAnswer = 2;  // the audio manager finds a problem
            ClickButton(ID_PSNEXT);
        });
    s.Add(
        "the problem page", [&] { return Showing(kQspWizardProblemPage) && Enabled(ID_PSBACK); },
        [&] {
            see(kQspWizardProblemPage);
            EXPECT_FALSE(Enabled(ID_PSNEXT));
            ClickButton(ID_PSBACK);
        });
    s.Add(
        "back on the devices", [&] { return Showing(kQspWizardDevicesPage) && Enabled(ID_PSNEXT); },
        [&] {
            see(kQspWizardDevicesPage);
            m_host.deviceAnswer = 0;  // now the devices are fine
            ClickButton(ID_PSNEXT);
        });
    s.Add(
        "the speaker test", [&] { return Showing(kQspWizardSpeakerPage) && Enabled(ID_PSNEXT); },
        [&] {
            see(kQspWizardSpeakerPage);
            // A click near the track bar's left end pages the volume down.
            ClickOnPage(kQspWizardSpeakerPage, 1089, 4);
        });
    s.Add(
        "the click turned the mixer down",
        [&] { return m_card->Volume(kHdaMaster, false, 0) > 0 && m_card->Volume(kHdaMaster, false, 0) < 87; },
        [&] { ClickButton(ID_PSNEXT); });
    s.Add(
        "the microphone test", [&] { return Showing(kQspWizardMicrophonePage); },
        [&] {
            see(kQspWizardMicrophonePage);
            m_wizard->OnMicrophoneTestState(true);
            m_wizard->OnLevels(0, 1800);
        });
    s.Add(
        "the meter shows the level", [&] { return m_wizard->GetMeterPercent() == 60; },
        [&] {
            PumpUntil([] { return false; }, std::chrono::milliseconds(50));  // let the frame reach the screen
            SavePicture("wizard-microphone-page.png");
            ClickButton(ID_PSNEXT);
        });
    s.Add(
        "the calibration", [&] { return Showing(kQspWizardCalibrationPage) && Enabled(ID_PSBACK); },
        [&] {
            see(kQspWizardCalibrationPage);
            EXPECT_FALSE(Enabled(ID_PSNEXT));
            ClickOnPage(kQspWizardCalibrationPage, 1080);
        });
    s.Add(
        "calibrating", [&] { return !m_host.tests.empty() && m_host.tests.back() == 5; },
        [&] { m_wizard->OnCalibrateAudioComplete(7); });
    s.Add(
        "calibrated", [&] { return Enabled(ID_PSNEXT); }, [&] { ClickButton(ID_PSNEXT); });
    s.Add(
        "the connection", [&] { return Showing(kQspWizardConnectionPage); },
        [&] {
            see(kQspWizardConnectionPage);
            ClickOnPage(kQspWizardConnectionPage, 1059);
        });
    s.Add(
        "dial-up chosen", [&] { return IsDlgButtonChecked(Page(kQspWizardConnectionPage), 1059) == BST_CHECKED; },
        [&] { ClickButton(ID_PSNEXT); });
    s.Add(
        "the finish page", [&] { return Showing(kQspWizardFinishPage) && Enabled(ID_PSFINISH); },
        [&] {
            see(kQspWizardFinishPage);
            ClickButton(ID_PSFINISH);
        });
    s.Start([&] {
        m_host.shuttingDown = true;
        if (Sheet() != 0) PostMessage(Sheet(), PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    });
    EXPECT_EQ(m_wizard->Run(), 1) << "stuck at " << s.StuckAt();
    EXPECT_TRUE(s.Done());
    EXPECT_EQ(seen, (std::vector<uint32_t>{383, 384, 385, 384, 386, 387, 388, 389, 390}));
    EXPECT_EQ(ProgramSettings::Get("settings:Bandwidth"), "0");
    EXPECT_EQ(ProgramSettings::Get("g711u:Enabled"), "0");
    // Device checks, speaker test, microphone test and its end, calibration, stop at Finish.
    EXPECT_EQ(m_host.tests, (std::vector<uint32_t>{1, 1, 2, 3, 4, 5, 0}));
}

}  // namespace
}  // namespace x11test
