/*
 * Moves a cursor over [m_start, m_end) for the message-summary parser. The skip functions stop at
 * the end without failing, while functions that require a byte or text throw Error there. Position
 * and Data together cut out tokens: take an anchor, skip, then copy the bytes in between.
 */
#include "SIPClient/sip/summary/CQspParseBuffer.h"

#include <cstring>

namespace vantro::sip {

namespace {
bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
}  // namespace

void CQspParseBuffer::Reset(const char* position) {
    // m_end itself is a valid position, meaning the end.
    if (position < m_start || position > m_end) Fail("Bad anchor position");
    m_pos = position;
}

char CQspParseBuffer::Peek() const {
    if (Eof()) Fail("dereferenced ParseBuffer eof");
    return *m_pos;
}

void CQspParseBuffer::SkipWhitespace() {
    while (m_pos < m_end && IsWhite(*m_pos)) ++m_pos;
}

void CQspParseBuffer::SkipNonWhitespace() {
    while (m_pos < m_end && !IsWhite(*m_pos)) ++m_pos;
}

void CQspParseBuffer::SkipLinearWhitespace() {
    while (m_pos < m_end) {
        char c = *m_pos;
        if (c == ' ' || c == '\t') {
            ++m_pos;
        } else if (c == '\r' && m_end - m_pos >= 3 && m_pos[1] == '\n' && (m_pos[2] == ' ' || m_pos[2] == '\t')) {
            m_pos += 3;
        } else if (c == '\n' && m_end - m_pos >= 2 && (m_pos[1] == ' ' || m_pos[1] == '\t')) {
            m_pos += 2;
        } else {
            break;
        }
    }
}

void CQspParseBuffer::SkipToOneOf(const char* set) {
    while (m_pos < m_end && std::strchr(set, *m_pos) == nullptr) ++m_pos;
}

void CQspParseBuffer::SkipToText(const char* text) {
    size_t n = std::strlen(text);
    while (m_pos < m_end) {
        // Stops at the first byte of a match, leaving the text itself unread, or at the end when
        // the text never occurs.
        if (static_cast<size_t>(m_end - m_pos) >= n && std::memcmp(m_pos, text, n) == 0) return;
        ++m_pos;
    }
}

void CQspParseBuffer::SkipChar() {
    if (Eof()) Fail("skipped over eof");
    ++m_pos;
}

void CQspParseBuffer::SkipChar(char c) {
    if (Eof() || *m_pos != c) Fail(std::string("expected '") + c + "'");
    ++m_pos;
}

void CQspParseBuffer::SkipChars(const char* text) {
    size_t n = std::strlen(text);
    if (static_cast<size_t>(m_end - m_pos) < n || std::memcmp(m_pos, text, n) != 0)
        Fail(std::string("Expected \"") + text);
    m_pos += n;
}

std::string CQspParseBuffer::Data(const char* anchor) const {
    // The anchor may not lie after the cursor, so the length is never negative.
    if (anchor < m_start || anchor > m_pos) Fail("Bad anchor position");
    return std::string(anchor, static_cast<size_t>(m_pos - anchor));
}

uint32_t CQspParseBuffer::Integer() {
    bool negative = false;
    if (!Eof() && (*m_pos == '-' || *m_pos == '+')) {
        negative = *m_pos == '-';
        ++m_pos;
    }
    if (Eof()) Fail("Expected a digit, got eof ");
    if (*m_pos < '0' || *m_pos > '9')
        Fail("Expected a digit, got: " +
             std::string(m_pos, static_cast<size_t>(std::min<ptrdiff_t>(m_end - m_pos, 32))));
    uint64_t value = 0;
    int digits = 0;
    while (m_pos < m_end && *m_pos >= '0' && *m_pos <= '9') {
        value = value * 10 + static_cast<uint64_t>(*m_pos - '0');
        // Ten digits fit 32 bits only up to 4294967295, so "4294967296" fails on its value, and an
        // eleventh digit fails even as a leading zero.
        if (++digits > 10 || value > 0xFFFFFFFFull) Fail("number out of range");
        ++m_pos;
    }
    uint32_t v = static_cast<uint32_t>(value);
    // A minus sign negates modulo 2^32, so "-3" gives 4294967293.
    return negative ? static_cast<uint32_t>(0u - v) : v;
}

}  // namespace vantro::sip
