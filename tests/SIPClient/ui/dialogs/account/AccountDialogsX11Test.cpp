// Both account dialogs on the X11 backend under a private Xvfb, captured from the screen: the
// capture must equal the frame the dialog drew, the custom login's link must show in blue, and
// the provisioning dialog must show the decoded security picture pixel for pixel. The captures
// are written as PNG files for a person to look at (VANTRO_SCREENSHOT_DIR, else the test's
// temporary folder).
#include <X11/Xutil.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/settings/CQspSettingsStore.h"
#include "SIPClient/app/settings/QspIniText.h"
#include "SIPClient/app/settings/QspResources.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/services/http/CQspJPGReader.h"
#include "SIPClient/app/http/CQspPixelBlock.h"
#include "SIPClient/services/http/JpegFixtures.h"
#include "SIPClient/sip/RecordingPeers.h"
#include "SIPClient/ui/dialogs/CQspAccountDialogs.h"
#include "SIPClient/ui/dialogs/IQspAccountDialogsHost.h"
#include "platform/gui/dialog/Controls.h"
#include "platform/gui/dialog/Dialog.h"
#include "platform/gui/gfx/PngWriter.h"
#include "platform/gui/gfx/Resources.h"
#include "platform/gui/x11/X11Fixture.h"

namespace x11test {
namespace {

// Every request is ignored and every question gets a fixed answer; only the HTTP calls object is
// real, so a dialog that calls out has a recorder to reach.
class Host : public IQspAccountDialogsHost {
public:
    HWND GetMainWindow() override { return 0; }
    bool CanOpenModalDialog() override { return true; }
    void SetModalDialogUp(bool) override {}
    IQspHTTPCalls* GetHTTPCalls() override { return &http; }
    void NotifyDoneCustomLoginDialog() override {}
    void ReloadSettingsByType(uint32_t) override {}
    void MessagesAvailable(const char*) override {}
    void RequestSettingsDialog() override {}
    void PressExitElement() override {}
    void AskRunMinimised() override {}
    bool IsFirstAccountUsable() override { return false; }
    CLbString GetProgramFolder() override { return CLbString("/nonexistent/"); }
    IQspURLOpenerHost* GetURLOpenerHost() override { return nullptr; }
    IQspMenuUnlockSink* GetMenuUnlockSink() override { return nullptr; }
    uint64_t GetSettingsLastOpened() override { return 0; }
    void SetSettingsLastOpened(uint64_t) override {}
    vtest::RecordingIQspHTTPCalls http;
};

// Frames of different sizes never match; otherwise only the low 24 bits of each pixel are
// compared, so frames that differ only in the top byte count as the same.
bool SameFrame(const Bitmap& a, const Bitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
    for (int32_t y = 0; y < a.Height(); ++y)
        for (int32_t x = 0; x < a.Width(); ++x)
            if ((a.At(x, y) & 0xFFFFFF) != (b.At(x, y) & 0xFFFFFF)) return false;
    return true;
}

// Pixels of pure blue (the link's colour) within a control's rectangle.
int BluePixels(const Bitmap& frame, HWND control) {
    // The rectangle is taken in root coordinates, the same ones the frame is indexed by here.
    const RECT r = ControlRectInRoot(control);
    int n = 0;
    for (int32_t y = r.top; y < r.bottom; ++y)
        for (int32_t x = r.left; x < r.right; ++x) n += (frame.At(x, y) & 0xFFFFFF) == 0x0000FF;
    return n;
}

// Pixels of the picture control that differ from the picture (drawn at its top-left corner).
int PictureMismatches(const Bitmap& frame, HWND control, const CQspPixelBlock& picture) {
    const RECT r = ControlRectInRoot(control);
    // The compared area is the overlap of control and picture: a 140-wide picture in a control 100
    // wide is checked over its first 100 columns, and a control of zero size compares nothing and
    // reports 0.
    const int32_t w = std::min<int32_t>(r.right - r.left, static_cast<int32_t>(picture.GetWidth()));
    const int32_t h = std::min<int32_t>(r.bottom - r.top, static_cast<int32_t>(picture.GetHeight()));
    int n = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            n += (frame.At(r.left + x, r.top + y) & 0xFFFFFF) !=
                 (picture.GetRow(static_cast<uint32_t>(y))[x] & 0xFFFFFF);
    return n;
}

// The steps of a test run from a helper window's timer inside the dialog's modal loop.
std::function<void()>& Tick() {
    // Static so that DriverProc, a plain function with no test object, can reach the current step;
    // empty means no step is pending.
    static std::function<void()> tick;
    return tick;
}
intptr_t DriverProc(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    // Each timer message runs the step if there is one; every other message goes to the default
    // procedure.
    if (msg == WM_TIMER && Tick()) Tick()();
    return msg == WM_TIMER ? 0 : DefWindowProc(hwnd, msg, wParam, lParam);
}

class AccountDialogsX11Test : public X11Fixture {
protected:
    void SetUp() override {
        X11Fixture::SetUp();
        // The X11 fixture may have failed to bring up the display, and nothing below can work
        // without it.
        if (HasFatalFailure()) return;
        char dir[] = "/tmp/vantro-account-x11-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
        setenv("VANTRO_HKCU_FILE", (m_dir + "/hkcu").c_str(), 1);
        setenv("VANTRO_HKLM_FILE", (m_dir + "/hklm").c_str(), 1);
        CQspSettingsStore::SetInstance(&m_store);
        for (const QspResourceEntry* e = g_QspResourceTable; e->type != nullptr; ++e)
            if (std::string(e->type) == "DIALOG") RegisterResource("DIALOG", e->id, e->data, e->size);
        WNDCLASS wc;
        wc.proc = DriverProc;
        wc.className = "AccountX11Driver";
        // TearDown unregisters the class, so each test registers it anew and this assertion can
        // hold every time.
        ASSERT_TRUE(RegisterClassEx(wc));
        m_driver = CreateWindowEx(0, "AccountX11Driver", "", 0, 0, 0, 1, 1, 0, nullptr);
        // Timer 1 with a short period drives the polling; its WM_TIMER messages reach DriverProc
        // through the dialog's modal loop.
        ASSERT_NE(SetTimer(m_driver, 1, 5), 0u);
    }
    void TearDown() override {
        // The step is cleared first, so a timer message still queued cannot run a lambda whose
        // captured locals belonged to the finished test.
        Tick() = nullptr;
        // m_driver stays 0 when SetUp stopped early.
        if (m_driver) {
            KillTimer(m_driver, 1);
            DestroyWindow(m_driver);
        }
        UnregisterClass("AccountX11Driver");
        CQspSettingsStore::SetInstance(nullptr);
        (void)std::system(("rm -rf '" + m_dir + "'").c_str());
        X11Fixture::TearDown();
    }
    void Settings(const char* text) { QspParseIniText(text, &m_store.GetIniMap(), false, false); }

