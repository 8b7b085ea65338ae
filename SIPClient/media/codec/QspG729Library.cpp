#include "SIPClient/media/codec/QspG729Library.h"

namespace {

constexpr int32_t kG729CodecId = 0;
constexpr int16_t kQuietLibrary = 0;

}  // namespace

bool QspOpenG729(int32_t direction, TQspG729Instance* instance) {
    *instance = TQspG729Instance{};
    if (codecLibQuery(kG729CodecId, direction, nullptr, &instance->options, kQuietLibrary) != 0) return false;
    instance->options.option13 = 0;
    codecLibHandle* handle = nullptr;
    int32_t opened = codecLibOpen(&handle, kG729CodecId, direction, 0, kQuietLibrary);
    if (opened != 0) {
        // A failed open can leave a handle without a codec state: it is closed, never used.
        if (handle != nullptr) codecLibClose(&handle, kQuietLibrary);
        return false;
    }
    codecLibDescription description{};
    bool usable = codecLibQuery(kG729CodecId, direction, &description, &instance->options, kQuietLibrary) == 0;
    const codecLibFormat& pcm = direction == 0 ? description.input : description.output;
    const codecLibFormat& coded = direction == 0 ? description.output : description.input;
    // The frame must fit the library's own staging areas to be coded at all.
    usable = usable && pcm.unitBytes >= 2 && pcm.unitBytes <= kCodecLibWorkBytes && coded.unitBytes > 0 &&
             coded.unitBytes <= kCodecLibWorkBytes;
    if (!usable) {
        codecLibClose(&handle, kQuietLibrary);
        return false;
    }
    instance->handle = handle;
    instance->frameSamples = static_cast<uint32_t>(pcm.unitBytes / 2);
    instance->frameBytes = static_cast<uint32_t>(coded.unitBytes);
    return true;
}

void QspCloseG729(TQspG729Instance* instance) {
    if (instance->handle != nullptr) codecLibClose(&instance->handle, kQuietLibrary);
    *instance = TQspG729Instance{};
}
