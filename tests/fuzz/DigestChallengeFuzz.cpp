// fuzz-sources: SIPClient/sip/auth SIPClient/sip/message SIPClient/app/text Lb/LbUtils Lb/LbNet platform
// fuzz-max-len: 16384
// libFuzzer target for the challenges a request meets on its way: the input is one or more
// received answers (split at a line "--"), each read as a 401 or 407 whose challenges one
// request's authenticator takes in turn, as resends through a chain of proxies do. Whatever
// the answers hold, no more realms are answered than the bound, a refused answer changes
// nothing, and the resend built from what was taken writes one credentials header per realm
// and reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "SIPClient/sip/auth/QspDigest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    CQspDigestNonceCounter counter;
    CQspDigestAuthenticator auth(&counter, [] { return CLbString("0a4f113b"); });
    size_t at = 0;
    while (at <= input.size()) {
        size_t end = input.find("\n--\n", at);
        if (end == std::string_view::npos) end = input.size();
        // An exact-size copy, so a read past the answer is caught.
        const std::vector<char> datagram(input.begin() + static_cast<std::ptrdiff_t>(at),
                                         input.begin() + static_cast<std::ptrdiff_t>(end));
        at = end + 4;
        CQspSIPMessage answer(datagram.data(), static_cast<uint32_t>(datagram.size()));
        if (answer.IsInvalid()) continue;
        if (answer.ChallengeCount(false) > CQspSIPMessage::kMaxDigestRecords ||
            answer.ChallengeCount(true) > CQspSIPMessage::kMaxDigestRecords)
            abort();
        std::vector<TQspDigestChallenge> challenges;
        const bool read = QspReadDigestChallenges(answer, &challenges);
        if (read == challenges.empty()) abort();
        for (size_t i = 0; i < challenges.size(); ++i) {
            for (size_t j = 0; j < i; ++j)
                if (challenges[i].realm == challenges[j].realm) abort();  // one per realm
        }
        const size_t before = auth.RealmCount();
        const bool taken = auth.Accept(challenges);
        if (auth.RealmCount() > CQspDigestAuthenticator::kMaxRealms) abort();
        if (!taken && auth.RealmCount() != before) abort();
        if (taken && auth.RealmCount() > before + challenges.size()) abort();
    }
    CQspSIPMessage request(CQspSIPMessage::eInvite, CQspSIPURL(CLbString("sip:bob@far.test")));
    auth.Apply(&request, "alice", "secret");
    const size_t carried = request.CredentialsCount(false) + request.CredentialsCount(true);
    if (carried != auth.RealmCount()) abort();
    char* text = nullptr;
    uint32_t length = 0;
    if (!request.Write(&text, &length)) return 0;
    CQspSIPMessage again(text, length);
    QspFreeSIPMessageText(text);
    if (again.IsInvalid()) abort();
    return 0;
}
