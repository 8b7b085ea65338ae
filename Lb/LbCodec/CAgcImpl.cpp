/*
 * Wraps the voice-packet library's gain control: the constructor only stores the settings,
 * Activate creates the library state from them, and LbCreateAgc runs both steps, releasing the
 * object when activation fails.
 */
#include "Lb/LbCodec/CAgcImpl.h"

#include <new>

CAgcImpl::CAgcImpl(float level, int32_t sampleRate) : m_fLevel(level), m_nSampleRate(sampleRate), m_pState(nullptr) {}

CAgcImpl::~CAgcImpl() { Deactivate(); }

int32_t CAgcImpl::Activate() {
    m_pState = vpkNewAGC(m_fLevel, m_nSampleRate);
    return m_pState != nullptr ? 0 : 255;
}

void CAgcImpl::Deactivate() {
    vpkDeleteAGC(m_pState);
    m_pState = nullptr;
}

bool CAgcImpl::Process(int16_t* samples, int32_t count) {
    // Samples are changed in place; the library's result is not passed on, so the call always
    // returns true.
    vpkAGC(m_pState, samples, count);
    return true;
}

ILbAgc* LbCreateAgc(float level, int32_t sampleRate) {
    auto* agc = new (std::nothrow) CAgcImpl(level, sampleRate);
    if (agc == nullptr) return nullptr;
    if (agc->Activate() != 0) {
        agc->Deactivate();
        agc->Release();
        return nullptr;
    }
    return agc;
}
