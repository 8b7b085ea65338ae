// fuzz-sources: SIPClient/sip/sdp SIPClient/sip/types Lb/LbUtils Lb/LbNet platform
// fuzz-max-len: 70000
// libFuzzer target for the SDP reader, then the answer written from what it read. Either the
// body is refused with a reason or it yields a peer, a codec among those we may use and an
// answer with one m= line per offered one and every line ended by CR LF; anything else (a crash,
// a read past the body) is a finding.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "SIPClient/sip/sdp/QspSDP.h"

namespace {

std::vector<TQspSDPCodec> Codecs() {
    struct {
        int32_t payload;
        const char* map;
        bool enabled;
    } rows[] = {{0, "pcmu/8000", true}, {8, "pcma/8000", false}, {3, "gsm/8000", true},
                {4, "g723/8000", true}, {98, "ilbc/8000", true}, {97, "speex/8000", true}};
    std::vector<TQspSDPCodec> codecs;
    int32_t order = 1;
    for (const auto& r : rows) {
        TQspSDPCodec c;
        c.payload = r.payload;
        c.internalNumber = r.payload;
        c.rtpMap = r.map;
        c.order = order++;
        c.enabled = r.enabled;
        codecs.push_back(c);
    }
    return codecs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<TQspSDPCodec> codecs = Codecs();
    TQspSDPRead read;
    bool ok =
        QspReadSDP(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size), codecs, size % 2 == 0, &read);
    if (!ok) {
        if (read.status == EQspSDPReadStatus::kOk || read.reason.IsEmpty()) std::abort();
        return 0;
    }
    if (read.chosenIndex < 0 || !codecs[static_cast<size_t>(read.chosenIndex)].enabled) std::abort();
    TQspSDPWriteInput in;
    in.codecs = codecs;
    in.answerTo = &read;
    in.address = CLbIpAddress(0x7F000001, 0);
    in.port = 4000;
    const CLbString answer = QspWriteSDP(in, nullptr, 1);
    if (answer.IsEmpty()) std::abort();
    // One m= line per offered one, in order (RFC 3264 6), and no line broken.
    const std::string text = answer.GetUTF8();
    size_t lines = 0;
    for (size_t at = text.find("\r\nm="); at != std::string::npos; at = text.find("\r\nm=", at + 1)) ++lines;
    if (lines != read.streams.size()) std::abort();
    for (size_t at = text.find('\r'); at != std::string::npos; at = text.find('\r', at + 1))
        if (at + 1 >= text.size() || text[at + 1] != '\n') std::abort();
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
        if (at == 0 || text[at - 1] != '\r') std::abort();
    return 0;
}
