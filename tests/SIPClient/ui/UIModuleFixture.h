#pragma once
// The UI module on the test's own thread, with the built-in configuration over private store
// files on the display-free backend, its interfaces bound to this thread (so the menu loader's
// notice and the requests to the SIP module arrive as work the test runs), and a SIP module
// fake of the test's choosing as its peer.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "Lb/LbUtils/LbWorkMessage.h"
#include "SIPClient/app/interfaces/CLbModuleGlue.h"
#include "SIPClient/app/settings/CQspSettingsStore.h"
#include "SIPClient/ui/CQspSIPUI.h"
#include "SIPClient/ui/menu/CQspRootMenu2.h"
#include "platform/MessageQueue.h"
#include "platform/Thread.h"
#include "platform/Window.h"
#include "support/BuiltInSettings.h"
#include "support/PeerProcess.h"

namespace vtest {

template <class SipFake>
class UIModuleFixture : public testing::Test {
protected:
    // The settings are loaded and both modules made and bound; Start() runs the UI's start.
    void SetUp() override {
        m_dir = std::make_unique<TempDir>();
        unsetenv("DISPLAY");
        ASSERT_TRUE(LoadBuiltInSettings(m_dir->Path(), &m_store));
        vplat::EnsureMessageQueue();
        m_sip = new SipFake();
        LbRegisterInterfaces(m_sip->GetRegisterList(), 0, vplat::GetCurrentThreadId(), m_sip);
        m_ui = new CQspSIPUI();
        LbRegisterInterfaces(m_ui->GetRegisterList(), 0, vplat::GetCurrentThreadId(), m_ui);
    }
    void TearDown() override {
        if (!m_done) Stop();
        LbUnregisterInterfaces(m_ui->GetRegisterList());
        LbUnregisterInterfaces(m_sip->GetRegisterList());
        RunWork(std::chrono::milliseconds(0), [] { return false; });
        m_ui->Unreference();
        m_sip->Unreference();
        vplat::RemoveMessageQueue();
        UnloadBuiltInSettings();
    }
    void Start() {
        m_ui->Init(1);
        m_ui->Init(2);
        ASSERT_NE(m_ui->GetMainWindow(), 0u);
    }
    void Stop() {
        m_done = true;
        m_ui->Done(5);
        m_ui->Done(6);
    }
    // Runs the work posted to this thread until `done` holds or the time is up.
    bool RunWork(std::chrono::milliseconds limit, const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            vplat::MSG msg;
            while (vplat::PeekMessage(&msg, 0, 0, true))
                if (!LbDispatchWorkMessage(&msg)) vplat::DispatchMessage(&msg);
            if (done()) return true;
            const auto now = std::chrono::steady_clock::now();
            if (now >= end) return false;
            vplat::WaitForMessage(
                static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count() + 1));
        }
    }
    // Generous for a sanitizer build; the built-in menu loads in milliseconds.
    bool WaitLoaded() {
        return RunWork(std::chrono::seconds(60), [this] { return m_ui->Menu().AreMenuListsFilled(); });
    }
    CQspRootMenu2* Root() { return m_ui->Menu().Root(); }
    vplat::HWND MenuWindow() { return m_ui->Menu().MenuWindow().GetWindow(); }

    std::unique_ptr<TempDir> m_dir;
    CQspSettingsStore m_store;
    SipFake* m_sip = nullptr;
    CQspSIPUI* m_ui = nullptr;
    bool m_done = false;
};

}  // namespace vtest
