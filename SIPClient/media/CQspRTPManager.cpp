#include "SIPClient/media/CQspRTPManager.h"

#include "SIPClient/app/CQspSIPClientModule.h"
#include "SIPClient/app/QspComponentPeers.h"

CQspRTPManager::CQspRTPManager() = default;

CQspRTPManager::~CQspRTPManager() = default;

// Nothing to set beyond the member defaults yet.
void CQspRTPManager::InitMembers() {}

int32_t CQspRTPManager::Init(uint32_t stage) {
    if (stage == 1) {
        QspLogLine("CQspRTPManager::Init protocol thread starting...");
        m_pAudioManager = QspFindPeer<IQspAudioManager>(kModuleGUIDText_CQspAudioManager);
        m_pCodecManager = QspFindPeer<IQspCodecManager>(kModuleGUIDText_CQspCodecManager);
        m_pSIPProtocol = QspFindPeer<IQspSIPProtocol>(kModuleGUIDText_CQspSIPProtocol);
        m_pBurrows = QspFindPeer<IQspBurrows>(kModuleGUIDText_CQspBurrows);
        m_pSIPUI = QspFindPeer<IQspSIPUI>(kModuleGUIDText_CQspSIPUI);
        QspLogPeersFound("CQspRTPManager", m_pAudioManager, m_pCodecManager, m_pSIPProtocol, m_pBurrows, m_pSIPUI);
    }
    return CLbLifeTime::Init(stage);
}

int32_t CQspRTPManager::Done(uint32_t stage) {
    if (stage == 5) {
        QspReleasePeer(m_pAudioManager);
        QspReleasePeer(m_pCodecManager);
        QspReleasePeer(m_pSIPProtocol);
        QspReleasePeer(m_pBurrows);
        QspReleasePeer(m_pSIPUI);
    }
    return CLbLifeTime::Done(stage);
}

// No timer runs yet.
int32_t CQspRTPManager::NotifyTimeEvent(uint32_t, uint32_t) { return 0; }