    // Once `ready` holds for the dialog `window()` gives, and the screen shows its latest frame,
    // `check` looks at the capture and the dialog ends. False when that never came.
    void WhenShown(std::function<HWND()> window, std::function<bool(HWND)> ready,
                   std::function<void(HWND, const Bitmap&)> check) {
        // The deadline is fixed once here, and each tick compares against it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        Tick() = [=, this] {
            const HWND dlg = window();
            // No dialog yet, or already closed: wait. The deadline is not checked in that case, so
            // a dialog that never opens is caught by the test's own checked flag instead.
            if (dlg == 0) return;
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the dialog never reached the screen as drawn";
                EndDialog(dlg, IDCANCEL);
                Tick() = nullptr;
                return;
            }
            // Waits until the window is exposed and the test's own condition holds, such as enough
            // blue painted or the picture in place.
            if (!m_display->IsExposed(dlg) || !ready(dlg)) return;
            // A paint still waiting: the surface is not the dialog's latest frame yet.
            if (PeekMessage(nullptr, WM_PAINT, WM_PAINT, false)) return;
            const Bitmap* frame = GetWindowSurface(dlg);
            if (!frame) return;
            // The display is synced before capturing, so the capture follows the drawing already
            // sent. The capture is taken from the X window at the surface's size.
            m_display->Sync();
            std::unique_ptr<Bitmap> shot =
                CaptureWindow(m_client, m_display->XWindowOf(dlg), frame->Width(), frame->Height());
            // A missing capture, or one that differs from the surface, means the screen has not
            // caught up yet: try again on a later tick.
            if (!shot || !SameFrame(*shot, *frame)) return;
            // Clearing the tick destroys this lambda: keep what runs after it.
            const std::function<void(HWND, const Bitmap&)> checkNow = check;
            Tick() = nullptr;
            checkNow(dlg, *shot);
            // Ending with IDCANCEL lets the Request call that opened the dialog return to the
            // test.
            EndDialog(dlg, IDCANCEL);
        };
    }
    static void Keep(const Bitmap& shot, const char* name) {
        const char* dir = std::getenv("VANTRO_SCREENSHOT_DIR");
        // An empty VANTRO_SCREENSHOT_DIR counts as unset; gtest's TempDir already ends with a
        // separator, so the name is appended as it is.
        const std::string path = (dir && *dir ? std::string(dir) + "/" : ::testing::TempDir()) + name;
        EXPECT_TRUE(WritePng(shot, path)) << path;
    }

