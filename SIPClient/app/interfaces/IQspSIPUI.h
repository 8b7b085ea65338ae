/*
 * Declares the user-interface module's contract as a binary IID, its GUID text and one X-macro
 * list of methods, the list feeding both the class and its cross-thread proxy so the two stay in
 * step. Arguments are plain numbers and flags, C strings, GUIDs passed by value, and, for the
 * provisioning image, raw pointers. The same module also takes the short-message interface, which
 * has its own IID, so a query has to name the one it wants. The module GUID text is only a lookup
 * key for QspFindPeer, not the interface's identity.
 */
#pragma once
// Interface of the user-interface module: line states, caller ids and registration from the SIP
// module, levels and audio events from the media modules, fetched data from the service
// clients and handset keys. Runs on the thread that owns the windows.
// Implemented by CQspSIPUI; called across threads through CLbProxyIQspSIPUI.
#include <cstdint>

#include "Lb/LbUtils/ILbReference.h"
#include "SIPClient/app/interfaces/CLbStubCall.h"

// {CDA3992B-067C-474f-93E2-88428A364ABB}
inline constexpr IID IID_IQspSIPUI = {0xCDA3992B, 0x067C, 0x474F, {0x93, 0xE2, 0x88, 0x42, 0x8A, 0x36, 0x4A, 0xBB}};
// Compared against IID_IQspSIPUI by LbIsGuidText, which ignores case: the text's 474f and the
// IID's 0x474F give the same bytes 0x47 and 0x4F. A different digit anywhere makes the interface
// unreachable by its IID.
inline constexpr const char* kIIDText_IQspSIPUI = "{CDA3992B-067C-474f-93E2-88428A364ABB}";
// The name under which CQspSIPUI registers its proxy and its peers look it up.
inline constexpr const char* kModuleGUIDText_CQspSIPUI = "{56968BDB-237C-401c-B42B-52DF8CDB3259}";

// Methods in slot order (after the eight of ILbReference).
// NotifyLineState(line, proxyId, state, ring): proxyId 0xFFFFFFFF keeps the line's account;
// ring is set for an incoming call that is to ring (not under do-not-disturb or forwarding),
// and the window then comes forward.
#define LB_METHODS_IQspSIPUI(M, M0)                                                                                  \
    M(NotifyLineState, (uint32_t line, uint32_t proxyId, uint32_t state, bool ring), (line, proxyId, state, ring))   \
    M(NotifyLineMessage, (uint32_t line, uint32_t kind, const char* message), (line, kind, message))                 \
    M(NotifyLineHungUp, (uint32_t line), (line))                                                                     \
    M(NotifyRequestLineSelect, (uint32_t line, bool flag), (line, flag))                                             \
    M(NotifyLineCallerID, (uint32_t line, const char* name, const char* number, const char* address),                \
      (line, name, number, address))                                                                                 \
    M(NotifyUsingCodec, (uint32_t line, uint32_t magicNumber), (line, magicNumber))                                  \
    M0(NotifyRequestSettingsDialog)                                                                                  \
    M0(NotifyRequestAudioTuningWizard)                                                                               \
    M0(NotifyRequestCustomLoginDialog)                                                                               \
    M0(NotifyRequestProvisioningDialog)                                                                              \
    M(NotifyAddDiagnosticInformation, (const char* information), (information))                                      \
    M0(NotifyProtocolShutdownOk)                                                                                     \
    M(NotifyRegister, (uint32_t state), (state))                                                                     \
    M(NotifyRegisterForProxyID, (uint32_t accountId, uint32_t state), (accountId, state))                            \
    M(NotifyBurrows, (uint32_t state), (state))                                                                      \
    M(NotifyLevels, (uint32_t speakerLevel, uint32_t microphoneLevel), (speakerLevel, microphoneLevel))              \
    M(NotifyEnableConferencing, (bool on), (on))                                                                     \
    M(NotifyEnableConferencingForLine, (uint32_t line, bool on), (line, on))                                         \
    M(NotifySecureMode, (uint32_t line, uint32_t mode, const char* text, const char* value),                         \
      (line, mode, text, value))                                                                                     \
    M(NotifyAudioState, (uint32_t state), (state))                                                                   \
    M(NotifyNATMode, (bool discovering, uint32_t firewallType), (discovering, firewallType))                         \
    M(NotifyMessagesAvailable, (const char* text, bool fromAudioMessages), (text, fromAudioMessages))                \
    M(NotifyProvisioningIniData, (const char* data), (data))                                                         \
    M(NotifyProvisioningSecurityJPG, (const void* image, uint8_t* pixels), (image, pixels))                          \
    M(NotifyProvisioningAccountCreated, (const char* result, bool awaited), (result, awaited))                       \
    M(NotifyUIEvent, (uint32_t event, uint32_t value), (event, value))                                               \
    M(NotifyDialIfCanDial, (bool hashOtherwise), (hashOtherwise))                                                    \
    M(NotifyAllowTones, (bool allow), (allow))                                                                       \
    M0(NotifyActivateMenuIfNotActive)                                                                                \
    M(NotifyVirtualKeyDown, (uint32_t key, uint32_t flags, bool toMenu), (key, flags, toMenu))                       \
    M(NotifyVirtualKeyUp, (uint32_t key, uint32_t flags, bool toMenu), (key, flags, toMenu))                         \
    M0(NotifyOffHook)                                                                                                \
    M0(NotifyOnHook)                                                                                                 \
    M(NotifyCustomLoginFailed, (uint32_t code), (code))                                                              \
    M(NotifyBalanceUpdated, (const char* balance), (balance))                                                        \
    M(NotifyCallRequested, (uint32_t line, uint32_t proxyId, const char* target, const char* callId),                \
      (line, proxyId, target, callId))                                                                               \
    M0(NotifyReloadSettings)                                                                                         \
    M(NotifyReloadSettingsByType, (uint32_t type), (type))                                                           \
    M(NotifyRequestShowHeadless, (bool headless), (headless))                                                        \
    M0(NotifyMenuLoaded)                                                                                             \
    M(NotifyCalibrateAudioComplete, (uint32_t result), (result))                                                     \
    M(NotifyMicrophoneTestState, (bool on), (on))                                                                    \
    M(NotifyRingTone, (GUID id, const char* ringTone), (id, ringTone))                                               \
    M(NotifyMWIInformation,                                                                                          \
      (uint32_t proxyId, uint32_t newCount, uint32_t oldCount, bool urgent, uint32_t urgentNew, uint32_t urgentOld), \
      (proxyId, newCount, oldCount, urgent, urgentNew, urgentOld))

// Adds no data; its lifetime runs through the Reference and Unreference of ILbReference, as the
// peer helpers use them.
class IQspSIPUI : public ILbReference {
public:
    // Generates the declarations from the list above, entries of M0 such as NotifyMenuLoaded
    // taking no arguments; the entries keep slot order, so a notification added in the middle
    // moves every later slot and the implementation and proxy must change together.
    LB_DECLARE_INTERFACE_METHODS(LB_METHODS_IQspSIPUI)

protected:
    // Protected and not virtual, so nothing can delete the module through this interface; a holder
    // lets it go with Unreference instead.
    ~IQspSIPUI() = default;
};

// Built from the same list and IID text as the class, so every notification the interface declares
// is one the proxy can carry to the window thread.
LB_DECLARE_PROXY(IQspSIPUI, LB_METHODS_IQspSIPUI, kIIDText_IQspSIPUI)
