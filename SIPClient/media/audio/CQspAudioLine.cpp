/*
 * Releases the line's voice detectors and concealment object after clearing its play, when the
 * line is destroyed.
 */
#include "SIPClient/media/audio/CQspAudioLine.h"

namespace {

template <class T>
void ReleaseObject(T*& object) {
    if (object == nullptr) return;
    object->Release();
    object = nullptr;
}

}  // namespace

CQspAudioLine::~CQspAudioLine() {
    ClearPlay();
    ReleaseObject(speakerVox);
    ReleaseObject(microphoneVox);
    ReleaseObject(concealment);
}
