#pragma once
// CQspSIPMessage: one SIP request or response as parsed fields (the start line, every header
// the phone understands, the body), the lenient parser that fills it from a datagram and the
// writer that turns it into the exact bytes sent.
//
// Contract:
// - Parsing never throws and never reads past the given length. A message that cannot be
//   read is refused: IsInvalid() is true, every field holds its initial value and
//   GetInvalidReason() says why (the reason also goes to the error sinks when logging is on).
//   Refused: a bad start line; a NUL byte before the body; a Content-Length that is not a
//   decimal number, larger than the bytes that follow the header section, or repeated with a
//   different value; a header line, header count, list length or URI that breaks the bounds
//   below; a Replaces value that breaks its grammar; a text body holding a NUL byte.
// - Otherwise the parser is lenient: unknown headers are skipped, an unusable list entry is
//   dropped, and the first line that is not "token:" ends the header section (what follows is
//   read as the body). Missing mandatory headers do not refuse the message; callers that
//   answer requests check HasMandatoryHeaders().
// - Headers the model does not hold are never written. Write emits the fields in one fixed
//   order, full or compact names (m_bCompact), each line ended by CR LF.
// - A message belongs to one thread; it is not copyable.
#include <cstddef>
#include <cstdint>
#include <new>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Lb/LbUtils/CLbList.h"
#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/sip/message/CQspContact.h"
#include "SIPClient/sip/message/CQspReplaces.h"
#include "SIPClient/sip/message/CQspSIPURL.h"

// Owned contact pointers in order: the list deletes what it holds; a copy copies the contacts.
class CQspContactList : public CLbList<CQspContact*> {
public:
    static constexpr uint32_t kNodesPerBlock = 11;
    CQspContactList() : CLbList<CQspContact*>(kNodesPerBlock) {}
    CQspContactList(const CQspContactList& other);
    CQspContactList& operator=(const CQspContactList& other);
    ~CQspContactList();
    // Appends a copy of each of other's contacts.
    void AddCopies(const CQspContactList& other);
    // Appends a copy; false when memory runs out.
    bool AddCopy(const CQspContact& contact);
    // Deletes every contact and empties the list.
    void DeleteAll();
};

// URIs by value, in order (the vias). Three to a block: a block still comes from the heap's
// per-thread cache of small blocks, and a request that crossed a few proxies needs fewer.
class CQspSIPURLList : public CLbList<CQspSIPURL> {
public:
    static constexpr uint32_t kNodesPerBlock = 3;
    CQspSIPURLList() : CLbList<CQspSIPURL>(kNodesPerBlock) {}
};

// The brand word and version written in User-Agent and Server.
extern const char kQspProductToken[];

// Status code to the code whose phrase stands for it: a code of the phrase table is its own;
// other codes of 100-699 map to x99 of their class; anything else to 0.
uint32_t QspCanonicalStatusCode(uint32_t code);

class CQspSIPMessage {
public:
    enum TMethod : uint32_t {
        eUnknown = 0,
        eRegister = 1,
        eInvite = 2,
        eAck = 3,
        eOptions = 4,
        eCancel = 5,
        eBye = 6,
        eRefer = 7,
        eSubscribe = 8,
        eNotify = 9,
        eMessage = 10,
        ePing = 11,
        ePresence = 12,
        eInCall = 13
    };

    // Digest response parameters (Authorization, Proxy-Authorization).
    struct TDigestCredentials {
        CLbString username, realm, nonce, uri, response, algorithm, opaque, qop, cnonce, nc;
    };
    // Digest challenge parameters (WWW-Authenticate, Proxy-Authenticate).
    struct TDigestChallenge {
        CLbString realm, domain, nonce, opaque;
        bool bStalePresent = false;
        bool bStale = false;
        CLbString algorithm, qop;
    };

    // Bounds of what the parser accepts; a datagram past one is refused.
    static constexpr uint32_t kMaxMessageBytes = 65535;
    static constexpr uint32_t kMaxHeaderLineBytes = 8192;  // one header value, unfolded
    static constexpr uint32_t kMaxHeaderLines = 256;
    static constexpr uint32_t kMaxListEntries = 64;  // per Contact, Route, Record-Route and Via list
    // A longer reason phrase is kept cut to this many characters, the last three "...".
    static constexpr uint32_t kMaxReasonPhraseChars = 128;

