// The media source rule against an adversary: seeded call timelines (see
// MediaSourceSimulation.h), every promise of the rule's header checked on each. A failure prints
// its seed and its timeline with the strangers it needs; MEDIA_SIMULATION_COUNT and
// MEDIA_SIMULATION_SEED run a longer or another share.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>

#include "tests/SIPClient/media/rtp/MediaSourceSimulation.h"

namespace {

uint64_t EnvNumber(const char* name, uint64_t fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? std::strtoull(v, nullptr, 10) : fallback;
}

TEST(MediaSourceSimulation, NoTimelineBreaksAPromise) {
    const uint64_t count = EnvNumber("MEDIA_SIMULATION_COUNT", 3000);
    const uint64_t first = EnvNumber("MEDIA_SIMULATION_SEED", 1);
    const uint64_t show = EnvNumber("MEDIA_SIMULATION_SHOW", 5);
    uint64_t broken = 0, undecidable = 0, strangers = 0, fullyChecked = 0;
    std::map<std::string, uint64_t> kinds;  // what broke, by promise and the doing or stranger
    const auto began = std::chrono::steady_clock::now();
    for (uint64_t seed = first; seed < first + count; ++seed) {
        mediasim::TChoices choices(seed);
        const mediasim::TTimeline t = mediasim::TGenerator(choices).Make(seed);
        bool mayLosePeer = false;
        for (size_t s = 1; s < t.senders.size(); ++s) {
            undecidable += t.senders[s].undecidable;
            strangers += 1;
            mayLosePeer = mayLosePeer || t.senders[s].losesPeer;
        }
        fullyChecked += !mayLosePeer;
        const mediasim::TFinding f = mediasim::Check(t, {}, std::getenv("MEDIA_SIMULATION_TRACE") != nullptr);
        if (!f.broken) continue;
        ++kinds[f.promise.substr(0, f.promise.find(':'))];
        // The first few, shrunk, in full.
        if (++broken <= show) {
            const std::vector<bool> keep = mediasim::Shrink(t);
            const mediasim::TTimeline small = mediasim::Kept(t, keep);
            ADD_FAILURE() << mediasim::Check(t, keep).promise << "\n" << mediasim::Describe(small);
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::printf(
        "%llu timelines in %.2f s, %llu broke a promise; %llu of %llu strangers undecidable, %llu timelines "
        "checked for every promise\n",
        static_cast<unsigned long long>(count), seconds, static_cast<unsigned long long>(broken),
        static_cast<unsigned long long>(undecidable), static_cast<unsigned long long>(strangers),
        static_cast<unsigned long long>(fullyChecked));
    for (const auto& [kind, n] : kinds) std::printf("  %6llu %s\n", static_cast<unsigned long long>(n), kind.c_str());
    EXPECT_EQ(broken, 0u);
}

}  // namespace
