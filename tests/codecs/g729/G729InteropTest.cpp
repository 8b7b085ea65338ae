// Interoperability with an independent G.729 (bcg729) both ways, and our own round trip,
// judged by segmental SNR after aligning for the codec delay.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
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

Bits OurEncode(const Pcm& pcm) {
    g729::EncoderState* enc = G729CreateEncoder();
    Bits out(pcm.size() / 80 * 10);
    for (size_t f = 0; f < pcm.size() / 80; ++f) G729EncodeCore(enc, &pcm[f * 80], &out[f * 10]);
    G729FreeEncoder(enc);
    return out;
}

Pcm OurDecode(const Bits& bits) {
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

Bits PeerEncode(const Pcm& pcm) {
    bcg729EncoderChannelContextStruct* enc = initBcg729EncoderChannel(0);
    Bits out(pcm.size() / 80 * 10);
    for (size_t f = 0; f < pcm.size() / 80; ++f) {
        uint8_t len = 0;
        bcg729Encoder(enc, &pcm[f * 80], &out[f * 10], &len);
    }
    closeBcg729EncoderChannel(enc);
    return out;
}

Pcm PeerDecode(const Bits& bits) {
    bcg729DecoderChannelContextStruct* dec = initBcg729DecoderChannel();
    Pcm out(bits.size() / 10 * 80);
    for (size_t f = 0; f < bits.size() / 10; ++f) bcg729Decoder(dec, &bits[f * 10], 10, 0, 0, 0, &out[f * 80]);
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

double MeasureSnr(const Pcm& ref, const Pcm& out) {
    int lag = vtest::BestDelay(ref, out, 200);
    return vtest::SegmentalSnr(ref, out, lag);
}

// A correct G.729 with its post-filter reaches about 3.5 dB segmental SNR on the spoken
// fixture (bcg729 end to end measures 3.4-3.6 dB): every path must reach 2.5 dB and stay
// within 1 dB of the peer's own round trip.
TEST(G729Interop, SpeechEveryPathMatchesThePeer) {
    const Pcm& speech = vtest::SpeechFixture8k();
    if (speech.empty()) GTEST_SKIP() << "espeak-ng or sox missing: no speech fixture";
    double reference = MeasureSnr(speech, PeerDecode(PeerEncode(speech)));
    for (const Path& p : kPaths) {
        double snr = MeasureSnr(speech, p.decode(p.encode(speech)));
        std::printf("speech %-10s segmental SNR %.2f dB\n", p.name, snr);
        EXPECT_GT(snr, 2.5) << p.name;
        EXPECT_GT(snr, reference - 1.0) << p.name;
    }
}

// The same bits through both decoders: only the post-filters differ (ours refines the
// long-term lag to 1/8 sample, the peer's stays on whole samples), so the outputs agree to
// about 26 dB (33 dB with a whole-sample post-filter); a wrong table, lag or gain decode
// falls far below 20 dB.
TEST(G729Interop, DecodersAgreeOnTheSameBits) {
    const Pcm& speech = vtest::SpeechFixture8k();
    if (speech.empty()) GTEST_SKIP() << "espeak-ng or sox missing: no speech fixture";
    for (auto encode : {PeerEncode, OurEncode}) {
        Bits bits = encode(speech);
        Pcm peer = PeerDecode(bits), ours = OurDecode(bits);
        EXPECT_EQ(vtest::BestDelay(peer, ours, 40), 0);
        double snr = vtest::SegmentalSnr(peer, ours, 0);
        std::printf("decoders on %s bits agree to %.2f dB\n", encode == PeerEncode ? "peer" : "our", snr);
        EXPECT_GT(snr, 20.0);
    }
}

// Tones (low, middle, high): a CELP coder keeps a steady tone's waveform. Peer round trips
// reach 24, 11 and 14 dB; every path must come within 3 dB of the peer's and above 7 dB.
TEST(G729Interop, TonesEveryPathMatchesThePeer) {
    for (double hz : {300.0, 1000.0, 2500.0}) {
        Pcm tone = vtest::Tone(hz, 8000, 8000);
        double reference = MeasureSnr(tone, PeerDecode(PeerEncode(tone)));
        for (const Path& p : kPaths) {
            double snr = MeasureSnr(tone, p.decode(p.encode(tone)));
            std::printf("tone %4.0f Hz %-10s %.2f dB\n", hz, p.name, snr);
            EXPECT_GT(snr, 7.0) << hz << " Hz " << p.name;
            EXPECT_GT(snr, reference - 3.0) << hz << " Hz " << p.name;
        }
    }
}

}  // namespace

namespace {

// Hostile input levels: full-scale noise, a clipped square wave, DC, lone impulses and
// digital silence must give finite output that both decoders accept.
TEST(G729Interop, ExtremeInputsStayFiniteBothWays) {
    const size_t n = 80 * 100;
    Pcm noise(n), square(n), dc(n, 32767), impulses(n, 0), silence(n, 0);
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        noise[i] = static_cast<int16_t>(x >> 16);
        square[i] = (i / 20) % 2 ? 32767 : -32768;
        if (i % 400 == 0) impulses[i] = -32768;
    }
    for (const Pcm* in : {&noise, &square, &dc, &impulses, &silence}) {
        Bits bits = OurEncode(*in);
        Pcm peer = PeerDecode(bits);
        g729::DecoderState* dec = G729CreateDecoder();
        float frame[80];
        for (size_t f = 0; f < bits.size() / 10; ++f) {
            G729DecodeCore(dec, &bits[f * 10], 0, frame);
            for (float v : frame) ASSERT_TRUE(std::isfinite(v)) << "frame " << f;
        }
        G729FreeDecoder(dec);
        if (in == &silence) {
            for (int16_t v : peer) ASSERT_LE(std::abs(v), 16) << "silence stays near silent";
        }
    }
    // Square wave: the peer must still hear the waveform.
    EXPECT_GT(MeasureSnr(square, PeerDecode(OurEncode(square))), 3.0);
}

}  // namespace
