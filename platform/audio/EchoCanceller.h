#pragma once
// The echo canceller: an object with five operations in a fixed slot order, so that an
// outside plug-in library exporting GetAECObject can supply it. Built in: a pass-through
// canceller and one over libspeexdsp.
#include <cstdint>

namespace vplat::audio {

class IAECObject {
public:
    // Sample rate of both streams; 0 on success.
    virtual int32_t Initialise(int32_t sampleRate) = 0;
    // Cleans one capture block into `output` (may alias nothing else); `delay` is the caller's
    // estimate of how far the capture lags what was played.
    virtual int32_t ProcessCapture(const int16_t* input, int16_t* output, int32_t count, int32_t delay) = 0;
    // A block just written to the speaker, in play order.
    virtual int32_t TakeFarEnd(const int16_t* samples, int32_t count) = 0;
    // Present for slot order only; never called.
    virtual int32_t Reserved() = 0;
    // Frees the object.
    virtual void Release() = 0;

protected:
    ~IAECObject() = default;
};

using PFNGetAECObject = IAECObject* (*)();

enum class TEchoCancellerKind { PassThrough, Speex, PlugIn };

// A new canceller of that kind; falls back to pass-through when the kind cannot be made (no
// plug-in configured, or it failed to load). Never null.
IAECObject* CreateEchoCanceller(TEchoCancellerKind kind);

// Where the plug-in's absolute path is read from: a string value in the read-only system store.
inline constexpr const char* kEchoPlugInKey = "SOFTWARE\\Dialbeck\\Vantro\\EchoCanceller";
inline constexpr const char* kEchoPlugInValue = "Library";

}  // namespace vplat::audio
