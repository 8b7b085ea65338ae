/*
 * Declares the reference-counted voice detector, whose library state exists only between Activate
 * and Deactivate.
 */
#pragma once
#include "Lb/LbCodec/ILbVox.h"
#include "Lb/LbCodec/IObjectControl.h"
#include "Lb/LbUtils/CLbReference.h"
#include "codecs/voicepacket/vpk.h"

class CVoxImpl : public ILbVox, public IObjectControl, public CLbReference {
public:
    CVoxImpl(int32_t hangOverSamples, int32_t threshold, int32_t sampleRate);
    ~CVoxImpl() override;
    CVoxImpl(const CVoxImpl&) = delete;
    CVoxImpl& operator=(const CVoxImpl&) = delete;

    LB_FORWARD_REFERENCE(CLbReference)

    bool Process(const int16_t* samples, int32_t count, int32_t* level) override;
    bool ProcessSilence(int32_t count) override;
    void ForceLastWasVoice(bool flag, int32_t count) override;

    int32_t Activate() override;
    void Deactivate() override;

private:
    /* In samples; passed with the threshold to vpkNewVOX by Activate. */
    int32_t m_nHangOver;
    int32_t m_nThreshold;
    int32_t m_nSampleRate;
    /* Null until Activate succeeds and again after Deactivate. */
    VpkVox* m_pState;
};
