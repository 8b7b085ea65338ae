/*
 * Turns hook events from a USB phone into line selection, hang-ups and ring signals. GoOffHook
 * answers a ringing line, ends a pending flash by moving to the next line, or picks a line to dial
 * on. GoOnHook either starts a flash or hangs up at once. CheckFlashTimeout, called with the
 * clock, hangs up a flashed line once kFlashMs pass without an off-hook. UpdateRing tells the
 * device to ring only while it is on hook and some line is incoming.
 */
#include "SIPClient/ui/hook/CQspHook.h"

#include <utility>

#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/sip/types/TLineState.h"

namespace {

bool Setting(const char* key) { return QspGetSettingInt(CLbString(key), 0) != 0; }

}  // namespace

CQspHook::CQspHook(IQspHookHost& host, std::function<uint64_t()> clock) : m_host(host), m_clock(std::move(clock)) {}

void CQspHook::SetPeers(IQspSIPProtocol* sip, IQspUSB* usb) {
    m_pSIPProtocol = sip;
    // A new device forgets the last ring state told, so its first Ring call always reaches it.
    if (usb != m_pUSB) m_nRingTold = -1;
    m_pUSB = usb;
}

void CQspHook::Ring(bool on) {
    // The same on/off state is never told twice running.
    if (m_pUSB == nullptr || m_nRingTold == static_cast<int>(on)) return;
    m_nRingTold = static_cast<int>(on);
    m_pUSB->NotifyRing(on);
}

void CQspHook::GoOffHook(bool search) {
    // Going off hook twice only refreshes the ring.
    if (m_bOffHook) {
        UpdateRing();
        return;
    }
    m_bOffHook = true;
    if (Setting("settings:USBOffHookPopToTop")) m_host.HookRequestPopToTop();
    Ring(false);
    if (!search) {
        UpdateRing();
        return;
    }
    const int32_t count = m_host.HookLineCount();
    int32_t ringing = -1;
    // The lowest-numbered incoming line is answered first.
    for (int32_t line = 1; line <= count && ringing == -1; ++line)
        if (QspIsLineStateIncomingCall(m_host.HookLineState(line))) ringing = line;
    if (ringing != -1) {
        m_host.HookSelectLine(ringing);
        // Answering a ringing line cancels any pending flash.
        m_nFlashTime = 0;
    } else if (m_nFlashTime != 0) {
        // A flash: the next line that has a record, after the one on display.
        m_nFlashTime = 0;
        const int32_t shown = m_host.HookShownLine();
        const int32_t start = shown >= 1 && shown <= count ? shown : count;
        int32_t next = -1;
        for (int32_t step = 1; step <= count && next == -1; ++step) {
            const int32_t line = (start - 1 + step) % count + 1;
            if (line != shown && m_host.HookLineState(line) != -1) next = line;
        }
        if (next != -1) m_host.HookSelectLine(next);
        else m_host.HookSelectDialableLine();
    } else if (m_host.HookCurrentLine() == -1) {
        const int32_t shown = m_host.HookShownLine();
        // A shown line with no record (state -1) is free to dial on.
        if (shown >= 1 && shown <= count && m_host.HookLineState(shown) == -1) m_host.HookSelectLine(shown);
        else m_host.HookSelectDialableLine();
    }
    UpdateRing();
}

void CQspHook::GoOnHook(bool flash) {
    if (m_bOffHook) {
        m_bOffHook = false;
        Ring(false);
    }
    const int32_t current = m_host.HookCurrentLine();
    if (flash && current != -1) {
        if (!Setting("settings:USBHangUpInsteadOfFlash")) {
            m_nFlashTime = m_clock();
            // 0 means no flash is pending, so a clock reading of 0 is stored as 1.
            if (m_nFlashTime == 0) m_nFlashTime = 1;
            m_host.HookSetHangUpAfterFlash(current);
            // The line is let go now and is hung up later only if the flash times out.
            m_host.HookSelectLine(-1);
        } else {
            if (Setting("settings:USBOnHookMinimize")) m_host.HookHideMainWindow();
            const int32_t shown = m_host.HookShownLine();
            // With flash set to hang up, the shown line is hung up at once when it has a record.
            if (m_pSIPProtocol != nullptr && m_host.HookLineState(shown) != -1)
                m_pSIPProtocol->RequestLineHangup(static_cast<uint32_t>(shown));
        }
    }
    UpdateRing();
}

void CQspHook::CheckFlashTimeout(uint64_t now) {
    if (m_host.HookClosing()) return;
    UpdateRing();
    // The ring is refreshed on every check, even when no flash is pending.
    if (m_nFlashTime == 0 || now <= m_nFlashTime + kFlashMs) return;
    const int32_t shown = m_host.HookShownLine();
    if (shown != -1) {
        if (Setting("settings:USBOnHookMinimize")) m_host.HookHideMainWindow();
        // Only a line that was marked at the flash is hung up.
        if (m_host.HookHangUpAfterFlash(shown) && m_pSIPProtocol != nullptr)
            m_pSIPProtocol->RequestLineHangup(static_cast<uint32_t>(shown));
    }
    // The flash ends here whether or not a line was hung up.
    m_nFlashTime = 0;
}

void CQspHook::UpdateRing() {
    if (m_bOffHook) {
        Ring(false);
        return;
    }
    // While the phone is on hook, it rings exactly when the host reports an incoming line.
    Ring(m_host.HookAnyLineIncoming());
}
