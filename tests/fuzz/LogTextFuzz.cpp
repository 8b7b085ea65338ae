// fuzz-sources: Lb/LbUtils platform
// fuzz-max-len: 4096
// libFuzzer target for the escaping of texts from outside before they reach the log (what
// peers send ends up there): whatever the input, the logged text holds no control character
// and is well-formed UTF-8, so it can neither forge a log line nor break a reader. Any crash,
// read past the text or a byte that breaks those rules is a finding.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Lb/LbUtils/LbLogText.h"

namespace {

// Well-formed UTF-8 with no C0, DEL or C1 control and no direction formatting character.
bool Clean(const std::string& s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    for (size_t i = 0; i < n;) {
        const unsigned c = p[i];
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F) return false;
            ++i;
            continue;
        }
        size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (length == 0 || i + length > n) return false;
        unsigned code = c & (0xFF >> (length + 1));
        for (size_t k = 1; k < length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            code = (code << 6) | (p[i + k] & 0x3F);
        }
        const unsigned minimum = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || (code >= 0x80 && code <= 0x9F))
            return false;
        // Direction overrides and isolates would reorder the shown line.
        if (code == 0x061C || code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
            (code >= 0x2066 && code <= 0x2069))
            return false;
        i += length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The log takes NUL-terminated texts: the input up to its first NUL.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string logged = LbEscapeLogText(text.c_str());
    if (!Clean(logged)) std::abort();
    return 0;
}
