#include "SIPClient/media/CQspAudioManager.h"

#include "SIPClient/app/CQspSIPClientModule.h"
#include "SIPClient/app/QspComponentPeers.h"

CQspAudioManager::CQspAudioManager() = default;

CQspAudioManager::~CQspAudioManager() = default;

// Nothing to set beyond the member defaults yet.
void CQspAudioManager::InitMembers() {}

int32_t CQspAudioManager::Init(uint32_t stage) {
    if (stage == 1) {
        QspLogLine("Cocec manager thread starting...");
        m_pSIPProtocol = QspFindPeer<IQspSIPProtocol>(kModuleGUIDText_CQspSIPProtocol);
        m_pCodecManager = QspFindPeer<IQspCodecManager>(kModuleGUIDText_CQspCodecManager);
        m_pSIPUI = QspFindPeer<IQspSIPUI>(kModuleGUIDText_CQspSIPUI);
        m_pHollo = QspFindPeer<IQspHollo>(kModuleGUIDText_CQspHollo);
        QspLogPeersFound("CQspAudioManager", m_pSIPProtocol, m_pCodecManager, m_pSIPUI, m_pHollo);
    }
    return CLbLifeTime::Init(stage);
}

int32_t CQspAudioManager::Done(uint32_t stage) {
    if (stage == 5) {
        QspReleasePeer(m_pSIPProtocol);
        QspReleasePeer(m_pCodecManager);
        QspReleasePeer(m_pSIPUI);
        QspReleasePeer(m_pHollo);
    }
    return CLbLifeTime::Done(stage);
}

// No timer runs yet.
int32_t CQspAudioManager::NotifyTimeEvent(uint32_t, uint32_t) { return 0; }
