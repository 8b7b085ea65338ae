#include "SIPClient/sip/dialog/CQspInviteUsage.h"

namespace {

bool Is2xx(uint32_t status) { return status >= 200 && status < 300; }

const char* WishName(EQspMediaWish wish) {
    switch (wish) {
    case EQspMediaWish::kTalk:
        return "talk";
    case EQspMediaWish::kHold:
        return "hold";
    case EQspMediaWish::kNone:
        break;
    }
    return "none";
}

}  // namespace

uint64_t CQspInviteUsage::GlareWaitMs(bool ownsCallID, uint32_t random) {
    return ownsCallID ? 2100 + 10 * static_cast<uint64_t>(random % 191) : 10 * static_cast<uint64_t>(random % 201);
}

const char* CQspInviteUsage::Name(EQspUsageState state) {
    switch (state) {
    case EQspUsageState::kCalling:
        return "calling";
    case EQspUsageState::kCallEarlyAnswer:
        return "answered early";
    case EQspUsageState::kSettled:
        return "settled";
    case EQspUsageState::kOfferSent:
        return "offer sent";
    case EQspUsageState::kOfferSentAgain:
        return "offer sent again";
    case EQspUsageState::kGlareWait:
        return "491 wait";
    case EQspUsageState::kAnswering:
        return "answering";
    case EQspUsageState::kOfferInAnswer:
        return "offer in our answer";
    case EQspUsageState::kEnding:
        return "ending";
    case EQspUsageState::kEnded:
        return "ended";
    }
    return "?";
}

void CQspInviteUsage::Transition(EQspUsageState to, const char* why) {
    if (m_log) {
        CLbString text("invite usage: ");
        text += Name(m_state);
        text += " -> ";
        text += Name(to);
        text += ": ";
        text += why;
        text += " (wish ";
        text += WishName(m_wish);
        text += ", agreed ";
        text += WishName(m_agreed);
        text += ")";
        m_log(text);
    }
    m_state = to;
}

uint64_t CQspInviteUsage::NextDue() const {
    return m_state == EQspUsageState::kGlareWait || IsReinviteOut() ? m_nDue : 0;
}

void CQspInviteUsage::OnCallOffered() {
    if (m_state != EQspUsageState::kSettled || m_agreed != EQspMediaWish::kNone) return;
    m_offered = m_wish;
    m_offerAnswer = EQspOfferAnswer::kOursOut;
    Transition(EQspUsageState::kCalling, "our INVITE offers");
}

TQspUsageStep CQspInviteUsage::OnCallProgress(const std::string& tag, const TQspSDPVerdict& verdict) {
    // An early answer that cannot carry the call is not taken: the 2xx may still bring one.
    if (m_state != EQspUsageState::kCalling || verdict.kind != EQspSDPVerdict::kUsable) return {};
    m_earlyTag = tag;
    m_offerAnswer = EQspOfferAnswer::kDone;
    Transition(EQspUsageState::kCallEarlyAnswer, "a provisional answer answers our offer");
    return {};
}

TQspUsageStep CQspInviteUsage::OnCallAnswered(const std::string& tag, const TQspSDPVerdict& verdict) {
    switch (m_state) {
    case EQspUsageState::kCalling:
        return TakeAnswer(verdict, kNoAnswerReason);
    case EQspUsageState::kCallEarlyAnswer: {
        // Another fork's 2xx answers on its own: its early dialog gave no answer.
        if (tag != m_earlyTag) return TakeAnswer(verdict, kNoAnswerReason);
        m_agreed = EQspMediaWish::kTalk;
        Transition(EQspUsageState::kSettled, "answered; the answer came early");
        // A body here repeats the answer (RFC 3261 13.2.1): applied again, it changes nothing.
        TQspUsageStep step;
        if (verdict.kind == EQspSDPVerdict::kUsable) step.media = EQspMediaEffect::kApplyAnswer;
        return step;
    }
    case EQspUsageState::kSettled:
        // Our INVITE went without an offer: the module reads the 2xx's.
        if (m_agreed == EQspMediaWish::kNone) m_agreed = EQspMediaWish::kTalk;
        m_offerAnswer = EQspOfferAnswer::kDone;
        return {};
    default:
        return {};  // ending: the BYE decides
    }
}

