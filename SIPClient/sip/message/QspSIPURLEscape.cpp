#include "SIPClient/sip/message/QspSIPURLEscape.h"

#include <cstdint>
#include <cstring>

#include "SIPClient/app/text/QspSIPCharacters.h"

namespace {

// The parameter table lets '"' and '\\' stand unescaped, but the parser ends a parameter
// value at either, so a URI written that way would read back as a different one: the URI's
// own text escapes them.
struct TTable {
    uint8_t t[256];
};
TTable MakeURIParameterTable() {
    TTable r{};
    std::memcpy(r.t, QspGetEscapeTable(eQspURLParameters), 256);
    r.t[static_cast<uint8_t>('"')] = 0;
    r.t[static_cast<uint8_t>('\\')] = 0;
    return r;
}
const TTable kURIParameterTable = MakeURIParameterTable();

// Likewise the user table lets ';', '?' and '/' stand, but the parser takes a ';' or '?' as
// the end of a URI without user information and a '/' as no user information at all.
TTable MakeURIUserTable() {
    TTable r{};
    std::memcpy(r.t, QspGetEscapeTable(eQspURLUser), 256);
    r.t[static_cast<uint8_t>(';')] = 0;
    r.t[static_cast<uint8_t>('?')] = 0;
    r.t[static_cast<uint8_t>('/')] = 0;
    return r;
}
const TTable kURIUserTable = MakeURIUserTable();

// A parameter name is read as a token, so a name byte that is no token byte ('(' or ')')
// is escaped as well.
TTable MakeURIParameterNameTable() {
    TTable r = MakeURIParameterTable();
    for (int c = 0; c < 256; ++c)
        if (!QspIsTokenCharByte(static_cast<uint8_t>(c))) r.t[c] = 0;
    return r;
}
const TTable kURIParameterNameTable = MakeURIParameterNameTable();

}  // namespace

void QspAppendURLEscaped(std::string* out, std::string_view text, int part) {
    static const char kHexDigits[] = "0123456789abcdef";
    const uint8_t* table = part == eQspURLParameters      ? kURIParameterTable.t
                           : part == kQspURLParameterName ? kURIParameterNameTable.t
                           : part == eQspURLUser          ? kURIUserTable.t
                                                          : QspGetEscapeTable(part);
    size_t i = 0;
    while (i < text.size()) {
        size_t start = i;
        while (i < text.size() && table[static_cast<uint8_t>(text[i])] != 0) ++i;
        out->append(text.data() + start, i - start);
        if (i < text.size()) {
            uint8_t ch = static_cast<uint8_t>(text[i++]);
            char escaped[3] = {'%', kHexDigits[ch >> 4], kHexDigits[ch & 15]};
            out->append(escaped, 3);
        }
    }
}
