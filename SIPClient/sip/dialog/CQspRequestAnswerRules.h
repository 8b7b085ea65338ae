#pragma once
// Which answer a received request gets: one table of request kind -> check -> answer, read
// top to bottom, the first row whose kind and check hold decides. The transaction only
// asks (it keeps retransmission and timing); the dialog gathers the facts. ACK and CANCEL
// never come here: they belong to the transaction they acknowledge or cancel.
//
// The facts are read through IQspRequestFacts as the rows reach them, so a fact that costs a
// look at the module (are all lines taken?) is asked only when its row is reached.
#include <cstdint>
#include <string>

#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/sip/message/CQspSIPMessage.h"
#include "SIPClient/sip/transaction/CQspSIPRequest.h"

// What the rules read of a received request and of its dialog.
class IQspRequestFacts {
public:
    virtual ~IQspRequestFacts() = default;
    virtual CQspSIPMessage::TMethod Method() const = 0;
    // The option tags of the request's Require headers, as received (comma separated).
    virtual CLbString Require() const = 0;
    // A To or From tag that is not the dialog's.
    virtual bool IsUnmatched() const = 0;
    // Our own INVITE of this dialog still waits for its answer (a glare).
    virtual bool IsBusy() const = 0;
    virtual bool HasAccount() const = 0;
    virtual bool HasEnded() const = 0;
    // A line of the module holds this call already.
    virtual bool HasLineForCall() const = 0;
    // All lines taken, do-not-disturb with nowhere to send the call, or the module closing.
    virtual bool ShouldRejectIncomingCall() const = 0;
    virtual bool HasFreeLine() const = 0;
    // A REFER whose Refer-To names nobody.
    virtual bool IsReferToEmpty() const = 0;
    // A new call whose Replaces names no dialog it may take over (RFC 3891 3): the refusal
    // (481, or 486 for a confirmed dialog named "early-only"); 0 without a Replaces, or when
    // the dialog named may be replaced.
    virtual uint32_t ReplacesRefusal() const { return 0; }
    // The final status another INVITE of the dialog ended with (a 2xx first); 0 when none.
    virtual uint32_t OtherInviteStatus() const = 0;
    // Our offer of this dialog waits for its answer: in our re-INVITE, or in our 2xx whose ACK is
    // due (RFC 3261 14.2, RFC 3264 4: 491).
    virtual bool IsCrossingOurOffer() const { return false; }
    // A NOTIFY's Event value as received, and whether its body is a message summary.
    virtual CLbString Event() const = 0;
    virtual bool BodyIsMessageSummary() const = 0;
    // A REFER of ours in this dialog still takes its reports (its implicit subscription,
    // RFC 3515): the one sent with this CSeq, or any when `cseq` is 0.
    virtual bool HasReferSubscription(uint32_t cseq) const = 0;
};

// An Event value as a NOTIFY is matched by it (RFC 6665: both compared byte by byte).
struct TQspEventHeader {
    std::string package;
    bool bHasId = false;
    std::string id;
};

class CQspRequestAnswerRules {
public:
    // The option tags the phone supports (RFC 3261 8.2.2.3); a Require naming any other is
    // refused with 420 and this list's complement in Unsupported.
    static const char kSupported[];

    // Unsupported lists at most this many tags in this many bytes: the peer learns what it
    // lacks without the answer growing with its request (a Require of thousands of tags
    // would otherwise come back as an answer too large for one datagram).
    static constexpr size_t kMaxListedTags = 16;
    static constexpr size_t kMaxListedBytes = 256;

    // Reads the facts as the rows reach them; the Require value is looked at once at most.
    static TQspSIPAnswer Choose(const IQspRequestFacts& facts);

    // The tags of a Require value the phone does not support, comma separated in the order
    // received, each once (compared without regard to case), as many as fit the limits above
    // (a tag that does not fit is left out); empty when it supports them all (or the value
    // names none). *any tells whether there is any such tag, listed or not. Linear in the
    // value's length.
    static CLbString UnsupportedTags(const CLbString& require, bool* any = nullptr);
    static bool RequiresUnsupported(const CLbString& require);

    // The package and "id" of an Event value ("refer;id=93809824"); blanks around the parts
    // are dropped, other parameters ignored. An empty package when the value names none.
    static TQspEventHeader ReadEvent(const CLbString& value);
    // Whether a NOTIFY belongs to a subscription of ours: a transfer's reports for a REFER of
    // ours (its "id" that REFER's CSeq, or none), or a message summary, which voice-mail
    // servers send unasked to light the waiting lamp.
    static bool IsNotifyOfOurs(const IQspRequestFacts& facts);
};
