#pragma once
// One SIP dialog: a call on a line or an account's registration. Owns its transactions and
// the queue of requests asked of it; the SIP module reaches it through IQspSIPCallHost, so
// tests drive it with a fake clock, fixed random numbers and a recording send sink.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "SIPClient/sip/dialog/TCallInfo.h"
#include "SIPClient/sip/transaction/CQspSIPRequest.h"
#include "SIPClient/sip/types/TReinviteOutcome.h"

class CQspSIPCall;

class IQspSIPCallHost {
public:
    virtual ~IQspSIPCallHost() = default;
    virtual const TQspSIPTimings& Timings() const = 0;
    virtual GUID NewGuid() = 0;
    virtual uint32_t Random() = 0;
    virtual void Send(const CQspSIPMessage& message, const CLbIpAddress& destination) = 0;
    // Outcome of a transaction, for the module's handlers.
    virtual void OnRequestUpdate(CQspSIPCall& call, CQspSIPRequest& request, const TCallInfo& info) = 0;
    virtual CQspSIPURL LocalVia(int32_t account) const = 0;
    virtual CQspDigestNonceCounter* NonceCounter(int32_t account) = 0;
    virtual bool GetLogin(int32_t /*account*/, CLbString* /*user*/, CLbString* /*password*/) const { return false; }
    virtual bool ShouldRejectIncomingCall(int32_t /*account*/) const { return false; }
    // The next hop afresh (outbound proxy look-up); may fill the list.
    virtual void ResolveNextHop(CQspSIPCall& /*call*/) {}
    // The millisecond clock for requests asked between timer steps; 0 (the default) keeps
    // the time of the last step or received message.
    virtual uint64_t GetTimeMs() const { return 0; }

    // Message building; each has a default, so a host asks only for what it needs.
    // The account's own URI for Contact and Referred-By: the Via URI without "rport".
    virtual CQspSIPURL LocalContact(int32_t account) const {
        CQspSIPURL contact = LocalVia(account);
        contact.SetParameter("rport", CLbString());
        return contact;
    }
    // SDP of our INVITE (offer; hold for the hold re-INVITE, kind 7) or of a 2xx to a
    // received INVITE (answer to request.m_strBody). Empty: the message goes without a body.
    virtual CLbString MakeSDP(CQspSIPCall& /*call*/, const CQspSIPRequest& /*request*/, bool /*hold*/) {
        return CLbString();
    }
    // Seconds a REGISTER asks for (Contact "expires" and Expires); 0 removes the binding.
    virtual uint32_t RegistrationExpires(int32_t /*account*/) const { return 3600; }
    virtual bool UseCompactForm() const { return false; }
    // Where a response goes; the module reads the top Via ("received", "rport"). The default
    // answers the source of the request.
    virtual CLbIpAddress ResponseDestination(const CQspSIPMessage& /*response*/, const CLbIpAddress& source) {
        return source;
    }
    // Fills the call's destination list for a request that has no next hop (no proxy, a
    // direct call, an incoming call's BYE): the default takes a dotted host of the target
    // with its port (5060 when none) and does no name look-up.
    virtual void ResolveTarget(CQspSIPCall& call, const CQspSIPURL& target);
    // Server side: a REFER is accepted only with a free line; an INVITE of a call that has
    // a line already is never refused as "all lines taken".
    virtual bool HasFreeLine() const { return true; }
    virtual bool HasLineForCall(const CQspSIPCall& /*call*/) const { return false; }
    // An INVITE's Replaces, looked up before the call rings: the refusal, or 0 when the dialog
    // it names may be taken over (IQspRequestFacts::ReplacesRefusal).
    virtual uint32_t ReplacesRefusal(const CQspSIPCall& /*call*/, const CQspReplaces& /*replaces*/) { return 0; }
    // After its 2xx a REFER of ours lives on with the call's line, which takes the transfer's
    // reports (IQspRequestFacts::HasReferSubscription); false by default.
    virtual bool HasReferSubscription(const CQspSIPCall& /*call*/, uint32_t /*cseq*/) const { return false; }
    // The account a request of a dialog without one is for; -1 when none.
    virtual int32_t FindAccountForRequest(const CQspSIPMessage& /*request*/, const CLbIpAddress& /*source*/) {
        return -1;
    }
    // A host that answers offers: a 2xx to a received INVITE whose offer MakeSDP cannot
    // answer (no codec in common, an address it does not use) goes out as 488 instead.
    virtual bool AnswersOffers() const { return false; }
    // A message of the dialog's peer came from `source`: a request inside the dialog (both
    // tags the dialog's, a CSeq it takes) or an answer to a request of ours from the dialog's
    // peer. Said before the message is acted on, so what it makes the dialog send knows it;
    // anything else with the dialog's Call-ID (a stray, a refused or unmatched request) is not.
    virtual void OnPeerMessage(CQspSIPCall& /*call*/, const CLbIpAddress& /*source*/) {}
};

