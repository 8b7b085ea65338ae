#pragma once
// CQspReplaces: the value of a Replaces header (RFC 3891): the Call-ID of one dialog and the
// two tags that name its parties, read and written by the header's own grammar.
//
// Contract:
// - The Call-ID is kept byte for byte as it came: RFC 3261's `word` allows "%", "~", "(" and
//   more, and a Call-ID is compared exactly, never unescaped or read as a host name. A value
//   taken from a Refer-To URI header is unescaped once by the URI before it reaches Parse.
// - Parse refuses, with a reason, a value that breaks the grammar (an empty Call-ID, a byte
//   outside `word`, a tag that is not a token, a parameter twice); the value is then empty.
//   Missing or empty tags are not refused here: such a value simply names no dialog.
// - Unknown parameters are passed over, as RFC 3261 asks of generic parameters.
// - A plain value; no locking inside.
#include <string>
#include <string_view>

#include "Lb/LbUtils/CLbString.h"

class CQspReplaces {
public:
    CQspReplaces() = default;
    CQspReplaces(const CLbString& callId, const CLbString& toTag, const CLbString& fromTag, bool earlyOnly = false);

    // Reads "callid *(SEMI replaces-param)"; false (and empty) when the text breaks the
    // grammar, with *reason, when given, saying why.
    bool Parse(std::string_view text, const char** reason = nullptr);
    // The value as written after "Replaces: " (tags only when set).
    CLbString GetText() const;
    void AppendText(std::string* out) const;

    bool IsEmpty() const { return m_strCallID.IsEmpty(); }
    void Clear();
    bool operator==(const CQspReplaces& other) const;

    const CLbString& CallID() const { return m_strCallID; }
    const CLbString& ToTag() const { return m_strToTag; }
    const CLbString& FromTag() const { return m_strFromTag; }
    bool IsEarlyOnly() const { return m_bEarlyOnly; }

    // RFC 3261 `word`: alphanumerics and - . ! % * _ + ` ' ~ ( ) < > : \ " / [ ] ? { }
    static bool IsWordByte(unsigned char ch);

private:
    CLbString m_strCallID;
    CLbString m_strToTag;
    CLbString m_strFromTag;
    bool m_bEarlyOnly = false;
};
