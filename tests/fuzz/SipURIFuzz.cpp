// fuzz-sources: SIPClient/sip/message SIPClient/app/text Lb/LbUtils Lb/LbNet platform
// fuzz-max-len: 1024
// libFuzzer target for the SIP URI and name-addr parsers: the input is a header value. The
// URI parser must stop inside the text; a URI that parses must format and parse back to the
// same text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "SIPClient/sip/message/CQspContact.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> text(data, data + size);
    const char* begin = text.data();
    const char* end = begin + size;

    CQspSIPURL url;
    const char* stop = url.Parse(begin, end);
    if (stop < begin || stop > end) abort();
    if (!url.IsEmpty()) {
        CLbString formatted = url.GetURL();
        CQspSIPURL again;
        again.Parse(formatted.GetUTF8());
        if (again.IsEmpty()) abort();
        // A decoded NUL cannot travel through CLbString, so compare only NUL-free texts.
        if (std::string(formatted.GetUTF8()).size() == static_cast<size_t>(formatted.GetLength()) &&
            !(again.GetURL() == formatted))
            abort();
    }

    const char* cursor = begin;
    for (int entries = 0; entries < 256; ++entries) {
        CQspContact contact;
        bool valid = false;
        bool goOn = contact.Parse(&cursor, end, &valid);
        if (cursor < begin || cursor > end) abort();
        if (valid) contact.GetText();
        if (!goOn || cursor >= end) break;
    }
    return 0;
}
