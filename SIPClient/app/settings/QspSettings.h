#pragma once
// The accessors every module uses for its settings ("section:key" texts). They reach the one
// process-wide settings store; without a store, reads give the default and writes do nothing.
#include <cstdint>

#include <memory>

#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/app/settings/QspSettingsMap.h"

class IQspMenuUnlockSink;
class CLbSafeLock;
namespace vplat {
class RegBatch;
}

struct TQspSettingRect {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

CLbString QspGetSettingString(const CLbString& key, const CLbString& defaultValue);
int32_t QspGetSettingInt(const CLbString& key, int32_t defaultValue);
bool QspGetSettingBool(const CLbString& key, bool defaultValue);
void QspSetSettingString(const CLbString& key, const CLbString& value, bool toIni);
void QspSetSettingInt(const CLbString& key, int32_t value, bool toIni);
void QspDeleteSetting(const CLbString& key);
bool QspIsPermanentSetting(const CLbString& key);
void QspUnmarkPermanentSetting(const CLbString& key);
void QspApplySettingsText(const CLbString& prefix, IQspMenuUnlockSink* menuSink);
// QspApplySettingsCommands (QspIniText.h) on the program's store; nothing without one.
void QspApplySettingsCommands(const CLbString& prefix, TQspSettingsMap* map, IQspMenuUnlockSink* menuSink,
                              bool allowUnlock);
CLbString QspGetSettingPassword(const CLbString& key, const CLbString& defaultValue);
void QspSetSettingPassword(const CLbString& key, const CLbString& clearText, bool toIni);
// Whether the key holds a password or a session credential (see CQspSettingsStore).
bool QspIsSecretSetting(const CLbString& key);
CLbString QspGetUIMessage(int32_t id);

// name + ":x", ":y", ":width", ":height", each defaulting to 0.
TQspSettingRect QspGetSettingRect(const CLbString& name);
void QspSetSettingRect(const CLbString& name, const TQspSettingRect& rect, bool toIni);
// name + ":r", ":g", ":b" over a default colour 0x00BBGGRR; the result is 0x00BBGGRR.
uint32_t QspGetSettingColor(const CLbString& name, uint32_t defaultColor);

// Groups the settings a caller writes to the registry while it lives (a whole list saved at
// once): the user's store is written once, when it goes. Holds the settings lock meanwhile, so
// other threads wait for the batch rather than see half of it. Without a store it does nothing.
class CQspSettingsBatch {
public:
    CQspSettingsBatch();
    ~CQspSettingsBatch();
    CQspSettingsBatch(const CQspSettingsBatch&) = delete;
    CQspSettingsBatch& operator=(const CQspSettingsBatch&) = delete;

private:
    std::unique_ptr<CLbSafeLock> m_guard;
    std::unique_ptr<vplat::RegBatch> m_batch;
};
