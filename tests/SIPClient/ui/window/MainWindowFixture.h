/*
 * Runs the real main frame against a fake host for window tests. FakeHost implements each
 * interface that the frame and the window procedure call back through, and it owns the frame and
 * its call lines. It logs every request it gets (repaints, presses, keys, characters, tips,
 * timers) in public vectors, and it answers from public fields that a test sets beforehand.
 * MainWindowTest points the settings files at a temporary directory, fills the store from the
 * built-in ini resource, attaches the null display and registers a class whose procedure
 * dispatches as the main window. Call Open before Paint or Area, since both work on the created
 * window.
 */
#pragma once
// The main window on the display-free backend with the built-in skin and settings: a host that
// records what the window asks of the UI module, and the call lines it shows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/settings/CQspSettingsStore.h"
#include "SIPClient/app/settings/QspIniText.h"
#include "SIPClient/app/settings/QspResources.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/ui/lines/CQspCallLines.h"
#include "SIPClient/ui/window/CQspMainFrame.h"
#include "platform/Win32Values.h"
#include "platform/Window.h"
#include "platform/gui/null/NullDisplay.h"
#include "platform/gui/window/Display.h"
#include "platform/gui/window/Paint.h"
#include "support/PeerProcess.h"

namespace vtest_window {

using Press = std::pair<uint32_t, uint32_t>;

// Also serves as the window object, so the window procedure reaches the frame through
// OnWindowMessage; reference counting does nothing because the host is a fixture member that lives
// for the whole test.
class FakeHost : public IQspMainWindowHost,
                 public IQspMainWindowInput,
                 public IQspUIElementSink,
                 public IQspWindowObject {
public:
    // Members initialise in declaration order, so noElements is built before lines takes it, and
    // lines before frame; lines reads its time from LbGetTimeMs, and the host is passed as both
    // frame arguments.
    FakeHost() : lines(noElements, [] { return LbGetTimeMs(); }), frame(*this, *this) {}

    // IQspWindowObject
    intptr_t OnWindowMessage(uint32_t, TQspWindowMessage& message) override { return frame.OnMessage(message); }
    void AddWindowReference() override {}
    void ReleaseWindowReference() override {}

    // IQspUIElementSink
    void RequestRepaint(vplat::HWND, bool force) override {
        repaints.push_back(force);
        frame.InvalidateFrame();
        if (frame.Window() != 0) vplat::InvalidateRect(frame.Window(), nullptr, false);
    }
    void RequestRepaintElement(const TQspRect&, vplat::HWND window) override { RequestRepaint(window, false); }
    void NotifyElementPressed(uint32_t id, uint32_t value) override { presses.push_back({id, value}); }
    vplat::HCURSOR GetLinkCursor(uint32_t) override { return 0; }

    // IQspMainWindowHost
    IQspUIElementSink* ElementSink() override { return this; }
    CQspCallLines& Lines() override { return lines; }
    CLbString BalanceText() const override { return balance; }
    CLbString PhoneBookName(uint32_t, const CLbString& address) const override {
        const auto found = phoneBook.find(address.GetUTF8());
        return found != phoneBook.end() ? CLbString(found->second.c_str()) : CLbString();
    }
    CLbString FirstAccountUserName() override { return userName; }
    uint32_t InactiveGreyness() const override { return greyness; }
    bool IsHeadless() const override { return false; }
    // A null handle never matches, even before Open, when frame.Window() is also 0.
    bool IsOwnWindow(vplat::HWND window) const override { return window != 0 && window == frame.Window(); }
    vplat::HWND HiddenWindow() const override { return 0; }
    void OnKeyDown(uint32_t key, uint32_t modifier) override { keys.push_back({key, modifier}); }
    void OnKeyUp(uint32_t, uint32_t) override {}
    void OnChar(uint32_t character) override { chars += static_cast<char>(character); }
    bool OnLButtonDown(TQspPoint) override { return elementTakesClicks; }
    void OnLButtonUp(TQspPoint) override { ++buttonUps; }
    void OnMouseMove(TQspPoint, const CLbString& shortened) override { tips.push_back(shortened.GetUTF8()); }
    void ShowRightMouseMenu(TQspPoint) override {}
    bool IsStopRequested() const override { return stopRequested; }
    bool OnCopyData(intptr_t) override { return true; }
    void OnSkinLoaded() override {}
    void AddOneShotTimer(uint32_t ms) override { timers.push_back(ms); }

    CQspNoElementStates noElements;
    CQspCallLines lines;
    CQspMainFrame frame;
    std::vector<Press> presses;
    std::vector<bool> repaints;
    std::vector<uint32_t> timers;
    std::vector<std::pair<uint32_t, uint32_t>> keys;
    std::string chars;
    std::vector<std::string> tips;  // the shortened text handed on with each pointer move
    int buttonUps = 0;
    CLbString balance;
    std::map<std::string, std::string> phoneBook;  // address as the line has it -> name
    CLbString userName;
    uint32_t greyness = 0;
    bool elementTakesClicks = false;
    bool stopRequested = false;
};

// Every message goes through the common dispatcher as the main window kind; the host reaches it as
// the creation parameter that Open passes.
inline intptr_t MainProc(vplat::HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    return QspWindowDispatch(hwnd, msg, wParam, lParam, kQspWindowKindMain);
}

class MainWindowTest : public ::testing::Test {
protected:
    static constexpr const char* kClass = "MainWindowTestClass";

