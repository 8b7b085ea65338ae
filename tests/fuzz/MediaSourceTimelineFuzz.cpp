// fuzz-sources: SIPClient/media/rtp Lb/LbUtils platform
// fuzz-max-len: 512
// libFuzzer target for the media source rule: the input bytes choose a call timeline (the SIP
// facts, the peer's doings and the strangers' strategies with their parameters, as the
// simulation test's generator does from a seed), which is fed to the rule and checked against
// every promise of its header. A broken promise is a finding: the timeline is printed and the
// target aborts; so is any crash or undefined behaviour.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tests/SIPClient/media/rtp/MediaSourceSimulation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    mediasim::TChoices choices(data, size);
    const mediasim::TTimeline t = mediasim::TGenerator(choices).Make(0);
    const mediasim::TFinding f = mediasim::Check(t);
    if (f.broken) {
        const std::vector<bool> keep = mediasim::Shrink(t);
        std::fprintf(stderr, "%s\n%s", mediasim::Check(t, keep).promise.c_str(),
                     mediasim::Describe(mediasim::Kept(t, keep)).c_str());
        abort();
    }
    return 0;
}
