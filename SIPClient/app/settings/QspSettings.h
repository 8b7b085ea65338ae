#pragma once
// The accessors every module uses for its settings ("section:key" texts). They reach the one
// process-wide settings store; without a store, reads give the default and writes do nothing.
#include <cstdint>

#include "Lb/LbUtils/CLbString.h"

class CQspSettingsStore;
class IQspMenuUnlockSink;

// Settings saved together: while one lives, values written on its thread reach the user's store
// file once, when it ends, instead of one whole-file write (each waiting for the disk) per
// value. Other threads' settings calls wait for it; keep it to a handful of writes.
class CQspSettingsBatch {
public:
    CQspSettingsBatch();
    ~CQspSettingsBatch();
    CQspSettingsBatch(const CQspSettingsBatch&) = delete;
    CQspSettingsBatch& operator=(const CQspSettingsBatch&) = delete;

private:
    CQspSettingsStore* m_pStore;
    bool m_bBatch = false;
};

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
CLbString QspGetSettingPassword(const CLbString& key, const CLbString& defaultValue);
void QspSetSettingPassword(const CLbString& key, const CLbString& clearText, bool toIni);
CLbString QspGetUIMessage(int32_t id);

// name + ":x", ":y", ":width", ":height", each defaulting to 0.
TQspSettingRect QspGetSettingRect(const CLbString& name);
void QspSetSettingRect(const CLbString& name, const TQspSettingRect& rect, bool toIni);
// name + ":r", ":g", ":b" over a default colour 0x00BBGGRR; the result is 0x00BBGGRR.
uint32_t QspGetSettingColor(const CLbString& name, uint32_t defaultColor);
