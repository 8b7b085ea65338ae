/*
 * Holds the fixed codec description rows and the lookup from codec number to row.
 */
#include "Lb/LbCodec/LbCodecDescription.h"

namespace {

// Row i carries number i + 1, which the lookup relies on, so new rows must keep that order.
const STLbCodecDescription s_rows[] = {
    {"lpc-10", 1, "LPC-10 2.4 Kbps codec", 1},
    {"lpc", 2, "LPC 4.8 Kbps codec", 1},
    {"Gsm", 3, "GSM 13.2 Kbps codec", 1},
    {"adpcm", 4, "Intel/DVI ADPCM 32 Kbps codec", 1},
    {"u-law", 5, "G.711 u-law 64 Kbps codec", 1},
    {"OpenLPC 1.4", 6, "OpenLPC 1.4 Kbps codec", 1},
    {"OpenLPC 1.8", 7, "OpenLPC 1.8 Kbps codec", 1},
    {"CELP 4.5", 8, "CELP 4.5 Kbps codec", 1},
    {"CELP 3.0", 9, "CELP 3.0 Kbps codec", 1},
    {"CELP 2.3", 10, "CELP 2.3 Kbps codec", 1},
    {"a-law", 11, "G.711 a-law 64 Kbps codec", 1},
};

const STLbCodecDescription s_unknown = {"Unknown", 0, "Unknown", 0};

}  // namespace

const STLbCodecDescription* LbGetCodecDescription(int32_t number) {
    // Example: 11 gives s_rows[10], the a-law row; 0 or 12 gives s_unknown.
    if (number < 1 || number > static_cast<int32_t>(sizeof(s_rows) / sizeof(s_rows[0]))) return &s_unknown;
    return &s_rows[number - 1];
}
