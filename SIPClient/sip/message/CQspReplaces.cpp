/*
 * Reads a Replaces header value into a Call-ID, a to-tag, a from-tag and the early-only flag, and
 * writes them back in the same grammar. Parse clears first and sets the members only after the
 * whole text has passed, so any failure leaves the value empty. operator== compares all four parts
 * byte for byte, case included.
 */
#include "SIPClient/sip/message/CQspReplaces.h"

#include <cstring>

#include "SIPClient/app/text/QspSIPCharacters.h"

namespace {

// CR and LF count as space too, so white space that spans lines is skipped like any other.
bool IsSpace(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }

void SkipSpace(std::string_view text, size_t* i) {
    while (*i < text.size() && IsSpace(text[*i])) ++*i;
}

bool Fail(const char** reason, const char* why) {
    if (reason != nullptr) *reason = why;
    return false;
}

// A generic parameter's value: a token, a host (an IPv6 reference included) or a quoted
// string. Returns the position after it, or npos when it is none of them.
size_t SkipGenericValue(std::string_view text, size_t i) {
    // Inside quotes a backslash takes whatever byte follows it; a quote left open to the end gives
    // npos.
    if (i < text.size() && text[i] == '"') {
        for (++i; i < text.size(); ++i) {
            if (text[i] == '\\') {
                if (++i >= text.size()) return std::string_view::npos;
            } else if (text[i] == '"') {
                return i + 1;
            } else if (!QspIsQuotedTextCharByte(static_cast<uint8_t>(text[i]))) {
                return std::string_view::npos;
            }
        }
        return std::string_view::npos;
    }
    const size_t start = i;
    while (i < text.size()) {
        const auto ch = static_cast<uint8_t>(text[i]);
        // Unquoted, token bytes plus '[', ']' and ':' are taken, so an IPv6 reference such as
        // [::1] reads as one value; an empty run gives npos.
        if (!QspIsTokenCharByte(ch) && ch != '[' && ch != ']' && ch != ':') break;
        ++i;
    }
    return i > start ? i : std::string_view::npos;
}

}  // namespace

CQspReplaces::CQspReplaces(const CLbString& callId, const CLbString& toTag, const CLbString& fromTag, bool earlyOnly)
    : m_strCallID(callId), m_strToTag(toTag), m_strFromTag(fromTag), m_bEarlyOnly(earlyOnly) {}

bool CQspReplaces::IsWordByte(unsigned char ch) {
    // The ch != 0 test is needed because strchr also finds the terminating NUL, which would
    // otherwise make byte 0 a word byte.
    return QspIsAlphaNumericByte(ch) || (ch != 0 && std::strchr("-.!%*_+`'~()<>:\\\"/[]?{}", ch) != nullptr);
}

void CQspReplaces::Clear() {
    m_strCallID.Empty();
    m_strToTag.Empty();
    m_strFromTag.Empty();
    m_bEarlyOnly = false;
}

bool CQspReplaces::operator==(const CQspReplaces& other) const {
    return std::string_view(m_strCallID.GetUTF8()) == other.m_strCallID.GetUTF8() &&
           std::string_view(m_strToTag.GetUTF8()) == other.m_strToTag.GetUTF8() &&
           std::string_view(m_strFromTag.GetUTF8()) == other.m_strFromTag.GetUTF8() &&
           m_bEarlyOnly == other.m_bEarlyOnly;
}

