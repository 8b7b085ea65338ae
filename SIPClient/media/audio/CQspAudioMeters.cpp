/*
 * Decides when speaker and microphone levels are reported, and lets levels that stop being
 * refreshed fall to zero.
 */
#include "SIPClient/media/audio/CQspAudioMeters.h"

bool CQspAudioMeters::TakeDue(uint64_t now, uint64_t periodMs, uint32_t* speaker, uint32_t* microphone) {
    if (m_bSent && now < m_nSentTime + periodMs) return false;
    // An unchanged report is skipped, except that nonzero levels are repeated after kRepeatMs.
    if (m_bSent && m_nSpeaker == m_nSentSpeaker && m_nMicrophone == m_nSentMicrophone &&
        ((m_nSpeaker == 0 && m_nMicrophone == 0) || now < m_nSentTime + kRepeatMs))
        return false;
    m_bSent = true;
    m_nSentTime = now;
    m_nSentSpeaker = *speaker = m_nSpeaker;
    m_nSentMicrophone = *microphone = m_nMicrophone;
    return true;
}

void CQspAudioMeters::Decay(uint64_t now) {
    // Nothing decays until a nonzero level has been reported.
    if (m_nSentSpeaker == 0 && m_nSentMicrophone == 0) return;
    if (now >= m_nSpeakerTime + kStaleMs) m_nSpeaker = 0;
    if (now >= m_nMicrophoneTime + kStaleMs) m_nMicrophone = 0;
}
