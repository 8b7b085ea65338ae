/*
 * Declares the reference-counted gain-control object: it keeps the level and rate until Activate
 * builds the library state from them, and Deactivate frees that state.
 */
#pragma once
#include "Lb/LbCodec/ILbAgc.h"
#include "Lb/LbCodec/IObjectControl.h"
#include "Lb/LbUtils/CLbReference.h"
#include "codecs/voicepacket/vpk.h"

class CAgcImpl : public ILbAgc, public IObjectControl, public CLbReference {
public:
    CAgcImpl(float level, int32_t sampleRate);
    ~CAgcImpl() override;
    CAgcImpl(const CAgcImpl&) = delete;
    CAgcImpl& operator=(const CAgcImpl&) = delete;

    LB_FORWARD_REFERENCE(CLbReference)

    bool Process(int16_t* samples, int32_t count) override;

    int32_t Activate() override;
    void Deactivate() override;

private:
    float m_fLevel;
    int32_t m_nSampleRate;
    /* Null until Activate succeeds and again after Deactivate. */
    VpkAgc* m_pState;
};