    void SetUp() override {
        setenv("VANTRO_HKCU_FILE", m_dir.File("hkcu").c_str(), 1);
        setenv("VANTRO_HKLM_FILE", m_dir.File("hklm").c_str(), 1);
        // Installed before any setting is read or written, so SetIni's QspSetSettingString reaches
        // m_store.
        CQspSettingsStore::SetInstance(&m_store);
        BYTE* text = QspLoadResourceBytes(130, nullptr);
        // An ASSERT in SetUp returns at once, so a missing resource skips the parse, the display
        // and the class registration.
        ASSERT_NE(text, nullptr);
        QspParseIniText(reinterpret_cast<const char*>(text), &m_store.GetIniMap(), true, false);
        LbHeapFree(&text);
        ASSERT_TRUE(vplat::AttachDisplay(&m_display));
        ASSERT_TRUE(vplat::RegisterClass(kClass, &MainProc));
    }
    void TearDown() override {
        // Undoes SetUp in reverse order; the window is destroyed only when it was opened and still
        // exists, because a test may already have closed it.
        if (m_window != 0 && vplat::IsWindow(m_window)) vplat::DestroyWindow(m_window);
        vplat::UnregisterClass(kClass);
        vplat::DetachDisplay();
        CQspSettingsStore::SetInstance(nullptr);
        unsetenv("VANTRO_HKCU_FILE");
        unsetenv("VANTRO_HKLM_FILE");
    }
    // Creates and shows the window; WM_CREATE loads the skin.
    void Open() {
        // The host is cast to IQspWindowObject* before it is passed: with several base classes
        // that pointer differs from the FakeHost address, and the dispatcher finds the object
        // through this parameter.
        m_window = vplat::CreateWindowEx(vplat::WS_EX_APPWINDOW, kClass, "",
                                         vplat::WS_POPUP | vplat::WS_SYSMENU | vplat::WS_MINIMIZEBOX, 0, 0, 32, 32, 0,
                                         static_cast<IQspWindowObject*>(&m_host));
        ASSERT_NE(m_window, 0u);
        vplat::ShowWindow(m_window, vplat::SW_SHOWNORMAL);
        vplat::UpdateWindow(m_window);
    }
    void Paint() {
        // Invalidating the whole client area and then updating forces the paint now rather than on
        // a later message.
        vplat::InvalidateRect(m_window, nullptr, false);
        vplat::UpdateWindow(m_window);
    }
    // The pixels of one area as the window shows them.
    std::vector<uint32_t> Area(const TQspRect& r) {
        // Returns an empty vector when the window has no surface; otherwise it walks rows top to
        // bottom, each left to right, so a 2 by 2 rect at (1, 1) yields (1,1), (2,1), (1,2),
        // (2,2).
        std::vector<uint32_t> pixels;
        const vplat::Bitmap* surface = vplat::GetWindowSurface(m_window);
        if (surface == nullptr) return pixels;
        for (int32_t y = r.y; y < r.y + r.height; ++y)
            for (int32_t x = r.x; x < r.x + r.width; ++x) pixels.push_back(surface->At(x, y));
        return pixels;
    }
    void SetIni(const char* key, const char* value) { QspSetSettingString(CLbString(key), CLbString(value), true); }

    // Members are destroyed in reverse order, so m_host and its frame go before the display, the
    // store and the temporary directory; by then TearDown has already destroyed the window.
    vtest::TempDir m_dir;
    CQspSettingsStore m_store;
    vplat::NullDisplay m_display;
    FakeHost m_host;
    vplat::HWND m_window = 0;
};

}  // namespace vtest_window
