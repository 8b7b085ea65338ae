#pragma once
// The USB handset: a plug-in drives a handset plugged into the machine; its hook, keys and
// events become UI presses, and the module makes the handset ring and shows its mute state.
// Runs on its own queue thread, where it owns a hidden message-only window whose timer drives
// the plug-in; its peers are reached through their proxies.
#include <cstdint>
#include <functional>
#include <mutex>

#include "Lb/LbUtils/CLbLifeTime.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspUSB.h"
#include "SIPClient/app/interfaces/CLbModuleGlue.h"
#include "SIPClient/app/interfaces/CLbProxyILbLifeTime.h"
#include "SIPClient/app/interfaces/IQspSIPProtocol.h"
#include "SIPClient/app/interfaces/IQspSIPUI.h"
#include "SIPClient/ui/usb/QspUSBPhonePlugin.h"
#include "platform/DynamicLibrary.h"
#include "platform/PlatformTypes.h"

inline constexpr const char* kQspUSBWindowClassName = "QspUSBWndProcClassD4C1D2391B284edeA47C4406AE0258EA";
inline constexpr const char* kQspUSBTimerName = "QspUSBTimerID84FC535D1D424457BAACC60145A0416B";

class CQspUSB : public CLbLifeTime, public CLbIgnoringIQspUSB {
public:
    CQspUSB();
    ~CQspUSB() override;

    LB_FORWARD_REFERENCE(CLbLifeTime)

    // Member initialisation after construction; cannot fail.
    void InitMembers();
    // Peers given directly instead of looked up at stage 1 (each gets one reference).
    void SetPeers(IQspSIPProtocol* sip, IQspSIPUI* ui);
    // The clock for key timing and polling (LbGetTimeMs unless set).
    void SetClock(std::function<uint64_t()> now);

    int32_t Init(uint32_t stage) override;
    int32_t Done(uint32_t stage) override;

    // IQspUSB
    int32_t NotifyReloadSettings() override;
    int32_t NotifyRing(bool ring) override;
    int32_t NotifyUpdateRinging() override;
    int32_t NotifyUpdateMute(bool mute) override;

    // The plug-in's sink (IQspUSBPhone). Safe from any thread while a device is open.
    void NotifyOnHook();
    void NotifyOffHook();
    void NotifyKey(char key);
    void NotifyEvent(uint32_t id, void* data);
    void FreeOptionData(uint32_t id, void* data);

    // Messages of the hidden window (its procedure calls this) and the timer tick.
    intptr_t OnWindowMessage(const QspUSBPhoneMessage& message, bool* defaultProcessing);
    void OnTimer(uint64_t now);

    bool HasDevice() const { return m_pDevice != nullptr; }
    vplat::HWND GetWindow() const { return m_hWindow; }

private:
    LB_MODULE_INTERFACE(ILbLifeTime, GetRegisterListHead(), nullptr)
    LB_MODULE_INTERFACE(IQspUSB, GetRegisterListHead(), kModuleGUIDText_CQspUSB)

    void LoadHandset();
    void UnloadHandset();
    void DeleteOverrides();
    void SendOption(uint32_t id, bool value);
    void SetOverride(uint32_t role, int32_t id, bool deleteWhenDefault);
    uint64_t Now() const;

    IQspSIPProtocol* m_pSIPProtocol = nullptr;
    IQspSIPUI* m_pSIPUI = nullptr;
    vplat::HMODULE m_hLibrary = nullptr;
    QspUSBPhoneDevice* m_pDevice = nullptr;
    vplat::HWND m_hWindow = 0;
    bool m_bStopping = false;
    bool m_bRingWanted = false;
    bool m_bRingSent = false;
    bool m_bOnHook = true;
    bool m_bMute = false;
    uint32_t m_nTimerId = 0;
    uint64_t m_nDialPendingSince = 0;
    uint32_t m_nTimerInterval = 0;
    uint64_t m_nLastTimerTick = 0;
    uint32_t m_nAudioRole = 0;

    // The plug-in may call the sink from threads of its own: the state above is kept under this
    // lock, and a closed gate turns late calls away before the device is closed and freed.
    std::recursive_mutex m_lock;
    bool m_bSinkOpen = false;
    QspUSBPhoneSink m_sink{};
    std::function<uint64_t()> m_now;
};

// The hidden window's class, registered at stage 2 and removed at stage 5.
bool QspRegisterUSBWindowClass();
void QspUnregisterUSBWindowClass();
