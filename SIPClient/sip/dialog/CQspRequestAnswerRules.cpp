#include "SIPClient/sip/dialog/CQspRequestAnswerRules.h"

#include <iterator>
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
// Requests the dialog acts on once they are accepted.
constexpr uint32_t kActedOn = Bit(CQspSIPMessage::eBye) | Bit(CQspSIPMessage::eSubscribe) |
                              Bit(CQspSIPMessage::eNotify) | Bit(CQspSIPMessage::eMessage);
constexpr uint32_t kKnown = kInvite | kOptions | kRefer | kActedOn;
constexpr uint32_t kUnknown = ~kKnown;
constexpr uint32_t kAny = ~0u;

bool Always(const IQspRequestFacts&) { return true; }
bool Unmatched(const IQspRequestFacts& f) { return f.IsUnmatched(); }
bool NoAccount(const IQspRequestFacts& f) { return !f.HasAccount(); }
bool RequiresUnsupported(const IQspRequestFacts& f) {
    return !CQspRequestAnswerRules::UnsupportedTags(f.Require()).IsEmpty();
}
bool Busy(const IQspRequestFacts& f) { return f.IsBusy(); }
bool Ended(const IQspRequestFacts& f) { return f.HasEnded(); }
bool NoRoomForCall(const IQspRequestFacts& f) { return !f.HasLineForCall() && f.ShouldRejectIncomingCall(); }
bool OtherInviteAnswered(const IQspRequestFacts& f) { return f.OtherInviteStatus() != 0; }
bool ReferToEmpty(const IQspRequestFacts& f) { return f.IsReferToEmpty(); }
bool FreeLine(const IQspRequestFacts& f) { return f.HasFreeLine(); }

// A row's status 0: the final status another INVITE of the dialog ended with (200 for any
// 2xx), so a repeated INVITE of a call hears what the first one heard.
constexpr uint32_t kAsOtherInvite = 0;

struct TRow {
    uint32_t kinds;
    bool (*check)(const IQspRequestFacts&);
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
    {.kinds = kInvite, .check = Busy, .status = 486, .update = true, .trying = true},
    {.kinds = kInvite, .check = Ended, .status = 410, .update = true, .trying = true},
    {.kinds = kInvite, .check = NoRoomForCall, .status = 486, .update = true, .trying = true},
    {.kinds = kInvite, .check = OtherInviteAnswered, .status = kAsOtherInvite, .update = true, .trying = true},
    {.kinds = kInvite, .check = Always, .status = 180, .update = true, .trying = true},
    {.kinds = kRefer, .check = ReferToEmpty, .status = 484, .update = true, .trying = false},
    {.kinds = kRefer, .check = FreeLine, .status = 202, .update = true, .trying = false},
    {.kinds = kRefer, .check = Always, .status = 486, .update = true, .trying = false},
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

CLbString CQspRequestAnswerRules::UnsupportedTags(const CLbString& require) {
    const std::string_view text(require.GetUTF8(), static_cast<size_t>(require.GetLength()));
    std::vector<std::string_view> seen;
    std::string out;
    for (size_t i = 0; i < text.size();) {
        while (i < text.size() && !IsTagChar(text[i])) ++i;
        const size_t start = i;
        while (i < text.size() && IsTagChar(text[i])) ++i;
        const std::string_view tag = text.substr(start, i - start);
        if (tag.empty()) continue;
        // Option tags compare without regard to case (RFC 3261 19.2).
        auto same = [&](std::string_view other) {
            return other.size() == tag.size() && strncasecmp(other.data(), tag.data(), tag.size()) == 0;
        };
        if (same(kSupported)) continue;
        bool repeated = false;
        for (std::string_view s : seen) repeated = repeated || same(s);
        if (repeated) continue;
        seen.push_back(tag);
        if (!out.empty()) out += ", ";
        out.append(tag);
    }
    return CLbString(out.c_str());
}

TQspSIPAnswer CQspRequestAnswerRules::Choose(const IQspRequestFacts& facts) {
    const uint32_t method = static_cast<uint32_t>(facts.Method());
    const uint32_t kind = method < 32 ? 1u << method : 0u;
    for (const TRow& row : kRows) {
        if ((row.kinds & kind) == 0 || !row.check(facts)) continue;
        TQspSIPAnswer answer;
        answer.nStatus = row.status;
        if (row.status == kAsOtherInvite) {
            const uint32_t other = facts.OtherInviteStatus();
            answer.nStatus = other >= 200 && other < 300 ? 200 : other;
        }
        answer.bUpdate = row.update;
        answer.bTrying = row.trying;
        if (answer.nStatus == 420) answer.strUnsupported = UnsupportedTags(facts.Require());
        return answer;
    }
    // Every kind has a last row that always holds; an unreadable method is an unknown one.
    TQspSIPAnswer refused;
    refused.nStatus = 405;
    return refused;
}
