/*
 * Answers the fact queries of IQspRequestFacts for one received request by reading the call, the
 * request or the message at the moment each fact is asked. It holds only references, so all three
 * must outlive it. Facts about lines, accounts, Replaces and subscriptions are passed on to the
 * call's host.
 */
#include "SIPClient/sip/dialog/CQspDialogFacts.h"

#include "SIPClient/sip/dialog/CQspSIPCall.h"

CQspSIPMessage::TMethod CQspDialogFacts::Method() const { return m_message.m_eMethod; }
CLbString CQspDialogFacts::Require() const { return m_message.m_strRequire; }
bool CQspDialogFacts::IsUnmatched() const { return m_request.IsRejectedUnmatched(); }
bool CQspDialogFacts::IsBusy() const { return m_request.IsRejectedBusy(); }
bool CQspDialogFacts::HasAccount() const { return m_call.HasAccount(); }
bool CQspDialogFacts::HasEnded() const { return m_call.HasEnded(); }
bool CQspDialogFacts::HasLineForCall() const { return m_call.m_pHost->HasLineForCall(m_call); }
bool CQspDialogFacts::ShouldRejectIncomingCall() const {
    return m_call.m_pHost->ShouldRejectIncomingCall(m_call.m_nAccount);
}
bool CQspDialogFacts::HasFreeLine() const { return m_call.m_pHost->HasFreeLine(); }
bool CQspDialogFacts::IsReferToEmpty() const { return m_request.ReferTo().IsEmpty(); }
// With no Replaces header the answer is 0 and the host is never asked.
uint32_t CQspDialogFacts::ReplacesRefusal() const {
    const CQspReplaces& replaces = m_message.m_replaces;
    return replaces.IsEmpty() ? 0 : m_call.m_pHost->ReplacesRefusal(m_call, replaces);
}
uint32_t CQspDialogFacts::OtherInviteStatus() const { return m_call.OtherInviteStatus(m_request); }
bool CQspDialogFacts::IsCrossingOurOffer() const { return m_call.Usage().IsOfferPending(); }
CLbString CQspDialogFacts::Event() const { return m_message.m_strEvent; }
bool CQspDialogFacts::BodyIsMessageSummary() const { return m_message.m_bBodyIsMessageSummary; }

// Our own REFERs below status 300 count, including those still waiting for any answer. A cseq of 0
// matches any of them, and the host is asked only when none matches.
bool CQspDialogFacts::HasReferSubscription(uint32_t cseq) const {
    // Its reports may overtake its answer: then our REFER still waits here.
    for (const CQspSIPCall::TTransaction& t : m_call.m_transactions) {
        const CQspSIPRequest& r = *t.request;
        if (!r.IsServerTransaction() && r.Method() == CQspSIPMessage::eRefer && r.Status() < 300 &&
            (cseq == 0 || r.CSeq() == cseq))
            return true;
    }
    return m_call.m_pHost->HasReferSubscription(m_call, cseq);
}
