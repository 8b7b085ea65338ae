// fuzz-sources: Lb/LbUtils platform
// fuzz-max-len: 4096
// libFuzzer target for the receive path of the service frames: header, decipher,
// magic and sequence, field validation and reading. Any crash, leak or undefined
// behaviour on hostile bytes is a finding.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Lb/LbUtils/CLbMarshal.h"
#include "Lb/LbUtils/CLbReference.h"
#include "../Lb/LbUtils/MarshalSampleMessage.h"

namespace {

// One field of every kind, as the service messages have them.
class CFuzzMessage : public CMarshalSampleMessage {
public:
    CFuzzMessage() : CMarshalSampleMessage(0x42) {}
};

const char kKey[] = "fuzz session key";

// Reads a frame body the way a client does and, when it parses, frames it again and
// checks the copy reads back the same.
void ReadBody(const uint8_t* body, uint32_t length) {
    CFuzzMessage message;
    const uint8_t* cursor = body;
    uint32_t remaining = length;
    if (!LbMarshalUnmarshal(&message, &cursor, &remaining)) return;
    if (cursor + remaining != body + length) abort();
    uint8_t* frame = nullptr;
    uint32_t frameLength = 0;
    if (!LbMarshalEncode(&message, &frame, &frameLength, 1, 0, nullptr))
        return;  // the body may have been too large to frame with its header
    uint32_t id = 0, header = 0, l = 0;
    bool enciphered = true;
    if (!LbMarshalParseHeader(frame, frameLength, &id, &header, &l, &enciphered) || enciphered ||
        header + l != frameLength)
        abort();
    CFuzzMessage copy;
    const uint8_t* again = frame + header + 8;
    uint32_t left = l - 8;
    if (!LbMarshalUnmarshal(&copy, &again, &left) || left != 0 || copy.m_dwReason != message.m_dwReason ||
        copy.m_nDataLength != message.m_nDataLength)
        abort();
    delete[] frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4 * LB_MARSHAL_MAX_FRAME) return 0;
    uint32_t count = uint32_t(size);

    // The stream of frames a server connection delivers, taken apart as a client does.
    uint32_t offset = 0;
    while (offset < count) {
        uint32_t id = 0, header = 0, length = 0;
        bool enciphered = false, invalid = false;
        if (!LbMarshalParseHeader(data + offset, count - offset, &id, &header, &length, &enciphered, &invalid)) break;
        const uint8_t* payload = data + offset + header;
        uint32_t payloadLength = length;
        uint8_t* plain = nullptr;
        if (enciphered) {
            if (!LbMarshalDecode(kKey, payload, length, &plain, &payloadLength)) {
                offset += header + length;
                continue;
            }
            payload = plain;
        }
        uint32_t magic = 0, sequence = 0, bodyLength = 0;
        const uint8_t* body = nullptr;
        if (LbMarshalParsePayload(payload, payloadLength, &magic, &sequence, &body, &bodyLength))
            ReadBody(body, bodyLength);
        delete[] plain;
        offset += header + length;
    }

    // The raw bytes as a message body, without any frame around them.
    ReadBody(data, count);
    return 0;
}
