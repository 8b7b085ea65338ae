#pragma once
// One SIP transaction: a request the phone sends (client) or one it received (server).
// Everything outside the transaction (the clock, GUIDs for branches, the wire, the
// dialog's destinations and outcome reports) comes through IQspSIPTransactionHost, so the
// whole retransmission schedule can be stepped in tests without sleeping.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "SIPClient/sip/auth/QspDigest.h"
#include "SIPClient/sip/message/CQspContact.h"
#include "SIPClient/sip/message/CQspSIPMessage.h"
#include "SIPClient/sip/message/CQspSIPURL.h"
#include "Lb/LbNet/CLbIpAddress.h"
#include "Lb/LbUtils/LbTypes.h"
#include "Lb/LbUtils/CLbString.h"

// Timing settings, milliseconds (the built-in INI values as defaults), named after the
// RFC 3261 (17) timers they drive.
struct TQspSIPTimings {
    // T1: the first interval of Timers A and E (requests) and G (a final answer to an INVITE).
    uint64_t nT1 = 1500;
    // Timers B and F (an unanswered request gives up) and H (no ACK came), from the last send.
    uint64_t nTimerB = 9000;
    // Timer F of a hang-up (BYE, CANCEL): shorter, so a line frees soon.
    uint64_t nByeTimerF = 4000;
    // A non-INVITE request in Proceeding gives up this long after its last send.
    uint64_t nProvisionalTimeOut = 40000;
    // A non-INVITE request in Proceeding is sent again only this long after the last 1xx.
    uint64_t nWaitAfterProvisional = 10000;
    // T2: Timers E and G stop doubling here; a client INVITE (Timer A) never does.
    uint64_t nT2 = 4000;
    // While the phone stops: the time (on the transactions' clock) at which every request of
    // ours still without a final answer gives up, 0 before the stop; the exit waits for no
    // silent peer. Meanwhile a request is sent again at least this often, so a lost one is
    // resent inside that bound.
    uint64_t nStopDeadline = 0;
    uint64_t nStopResend = 500;
};

class CQspSIPRequest;

// The answer a received request gets, as the dialog's answer rules chose it.
struct TQspSIPAnswer {
    uint32_t nStatus = 0;
    bool bUpdate = false;      // the dialog hears of it: its handlers act on the request
    bool bTrying = false;      // a 100 goes first
    CLbString strUnsupported;  // a 420's Unsupported: the Require tags the phone lacks
};

class IQspSIPTransactionHost {
public:
    virtual ~IQspSIPTransactionHost() = default;
    virtual const TQspSIPTimings& Timings() const = 0;
    virtual GUID NewGuid() = 0;
    // Hands a built message to the transport.
    virtual void Send(const CQspSIPRequest& request, const CQspSIPMessage& message) = 0;
    // Outcome report: every provisional answer of a client transaction as it arrives, the
    // final status (408 on time-out), and what a received request asks.
    virtual void Update(CQspSIPRequest& request) = 0;
    // An unanswered request timed out: true when another destination is left to try
    // (the request is then sent there at once), false when the request ends with 408.
    virtual bool MoveToNextDestination(const CQspSIPRequest& request) = 0;
    // Dialog facts the transaction reads.
    virtual CLbString CallID() const = 0;
    virtual bool IsClosing() const = 0;
    virtual uint64_t& ClosingClock() = 0;
    virtual CQspSIPURL LocalVia() const = 0;
    // Server side: whether an account takes the request (its answers carry our Contact).
    virtual bool HasAccount() const { return true; }
    // Server side: the answer a new received request gets. The transaction has stored the
    // request's facts (body, Contact, Refer-To) before it asks; it sends what it is told.
    virtual TQspSIPAnswer ChooseAnswer(const CQspSIPRequest& request, const CQspSIPMessage& message) = 0;
    // Digest: the account's per-nonce counter and login; QueueRetry asks the dialog to send
    // the request again as a new transaction (next CSeq) carrying the request's challenge.
    virtual CQspDigestNonceCounter* NonceCounter() = 0;
    virtual bool GetLogin(CLbString* /*username*/, CLbString* /*password*/) const { return false; }
    virtual void QueueRetry(const CQspSIPRequest& /*failed*/) {}
    // A 2xx to our INVITE of a dialog the transaction does not keep: it came after another
    // final answer (the time-out's 408 among them) or from another fork than the 2xx taken.
    // The far end's call is up all the same: the host acknowledges it and ends it with BYE
    // (RFC 3261 13.2.2.4), for each time the 2xx is repeated.
    // Server side: the answer to a CANCEL that matched this request once it had its final answer
    // (or a request a CANCEL does not end): the dialog's INVITE usage says; 200 for a host
    // without one (RFC 3261 9.2).
    virtual uint32_t LateCancelStatus(const CQspSIPRequest& /*request*/) { return 200; }
    virtual void OnStrayAnswer(const CQspSIPRequest& /*invite*/, const CQspSIPMessage& /*answer*/,
                               const CLbIpAddress& /*source*/, uint64_t /*now*/) {}