    // A request with every other field at its initial value.
    CQspSIPMessage(TMethod method, const CQspSIPURL& requestURI);
    // A response with the table's reason phrase.
    explicit CQspSIPMessage(uint32_t statusCode);
    // Parses `length` bytes of text (a NUL after them is not needed); see IsInvalid.
    CQspSIPMessage(const char* text, uint32_t length);
    CQspSIPMessage(const CQspSIPMessage&) = delete;
    CQspSIPMessage& operator=(const CQspSIPMessage&) = delete;
    virtual ~CQspSIPMessage();
    // Blocks come from a per-thread cache (one is made and dropped per datagram).
    static void* operator new(size_t size);
    static void* operator new(size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* block, size_t size) noexcept;
    static void operator delete(void* block, const std::nothrow_t&) noexcept;

    // Initial values everywhere, invalid flag set.
    void Reset();
    // Reset, then parse; true when the message was read.
    bool Parse(const char* text, uint32_t length);
    bool IsInvalid() const { return m_bInvalid; }
    // Why the last parse refused the message; "" after a successful one.
    const char* GetInvalidReason() const { return m_pszInvalidReason; }
    // Call-ID, CSeq, From, To and (requests and responses alike) a Via are all there.
    bool HasMandatoryHeaders() const;

    // The wire text: a new block of *length bytes plus one spare NUL, released with
    // QspFreeSIPMessageText. False (nothing handed out) when memory runs out.
    bool Write(char** buffer, uint32_t* length) const;
    // The same text appended to a string (tests and logs).
    void AppendText(std::string* out) const;

    // Method words: "UNKNOWN" for 0, "" outside the table.
    static CLbString GetMethodText(uint32_t method);
    static const char* GetMethodWord(uint32_t method);
    // The method of a word, without regard to case; eUnknown when it is not in the table.
    static TMethod GetMethodFromWord(std::string_view word);
    // The table's phrase, "" for a code without a row.
    static CLbString GetReasonPhrase(uint32_t statusCode);
    static const char* GetReasonPhraseText(uint32_t statusCode);
    uint32_t GetCanonicalStatusCode() const { return QspCanonicalStatusCode(m_nStatusCode); }

    // Contacts, each copied in and out; Get of an absent one gives an empty contact.
    bool HasFrom() const { return m_bHasFrom; }
    void GetFrom(CQspContact* contact) const;
    const CQspContact& From() const { return m_from; }
    void SetFrom(const CQspContact& contact);
    bool HasTo() const { return m_bHasTo; }
    void GetTo(CQspContact* contact) const;
    const CQspContact& To() const { return m_to; }
    void SetTo(const CQspContact& contact);
    bool HasReferTo() const { return m_bHasReferTo; }
    void GetReferTo(CQspContact* contact) const;
    void SetReferTo(const CQspContact& contact);
    bool HasReferredBy() const { return m_bHasReferredBy; }
    void GetReferredBy(CQspContact* contact) const;
    void SetReferredBy(const CQspContact& contact);

    // Contact list: parsed entries are ordered by q, highest first (ties keep their order);
    // the Add calls append.
    const CQspContactList& Contacts() const { return m_contacts; }
    void GetFirstContactURL(CQspSIPURL* url) const;
    void AddContact(const CQspSIPURL& url);
    void AddContact(const CQspContact& contact);
    void ClearContacts() { m_contacts.DeleteAll(); }
    // The smallest non-zero "expires" over the contacts; true when there is one.
    bool GetContactExpires(uint32_t* seconds) const;

    void GetRecordRoutes(CQspContactList* list) const { *list = m_recordRoutes; }
    void AddRecordRoutes(const CQspContactList& list) { m_recordRoutes.AddCopies(list); }
    void GetRoutes(CQspContactList* list) const { *list = m_routes; }
    void AddRoutes(const CQspContactList& list) { m_routes.AddCopies(list); }

    // Vias, top first: the sent-by host and port as host and port, the via parameters as
    // URI parameters, the transport as the parameter "transport".
    void GetTopVia(CQspSIPURL* url) const;
    void GetVias(CQspSIPURLList* list) const { *list = m_vias; }
    const CQspSIPURLList& Vias() const { return m_vias; }
    void SetVias(const CQspSIPURLList& list) { m_vias = list; }
    void AddVia(const CQspSIPURL& url) { m_vias.AddTail(url); }
    bool HasVia() const { return !m_vias.IsEmpty(); }

