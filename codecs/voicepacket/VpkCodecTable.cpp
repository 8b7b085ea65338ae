/*
 * Holds the table of voice-packet codecs, where codec number n sits at index n - 1, and answers
 * lookups, availability checks and swaps against it. Frame codecs point at a core descriptor,
 * ADPCM points at an ops pair whose wrappers carry the predicted value and step index through the
 * caller's fields, and the two G.711 laws need neither. The table is mutable process state:
 * replacing a core or the ADPCM ops changes what every later lookup returns.
 */
#include "codecs/voicepacket/VpkCodecTable.h"

#include "codecs/adpcm/ImaAdpcm.h"
#include "codecs/celp/CelpCodec.h"
#include "codecs/gsm/GsmCodec.h"
#include "codecs/lpc/LpcCodec.h"
#include "codecs/lpc10/Lpc10Codec.h"
#include "codecs/openlpc/OpenLpcCodec.h"

namespace {

// The ADPCM coder over the state the encoder state carries.
int AdpcmEncodeCarried(const int16_t* samples, uint8_t* codes, int count, int16_t* predicted, uint8_t* index) {
    // Copies the carried pair into the coder's own state and writes it back afterwards, so the
    // next packet's coding continues where this one stopped.
    AdpcmState st{*predicted, *index};
    int n = AdpcmEncode(samples, codes, count, &st);
    *predicted = st.predicted;
    *index = st.index;
    return n;
}

int AdpcmDecodeCarried(const uint8_t* codes, int16_t* samples, int byteCount, int16_t* predicted, uint8_t* index) {
    AdpcmState st{*predicted, *index};
    int n = AdpcmDecode(codes, samples, byteCount, &st);
    *predicted = st.predicted;
    *index = st.index;
    return n;
}

const VpkAdpcmOps kImaAdpcmOps = {AdpcmEncodeCarried, AdpcmDecodeCarried};

// A core joins by naming its descriptor here (and the folder linking its library).
VpkCodecEntry s_codecs[] = {
    {1, VpkCodecForm::Frames, 180, 7, 0, &kLpc10CoreOps, nullptr},
    {2, VpkCodecForm::Frames, 160, 12, 0, &kLpcCoreOps, nullptr},
    {3, VpkCodecForm::Frames, 160, 33, 0, &kGsmCoreOps, nullptr},
    {4, VpkCodecForm::Adpcm, 2, 1, 0, nullptr, &kImaAdpcmOps},
    {5, VpkCodecForm::ULaw, 1, 1, 0, nullptr, nullptr},
    {6, VpkCodecForm::Frames, 320, 7, 0, &kOpenLpc14CoreOps, nullptr},
    {7, VpkCodecForm::Frames, 250, 7, 0, &kOpenLpc18CoreOps, nullptr},
    // CELP asks two bytes beyond its frames in a single packet.
    {8, VpkCodecForm::Frames, 240, 17, 2, &kCelp45CoreOps, nullptr},
    {9, VpkCodecForm::Frames, 360, 17, 2, &kCelp30CoreOps, nullptr},
    {10, VpkCodecForm::Frames, 480, 17, 2, &kCelp23CoreOps, nullptr},
    {11, VpkCodecForm::ALaw, 1, 1, 0, nullptr, nullptr},
};

// Eleven rows; Find relies on row i holding codec number i + 1.
constexpr int kCodecCount = static_cast<int>(sizeof(s_codecs) / sizeof(s_codecs[0]));

VpkCodecEntry* Find(int number) {
    // Rejects zero, negatives and anything above the row count; number 3 returns s_codecs[2], the
    // GSM row.
    if (number < 1 || number > kCodecCount) return nullptr;
    return &s_codecs[number - 1];
}

}  // namespace

const VpkCodecEntry* VpkFindCodec(int number) { return Find(number); }

bool VpkCodecAvailable(const VpkCodecEntry& entry) {
    switch (entry.form) {
    case VpkCodecForm::Frames:
        return entry.core != nullptr;
    case VpkCodecForm::Adpcm:
        return entry.adpcm != nullptr;
    case VpkCodecForm::ULaw:
    case VpkCodecForm::ALaw:
        return true;
    }
    // Reached only for a form value outside the four enumerators.
    return false;
}

const CodecCoreOps* VpkReplaceCodecCore(int number, const CodecCoreOps* core) {
    VpkCodecEntry* entry = Find(number);
    // Only frame rows carry a core, so for ADPCM, the laws or an unknown number nothing changes
    // and null comes back.
    if (entry == nullptr || entry->form != VpkCodecForm::Frames) return nullptr;
    const CodecCoreOps* old = entry->core;
    entry->core = core;
    return old;
}

const VpkAdpcmOps* VpkReplaceAdpcm(const VpkAdpcmOps* adpcm) {
    // Index 3 is codec number 4, the ADPCM row.
    VpkCodecEntry& entry = s_codecs[3];
    const VpkAdpcmOps* old = entry.adpcm;
    entry.adpcm = adpcm;
    return old;
}
