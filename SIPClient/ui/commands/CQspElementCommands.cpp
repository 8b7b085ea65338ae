#include "SIPClient/ui/commands/CQspElementCommands.h"

#include <utility>

#include "SIPClient/ui/skin/CQspSkin.h"

CQspElementCommands::CQspElementCommands(CQspCallLines& lines, CQspSkin& skin, IQspUIHost& host,
                                         std::function<uint64_t()> clock)
    : m_lines(lines), m_skin(skin), m_host(host), m_clock(std::move(clock)) {}

void CQspElementCommands::SetPeers(IQspSIPProtocol* sip, IQspUSB* usb) {
    m_pSIPProtocol = sip;
    m_pUSB = usb;
}

void CQspElementCommands::LoadSettings() {}
void CQspElementCommands::RequestRepaint(vplat::HWND, bool) {}
void CQspElementCommands::RequestRepaintElement(const TQspRect&, vplat::HWND window) { RequestRepaint(window, false); }
void CQspElementCommands::NotifyElementPressed(uint32_t, uint32_t) {}
vplat::HCURSOR CQspElementCommands::GetLinkCursor(uint32_t) { return 0; }
void CQspElementCommands::NotifyUIEvent(uint32_t, uint32_t) {}
void CQspElementCommands::NotifyDialIfCanDial(bool) {}
void CQspElementCommands::NotifyActivateMenuIfNotActive() {}
void CQspElementCommands::NotifyVirtualKeyDown(uint32_t, uint32_t, bool) {}
void CQspElementCommands::NotifyVirtualKeyUp(uint32_t, uint32_t, bool) {}
bool CQspElementCommands::ProcessPendingTransfers() { return false; }
void CQspElementCommands::RunDeferredRepaint(uint64_t) {}
void CQspElementCommands::EnsureOneCodecEnabled() {}
CLbString CQspElementCommands::GetHyperlinkURL(uint32_t) { return CLbString(); }
