#include "SIPClient/app/program/QspInstanceRecords.h"

#include <cstring>
#include <string_view>

#include "platform/MessageQueue.h"

uint32_t QspRegisterInstanceMessage() {
    // Registered on first use: the message table of the platform may not exist yet while
    // static objects are being made.
    static const uint32_t id = vplat::RegisterWindowMessage(kQspInstanceMessageName);
    return id;
}

uint32_t QspRegisterInstanceCommand() {
    static const uint32_t id = vplat::RegisterWindowMessage(kQspInstanceCommandName);
    return id;
}

namespace {

// The text after the name prefix of a record registered under that name; empty otherwise.
CLbString InstanceRecordText(const vplat::COPYDATASTRUCT* record, uint32_t id, const char* name) {
    CLbString text;
    size_t prefixLength = std::strlen(name);
    if (!record || record->dwData != id || record->cbData < prefixLength || !record->lpData ||
        std::memcmp(record->lpData, name, prefixLength) != 0)
        return text;
    const char* rest = static_cast<const char*>(record->lpData) + prefixLength;
    size_t restLength = strnlen(rest, record->cbData - prefixLength);
    text.Append(rest, static_cast<int>(restLength));
    return text;
}

}  // namespace

CLbString QspGetInstanceMessageText(const vplat::COPYDATASTRUCT* record) {
    return InstanceRecordText(record, QspRegisterInstanceMessage(), kQspInstanceMessageName);
}

CLbString QspGetInstanceCommandText(const vplat::COPYDATASTRUCT* record) {
    return InstanceRecordText(record, QspRegisterInstanceCommand(), kQspInstanceCommandName);
}

std::string QspGetInstanceCommandReplyName(const vplat::COPYDATASTRUCT* record) {
    if (QspGetInstanceCommandText(record).IsEmpty()) return std::string();
    const char* bytes = static_cast<const char*>(record->lpData);
    const size_t size = record->cbData;
    const size_t end = strnlen(bytes, size);
    if (end + 1 >= size) return std::string();
    const std::string_view name(bytes + end + 1, strnlen(bytes + end + 1, size - end - 1));
    // Only a listener of the form a "-do=" start makes: the prefix and a process id.
    const size_t prefix = std::strlen(kQspCommandReplyListenerPrefix);
    if (name.size() <= prefix || name.size() > prefix + 10 ||
        name.compare(0, prefix, kQspCommandReplyListenerPrefix) != 0)
        return std::string();
    for (size_t i = prefix; i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return std::string();
    return std::string(name);
}
