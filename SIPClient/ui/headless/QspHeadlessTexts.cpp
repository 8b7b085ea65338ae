/*
 * Builds the headless texts from the program's "ui_messages" settings. Line states map to message
 * keys, Message reads each key from the settings, and QspHeadlessLineText joins the line, the
 * state text, the peer and the formatted call time. Registration states get their own keys.
 * QspRegisterAnswer pulls the status code and reason from a received SIP answer whose CSeq names
 * REGISTER. None of the functions keeps state between calls.
 */
#include "SIPClient/ui/headless/QspHeadlessTexts.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/sip/types/TLineState.h"
#include "SIPClient/sip/types/TRegistrationState.h"

namespace {

std::string Message(const char* key) {
    // A null or empty key, such as the "" that the idle line gets, gives an empty text without a
    // settings lookup.
    if (key == nullptr || key[0] == '\0') return std::string();
    return QspGetSettingString(CLbString(key), CLbString()).GetUTF8();
}

// The longest reason phrase kept from a registrar's answer.
constexpr size_t kMaxReason = 80;

}  // namespace

const char* QspLineStateMessageKey(uint32_t state) {
    // The idle line (and a value outside the table) has no text.
    switch (static_cast<int32_t>(state)) {
    case eLineStateDialTone:
    case eLineStateDialToneDigits:
        return "ui_messages:DialTone";
    case eLineStateIncomingWaitingForRTP:
    case eLineStateIncomingRinging:
    case eLineStateIncomingForwarding:
        return "ui_messages:Incoming";
    case eLineStateDialingWaitingForRTP:
    case eLineStateDialing:
        return "ui_messages:Dialing";
    case eLineStateConnecting:
        return "ui_messages:Connecting";
    case eLineStateTrying:
        return "ui_messages:Trying";
    case eLineStateTryingSessionProgress:
        return "ui_messages:TryingSessionProgress";
    case eLineStateRinging:
        return "ui_messages:Ringing";
    case eLineStateForwarding:
        return "ui_messages:Forwarding";
    case eLineStateQueued:
        return "ui_messages:Queued";
    case eLineStateAnswering:
        return "ui_messages:Answering";
    case eLineStateReestablishing:
        return "ui_messages:Reestablishing";
    case eLineStateConnected:
        return "ui_messages:Connected";
    case eLineStatePlacingOnHold:
        return "ui_messages:PlacingOnHold";
    case eLineStateCallOnHold:
        return "ui_messages:CallOnHold";
    case eLineStateSendingToVoiceMail:
        return "ui_messages:SendingToVoiceMail";
    case eLineStateBusy:
    case eLineStateIgnored:
        return "ui_messages:Busy";
    case eLineStateReorder:
        return "ui_messages:Reorder";
    case eLineStateHangingUp:
        return "ui_messages:HangingUp";
    default:
        return "";
    }
}

std::string QspLineStateText(uint32_t state) { return Message(QspLineStateMessageKey(state)); }

std::string QspFormatCallTime(uint64_t ms) {
    // Leftover milliseconds are dropped and hours do not wrap. For example, 3725000 ms is 3725 s,
    // which prints as "1:02:05".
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
    // The state text is put in as given, even when it is empty.
    text += ": " + what;
    if (!peer.empty()) text += " - " + peer;
    // A zero call time is left out, and so is a call's first second, which the caller passes as 0.
    if (callMs != 0) text += " - " + QspFormatCallTime(callMs);
    return text;
}

std::string QspRegistrationText(uint32_t state, const std::string& answer) {
    const char* key = nullptr;
    switch (state) {
    // A registration that is still in progress reads as not registered.
    case eQspRegistering:
        key = "ui_messages:NotRegistered";
        break;
    case eQspRegistered:
        key = "ui_messages:Registered";
        break;
    case eQspNoUsableAccount:
        key = "ui_messages:RegisterFailedNoProxy";
        break;
    case eQspRegisterFailed:
        key = "ui_messages:RegisterFailedError";
        break;
    case eQspRegisterTimedOut:
        key = "ui_messages:RegisterFailedTimeout";
        break;
    default:
        return std::string();
    }
    std::string text = Message(key);
    // Only a failure carries the registrar's answer, as in "Registration failed (401
    // Unauthorized)".
    if (state == eQspRegisterFailed && !answer.empty()) text += " (" + answer + ")";
    return text;
}

bool QspRegisterAnswer(const char* message, std::string* answer) {
    // Anything other than a SIP response, including a request, returns false and leaves *answer
    // untouched.
    if (message == nullptr || std::strncmp(message, "SIP/2.0 ", 8) != 0) return false;
    // The CSeq header names the method the answer is for.
    bool forRegister = false;
    // The loop visits only lines that follow a newline, so the status line itself is never taken
    // for a header.
    for (const char* p = std::strstr(message, "\n"); p != nullptr; p = std::strstr(p + 1, "\n")) {
        const char* h = p + 1;
        size_t nameLength = 0;
        // The header name matches without case, and only the first CSeq header counts because the
        // loop breaks after it.
        if (strncasecmp(h, "CSeq:", 5) == 0) nameLength = 5;
        if (nameLength == 0) continue;
        const char* end = std::strpbrk(h, "\r\n");
        // The value runs from after "CSeq:" up to the line's CR or LF, or to the end of the text.
        const std::string value(
            h + nameLength, end != nullptr ? static_cast<size_t>(end - h) - nameLength : std::strlen(h + nameLength));
        const size_t method = value.find_last_not_of(" \t");
        // The last non-blank character must end an 8-letter "REGISTER". For " 2 REGISTER", that
        // character is at index 10, so the comparison starts at index 3.
        forRegister =
            method != std::string::npos && method >= 7 && strncasecmp(value.c_str() + method - 7, "REGISTER", 8) == 0;
        break;
    }
    if (!forRegister) return false;
    const char* status = message + 8;
    std::string text;
    // Copying starts after "SIP/2.0 " and stops at the line end or at 84 characters: three digits,
    // a space and up to kMaxReason characters of reason.
    for (const char* p = status; *p != '\0' && *p != '\r' && *p != '\n' && text.size() < 3 + 1 + kMaxReason; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        // Bytes that are not printable ASCII become '?', so the answer is always plain printable
        // text.
        text += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    // The first three characters must form a status code from 100 to 699, or no answer is kept.
    if (text.size() < 3 || text[0] < '1' || text[0] > '6' || text[1] < '0' || text[1] > '9' || text[2] < '0' ||
        text[2] > '9')
        return false;
    *answer = text;
    return true;
}
