#include "SIPClient/ui/CQspSIPUI.h"

#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/app/CQspSIPClientModule.h"
#include "SIPClient/app/QspComponentPeers.h"
#include "SIPClient/ui/CQspMainWindow.h"

CQspSIPUI::CQspSIPUI() = default;

// The window belongs to this component's thread and is gone by stage 5; this is the last resort.
CQspSIPUI::~CQspSIPUI() { CQspMainWindow::Destroy(m_hMainWindow); }

int32_t CQspSIPUI::Init(uint32_t stage) {
    if (stage == 1) {
        QspLogLine("UI thread starting...");
        m_pSIPProtocol = QspFindPeer<IQspSIPProtocol>(kModuleGUIDText_CQspSIPProtocol);
        m_pHTTPCalls = QspFindPeer<IQspHTTPCalls>(kModuleGUIDText_CQspHTTPCalls);
        m_pAudioManager = QspFindPeer<IQspAudioManager>(kModuleGUIDText_CQspAudioManager);
        m_pUSB = QspFindPeer<IQspUSB>(kModuleGUIDText_CQspUSB);
        m_pRTPManager = QspFindPeer<IQspRTPManager>(kModuleGUIDText_CQspRTPManager);
        m_pBurrows = QspFindPeer<IQspBurrows>(kModuleGUIDText_CQspBurrows);
        m_pHollo = QspFindPeer<IQspHollo>(kModuleGUIDText_CQspHollo);
        QspLogPeersFound("CQspSIPUI", m_pSIPProtocol, m_pHTTPCalls, m_pAudioManager, m_pUSB, m_pRTPManager,
                         m_pBurrows, m_pHollo);
    } else if (stage == 2) {
        m_hMainWindow = CQspMainWindow::Create(this);
        if (m_hMainWindow == 0) QspLogLine("the main window could not be created");
    }
    return CLbLifeTime::Init(stage);
}

int32_t CQspSIPUI::Done(uint32_t stage) {
    if (stage == 5) {
        CQspMainWindow::Destroy(m_hMainWindow);
        m_hMainWindow = 0;
        QspReleasePeer(m_pSIPProtocol);
        QspReleasePeer(m_pHTTPCalls);
        QspReleasePeer(m_pAudioManager);
        QspReleasePeer(m_pUSB);
        QspReleasePeer(m_pRTPManager);
        QspReleasePeer(m_pBurrows);
        QspReleasePeer(m_pHollo);
    }
    return CLbLifeTime::Done(stage);
}

// No timer runs yet.
int32_t CQspSIPUI::NotifyTimeEvent(uint32_t, uint32_t) { return 0; }

int32_t CQspSIPUI::NotifyRegister(uint32_t state) {
    if (state != kRegistered) return 0;
    // A number given on the command line (or by a later start) waits for the first registration.
    if (CQspSIPClientModule* module = QspGetSIPClientModule()) {
        CLbString dialString = module->TakePendingDialString();
        Dial(dialString);
    }
    return 0;
}

void CQspSIPUI::Dial(const char* dialString) {
    if (dialString == nullptr || dialString[0] == '\0') return;
    if (m_pSIPProtocol == nullptr) {
        QspLogLine("no SIP protocol component to dial with");
        return;
    }
    m_pSIPProtocol->RequestCall(0, dialString, 0, nullptr);
}
