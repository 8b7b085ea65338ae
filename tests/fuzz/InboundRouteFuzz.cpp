// fuzz-sources: SIPClient/sip/routing SIPClient/sip/message SIPClient/app/text Lb/LbUtils Lb/LbNet platform
// fuzz-max-len: 8192
// libFuzzer target for the first handling of a received datagram: the raw header search and
// the Refer-To scheme read the datagram's own bytes (no NUL at the end), and a message that
// parses is routed as if its dialog were known and unknown. Any crash, read past the datagram
// or undefined behaviour is a finding; a found value must lie inside the datagram.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "SIPClient/sip/routing/QspInboundRoute.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so a read past the datagram is caught.
    std::vector<char> datagram(data, data + size);
    const std::string_view text(datagram.data(), size);
    std::string_view value;
    if (QspFindRawHeader(text, "Refer-To", "r", &value)) {
        if (value.data() < text.data() || value.data() + value.size() > text.data() + text.size()) abort();
        const std::string scheme = QspReferToScheme(value);
        if (scheme.size() > value.size()) abort();
    }
    // The parser takes a NUL-terminated copy, as the module gives it.
    const std::string copy(text);
    CQspSIPMessage message(copy.c_str(), static_cast<uint32_t>(size));
    if (!message.IsInvalid()) {
        const EQspInboundRoute known = QspRouteInbound(message, true);
        const EQspInboundRoute unknown = QspRouteInbound(message, false);
        // A known dialog takes everything but a REFER, which the module checks itself.
        if (known != EQspInboundRoute::eToDialog && known != EQspInboundRoute::eRefer) abort();
        if (!message.m_bRequest && unknown != EQspInboundRoute::eDrop) abort();
    }
    return 0;
}
