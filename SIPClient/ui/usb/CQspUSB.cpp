/*
 * Bridges a plug-in USB handset to the SIP user interface. Init stage 2 registers a message-only
 * window class, and LoadHandset loads the chosen plug-in, opens its device against that window and
 * starts a timer. The window procedure routes each message through OnWindowMessage, which runs
 * OnTimer (ringing, polling, auto-dial) and forwards the message to the device. The plug-in calls
 * back through the m_sink table, whose handlers do nothing once m_bSinkOpen is false or stopping
 * is set. The recursive m_lock guards shared state, and UnloadHandset shuts that gate before
 * closing, releasing and unloading the plug-in.
 */
#include "SIPClient/ui/usb/CQspUSB.h"

#include <string>
#include <vector>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "Lb/LbUtils/LbUtilsRegistry.h"
#include "SIPClient/app/logging/QspLog.h"
#include "SIPClient/app/interfaces/QspComponentPeers.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/ui/elements/QspElementId.h"
#include "SIPClient/ui/usb/QspUSBPhoneLoader.h"
#include "platform/MessageQueue.h"
#include "platform/Window.h"

namespace {

// Audio roles in the order device event 1000 walks them.
constexpr uint32_t kRoleSpeaker = 1;
constexpr uint32_t kRoleMicrophone = 2;
constexpr uint32_t kRoleRing = 3;

// Every role other than speaker and microphone, including 3, maps to the ring key.
const char* OverrideKey(uint32_t role) {
    switch (role) {
    case kRoleSpeaker:
        return "settings:SpeakerTemporyAudioDeviceIDOverride";
    case kRoleMicrophone:
        return "settings:MicrophoneTemporyAudioDeviceIDOverride";
    default:
        return "settings:RingTemporyAudioDeviceIDOverride";
    }
}

// After a key press with auto-dial enabled, OnTimer asks the UI to dial once more than this many
// milliseconds pass without a hook change. The timer interval decides how soon after that it
// actually fires.
constexpr uint64_t kAutoDialAfterMs = 4000;

CQspUSB* SinkOwner(void* context) { return static_cast<CQspUSB*>(context); }

intptr_t QspUSBWndProc(vplat::HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    // WM_CREATE stores the module pointer passed to CreateWindowEx in the window's user data and
    // takes a reference, which WM_DESTROY drops again. Messages arriving before WM_CREATE find no
    // module and get default handling.
    if (msg == vplat::WM_CREATE) {
        const auto* create = reinterpret_cast<const vplat::CREATESTRUCT*>(lParam);
        auto* module = static_cast<CQspUSB*>(create->lpCreateParams);
        vplat::SetWindowUserData(hwnd, reinterpret_cast<uintptr_t>(module));
        if (module != nullptr) module->Reference();
    }
    auto* module = reinterpret_cast<CQspUSB*>(vplat::GetWindowUserData(hwnd));
    intptr_t result = 0;
    if (module != nullptr) {
        const QspUSBPhoneMessage record{hwnd, msg, wParam, lParam, 0, 0, 0};
        bool defaultProcessing = true;
        // The module may clear defaultProcessing to consume a message. Otherwise DefWindowProc
        // runs, and its result replaces the module's.
        result = module->OnWindowMessage(record, &defaultProcessing);
        if (defaultProcessing) result = vplat::DefWindowProc(hwnd, msg, wParam, lParam);
    } else {
        result = vplat::DefWindowProc(hwnd, msg, wParam, lParam);
    }
    if (msg == vplat::WM_DESTROY && module != nullptr) {
        vplat::SetWindowUserData(hwnd, 0);
        module->Unreference();
    }
    return result;
}

}  // namespace

bool QspRegisterUSBWindowClass() {
    vplat::WNDCLASS wc;
    wc.style = 0x000B;  // vertical and horizontal redraw, double clicks
    wc.proc = &QspUSBWndProc;
    wc.className = kQspUSBWindowClassName;
    return vplat::RegisterClassEx(wc);
}

void QspUnregisterUSBWindowClass() { vplat::UnregisterClass(kQspUSBWindowClassName); }

CQspUSB::CQspUSB() = default;

CQspUSB::~CQspUSB() = default;

