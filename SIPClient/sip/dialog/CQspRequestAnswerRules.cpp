#include "SIPClient/sip/dialog/CQspRequestAnswerRules.h"

#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <strings.h>

const char CQspRequestAnswerRules::kSupported[] = "replaces";

namespace {

using TMethod = CQspSIPMessage::TMethod;

// Request kinds a row applies to, as a set of methods.
constexpr uint32_t Bit(TMethod m) { return 1u << static_cast<uint32_t>(m); }
constexpr uint32_t kInvite = Bit(CQspSIPMessage::eInvite);
constexpr uint32_t kOptions = Bit(CQspSIPMessage::eOptions);
constexpr uint32_t kRefer = Bit(CQspSIPMessage::eRefer);
constexpr uint32_t kSubscribe = Bit(CQspSIPMessage::eSubscribe);
constexpr uint32_t kNotify = Bit(CQspSIPMessage::eNotify);
// Requests the dialog acts on once they are accepted.
constexpr uint32_t kActedOn = Bit(CQspSIPMessage::eBye) | kNotify | Bit(CQspSIPMessage::eMessage);
constexpr uint32_t kKnown = kInvite | kOptions | kRefer | kSubscribe | kActedOn;
constexpr uint32_t kUnknown = ~kKnown;
constexpr uint32_t kAny = ~0u;

// The facts, with what the rules work out from them worked out once: the Require value may be
// a peer's 64 KB of tags, read by more than one row.
class CChoice {
public:
    explicit CChoice(const IQspRequestFacts& facts) : f(facts) {}
    const IQspRequestFacts& f;

