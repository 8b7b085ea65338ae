#include "SIPClient/ui/headless/QspHeadlessTexts.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/app/settings/QspSettings.h"

namespace {

std::string Message(const char* key) {
    if (key == nullptr || key[0] == '\0') return std::string();
    return QspGetSettingString(CLbString(key), CLbString()).GetUTF8();
}

// The longest reason phrase kept from a registrar's answer.
constexpr size_t kMaxReason = 80;

}  // namespace

const char* QspLineStateMessageKey(uint32_t state) {
    static const char* const kKeys[] = {
        "",                                     // 0: no text
        "ui_messages:DialTone", "ui_messages:DialTone",
        "ui_messages:Incoming", "ui_messages:Incoming", "ui_messages:Incoming",
        "ui_messages:Dialing", "ui_messages:Dialing",
        "ui_messages:Connecting",               // 8
        "ui_messages:Trying",
        "ui_messages:TryingSessionProgress",
        "ui_messages:Ringing",
        "ui_messages:Forwarding",
        "ui_messages:Queued",
        "ui_messages:Answering",
        "ui_messages:Reestablishing",           // 15
        "ui_messages:Connected",
        "ui_messages:PlacingOnHold",
        "ui_messages:CallOnHold",
        "ui_messages:SendingToVoiceMail",
        "ui_messages:Busy",                     // 20
        "ui_messages:Reorder",
        "ui_messages:Busy",
        "ui_messages:HangingUp",                // 23
    };
    return state < sizeof(kKeys) / sizeof(kKeys[0]) ? kKeys[state] : "";
}

std::string QspLineStateText(uint32_t state) { return Message(QspLineStateMessageKey(state)); }

std::string QspFormatCallTime(uint64_t ms) {
    const uint64_t seconds = ms / 1000;
    char text[48];
    std::snprintf(text, sizeof(text), "%llu:%02u:%02u", static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
    return text;
}

std::string QspHeadlessLineText(uint32_t line, bool hidden, const std::string& what, const std::string& peer,
                                uint64_t callMs) {
    std::string text = "line " + std::to_string(line);
    if (hidden) text += " (hidden)";
    text += ": " + what;
    if (!peer.empty()) text += " - " + peer;
    if (callMs != 0) text += " - " + QspFormatCallTime(callMs);
    return text;
}

std::string QspRegistrationText(uint32_t state, const std::string& answer) {
    static const char* const kKeys[] = {
        "", "ui_messages:NotRegistered", "ui_messages:Registered", "ui_messages:RegisterFailedNoProxy",
        "ui_messages:RegisterFailedError", "ui_messages:RegisterFailedTimeout",
    };
    if (state >= sizeof(kKeys) / sizeof(kKeys[0])) return std::string();
    std::string text = Message(kKeys[state]);
    if (state == 4 && !answer.empty()) text += " (" + answer + ")";
    return text;
}

bool QspRegisterAnswer(const char* message, std::string* answer) {
    if (message == nullptr || std::strncmp(message, "SIP/2.0 ", 8) != 0) return false;
    // The CSeq header names the method the answer is for.
    bool forRegister = false;
    for (const char* p = std::strstr(message, "\n"); p != nullptr; p = std::strstr(p + 1, "\n")) {
        const char* h = p + 1;
        size_t nameLength = 0;
        if (strncasecmp(h, "CSeq:", 5) == 0) nameLength = 5;
        if (nameLength == 0) continue;
        const char* end = std::strpbrk(h, "\r\n");
        const std::string value(h + nameLength, end != nullptr ? static_cast<size_t>(end - h) - nameLength : std::strlen(h + nameLength));
        const size_t method = value.find_last_not_of(" \t");
        forRegister = method != std::string::npos && method >= 7 &&
                      strncasecmp(value.c_str() + method - 7, "REGISTER", 8) == 0;
        break;
    }
    if (!forRegister) return false;
    const char* status = message + 8;
    std::string text;
    for (const char* p = status; *p != '\0' && *p != '\r' && *p != '\n' && text.size() < 3 + 1 + kMaxReason; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        text += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    if (text.size() < 3 || text[0] < '1' || text[0] > '6' || text[1] < '0' || text[1] > '9' || text[2] < '0' ||
        text[2] > '9')
        return false;
    *answer = text;
    return true;
}
