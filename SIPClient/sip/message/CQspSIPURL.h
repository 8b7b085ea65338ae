#pragma once
// CQspSIPURL: a parsed "sip:" URI (user, password, host, port, URI parameters and URI
// headers), its formatted text with %-escaping, and its resolution to an IPv4 address.
//
// Contract:
// - Only the "sip:" scheme (exactly those four bytes) is understood. Parse stops at the first
//   byte that does not belong to the URI and returns that position, so a caller can read on
//   (a header's parameters, the " SIP/2.0" of a request line). A failed parse leaves an empty
//   URI (no host) with the defaults and returns the start of the text.
// - After default construction, a successful parse or a failed one, the port text is "5060"
//   unless a port was given, and the parameter "ttl" is "1" unless given; that "ttl" = "1"
//   is never written out, nor is the port "5060" unless it was given.
// - User, password, parameter values and header names and values are held unescaped and
//   escaped again by GetURL. Parameter and header names compare without regard to case and
//   keep their insertion order.
// - A URI holds at most kMaxParameters parameters, kMaxHeaders headers and 65535 bytes of
//   text; a text that needs more fails to parse. Setters that would pass a bound do nothing.
// - A plain value: copy freely; no locking inside.
#include <cstdint>
#include <string>
#include <string_view>

#include "Lb/LbNet/CLbIpAddress.h"
#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/sip/message/CQspSIPTextStore.h"
#include "SIPClient/sip/message/IQspSIPResolver.h"
#include "SIPClient/app/text/QspSIPCharacters.h"

class CQspSIPURL {
public:
    static constexpr uint32_t kMaxParameters = 32;
    static constexpr uint32_t kMaxHeaders = 16;
    // Every constructor sets each member that is read (stores and vectors read only what they
    // hold): a list node of URIs needs no clearing first.
    static constexpr bool kLbListSetsAllMembers = true;

    CQspSIPURL();
    // Parses the text without applying defaults first: an empty text or one without "sip:"
    // leaves even the port text empty.
    explicit CQspSIPURL(const CLbString& text);
    CQspSIPURL(const CQspSIPURL& other);
    virtual ~CQspSIPURL();

    CQspSIPURL& operator=(const CQspSIPURL& other);
    CQspSIPURL& operator=(const CLbString& text);
    bool operator==(const CQspSIPURL& other) const;  // same formatted text
    void Assign(const CQspSIPURL& other);

    // Parses NUL-terminated text. Returns where parsing stopped, or `text` on failure.
    const char* Parse(const char* text);
    // Parses [text, end): the end counts as a NUL. Returns where parsing stopped, or `text`.
    const char* Parse(const char* text, const char* end);
    // The same for text that stands where "sip:" would end, then (when the parse succeeded)
    // SetParameterText("transport", transport): a Via's sent-by and parameters, read in one go.
    const char* ParseAfterScheme(const char* text, const char* end, std::string_view transport);

    // The formatted text; empty for an empty URI.
    CLbString GetURL() const;
    // Appends the formatted text.
    void AppendURL(std::string* out) const;

    // Parts by number (TQspSIPURLPart): 0-3 the texts, 4-9 the named parameters (empty
    // when absent), 10 all parameters and 11 all headers as written.
    CLbString GetPart(int part) const;
    // 0-3 store the text unchanged; 4-9 set the named parameter (empty removes it); 10, 11
    // and other numbers do nothing.
    void SetPart(int part, const CLbString& text);
    void ClearPart(int part) { SetPart(part, CLbString()); }

    CLbString GetParameter(const CLbString& name) const;
    // True when the parameter exists with a non-empty value, or exists at all when
    // acceptEmpty is true.
    bool HasParameter(const CLbString& name, bool acceptEmpty = false) const;
    // An empty name does nothing; an empty value removes the parameter unless keepEmpty;
    // an existing parameter keeps its place.
    void SetParameter(const CLbString& name, const CLbString& value, bool keepEmpty = false);
    // The same for texts that are not strings yet (no empty-value removal).
    void SetParameterText(std::string_view name, std::string_view value);
    void ClearParameters();
    uint32_t GetParameterCount() const { return m_params.size(); }
    // The i-th parameter in order (i < GetParameterCount()).
    std::string_view GetParameterName(uint32_t i) const { return m_store.View(m_params[i].name); }
    std::string_view GetParameterValue(uint32_t i) const { return m_store.View(m_params[i].value); }

