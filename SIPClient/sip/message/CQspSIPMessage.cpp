/*
 * Holds the method-word and reason-phrase tables with their lookups, the contact list that owns
 * its contacts, and the message members that do not parse or write: constructors, Reset, contact
 * and via access, Digest records, subscription state, body storage and class-level allocation.
 * Every constructor begins with InitFields, which marks the message invalid; the request and
 * response constructors then clear that flag, while the text constructor leaves the outcome to
 * ParseText. Digest challenges and credentials sit in vectors made on first use, with slot 0 for
 * the plain kind and slot 1 for the proxy kind, each capped at kMaxDigestRecords. Reset releases
 * every owned field and then runs InitFields again, so one message object can be parsed more than
 * once.
 */
#include "SIPClient/sip/message/CQspSIPMessage.h"

#include <cstring>
#include <new>
#include <strings.h>

#include "SIPClient/sip/message/CQspBlockCache.h"

const char kQspProductToken[] = "Dialbeck release 1105c";

namespace {

// Views of the literals: their lengths are known to the word lookup, and each stays terminated.
constexpr std::string_view kMethodWords[] = {"UNKNOWN", "REGISTER", "INVITE",   "ACK",       "OPTIONS",
                                             "CANCEL",  "BYE",      "REFER",    "SUBSCRIBE", "NOTIFY",
                                             "MESSAGE", "PING",     "PRESENCE", "INCALL"};

// One row of the phrase table; lookups scan the rows in order and return the first whose code
// matches, and no code appears twice.
struct TReason {
    uint32_t code;
    const char* phrase;
};

// Every class from 1xx to 6xx has an x99 row (199 through 699), so a code QspCanonicalStatusCode
// maps to x99 always finds a phrase.
const TReason kReasons[] = {
    {100, "Trying"},
    {180, "Ringing"},
    {181, "Call forwarding"},
    {182, "Call queued"},
    {183, "Session Progess"},
    {199, "Thank you"},
    {200, "Ok"},
    {202, "Accepted"},
    {299, "Ok"},
    {300, "Redirecting"},
    {301, "Redirecting"},
    {302, "Redirecting"},
    {303, "Redirecting"},
    {305, "Redirecting"},
    {380, "Redirecting"},
    {399, "Redirecting"},
    {400, "Bad request"},
    {401, "Unauthorized"},
    {402, "Payment required"},
    {403, "Forbidden"},
    {404, "Not found"},
    {405, "Method Not Allowed"},
    {406, "Not acceptable"},
    {407, "Authorization required"},
    {408, "Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length required"},
    {414, "Entity too large"},
    {415, "Unsupported media"},
    {420, "Bad extension"},
    {480, "Temporarily not available"},
    {481, "Call leg/transaction does not exist"},
    {482, "Loop detected"},
    {483, "Too many hops"},
    {484, "Address incomplete"},
    {485, "Ambiguous"},
    {486, "Busy"},
    {487, "Request Terminated"},
    // RFC 3261 21.4.26; the phone sends it for an offer it cannot answer.
    {488, "Not Acceptable Here"},
    // RFC 6665; the phone sends it for a subscription to an event package it does not serve.
    {489, "Bad Event"},
    // RFC 3261 21.4.27; the phone sends it for a re-INVITE that crosses its own, and retries
    // its own on it.
    {491, "Request Pending"},
    {499, "Unknown error"},
    {500, "Internal server failure"},
    {501, "Not implemented"},
    {502, "Bad gateway"},
    {503, "Service unavailable"},
    {504, "Gateway timeout"},
    {505, "Incompatible SIP versions"},
    {599, "Unknown server failure"},
    {600, "Service busy"},
    {603, "Service declined"},
    {604, "Service does not exist anywhere"},
    {606, "Service not acceptable"},
    {699, "Unknown service failure"},
};

}  // namespace

// Examples: 486 has a row and stays 486; 422 has none and becomes 422 / 100 * 100 + 99 = 499; 700
// and 0 have no row and fall outside 100-699, so both give 0.
uint32_t QspCanonicalStatusCode(uint32_t code) {
    if (*CQspSIPMessage::GetReasonPhraseText(code) != 0) return code;
    if (code >= 100 && code <= 699) return code / 100 * 100 + 99;
    return 0;
}