// Fills the callback table handed to the plug-in. Each entry is a captureless lambda, so it
// converts to a plain function pointer, and it casts the context back to this object. This must
// run before LoadHandset passes &m_sink to the plug-in.
void CQspUSB::InitMembers() {
    m_sink.size = sizeof m_sink;
    m_sink.version = QSP_USB_PHONE_ABI_VERSION;
    m_sink.context = this;
    m_sink.NotifyOnHook = [](void* c) { SinkOwner(c)->NotifyOnHook(); };
    m_sink.NotifyOffHook = [](void* c) { SinkOwner(c)->NotifyOffHook(); };
    m_sink.NotifyKey = [](void* c, char key) { SinkOwner(c)->NotifyKey(key); };
    m_sink.NotifyEvent = [](void* c, uint32_t id, void* data) { SinkOwner(c)->NotifyEvent(id, data); };
    m_sink.FreeOptionData = [](void* c, uint32_t id, void* data) { SinkOwner(c)->FreeOptionData(id, data); };
}

// A reference is taken on each peer before it is stored, and Done stage 5 passes both to
// QspReleasePeer. Setting either peer here also stops Init stage 1 from looking the peers up.
void CQspUSB::SetPeers(IQspSIPProtocol* sip, IQspSIPUI* ui) {
    if (sip != nullptr) sip->Reference();
    if (ui != nullptr) ui->Reference();
    m_pSIPProtocol = sip;
    m_pSIPUI = ui;
}

void CQspUSB::SetClock(std::function<uint64_t()> now) { m_now = std::move(now); }

// An injected clock, if set, replaces the system millisecond time, both for key timestamps and for
// timer ticks.
uint64_t CQspUSB::Now() const { return m_now ? m_now() : LbGetTimeMs(); }

int32_t CQspUSB::Init(uint32_t stage) {
    if (stage == 1) {
        QspLogLine("CQspUSB thread starting...");
        if (m_pSIPProtocol == nullptr && m_pSIPUI == nullptr) {
            m_pSIPProtocol = QspFindPeer<IQspSIPProtocol>(kModuleGUIDText_CQspSIPProtocol);
            m_pSIPUI = QspFindPeer<IQspSIPUI>(kModuleGUIDText_CQspSIPUI);
        }
        QspLogPeersFound("CQspUSB", m_pSIPProtocol, m_pSIPUI);
    } else if (stage == 2) {
        QspRegisterUSBWindowClass();
        LoadHandset();
    }
    return CLbLifeTime::Init(stage);
}

int32_t CQspUSB::Done(uint32_t stage) {
    if (stage == 5) {
        {
            std::lock_guard<std::recursive_mutex> guard(m_lock);
            // Setting m_bStopping under the lock makes sink callbacks and OnTimer return early. It
            // also stops NotifyReloadSettings from loading the handset again.
            m_bStopping = true;
        }
        UnloadHandset();
        QspUnregisterUSBWindowClass();
        QspReleasePeer(m_pSIPProtocol);
        QspReleasePeer(m_pSIPUI);
    }
    return CLbLifeTime::Done(stage);
}

void CQspUSB::DeleteOverrides() {
    for (uint32_t role : {kRoleSpeaker, kRoleMicrophone, kRoleRing}) QspDeleteSetting(OverrideKey(role));
}

// Writes the id as decimal text under the role's temporary override key, or removes that key when
// deleteIt is set.
void CQspUSB::SetOverride(uint32_t role, int32_t id, bool deleteIt) {
    if (deleteIt) {
        QspDeleteSetting(OverrideKey(role));
        return;
    }
    CLbString text;
    text.Format("%d", static_cast<int>(id));
    QspSetSettingString(OverrideKey(role), text, false);
}

void CQspUSB::SendOption(uint32_t id, bool value) {
    // The device owns the block until it hands it back through FreeOptionData.
    auto* block = static_cast<uint8_t*>(LbHeapAlloc(1));
    // If the allocation fails, the option is simply not sent. Callers hold m_lock and have already
    // checked m_pDevice.
    if (block == nullptr) return;
    *block = value ? 1 : 0;
    m_pDevice->SetOption(m_pDevice, id, block);
}

