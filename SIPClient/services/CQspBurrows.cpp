#include "SIPClient/services/CQspBurrows.h"

#include "SIPClient/app/CQspSIPClientModule.h"
#include "SIPClient/app/QspComponentPeers.h"

CQspBurrows::CQspBurrows() = default;

CQspBurrows::~CQspBurrows() = default;

int32_t CQspBurrows::Init(uint32_t stage) {
    if (stage == 1) {
        QspLogLine("CQspBurrows protocol thread starting...");
        m_pSIPProtocol = QspFindPeer<IQspSIPProtocol>(kModuleGUIDText_CQspSIPProtocol);
        m_pRTPManager = QspFindPeer<IQspRTPManager>(kModuleGUIDText_CQspRTPManager);
        m_pSIPUI = QspFindPeer<IQspSIPUI>(kModuleGUIDText_CQspSIPUI);
        QspLogPeersFound("CQspBurrows", m_pSIPProtocol, m_pRTPManager, m_pSIPUI);
    }
    return CLbLifeTime::Init(stage);
}

int32_t CQspBurrows::Done(uint32_t stage) {
    if (stage == 5) {
        QspReleasePeer(m_pSIPProtocol);
        QspReleasePeer(m_pRTPManager);
        QspReleasePeer(m_pSIPUI);
    }
    return CLbLifeTime::Done(stage);
}

// No timer runs yet.
int32_t CQspBurrows::NotifyTimeEvent(uint32_t, uint32_t) { return 0; }
