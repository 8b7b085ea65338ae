#pragma once
// Voice-packet codec states owned by the test, and the big-endian reading of packet fields.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/voicepacket/vpk.h"

namespace vpktest {

struct StateDeleter {
    void operator()(VpkCodecState* s) const { vpkDeleteEncState(s); }
};
using State = std::unique_ptr<VpkCodecState, StateDeleter>;

inline State Encoder(int codec) {
    State s(vpkNewEncState());
    vpkEncStateSetCodec(s.get(), codec);
    return s;
}

inline int Be16(const std::vector<uint8_t>& p, size_t at) { return (p[at] << 8) | p[at + 1]; }

}  // namespace vpktest
