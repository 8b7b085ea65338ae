#pragma once
// CQspContact: one name-addr or bare address of a SIP message (From, To, Refer-To, Referred-By,
// one entry of Contact, Route or Record-Route): an optional display name, the URI and the
// header parameters the phone understands (q, action, expires, tag).
//
// Contract:
// - Parse reads one entry of a comma-separated header value from a shared cursor and answers
//   go on (true) or stop (false), with valid telling whether the entry is usable. An entry
//   that cannot be used is skipped (not valid, go on); one that breaks the value's syntax
//   (a bad quoted string, no "<" after a display name) ends the header (stop) and leaves the
//   contact cleared. Either way the cursor ends up at the start of the next entry.
// - In the bare form (a "sip:" URI without angle brackets) every ";" parameter belongs to the
//   entry, not to the URI, as RFC 3261 reads it: "sip:a@b;tag=1" has the tag 1.
// - q is kept within 0.0..1.0; 0.5 stands for "no q".
// - A plain value; no locking inside.
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/sip/message/CQspSIPTextStore.h"
#include "SIPClient/sip/message/CQspSIPURL.h"

class CQspContact {
public:
    enum TAction : uint32_t { eActionNone = 0, eActionProxy = 1, eActionRedirect = 2 };

    CQspContact();
    explicit CQspContact(const CQspSIPURL& url);
    CQspContact(const CQspContact& other);
    CQspContact& operator=(const CQspContact& other);
    virtual ~CQspContact();
    // Blocks come from a per-thread cache (list entries of every message).
    static void* operator new(size_t size);
    static void* operator new(size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* block, size_t size) noexcept;
    static void operator delete(void* block, const std::nothrow_t&) noexcept;

    // q 0.5, the flags and numbers to their initial values (texts and URI stay).
    void Init();
    // Empties display name, URI, expires text and tag, then Init.
    void Clear();
    void Assign(const CQspContact& other);
    bool operator==(const CQspContact& other) const;  // same written text

    // Reads one entry at *cursor (text up to end, a NUL also ending it); see the contract.
    bool Parse(const char** cursor, const char* end, bool* valid);
    // The entry as written in a header.
    CLbString GetText() const;
    void AppendText(std::string* out) const;

    void GetURL(CQspSIPURL* url) const { *url = m_url; }
    const CQspSIPURL& URL() const { return m_url; }
    CQspSIPURL& URL() { return m_url; }
    void SetURL(const CQspSIPURL& url) { m_url = url; }
    // Removes the URI's port text and its port-given flag, so the URI is written without one.
    void ClearPort();

    CLbString GetDisplayName() const;
    std::string_view DisplayNameView() const { return m_store.View(m_displayName); }
    void SetDisplayName(const CLbString& name);
    bool IsDisplayNameQuoted() const { return m_bQuotedDisplayName; }
    void SetDisplayNameQuoted(bool quoted) { m_bQuotedDisplayName = quoted; }

    CLbString GetTag() const;
    std::string_view TagView() const { return m_store.View(m_tag); }
    void SetTag(const CLbString& tag);

    double GetQ() const { return m_dQ; }
    void SetQ(double q) { m_dQ = q < 0.0 ? 0.0 : (q > 1.0 ? 1.0 : q); }

    bool HasAction() const { return m_bActionPresent; }
    TAction GetAction() const { return m_eAction; }
    void SetAction(TAction action) {
        m_bActionPresent = action != eActionNone;
        m_eAction = action;
    }

    bool HasExpires() const { return m_bExpiresPresent; }
    uint32_t GetExpires() const { return m_nExpires; }
    CLbString GetExpiresText() const;
    void SetExpires(uint32_t seconds);

    bool HasAngleBrackets() const { return m_bAngleBrackets; }
    void SetAngleBrackets(bool brackets) { m_bAngleBrackets = brackets; }

private:
    bool Stop(const char** cursor, const char* end);
    bool SetText(TQspTextSpan* field, std::string_view text);

    TQspSIPTextStore<48> m_store;  // display name, tag and expires text
    TQspTextSpan m_displayName;
    CQspSIPURL m_url;
    double m_dQ;
    bool m_bActionPresent;
    TAction m_eAction;
    bool m_bExpiresPresent;
    uint32_t m_nExpires;
    TQspTextSpan m_expiresText;
    TQspTextSpan m_tag;
    bool m_bAngleBrackets;
    bool m_bQuotedDisplayName;
};
