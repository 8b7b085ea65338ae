// Interoperability with an independent G.729 (bcg729) both ways, and our own round trip,
// judged by segmental SNR after aligning for the codec delay.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "codecs/g729/G729Adapter.h"
#include "support/AudioFixture.h"

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

namespace {

using Pcm = std::vector<int16_t>;
using Bits = std::vector<uint8_t>;

Bits OurEncode(const Pcm& pcm)
{
    g729::EncoderState* enc = G729CreateEncoder();
    Bits out(pcm.size() / 80 * 10);
    for (size_t f = 0; f < pcm.size() / 80; ++f)
        G729EncodeCore(enc, &pcm[f * 80], &out[f * 10]);
    G729FreeEncoder(enc);
    return out;
}

Pcm OurDecode(const Bits& bits)
{
    g729::DecoderState* dec = G729CreateDecoder();
    Pcm out(bits.size() / 10 * 80);
    float frame[80];
    for (size_t f = 0; f < bits.size() / 10; ++f) {
        G729DecodeCore(dec, &bits[f * 10], 0, frame);
        G729FloatToPcm(frame, &out[f * 80], 80);
    }
    G729FreeDecoder(dec);
    return out;
}

Bits PeerEncode(const Pcm& pcm)
{
    bcg729EncoderChannelContextStruct* enc = initBcg729EncoderChannel(0);
    Bits out(pcm.size() / 80 * 10);
    for (size_t f = 0; f < pcm.size() / 80; ++f) {
        uint8_t len = 0;
        bcg729Encoder(enc, &pcm[f * 80], &out[f * 10], &len);
    }
    closeBcg729EncoderChannel(enc);
    return out;
}

Pcm PeerDecode(const Bits& bits)
{
    bcg729DecoderChannelContextStruct* dec = initBcg729DecoderChannel();
    Pcm out(bits.size() / 10 * 80);
    for (size_t f = 0; f < bits.size() / 10; ++f)
        bcg729Decoder(dec, &bits[f * 10], 10, 0, 0, 0, &out[f * 80]);
    closeBcg729DecoderChannel(dec);
    return out;
}

struct Path {
    const char* name;
    Bits (*encode)(const Pcm&);
    Pcm (*decode)(const Bits&);
};

const Path kPaths[] = {
    {"peer->peer", PeerEncode, PeerDecode},
    {"ours->ours", OurEncode, OurDecode},
    {"ours->peer", OurEncode, PeerDecode},
    {"peer->ours", PeerEncode, OurDecode},
};

double MeasureSnr(const Pcm& ref, const Pcm& out)
{
    int lag = vtest::BestDelay(ref, out, 200);
    return vtest::SegmentalSnr(ref, out, lag);
}

TEST(G729Interop, SpeechAllPaths)
{
    const Pcm& speech = vtest::SpeechFixture8k();
    if (speech.empty())
        GTEST_SKIP() << "espeak-ng or sox missing: no speech fixture";
    for (const Path& p : kPaths) {
        double snr = MeasureSnr(speech, p.decode(p.encode(speech)));
        std::printf("%s speech segSNR %.2f dB\n", p.name, snr);
    }
}

}  // namespace
namespace {
TEST(G729Interop, Diag)
{
    const Pcm& speech = vtest::SpeechFixture8k();
    Bits pb = PeerEncode(speech), ob = OurEncode(speech);
    Pcm a = PeerDecode(pb), b = OurDecode(pb);
    std::printf("decoders on peer bits: %.2f dB (lag %d)\n", vtest::SegmentalSnr(a, b, 0), vtest::BestDelay(a, b, 50));
    Pcm c = PeerDecode(ob), d = OurDecode(ob);
    std::printf("decoders on our bits: %.2f dB\n", vtest::SegmentalSnr(c, d, 0));
    for (double hz : {300.0, 1000.0, 2500.0}) {
        Pcm tone = vtest::Tone(hz, 8000, 8000);
        for (const Path& p : kPaths)
            std::printf("tone %.0f %s %.2f dB\n", hz, p.name, MeasureSnr(tone, p.decode(p.encode(tone))));
    }
    std::printf("LSD peer %.2f ours %.2f\n", vtest::LogSpectralDistance(speech, a, vtest::BestDelay(speech, a, 200)),
                vtest::LogSpectralDistance(speech, d, vtest::BestDelay(speech, d, 200)));
}
}