// A linear scan over the table; "" rather than null for a missing code, so callers may dereference
// the result, as QspCanonicalStatusCode does.
const char* CQspSIPMessage::GetReasonPhraseText(uint32_t statusCode) {
    for (const TReason& r : kReasons)
        if (r.code == statusCode) return r.phrase;
    return "";
}

CLbString CQspSIPMessage::GetReasonPhrase(uint32_t statusCode) { return CLbString(GetReasonPhraseText(statusCode)); }

const char* CQspSIPMessage::GetMethodWord(uint32_t method) {
    // The bound is the array's element count, 14, so 0 through 13 index a word and anything larger
    // gives "".
    return method < sizeof kMethodWords / sizeof kMethodWords[0] ? kMethodWords[method].data() : "";
}

CLbString CQspSIPMessage::GetMethodText(uint32_t method) { return CLbString(GetMethodWord(method)); }

// The loop starts at eRegister, so the word "UNKNOWN" in any case is never matched and ends at
// eUnknown, like any word not in the table; "invite" passes the length check (6) and the case-free
// compare and gives eInvite.
CQspSIPMessage::TMethod CQspSIPMessage::GetMethodFromWord(std::string_view word) {
    // Every CSeq and request line comes through here: the lengths are compared first.
    for (uint32_t m = eRegister; m <= eInCall; ++m)
        if (kMethodWords[m].size() == word.size() && QspEqualNoCase(kMethodWords[m], word))
            return static_cast<TMethod>(m);
    return eUnknown;
}

// ---- contact list -------------------------------------------------------------------------

CQspContactList::CQspContactList(const CQspContactList& other) : CQspContactList() { AddCopies(other); }

// The self check matters because DeleteAll would destroy the very contacts AddCopies is about to
// copy.
CQspContactList& CQspContactList::operator=(const CQspContactList& other) {
    if (this != &other) {
        DeleteAll();
        AddCopies(other);
    }
    return *this;
}

CQspContactList::~CQspContactList() { DeleteAll(); }

// A copy that the list cannot take is deleted here, so the list never holds a null pointer and
// nothing leaks.
bool CQspContactList::AddCopy(const CQspContact& contact) {
    CQspContact* copy = new (std::nothrow) CQspContact(contact);
    if (copy == nullptr) return false;
    if (AddTail(copy) == nullptr) {
        delete copy;
        return false;
    }
    return true;
}

// A contact whose copy fails is skipped and the loop goes on, so after running out of memory the
// target can hold fewer entries than other.
void CQspContactList::AddCopies(const CQspContactList& other) {
    if (&other == this) return;
    for (Node* n = other.GetHeadPosition(); n != nullptr; n = n->pNext) AddCopy(*n->value);
}

// The nodes hold raw pointers, so each contact is deleted in this loop before RemoveAll drops the
// nodes.
void CQspContactList::DeleteAll() {
    for (Node* n = GetHeadPosition(); n != nullptr; n = n->pNext) delete n->value;
    RemoveAll();
}

// ---- message ------------------------------------------------------------------------------

CQspSIPMessage::CQspSIPMessage(TMethod method, const CQspSIPURL& requestURI) : m_pBinaryBody(nullptr) {
    // InitFields leaves the message invalid; a built request clears the flag because it was not
    // refused.
    InitFields();
    m_eMethod = method;
    m_requestURI = requestURI;
    m_bInvalid = false;
}

// The phrase comes from the table, so a code without a row gets an empty phrase.
CQspSIPMessage::CQspSIPMessage(uint32_t statusCode) : m_pBinaryBody(nullptr) {
    InitFields();
    m_bRequest = false;
    m_nStatusCode = statusCode;
    m_strReasonPhrase = GetReasonPhraseText(statusCode);
    m_bInvalid = false;
}

// The constructor cannot return the parse outcome; callers read it through IsInvalid and
// GetInvalidReason.
CQspSIPMessage::CQspSIPMessage(const char* text, uint32_t length) : m_pBinaryBody(nullptr) {
    InitFields();
    ParseText(text, length);
}

// The binary body is the only raw array the message owns; every other member frees its own
// storage.
CQspSIPMessage::~CQspSIPMessage() { delete[] m_pBinaryBody; }

