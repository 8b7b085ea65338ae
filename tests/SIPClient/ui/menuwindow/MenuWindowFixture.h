/*
 * Provides the shared harness for menu window tests: a picture comparer, a host whose answers are
 * plain fields, a root that logs each call as a short text line, and a fixture that loads the
 * built-in settings and attaches a display-free screen. A test calls Create, drives the window
 * through Send, Mouse and Paint, and reads what reached the root with Take. SetUp must finish
 * before Create. TearDown destroys the window before the display and the message queue are
 * removed.
 */
#pragma once
// The built-in configuration over a private registry, a display-free screen, a host whose
// answers the test sets, and a root that records what the window hands it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/SettingsFixture.h"
#include "SIPClient/app/settings/QspResources.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/ui/menuwindow/CQspMenuWindow.h"
#include "platform/MessageQueue.h"
#include "platform/Win32Values.h"
#include "platform/Window.h"
#include "platform/gui/gfx/Blit.h"
#include "platform/gui/gfx/PngWriter.h"
#include "platform/gui/null/NullDisplay.h"
#include "platform/gui/window/Paint.h"

// Compares the picture with the kept one under tests/data/menuwindow; after a deliberate change of the
// look, VANTRO_REGENERATE_GOLDEN=1 writes it again (look at it before committing it).
inline void ComparePicture(const vplat::Bitmap* frame, const std::string& name) {
    // The kept picture lives in the source tree, so regenerating overwrites the very file that
    // later runs compare against.
    const std::string path = std::string(VANTRO_SOURCE_DIR) + "/tests/data/menuwindow/" + name;
    const char* regenerate = std::getenv("VANTRO_REGENERATE_GOLDEN");
    // Only a value whose first character is '1' regenerates; any other value, or none, compares.
    if (regenerate && *regenerate == '1') {
        ASSERT_TRUE(vplat::WritePng(*frame, path));
        return;
    }
    vplat::HBITMAP kept = vplat::ReadPng(path);
    ASSERT_NE(kept, nullptr) << "no kept picture " << path << " (VANTRO_REGENERATE_GOLDEN=1 writes it)";
    // The sizes are asserted first so the pixel loop below never reads outside either bitmap.
    ASSERT_EQ(kept->Width(), frame->Width());
    ASSERT_EQ(kept->Height(), frame->Height());
    int differing = 0;
    for (int32_t y = 0; y < frame->Height(); ++y)
        for (int32_t x = 0; x < frame->Width(); ++x) differing += kept->At(x, y) != frame->At(x, y);
    EXPECT_EQ(differing, 0) << "the menu window no longer looks as kept; the frame is in " << ::testing::TempDir()
                            << name;
    // Only a differing frame is written, under the same name in the test temp directory; the kept
    // picture is released in both cases.
    if (differing) vplat::WritePng(*frame, ::testing::TempDir() + name);
    vplat::DeleteObject(kept);
}

// Every answer comes from a public field a test can set; releases counts ReleaseMenuElements calls
// and references goes up and down, so balanced reference calls leave it at zero.
class FakeMenuWindowHost : public IQspMenuWindowHost {
public:
    bool IsClosing() override { return closing; }
    bool IsHeadless() override { return headless; }
    bool IsModalRunning() override { return modal; }
    bool AreMenuListsFilled() override { return listsFilled; }
    bool UseAlternativeColours() override { return alternative; }
    uint32_t GetInactiveGreyness() override { return greyness; }
    bool MinimiseButtonHides() override { return minimiseHides; }
    void ReleaseMenuElements() override { ++releases; }
    vplat::HWND GetPhoneWindow() override { return phone; }
    void AddWindowReference() override { ++references; }
    void ReleaseWindowReference() override { --references; }

    bool closing = false;
    bool headless = false;
    bool modal = false;
    bool listsFilled = true;
    bool alternative = false;
    uint32_t greyness = 0;
    bool minimiseHides = false;
    int releases = 0;
    int references = 0;
    vplat::HWND phone = 0;
};