    // Challenge records; false when no such challenge was seen.
    bool GetWWWAuthenticate(CLbString* realm, CLbString* domain, CLbString* nonce, CLbString* opaque,
                            bool* stalePresent, bool* stale, CLbString* algorithm, CLbString* qop) const;
    bool GetProxyAuthenticate(CLbString* realm, CLbString* domain, CLbString* nonce, CLbString* opaque,
                              bool* stalePresent, bool* stale, CLbString* algorithm, CLbString* qop) const;
    // Credentials for one realm: the record of that realm is filled, a new one for a realm the
    // message does not carry yet (none past kMaxDigestRecords).
    void SetAuthorization(const CLbString& username, const CLbString& realm, const CLbString& nonce,
                          const CLbString& response, const CLbString& uri, const CLbString& opaque,
                          const CLbString& algorithm, const CLbString& qop, const CLbString& cnonce,
                          const CLbString& nc);
    void SetProxyAuthorization(const CLbString& username, const CLbString& realm, const CLbString& nonce,
                               const CLbString& response, const CLbString& uri, const CLbString& opaque,
                               const CLbString& algorithm, const CLbString& qop, const CLbString& cnonce,
                               const CLbString& nc);
    // The records themselves, kept only when present (most messages carry none). A message
    // may hold several of a kind: a response one per challenge header (each its own record,
    // in the order received), a request one per realm it answers. Get... gives the record at
    // `index`, null past the last. Edit... makes the first record present and returns it to be
    // filled; Add... a new one, null once kMaxDigestRecords are held (the parser reads no more).
    static constexpr size_t kMaxDigestRecords = 8;
    const TDigestChallenge* GetChallenge(bool proxy, size_t index = 0) const;
    size_t ChallengeCount(bool proxy) const;
    TDigestChallenge& EditChallenge(bool proxy);
    TDigestChallenge* AddChallenge(bool proxy);
    void ClearChallenge(bool proxy) { m_pChallenge[proxy ? 1 : 0].reset(); }
    const TDigestCredentials* GetCredentials(bool proxy, size_t index = 0) const;
    size_t CredentialsCount(bool proxy) const;
    TDigestCredentials& EditCredentials(bool proxy);
    void ClearCredentials(bool proxy) { m_pCredentials[proxy ? 1 : 0].reset(); }

    void GetSubscriptionState(bool* present, CLbString* state, uint32_t* expires, CLbString* expiresText,
                              CLbString* reason, uint32_t* retryAfter, CLbString* retryAfterText) const;
    void SetSubscriptionState(bool present, const CLbString& state, uint32_t expires, const CLbString& expiresText,
                              const CLbString& reason, uint32_t retryAfter, const CLbString& retryAfterText);

    // The binary body when there is one, else the text body; null and 0 when both are empty.
    void GetBody(const char** bytes, uint32_t* length) const;
    // Clears the text body; the binary body becomes a copy; body length = length.
    void SetBinaryBody(const void* bytes, uint32_t length);