void CQspSIPMessage::InitFields() {
    // No-ops once the lists have their pools (a Reset keeps them).
    m_contacts.LendFirstBlock(m_contactBlock);
    m_vias.LendFirstBlock(m_viaBlock);
    // These are the initial values a refused parse leaves behind, and Reset relies on them to
    // bring a reused message back to a clean state.
    m_bRequest = true;
    m_bCompact = false;
    m_eMethod = eUnknown;
    m_nStatusCode = 0;
    m_bAcceptsSDP = true;
    m_bBodyIsSDP = m_bBodyIsSipfrag = m_bBodyIsBinary = m_bBodyIsMessageSummary = false;
    // kNoCSeq marks an absent CSeq, which HasMandatoryHeaders tests for.
    m_nCSeq = kNoCSeq;
    m_eCSeqMethod = eUnknown;
    m_bExpiresPresent = false;
    m_nExpires = 0;
    m_nMinExpires = 0;
    m_bMaxForwardsPresent = false;
    m_nMaxForwards = 0;
    m_bRetryAfterPresent = false;
    m_nRetryAfter = 0;
    m_bSubscriptionStatePresent = false;
    m_nSubscriptionExpires = 0;
    m_nSubscriptionRetryAfter = 0;
    m_nBodyLength = 0;
    // The message starts out invalid until a constructor or a successful parse clears this flag.
    m_bInvalid = true;
    m_pszInvalidReason = "";
    m_bHasFrom = m_bHasTo = m_bHasReferTo = m_bHasReferredBy = false;
    m_bContentLengthSeen = false;
    m_bReplacesSeen = false;
}

void CQspSIPMessage::Reset() {
    m_strMethodText.Empty();
    m_requestURI.Clear();
    for (int i = 0; i < 2; ++i) {
        m_pChallenge[i].reset();
        m_pCredentials[i].reset();
    }
    m_strReasonPhrase.Empty();
    m_strCallID.Empty();
    m_strCSeqMethodText.Empty();
    m_strExpiresText.Empty();
    m_strOrganization.Empty();
    m_strRetryAfterText.Empty();
    m_strSubject.Empty();
    m_strAlso.Empty();
    m_strEvent.Empty();
    m_strAllow.Empty();
    m_strRequire.Empty();
    m_strUnsupported.Empty();
    m_strWarning.Empty();
    m_replaces.Clear();
    m_strSubscriptionState.Empty();
    m_strSubscriptionExpiresText.Empty();
    m_strSubscriptionReason.Empty();
    m_strSubscriptionRetryAfterText.Empty();
    m_strTextBody.Empty();
    m_from.Clear();
    m_to.Clear();
    m_pReferTo.reset();
    m_pReferredBy.reset();
    m_routes.DeleteAll();
    m_recordRoutes.DeleteAll();
    m_contacts.DeleteAll();
    // The vias are stored by value, so emptying the list is enough, whereas the three contact
    // lists above must delete their pointers.
    m_vias.RemoveAll();
    delete[] m_pBinaryBody;
    // Nulled after the delete so that the destructor or a later SetBinaryBody does not free it a
    // second time.
    m_pBinaryBody = nullptr;
    // Runs last, so the flags and counters get their initial values only after everything they
    // describe has been released.
    InitFields();
}

bool CQspSIPMessage::HasMandatoryHeaders() const {
    // A Via is required for responses as well as requests; a missing CSeq is recognised by
    // kNoCSeq, not by zero.
    return !m_strCallID.IsEmpty() && m_nCSeq != kNoCSeq && m_bHasFrom && m_bHasTo && HasVia();
}

