// Reports from the media modules, the user interface, the relay client and the address watcher.
#include "SIPClient/sip/CQspSIPProtocol.h"

#include "Lb/LbUtils/LbUtilsHelpers.h"

int32_t CQspSIPProtocol::NotifyRTPReady(uint32_t, uint16_t, uint16_t) { return 0; }
int32_t CQspSIPProtocol::NotifyDoneAudioTuningWizard() { return 0; }
int32_t CQspSIPProtocol::NotifyDoneCustomLoginDialog() { return 0; }
int32_t CQspSIPProtocol::NotifyReloadSettings() { return 0; }
int32_t CQspSIPProtocol::NotifyBurrows(uint32_t) { return 0; }
int32_t CQspSIPProtocol::NotifyBurrowsReady(uint32_t, bool) { return 0; }
int32_t CQspSIPProtocol::NotifyBurrowsSIPPort(uint16_t) { return 0; }

int32_t CQspSIPProtocol::NotifyPacketArrivedFromBurrows(uint32_t address, uint16_t port, uint8_t* data,
                                                        uint32_t length) {
    if (!m_bClosing && data != nullptr && length != 0) ReceiveMessage(CLbIpAddress(address, port), data, length);
    LbHeapFree(&data);
    return 0;
}

int32_t CQspSIPProtocol::NotifyKeepAliveDurationOkay(uint32_t) { return 0; }
int32_t CQspSIPProtocol::NotifyVeilcodeInfo(const char*) { return 0; }
int32_t CQspSIPProtocol::NotifyEngagedVeilcode(const char*, GUID, uint32_t, const char*, const char*) { return 0; }
int32_t CQspSIPProtocol::NotifyAudioAdBeginPlayed(uint32_t) { return 0; }
int32_t CQspSIPProtocol::NotifyIPAddressChanged() { return 0; }
