#include "SIPClient/app/text/QspShownText.h"

namespace {

// The length of the UTF-8 sequence of a removed character at p, 0 when it is kept.
size_t RemovedSequence(const unsigned char* p, bool keepLineBreaks) {
    const unsigned c = p[0];
    if (c < 0x20) return keepLineBreaks && (c == '\r' || c == '\n' || c == '\t') ? 0 : 1;
    if (c == 0x7F) return 1;
    if (c == 0xC2 && p[1] >= 0x80 && p[1] <= 0x9F) return 2;                    // C1
    if (c == 0xD8 && p[1] == 0x9C) return 2;                                    // U+061C
    if (c == 0xE2 && p[1] == 0x80 && (p[2] == 0x8E || p[2] == 0x8F)) return 3;  // U+200E, U+200F
    if (c == 0xE2 && p[1] == 0x80 && p[2] >= 0xAA && p[2] <= 0xAE) return 3;    // U+202A..U+202E
    if (c == 0xE2 && p[1] == 0x81 && p[2] >= 0xA6 && p[2] <= 0xA9) return 3;    // U+2066..U+2069
    return 0;
}

}  // namespace

std::string QspStripShownControls(const char* text, bool keepLineBreaks) {
    std::string out;
    if (text == nullptr) return out;
    // A NUL ends the text, so a check of p[1] or p[2] never reads past it: it fails first.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0;) {
        const size_t removed = RemovedSequence(p, keepLineBreaks);
        if (removed != 0) {
            p += removed;
            continue;
        }
        out += static_cast<char>(*p);
        ++p;
    }
    return out;
}