TQspUsageStep CQspInviteUsage::Ask(EQspMediaWish wish) {
    m_wish = wish;
    TQspUsageStep step;
    // With nothing out, a wish that is what was agreed needs no exchange: the line is there.
    if ((m_state == EQspUsageState::kSettled || m_state == EQspUsageState::kGlareWait) && !Differs())
        step.line = m_wish == EQspMediaWish::kHold ? EQspLineEffect::kHeld : EQspLineEffect::kResumed;
    return step;
}

TQspUsageStep CQspInviteUsage::SendOffer(EQspUsageState to, uint64_t now, uint64_t giveUpAfterMs) {
    // A re-INVITE is of a call that is up: what it had agreed was to talk.
    if (m_agreed == EQspMediaWish::kNone) m_agreed = EQspMediaWish::kTalk;
    m_offered = m_wish;
    m_offerAnswer = EQspOfferAnswer::kOursOut;
    m_nDue = now + giveUpAfterMs;
    Transition(to, m_wish == EQspMediaWish::kHold ? "hold offered" : "talk offered");
    TQspUsageStep step;
    step.send = EQspUsageSend::kReinvite;
    return step;
}

TQspUsageStep CQspInviteUsage::Step(uint64_t now, uint64_t giveUpAfterMs) {
    switch (m_state) {
    case EQspUsageState::kSettled:
        if (Differs()) return SendOffer(EQspUsageState::kOfferSent, now, giveUpAfterMs);
        break;
    case EQspUsageState::kGlareWait:
        if (now < m_nDue) break;
        if (Differs()) return SendOffer(EQspUsageState::kOfferSentAgain, now, giveUpAfterMs);
        m_nDue = 0;
        Transition(EQspUsageState::kSettled, "the 491 wait is over; the wish is what was agreed");
        break;
    case EQspUsageState::kOfferSent:
    case EQspUsageState::kOfferSentAgain:
        // A re-INVITE asks nothing of a person at the far end: left at 100, or unanswered, it is
        // given up as a time-out, so the call is not left waiting.
        if (m_nDue != 0 && now >= m_nDue) {
            m_nDue = 0;
            TQspUsageStep step;
            step.send = EQspUsageSend::kGiveUp;
            return step;
        }
        break;
    default:
        break;
    }
    return {};
}

TQspUsageStep CQspInviteUsage::Fail(EQspUsageSend send, const CLbString& reason, const char* why) {
    m_nDue = 0;
    Transition(send == EQspUsageSend::kEnd ? EQspUsageState::kEnded : EQspUsageState::kEnding, why);
    TQspUsageStep step;
    step.send = send;
    step.line = EQspLineEffect::kFailed;
    step.reason = reason;
    return step;
}

TQspUsageStep CQspInviteUsage::Settle(bool refused, const CLbString& reason) {
    TQspUsageStep step;
    if (refused && m_wish == m_offered) {
        // The person's wish gave way to the far end's refusal: nothing is asked again by itself.
        m_wish = m_agreed;
        step.line = m_offered == EQspMediaWish::kHold ? EQspLineEffect::kHoldRefused : EQspLineEffect::kResumeRefused;
        step.reason = reason;
    } else if (!Differs()) {
        step.line = m_agreed == EQspMediaWish::kHold ? EQspLineEffect::kHeld : EQspLineEffect::kResumed;
    }
    // Otherwise the wish moved meanwhile: the line stays as it is, and Step offers it at once.
    return step;
}

TQspUsageStep CQspInviteUsage::TakeAnswer(const TQspSDPVerdict& verdict, const char* noBody) {
    const bool first = m_agreed == EQspMediaWish::kNone;
    m_offerAnswer = EQspOfferAnswer::kDone;
    m_nDue = 0;
    switch (verdict.kind) {
    case EQspSDPVerdict::kNoBody:
        // A new call whose offer got no answer has no session (RFC 3264 4).
        if (first && noBody != nullptr) return Fail(EQspUsageSend::kBye, noBody, "our offer got no answer");
        break;
    case EQspSDPVerdict::kUnusable:
        return Fail(EQspUsageSend::kBye, verdict.reason, "the answer cannot carry the call");
    case EQspSDPVerdict::kNoAudio: {
        // A new call's only stream rejected is no call, as for our first INVITE's answer.
        if (first) return Fail(EQspUsageSend::kBye, verdict.reason, "the answer rejects the stream");
        // Nothing may be sent to a rejected stream: the call is held, whatever was offered.
        m_agreed = EQspMediaWish::kHold;
        Transition(EQspUsageState::kSettled, "the answer rejects the stream");
        return Settle(m_offered == EQspMediaWish::kTalk, verdict.reason);
    }
    case EQspSDPVerdict::kUsable:
        break;
    }
    m_agreed = m_offered == EQspMediaWish::kHold ? EQspMediaWish::kHold : EQspMediaWish::kTalk;
    Transition(EQspUsageState::kSettled, "answered");
    TQspUsageStep step = Settle(false, CLbString());
    // A new call is connected by its set-up; a held one keeps its media stopped.
    if (first) step.line = EQspLineEffect::kNone;
    const bool talks = first || step.line == EQspLineEffect::kResumed;
    if (verdict.kind == EQspSDPVerdict::kUsable && talks) step.media = EQspMediaEffect::kApplyAnswer;
    return step;
}