void CQspSIPMessage::GetFrom(CQspContact* contact) const {
    // An absent From yields a cleared contact, never whatever m_from held before.
    if (m_bHasFrom) *contact = m_from;
    else contact->Clear();
}
void CQspSIPMessage::SetFrom(const CQspContact& contact) {
    m_from = contact;
    m_bHasFrom = true;
}
void CQspSIPMessage::GetTo(CQspContact* contact) const {
    if (m_bHasTo) *contact = m_to;
    else contact->Clear();
}
void CQspSIPMessage::SetTo(const CQspContact& contact) {
    m_to = contact;
    m_bHasTo = true;
}
void CQspSIPMessage::GetReferTo(CQspContact* contact) const {
    // m_pReferTo is dereferenced only when the flag is set, and SetReferTo sets the flag only
    // after making sure the pointer exists.
    if (m_bHasReferTo) *contact = *m_pReferTo;
    else contact->Clear();
}
void CQspSIPMessage::SetReferTo(const CQspContact& contact) {
    // An existing record is reused; only the first transfer message allocates one.
    if (m_pReferTo) *m_pReferTo = contact;
    else m_pReferTo = std::make_unique<CQspContact>(contact);
    m_bHasReferTo = true;
}
void CQspSIPMessage::GetReferredBy(CQspContact* contact) const {
    if (m_bHasReferredBy) *contact = *m_pReferredBy;
    else contact->Clear();
}
void CQspSIPMessage::SetReferredBy(const CQspContact& contact) {
    if (m_pReferredBy) *m_pReferredBy = contact;
    else m_pReferredBy = std::make_unique<CQspContact>(contact);
    m_bHasReferredBy = true;
}

void CQspSIPMessage::GetFirstContactURL(CQspSIPURL* url) const {
    auto* head = m_contacts.GetHeadPosition();
    // The head is the contact with the highest q, since parsed entries are sorted; with no
    // contacts the URL is reset instead of being left unchanged.
    if (head != nullptr) *url = head->value->URL();
    else url->Reset();
}

void CQspSIPMessage::AddContact(const CQspSIPURL& url) { m_contacts.AddCopy(CQspContact(url)); }
void CQspSIPMessage::AddContact(const CQspContact& contact) { m_contacts.AddCopy(contact); }

bool CQspSIPMessage::GetContactExpires(uint32_t* seconds) const {
    uint32_t best = 0;
    for (auto* n = m_contacts.GetHeadPosition(); n != nullptr; n = n->pNext) {
        const CQspContact* c = n->value;
        // Contacts with no expires or with expires 0 are skipped; for 3600, 0 and 600 the result
        // is 600 and true, and if every value is 0 the result is 0 and false.
        if (c->HasExpires() && c->GetExpires() != 0 && (best == 0 || c->GetExpires() < best)) best = c->GetExpires();
    }
    *seconds = best;
    return best != 0;
}

void CQspSIPMessage::GetTopVia(CQspSIPURL* url) const {
    auto* head = m_vias.GetHeadPosition();
    if (head != nullptr) *url = head->value;
    else url->Reset();
}

namespace {

bool CopyChallenge(const CQspSIPMessage::TDigestChallenge* record, CLbString* realm, CLbString* domain,
                   CLbString* nonce, CLbString* opaque, bool* stalePresent, bool* stale, CLbString* algorithm,
                   CLbString* qop) {
    // False when no challenge of that kind was received; the output strings are then left
    // untouched.
    if (record == nullptr) return false;
    const CQspSIPMessage::TDigestChallenge& c = *record;
    *realm = c.realm;
    *domain = c.domain;
    *nonce = c.nonce;
    *opaque = c.opaque;
    *stalePresent = c.bStalePresent;
    *stale = c.bStale;
    *algorithm = c.algorithm;
    *qop = c.qop;
    return true;
}

void FillCredentials(CQspSIPMessage::TDigestCredentials* d, const CLbString& username, const CLbString& realm,
                     const CLbString& nonce, const CLbString& response, const CLbString& uri, const CLbString& opaque,
                     const CLbString& algorithm, const CLbString& qop, const CLbString& cnonce, const CLbString& nc) {
    d->username = username;
    d->realm = realm;
    d->nonce = nonce;
    d->response = response;
    d->uri = uri;
    d->opaque = opaque;
    d->algorithm = algorithm;
    d->qop = qop;
    d->cnonce = cnonce;
    d->nc = nc;
}

}  // namespace

bool CQspSIPMessage::GetWWWAuthenticate(CLbString* realm, CLbString* domain, CLbString* nonce, CLbString* opaque,
                                        bool* stalePresent, bool* stale, CLbString* algorithm, CLbString* qop) const {
    // Only the first challenge record (index 0) is reported here; later ones are reached through
    // GetChallenge with an index.
    return CopyChallenge(GetChallenge(false), realm, domain, nonce, opaque, stalePresent, stale, algorithm, qop);
}