bool CQspReplaces::Parse(std::string_view text, const char** reason) {
    Clear();
    size_t i = 0;
    SkipSpace(text, &i);
    // callid = word [ "@" word ]
    const size_t start = i;
    bool at = false;
    size_t wordStart = i;
    // The Call-ID runs to the first ';' or white space. Only one '@' is allowed, and it must
    // follow a non-empty word: "a@b" passes, "@b" and "a@@b" fail at the '@', and "a@" fails on
    // the check after the loop.
    for (; i < text.size() && text[i] != ';' && !IsSpace(text[i]); ++i) {
        const auto ch = static_cast<unsigned char>(text[i]);
        if (ch == '@') {
            if (at || i == wordStart) return Fail(reason, "Replaces Call-ID with an empty word or a second @");
            at = true;
            wordStart = i + 1;
        } else if (!IsWordByte(ch)) {
            return Fail(reason, "Replaces Call-ID holds a byte a Call-ID may not");
        }
    }
    // An empty Call-ID also leaves i at wordStart, so this check comes first to give the clearer
    // reason.
    if (i == start) return Fail(reason, "Replaces without a Call-ID");
    if (i == wordStart) return Fail(reason, "Replaces Call-ID with an empty word or a second @");
    const std::string_view callId = text.substr(start, i - start);

    CLbString toTag, fromTag;
    bool haveTo = false, haveFrom = false, early = false;
    for (;;) {
        SkipSpace(text, &i);
        if (i >= text.size()) break;
        // Anything left after a value that is not ';' fails here: "to-tag=a/b" reads the tag "a"
        // and then fails on '/'.
        if (text[i] != ';') return Fail(reason, "Replaces parameters not separated by ;");
        ++i;
        SkipSpace(text, &i);
        const size_t nameStart = i;
        while (i < text.size() && QspIsTokenCharByte(static_cast<uint8_t>(text[i]))) ++i;
        const std::string_view name = text.substr(nameStart, i - nameStart);
        if (name.empty()) return Fail(reason, "Replaces parameter without a name");
        SkipSpace(text, &i);
        std::string_view value;
        bool hasValue = false;
        if (i < text.size() && text[i] == '=') {
            ++i;
            SkipSpace(text, &i);
            const size_t valueStart = i;
            // Tags take only token bytes and may be empty; other parameters take a generic value,
            // which must not be empty.
            const bool tag = QspEqualNoCase(name, "to-tag") || QspEqualNoCase(name, "from-tag");
            if (tag) {
                while (i < text.size() && QspIsTokenCharByte(static_cast<uint8_t>(text[i]))) ++i;
            } else {
                i = SkipGenericValue(text, i);
                if (i == std::string_view::npos) return Fail(reason, "Replaces parameter with a bad value");
            }
            value = text.substr(valueStart, i - valueStart);
            hasValue = true;
        }
        // Names match ignoring case, so To-Tag is taken. A tag without '=' counts as given, with
        // an empty value, and a second one of either tag fails.
        if (QspEqualNoCase(name, "to-tag") || QspEqualNoCase(name, "from-tag")) {
            // An empty tag names no dialog, like a missing one: the call is refused 481.
            bool& seen = QspEqualNoCase(name, "to-tag") ? haveTo : haveFrom;
            if (seen) return Fail(reason, "Replaces tag given twice");
            seen = true;
            (QspEqualNoCase(name, "to-tag") ? toTag : fromTag) = CLbString(std::string(value).c_str());
        } else if (QspEqualNoCase(name, "early-only")) {
            // A repeated early-only is accepted; any other parameter name is passed over.
            if (hasValue) return Fail(reason, "Replaces early-only with a value");
            early = true;
        }
    }
    m_strCallID = CLbString(std::string(callId).c_str());
    m_strToTag = toTag;
    m_strFromTag = fromTag;
    m_bEarlyOnly = early;
    return true;
}

// Tags are written as stored, unquoted, and only when non-empty, so an empty tag that Parse
// accepted is not written back.
void CQspReplaces::AppendText(std::string* out) const {
    out->append(m_strCallID.GetUTF8());
    if (!m_strToTag.IsEmpty()) {
        out->append(";to-tag=");
        out->append(m_strToTag.GetUTF8());
    }
    if (!m_strFromTag.IsEmpty()) {
        out->append(";from-tag=");
        out->append(m_strFromTag.GetUTF8());
    }
    if (m_bEarlyOnly) out->append(";early-only");
}

CLbString CQspReplaces::GetText() const {
    std::string text;
    AppendText(&text);
    return CLbString(text.c_str());
}
