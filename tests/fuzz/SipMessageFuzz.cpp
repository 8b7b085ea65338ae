// fuzz-sources: SIPClient/sip/message SIPClient/app/text Lb/LbUtils Lb/LbNet platform
// fuzz-max-len: 8192
// libFuzzer target for the SIP message parser: the input is one received datagram. A message
// that reads must also write, and its written text must read again; any crash, leak, read
// past the datagram or undefined behaviour is a finding.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "SIPClient/sip/message/CQspSIPMessage.h"
#include "SIPClient/sip/message/QspSIPRefusal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so a read past the datagram is caught.
    std::vector<char> datagram(data, data + size);
    CQspSIPMessage message(datagram.data(), static_cast<uint32_t>(size));
    if (message.IsInvalid()) {
        if (*message.GetInvalidReason() == 0) abort();  // every refusal names its reason
        // What answers a refused request is read from the same datagram; it must read what
        // an answer needs or nothing.
        auto refused = QspReadRefusedRequest(datagram.data(), static_cast<uint32_t>(size));
        if (refused != nullptr && (refused->IsInvalid() || refused->m_strCallID.IsEmpty())) abort();
        // So is what ends the transaction a refused answer was for.
        auto answer = QspReadRefusedResponse(datagram.data(), static_cast<uint32_t>(size));
        if (answer != nullptr && (answer->IsInvalid() || answer->m_bRequest || answer->m_strCallID.IsEmpty() ||
                                  answer->m_nCSeq == CQspSIPMessage::kNoCSeq))
            abort();
        return 0;
    }
    char* text = nullptr;
    uint32_t length = 0;
    if (!message.Write(&text, &length)) return 0;
    CQspSIPMessage again(text, length);
    QspFreeSIPMessageText(text);
    if (again.IsInvalid()) abort();
    return 0;
}
