/*
 * Declares the concealment object; its ring, indices and last-sample flag are the state both calls
 * share.
 */
#pragma once
#include "Lb/LbCodec/ILbConcealment.h"
#include "Lb/LbCodec/IObjectControl.h"
#include "Lb/LbUtils/CLbReference.h"

class CLbConcealmentImpl : public ILbConcealment, public IObjectControl, public CLbReference {
public:
    CLbConcealmentImpl(int32_t sampleRate, int32_t milliseconds);
    ~CLbConcealmentImpl() override;
    CLbConcealmentImpl(const CLbConcealmentImpl&) = delete;
    CLbConcealmentImpl& operator=(const CLbConcealmentImpl&) = delete;

    LB_FORWARD_REFERENCE(CLbReference)

    void StoreGoodAudio(int16_t* samples, int32_t count) override;
    void Conceal(int16_t* out, int32_t count) override;

    int32_t Activate() override;
    void Deactivate() override;

private:
    // Maps any index, negative ones too, into the ring: with length 800, -1 gives 799. Needs
    // m_nLength above 0.
    int32_t Wrap(int32_t index) const { return ((index % m_nLength) + m_nLength) % m_nLength; }
    // Fades x toward the level of `previous` until a sample is already close to it.
    void BlendBuffer(int16_t previous, int16_t* x, int32_t count) const;
    // The same fade applied to ring slots from `from` on, in double precision with a 4 percent
    // tolerance.
    void BlendRing(int16_t previous, int32_t from, int32_t count);

    int32_t m_nLength;  // history length in samples
    int32_t m_nSampleRate;
    int16_t* m_pRing;
    // Index of the oldest held sample; m_nCount held samples follow it, never more than m_nLength.
    int32_t m_nStart;
    int32_t m_nCount;
    // The last sample handed to the caller, whether stored or concealed.
    int16_t m_nLastSample;
    // Set by Conceal, cleared by StoreGoodAudio.
    uint8_t m_bConcealedLast;
};