bool CQspSIPMessage::GetProxyAuthenticate(CLbString* realm, CLbString* domain, CLbString* nonce, CLbString* opaque,
                                          bool* stalePresent, bool* stale, CLbString* algorithm, CLbString* qop) const {
    return CopyChallenge(GetChallenge(true), realm, domain, nonce, opaque, stalePresent, stale, algorithm, qop);
}

namespace {

// The record of `realm` in a message's list, a new one when there is none (null past the bound).
CQspSIPMessage::TDigestCredentials* RecordForRealm(
    std::unique_ptr<std::vector<CQspSIPMessage::TDigestCredentials>>* list, const CLbString& realm) {
    // The vector is created on first use, so a message that never carries credentials allocates
    // nothing.
    if (!*list) *list = std::make_unique<std::vector<CQspSIPMessage::TDigestCredentials>>();
    for (CQspSIPMessage::TDigestCredentials& d : **list)
        if (d.realm == realm) return &d;
    // Realms are compared exactly; once eight other realms are held, a ninth gets null and the
    // caller drops the credentials.
    if ((*list)->size() >= CQspSIPMessage::kMaxDigestRecords) return nullptr;
    // The returned address points into the vector, so it stays valid only until another record is
    // added.
    return &(*list)->emplace_back();
}

template <class T>
const T* RecordAt(const std::unique_ptr<std::vector<T>>& list, size_t index) {
    // Null both when the list was never made and when index is past its last record.
    return list && index < list->size() ? &(*list)[index] : nullptr;
}

template <class T>
T& FirstRecord(std::unique_ptr<std::vector<T>>* list) {
    // Makes both the list and one empty record when missing, so Edit callers always get a usable
    // reference; an existing first record is returned unchanged.
    if (!*list) *list = std::make_unique<std::vector<T>>();
    if ((*list)->empty()) (*list)->emplace_back();
    return (*list)->front();
}

}  // namespace

void CQspSIPMessage::SetAuthorization(const CLbString& username, const CLbString& realm, const CLbString& nonce,
                                      const CLbString& response, const CLbString& uri, const CLbString& opaque,
                                      const CLbString& algorithm, const CLbString& qop, const CLbString& cnonce,
                                      const CLbString& nc) {
    // Credentials for a realm already present overwrite that record instead of adding a second
    // one.
    if (TDigestCredentials* d = RecordForRealm(&m_pCredentials[0], realm))
        FillCredentials(d, username, realm, nonce, response, uri, opaque, algorithm, qop, cnonce, nc);
}

void CQspSIPMessage::SetProxyAuthorization(const CLbString& username, const CLbString& realm, const CLbString& nonce,
                                           const CLbString& response, const CLbString& uri, const CLbString& opaque,
                                           const CLbString& algorithm, const CLbString& qop, const CLbString& cnonce,
                                           const CLbString& nc) {
    if (TDigestCredentials* d = RecordForRealm(&m_pCredentials[1], realm))
        FillCredentials(d, username, realm, nonce, response, uri, opaque, algorithm, qop, cnonce, nc);
}

const CQspSIPMessage::TDigestChallenge* CQspSIPMessage::GetChallenge(bool proxy, size_t index) const {
    // proxy picks slot 1 (Proxy-Authenticate), otherwise slot 0 (WWW-Authenticate).
    return RecordAt(m_pChallenge[proxy ? 1 : 0], index);
}

size_t CQspSIPMessage::ChallengeCount(bool proxy) const {
    const auto& list = m_pChallenge[proxy ? 1 : 0];
    return list ? list->size() : 0;
}

CQspSIPMessage::TDigestChallenge& CQspSIPMessage::EditChallenge(bool proxy) {
    return FirstRecord(&m_pChallenge[proxy ? 1 : 0]);
}

// Each call appends a new record with no check on realm, so a response keeps one record per
// challenge header, in order.
CQspSIPMessage::TDigestChallenge* CQspSIPMessage::AddChallenge(bool proxy) {
    auto& list = m_pChallenge[proxy ? 1 : 0];
    if (!list) list = std::make_unique<std::vector<TDigestChallenge>>();
    if (list->size() >= kMaxDigestRecords) return nullptr;
    return &list->emplace_back();
}

