#pragma once
// Log lines carry texts from outside (dial strings, settings values, what peers send). A control
// character in them could end a line early and forge the next one, or steer the terminal that
// shows the log, so each is written as a visible escape instead. Header only: the log library,
// which is loaded at run time, uses it too.
#include <string>

// C0 controls, DEL and the C1 controls (U+0080..U+009F in UTF-8) become "\xNN" (the code of the
// character); so does every byte that is not part of well-formed UTF-8 (a stray continuation
// byte, a cut-off or overlong sequence, a surrogate, beyond U+10FFFF), so that what a peer sent
// can neither break a reader of the log that expects UTF-8 nor hide behind one. The
// bidirectional formatting characters (U+061C, U+200E, U+200F, U+202A..U+202E, U+2066..U+2069),
// which would reorder the rest of the line on screen, become "\uNNNN".
inline std::string LbEscapeLogText(const char* text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    if (text == nullptr) return out;
    auto escape = [&](unsigned code) {
        out += "\\x";
        out += kHex[(code >> 4) & 15];
        out += kHex[code & 15];
    };
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        const unsigned code = *p;
        if (code < 0x80) {
            if (code >= 0x20 && code != 0x7F) out += static_cast<char>(code);
            else escape(code);
            continue;
        }
        // The length of the sequence this lead byte opens, and the range its second byte must
        // lie in (RFC 3629 section 4); 0 for a byte that opens none.
        size_t length = 0;
        unsigned low = 0x80, high = 0xBF;
        if (code >= 0xC2 && code <= 0xDF) length = 2;
        else if (code >= 0xE0 && code <= 0xEF) length = 3;
        else if (code >= 0xF0 && code <= 0xF4) length = 4;
        if (code == 0xE0) low = 0xA0;
        if (code == 0xED) high = 0x9F;
        if (code == 0xF0) low = 0x90;
        if (code == 0xF4) high = 0x8F;
        bool valid = length != 0;
        // A NUL ends the text and is no continuation byte, so nothing is read past it.
        for (size_t i = 1; valid && i < length; ++i) {
            const unsigned next = p[i];
            valid = i == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xBF;
        }
        if (!valid) {
            escape(code);
            continue;
        }
        const unsigned point = length == 2   ? ((code & 0x1F) << 6) | (p[1] & 0x3F)
                               : length == 3 ? ((code & 0x0F) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3F)
                                             : 0;
        const bool bidi = point == 0x061C || point == 0x200E || point == 0x200F ||
                          (point >= 0x202A && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069);
        if (code == 0xC2 && p[1] <= 0x9F) {
            escape(p[1]);
        } else if (bidi) {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(point >> shift) & 15];
        } else {
            out.append(reinterpret_cast<const char*>(p), length);
        }
        p += length - 1;
    }
    return out;
}
