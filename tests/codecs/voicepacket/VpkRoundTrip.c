/* Uses the voice-packet library from C through its installed header: a mu-law and an A-law
 * packet round trip, and the packet test. Exits non-zero with a message on any mismatch. */
#include <stdio.h>
#include <stdlib.h>

#include <vpk.h>

static int RoundTrip(int codec) {
    int16_t in[160];
    int16_t out[160];
    uint8_t packet[5 + 2 + 160];
    int i;
    int length;
    int count;
    VpkCodecState* enc = vpkNewEncState();
    VpkCodecState* dec = vpkNewDecState();
    if (enc == NULL || dec == NULL) {
        fprintf(stderr, "no state\n");
        return 1;
    }
    for (i = 0; i < 160; ++i) in[i] = (int16_t)((i % 20) * 1000 - 10000);
    if (vpkEncStateSetCodec(enc, codec) != 0) {
        fprintf(stderr, "codec %d: set codec failed\n", codec);
        return 1;
    }
    length = vpkPacketEncode(packet, 160, in, 162, NULL, enc);
    if (length != 167 || vpkPacketIsVoice(packet, length) != 1) {
        fprintf(stderr, "codec %d: packet length %d\n", codec, length);
        return 1;
    }
    count = vpkPacketDecode(packet, length, out, 160, NULL, dec);
    if (count != 160 || vpkDecStateGetCodec(dec) != codec) {
        fprintf(stderr, "codec %d: decoded %d samples\n", codec, count);
        return 1;
    }
    /* Companding keeps every sample within its segment's step (at most 1/16 of the value). */
    for (i = 0; i < 160; ++i) {
        if (abs(out[i] - in[i]) > abs(in[i]) / 16 + 16) {
            fprintf(stderr, "codec %d: sample %d is %d for %d\n", codec, i, out[i], in[i]);
            return 1;
        }
    }
    vpkDeleteEncState(enc);
    vpkDeleteDecState(dec);
    return 0;
}

int main(void) {
    if (RoundTrip(VPK_CODEC_ULAW) != 0 || RoundTrip(VPK_CODEC_ALAW) != 0) return 1;
    puts("voice packets round trip through the shared library");
    return 0;
}
