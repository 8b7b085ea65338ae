#pragma once
// A settings store with its own user and system registry files, installed as the process-wide
// store for one test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "SIPClient/app/settings/CQspSettingsStore.h"
#include "SIPClient/app/settings/QspIniText.h"

class SettingsFixture : public testing::Test {
protected:
    void SetUp() override {
        // Beside the test program, not under the world-writable /tmp: the system store file
        // is trusted to name plug-ins only in folders no other user may write.
        char exe[4096] = {};
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        ASSERT_GT(n, 0);
        std::string dir(exe, static_cast<size_t>(n));
        dir = dir.substr(0, dir.rfind('/')) + "/vantro-settings-XXXXXX";
        ASSERT_NE(mkdtemp(dir.data()), nullptr);
        m_dir = dir;
        setenv("VANTRO_HKCU_FILE", (m_dir + "/hkcu").c_str(), 1);
        setenv("VANTRO_HKLM_FILE", (m_dir + "/hklm").c_str(), 1);
        CQspSettingsStore::SetInstance(&m_store);
    }
    void TearDown() override {
        CQspSettingsStore::SetInstance(nullptr);
        std::string cmd = "rm -rf '" + m_dir + "'";
        (void)std::system(cmd.c_str());
    }

    void Load(const char* text) { QspParseIniText(text, &m_store.GetIniMap(), false, false); }

    std::string m_dir;
    CQspSettingsStore m_store;
};
