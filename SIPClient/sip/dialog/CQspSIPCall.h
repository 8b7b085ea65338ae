#pragma once
// One SIP dialog: a call on a line or an account's registration. Owns its transactions, the
// queue of requests asked of it and its INVITE usage (CQspInviteUsage: holds, resumes and every
// offer and answer), whose steps it carries out; the SIP module reaches it through
// IQspSIPCallHost, so tests drive it with a fake clock, fixed random numbers and a recording send
// sink.
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "SIPClient/sip/dialog/CQspInviteUsage.h"
#include "SIPClient/sip/dialog/IQspSIPCallHost.h"
#include "SIPClient/sip/dialog/TCallInfo.h"
#include "SIPClient/sip/transaction/CQspSIPRequest.h"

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
        return m_transactions.empty() && m_pending.empty() && m_strayDialogs.empty() && m_usage.NextDue() == 0 &&
               !HasEnded();
    }
    void Clear();

    // Transaction host.
    const TQspSIPTimings& Timings() const override { return m_pHost->Timings(); }
    GUID NewGuid() override { return m_pHost->NewGuid(); }
    void Send(const CQspSIPRequest& request, const CQspSIPMessage& message) override;
    void Update(CQspSIPRequest& request) override;
    bool MoveToNextDestination(const CQspSIPRequest& request) override;
    CLbString CallID() const override { return m_strCallID; }
    // Closing (a hang-up or refusal asked, or over) and over: the INVITE usage's state says both.
    bool IsClosing() const override { return m_usage.IsEnding(); }
    uint64_t& ClosingClock() override { return m_nClosingClock; }
    CQspSIPURL LocalVia() const override { return m_pHost->LocalVia(m_nAccount); }
    bool HasAccount() const override { return m_nAccount >= 0; }
    bool HasEnded() const { return m_usage.HasEnded(); }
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
    CLbString MakeSDP(const CQspSIPRequest& request) override;
    uint32_t LateCancelStatus(const CQspSIPRequest& /*request*/) override { return m_usage.OnLateCancel(true); }
    void OnAcknowledged(CQspSIPRequest& invite, const CQspSIPMessage* ack) override;
    uint32_t RegistrationExpires() const override { return m_pHost->RegistrationExpires(m_nAccount); }
    bool UseCompactForm() const override { return m_pHost->UseCompactForm(); }
    // Asks the module which account a request of a dialog without one is for.
    void FindAccountForRequest(const CQspSIPMessage& request, const CLbIpAddress& source);
    // The status another INVITE transaction of the dialog (not flagged for rejection) ended
    // with: a 2xx first, else any final status, else 0.
    uint32_t OtherInviteStatus(const CQspSIPRequest& request) const;

    // The INVITE usage: the person's wish, what was agreed, and what is out.
    const CQspInviteUsage& Usage() const { return m_usage; }
    CQspInviteUsage& Usage() { return m_usage; }
    // When the dialog's next step is due between ticks (the 491 wait, a re-INVITE's bound); 0: none.
    uint64_t NextDue() const { return m_usage.NextDue(); }

    IQspSIPCallHost* m_pHost;
    int32_t m_nAccount;
    uint64_t m_nEndTime = 0;  // when the dialog ended: retransmissions are answered kEndedGraceMs on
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
    };
    std::vector<TTransaction> m_transactions;
    std::deque<TCallInfo> m_pending;

    size_t TransactionCount() const { return m_transactions.size(); }
    CQspSIPRequest& Transaction(size_t i) { return *m_transactions[i].request; }

    // A dialog a stray 2xx made at the far end: the INVITE's record of that answer (it takes the
    // dialog's tag, Contact and route, and sends the ACK for each 2xx), the BYE that ends it and
    // the last one a proxy challenged. None is the call's: their outcomes reach no handler.
    struct TStrayDialog {
        std::unique_ptr<CQspSIPRequest> answered, bye, challenged;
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
    CQspInviteUsage m_usage;

    // Our re-INVITE: the usage's offer (its order kind says which way).
    static bool IsReinvite(const TTransaction& t) {
        return !t.request->IsServerTransaction() && t.request->Method() == CQspSIPMessage::eInvite &&
               (t.info.nKind == TCallInfo::eHold || t.info.nKind == TCallInfo::eResume);
    }
    // The dialog is over (`why`, for the usage's log): its end time is kept from the first end.
    void End(const char* why);
    // Carries out the usage's step: what it sends, then its effect for the line (`request` and
    // `body`: where the effect's SDP came from).
    void Obey(const TQspUsageStep& step, const CQspSIPRequest* request = nullptr, const CLbString& body = {});
    // The usage's part of a transaction's outcome (our re-INVITE's final answer, our answer to the
    // far end's INVITE); true when it ended the dialog.
    bool TellUsage(TTransaction& entry);
    // The BYE that ends a stray dialog, `challenged` being the one a proxy refused (null: the first).
    void StartStrayBye(TStrayDialog& dialog, const CQspSIPRequest* challenged, uint64_t now);

    void ProcessQueue();
    // The next queued request; a request of `info` (again, with the credentials `challenged` asks for).
    void StartRequest();
    void StartRequest(const TCallInfo& info, const CQspSIPRequest* challenged = nullptr);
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
