#include "SIPClient/ui/lines/QspLineTexts.h"

#include <string>

#include "SIPClient/app/settings/QspSettings.h"

namespace {
// The text when no settings layer has one.
constexpr const char* kConferenceTextDefault = "In conference: %u calls";
}  // namespace

const char* QspRegisterMessageKey(uint32_t state, bool exiting) {
    switch (state) {
    case 1:
        return exiting ? "ui_messages:LogoutNotRegistered" : "ui_messages:NotRegistered";
    case 2:
        return exiting ? "ui_messages:LogoutRegistered" : "ui_messages:Registered";
    case 3:
        return "ui_messages:RegisterFailedNoProxy";
    case 4:
        return "ui_messages:RegisterFailedError";
    case 5:
        return "ui_messages:RegisterFailedTimeout";
    default:
        return "";
    }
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
