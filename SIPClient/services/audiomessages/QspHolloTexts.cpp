#include "SIPClient/services/audiomessages/QspHolloTexts.h"

#include <cstdio>
#include <string>

#include "Lb/LbUtils/CLbNumeric.h"
#include "SIPClient/app/text/QspShownText.h"

namespace {

// The message id every text ad carries, so the window treats them as one message.
constexpr const char* kTextAdMessageID = "VoiceAd4935A772FA3B4699920907C2DB70AD92";

// The INI reader takes a backslash as "the next byte literally": a text ending in one would
// escape its closing quote and run on into the next line, so backslashes are doubled too.
std::string QuotedValue(const CLbString& value) {
    std::string out;
    for (char c : QspStripShownControls(value.GetUTF8(), false)) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

void AddLine(std::string& ini, const char* key, const std::string& value, bool quoted) {
    ini += key;
    ini += '=';
    if (quoted) ini += '"';
    ini += value;
    if (quoted) ini += '"';
    ini += "\r\n";
}

}  // namespace

CLbString QspBuildTextAdIni(const CLbString& text, const CLbString& url, uint32_t displaySeconds, uint32_t flags) {
    std::string ini;
    AddLine(ini, "MessageID1", kTextAdMessageID, true);
    AddLine(ini, "MessageIgnorePreviouslyShown1", "1", false);
    AddLine(ini, "MessageText1", QuotedValue(text), true);
    AddLine(ini, "MessageURL1", QuotedValue(url), true);
    AddLine(ini, "MessageDisplayInSeconds1", std::to_string(displaySeconds == 0 ? 10u : displaySeconds), true);
    // The key keeps the spelling the message window reads.
    if (flags != 0) AddLine(ini, "MessageDrawStlye1", std::to_string(flags), true);
    return CLbString(ini.c_str());
}

CLbString QspAnnounceSettingKey(const GUID& fileID) {
    char hex[33];
    std::snprintf(hex, sizeof hex, "%08X%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X", static_cast<unsigned>(fileID.Data1),
                  static_cast<unsigned>(fileID.Data2), static_cast<unsigned>(fileID.Data3), fileID.Data4[0],
                  fileID.Data4[1], fileID.Data4[2], fileID.Data4[3], fileID.Data4[4], fileID.Data4[5], fileID.Data4[6],
                  fileID.Data4[7]);
    return CLbString("hollo-announce:") + hex;
}

CLbString QspFormatRemainingPlays(const uint32_t remaining[3]) {
    const std::string text =
        std::to_string(remaining[0]) + "," + std::to_string(remaining[1]) + "," + std::to_string(remaining[2]);
    return CLbString(text.c_str());
}

void QspParseRemainingPlays(const CLbString& text, uint32_t remaining[3]) {
    const std::string all = text.GetUTF8();
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        remaining[i] = 0;
        if (start > all.size()) continue;
        size_t comma = all.find(',', start);
        if (comma == std::string::npos) comma = all.size();
        uint32_t value = 0;
        if (CLbNumeric(all.substr(start, comma - start).c_str()).ParseUInt32(&value)) remaining[i] = value;
        start = comma + 1;
    }
}
