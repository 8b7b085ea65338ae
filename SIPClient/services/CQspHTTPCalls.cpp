/*
 * Lifetime shell of the HTTP calls module: stage 1 finds the SIP protocol and SIP UI peers and
 * logs which were found, stage 5 releases them, and every stage then goes on to CLbLifeTime. Timer
 * events do nothing.
 */
#include "SIPClient/services/CQspHTTPCalls.h"

#include "SIPClient/app/CQspSIPClientModule.h"
#include "SIPClient/app/QspComponentPeers.h"

CQspHTTPCalls::CQspHTTPCalls() = default;

CQspHTTPCalls::~CQspHTTPCalls() = default;

// Nothing to set beyond the member defaults yet.
void CQspHTTPCalls::InitMembers() {}

int32_t CQspHTTPCalls::Init(uint32_t stage) {
    if (stage == 1) {
        QspLogLine("HTTP calls thread starting...");
        m_pSIPProtocol = QspFindPeer<IQspSIPProtocol>(kModuleGUIDText_CQspSIPProtocol);
        m_pSIPUI = QspFindPeer<IQspSIPUI>(kModuleGUIDText_CQspSIPUI);
        QspLogPeersFound("CQspHTTPCalls", m_pSIPProtocol, m_pSIPUI);
    }
    return CLbLifeTime::Init(stage);
}

int32_t CQspHTTPCalls::Done(uint32_t stage) {
    if (stage == 5) {
        QspReleasePeer(m_pSIPProtocol);
        QspReleasePeer(m_pSIPUI);
    }
    return CLbLifeTime::Done(stage);
}

// No timer runs yet.
int32_t CQspHTTPCalls::NotifyTimeEvent(uint32_t, uint32_t) { return 0; }
