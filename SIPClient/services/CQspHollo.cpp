/*
 * Lifetime shell of the audio-message module: stage 1 finds the audio manager and SIP UI peers and
 * logs them, stage 5 releases them, and each stage then goes on to CLbLifeTime. Timer events do
 * nothing.
 */
#include "SIPClient/services/CQspHollo.h"

#include "SIPClient/app/CQspSIPClientModule.h"
#include "SIPClient/app/QspComponentPeers.h"

CQspHollo::CQspHollo() = default;

CQspHollo::~CQspHollo() = default;

int32_t CQspHollo::Init(uint32_t stage) {
    if (stage == 1) {
        QspLogLine("CQspHollo protocol thread starting...");
        m_pAudioManager = QspFindPeer<IQspAudioManager>(kModuleGUIDText_CQspAudioManager);
        m_pSIPUI = QspFindPeer<IQspSIPUI>(kModuleGUIDText_CQspSIPUI);
        QspLogPeersFound("CQspHollo", m_pAudioManager, m_pSIPUI);
    }
    return CLbLifeTime::Init(stage);
}

int32_t CQspHollo::Done(uint32_t stage) {
    if (stage == 5) {
        QspReleasePeer(m_pAudioManager);
        QspReleasePeer(m_pSIPUI);
    }
    return CLbLifeTime::Done(stage);
}

// No timer runs yet.
int32_t CQspHollo::NotifyTimeEvent(uint32_t, uint32_t) { return 0; }