void CQspUSB::LoadHandset() {
    bool open = false;
    m_hWindow = vplat::CreateWindowEx(0, kQspUSBWindowClassName, "", vplat::WS_POPUP, 0, 0, 32, 32,
                                      static_cast<vplat::HWND>(vplat::HWND_MESSAGE), this);
    CLbString preferred = QspGetSettingString("settings:PreferredUSBPhone", "");
    // A preferred name of "none", in any case, disables handsets. An empty name tries system
    // entries in order until one loads.
    if (m_hWindow != 0 && preferred.Compare("none", true) != 0) {
        // The user's own store may only pick a name; a list there is never read, and saying so
        // saves someone wondering why their entry does nothing.
        CLbList<CLbString> userNames;
        if (LbRegGetValueList(HKEY_CURRENT_USER, kQspUSBPhonesKey, REG_SZ, userNames) && !userNames.IsEmpty())
            QspLogLine(
                "CQspUSB: handset plug-ins listed in the user's settings are ignored; only the system list is used");
        const std::vector<TQspUSBPhoneEntry> list = QspReadUSBPhoneList();
        bool named = preferred.IsEmpty();
        for (const TQspUSBPhoneEntry& entry : list) {
            // With a name set, only entries matching it case-insensitively are tried. `named`
            // records that at least one entry matched, for the log line below.
            if (!preferred.IsEmpty() && preferred.Compare(entry.name.c_str(), true) != 0) continue;
            named = true;
            if (entry.path.empty()) continue;
            std::lock_guard<std::recursive_mutex> guard(m_lock);
            // The gate is open while the plug-in loads, so sink calls made during loading are
            // accepted. Because m_lock is recursive, such calls on this thread do not deadlock.
            m_bSinkOpen = true;
            std::string reason;
            QspUSBPhoneDevice* device = nullptr;
            vplat::HMODULE library = QspLoadUSBPhonePlugin(entry.path, &m_sink, &device, &reason);
            if (library == nullptr) {
                m_bSinkOpen = false;
                QspLogLine(
                    ("CQspUSB: handset \"" + entry.name + "\" (" + entry.path + ") not loaded: " + reason).c_str());
                continue;
            }
            m_hLibrary = library;
            if (m_pSIPUI != nullptr) m_pSIPUI->NotifyAllowTones(false);
            // A device that fails Detect or Open ends the search, so later entries are not tried,
            // and tones are allowed again. m_hLibrary stays set until UnloadHandset frees it.
            if (device->Detect(device) == 0 || device->Open(device, nullptr, m_hWindow) == 0) {
                m_bSinkOpen = false;
                device->Release(device);
                if (m_pSIPUI != nullptr) m_pSIPUI->NotifyAllowTones(true);
                break;
            }
            m_pDevice = device;
            // The device chooses the timer interval. OnTimer also uses this interval to decide
            // when to poll.
            m_nTimerInterval = device->GetTimerInterval(device);
            m_nTimerId = vplat::RegisterWindowMessage(kQspUSBTimerName);
            vplat::SetTimer(m_hWindow, m_nTimerId, m_nTimerInterval);
            open = true;
            break;
        }
        if (!named)
            QspLogLine(
                ("CQspUSB: no handset named \"" + std::string(preferred.GetUTF8()) + "\" in the system list").c_str());
    }
    if (!open) {
        // Without an open device, any leftover temporary overrides are removed.
        DeleteOverrides();
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    SendOption(QSP_USB_OPTION_CLICK_AFTER_OFF_HOOK_DIALS,
               QspGetSettingInt("settings:USBClickAfterOffHookIsDial", 0) != 0);
    const struct {
        uint32_t role;
        const char* key;
        int32_t fallback;
    } roles[] = {{kRoleSpeaker, "settings:SpeakerAudioDeviceID", -1},
                 {kRoleMicrophone, "settings:MicrophoneAudioDeviceID", -1},
                 {kRoleRing, "settings:RingAudioDeviceID", -2}};
    // Each role's configured audio id (default -1 for speaker and microphone, -2 for ring) is
    // passed to the device. Only an id the device changes is stored: 3 mapped to 7 stores "7",
    // while 3 mapped to 3 deletes the key.
    for (const auto& r : roles) {
        const int32_t configured = QspGetSettingInt(r.key, r.fallback);
        const int32_t mapped = m_pDevice->MapAudioDeviceID(m_pDevice, configured);
        SetOverride(r.role, mapped, mapped == configured);
    }
}

void CQspUSB::UnloadHandset() {
    QspUSBPhoneDevice* device = nullptr;
    {
        // Once the gate is shut no sink call is inside the module, and none will enter.
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_bSinkOpen = false;
        device = m_pDevice;
    }
    // The order is: stop the timer, close the device, destroy the window (its WM_DESTROY drops the
    // window's reference), release the device, and only then free the library.
    if (m_hWindow != 0 && m_nTimerId != 0) vplat::KillTimer(m_hWindow, m_nTimerId);
    m_nTimerId = 0;
    if (device != nullptr) device->Close(device);
    if (m_hWindow != 0) vplat::DestroyWindow(m_hWindow);
    m_hWindow = 0;
    if (device != nullptr) device->Release(device);
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_pDevice = nullptr;
    }
    vplat::FreeLibrary(m_hLibrary);
    m_hLibrary = nullptr;
    // After the gate: a plug-in thread may read settings until then.
    DeleteOverrides();
}

