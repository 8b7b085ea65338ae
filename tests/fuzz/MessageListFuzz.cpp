// fuzz-sources: SIPClient/ui/messages/list SIPClient/ui/helpers SIPClient/app SIPClient/app/settings SIPClient/app/program SIPClient/app/account SIPClient/app/account/record SIPClient/app/http SIPClient/app/logging SIPClient/sip/message SIPClient/app/text Lb/LbUtils Lb/LbNet Lb/LbCodec platform
// fuzz-max-len: 8192
// fuzz-libs: -lcurl
// libFuzzer target for the message list a server sends: any text parses into bounded messages
// whose ids and categories encode to setting names of letters, digits, '_', '-' and "%XX"
// only, and whose titles and queue handling never fail.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "SIPClient/ui/messages/list/CQspMessageQueue.h"
#include "SIPClient/ui/messages/list/QspMessageList.h"

namespace {

uint32_t ParseBuild(const CLbString& text) { return static_cast<uint32_t>(text.GetLength()) * 7u; }

bool SafeKeyName(const CLbString& encoded) {
    const char* s = encoded.GetUTF8();
    for (int i = 0; i < encoded.GetLength(); ++i) {
        const char c = s[i];
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                           c == '-' || c == '%';
        if (!plain) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool front = (data[0] & 1) != 0;
    const std::string text(reinterpret_cast<const char*>(data + 1),
                           size - 1);  // cut at an inner NUL, as a C caller would
    std::vector<TQspMessageListEntry> entries;
    std::vector<std::string> notes;
    QspParseMessageList(text.c_str(), TQspBuildContext{ParseBuild, 77}, &entries, &notes);
    if (entries.size() > kQspMessageListMaxMessages) std::abort();
    CQspMessageQueue queue;
    std::vector<TQspQueuedMessage> messages;
    for (const TQspMessageListEntry& e : entries) {
        if (e.message.id.GetLength() > kQspMessageKeyNameMaxBytes) std::abort();
        if (!SafeKeyName(QspEncodeSettingKeyName(e.message.id))) std::abort();
        if (!SafeKeyName(QspEncodeSettingKeyName(e.message.questionCategory))) std::abort();
        (void)QspMessageTitleLine(e.message.text);
        messages.push_back(e.message);
    }
    queue.Add(messages, front);
    queue.Add(messages, !front);
    if (queue.Count() != 2 * messages.size()) std::abort();
    while (queue.Head()) queue.RemoveHead();
    return 0;
}
