#pragma once
// The settings a test of the user interface starts from: private store files in the test's
// folder (the user's and the system's), and the built-in configuration loaded into the store the
// test owns, which becomes the program's store, as the program has it at start.
#include <cstdlib>
#include <string>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/settings/CQspSettingsStore.h"
#include "SIPClient/app/settings/QspIniText.h"
#include "SIPClient/app/settings/QspResources.h"

namespace vtest {

// False when the built-in configuration could not be read.
inline bool LoadBuiltInSettings(const std::string& folder, CQspSettingsStore* store) {
    setenv("VANTRO_HKCU_FILE", (folder + "/hkcu").c_str(), 1);
    setenv("VANTRO_HKLM_FILE", (folder + "/hklm").c_str(), 1);
    CQspSettingsStore::SetInstance(store);
    BYTE* text = QspLoadResourceBytes(130, nullptr);
    if (text == nullptr) return false;
    QspParseIniText(reinterpret_cast<const char*>(text), &store->GetIniMap(), true, false);
    LbHeapFree(&text);
    return true;
}

// The store is the test's own again, and the store files are forgotten.
inline void UnloadBuiltInSettings() {
    CQspSettingsStore::SetInstance(nullptr);
    unsetenv("VANTRO_HKCU_FILE");
    unsetenv("VANTRO_HKLM_FILE");
}

}  // namespace vtest
