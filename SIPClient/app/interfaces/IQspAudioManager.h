/*
 * Declares the audio manager's IID in binary and text form, the module name it registers under,
 * and its method list. That one list generates both the pure virtual methods of IQspAudioManager
 * and the posting methods of CLbProxyIQspAudioManager, so list order is slot order and the two
 * cannot drift apart. Each method with arguments is posted as a heap stub. NotifyReloadSettings,
 * the only method without arguments, reuses one stub embedded in the proxy and may be queued
 * several times. Play's data block passes to the receiver, which must free it.
 * NotifyAudioVoxAvailable's file text is duplicated and freed after the call.
 */
#pragma once
// Interface of the audio manager: sound devices, tones, mixing and voice activity per line.
// Implemented by CQspAudioManager; called across threads through CLbProxyIQspAudioManager.
#include <cstdint>

#include "Lb/LbUtils/ILbReference.h"
#include "SIPClient/app/interfaces/CLbStubCall.h"

// {234CE479-E520-45fd-9A5A-911AF12D2C7D}
inline constexpr IID IID_IQspAudioManager = {
    0x234CE479, 0xE520, 0x45FD, {0x9A, 0x5A, 0x91, 0x1A, 0xF1, 0x2D, 0x2C, 0x7D}};
// Must name the same IID as IID_IQspAudioManager, since the proxy's QueryInterface answers by this
// text.
inline constexpr const char* kIIDText_IQspAudioManager = "{234CE479-E520-45fd-9A5A-911AF12D2C7D}";
// The name under which CQspAudioManager registers its proxy and its peers look it up.
inline constexpr const char* kModuleGUIDText_CQspAudioManager = "{7725F693-2DD6-4eb5-8F08-58411AAE7435}";

// Methods in slot order (after the eight of ILbReference).
#define LB_METHODS_IQspAudioManager(M, M0)                                                                  \
    M(Start, (uint32_t line), (line))                                                                       \
    M(Stop, (uint32_t line), (line))                                                                        \
    M(Focus, (uint32_t line), (line))                                                                       \
    M(SetState, (uint32_t line, uint32_t state), (line, state))                                             \
    M(PlayTone, (uint32_t line, uint32_t tone, bool repeat), (line, tone, repeat))                          \
    M(RecordTone, (uint32_t line, uint32_t tone), (line, tone))                                             \
    M(Play, (uint32_t line, uint8_t * data, uint32_t length), (line, data, length))                         \
    M(RequestMute, (bool mute), (mute))                                                                     \
    M(RequestTalkPushed, (bool pushed), (pushed))                                                           \
    M(RequestSpeakerVolumeLevel, (uint32_t level), (level))                                                 \
    M(RequestMicrophoneVolumeLevel, (uint32_t level), (level))                                              \
    M(RequestSilenceDetectionLevel, (uint32_t level), (level))                                              \
    M(RequestEnableConferencing, (bool on), (on))                                                           \
    M(RequestEnableConferencingForLine, (uint32_t line, bool on), (line, on))                               \
    M(RequestForceLastWasVoice, (uint32_t line, bool voice), (line, voice))                                 \
    M0(NotifyReloadSettings)                                                                                \
    M(RequestAudioTest, (uint32_t test), (test))                                                            \
    M(NotifyVoxSettings, (uint32_t value1, uint32_t value2, uint32_t value3, uint32_t value4),              \
      (value1, value2, value3, value4))                                                                     \
    M(NotifyAudioVoxAvailable,                                                                              \
      (GUID messageId, uint32_t value1, uint32_t value2, uint32_t value3, uint32_t value4, uint32_t value5, \
       const char* file),                                                                                   \
      (messageId, value1, value2, value3, value4, value5, file))                                            \
    M(NotifyVeilcodeAudioMode, (uint32_t line, uint32_t mode), (line, mode))

// ILbReference supplies the eight reference slots that come before the listed methods.
class IQspAudioManager : public ILbReference {
public:
    // Expands each entry to one pure virtual, such as "virtual int32_t PlayTone(uint32_t line,
    // uint32_t tone, bool repeat) = 0".
    LB_DECLARE_INTERFACE_METHODS(LB_METHODS_IQspAudioManager)

protected:
    // Protected, so the interface pointer can't be deleted directly; lifetime goes through the
    // reference methods.
    ~IQspAudioManager() = default;
};

// Every proxy method returns 0 at once, so a caller never sees the audio manager's own result. A
// bool such as PlayTone's repeat travels as one byte.
LB_DECLARE_PROXY(IQspAudioManager, LB_METHODS_IQspAudioManager, kIIDText_IQspAudioManager)
