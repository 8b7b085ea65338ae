#pragma once
// A read cursor over a byte range, for the small text grammars the phone reads from network
// bodies. Every operation checks the end first; a broken rule throws CQspParseBuffer::Error
// with a reason, and nothing is ever read outside [start, end).
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace vantro::sip {

class CQspParseBuffer {
public:
    class Error : public std::runtime_error {
    public:
        explicit Error(const std::string& what) : std::runtime_error("ParseBuffer::Exception: " + what) {}
    };

    CQspParseBuffer(const char* start, size_t length) : m_start(start), m_pos(start), m_end(start + length) {}

    bool Eof() const { return m_pos >= m_end; }
    const char* Position() const { return m_pos; }
    // Moves back (or on) to a position taken from this buffer.
    void Reset(const char* position);
    // The byte at the cursor; throws at the end.
    char Peek() const;

    void SkipWhitespace();              // SP, HT, CR, LF
    void SkipNonWhitespace();           // to the next SP, HT, CR or LF
    void SkipLinearWhitespace();        // SP, HT, and a line break followed by SP or HT
    void SkipToOneOf(const char* set);  // to the next byte of the set (or the end)
    void SkipToText(const char* text);  // to the next occurrence of text (or the end)
    void SkipChar();                    // one byte; throws at the end
    void SkipChar(char c);              // requires c
    void SkipChars(const char* text);   // requires text
    // The bytes from anchor to the cursor.
    std::string Data(const char* anchor) const;
    // An optional sign and 1 to 10 digits; a value that does not fit 32 bits is refused. A
    // negative value is stored modulo 2^32 (-1 gives 0xFFFFFFFF), as peers have sent it.
    uint32_t Integer();

private:
    [[noreturn]] void Fail(const std::string& what) const { throw Error(what); }

    const char* m_start;
    const char* m_pos;
    const char* m_end;
};

}  // namespace vantro::sip