    std::string m_dir;
    CQspSettingsStore m_store;
    Host m_host;
    HWND m_driver = 0;
};

TEST_F(AccountDialogsX11Test, TheCustomLoginShowsItsFourFieldsAndTheBlueLink) {
    // All four fields are asked, so every field row of the template is laid out, along with the
    // link and the help address.
    Settings(
        "[custom_login]\nServer=MEMORY\nCloseApplicationOnCancel=0\nAskForDisplayName=1\nAskForUsername=1\n"
        "AskForAuthorizationUsername=1\nAskForPassword=1\nForgotPasswordURL=https://example.com/forgot\n"
        "HelpURL=https://example.com/help\n"
        "[custom_login_dialog]\ncaption=\"Log in\"\nexisting_account=\"Existing account\"\n"
        "display_name=\"Display name:\"\nlogin_user_name=\"User name:\"\nauthorization_user=\"Auth. user:\"\n"
        "login_password=\"Password:\"\nremember_display_name=Keep\nremember_login_user_name=Keep\n"
        "remember_authorization_user=Keep\nremember_login_password=Keep\n"
        "forgot_password=\"Forgot your password?\"\nlogin=\"Log in\"\nhelp=Help\ncancel=Cancel\n");
    // A remembered user name, which the check expects to find in the dialog's user name edit.
    QspSetSettingString(CLbString("custom_login:Username"), CLbString("alice"), false);
    // A local dialogs object, built after the settings exist, loads them before the dialog is
    // requested.
    CQspAccountDialogs dialogs(&m_host);
    dialogs.LoadSettings();
    int bluePixels = 0;
    bool checked = false;
    // Drawn once the link is: the controls paint from the queue.
    WhenShown([&] { return dialogs.GetCustomLoginWindow(); },
              [&](HWND dlg) {
                  const Bitmap* frame = GetWindowSurface(dlg);
                  // The readiness test uses the same threshold as the final expectation, so the
                  // capture is taken only once the link has been drawn into the surface.
                  return frame != nullptr && BluePixels(*frame, GetDlgItem(dlg, 1036)) > 20;
              },
              [&](HWND dlg, const Bitmap& shot) {
                  checked = true;
                  EXPECT_EQ(GetDlgItemText(dlg, 1039), "alice");
                  bluePixels = BluePixels(shot, GetDlgItem(dlg, 1036));
                  Keep(shot, "custom-login-x11.png");
              });
    // Blocks in the dialog's modal loop until WhenShown's step ends it, either after the check or
    // at the deadline.
    dialogs.RequestCustomLoginDialog();
    EXPECT_TRUE(checked);
    EXPECT_GT(bluePixels, 20);
}