    // Message building. The account's own URI for Contact and Referred-By (the Via URI
    // without its "rport" unless the host says otherwise).
    virtual CQspSIPURL LocalContact() const {
        CQspSIPURL contact = LocalVia();
        contact.SetParameter("rport", CLbString());
        return contact;
    }
    // The SDP of our INVITE (an offer) or of a 2xx to a received INVITE (the answer to its offer,
    // which is the request's body, or our offer when it had none). Empty: no body.
    virtual CLbString MakeSDP(const CQspSIPRequest& /*request*/) { return CLbString(); }
    // A received INVITE's final answer got its first ACK (`ack`, its body as it came), or its
    // repeats gave up without one (Timer H; `ack` null).
    virtual void OnAcknowledged(CQspSIPRequest& /*invite*/, const CQspSIPMessage* /*ack*/) {}
    // Seconds a REGISTER asks for; 0 removes the binding.
    virtual uint32_t RegistrationExpires() const { return 3600; }
    // Compact header names ("settings:UseCompactSIPMessages").
    virtual bool UseCompactForm() const { return false; }
};

// What a client request carries besides its method and parties, from the order that asked
// for it.
struct TQspSIPRequestContent {
    CQspReplaces replaces;                                            // INVITE: the call it takes over
    CQspSIPURL referredBy;                                            // INVITE of a transfer: the referrer
    CQspSIPURL also;                                                  // BYE: its Also
    CQspSIPURL referTo;                                               // REFER: whom the peer is to call
    CLbString strEvent, strSubscriptionState, strSubscriptionReason;  // SUBSCRIBE, NOTIFY
    CLbString strBody;                                                // NOTIFY or MESSAGE
};

class CQspSIPRequest {
public:
    // Which side of the transaction this is; a client INVITE turned into its CANCEL keeps
    // the INVITE's record and sends the CANCEL from it.
    enum TRole : int32_t { eClient = 1, eClientCancelling = 3, eServer = 4 };
    // The RFC 3261 (17.1, 17.2) state, moved on the machines' own events. A transaction is
    // never removed on its own (no Timers D, I, J, K): it stays Completed (or Confirmed)
    // until its dialog clears it. It ends in Terminated only where RFC 3261 goes there
    // without a Completed wait: a client INVITE's 2xx (whose ACK, a transaction of its own,
    // is still sent from here for every 2xx that comes), Timers B, F and H, and our own
    // give-up limits for a request.
    enum TState : int32_t { eCalling, eTrying, eProceeding, eCompleted, eConfirmed, eTerminated };
    // Call-information kinds the transaction itself looks at.
    static constexpr int32_t kKindRegister = 1;
    static constexpr int32_t kKindInvite = 2;
    static constexpr int32_t kKindHangUp = 8;
    // A 1xx to a closing dialog is given up on after this long.
    static constexpr uint64_t kClosingLimitMs = 5000;
    // Methods a 405, an OPTIONS answer and a 2xx to an INVITE list.
    static const char kAllow[];

    explicit CQspSIPRequest(IQspSIPTransactionHost* host);
    CQspSIPRequest(const CQspSIPRequest&) = delete;
    CQspSIPRequest& operator=(const CQspSIPRequest&) = delete;