    bool RequiresUnsupported() const {
        Read();
        return m_any;
    }
    const CLbString& Unsupported() const {
        Read();
        return m_listed;
    }

private:
    void Read() const {
        if (m_read) return;
        m_read = true;
        m_listed = CQspRequestAnswerRules::UnsupportedTags(f.Require(), &m_any);
    }
    mutable bool m_read = false;
    mutable bool m_any = false;
    mutable CLbString m_listed;
};

bool Always(const CChoice&) { return true; }
bool Unmatched(const CChoice& c) { return c.f.IsUnmatched(); }
bool NoAccount(const CChoice& c) { return !c.f.HasAccount(); }
bool RequiresUnsupported(const CChoice& c) { return c.RequiresUnsupported(); }
bool ReplacesRefused(const CChoice& c) { return c.f.ReplacesRefusal() != 0; }
bool Busy(const CChoice& c) { return c.f.IsBusy(); }
bool CrossingOurOffer(const CChoice& c) { return c.f.IsCrossingOurOffer(); }
bool Ended(const CChoice& c) { return c.f.HasEnded(); }
bool NoRoomForCall(const CChoice& c) { return !c.f.HasLineForCall() && c.f.ShouldRejectIncomingCall(); }
bool OtherInviteAnswered(const CChoice& c) { return c.f.OtherInviteStatus() != 0; }
bool ReferToEmpty(const CChoice& c) { return c.f.IsReferToEmpty(); }
bool FreeLine(const CChoice& c) { return c.f.HasFreeLine(); }
bool NotifyOfNoSubscription(const CChoice& c) { return !CQspRequestAnswerRules::IsNotifyOfOurs(c.f); }

// A row's status 0: the final status another INVITE of the dialog ended with (200 for any
// 2xx), so a repeated INVITE of a call hears what the first one heard.
constexpr uint32_t kAsOtherInvite = 0;
// A row's status 1: the refusal the Replaces check gave.
constexpr uint32_t kAsReplacesRefusal = 1;

struct TRow {
    uint32_t kinds;
    bool (*check)(const CChoice&);
    uint32_t status;
    bool update;  // the dialog hears of it: its handlers act on the request
    bool trying;  // a 100 goes first (an INVITE whose answer may take a while)
};

// RFC 3261 8.2: the dialog match (12.2.2) and the method (8.2.1) first, then the address
// (8.2.2.1) and the extensions (8.2.2.3), then what the request asks.
const TRow kRows[] = {
    {.kinds = kAny, .check = Unmatched, .status = 481, .update = false, .trying = false},
    {.kinds = kUnknown, .check = Always, .status = 405, .update = false, .trying = false},
    {.kinds = kInvite, .check = NoAccount, .status = 404, .update = true, .trying = false},
    // A refused INVITE ends the call it would have made; a refused BYE must not end one.
    {.kinds = kInvite, .check = RequiresUnsupported, .status = 420, .update = true, .trying = false},
    {.kinds = kAny, .check = RequiresUnsupported, .status = 420, .update = false, .trying = false},
    // A call that would take over a dialog it may not is refused before it rings (RFC 3891 3).
    {.kinds = kInvite, .check = ReplacesRefused, .status = kAsReplacesRefusal, .update = true, .trying = false},
    // A re-INVITE crossing our offer is turned away for the far end to try again later (RFC 3261
    // 14.2); the call does not hear of it.
    {.kinds = kInvite, .check = CrossingOurOffer, .status = 491, .update = false, .trying = false},
    {.kinds = kInvite, .check = Busy, .status = 486, .update = true, .trying = true},
    {.kinds = kInvite, .check = Ended, .status = 410, .update = true, .trying = true},
    {.kinds = kInvite, .check = NoRoomForCall, .status = 486, .update = true, .trying = true},
    {.kinds = kInvite, .check = OtherInviteAnswered, .status = kAsOtherInvite, .update = true, .trying = true},
    {.kinds = kInvite, .check = Always, .status = 180, .update = true, .trying = true},
    {.kinds = kRefer, .check = ReferToEmpty, .status = 484, .update = true, .trying = false},
    {.kinds = kRefer, .check = FreeLine, .status = 202, .update = true, .trying = false},
    {.kinds = kRefer, .check = Always, .status = 486, .update = true, .trying = false},
    // The phone serves no event package (it reports only the transfers its accepted REFERs
    // ask for), so a subscription to any is refused as a bad event (RFC 6665), and no Allow-Events
    // names one: that header lists what a SUBSCRIBE may ask for.
    {.kinds = kSubscribe, .check = Always, .status = 489, .update = false, .trying = false},
    // A NOTIFY of no subscription of ours (RFC 6665 4.1.3); the call it came in goes on.
    {.kinds = kNotify, .check = NotifyOfNoSubscription, .status = 481, .update = false, .trying = false},
    {.kinds = kOptions, .check = Always, .status = 200, .update = false, .trying = false},
    {.kinds = kActedOn, .check = Always, .status = 200, .update = true, .trying = false},
};

// An option tag is a token (RFC 3261 25.1); anything else only separates tags, so nothing
// but token characters is ever echoed back in Unsupported.
bool IsTagChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("-.!%*_+`'~").find(c) != std::string_view::npos;
}

}  // namespace

CLbString CQspRequestAnswerRules::UnsupportedTags(const CLbString& require, bool* any) {
    const std::string_view text(require.GetUTF8(), static_cast<size_t>(require.GetLength()));
    // Option tags compare without regard to case (RFC 3261 19.2).
    auto same = [](std::string_view a, std::string_view b) {
        return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
    };
    // Only the listed tags are remembered (kMaxListedTags at most), so each tag is compared with
    // a bounded few; once the list is full the rest of the value need not be read.
    std::vector<std::string_view> listed;
    std::string out;
    bool found = false;
    for (size_t i = 0; i < text.size();) {
        while (i < text.size() && !IsTagChar(text[i])) ++i;
        const size_t start = i;
        while (i < text.size() && IsTagChar(text[i])) ++i;
        const std::string_view tag = text.substr(start, i - start);
        if (tag.empty() || same(tag, kSupported)) continue;
        found = true;
        if (listed.size() >= kMaxListedTags || out.size() + 3 > kMaxListedBytes) break;  // full
        const size_t grown = out.size() + (out.empty() ? 0 : 2) + tag.size();
        if (grown > kMaxListedBytes) continue;  // too long to list; a shorter one may still fit
        bool repeated = false;
        for (std::string_view s : listed) repeated = repeated || same(s, tag);
        if (repeated) continue;
        listed.push_back(tag);
        if (!out.empty()) out += ", ";
        out.append(tag);
    }
    if (any != nullptr) *any = found;
    return CLbString(out.c_str());
}

