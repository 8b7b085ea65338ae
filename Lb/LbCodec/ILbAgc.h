/*
 * Declares the in-place gain-control interface and its factory.
 */
#pragma once
#include <cstdint>

#include "Lb/LbUtils/ILbReference.h"

// Automatic gain control, in place.
class ILbAgc : public ILbReference {
public:
    virtual bool Process(int16_t* samples, int32_t count) = 0;

protected:
    ~ILbAgc() = default;
};

// Null when construction or activation fails.
ILbAgc* LbCreateAgc(float level, int32_t sampleRate);