int32_t CQspUSB::NotifyReloadSettings() {
    UnloadHandset();
    // Reloading reopens the handset with fresh settings unless shutdown has started.
    if (!m_bStopping) LoadHandset();
    return 0;
}

int32_t CQspUSB::NotifyRing(bool ring) {
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_bRingWanted = ring;
    }
    return NotifyUpdateRinging();
}

int32_t CQspUSB::NotifyUpdateRinging() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // The handset rings only while on hook and while a ring is wanted. m_bRingSent limits SetRing
    // to actual changes, and OnTimer re-evaluates this every tick, so a hook change reaches the
    // device.
    const bool ring = m_bOnHook && m_bRingWanted;
    if (ring != m_bRingSent) {
        m_bRingSent = ring;
        if (m_pDevice != nullptr) m_pDevice->SetRing(m_pDevice, ring ? 1 : 0);
    }
    return 0;
}

int32_t CQspUSB::NotifyUpdateMute(bool mute) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // An unchanged mute state is not sent again.
    if (mute == m_bMute) return 0;
    m_bMute = mute;
    if (m_pDevice != nullptr) SendOption(QSP_USB_OPTION_MUTE, mute);
    return 0;
}

void CQspUSB::NotifyOnHook() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Duplicate on-hook reports are dropped, and any hook change cancels a pending auto-dial.
    if (!m_bSinkOpen || m_bStopping || m_bOnHook) return;
    m_bOnHook = true;
    m_nDialPendingSince = 0;
    if (m_pSIPUI != nullptr) m_pSIPUI->NotifyOnHook();
}

void CQspUSB::NotifyOffHook() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_bSinkOpen || m_bStopping || !m_bOnHook) return;
    m_bOnHook = false;
    m_nDialPendingSince = 0;
    if (m_pSIPUI != nullptr) m_pSIPUI->NotifyOffHook();
}

void CQspUSB::NotifyKey(char key) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_bSinkOpen || m_bStopping) return;
    // Each key restarts the auto-dial countdown when that setting is on (the default), even when
    // there is no UI.
    if (QspGetSettingInt("settings:USBAutoDialIfNotActive", 1) != 0) m_nDialPendingSince = Now();
    if (m_pSIPUI == nullptr) return;
    // Digits become UI elements 0 to 9 and are sent as presses only (value 1). Keys other than
    // digits, * and # are ignored.
    if (key >= '0' && key <= '9') {
        m_pSIPUI->NotifyUIEvent(static_cast<uint32_t>(key - '0'), 1);
    } else if (key == '*') {
        m_pSIPUI->NotifyUIEvent(kQspElementStar, 1);
    } else if (key == '#') {
        // With USBHashDials on (the default), # asks to dial instead of typing a hash.
        if (QspGetSettingInt("settings:USBHashDials", 1) != 0) m_pSIPUI->NotifyDialIfCanDial(true);
        else m_pSIPUI->NotifyUIEvent(kQspElementHash, 1);
    }
}

