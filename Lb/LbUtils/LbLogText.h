#pragma once
// Log lines carry texts from outside (dial strings, settings values, what peers send). A control
// character in them could end a line early and forge the next one, or steer the terminal that
// shows the log, so each is written as a visible escape instead. Header only: the log library,
// which is loaded at run time, uses it too.
#include <string>

// C0 controls, DEL and the C1 controls (U+0080..U+009F in UTF-8) become "\xNN" (the code of the
// character); everything else, bytes that are not UTF-8 included, is kept.
inline std::string LbEscapeLogText(const char* text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    if (text == nullptr) return out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        unsigned code = *p;
        if (code == 0xC2 && p[1] >= 0x80 && p[1] <= 0x9F) code = *++p;
        else if (code >= 0x20 && code != 0x7F) {
            out += static_cast<char>(code);
            continue;
        }
        out += "\\x";
        out += kHex[code >> 4];
        out += kHex[code & 15];
    }
    return out;
}
