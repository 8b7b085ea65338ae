#pragma once
// The configured codec list: "codecs:codec1", "codecs:codec2", ... name the sections that hold
// each codec's settings, in order; codec index i (from 0) is the one named by codec<i+1>.
// The list is counted once (the first time it is not empty) together with the maps between
// index and the codec's internal number, for the settings store in place (a store put in
// place later, as each test does, is counted again); codecs added later are seen after a restart.
//
// The application module owns this state; until it holds it as members it reaches the one
// process-wide instance (GetInstance). Every operation holds the settings lock.
#include <cstdint>

#include "Lb/LbUtils/CLbListMap.h"
#include "Lb/LbUtils/CLbLock.h"
#include "Lb/LbUtils/CLbString.h"

class CQspCodecSettings {
public:
    CQspCodecSettings();
    ~CQspCodecSettings();
    CQspCodecSettings(const CQspCodecSettings&) = delete;
    CQspCodecSettings& operator=(const CQspCodecSettings&) = delete;

    static CQspCodecSettings& GetInstance();

    int32_t GetCodecCount();
    // Lookups in the maps built by GetCodecCount: -1 / 0 when not in the list.
    int32_t GetCodecIndexByMagicNumber(int32_t internalNumber);
    int32_t GetCodecMagicNumberByIndex(int32_t index);

    // False when the codec does not exist or its "Enabled" key is pinned.
    bool CanChangeCodecEnabled(int32_t index);
    // Writes "Enabled" as 1 or 0 to the registry (only on change); nothing for a missing codec.
    void SetCodecEnabled(int32_t index, bool enabled);
    bool IsCodecEnabled(int32_t index);
    // The build has an encoder and a decoder for the codec (QspIsCodecCarried of its internal
    // number); false for an index not in the list. A codec that is not carried is never used,
    // whatever its "Enabled" key says.
    bool IsCodecCarried(int32_t index);
    int32_t GetCodecOrder(int32_t index);
    int32_t GetCodecMagicNumber(int32_t index);
    CLbString GetCodecRTPMap(int32_t index);
    int32_t GetCodecDTMFSamplesPerFrame(int32_t index);
    int32_t GetCodecInternalMagicNumber(int32_t index);
    CLbString GetCodecDialPrefixesForceOn(int32_t index);
    CLbString GetCodecDialPrefixesForceOff(int32_t index);

    // The codec's section + ":" + name; 0 / empty for a codec that does not exist.
    CLbString GetCodecSettingKey(int32_t index, const char* name);
    int32_t GetCodecSettingInt(int32_t index, const char* name);
    CLbString GetCodecSettingString(int32_t index, const char* name);

private:
    CLbLock& SettingsLock();
    // The section named by "codecs:codec" + (index + 1); empty when there is none.
    CLbString GetCodecSection(int32_t index);

    CLbLock m_ownLock;  // used only while no settings store exists
    int32_t m_nCodecCount;
    uint32_t m_countedGeneration = 0;
    CLbListMap<uint32_t, int32_t> m_indexToNumber;
    CLbListMap<uint32_t, int32_t> m_numberToIndex;
};
