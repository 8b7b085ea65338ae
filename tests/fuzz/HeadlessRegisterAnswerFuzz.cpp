// fuzz-sources: SIPClient/ui/headless SIPClient/sip/transport SIPClient/sip/message SIPClient/app/text SIPClient/app SIPClient/app/settings SIPClient/app/program SIPClient/app/account SIPClient/app/account/record SIPClient/app/http SIPClient/app/logging Lb/LbUtils Lb/LbNet Lb/LbCodec platform
// fuzz-max-len: 8192
// libFuzzer target for the reading of a registrar's answer that the headless texts show: any
// received message text (NUL-terminated, as the diagnostics carry it) is either refused or
// gives a short printable status, never read past its end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "SIPClient/ui/headless/QspHeadlessTexts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string answer;
    if (QspRegisterAnswer(text.c_str(), &answer)) {
        if (answer.size() < 3 || answer.size() > 84) std::abort();
        for (char c : answer)
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) std::abort();
    }
    return 0;
}
