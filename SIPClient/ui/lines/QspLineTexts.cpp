#include "SIPClient/ui/lines/QspLineTexts.h"

#include <cstdlib>
#include <string>

#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/sip/types/TRegistrationState.h"

namespace {
// The text when no settings layer has one.
constexpr const char* kConferenceTextDefault = "In conference: %u calls";
}  // namespace

const char* QspRegisterMessageKey(uint32_t state, bool exiting) {
    switch (state) {
    case eQspRegistering:
        return exiting ? "ui_messages:LogoutNotRegistered" : "ui_messages:NotRegistered";
    case eQspRegistered:
        return exiting ? "ui_messages:LogoutRegistered" : "ui_messages:Registered";
    case eQspNoUsableAccount:
        return "ui_messages:RegisterFailedNoProxy";
    case eQspRegisterFailed:
        return "ui_messages:RegisterFailedError";
    case eQspRegisterTimedOut:
        return "ui_messages:RegisterFailedTimeout";
    default:
        return "";
    }
}

CLbString QspRegisterHintText(uint32_t state, bool exiting, const std::string& answer) {
    if (exiting) return CLbString();
    const char* key = "";
    // No usable account (3) says only that no account is configured, which the settings tell
    // better than a hint would, so it gets no advice.
    switch (state) {
    case eQspRegisterTimedOut:
        key = "ui_messages:RegisterHintTimeout";
        break;
    case eQspRegisterFailed: {
        // The answer starts with its three-digit status code.
        const int code = answer.size() >= 3 ? std::atoi(answer.substr(0, 3).c_str()) : 0;
        key = code == 401 || code == 403 || code == 407 ? "ui_messages:RegisterHintCredentials"
              : code == 404                             ? "ui_messages:RegisterHintUnknownUser"
                                                        : "ui_messages:RegisterHintError";
        break;
    }
    default:
        return CLbString();
    }
    std::string hint = QspMessageText(key).GetUTF8();
    if (state != eQspRegisterFailed || answer.empty()) {
        // Alone on its line, the hint reads as a sentence.
        if (!hint.empty() && hint[0] >= 'a' && hint[0] <= 'z') hint[0] = static_cast<char>(hint[0] - 'a' + 'A');
        return CLbString(hint.c_str());
    }
    return CLbString((hint.empty() ? answer : answer + " - " + hint).c_str());
}

const char* QspAudioStateMessageKey(uint32_t state) {
    static const char* const kKeys[] = {
        "ui_messages:AudioNoProblem",   "ui_messages:AudioDeviceInUse", "ui_messages:AudioBadDevice",
        "ui_messages:AudioNoDriver",    "ui_messages:AudioNoMemory",    "ui_messages:AudioBadFormat",
        "ui_messages:AudioUnsupported",
    };
    return state < sizeof(kKeys) / sizeof(kKeys[0]) ? kKeys[state] : "";
}

CLbString QspMWIToolTipSuffix(uint32_t count, uint32_t urgent) {
    CLbString text(" -- ");
    text += CLbString(count);
    text += " new messages";
    if (urgent != 0) {
        text += " (including ";
        text += CLbString(urgent);
        text += " new urgent message";
        if (urgent > 1) text += "s";
        text += ")";
    }
    return text;
}

CLbString QspConferenceText(int32_t calls) {
    // A language file may leave the number out; the text is never handed to printf.
    std::string text =
        QspGetSettingString(CLbString("ui_messages:InConference"), CLbString(kConferenceTextDefault)).GetUTF8();
    const size_t at = text.find("%u");
    if (at != std::string::npos) text.replace(at, 2, std::to_string(calls < 0 ? 0 : calls));
    return CLbString(text.c_str());
}

CLbString QspMessageText(const char* key) {
    if (key == nullptr || key[0] == '\0') return CLbString();
    return QspGetSettingString(CLbString(key), CLbString());
}