    CLbString GetHeader(const CLbString& name) const;
    // Replaces or appends; an empty value is stored.
    void SetHeader(const CLbString& name, const CLbString& value);
    void ClearHeaders();
    uint32_t GetHeaderCount() const { return m_headers.size(); }

    // Views of the four texts (valid until the URI changes).
    std::string_view UserView() const { return m_store.View(m_user); }
    std::string_view PasswordView() const { return m_store.View(m_password); }
    std::string_view HostView() const { return m_store.View(m_host); }
    std::string_view PortView() const { return m_store.View(m_port); }
    // The parameter's value, or an empty view when absent.
    std::string_view ParameterView(std::string_view name) const;
    bool IsPortGiven() const { return m_bPortGiven; }
    void SetPortGiven(bool given) { m_bPortGiven = given; }

    // True when the last parse failed because the text broke a bound (rather than its syntax).
    bool IsOverLimit() const { return m_bOverLimit; }

    bool IsEmpty() const { return m_host.nLength == 0; }
    // Empties texts, parameters and headers; no defaults; the port-given flag stays.
    void Clear();
    // Clear, then SetDefaults.
    void Reset();
    // Port text "5060" when empty; "ttl" = "1" when it has no value.
    void SetDefaults();

    // The address to send to: SRV for "_sip._udp." and the "maddr" parameter (else the host)
    // when the URI names no port of its own, else an address look-up with that port.
    // An explicit port (given in the text, or set to something other than "5060") skips SRV.
    // 0.0.0.0 with port 0 when nothing resolves. Blocks for the DNS queries.
    CLbIpAddress ResolveAddress(const CLbIpAddressList& dnsServers,
                                IQspSIPResolver& resolver = QspGetSystemSIPResolver()) const;
    // The address of a URI whose host is an IPv4 literal, with its port (5060 when none),
    // asking no DNS; 0.0.0.0 with port 0 for a name or a port that is not 1-65535.
    CLbIpAddress LiteralAddress() const;

private:
    struct TPair {
        CQspSIPTextStore::TSpan name;
        CQspSIPTextStore::TSpan value;
    };
    // Room for a Via's usual parameters (branch, rport, received, transport, the default ttl).
    typedef TQspInlineVec<TPair, 6> TPairs;

    // Everything after the scheme; null (and an empty URI with the defaults) on failure.
    // `transport`, when not empty, is then set as the parameter "transport".
    const char* ParseRest(const char* p, const char* end, std::string_view transport = std::string_view());
    // The same for the usual text (no escapes, password, URI headers, repeated or "ttl"
    // parameters) with one copy into the store; null, with nothing changed, for any other.
    const char* ParsePlainRest(const char* p, const char* end, std::string_view transport);
    const char* ParseRestByParts(const char* p, const char* end);
    int FindIn(const TPairs& pairs, std::string_view name) const;
    bool Put(TPairs* pairs, uint32_t limit, std::string_view name, std::string_view value);
    bool PutSpans(TPairs* pairs, uint32_t limit, CQspSIPTextStore::TSpan name, CQspSIPTextStore::TSpan value);
    bool SetText(CQspSIPTextStore::TSpan* field, std::string_view text);
    void CompactIfWasteful();
    void AppendParameters(std::string* out) const;
    void AppendHeaders(std::string* out) const;

    CQspSIPTextStore m_store;
    CQspSIPTextStore::TSpan m_user;
    CQspSIPTextStore::TSpan m_password;
    CQspSIPTextStore::TSpan m_host;
    CQspSIPTextStore::TSpan m_port;
    bool m_bPortGiven;
    bool m_bOverLimit;
    TPairs m_params;
    TPairs m_headers;
};

// Texts for part numbers 4-9 ("transport", "user", "method", "ttl", "tag", "maddr").
const char* QspSIPURLParameterName(int part);