const CQspSIPMessage::TDigestCredentials* CQspSIPMessage::GetCredentials(bool proxy, size_t index) const {
    return RecordAt(m_pCredentials[proxy ? 1 : 0], index);
}

size_t CQspSIPMessage::CredentialsCount(bool proxy) const {
    const auto& list = m_pCredentials[proxy ? 1 : 0];
    return list ? list->size() : 0;
}

CQspSIPMessage::TDigestCredentials& CQspSIPMessage::EditCredentials(bool proxy) {
    return FirstRecord(&m_pCredentials[proxy ? 1 : 0]);
}

void CQspSIPMessage::GetSubscriptionState(bool* present, CLbString* state, uint32_t* expires, CLbString* expiresText,
                                          CLbString* reason, uint32_t* retryAfter, CLbString* retryAfterText) const {
    *present = m_bSubscriptionStatePresent;
    *state = m_strSubscriptionState;
    *expires = m_nSubscriptionExpires;
    *expiresText = m_strSubscriptionExpiresText;
    *reason = m_strSubscriptionReason;
    *retryAfter = m_nSubscriptionRetryAfter;
    *retryAfterText = m_strSubscriptionRetryAfterText;
}

void CQspSIPMessage::SetSubscriptionState(bool present, const CLbString& state, uint32_t expires,
                                          const CLbString& expiresText, const CLbString& reason, uint32_t retryAfter,
                                          const CLbString& retryAfterText) {
    m_bSubscriptionStatePresent = present;
    m_strSubscriptionState = state;
    m_nSubscriptionExpires = expires;
    m_strSubscriptionExpiresText = expiresText;
    m_strSubscriptionReason = reason;
    m_nSubscriptionRetryAfter = retryAfter;
    m_strSubscriptionRetryAfterText = retryAfterText;
}

void CQspSIPMessage::GetBody(const char** bytes, uint32_t* length) const {
    // The binary body wins only when it also has a non-zero length; otherwise the text body is
    // reported with its byte length.
    if (m_pBinaryBody != nullptr && m_nBodyLength != 0) {
        *bytes = m_pBinaryBody;
        *length = m_nBodyLength;
    } else if (!m_strTextBody.IsEmpty()) {
        *bytes = m_strTextBody.GetUTF8();
        *length = static_cast<uint32_t>(m_strTextBody.GetLength());
    } else {
        *bytes = nullptr;
        *length = 0;
    }
}

void CQspSIPMessage::SetBinaryBody(const void* bytes, uint32_t length) {
    // The text body is cleared first, so afterwards GetBody can report only the new copy or
    // nothing at all.
    m_strTextBody.Empty();
    delete[] m_pBinaryBody;
    m_pBinaryBody = nullptr;
    m_nBodyLength = 0;
    // A null or empty input leaves the message with no body and a length of 0.
    if (bytes == nullptr || length == 0) return;
    m_pBinaryBody = new (std::nothrow) char[length];
    // When allocation fails the body stays empty and the length stays 0, so GetBody reports no
    // body.
    if (m_pBinaryBody == nullptr) return;
    std::memcpy(m_pBinaryBody, bytes, length);
    m_nBodyLength = length;
}

// Uses the global operator delete, so it matches a block obtained from the global operator new.
void QspFreeSIPMessageText(char* buffer) { ::operator delete(buffer); }

// ---- blocks -------------------------------------------------------------------------------

namespace {
// A single cache type serves every message; each block it hands out is sized to one
// CQspSIPMessage.
typedef CQspBlockCache<sizeof(CQspSIPMessage), 8> TCQspSIPMessageBlocks;
}

// The throwing and nothrow forms share the cache and differ only in the flag passed to Take.
void* CQspSIPMessage::operator new(size_t size) { return TCQspSIPMessageBlocks::Take(size, false); }
void* CQspSIPMessage::operator new(size_t size, const std::nothrow_t&) noexcept {
    return TCQspSIPMessageBlocks::Take(size, true);
}
// The sized form returns the block to the same cache it was taken from.
void CQspSIPMessage::operator delete(void* block, size_t size) noexcept { TCQspSIPMessageBlocks::Give(block, size); }
void CQspSIPMessage::operator delete(void* block, const std::nothrow_t&) noexcept { ::operator delete(block); }