TQspUsageStep CQspInviteUsage::OnFinalAnswer(uint32_t status, const CLbString& phrase, const TQspSDPVerdict& verdict,
                                             uint64_t now, uint32_t random) {
    if (!IsReinviteOut()) return {};  // while ending, the BYE decides
    const bool again = m_state == EQspUsageState::kOfferSentAgain;
    if (Is2xx(status)) return TakeAnswer(verdict);
    m_offerAnswer = EQspOfferAnswer::kDone;  // the offer is refused: the last agreement holds
    m_nDue = 0;
    CLbString reason(static_cast<int>(status));
    reason += " ";
    reason += phrase;
    switch (status) {
    case 408:
        return Fail(EQspUsageSend::kBye, reason, "no final answer to our re-INVITE");
    case 481:
        return Fail(EQspUsageSend::kEnd, reason, "the far end has no such dialog");
    case 491:
        if (again) break;
        m_nDue = now + GlareWaitMs(m_placedByUs, random);
        Transition(EQspUsageState::kGlareWait, "491");
        return {};
    default:
        break;
    }
    Transition(EQspUsageState::kSettled, "refused");
    return Settle(true, reason);
}

void CQspInviteUsage::OnPeerInvite(bool hasOffer) {
    switch (m_state) {
    case EQspUsageState::kSettled:
    case EQspUsageState::kGlareWait:
        break;
    default:
        return;  // crossing our offer (answered 491), or the call is ending
    }
    m_offerAnswer = hasOffer ? EQspOfferAnswer::kTheirsOut : EQspOfferAnswer::kNone;
    Transition(EQspUsageState::kAnswering, hasOffer ? "the far end offers" : "the far end asks for our offer");
}

TQspUsageStep CQspInviteUsage::OnOurAnswer(uint32_t status, bool offers) {
    if (m_state != EQspUsageState::kAnswering) return {};
    if (!Is2xx(status)) {
        m_offerAnswer = EQspOfferAnswer::kDone;
        Transition(m_nDue != 0 ? EQspUsageState::kGlareWait : EQspUsageState::kSettled, "we refused");
        return {};
    }
    // Without an offer either way, the 2xx agrees the call alone.
    if (m_offerAnswer == EQspOfferAnswer::kNone && offers) {
        m_offered = m_wish;
        m_offerAnswer = EQspOfferAnswer::kOursOut;
        Transition(EQspUsageState::kOfferInAnswer, "our offer in our 2xx");
        return {};
    }
    // Our answer is written with the wish: the exchange ends there, and any 491 wait with it.
    const bool first = m_agreed == EQspMediaWish::kNone;
    m_agreed = m_wish;
    m_offerAnswer = EQspOfferAnswer::kDone;
    m_nDue = 0;
    Transition(EQspUsageState::kSettled, "we answered their offer");
    TQspUsageStep step = Settle(false, CLbString());
    if (first) step.line = EQspLineEffect::kNone;
    step.media = EQspMediaEffect::kApplyOffer;
    return step;
}

TQspUsageStep CQspInviteUsage::OnAck(const TQspSDPVerdict& verdict) {
    if (m_state != EQspUsageState::kOfferInAnswer) return {};
    return TakeAnswer(verdict, kNoAnswerInAckReason);
}

TQspUsageStep CQspInviteUsage::OnAckTimeout() {
    if (IsEnding()) return {};
    return Fail(EQspUsageSend::kBye, kNoAckReason, "no ACK for our 2xx");
}

void CQspInviteUsage::HangUp(const char* why) {
    if (IsEnding()) return;
    m_nDue = 0;
    Transition(EQspUsageState::kEnding, why);
}

void CQspInviteUsage::OnEnded(const char* why) {
    if (m_state == EQspUsageState::kEnded) return;
    m_nDue = 0;
    Transition(EQspUsageState::kEnded, why);
}
