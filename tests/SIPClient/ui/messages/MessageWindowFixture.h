#pragma once
// What the message window tests share: the built-in settings over a private registry store, a
// host that records what the window asks of the UI module (and routes the buttons' presses back
// to the window, as the UI's element dispatch does), a build comparison, and a pump for the
// window's posted messages.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/settings/CQspSettingsStore.h"
#include "SIPClient/app/settings/QspIniText.h"
#include "SIPClient/app/settings/QspResources.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/ui/messages/CQspMessageWindow.h"
#include "platform/MessageQueue.h"
#include "platform/Window.h"
#include "platform/gui/window/Paint.h"
#include "support/PeerProcess.h"

namespace msgtest {

// A build text as an ordered number: the four-digit number times 100 plus the suffix letter's
// place in the alphabet.
inline uint32_t ParseBuild(const CLbString& text) {
    const std::string s(text.GetUTF8());
    uint32_t number = 0;
    for (size_t i = 0; i < 4 && i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) number = number * 10 + (s[i] - '0');
    uint32_t letter = 0;
    if (s.size() > 4) {
        const char c = static_cast<char>(s[4] & ~0x20);
        if (c >= 'A' && c <= 'Z') letter = static_cast<uint32_t>(c - 'A' + 1);
    }
    return number * 100 + letter;
}

inline TQspBuildContext OurBuild() { return TQspBuildContext{ParseBuild, ParseBuild(CLbString("1105c"))}; }

class FakeHost : public IQspMessageWindowHost, public IQspUIElementSink, public IQspURLOpenerHost {
public:
    // IQspMessageWindowHost
    bool IsHeadless() override { return headless; }
    bool IsClosing() override { return closing; }
    void RequestMessageCheck() override { ++checks; }
    IQspUIElementSink* GetElementSink() override { return this; }
    bool IsModalDialogOpen() override { return modal; }
    void SetModalDialogOpen(bool open) override {
        modal = open;
        modalChanges.push_back(open);
    }
    IQspURLOpenerHost* GetURLOpenerHost() override { return this; }
    void MessageWindowActivated(uintptr_t, intptr_t) override {}
    // IQspUIElementSink: presses go to the window as the UI's element dispatch sends them.
    void RequestRepaint(vplat::HWND, bool) override {
        if (window) window->Repaint();
    }
    void RequestRepaintElement(const TQspRect&, vplat::HWND) override {
        if (window) window->Repaint();
    }
    void NotifyElementPressed(uint32_t id, uint32_t value) override {
        presses.push_back({id, value});
        if (window) window->ButtonPressed(id, value);
    }
    vplat::HCURSOR GetLinkCursor(uint32_t) override { return 0; }
    // IQspURLOpenerHost
    uint32_t GetNATMode() override { return 0; }
    void RequestCustomLoginDialog() override {}
    void OpenURLWithSessionKey(const CLbString& url) override { sessionURLs.push_back(url.GetUTF8()); }

    CQspMessageWindow* window = nullptr;
    bool headless = false;
    bool closing = false;
    bool modal = false;
    int checks = 0;
    std::vector<bool> modalChanges;
    std::vector<std::pair<uint32_t, uint32_t>> presses;
    std::vector<std::string> sessionURLs;
};

// The built-in configuration in a private store, as the program loads it.
class SettingsScope {
public:
    SettingsScope() {
        setenv("VANTRO_HKCU_FILE", m_dir.File("hkcu").c_str(), 1);
        setenv("VANTRO_HKLM_FILE", m_dir.File("hklm").c_str(), 1);
        CQspSettingsStore::SetInstance(&m_store);
        BYTE* text = QspLoadResourceBytes(130, nullptr);
        if (text) QspParseIniText(reinterpret_cast<const char*>(text), &m_store.GetIniMap(), true, false);
        LbHeapFree(&text);
    }
    ~SettingsScope() {
        CQspSettingsStore::SetInstance(nullptr);
        unsetenv("VANTRO_HKCU_FILE");
        unsetenv("VANTRO_HKLM_FILE");
    }
    SettingsScope(const SettingsScope&) = delete;
    SettingsScope& operator=(const SettingsScope&) = delete;
    CQspSettingsStore& Store() { return m_store; }

private:
    vtest::TempDir m_dir;
    CQspSettingsStore m_store;
};

// Runs the calling thread's posted messages until none is left.
inline void Pump() {
    vplat::MSG m;
    while (vplat::PeekMessage(&m, 0, 0, true)) vplat::DispatchMessage(&m);
}

}  // namespace msgtest
