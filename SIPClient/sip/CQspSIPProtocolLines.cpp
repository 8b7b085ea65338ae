// The line state machine and the line timers.
#include "SIPClient/sip/CQspSIPProtocol.h"

// Not done yet: the state is stored and nothing else happens.
void CQspSIPProtocol::SetLineState(TLineInfo* line, int32_t state) {
    if (line == nullptr || line->m_bClosed || line->m_nState == state) return;
    line->m_nState = state;
}

// Not done yet: the line is marked closed.
void CQspSIPProtocol::ReleaseLine(TLineInfo* line) {
    if (line == nullptr || line->m_bClosed) return;
    line->m_nState = kLineStateClosed;
    line->m_bClosed = 1;
    line->m_nClosedAt = Now();
}

void CQspSIPProtocol::DeleteLine(TLineInfo* line) {
    if (line == nullptr) return;
    RemoveLineRecord(line);
}

bool CQspSIPProtocol::IsLineForwarded(const TLineInfo*) { return false; }
bool CQspSIPProtocol::IsProxyForwarding(int32_t) { return false; }
bool CQspSIPProtocol::LineHasVoiceMail(const TLineInfo*) { return false; }
bool CQspSIPProtocol::ProxyHasVoiceMail(int32_t) { return false; }
bool CQspSIPProtocol::IsSelectedLineInConference() { return false; }
bool CQspSIPProtocol::HasSecuredLine() { return false; }

void CQspSIPProtocol::CheckLineTimers() {}

void CQspSIPProtocol::CheckCallTimers() {}