    void Init();
    void Clear();

    bool IsActive() const { return m_eRole >= eClient && m_eRole <= eClientCancelling; }
    bool IsServerTransaction() const { return m_eRole == eServer; }
    TState State() const { return m_eState; }
    bool HasFinalResponse() const { return m_nStatus != 0 && m_nStatus >= 200; }
    bool WasSent() const { return m_nLastSend != 0; }

    void OnMessage(const CQspSIPMessage& message, const CLbIpAddress& source, uint64_t now);
    void OnResponse(const CQspSIPMessage& message, const CLbIpAddress& source, uint64_t now);
    void OnTimer(uint64_t now);

    void OnRequest(const CQspSIPMessage& message, const CLbIpAddress& source, uint64_t now);
    void SendRequest(uint64_t now);
    void SendResponse(uint64_t now);
    // Makes this a server transaction for a received request: method, CSeq and Vias.
    void InitServer(const CQspSIPMessage& request);
    void StampSend(uint64_t now);
    // Timer A, E or G: the interval since the last send has run out. Every timer fires at its
    // due time itself (a step that lands on it), not a step later; where a resend and a
    // time-out fall due together, the time-out is checked first and wins.
    bool IsRetransmitDue(uint64_t now) const;
    // Timer B, F (the hang-up's own, when `hangUp`) or H fired.
    bool IsTimeoutTimerFired(uint64_t now, bool hangUp) const;
    // From a schedule's first send, when a request resent on the uncapped schedule has given up
    // on `timeOut`: the send after which the doubled interval outgrows it, plus `timeOut`.
    static uint64_t UncappedDeadlineMs(const TQspSIPTimings& timings, uint64_t timeOut);
    // Our request, still without a final answer, ends as timed out (408) now: the dialog gives
    // up on an answer it no longer waits for.
    void GiveUp(uint64_t now) {
        if (IsActive() && !HasFinalResponse()) EndWithTimeOut(now);
    }
    bool IsProceedingTimedOut(uint64_t now) const;
    void ClearTimers() {
        m_nLastSend = 0;
        m_nInterval = 0;
        m_nFirstSend = 0;
    }
    // The message SendRequest would send now (an ACK once a final answer is held, a CANCEL
    // while cancelling), and a response of this server transaction; built, not sent.
    std::unique_ptr<CQspSIPMessage> MakeRequest() const;
    std::unique_ptr<CQspSIPMessage> MakeResponse(uint32_t status, CQspSIPMessage::TMethod method,
                                                 const CQspSIPURLList& vias) const;

    // Client side. A request being prepared: its CSeq, method, call-information kind and
    // Request-URI; the state starts over as the method's machine says.
    void Prepare(uint32_t cseq, CQspSIPMessage::TMethod method, int32_t kind, const CQspSIPURL& target);
    // The retry of a challenged request that opens a dialog, or a REGISTER (a new transaction,
    // `cseq` the next of the dialog): the same request to the same parties (the refusal's tag
    // dropped) and route, carrying the failed one's challenge.
    void PrepareRetry(const CQspSIPRequest& failed, uint32_t cseq);
    // What the request carries besides its method and parties, as its order says.
    void SetContent(const TQspSIPRequestContent& content);
    void SetRouteSet(const CQspContactList& routeSet) { m_routeSet = routeSet; }
    // The challenge a refused request accepted, with its authentication state, for its resend.
    void TakeAuthentication(const CQspSIPRequest& failed) { m_auth = failed.m_auth; }
    // A challenge the request answers from its first send on.
    void AcceptChallenge(const TQspDigestChallenge& challenge) { m_auth.Accept(challenge); }
    // Turns a waiting INVITE into its CANCEL (hang-up while it rings): the CANCEL runs on the
    // hang-up's time-out.
    void Cancel() {
        m_eRole = eClientCancelling;
        m_nKind = kKindHangUp;
    }
    bool IsCancelling() const { return m_eRole == eClientCancelling; }