void CQspUSB::NotifyEvent(uint32_t id, void* data) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Events that arrive after the gate shuts, or with no device, are neither handled nor passed
    // to EventDone.
    if (!m_bSinkOpen || m_pDevice == nullptr) return;
    IQspSIPUI* ui = m_pSIPUI;
    // press sends a down and then an up, which makes one full button click.
    auto press = [ui](uint32_t button) {
        if (ui == nullptr) return;
        ui->NotifyUIEvent(button, 1);
        ui->NotifyUIEvent(button, 0);
    };
    switch (id) {
    case QSP_USB_EVENT_AUDIO_DEVICE: {
        if (data == nullptr) return;  // not even EventDone: nothing was handed over
        // Each audio-device event fills the next role in turn, cycling 1, 2, 3, 1 starting from 0:
        // speaker, microphone, ring. A device id of -1 removes that role's override instead.
        m_nAudioRole = m_nAudioRole % 3 + 1;
        const int32_t device = *static_cast<const int32_t*>(data);
        SetOverride(m_nAudioRole, device, device == -1);
        break;
    }
    case QSP_USB_EVENT_MUTE:
        if (data != nullptr) {
            // The device's mute report updates m_bMute directly, so a later NotifyUpdateMute with
            // the same state sends nothing back.
            m_bMute = *static_cast<const uint8_t*>(data) != 0;
            if (ui != nullptr) ui->NotifyUIEvent(kQspElementMute, m_bMute ? 1 : 0);
        }
        break;
    case QSP_USB_EVENT_HANG_UP:
        press(kQspElementHangup);
        break;
    case QSP_USB_EVENT_DIAL:
        press(kQspElementDial);
        break;
    case QSP_USB_EVENT_MENU: {
        if (ui == nullptr) break;
        ui->NotifyActivateMenuIfNotActive();
        static constexpr uint32_t kKeys[] = {0x26, 0x28, 0x1B, 0x0D};  // up, down, escape, return
        if (data != nullptr) {
            const uint32_t direction = *static_cast<const uint32_t*>(data);
            // Directions 0 to 3 select up, down, escape and return. Any other value only activates
            // the menu.
            if (direction < 4) {
                ui->NotifyVirtualKeyDown(kKeys[direction], 0, true);
                ui->NotifyVirtualKeyUp(kKeys[direction], 0, true);
            }
        }
        break;
    }
    case QSP_USB_EVENT_ALLOW_TONES:
        if (ui != nullptr) ui->NotifyAllowTones(true);
        break;
    case QSP_USB_EVENT_VIRTUAL_KEY:
        if (ui != nullptr && data != nullptr) {
            const auto* key = static_cast<const QspUSBPhoneVirtualKey*>(data);
            if (key->down != 0) ui->NotifyVirtualKeyDown(key->key, key->value, false);
            else ui->NotifyVirtualKeyUp(key->key, key->value, true);
        }
        break;
    case QSP_USB_EVENT_CALL:
        press(kQspElementCall);
        break;
    default:
        break;
    }
    // EventDone receives every event that passes the early checks, known or not, together with its
    // data. A null audio-device payload returns before this point.
    m_pDevice->EventDone(m_pDevice, id, data);
}

void CQspUSB::FreeOptionData(uint32_t id, void* data) {
    // Only the two option ids used by SendOption are freed here. LbHeapFree takes the address of
    // the pointer.
    if (id != QSP_USB_OPTION_MUTE && id != QSP_USB_OPTION_CLICK_AFTER_OFF_HOOK_DIALS) return;
    auto* block = static_cast<uint8_t*>(data);
    LbHeapFree(&block);
}

intptr_t CQspUSB::OnWindowMessage(const QspUSBPhoneMessage& message, bool* defaultProcessing) {
    // Messages are ignored while no device is open. The check is repeated after the timer step,
    // before the device is called.
    if (m_pDevice == nullptr) return 0;
    if (message.message == vplat::WM_TIMER) OnTimer(Now());
    if (m_pDevice == nullptr) return 0;
    // The int flag carries the default-processing choice through the plug-in's interface and back.
    int flag = *defaultProcessing ? 1 : 0;
    const intptr_t result = m_pDevice->HandleWindowMessage(m_pDevice, &message, &flag);
    *defaultProcessing = flag != 0;
    return result;
}

void CQspUSB::OnTimer(uint64_t now) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_bStopping || m_pDevice == nullptr) return;
    NotifyUpdateRinging();
    // Poll runs only when more than one interval has passed since the previous tick. With a 50 ms
    // interval and a last tick at 1000, ticks at 1040 or 1050 skip polling and a tick at 1051
    // polls.
    if (m_nLastTimerTick + m_nTimerInterval < now) m_pDevice->Poll(m_pDevice);
    m_nLastTimerTick = now;
    // With the 4000 ms delay, a key pressed at 10000 dials on the first tick after 14000. The
    // countdown is cleared first, so each key asks to dial at most once, passing false where #
    // passes true.
    if (m_nDialPendingSince != 0 && now > m_nDialPendingSince + kAutoDialAfterMs) {
        m_nDialPendingSince = 0;
        if (m_pSIPUI != nullptr) m_pSIPUI->NotifyDialIfCanDial(false);
    }
}
