#pragma once
// The groups of settings IQspSIPUI::NotifyReloadSettingsByType re-reads; the value crosses the
// interface as a 32-bit number, and any other number reloads nothing.
#include <cstdint>

enum EQspReloadKind : uint32_t {
    kQspReloadUI = 0,             // network settings, the UI's own, then the audio, RTP and SIP modules
    kQspReloadProxies = 1,        // the accounts: the UI's account records, element settings, the SIP module
    kQspReloadRelay = 2,          // the relay client, then the SIP module
    kQspReloadMenuValues = 3,     // the values the menu shows
    kQspReloadAudioMessages = 4,  // the audio-message client
};
