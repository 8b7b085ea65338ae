// fuzz-sources: SIPClient/nat SIPClient/app/settings SIPClient/app/account SIPClient/app/account/record SIPClient/app/http SIPClient/app/text SIPClient/app/logging Lb/LbUtils Lb/LbNet platform
// fuzz-max-len: 1500
// libFuzzer target for the STUN decoder: the input is one received datagram. A message that
// decodes and is valid must encode and decode again to the same type and addresses. Any
// crash, leak, read past the datagram or undefined behaviour is a finding.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/nat/TSTUNMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFF + TSTUNMessage::kHeaderSize) return 0;
    // An exact-size heap copy, so ASan sees any read beyond the datagram.
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
    if (size > 0) std::memcpy(copy, data, size);
    TSTUNMessage m;
    uint32_t used = 0;
    bool ok = m.Decode(copy, static_cast<uint32_t>(size), &used);
    if (ok && used != size) std::abort();
    if (!ok && m.GetDecodeError()[0] == 0) std::abort();  // every refusal names its reason
    if (ok && m.IsValid()) {
        uint32_t length = 0;
        uint8_t* encoded = m.Encode(&length);
        if (encoded != nullptr) {
            TSTUNMessage back;
            if (!back.Decode(encoded, length, nullptr) || back.type != m.type ||
                !back.mappedAddress.IsEqual(m.mappedAddress) || !back.changedAddress.IsEqual(m.changedAddress) ||
                back.errorCode != m.errorCode)
                std::abort();
            LbHeapFree(&encoded);
        }
    }
    std::free(copy);
    return 0;
}
