#pragma once
// What the diagnostics window tests share: a settings store of their own holding the built-in
// configuration, and a host that records what the window asks of the UI.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/settings/CQspSettingsStore.h"
#include "SIPClient/app/settings/QspIniText.h"
#include "SIPClient/app/settings/QspResources.h"
#include "SIPClient/ui/diagnostics/IQspDiagnosticsHost.h"

class FakeDiagnosticsHost : public IQspDiagnosticsHost {
public:
    bool IsClosing() override { return closing; }
    void RequestSettingsDialog() override { ++settingsRequests; }
    bool closing = false;
    int settingsRequests = 0;
};

// A settings store with the built-in configuration, and user stores in a folder of its own.
class DiagnosticsSettings {
public:
    DiagnosticsSettings() {
        char dir[] = "/tmp/vantro-diag-XXXXXX";
        if (mkdtemp(dir) != nullptr) m_dir = dir;
        setenv("VANTRO_HKCU_FILE", (m_dir + "/hkcu").c_str(), 1);
        setenv("VANTRO_HKLM_FILE", (m_dir + "/hklm").c_str(), 1);
        CQspSettingsStore::SetInstance(&m_store);
        uint32_t size = 0;
        BYTE* bytes = QspLoadResourceBytes(130, &size);
        if (bytes != nullptr) QspParseIniText(reinterpret_cast<const char*>(bytes), &m_store.GetIniMap(), false, false);
        LbHeapFree(&bytes);
    }
    ~DiagnosticsSettings() {
        CQspSettingsStore::SetInstance(nullptr);
        if (!m_dir.empty()) (void)std::system(("rm -rf '" + m_dir + "'").c_str());
    }

private:
    std::string m_dir;
    CQspSettingsStore m_store;
};
