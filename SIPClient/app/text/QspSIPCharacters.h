#pragma once
// Byte-level rules of SIP text: the character classes of URI parts, tokens and quoted
// strings, %-escaping for one URI part and its removal.
//
// The predicates take a position in NUL-terminated text and look at the byte there (and,
// for the two-byte and three-byte forms, the bytes after it; a NUL ends the look-ahead, so
// they never read past the terminator). Bytes 0x80-0xFF are neither letters, digits nor
// marks. The `...Byte` forms classify one byte and need no terminator; the parsers use them.
#include <cstdint>
#include <string>
#include <string_view>

#include "Lb/LbUtils/CLbString.h"

// URI part numbers shared by CQspSIPURL::GetPart/SetPart and QspEscapeSIPURLPart.
enum TQspSIPURLPart : int {
    eQspURLUser = 0,
    eQspURLPassword = 1,
    eQspURLHost = 2,
    eQspURLPort = 3,
    eQspURLTransport = 4,
    eQspURLUserParam = 5,
    eQspURLMethod = 6,
    eQspURLTtl = 7,
    eQspURLTag = 8,
    eQspURLMaddr = 9,
    eQspURLParameters = 10,  // read only
    eQspURLHeaders = 11      // read only
};

// The six escape tables, one per kind of URI part: 0 user, 1 password, 2 host, 3 port,
// 4 URI parameters (parts 4-10), 5 URI headers (part 11). An entry is the byte itself when
// that byte may stand unescaped in the part, 0 otherwise; byte 0 is never allowed.
// Built at compile time, so they are ready before any static constructor runs.
struct TQspEscapeTables {
    uint8_t t[6][256];
};
extern const TQspEscapeTables g_QspEscapeTables;
// The table of a part number; numbers outside 0-11 use the user table.
const uint8_t* QspGetEscapeTable(int part);

// Single-byte classes (no look-ahead), inline: the parsers call them for every byte.
enum : uint8_t {
    kQspClassDigit = 1,
    kQspClassAlpha = 2,
    kQspClassMark = 4,
    kQspClassToken = 8,
    kQspClassQuotedText = 16,
    kQspClassHex = 32,
    kQspClassParamUnreserved = 64,
    kQspClassHeaderUnreserved = 128
};
struct TQspCharClasses {
    uint8_t t[256];
};
extern const TQspCharClasses g_QspCharClasses;
inline bool QspHasClass(uint8_t ch, uint8_t classes) { return (g_QspCharClasses.t[ch] & classes) != 0; }
inline bool QspIsDigitByte(uint8_t ch) { return QspHasClass(ch, kQspClassDigit); }
inline bool QspIsAlphaNumericByte(uint8_t ch) { return QspHasClass(ch, kQspClassDigit | kQspClassAlpha); }
inline bool QspIsTokenCharByte(uint8_t ch) { return QspHasClass(ch, kQspClassToken); }
inline bool QspIsQuotedTextCharByte(uint8_t ch) { return QspHasClass(ch, kQspClassQuotedText); }
inline bool QspIsHexDigitByte(uint8_t ch) { return QspHasClass(ch, kQspClassHex); }

// Position forms over NUL-terminated text.
bool QspIsDigit(const char* p);             // 0-9
bool QspIsAlphaNumeric(const char* p);      // A-Z a-z 0-9
bool QspIsMark(const char* p);              // - _ . ! ~ * ' ( )
bool QspIsUnreserved(const char* p);        // letter, digit or mark
bool QspIsTokenChar(const char* p);         // letter, digit, - . ! % * _ + ` ' ~
bool QspIsQuotedTextChar(const char* p);    // TAB LF CR SP ! 0x23-0x5B 0x5D-0x7E 0x7F-0xFF
bool QspIsQuotedPair(const char* p);        // backslash and a byte 0x01-0x7F
bool QspIsHexDigit(const char* p);          // 0-9 A-F a-f
bool QspIsEscaped(const char* p);           // % and two hex digits
bool QspIsParamUnreserved(const char* p);   // $ & + / : [ ]
bool QspIsParamChar(const char* p);         // param-unreserved, unreserved or an escape
bool QspIsHeaderUnreserved(const char* p);  // $ & + , / : ; = ? @
bool QspIsHeaderChar(const char* p);        // header-unreserved, unreserved or an escape

// The byte after the backslash of a quoted pair; *p moves two bytes on.
char QspTakeQuotedPair(const char** p);
// 0-15 for a hex digit, 0 for anything else.
int QspHexDigitValue(char ch);
// The byte a %-escape at p stands for (p must satisfy QspIsEscaped).
char QspDecodeEscaped(const char* p);
// Skips SP, TAB, CR and LF; keeps the new position only when the byte reached is the
// separator, else *p goes back. True when white space was skipped and kept.
bool QspSkipSpaceBefore(const char** p, char separator);

// %-escapes every byte the part does not allow as "%hh" (lower-case hex). Numbers outside
// 0-11 use the user table. The application frame uses it for HTTP query and form values too.
CLbString QspEscapeSIPURLPart(const CLbString& text, int part);
// Appends the escaped form of [data, data+length) to out (no intermediate string).
void QspAppendEscaped(CLbString* out, const char* data, uint32_t length, int part);
// Decodes every complete %-escape; a % without two hex digits stays as it is. A decoded NUL
// ends the text.
CLbString QspUnescape(const CLbString& text);

// A header or parameter value as written: unchanged, or between double quotes when quotes
// are forced, when it is empty, or when it holds a byte outside the quoted-text set (a
// double quote, a backslash or a control byte other than TAB, LF, CR); each such byte is
// then preceded by a backslash.
CLbString QspQuoteHeaderValue(const CLbString& text, bool forceQuotes);
void QspAppendQuotedHeaderValue(std::string* out, std::string_view text, bool forceQuotes);

// Unsigned decimal digits only (no sign, no spaces); false past 4294967295 or for any other
// byte. *out is written only on success.
bool QspParseDecimal(std::string_view text, uint32_t* out);

// ASCII comparison without regard to case (header names, parameter names, method words).
inline bool QspEqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x != y && ((x | 0x20) != (y | 0x20) || (x | 0x20) < 'a' || (x | 0x20) > 'z')) return false;
    }
    return true;
}