    // Server side. The answer the phone gives the received request (the user answered, or a
    // handler refused it), with its standard reason; sent on the next timer step once the
    // timers are cleared.
    void SetAnswer(uint32_t status);
    // The Contact of our 3xx.
    void SetRedirectContact(const CQspSIPURL& contact) { m_redirectContact = contact; }
    // The request is turned away whatever it asks: 486 (an INVITE crossing ours) or 481 (not
    // this dialog's tags).
    void RejectBusy() { m_bRejectBusy = true; }
    void RejectUnmatched() { m_bRejectUnmatched = true; }
    bool IsRejectedBusy() const { return m_bRejectBusy; }
    bool IsRejectedUnmatched() const { return m_bRejectUnmatched; }
    bool IsRejected() const { return m_bRejectBusy || m_bRejectUnmatched; }
    // A received INVITE's final answer got its ACK, or its repeats gave up (Timer H).
    bool IsAcknowledged() const;

    // Both sides: the parties (a sent request has To = remote, From = local; a received one
    // the reverse).
    void SetParties(const CQspContact& local, const CQspContact& remote) {
        m_local = local;
        m_remote = remote;
    }
    const CQspContact& Local() const { return m_local; }
    const CQspContact& Remote() const { return m_remote; }

    uint32_t CSeq() const { return m_nCSeq; }
    CQspSIPMessage::TMethod Method() const { return m_eMethod; }
    int32_t Kind() const { return m_nKind; }  // call-information kind that started the transaction
    const CQspSIPURL& Target() const { return m_target; }
    // The status received (client; 408 on time-out) or to answer (server), 0 for none.
    uint32_t Status() const { return m_nStatus; }
    const CLbString& Reason() const { return m_strReason; }
    // Where the last message came from, and its body.
    const CLbIpAddress& Source() const { return m_source; }
    const CLbString& Body() const { return m_strBody; }
    // The To tag of the last answer to our request: the (early) dialog it came from.
    const std::string& AnswerTag() const { return m_answerTag; }
    bool BodyIsMessageSummary() const { return m_bBodyIsMessageSummary; }
    // Our request's branch, or the received request's own.
    const CLbString& Branch1() const { return m_strBranch1; }
    const CQspDigestAuthenticator& Authenticator() const { return m_auth; }

    // What the peer's answers or requests left behind (see the members).
    const CQspContactList& RouteSet() const { return m_routeSet; }
    const CQspSIPURL& RemoteContact() const { return m_remoteContact; }
    const CQspSIPURL& RedirectContact() const { return m_redirectContact; }
    uint32_t GrantedExpires() const { return m_nGrantedExpires; }
    bool NoTimeGranted() const { return m_bNoTimeGranted; }
    uint32_t MinExpires() const { return m_nMinExpires; }
    const CQspSIPURL& ReferTo() const { return m_referTo; }
    const CQspReplaces& ReplacesTarget() const { return m_replacesTarget; }
    const std::vector<uint8_t>& MessageBody() const { return m_messageBody; }
    const CQspSIPURL& RequestURI() const { return m_requestURI; }

    // Our second branch: an ACK to a 2xx is a transaction of its own.
    const CLbString& Branch2() const { return m_strBranch2; }
    // Of the received request, copied into responses.
    const CQspSIPURLList& Vias() const { return m_vias; }
    // When this transaction last sent (0: not since its timers were cleared).
    uint64_t LastSend() const { return m_nLastSend; }

private:
    CQspSIPMessage::TMethod MethodToSend() const;
    bool IsCapped() const;
    // A 2xx to our INVITE that is not of the dialog this transaction took (see OnStrayAnswer).
    bool IsStrayAnswer(const CQspSIPMessage& message) const;
    uint64_t CurrentInterval() const;
    // The send after which the doubled (uncapped) interval outgrows `timeOut`, plus `timeOut`,
    // has passed: a time-out that capped resends cannot put off.
    bool IsUncappedDeadlinePassed(uint64_t now, uint64_t timeOut) const;
    void EndWithTimeOut(uint64_t now);
    // The stop's bound on a request of ours; true when it ended the request.
    bool OnStopTimer(uint64_t now);
    void Resend(uint64_t now);
    void OnCancellingTimer(uint64_t now, bool proceeding);
    void OnServerTimer(uint64_t now);
    void TakeReferTo(const CQspSIPMessage& message);
    void TakeDialogFacts(const CQspSIPMessage& message);
    void Answer(uint32_t status, bool update, uint64_t now);
    void SendOneResponse(uint32_t status, CQspSIPMessage::TMethod method, const CQspSIPURLList& vias);

