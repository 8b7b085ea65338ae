// fuzz-sources: SIPClient/sip/dialog SIPClient/sip/transaction SIPClient/sip/auth SIPClient/sip/message SIPClient/app/text Lb/LbUtils Lb/LbNet platform
// fuzz-max-len: 65535
// libFuzzer target for the answer rules: the first byte sets the facts of the dialog, the rest
// is one datagram as received. Whatever a peer puts in its Require lines, the rules read them
// once, refuse with 420 exactly when they name a tag the phone lacks, and list a bounded few of
// those tags, each a token; the same holds for the raw bytes read as one Require value. Its
// Event value reads whatever it holds, and a NOTIFY is taken only for a subscription of ours.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "SIPClient/sip/dialog/CQspRequestAnswerRules.h"

namespace {

class CFacts : public IQspRequestFacts {
public:
    CFacts(const CQspSIPMessage& message, uint8_t bits) : m_message(message), m_bits(bits) {}
    CQspSIPMessage::TMethod Method() const override { return m_message.m_eMethod; }
    CLbString Require() const override {
        ++reads;
        return m_message.m_strRequire;
    }
    bool IsUnmatched() const override { return Bit(0); }
    bool IsBusy() const override { return Bit(1); }
    bool HasAccount() const override { return !Bit(2); }
    bool HasEnded() const override { return Bit(3); }
    bool HasLineForCall() const override { return Bit(4); }
    bool ShouldRejectIncomingCall() const override { return Bit(5); }
    bool HasFreeLine() const override { return !Bit(5); }
    bool IsReferToEmpty() const override { return Bit(4); }
    uint32_t OtherInviteStatus() const override { return Bit(6) ? 486 : 0; }
    uint32_t ReplacesRefusal() const override { return Bit(7) ? (Bit(0) ? 486 : 481) : 0; }
    CLbString Event() const override { return m_message.m_strEvent; }
    bool BodyIsMessageSummary() const override { return m_message.m_bBodyIsMessageSummary; }
    bool HasReferSubscription(uint32_t cseq) const override {
        return Bit(6) && (cseq == 0 || cseq == m_message.m_nCSeq);
    }

    mutable int reads = 0;

private:
    bool Bit(int n) const { return (m_bits >> n & 1) != 0; }
    const CQspSIPMessage& m_message;
    uint8_t m_bits;
};

// The listed tags: within the bound, tokens separated by ", ".
void CheckListed(const CLbString& listed) {
    const std::string_view text(listed.GetUTF8(), static_cast<size_t>(listed.GetLength()));
    if (text.size() > CQspRequestAnswerRules::kMaxListedBytes) abort();
    size_t tags = text.empty() ? 0 : 1;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ',') {
            if (i + 1 >= text.size() || text[i + 1] != ' ') abort();
            ++tags;
            ++i;
        } else if (c <= ' ' || c == ';' || c == '"' || c == ':' || static_cast<unsigned char>(c) >= 0x7F) {
            abort();
        }
    }
    if (tags > CQspRequestAnswerRules::kMaxListedTags) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const uint32_t length = static_cast<uint32_t>(size - 1);

    std::string bytes(text, length);
    std::erase(bytes, '\0');
    const CLbString raw(bytes.c_str());
    bool any = false;
    const CLbString listed = CQspRequestAnswerRules::UnsupportedTags(raw, &any);
    CheckListed(listed);
    if (!listed.IsEmpty() && !any) abort();

    CQspSIPMessage message(text, length);
    if (message.IsInvalid() || !message.m_bRequest) return 0;
    const CFacts facts(message, data[0]);
    const TQspSIPAnswer answer = CQspRequestAnswerRules::Choose(facts);
    if (facts.reads > 1) abort();
    CheckListed(answer.strUnsupported);
    if (answer.nStatus == 420 && !CQspRequestAnswerRules::RequiresUnsupported(message.m_strRequire)) abort();
    if (answer.nStatus != 420 && !answer.strUnsupported.IsEmpty()) abort();
    if (answer.nStatus < 180 || answer.nStatus > 699) abort();
    // A SUBSCRIBE is never taken; a NOTIFY only for what the phone subscribed to.
    if (message.m_eMethod == CQspSIPMessage::eSubscribe && answer.nStatus < 300) abort();
    if (message.m_eMethod == CQspSIPMessage::eNotify && answer.nStatus < 300 &&
        !CQspRequestAnswerRules::IsNotifyOfOurs(facts))
        abort();
    // An Event value of any shape reads without harm: its parts are trimmed.
    const TQspEventHeader event = CQspRequestAnswerRules::ReadEvent(message.m_strEvent);
    for (const std::string* part : {&event.package, &event.id})
        if (!part->empty() && (part->front() == ' ' || part->back() == ' ')) abort();
    return 0;
}