class CQspSIPCall : public IQspSIPTransactionHost {
public:
    // Ended dialogs keep answering retransmissions this long before they may be deleted
    // (RFC 3261 Timer J scale).
    static constexpr uint64_t kEndedGraceMs = 32000;
    static constexpr uint64_t kHousekeepingMs = 2000;
    static constexpr uint64_t kServerKeepMs = 30000;
    // Finished INVITE and BYE transactions are kept for the dialog's lifetime, up to this many
    // (each is some kilobytes; what later requests need of them is the newest answered INVITE).
    static constexpr size_t kMaxKeptTransactions = 8;
    // Dialogs of stray 2xx answers (see OnStrayAnswer) ended at most: a peer that answers with
    // ever new tags gets no more BYEs than this.
    static constexpr size_t kMaxStrayDialogs = 8;

    CQspSIPCall(IQspSIPCallHost* host, int32_t account, const CLbString& callID);
    ~CQspSIPCall() override;

    void NewRequest(const TCallInfo& info);
    void OnMessage(const CQspSIPMessage& message, const CLbIpAddress& source, uint64_t now);
    void Step(uint64_t now, bool housekeeping);
    bool IsExpired(uint64_t now) const;
    // Nothing left to do but answer retransmissions, and their time (keepMs after each last
    // answer) is over: no queued order, and every transaction is a received request that
    // got its final answer (an INVITE's acknowledged or given up on). True with none left.
    bool IsIdleServerOnly(uint64_t now, uint64_t keepMs) const;
    // Nothing for a step to do: no transaction, no queued request, not ended.
    bool IsQuiet() const {
        return m_transactions.empty() && m_pending.empty() && m_strayDialogs.empty() && !m_glareRetry && !m_bEnded;
    }
    void Clear();

    // Transaction host.
    const TQspSIPTimings& Timings() const override { return m_pHost->Timings(); }
    GUID NewGuid() override { return m_pHost->NewGuid(); }
    void Send(const CQspSIPRequest& request, const CQspSIPMessage& message) override;
    void Update(CQspSIPRequest& request) override;
    bool MoveToNextDestination(const CQspSIPRequest& request) override;
    CLbString CallID() const override { return m_strCallID; }
    bool IsClosing() const override { return m_bClosing; }
    uint64_t& ClosingClock() override { return m_nClosingClock; }
    CQspSIPURL LocalVia() const override { return m_pHost->LocalVia(m_nAccount); }
    bool HasAccount() const override { return m_nAccount >= 0; }
    bool HasEnded() const { return m_bEnded; }
    // The dialog's answer rules (CQspRequestAnswerRules) over this dialog's facts.
    TQspSIPAnswer ChooseAnswer(const CQspSIPRequest& request, const CQspSIPMessage& message) override;
    CQspDigestNonceCounter* NonceCounter() override { return m_pHost->NonceCounter(m_nAccount); }
    bool GetLogin(CLbString* user, CLbString* password) const override {
        return m_pHost->GetLogin(m_nAccount, user, password);
    }
    void QueueRetry(const CQspSIPRequest& failed) override;
    void OnStrayAnswer(const CQspSIPRequest& invite, const CQspSIPMessage& answer, const CLbIpAddress& source,
                       uint64_t now) override;
    CQspSIPURL LocalContact() const override { return m_pHost->LocalContact(m_nAccount); }
    CLbString MakeSDP(const CQspSIPRequest& request, bool hold) override;
    uint32_t RegistrationExpires() const override { return m_pHost->RegistrationExpires(m_nAccount); }
    bool UseCompactForm() const override { return m_pHost->UseCompactForm(); }
    // Asks the module which account a request of a dialog without one is for.
    void FindAccountForRequest(const CQspSIPMessage& request, const CLbIpAddress& source);
    // The status another INVITE transaction of the dialog (not flagged for rejection) ended
    // with: a 2xx first, else any final status, else 0.
    uint32_t OtherInviteStatus(const CQspSIPRequest& request) const;

    // The call's hold state as the dialog sees it: our re-INVITE waiting for its final answer
    // (a hold or a resume), or a hang-up asked behind it (its BYE goes at once and decides).
    enum class EHoldState { kSettled, kHoldWaiting, kResumeWaiting, kHangUpBehind };
    EHoldState HoldState() const;
    // What the final answer to our re-INVITE `request` did to the call; kNone for any other
    // request, and before its final answer.
    EQspReinviteOutcome ReinviteOutcome(const CQspSIPRequest& request) const;
    // The decision itself: a 2xx holds; a 491 is retried once (`retried`: this was the retry);
    // a time-out or 408 ends the dialog with a BYE, a 481 without one (RFC 3261 12.2.1.2, 15);
    // any other refusal leaves the session as it was (14.1). With a hang-up behind it, the BYE
    // already under way decides.
    static EQspReinviteOutcome DecideReinviteOutcome(uint32_t status, bool retried, bool hangUpBehind);
    // The wait before the retry after a 491 (RFC 3261 14.1), in 10 ms steps: 2.1-4 s when we
    // placed the call (own its Call-ID), 0-2 s when the far end did.
    static uint64_t GlareRetryDelayMs(bool ownsCallID, uint32_t random);
    // When the retry after a 491 is due (0: none waits), and its kind (hold or resume; eNone).
    uint64_t GlareRetryDue() const { return m_glareRetry ? m_nGlareRetryAt : 0; }
    int32_t WaitingRetryKind() const { return m_glareRetry ? m_glareRetry->nKind : TCallInfo::eNone; }
    // Our offer went in a 2xx to the peer's INVITE that had none, and its answer (the ACK) has
    // not come nor has its wait (Timer H) ended: no new offer of ours may go (RFC 3264 4).
    bool IsOurOfferUnanswered() const;

