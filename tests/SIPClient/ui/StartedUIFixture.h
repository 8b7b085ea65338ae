#pragma once
// The UI module started on its own, with the built-in configuration over private store files on
// the display-free backend and no SIP module beside it: what the window shows is driven through
// the UI's own interface and its main window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "SIPClient/app/settings/CQspSettingsStore.h"
#include "SIPClient/ui/CQspSIPUI.h"
#include "platform/MessageQueue.h"
#include "support/BuiltInSettings.h"
#include "support/PeerProcess.h"

namespace vtest {

template <class Base = testing::Test>
class StartedUIFixture : public Base {
protected:
    void SetUp() override {
        m_dir = std::make_unique<TempDir>();
        unsetenv("DISPLAY");
        ASSERT_TRUE(LoadBuiltInSettings(m_dir->Path(), &m_store));
        vplat::EnsureMessageQueue();
        m_ui = new CQspSIPUI();
        m_ui->Init(1);
        m_ui->Init(2);
        ASSERT_NE(m_ui->GetMainWindow(), 0u);
    }
    void TearDown() override {
        m_ui->Done(5);
        m_ui->Done(6);
        m_ui->Unreference();
        vplat::RemoveMessageQueue();
        UnloadBuiltInSettings();
    }

    std::unique_ptr<TempDir> m_dir;
    CQspSettingsStore m_store;
    CQspSIPUI* m_ui = nullptr;
};

}  // namespace vtest
