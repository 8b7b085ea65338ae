#include "SIPClient/media/CQspCodecManager.h"

#include "SIPClient/app/CQspSIPClientModule.h"
#include "SIPClient/app/QspComponentPeers.h"

CQspCodecManager::CQspCodecManager() = default;

CQspCodecManager::~CQspCodecManager() = default;

// Nothing to set beyond the member defaults yet.
void CQspCodecManager::InitMembers() {}

int32_t CQspCodecManager::Init(uint32_t stage) {
    if (stage == 1) {
        QspLogLine("Cocec manager thread starting...");
        m_pRTPManager = QspFindPeer<IQspRTPManager>(kModuleGUIDText_CQspRTPManager);
        m_pAudioManager = QspFindPeer<IQspAudioManager>(kModuleGUIDText_CQspAudioManager);
        QspLogPeersFound("CQspCodecManager", m_pRTPManager, m_pAudioManager);
    }
    return CLbLifeTime::Init(stage);
}

int32_t CQspCodecManager::Done(uint32_t stage) {
    if (stage == 5) {
        QspReleasePeer(m_pRTPManager);
        QspReleasePeer(m_pAudioManager);
    }
    return CLbLifeTime::Done(stage);
}

// No timer runs yet.
int32_t CQspCodecManager::NotifyTimeEvent(uint32_t, uint32_t) { return 0; }