    // Plain fields, set directly by the builders and read by the transaction and dialog code.
    bool m_bRequest;  // 1 request, 0 response
    bool m_bCompact;  // the writer uses the compact header names
    TMethod m_eMethod;
    CLbString m_strMethodText;  // the method word when m_eMethod is eUnknown
    CQspSIPURL m_requestURI;
    uint32_t m_nStatusCode;
    CLbString m_strReasonPhrase;  // as received (cut to kMaxReasonPhraseChars), or from the table when built
    // The writer sends m_strReasonPhrase instead of the table's phrase (a refusal names its cause).
    bool m_bOwnReasonPhrase = false;
    bool m_bAcceptsSDP;
    bool m_bBodyIsSDP;
    bool m_bBodyIsSipfrag;
    bool m_bBodyIsBinary;
    bool m_bBodyIsMessageSummary;
    CLbString m_strCallID;
    uint32_t m_nCSeq;  // kNoCSeq when absent
    TMethod m_eCSeqMethod;
    CLbString m_strCSeqMethodText;  // the CSeq word when m_eCSeqMethod is eUnknown
    bool m_bExpiresPresent;
    uint32_t m_nExpires;
    uint32_t m_nMinExpires;  // of a 423 (RFC 3261 20.23); 0 when absent or unreadable
    CLbString m_strExpiresText;
    bool m_bMaxForwardsPresent;
    uint32_t m_nMaxForwards;
    CLbString m_strOrganization;
    bool m_bRetryAfterPresent;
    uint32_t m_nRetryAfter;
    CLbString m_strRetryAfterText;
    CLbString m_strSubject;
    CLbString m_strAlso;
    CLbString m_strEvent;
    CLbString m_strAllow;
    // Require of a received request: its option tags, the values of every Require header
    // joined with ", ". Unsupported and Warning of a response we send (never parsed).
    CLbString m_strRequire;
    CLbString m_strUnsupported;
    CLbString m_strWarning;
    CQspReplaces m_replaces;  // the Replaces value; empty when absent
    bool m_bSubscriptionStatePresent;
    CLbString m_strSubscriptionState;
    uint32_t m_nSubscriptionExpires;
    CLbString m_strSubscriptionExpiresText;
    CLbString m_strSubscriptionReason;
    uint32_t m_nSubscriptionRetryAfter;
    CLbString m_strSubscriptionRetryAfterText;
    CLbString m_strTextBody;
    uint32_t m_nBodyLength;

    static constexpr uint32_t kNoCSeq = 0xFFFFFFFFu;

private:
    void InitFields();
    bool Refuse(const char* reason);
    bool ParseText(const char* text, uint32_t length);
    bool ParseRequestLine(const char** p, const char* end);
    bool ParseStatusLine(const char** p, const char* end);
    bool ParseHeaders(const char** p, const char* end);
    bool ParseHeader(int header, std::string_view value);  // header: the parser's own numbering
    bool ParseContactList(std::string_view value, CQspContactList* list);
    bool ParseOneContact(std::string_view value, CQspContact* contact, bool* has);
    bool ParseOptionalContact(std::string_view value, std::unique_ptr<CQspContact>* contact, bool* has);
    bool ParseVia(std::string_view value);
    void ParseDigestChallenge(std::string_view value, bool proxy);
    void ParseSubscriptionState(std::string_view value);
    bool ParseReplaces(std::string_view value);
    bool ParseContentLength(std::string_view value);
    void ReadContentType(std::string_view value);
    bool ParseBody(const char* p, const char* end);
    void SortContactsByQ();

    bool m_bInvalid;
    const char* m_pszInvalidReason;
    bool m_bHasFrom, m_bHasTo, m_bHasReferTo, m_bHasReferredBy;
    CQspContact m_from, m_to;
    // Only transfers carry these: made when first needed; present whenever the flag is set.
    std::unique_ptr<CQspContact> m_pReferTo, m_pReferredBy;
    // The first blocks of the contact and via lists live in the message (lent to the lists,
    // declared before them so they outlive them): most messages hold a few of each, and then
    // need no list block from the heap.
    alignas(
        std::max_align_t) unsigned char m_contactBlock[CQspContactList::BlockBytes(CQspContactList::kNodesPerBlock)];
    alignas(std::max_align_t) unsigned char m_viaBlock[CQspSIPURLList::BlockBytes(CQspSIPURLList::kNodesPerBlock)];
    CQspContactList m_routes;
    CQspContactList m_recordRoutes;
    CQspContactList m_contacts;
    CQspSIPURLList m_vias;
    std::unique_ptr<std::vector<TDigestChallenge>> m_pChallenge[2];      // WWW-Authenticate, Proxy-Authenticate
    std::unique_ptr<std::vector<TDigestCredentials>> m_pCredentials[2];  // Authorization, Proxy-Authorization
    char* m_pBinaryBody;
    bool m_bContentLengthSeen;
    bool m_bReplacesSeen;
};

// Releases a block handed out by CQspSIPMessage::Write.
void QspFreeSIPMessageText(char* buffer);

// One Digest parameter of a header being written: nothing for an empty value; otherwise ","
// when *written (a parameter already stands in this header), else " "; then name=value,
// quoted through QspQuoteHeaderValue (value, quote); *written becomes true.
void QspAppendDigestParam(std::string* out, const char* name, const CLbString& value, bool* written, bool quote);
