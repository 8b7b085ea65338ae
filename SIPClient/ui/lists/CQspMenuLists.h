#pragma once
// The menu lists filled while the program runs, beside the call lists and the phone book: the
// speaker, microphone and ring sound devices, the USB handsets, the ring tones announced by the
// audio-message service and the start-with-the-session choice. Each list item of the loaded menu
// is found by its command filter; a list the menu does not hold is skipped.
//
// The entries are "parentmatch" children of an item bound to a setting, so choosing one stores
// its match text into that setting (QspChooseListEntry).
//
// Threads: the UI module's thread only.
#include <cstdint>

#include "Lb/LbUtils/CLbListMap.h"
#include "Lb/LbUtils/CLbString.h"
#include "Lb/LbUtils/LbTypes.h"

class CQspMenu2;
class CQspCallLists;
class IQspMenuListsHost;

enum EQspAudioDeviceKind : uint32_t {
    eQspAudioDeviceSpeaker = 0,
    eQspAudioDeviceMicrophone = 1,
    eQspAudioDeviceRing = 2,
};

// Device ids of the two entries that name no device.
constexpr int32_t kQspAudioDeviceDefault = -1;
constexpr int32_t kQspAudioDeviceNone = -2;

class CQspMenuLists {
public:
    explicit CQspMenuLists(IQspMenuListsHost* host);

    // When the menu has loaded: the call lists and the phone book (through callLists, which may
    // be null), then the device, handset, ring tone and start lists; last, the switches of codecs
    // the build cannot carry show them as not available (QspMarkCodecsNotCarried).
    void FillMenuLists(CQspMenu2* root, CQspCallLists* callLists);
    // Forgets the tree (it is about to be destroyed); ring tones announced later wait again.
    void Detach() { m_root = nullptr; }
    bool IsFilled() const { return m_root != nullptr; }

    // A ring tone offered by the audio-message service: listed once per run, sorted by name;
    // before the menu is filled it waits.
    void NotifyRingTone(const GUID& tone, const CLbString& friendlyName);
    // Shows whether the program starts with the session.
    void UpdateLaunchOnStartItem();

    // Building blocks, open to tests.
    void AddAudioDeviceItem(const CLbString& label, int32_t deviceId, EQspAudioDeviceKind kind);
    void AddUSBDeviceItem(const CLbString& label, const CLbString& match);
    void FillRingToneItems();

private:
    void FillAudioDevices();
    void FillUSBDevices();
    CQspMenu2* List(const char* filter) const;

    IQspMenuListsHost* m_host;
    CQspMenu2* m_root = nullptr;
    CLbListMap<GUID, CLbString> m_knownTones{101, 11};
    CLbListMap<GUID, CLbString> m_pendingTones{101, 11};
};

// Choosing a list entry: its match text is stored into the list item, which writes the item's
// bound setting. Nothing for an item that is not a "parentmatch" entry under a parent.
void QspChooseListEntry(CQspMenu2* entry);
