// fuzz-sources: SIPClient/services/messages Lb/LbUtils platform
// fuzz-max-len: 4096
// libFuzzer target for the service messages: the input is read as the body of every
// message of the relay and audio-message catalogues, and as a stream of frames taken apart
// the way the clients do. Any crash, leak or undefined behaviour is a finding, and so is a
// message that reads more than it was given or writes back other than it read.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "SIPClient/services/messages/CQspServiceFrameReader.h"
#include "SIPClient/services/messages/QspBurrowsMessages.h"
#include "SIPClient/services/messages/QspHolloMessages.h"

namespace {

// Reads `length` bytes at `body` into the message and checks what it read.
void ReadBody(CQspMarshalMessage* message, const uint8_t* body, uint32_t length) {
    message->Clear();
    const uint8_t* cursor = body;
    uint32_t remaining = length;
    if (!LbMarshalUnmarshal(message, &cursor, &remaining)) return;
    uint32_t consumed = uint32_t(cursor - body);
    if (consumed > length || consumed + remaining != length) abort();
    // Written back, the message gives the bytes it read, except that a text ends at its
    // first zero byte and is then shorter.
    uint32_t size = message->GetSize();
    if (size > consumed) abort();
    std::vector<uint8_t> again(size + 1);
    uint8_t* out = again.data();
    message->Marshal(&out);
    if (uint32_t(out - again.data()) != size) abort();
    if (size == consumed && std::memcmp(again.data(), body, size) != 0) abort();
}

void ReadAsEveryMessage(const uint8_t* body, uint32_t length) {
    for (auto* catalogue : {&QspGetBurrowsCatalogue, &QspGetHolloCatalogue}) {
        for (const TQspServiceMessageInfo& info : catalogue()) {
            CQspMarshalMessage* message = info.pfnCreate();
            ReadBody(message, body, length);
            message->Release();
        }
    }
}

const char kKey[] = "fuzz session key";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy, so an empty input still has an address and reads past it are caught.
    std::vector<uint8_t> bytes(data, data + size);
    bytes.push_back(0);
    const uint32_t count = uint32_t(size);

    ReadAsEveryMessage(bytes.data(), count);

    // The stream a server connection delivers, frame after frame.
    uint32_t offset = 0;
    while (offset < count) {
        CQspServiceFrameReader reader;
        if (reader.Parse(bytes.data() + offset, count - offset) != CQspServiceFrameReader::eFrame) break;
        uint32_t frameLength = reader.GetFrameLength();
        if (frameLength == 0 || frameLength > count - offset) abort();
        // The audio-message client deciphers without a key, the relay client with its own.
        if (reader.OpenPayload(count % 2 ? kKey : nullptr)) {
            uint32_t id = reader.GetMessageID();
            for (CQspMarshalMessage* message : {QspCreateBurrowsMessage(id), QspCreateHolloMessage(id)}) {
                if (message == nullptr) continue;
                reader.ReadMessage(message);
                message->Release();
            }
        }
        offset += frameLength;
    }
    return 0;
}
