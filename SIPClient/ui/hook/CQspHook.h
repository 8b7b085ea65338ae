#pragma once
// The hook state of the user's handset (a USB handset, or the virtual hook of the dial
// element). Lifting takes a ringing line first, then the next line after a flash, then the line
// on display or a new one; putting down starts a flash of one second, after which the line
// marked at the put-down is hung up. The handset rings while on hook and any line rings.
// Runs on the UI thread.
#include <cstdint>
#include <functional>

#include "SIPClient/app/interfaces/IQspSIPProtocol.h"
#include "SIPClient/app/interfaces/IQspUSB.h"
#include "SIPClient/ui/hook/IQspHookHost.h"

class CQspHook {
public:
    // Longest put-down still taken as a flash.
    static constexpr uint64_t kFlashMs = 1000;

    CQspHook(IQspHookHost& host, std::function<uint64_t()> clock);

    // Peers may be null; a missing one is skipped.
    void SetPeers(IQspSIPProtocol* sip, IQspUSB* usb);

    // `search`: the handset was lifted (pick a line); without it a selection moved the hook.
    void GoOffHook(bool search);
    // `flash`: the handset was put down (a flash may follow); without it nothing is selected.
    void GoOnHook(bool flash);
    // From the tick: a put-down longer than a flash hangs the marked line up.
    void CheckFlashTimeout(uint64_t now);
    // Tells the handset whether to ring, every time (it may have missed a change).
    void UpdateRing();

    bool IsOffHook() const { return m_bOffHook; }
    uint64_t GetFlashTime() const { return m_nFlashTime; }

private:
    void Ring(bool on);

    IQspHookHost& m_host;
    std::function<uint64_t()> m_clock;
    IQspSIPProtocol* m_pSIPProtocol = nullptr;
    IQspUSB* m_pUSB = nullptr;
    bool m_bOffHook = false;
    // What the handset module was last told (-1: nothing yet): the UI tick tells it again every
    // time, and a post that changes nothing would wake its thread for nothing.
    int m_nRingTold = -1;
    uint64_t m_nFlashTime = 0;  // 0: no flash running
};