bool CQspRequestAnswerRules::RequiresUnsupported(const CLbString& require) {
    bool any = false;
    UnsupportedTags(require, &any);
    return any;
}

TQspEventHeader CQspRequestAnswerRules::ReadEvent(const CLbString& value) {
    const std::string_view text(value.GetUTF8(), static_cast<size_t>(value.GetLength()));
    auto trim = [](std::string_view part) {
        while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
        while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
        return part;
    };
    TQspEventHeader event;
    size_t semi = text.find(';');
    event.package = trim(text.substr(0, semi));
    while (semi != std::string_view::npos) {
        const size_t start = semi + 1;
        semi = text.find(';', start);
        const std::string_view param = text.substr(start, semi == std::string_view::npos ? semi : semi - start);
        const size_t equals = param.find('=');
        const std::string_view name = equals == std::string_view::npos ? param : trim(param.substr(0, equals));
        // Parameter names compare without regard to case; the values as written.
        if (equals == std::string_view::npos || name.size() != 2 || strncasecmp(name.data(), "id", 2) != 0) continue;
        // The first "id" counts; a peer that repeats it gains nothing.
        if (event.bHasId) continue;
        event.bHasId = true;
        event.id = trim(param.substr(equals + 1));
    }
    return event;
}

bool CQspRequestAnswerRules::IsNotifyOfOurs(const IQspRequestFacts& facts) {
    if (facts.BodyIsMessageSummary()) return true;
    const TQspEventHeader event = ReadEvent(facts.Event());
    if (event.package == "message-summary") return true;
    if (event.package != "refer") return false;
    if (!event.bHasId) return facts.HasReferSubscription(0);
    // Our REFERs' ids are their CSeqs in decimal, as we wrote them.
    uint64_t cseq = 0;
    if (event.id.empty() || event.id.size() > 10 || event.id[0] == '0') return false;
    for (const char c : event.id) {
        if (c < '0' || c > '9') return false;
        cseq = cseq * 10 + static_cast<uint64_t>(c - '0');
    }
    return cseq <= UINT32_MAX && facts.HasReferSubscription(static_cast<uint32_t>(cseq));
}

TQspSIPAnswer CQspRequestAnswerRules::Choose(const IQspRequestFacts& facts) {
    const CChoice choice(facts);
    const uint32_t method = static_cast<uint32_t>(facts.Method());
    const uint32_t kind = method < 32 ? 1u << method : 0u;
    for (const TRow& row : kRows) {
        if ((row.kinds & kind) == 0 || !row.check(choice)) continue;
        TQspSIPAnswer answer;
        answer.nStatus = row.status;
        if (row.status == kAsOtherInvite) {
            const uint32_t other = facts.OtherInviteStatus();
            answer.nStatus = other >= 200 && other < 300 ? 200 : other;
        } else if (row.status == kAsReplacesRefusal) {
            answer.nStatus = facts.ReplacesRefusal();
        }
        answer.bUpdate = row.update;
        answer.bTrying = row.trying;
        if (answer.nStatus == 420) answer.strUnsupported = choice.Unsupported();
        return answer;
    }
    // Every kind has a last row that always holds; an unreadable method is an unknown one.
    TQspSIPAnswer refused;
    refused.nStatus = 405;
    return refused;
}
