#pragma once
// The root menu as the program makes it, on the null display: the built-in settings and skin, a
// menu window of the built-in size whose messages reach the root as the menu window passes them,
// a host with a clock the test moves, and a recording menu sink.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "MenuFixture.h"
#include "SIPClient/app/settings/QspResources.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/ui/menu/QspMenuLoader.h"
#include "platform/Window.h"
#include "platform/gui/null/NullDisplay.h"
#include "platform/gui/window/Display.h"
#include "platform/gui/window/Input.h"

class FakeRootHost : public IQspRootMenuHost {
public:
    uint64_t GetTickMs() override { return now; }
    bool IsHeadless() override { return true; }
    void NotifyMenuLoaded() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_nLoaded;
        m_loadedOn = std::this_thread::get_id();
        m_changed.notify_all();
    }
    // Waits for the count to reach `count`; false on timeout.
    bool WaitLoaded(int count, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_nLoaded >= count; });
    }
    int LoadedCount() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_nLoaded;
    }
    std::thread::id LoadedOn() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_loadedOn;
    }

    std::atomic<uint64_t> now{1000};

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_nLoaded = 0;
    std::thread::id m_loadedOn;
};

class RootMenuFixture : public MenuFixture {
protected:
    static constexpr const char* kWindowClass = "RootMenuTestWindow";

    void SetUp() override {
        MenuFixture::SetUp();
        uint8_t* text = QspLoadResourceBytes(130, nullptr);
        ASSERT_NE(text, nullptr);
        Load(reinterpret_cast<const char*>(text));
        void* block = text;
        LbHeapFree(&block);
        ASSERT_TRUE(vplat::AttachDisplay(&m_display));
        vplat::RegisterClass(kWindowClass, &RootMenuFixture::WindowProc);
        const TQspSettingRect size = QspGetSettingRect("menu_display");
        m_window =
            vplat::CreateWindowEx(0, kWindowClass, "", vplat::WS_POPUP, 0, 0, size.width, size.height, 0, nullptr);
        ASSERT_NE(m_window, 0u);
        vplat::ShowWindow(m_window, vplat::SW_SHOW);
    }

    void TearDown() override {
        m_root.reset();
        s_root = nullptr;
        if (vplat::IsWindow(m_window)) {
            vplat::DestroyWindow(m_window);
        }
        vplat::UnregisterClass(kWindowClass);
        vplat::DetachDisplay();
        vplat::MSG m;
        while (vplat::PeekMessage(&m, 0, 0, true)) {}
        MenuFixture::TearDown();
    }

    // A root made as the program makes it, built from the definition on this thread and loaded.
    CQspRootMenu2* MakeRoot(const char* definition, bool markLoaded = true) {
        m_root = QspCreateRootMenu(&m_sink, &m_host, m_window, TQspMenuDisplayFrame{0, 0, false});
        s_root = m_root.get();
        EXPECT_TRUE(m_root->LoadFromText(definition));
        if (markLoaded) {
            m_root->MarkLoaded();
        }
        m_sink.calls.clear();
        return m_root.get();
    }

    // Runs the messages waiting on this thread (the input delivered, the edit box's own).
    static void Pump() {
        vplat::MSG m;
        while (vplat::PeekMessage(&m, 0, 0, true)) {
            vplat::DispatchMessage(&m);
        }
    }

    // The first item, depth first, with this label.
    CQspMenu2* Find(const char* label) {
        for (CQspMenu2* item = m_root.get(); item != nullptr; item = item->GetNextInTree()) {
            if (std::string(item->GetLabel().GetUTF8()) == label) {
                return item;
            }
        }
        return nullptr;
    }
    std::string CurrentLabel() const { return m_root->GetCurrentMenu()->GetLabel().GetUTF8(); }
    std::string SelectedLabel() const {
        CQspMenu2* s = m_root->GetCurrentMenu()->GetSelectedChild();
        return s != nullptr ? s->GetLabel().GetUTF8() : std::string("(none)");
    }
    // Shows the menu with this label (the root for null) and selects its child `selected`.
    void ShowAt(const char* menu, const char* selected) {
        m_root->SetCurrentMenu(menu != nullptr ? Find(menu) : nullptr);
        if (selected != nullptr) {
            CQspMenu2* item = Find(selected);
            ASSERT_NE(item, nullptr) << selected;
            item->Select();
            m_root->UpdateEdit();
        }
        m_sink.calls.clear();
    }
    // The centre of a row on screen (0 = the top row shown).
    static TQspPoint RowPoint(int row) {
        const TQspSettingRect area = QspGetSettingRect("menu_display_area");
        const TQspSettingRect icon = QspGetSettingRect("menu_display_left_icon");
        const int32_t gap = QspGetSettingInt("menu_display_entry:PixelsBetweenRows", 1);
        return TQspPoint{area.x + area.width / 2, area.y + row * (icon.height + gap) + icon.height / 2};
    }
    static TQspPoint CommandPoint(const char* section) {
        const TQspSettingRect r = QspGetSettingRect(section);
        return TQspPoint{r.x + r.width / 2, r.y + r.height / 2};
    }
    // A key typed into whatever has the focus (the edit box when it is open).
    void TypeKey(uint32_t vk) {
        vplat::DeliverKey(m_window, vk, true);
        vplat::DeliverKey(m_window, vk, false);
        Pump();
    }
    void TypeText(const std::string& text) {
        for (char c : text) {
            vplat::DeliverChar(m_window, static_cast<unsigned char>(c));
        }
        Pump();
    }
    std::string EditText() const { return vplat::GetWindowText(m_root->GetEditBox()); }
    bool EditVisible() const { return vplat::IsWindowVisible(m_root->GetEditBox()); }

    vplat::NullDisplay m_display;
    vplat::HWND m_window = 0;
    FakeRootHost m_host;
    std::unique_ptr<CQspRootMenu2> m_root;

private:
    // The menu window's share of messages: the root first, then default processing.
    static intptr_t WindowProc(vplat::HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
        intptr_t result = 0;
        if (s_root != nullptr && s_root->OnWindowMessage(msg, wParam, lParam, &result)) {
            return result;
        }
        return vplat::DefWindowProc(hwnd, msg, wParam, lParam);
    }
    static inline CQspRootMenu2* s_root = nullptr;
};