    // The state a new transaction starts in, once its role and method are known.
    TState InitialState() const;
    // Sets the status and moves the state as the status's class says (1xx, 2xx, 3xx-6xx).
    void TakeStatus(uint32_t status);

    uint32_t m_nCSeq = 0;
    TRole m_eRole = eClient;
    CQspSIPMessage::TMethod m_eMethod = CQspSIPMessage::eInvite;
    uint32_t m_nStatus = 0;
    CQspContact m_remote, m_local;
    CQspSIPURL m_target;
    CLbIpAddress m_source;
    CLbString m_strBody;
    std::string m_answerTag;
    int32_t m_nKind = 0;  // call-information kind that started the transaction
    CLbString m_strReason;
    CLbString m_strBranch1;  // our request's, or the received request's own
    bool m_bRejectBusy = false;
    bool m_bRejectUnmatched = false;
    CQspDigestAuthenticator m_auth;  // challenge carried from the failed attempt, if any

    // Record-Route entries: of the received request (server, copied into responses, in
    // order), or of a 2xx/3xx (client, reversed into the route set, RFC 3261 12.1.2); the
    // Route headers of requests sent.
    CQspContactList m_routeSet;
    CQspSIPURL m_remoteContact;          // first Contact of the last message (the peer's target)
    CQspSIPURL m_redirectContact;        // client: the 3xx's Contact; server: the Contact of our 3xx
    uint32_t m_nGrantedExpires = 0;      // seconds a 2xx to REGISTER grants; 0 when absent
    bool m_bNoTimeGranted = false;       // ... or 0 it states: the registrar kept no binding
    uint32_t m_nMinExpires = 0;          // Min-Expires of the final answer (a 423); 0 when absent
    CQspSIPURL m_referTo;                // received REFER: the reduced Refer-To; sent: the target
    CQspReplaces m_replacesTarget;       // received REFER's Replaces; our INVITE's Replaces
    CQspSIPURL m_referredBy;             // our INVITE of a transfer: the referrer
    std::vector<uint8_t> m_messageBody;  // body bytes of a received MESSAGE
    bool m_bBodyIsMessageSummary = false;
    CQspSIPURL m_requestURI;  // received request: its Request-URI
    bool m_bBodyIsSDP = false;
    // Texts of a NOTIFY or SUBSCRIBE we send.
    CLbString m_strEvent, m_strSubscriptionState, m_strSubscriptionReason;
    CLbString m_strOutBody;     // body of a NOTIFY or MESSAGE we send
    CLbString m_strMethodText;  // received request of a method we do not know
    CQspSIPURL m_alsoTarget;    // a BYE's Also
    IQspSIPTransactionHost* m_pHost;
    TState m_eState = eCalling;
    // Retransmission and time-outs (RFC 3261 17 timers).
    uint64_t m_nLastSend = 0;
    uint64_t m_nInterval = 0;
    uint64_t m_nFirstSend = 0;   // start of the schedule, for the time-out of capped resends
    uint64_t m_nStarted = 0;     // the first send of all, kept across answers and fresh schedules
    bool m_bUnregister = false;  // a REGISTER sent asking for no time (as the phone stops)
    uint64_t m_nLastReceive = 0;
    CLbString m_strBranch2;
    CQspContact m_finalTo;  // To of the final response, for the ACK
    bool m_bHasFinalTo = false;
    CQspSIPURLList m_vias;           // of the received request, copied into responses
    CQspSIPURLList m_cancelVias;     // of a received CANCEL
    bool m_bCancelAnswered = false;  // our CANCEL got its 200
    CLbString m_strUnsupported;      // of our 420: the Require tags we lack
};
