#pragma once
// What the wizard and tip tests share: the program's own dialog templates and built-in
// configuration loaded as the program loads them, a settings store over the test's own registry
// file, and a script of steps that runs inside a modal loop: a helper window's timer checks the
// next step's condition (a page shown, a button enabled) and runs its action once it holds; a
// step that does not come true by its deadline calls the script's give-up action.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/settings/CQspSettingsStore.h"
#include "SIPClient/app/settings/QspIniText.h"
#include "SIPClient/app/settings/QspResources.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "platform/Win32Values.h"
#include "platform/Window.h"
#include "platform/gui/dialog/Controls.h"
#include "platform/gui/gfx/Resources.h"
#include "platform/gui/null/NullDisplay.h"

namespace wiztest {

using namespace vplat;

// The dialogs these tests open, registered from the program's embedded templates.
inline void RegisterProgramDialogs() {
    for (uint32_t id : {373u, 383u, 384u, 385u, 386u, 387u, 388u, 389u, 390u, 395u, 396u}) {
        const unsigned char* data = nullptr;
        size_t size = 0;
        ASSERT_TRUE(QspFindResource("DIALOG", id, &data, &size)) << "no template " << id;
        RegisterResource("DIALOG", id, data, size);
    }
}

// A store over the test's own registry files, holding the built-in configuration.
class ProgramSettings {
public:
    ProgramSettings() {
        char dir[] = "/tmp/vantro-wizard-XXXXXX";
        if (mkdtemp(dir) != nullptr) m_dir = dir;
        setenv("VANTRO_HKCU_FILE", (m_dir + "/hkcu").c_str(), 1);
        setenv("VANTRO_HKLM_FILE", (m_dir + "/hklm").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_dir + "/config").c_str(), 1);
        uint32_t size = 0;
        BYTE* text = QspLoadResourceBytes(130, &size);
        if (text != nullptr) {
            QspParseIniText(reinterpret_cast<const char*>(text), &m_store.GetIniMap(), false, false);
            void* block = text;
            LbHeapFree(&block);
        }
        CQspSettingsStore::SetInstance(&m_store);
    }
    ~ProgramSettings() {
        CQspSettingsStore::SetInstance(nullptr);
        if (!m_dir.empty()) (void)std::system(("rm -rf '" + m_dir + "'").c_str());
    }
    ProgramSettings(const ProgramSettings&) = delete;
    ProgramSettings& operator=(const ProgramSettings&) = delete;

    void Load(const char* text) { QspParseIniText(text, &m_store.GetIniMap(), false, false); }
    // A number setting as the program reads it; "(none)" when neither the registry nor the INI
    // has it.
    static std::string Get(const char* key) {
        constexpr int32_t kAbsent = INT32_MIN + 7;
        const int32_t value = QspGetSettingInt(key, kAbsent);
        return value == kAbsent ? "(none)" : std::to_string(static_cast<uint32_t>(value));
    }
    const std::string& Dir() const { return m_dir; }

private:
    std::string m_dir;
    CQspSettingsStore m_store;
};

// A left click at a control's centre, as the display-free backend delivers it to the control's
// top-level window.
inline void ClickControl(HWND control) {
    const RECT r = ControlRectInRoot(control);
    static uint32_t time = 0;
    time += 1000;  // never a double click
    NullDisplay::Click(RootWindowOf(control), (r.left + r.right) / 2, (r.top + r.bottom) / 2, time);
}

struct Step {
    std::string name;
    std::function<bool()> ready;
    std::function<void()> action;
};

class Script {
public:
    Script() {
        static bool registered = false;
        if (!registered) {
            WNDCLASS wc;
            wc.proc = &Script::Proc;
            wc.className = "WizardTestScript";
            registered = RegisterClassEx(wc);
        }
        m_window = CreateWindowEx(0, "WizardTestScript", "", 0, 0, 0, 1, 1, 0, nullptr);
        SetWindowUserData(m_window, reinterpret_cast<uintptr_t>(this));
    }
    ~Script() {
        KillTimer(m_window, 1);
        DestroyWindow(m_window);
    }
    Script(const Script&) = delete;
    Script& operator=(const Script&) = delete;

    void Add(std::string name, std::function<bool()> ready, std::function<void()> action = {}) {
        m_steps.push_back(Step{std::move(name), std::move(ready), std::move(action)});
    }
    // Starts checking (call before the modal loop starts); giveUp ends the modal loop.
    void Start(std::function<void()> giveUp) {
        m_giveUp = std::move(giveUp);
        m_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        SetTimer(m_window, 1, 5);
    }
    bool Done() const { return m_next == m_steps.size() && m_failedAt.empty(); }
    std::string StuckAt() const { return m_failedAt; }

private:
    static intptr_t Proc(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
        auto* self = reinterpret_cast<Script*>(GetWindowUserData(hwnd));
        if (msg == WM_TIMER && self != nullptr) {
            self->Tick();
            return 0;
        }
        return DefWindowProc(hwnd, msg, wParam, lParam);
    }
    void Tick() {
        while (m_next < m_steps.size() && m_steps[m_next].ready()) {
            Step& step = m_steps[m_next++];
            if (step.action) step.action();
            m_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        }
        if (m_next < m_steps.size() && std::chrono::steady_clock::now() > m_deadline && m_failedAt.empty()) {
            m_failedAt = m_steps[m_next].name;
            m_next = m_steps.size();
            KillTimer(m_window, 1);
            if (m_giveUp) m_giveUp();
        }
    }

    HWND m_window = 0;
    std::vector<Step> m_steps;
    size_t m_next = 0;
    std::chrono::steady_clock::time_point m_deadline;
    std::string m_failedAt;
    std::function<void()> m_giveUp;
};

}  // namespace wiztest
