/* Voice packets: 16-bit PCM at 8000 Hz to compact packets and back, with a choice of codecs,
 * plus voice detection, gain control, mixing and rate conversion. Usable from C and C++.
 *
 * Codec numbers: 1 LPC-10, 2 LPC, 3 GSM, 4 IMA ADPCM, 5 mu-law, 6 OpenLPC 1.4, 7 OpenLPC 1.8,
 * 8 CELP 4.5, 9 CELP 3.0, 10 CELP 2.3, 11 A-law. A codec whose core is not built in answers
 * -1 from vpkEncStateSetCodec and 0 from every encode and decode.
 *
 * Voice packet (big-endian): sequence (2), codec (1, bit 7 = enciphered), total length (2),
 * sample count (2), frames. A single packet is the frames alone.
 *
 * Every function returns 0 (or NULL) for a missing state, an unknown or unavailable codec, too
 * small a buffer or a failed allocation. States belong to their caller; one state is used by
 * one thread at a time. The process-wide hints may be set from any thread. */
#ifndef VANTRO_VPK_H
#define VANTRO_VPK_H

#include <stdint.h>

#if defined(_WIN32)
#define VPK_API __declspec(dllexport)
#else
#define VPK_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VpkCodecState VpkCodecState;
typedef struct VpkKey VpkKey;
typedef struct VpkVox VpkVox;
typedef struct VpkAgc VpkAgc;
typedef struct VpkRate VpkRate;

enum {
    VPK_CODEC_LPC10 = 1,
    VPK_CODEC_LPC = 2,
    VPK_CODEC_GSM = 3,
    VPK_CODEC_ADPCM = 4,
    VPK_CODEC_ULAW = 5,
    VPK_CODEC_OPENLPC14 = 6,
    VPK_CODEC_OPENLPC18 = 7,
    VPK_CODEC_CELP45 = 8,
    VPK_CODEC_CELP30 = 9,
    VPK_CODEC_CELP23 = 10,
    VPK_CODEC_ALAW = 11,
    VPK_HEADER_SIZE = 5
};

VPK_API VpkCodecState* vpkNewEncState(void);
VPK_API VpkCodecState* vpkNewDecState(void);
VPK_API void vpkDeleteEncState(VpkCodecState* state);
VPK_API void vpkDeleteDecState(VpkCodecState* state);
/* Samples per frame (0 for ADPCM, mu-law, A-law and numbers outside 1..10); -1 when the
 * codec's core cannot be made (or is not built in). */
VPK_API int32_t vpkEncStateSetCodec(VpkCodecState* state, int32_t codec);
VPK_API int32_t vpkDecStateGetCodec(const VpkCodecState* state);

/* NULL for a NULL pass phrase. */
VPK_API VpkKey* vpkNewEncryptionKey(const char* passPhrase);
VPK_API void vpkDeleteEncryptionKey(VpkKey* key);

/* 1 when `length` is at least a header, the codec is 1..11 and the length field equals it. */
VPK_API int32_t vpkPacketIsVoice(const uint8_t* packet, int32_t length);
/* Writes a voice packet of `count` samples; `packet` holds capacity + 5 bytes. Returns the
 * total packet length. */
VPK_API int32_t vpkPacketEncode(uint8_t* packet, int32_t count, const int16_t* samples, int32_t capacity,
                                const VpkKey* key, VpkCodecState* state);
/* Decodes one voice packet (deciphered in place when a key is given); returns the samples
 * written, at most `capacity`, or 0 for a refused or dropped packet. */
VPK_API int32_t vpkPacketDecode(uint8_t* packet, int32_t length, int16_t* samples, int32_t capacity, const VpkKey* key,
                                VpkCodecState* state);
/* Frames alone; returns the bytes written. */
VPK_API int32_t LbSinglePacketEncode(uint8_t* out, int32_t count, const int16_t* samples, int32_t capacity,
                                     const VpkKey* key, VpkCodecState* state);
/* Decodes the whole frames of a single packet that fit in `capacity` samples; returns the
 * samples written. A partial trailing frame is not decoded, so a result short of the frames
 * the length would suggest tells the caller something was dropped. */
VPK_API int32_t LbSinglePacketDecode(int32_t reset, uint8_t* payload, int32_t length, int16_t* samples,
                                     int32_t capacity, const VpkKey* key, VpkCodecState* state);

VPK_API VpkVox* vpkNewVOX(int32_t hangOverSamples, int32_t threshold);
/* 1 for voice, 0 for silence; the measured level goes to *level when given. */
VPK_API int32_t vpkVOX(VpkVox* vox, const int16_t* samples, int32_t count, int32_t* level);
VPK_API int32_t vpkVOXSilence(VpkVox* vox, int32_t count);
VPK_API void LbvpkVOX_ForceLastWasVoice(VpkVox* vox, int32_t flag, int32_t count);
VPK_API void vpkDeleteVOX(VpkVox* vox);

VPK_API VpkAgc* vpkNewAGC(float level, int32_t sampleRate);
VPK_API void vpkAGC(VpkAgc* agc, int16_t* samples, int32_t count);
VPK_API void vpkDeleteAGC(VpkAgc* agc);

/* out[i] = saturated sum of buffers[b][i]; returns count. NULL buffers are skipped. */
VPK_API int32_t vpkMix(int16_t* out, const int16_t* const* buffers, int32_t bufferCount, int32_t count);
/* 1: full search, 2 and 3: faster searches, 4: CELP codebook search size := value. */
VPK_API void vpkHint(int32_t hint, int32_t value);

VPK_API VpkRate* vpkNewRate(int32_t inRate, int32_t outRate);
/* In: *inCount samples available, *outCount room. Out: samples consumed and written. */
VPK_API void vpkRateFlow(VpkRate* rate, const int16_t* in, int16_t* out, int32_t* inCount, int32_t* outCount);
VPK_API void vpkDeleteRate(VpkRate* rate);

#ifdef __cplusplus
}
#endif

#endif