TEST_F(AccountDialogsX11Test, TheProvisioningDialogShowsTheSecurityPictureAndTheCountries) {
    Settings(
        "[provisioning]\nSecurityJPGURL=https://example.com/pic.jpg\n"
        "[provisioning_dialog]\ncaption=\"Sign up\"\nsecurity_id_above=\"Type the text you see above:\"\n"
        "your_name=\"Your name:\"\nyour_email=\"E-mail:\"\nchoose_password=\"Password:\"\n"
        "password_again=\"Again:\"\ncountry=\"Country:\"\nok=\"Sign up\"\ncancel=Cancel\n"
        "use_existing=\"I have one\"\n");
    // A generated 140×40 JPEG; its decoded pixels are what the picture control is compared with.
    vtest::JpegOptions options;
    options.width = 140;
    options.height = 40;
    const std::vector<uint8_t> jpeg = vtest::EncodeJpeg(options);
    CQspAccountDialogs dialogs(&m_host);
    dialogs.NotifyNATModeFound(1);
    const CQspPixelBlock* shownBlock = nullptr;
    std::unique_ptr<CQspPixelBlock> reference;
    bool checked = false;
    // Stays -1 until the check runs, so a capture that never happened fails the final comparison
    // with 0.
    int mismatched = -1;
    WhenShown([&] { return dialogs.GetProvisioningWindow(); },
              [&](HWND dlg) {
                  // The server's answer and the picture are fed once the dialog exists;
                  // IsDataReceived keeps later ticks from feeding them again.
                  if (!dialogs.Provisioning().IsDataReceived()) {
                      dialogs.NotifyProvisioningIniData(
                          "Success=1\r\n[provisioning]\r\nmemory:string:CountryName1=Austria\r\n"
                          "memory:string:CountryCode1=43\r\nmemory:string:CountryName2=Belgium\r\n"
                          "memory:string:CountryCode2=32\r\n");
                      CQspJPGReader reader(jpeg.data(), static_cast<uint32_t>(jpeg.size()));
                      uint32_t size = 0;
                      // Both the decoded pixel buffer and the bitmap are taken from the reader and
                      // handed on to the dialog.
                      uint8_t* pixels = reader.TakePixels(&size);
                      CQspPixelBlock* block = reader.TakeBitmap();
                      // A copy to compare with: the dialog frees what it is given.
                      reference.reset(CQspPixelBlock::Create(block->GetWidth(), block->GetHeight()));
                      std::copy(block->GetPixels(), block->GetPixels() + block->GetWidth() * block->GetHeight(),
                                reference->GetPixels());
                      // Kept only to show that the feed happened; the dialog owns the block
                      // afterwards, and it is never read here.
                      shownBlock = block;
                      dialogs.NotifyProvisioningSecurityJPG(block, pixels);
                  }
                  // The controls repaint from the queue: the frame must hold the picture first.
                  const Bitmap* frame = GetWindowSurface(dlg);
                  // Ready only when the dialog reports it and the surface already shows every
                  // picture pixel, checked against the reference copy.
                  return dialogs.Provisioning().IsReady() && frame != nullptr &&
                         PictureMismatches(*frame, GetDlgItem(dlg, 1031), *reference) == 0;
              },
              [&](HWND dlg, const Bitmap& shot) {
                  checked = true;
                  mismatched = PictureMismatches(shot, GetDlgItem(dlg, 1031), *reference);
                  const RECT picture = ControlRectInRoot(GetDlgItem(dlg, 1031));
                  // The picture control must have a real size: since only the overlap is compared,
                  // a control of zero or near-zero area would pass the mismatch count with nothing
                  // checked.
                  EXPECT_GT((picture.right - picture.left) * (picture.bottom - picture.top), 1000);
                  // Austria, the first country fed, must be the text of control 1029.
                  EXPECT_EQ(GetDlgItemText(dlg, 1029), "Austria");
                  Keep(shot, "provisioning-x11.png");
              });
    dialogs.RequestProvisioningDialog();
    // Null here means the step that feeds the data never ran.
    EXPECT_NE(shownBlock, nullptr);
    EXPECT_TRUE(checked);
    EXPECT_EQ(mismatched, 0);
}

}  // namespace
}  // namespace x11test
