#include "SIPClient/app/QspSIPTextHelpers.h"

#include <cstring>

namespace {

const char kAlnum[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Characters each URI part may hold unescaped, after the letters and digits.
const char* AllowedExtra(int part)
{
    switch (part) {
    case 1: return "-_.!~*'()&=+$,";
    case 2: return "-._";
    case 3: return nullptr;   // digits only
    case 4: case 5: case 6: case 7: case 8: case 9: case 10: return "-_.!~*'()\"\\";
    case 11: return "/?:@+$,";
    default: return "-_.!~*'()&=+$,;?/";
    }
}

bool IsAllowed(int part, unsigned char ch)
{
    if (ch == 0) {
        return false;
    }
    if (ch >= '0' && ch <= '9') {
        return true;
    }
    if (part == 3) {
        return false;
    }
    if (ch < 0x80 && std::strchr(kAlnum, ch) != nullptr) {
        return true;
    }
    const char* extra = AllowedExtra(part);
    return extra != nullptr && ch < 0x80 && std::strchr(extra, ch) != nullptr;
}

}  // namespace

bool QspIsLineBreak(char ch)
{
    return ch == '\r' || ch == '\n';
}

CLbString QspEscapeSIPURLPart(const CLbString& text, int part)
{
    static const char kHex[] = "0123456789abcdef";
    if (part < 0 || part > 11) {
        part = 0;
    }
    CLbString result;
    const char* p = text.GetUTF8();
    int length = text.GetLength();
    for (int i = 0; i < length; ++i) {
        unsigned char ch = static_cast<unsigned char>(p[i]);
        if (IsAllowed(part, ch)) {
            result += static_cast<char>(ch);
        } else {
            char escaped[4] = {'%', kHex[ch >> 4], kHex[ch & 15], 0};
            result += escaped;
        }
    }
    return result;
}
