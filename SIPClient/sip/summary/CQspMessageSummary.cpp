/*
 * Parses a message-summary body into the waiting flag, the optional account, per-class count
 * records and extension headers, and writes it back out. The constructor bounds the body's size
 * and line length, then Parse walks a CQspParseBuffer over the stored copy. Any broken rule throws
 * CQspParseBuffer::Error out of the constructor. GetTotals sums the records, and Encode writes the
 * flag, the records and the extensions in that order.
 */
#include "SIPClient/sip/summary/CQspMessageSummary.h"

#include <strings.h>

#include <cctype>

namespace vantro::sip {

namespace {

[[noreturn]] void Fail(const std::string& why) { throw CQspParseBuffer::Error(", Parse failed " + why); }

// Only the first letter of a class name picks the class, case-insensitively. Parse skips the rest
// of the name, so "voice-message" and "v" both give Voice.
int ClassOfLetter(char c) {
    switch (std::tolower(static_cast<unsigned char>(c))) {
    case 'v':
        return CQspMessageSummary::Voice;
    case 'f':
        return CQspMessageSummary::Fax;
    case 'p':
        return CQspMessageSummary::Pager;
    case 'm':
        return CQspMessageSummary::Multimedia;
    case 't':
        return CQspMessageSummary::Text;
    case 'n':
        return CQspMessageSummary::None;
    default:
        return -1;
    }
}

// The longest run between two line ends; checked once so no later step meets a giant line.
void CheckLines(const std::string& body) {
    // run counts the bytes since the last LF, a CR included. With kMaxLineBytes at 1024, a
    // 1025-byte line fails, while 1024 bytes followed by LF pass.
    size_t run = 0;
    for (char c : body) {
        run = (c == '\n') ? 0 : run + 1;
        if (run > CQspMessageSummary::kMaxLineBytes) Fail("line too long");
    }
}

}  // namespace

CQspMessageSummary::CQspMessageSummary(const std::string& body) : m_body(body) {
    if (m_body.size() > kMaxBodyBytes) Fail("body too large");
    CheckLines(m_body);
    CQspParseBuffer pb(m_body.data(), m_body.size());
    Parse(pb);
}

const char* CQspMessageSummary::ClassName(TMessageClass c) {
    static const char* const kNames[ClassCount] = {"voice-message",      "fax-message",  "pager-message",
                                                   "multimedia-message", "text-message", "none"};
    return c >= 0 && c < ClassCount ? kNames[c] : "";
}

void CQspMessageSummary::Parse(CQspParseBuffer& pb) {
    // The header name must match exactly, case included, while the yes/no value is compared
    // case-insensitively.
    pb.SkipChars("Messages-Waiting");
    pb.SkipWhitespace();
    pb.SkipChar(':');
    pb.SkipWhitespace();
    const char* anchor = pb.Position();
    pb.SkipNonWhitespace();
    std::string word = pb.Data(anchor);
    if (strcasecmp(word.c_str(), "yes") == 0) m_hasMessages = true;
    else if (strcasecmp(word.c_str(), "no") == 0) m_hasMessages = false;
    else Fail("Messages-Waiting is neither yes nor no");

    pb.SkipWhitespace();
    if (pb.Eof()) return;

    anchor = pb.Position();
    pb.SkipToOneOf(" \t\r\n:");
    // Message-Account is optional: any other word rewinds to anchor so that the class loop reads
    // it.
    if (strcasecmp(pb.Data(anchor).c_str(), "message-account") == 0) {
        pb.SkipWhitespace();
        pb.SkipChar(':');
        pb.SkipWhitespace();
        const char* value = pb.Position();
        pb.SkipToText("\r\n");
        m_account = pb.Data(value);
        pb.SkipChars("\r\n");
    } else {
        pb.Reset(anchor);
    }

    // Class lines run until a line starting with CR (the blank line before the extensions) or the
    // end. Each line must end in CRLF, since SkipChars requires it.
    while (!pb.Eof() && pb.Peek() != '\r') {
        int c = ClassOfLetter(pb.Peek());
        if (c < 0) Fail("unknown message class");
        auto record = std::make_unique<TClassRecord>();
        pb.SkipToOneOf(" \t\r\n:");
        pb.SkipWhitespace();
        pb.SkipChar(':');
        pb.SkipWhitespace();
        record->newCount = pb.Integer();
        pb.SkipWhitespace();
        pb.SkipChar('/');
        pb.SkipWhitespace();
        record->oldCount = pb.Integer();
        pb.SkipLinearWhitespace();
        // The urgent pair in parentheses is optional; urgentPresent records whether it was given.
        if (!pb.Eof() && pb.Peek() == '(') {
            pb.SkipChar();
            pb.SkipWhitespace();
            record->urgentNew = pb.Integer();
            pb.SkipWhitespace();
            pb.SkipChar('/');
            pb.SkipWhitespace();
            record->urgentOld = pb.Integer();
            pb.SkipWhitespace();
            pb.SkipChar(')');
            pb.SkipLinearWhitespace();
            record->urgentPresent = true;
        }
        // A class given twice fails the whole body rather than replacing the first record.
        if (m_classes[c]) Fail("message class given twice");
        m_classes[c] = std::move(record);
        pb.SkipChars("\r\n");
    }

    if (!pb.Eof() && pb.Peek() == '\r') {
        pb.SkipChars("\r\n");
        while (!pb.Eof()) {
            anchor = pb.Position();
            pb.SkipToOneOf(" \t\r\n:");
            std::string name = pb.Data(anchor);
            pb.SkipWhitespace();
            pb.SkipChar(':');
            pb.SkipWhitespace();
            const char* value = pb.Position();
            const char* end = m_body.data() + m_body.size();
            // The value runs to the CR that is not followed by a continuation line.
            for (;;) {
                pb.SkipToOneOf("\r");
                if (pb.Eof()) break;
                const char* cr = pb.Position();
                // A CRLF followed by SP or HT folds the value, so the fold bytes stay inside v.
                // The value must still end in CRLF, or SkipChars throws.
                if (end - cr >= 3 && cr[1] == '\n' && (cr[2] == ' ' || cr[2] == '\t')) {
                    pb.Reset(cr + 3);
                    continue;
                }
                break;
            }
            std::string v = pb.Data(value);
            pb.SkipChars("\r\n");
            // The cap counts distinct names: a repeated name replaces its value and never trips
            // it.
            if (m_extensions.size() >= kMaxExtensionHeaders && m_extensions.find(name) == m_extensions.end())
                Fail("too many extension headers");
            m_extensions[name] = v;
        }
    }
}

void CQspMessageSummary::GetTotals(TTotals& out) const {
    out = TTotals{};
    for (const auto& r : m_classes) {
        if (!r) continue;
        out.newCount += r->newCount;
        out.oldCount += r->oldCount;
        // urgent is a flag set to 1 when any class carried an urgent pair, not a count.
        if (r->urgentPresent) out.urgent = 1;
        out.urgentNew += r->urgentNew;
        out.urgentOld += r->urgentOld;
    }
}

std::ostream& CQspMessageSummary::Encode(std::ostream& out) const {
    out << "Messages-Waiting"
        << ": " << (m_hasMessages ? "yes" : "no") << "\r\n";
    for (int c = 0; c < ClassCount; ++c) {
        const auto& r = m_classes[c];
        if (!r) continue;
        out << ClassName(static_cast<TMessageClass>(c)) << ": " << r->newCount << "/" << r->oldCount;
        if (r->urgentPresent) out << " (" << r->urgentNew << "/" << r->urgentOld << ")";
        out << "\r\n";
    }
    if (!m_extensions.empty()) {
        out << "\r\n";
        // Extensions follow a blank line, in the map's name order rather than the order they were
        // read.
        for (const auto& [name, value] : m_extensions) out << name << ": " << value << "\r\n";
    }
    return out;
}

}  // namespace vantro::sip