// Every call as text ("key 40 1", "char 97", "down 10 20", ...); presses are taken when
// `takePresses` says so. Paint fills the row area with one colour so pictures show where it is.
class FakeMenuRoot : public IQspMenuWindowRoot {
public:
    void OnMouseMove(TQspPoint p) override { Note("move", p.x, p.y); }
    bool OnLButtonDown(TQspPoint p) override {
        Note("down", p.x, p.y);
        return takePresses;
    }
    bool OnLButtonUp(TQspPoint p) override {
        Note("up", p.x, p.y);
        return takePresses;
    }
    bool OnKeyDown(uint32_t key, uint32_t modifier) override {
        Note("key", key, modifier);
        return true;
    }
    bool OnKeyUp(uint32_t key, uint32_t modifier) override {
        Note("keyup", key, modifier);
        return true;
    }
    bool OnChar(uint32_t c) override {
        Note("char", c);
        return true;
    }
    void Paint(vplat::HDC target, vplat::HDC) override {
        ++paints;
        // With paintArea false only the paint count changes, so the picture shows the window
        // without a row area.
        if (!paintArea) return;
        vplat::HBRUSH brush = vplat::CreateSolidBrush(0x00F4D38F);
        // The filled rectangle starts at (12,36), is 18 rows high and 212 plus extraWidth wide;
        // after a skin of 30 and an offset of 10, extraWidth is 40 and the right edge is at 264.
        const vplat::RECT r{12, 36, 12 + 212 + extraWidth, 36 + 18};
        vplat::FillRect(target, &r, brush);
        vplat::DeleteObject(brush);
    }
    void ClickActivate(TQspPoint p) override { Note("activate", p.x, p.y); }
    void OnMouseWheel(int32_t delta) override { Note("wheel", delta); }
    void OnActivateWindow(uintptr_t state) override { Note("activated", static_cast<int64_t>(state)); }
    void OnTick(uint64_t) override { Note("tick"); }
    void OnWindowHidden() override { ++hidden; }
    // A timer message is logged as "tick", the same text OnTick logs, and false is returned for
    // every message so the window goes on handling it.
    bool OnMenuWindowMessage(uint32_t message, uintptr_t, intptr_t, intptr_t*) override {
        if (message == vplat::WM_TIMER) Note("tick");
        return false;
    }
    // The skin replaces extraWidth while OffsetLayout adds to it, so a later skin discards earlier
    // offsets.
    void ApplyDisplaySkin(int32_t dx, int32_t dy, bool alternative) override {
        extraWidth = dx;
        Note(alternative ? "skin alternative" : "skin", dx, dy);
    }
    void OffsetLayout(int32_t dx, int32_t dy) override {
        extraWidth += dx;
        Note("offset", dx, dy);
    }

    // Swapping leaves calls empty, so each Take returns only what arrived since the previous one.
    std::vector<std::string> Take() {
        std::vector<std::string> taken;
        taken.swap(calls);
        return taken;
    }

    std::vector<std::string> calls;
    bool takePresses = false;
    bool paintArea = false;
    int paints = 0;
    int hidden = 0;  // OnWindowHidden calls
    int32_t extraWidth = 0;

private:
    // INT64_MIN marks an absent argument: Note("down", 10, 20) gives "down 10 20" and Note("tick")
    // gives "tick"; a real argument equal to INT64_MIN is left out as well.
    void Note(const char* what, int64_t a = INT64_MIN, int64_t b = INT64_MIN) {
        std::string call = what;
        if (a != INT64_MIN) call += " " + std::to_string(a);
        if (b != INT64_MIN) call += " " + std::to_string(b);
        calls.push_back(call);
    }
};

class MenuWindowFixture : public SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        // The resource block is parsed into the store's ini map and then freed through LbHeapFree,
        // which takes the address of a void pointer, hence the copy into block.
        BYTE* text = QspLoadResourceBytes(130, nullptr);
        ASSERT_NE(text, nullptr);
        QspParseIniText(reinterpret_cast<const char*>(text), &m_store.GetIniMap(), true, false);
        void* block = text;
        LbHeapFree(&block);
        ASSERT_TRUE(vplat::AttachDisplay(&display));
    }
    void TearDown() override {
        // The window goes first, while the display and the message queue it used still exist.
        window.reset();
        vplat::DetachDisplay();
        vplat::RemoveMessageQueue();
        SettingsFixture::TearDown();
    }

    // Creates the window (with the root attached) and returns its handle.
    vplat::HWND Create() {
        // The root is set before Create so it hears the creation and skin calls; those move into
        // skinCalls, leaving the root's log empty for the test.
        window = std::make_unique<CQspMenuWindow>(&host);
        window->SetRoot(&root);
        EXPECT_TRUE(window->Create(CLbString("Menu")));
        window->ApplyDisplaySkin();
        skinCalls = root.Take();
        return window->GetWindow();
    }
    vplat::HWND Hwnd() const { return window->GetWindow(); }
    intptr_t Send(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0) {
        return vplat::SendMessage(Hwnd(), message, wParam, lParam);
    }
    // MAKELPARAM puts x in the low half and y in the high half, as a mouse message carries them.
    void Mouse(uint32_t message, int32_t x, int32_t y) { Send(message, 0, vplat::MAKELPARAM(x, y)); }
    // The window's picture after a paint.
    const vplat::Bitmap* Paint() {
        // The paint is sent rather than posted, so the returned surface already holds it.
        Send(vplat::WM_PAINT);
        return vplat::GetWindowSurface(Hwnd());
    }
    vplat::RECT Bounds() const {
        vplat::RECT r;
        vplat::GetWindowRect(window->GetWindow(), &r);
        return r;
    }

    vplat::NullDisplay display;
    FakeMenuWindowHost host;
    FakeMenuRoot root;
    std::unique_ptr<CQspMenuWindow> window;
    std::vector<std::string> skinCalls;  // what the root heard while the window was made
};