    IQspSIPCallHost* m_pHost;
    int32_t m_nAccount;
    bool m_bClosing = false;
    bool m_bEnded = false;
    uint64_t m_nEndTime = 0;
    uint64_t m_nHousekeepingTime = 0;
    uint64_t m_nClosingClock = 0;
    CLbString m_strCallID;
    CQspContact m_remote, m_local;
    uint32_t m_nCSeq;
    int64_t m_nLastRemoteCSeq = -1;
    CLbIpAddress m_currentDestination;
    std::deque<CLbIpAddress> m_destinations;
    // The dialog's route set (Route headers of requests inside it) and the peer's Contact
    // (their request URI), from the INVITE that made the dialog or its 2xx.
    CQspContactList m_routeSet;
    CQspContact m_remoteContact;
    // A random decimal the module stores when it prepares a call: our tag for it.
    CLbString m_strText;

    struct TTransaction {
        std::unique_ptr<CQspSIPRequest> request;
        TCallInfo info;
        // Our SDP for this transaction, made once: retransmissions carry the same body.
        CLbString sdp{};
        bool bSDPMade{};
        // Our re-INVITE: it is the one retry after a 491, and what its final answer did.
        bool bGlareRetry{};
        EQspReinviteOutcome outcome{};
    };
    std::vector<TTransaction> m_transactions;
    std::deque<TCallInfo> m_pending;

    size_t TransactionCount() const { return m_transactions.size(); }
    CQspSIPRequest& Transaction(size_t i) { return *m_transactions[i].request; }

    // A dialog a stray 2xx made at the far end: the INVITE's record of that answer (it takes the
    // dialog's tag, Contact and route, and sends the ACK for each 2xx) and the BYE that ends it.
    // Neither is the call's: their outcomes reach no handler.
    struct TStrayDialog {
        std::unique_ptr<CQspSIPRequest> answered;
        std::unique_ptr<CQspSIPRequest> bye;
    };
    size_t StrayDialogCount() const { return m_strayDialogs.size(); }

private:
    // The peer's request names this dialog by both tags (RFC 3261 12.2.2).
    bool HasDialogTags(const CQspSIPMessage& request) const;
    // The answer comes from the dialog's peer: before the dialog is set up, any answer to our
    // request; after, only one with the peer's tag (not another fork's).
    bool IsFromDialogPeer(const CQspSIPMessage& answer) const;
    uint64_t m_nNow = 0;
    std::vector<TStrayDialog> m_strayDialogs;
    // We sent the dialog's first INVITE: the Call-ID is ours (RFC 3261 14.1's retry waits).
    bool m_bPlacedByUs = false;
    // A re-INVITE answered 491, to be sent once more at m_nGlareRetryAt.
    std::optional<TCallInfo> m_glareRetry;
    uint64_t m_nGlareRetryAt = 0;

    static bool IsReinviteKind(int32_t kind) { return kind == TCallInfo::eHold || kind == TCallInfo::eResume; }
    // Acts on the final answer to our re-INVITE: the outcome is kept for the module's
    // handlers; a 491 arms the retry. Returns the outcome.
    EQspReinviteOutcome SettleReinvite(TTransaction& entry);
    // Starts the retry after a 491 once it is due and nothing of ours is waiting.
    void StartGlareRetry();

    bool IsStrayDialogRequest(const CQspSIPRequest& request) const;

    void ProcessQueue();
    void StartRequest(bool glareRetry = false);
    // Builds our request of `info` as the dialog's requests go: CSeq, tags, target, route set.
    void PrepareRequest(CQspSIPRequest& r, const TCallInfo& info);
    TTransaction* FindEntry(const CQspSIPRequest& request);
    CQspSIPRequest* PendingServerInvite();
    void AnswerPendingInvite(CQspSIPRequest* invite, uint32_t status, const TCallInfo& info);
    void RemoveFinishedTransactions(uint64_t now);
    // Answers a request that gets no transaction (merged, out of order) with the status.
    void RefuseStatelessly(const CQspSIPMessage& message, const CLbIpAddress& source, uint32_t status);
    CQspSIPRequest* MatchRequest(const CQspSIPMessage& message, bool rfcBranch, const std::string& branch);
};
