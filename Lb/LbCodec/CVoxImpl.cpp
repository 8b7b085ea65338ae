/*
 * Wraps the voice-packet library's voice detector: the constructor stores the hang-over and
 * threshold, Activate builds the library state from them, and the calls below turn the library's
 * integer results into booleans.
 */
#include "Lb/LbCodec/CVoxImpl.h"

#include <new>

CVoxImpl::CVoxImpl(int32_t hangOverSamples, int32_t threshold, int32_t sampleRate)
    : m_nHangOver(hangOverSamples), m_nThreshold(threshold), m_nSampleRate(sampleRate), m_pState(nullptr) {}

CVoxImpl::~CVoxImpl() { Deactivate(); }

int32_t CVoxImpl::Activate() {
    m_pState = vpkNewVOX(m_nHangOver, m_nThreshold);
    return m_pState != nullptr ? 0 : 255;
}

void CVoxImpl::Deactivate() {
    vpkDeleteVOX(m_pState);
    m_pState = nullptr;
}

bool CVoxImpl::Process(const int16_t* samples, int32_t count, int32_t* level) {
    // Any positive result from the library counts as voice.
    return vpkVOX(m_pState, samples, count, level) > 0;
}

bool CVoxImpl::ProcessSilence(int32_t count) { return vpkVOXSilence(m_pState, count) > 0; }

void CVoxImpl::ForceLastWasVoice(bool flag, int32_t count) {
    // The bool reaches the library as 1 or 0.
    LbvpkVOX_ForceLastWasVoice(m_pState, flag ? 1 : 0, count);
}

ILbVox* LbCreateVox(int32_t hangOverSamples, int32_t threshold, int32_t sampleRate) {
    auto* vox = new (std::nothrow) CVoxImpl(hangOverSamples, threshold, sampleRate);
    if (vox == nullptr) return nullptr;
    if (vox->Activate() != 0) {
        vox->Deactivate();
        vox->Release();
        return nullptr;
    }
    return vox;
}
