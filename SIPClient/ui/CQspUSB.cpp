/*
 * Connects the USB handset module to its peers within the staged lifetime: init stage 1 logs the
 * start, looks up the SIP protocol and SIP UI peers and logs which were found; done stage 5
 * releases both; every stage then continues in CLbLifeTime.
 */
#include "SIPClient/ui/CQspUSB.h"

#include "SIPClient/app/CQspSIPClientModule.h"
#include "SIPClient/app/interfaces/QspComponentPeers.h"

CQspUSB::CQspUSB() = default;

CQspUSB::~CQspUSB() = default;

// Nothing to set beyond the member defaults yet.
void CQspUSB::InitMembers() {}

int32_t CQspUSB::Init(uint32_t stage) {
    if (stage == 1) {
        QspLogLine("CQspUSB thread starting...");
        m_pSIPProtocol = QspFindPeer<IQspSIPProtocol>(kModuleGUIDText_CQspSIPProtocol);
        m_pSIPUI = QspFindPeer<IQspSIPUI>(kModuleGUIDText_CQspSIPUI);
        QspLogPeersFound("CQspUSB", m_pSIPProtocol, m_pSIPUI);
    }
    return CLbLifeTime::Init(stage);
}

int32_t CQspUSB::Done(uint32_t stage) {
    if (stage == 5) {
        QspReleasePeer(m_pSIPProtocol);
        QspReleasePeer(m_pSIPUI);
    }
    return CLbLifeTime::Done(stage);
}
