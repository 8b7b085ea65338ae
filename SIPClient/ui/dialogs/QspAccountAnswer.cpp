/*
 * Reads the server's account answers, given as INI text, applies their settings commands with
 * protected keys removed, and builds the provisioning country list from the settings.
 * QspReadAccountAnswer parses the text into the caller's map. QspApplyAnswerCommands then drops
 * commands aimed at system-store keys, logs and drops the ones that QspDropNetworkRefusedSettings
 * refuses, and applies the rest.
 */
#include "SIPClient/ui/dialogs/QspAccountAnswer.h"

#include <string>
#include <utility>

#include "Lb/LbUtils/CLbNumeric.h"
#include "SIPClient/app/logging/QspLog.h"
#include "SIPClient/app/settings/CQspSettingsStore.h"
#include "SIPClient/app/settings/QspIniText.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/ui/helpers/QspIniData.h"
#include "SIPClient/ui/usb/QspUSBPhoneLoader.h"
#include "platform/audio/EchoCanceller.h"

namespace {

// The last part of a system-store key path ("...\\USBPhones" -> "USBPhones").
CLbString LastPathPart(const char* path) {
    const std::string text(path);
    const size_t slash = text.rfind('\\');
    // Without a backslash, the whole path is returned.
    return CLbString(text.substr(slash == std::string::npos ? 0 : slash + 1).c_str());
}

// Splits at the first ':'; false when there is none.
bool SplitAtColon(const CLbString& text, CLbString* head, CLbString* rest) {
    // Only the first colon splits, so the rest may contain more colons.
    const int colon = text.Find(0, ':');
    if (colon < 0) return false;
    *head = text.Left(colon);
    *rest = text.Mid(colon + 1);
    return true;
}

// The settings key a command entry ("<section>:<target>:<type>:<name>") writes, or empty when
// the entry is no settings command.
CLbString CommandTarget(const CLbString& entryKey) {
    CLbString section, rest, target, rest2, type, name;
    if (!SplitAtColon(entryKey, &section, &rest) || !SplitAtColon(rest, &target, &rest2)) return CLbString();
    if (!SplitAtColon(rest2, &type, &name)) return CLbString();
    // Entries with fewer than four parts give an empty result; the name keeps any further colons,
    // so "a:b:c:d:e" gives "a:d:e".
    return section + ":" + name;
}

}  // namespace

TQspAccountAnswer QspReadAccountAnswer(const char* text, TQspSettingsMap* map) {
    TQspAccountAnswer answer;
    QspParseIniText(text, map, true, true);
    // A missing Success entry counts as failure.
    answer.success = QspGetIniDataInt(*map, CLbString("_no_section:Success"), 0) != 0;
    answer.failure = QspGetIniDataString(*map, CLbString("_no_section:Failure"), CLbString());
    answer.welcomeURL = QspGetIniDataString(*map, CLbString("_no_section:WelcomeWebURL"), CLbString());
    return answer;
}

bool QspIsSystemStoreSetting(const CLbString& key) {
    CLbString section, name;
    // A key without a colon is never a system-store key, and both comparisons below ignore case.
    if (!SplitAtColon(key, &section, &name)) return false;
    // Whole sections that name plug-in libraries.
    for (const char* path : {kQspUSBPhonesKey, vplat::audio::kEchoPlugInKey})
        if (section.Compare(LastPathPart(path), true) == 0) return true;
    // Single values that only an administrator sets.
    for (const char* systemKey : {CQspSettingsStore::kPasswordKeySetting, "STUN:IntegrityKey"})
        if (key.Compare(systemKey, true) == 0) return true;
    return false;
}

uint32_t QspDropSystemStoreCommands(TQspSettingsMap* map) {
    // Keys are collected first and removed only after the walk, so no removal happens during the
    // walk.
    std::vector<CLbString> drop;
    for (auto* node = map->GetHeadPosition(); node != nullptr;) {
        const CLbString key = TQspSettingsMap::GetKey(node);
        map->GetNext(node);
        const CLbString target = CommandTarget(key);
        if (!target.IsEmpty() && QspIsSystemStoreSetting(target)) drop.push_back(key);
    }
    for (const CLbString& key : drop) QspMapRemove(*map, key);
    return static_cast<uint32_t>(drop.size());
}

void QspApplyAnswerCommands(TQspSettingsMap* map, IQspMenuUnlockSink* menuSink) {
    QspDropSystemStoreCommands(map);
    // A server never sets paths, plug-ins or security switches, and never frees a pinned setting.
    for (const CLbString& key : QspDropNetworkRefusedSettings(map)) {
        CLbString line("account answer: settings command refused: ");
        line += key;
        QspLogLine(line.GetUTF8());
    }
    QspApplySettingsCommands(CLbString(), map, menuSink, false);
}

TQspCountryList QspReadCountryList() {
    TQspCountryList list;
    const auto wanted = static_cast<uint32_t>(
        QspGetSettingInt(CLbString("provisioning:DefaultCountry"), static_cast<int32_t>(0xFFFFFFFFu)));
    for (uint32_t i = 1; i <= kQspMaxCountries; ++i) {
        const CLbString number(static_cast<unsigned long>(i));
        const CLbString name = QspGetSettingString(CLbString("provisioning:CountryName") + number, CLbString());
        const CLbString codeText = QspGetSettingString(CLbString("provisioning:CountryCode") + number, CLbString());
        // Numbering starts at 1 and stops at the first number lacking a name or a code, so a gap
        // hides every later country.
        if (name.IsEmpty() || codeText.IsEmpty()) break;
        uint32_t code = 0;
        CLbNumeric parsed(codeText);
        // An unparsable code becomes 0, and the last country matching the default is the one
        // selected.
        if (!parsed.ParseUInt32(&code)) code = 0;
        list.names.push_back(name);
        list.codes.push_back(code);
        if (code == wanted) list.selected = i - 1;
    }
    return list;
}
