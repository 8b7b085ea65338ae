// The line requests of the user interface (and of the module itself through its proxy).
#include "SIPClient/sip/CQspSIPProtocol.h"

#include "Lb/LbUtils/LbTypes.h"

// Not done yet: every request below answers E_FAIL and changes nothing.
int32_t CQspSIPProtocol::RequestCall(uint32_t, const char*, uint32_t, const char*) { return E_FAIL; }
int32_t CQspSIPProtocol::RequestLineSelect(uint32_t) { return E_FAIL; }
int32_t CQspSIPProtocol::RequestLineHangup(uint32_t) { return E_FAIL; }
int32_t CQspSIPProtocol::RequestTransfer(uint32_t, const char*) { return E_FAIL; }
int32_t CQspSIPProtocol::RequestMonitoredTransfer(uint32_t, uint32_t) { return E_FAIL; }
int32_t CQspSIPProtocol::RequestMute(bool) { return E_FAIL; }
int32_t CQspSIPProtocol::RequestTalkPushed(bool) { return E_FAIL; }
int32_t CQspSIPProtocol::RequestDigitDialed(uint32_t, bool) { return E_FAIL; }
int32_t CQspSIPProtocol::RequestDTMF(uint32_t, uint32_t, bool, bool) { return E_FAIL; }
int32_t CQspSIPProtocol::RequestSpeakerVolumeLevel(uint32_t) { return E_FAIL; }
int32_t CQspSIPProtocol::RequestMicrophoneVolumeLevel(uint32_t) { return E_FAIL; }
int32_t CQspSIPProtocol::RequestSilenceDetectionLevel(uint32_t) { return E_FAIL; }
int32_t CQspSIPProtocol::NotifyAudioState(uint32_t) { return E_FAIL; }
int32_t CQspSIPProtocol::NotifyApplicationClose() {
    m_bApplicationClosing = true;
    return E_FAIL;
}
int32_t CQspSIPProtocol::NotifySettingsChanged() {
    LoadRegistrationRecords();
    return E_FAIL;
}
int32_t CQspSIPProtocol::RequestAllowSIPRegistration() { return E_FAIL; }
int32_t CQspSIPProtocol::RequestAllowCodec(uint32_t, bool) { return E_FAIL; }
int32_t CQspSIPProtocol::NotifyNATMode(uint32_t) { return E_FAIL; }
int32_t CQspSIPProtocol::RequestEnableConferencing(bool) { return E_FAIL; }
int32_t CQspSIPProtocol::RequestDurationUntilForwardToVoiceMail(uint32_t) { return E_FAIL; }
int32_t CQspSIPProtocol::RequestIgnore(uint32_t) { return E_FAIL; }
int32_t CQspSIPProtocol::RequestSendToVoiceMail(uint32_t) { return E_FAIL; }
int32_t CQspSIPProtocol::RequestSecureLine(uint32_t, bool) { return E_FAIL; }

void CQspSIPProtocol::ApplyCodecDialPrefixes(const CLbString&, int32_t, const std::vector<uint8_t>&,
                                             std::vector<uint8_t>* lineFlags) {
    if (lineFlags != nullptr) lineFlags->clear();
}
