// fuzz-sources: SIPClient/sip/summary
// fuzz-max-len: 20000
// libFuzzer target for the message-summary body parser: the input is a NOTIFY body. A body
// either parses whole or is refused with CQspParseBuffer::Error; anything else (a crash, a
// read past the body, another exception) is a finding.
#include <cstdint>
#include <sstream>
#include <string>

#include "SIPClient/sip/summary/CQspMessageSummary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size heap copy, so ASan sees any read past the body.
    std::string body(reinterpret_cast<const char*>(data), size);
    try {
        vantro::sip::CQspMessageSummary summary(body);
        vantro::sip::CQspMessageSummary::TTotals totals;
        summary.GetTotals(totals);
        std::ostringstream out;
        summary.Encode(out);
    } catch (const vantro::sip::CQspParseBuffer::Error&) {}
    return 0;
}
