/*
 * Turns INI text into a settings map and acts on the commands such a map carries. QspParseIniText
 * walks a private copy of the text with the cursor helpers and stores each line as "section:key".
 * It collects "[permanent]" pins separately and adds them to the map only once the whole text is
 * read. QspApplySettingsCommands works from a snapshot of a parsed map and sends each command
 * entry to the store's setters or to the menu sink. QspIsNetworkRefusedSetting and
 * QspDropNetworkRefusedSettings strip from a parsed network text the entries it may not set.
 */
#include "SIPClient/app/settings/QspIniText.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"

#include <cstring>
#include <utility>
#include <vector>

#include "Lb/LbUtils/CLbNumeric.h"
#include "SIPClient/app/text/QspSIPTextHelpers.h"
#include "SIPClient/app/settings/CQspSettingsStore.h"

namespace {

const char kNoSection[] = "_no_section";
const char kIniPermanentPrefix[] = "permanent:";
const char kNoRemovePrefix[] = "permanent:noremove:";

// Case-insensitive prefix test; a text shorter than the prefix never matches, so Left is never
// asked for more bytes than exist.
bool StartsWithNoCase(const CLbString& text, const char* prefix) {
    int n = static_cast<int>(std::strlen(prefix));
    return text.GetLength() >= n && text.Left(n).Compare(prefix, true) == 0;
}

// Copies the bytes of [start, end) into a new string; an empty or reversed range gives an empty
// string.
CLbString Bytes(const char* start, const char* end) {
    CLbString s;
    if (end > start) {
        s.Append(start, static_cast<int>(end - start));
    }
    return s;
}

// Splits at the first ':'; false when there is none.
bool SplitAtColon(const CLbString& text, CLbString* head, CLbString* rest) {
    // Only the first colon splits, so "a:b:c" gives head "a" and rest "b:c", and the later colons
    // are left for the next split.
    int colon = text.Find(0, ':');
    if (colon < 0) {
        return false;
    }
    *head = text.Left(colon);
    *rest = text.Mid(colon + 1);
    return true;
}

}  // namespace

void QspSkipBlanks(const char** cursor) {
    while (**cursor == ' ' || **cursor == '\t') {
        ++*cursor;
    }
}

void QspSkipLineBreak(const char** cursor) {
    char first = **cursor;
    if (!QspIsLineBreak(first)) {
        return;
    }
    ++*cursor;
    // CR LF and LF CR are one break; CR CR or LF LF are two.
    if (QspIsLineBreak(**cursor) && **cursor != first) {
        ++*cursor;
    }
}

void QspSkipToNextLine(const char** cursor) {
    // Also stops at the terminating NUL, so on a last line with no break the cursor is left on the
    // NUL.
    while (**cursor != 0 && !QspIsLineBreak(**cursor)) {
        ++*cursor;
    }
    QspSkipLineBreak(cursor);
}

// Parses the value's UTF-8 bytes: "!0" gives 1, "!7" gives 0, "abc" gives 0 and "!abc" gives 1.
uint32_t QspParseSettingNumber(CLbString value) {
    const char* text = value.GetUTF8();
    bool negate = text[0] == '!';
    if (negate) {
        ++text;
    }
    uint32_t number = 0;
    CLbNumeric numeric(text);
    // Any failed parse is forced to 0, whatever ParseUInt32 left in number.
    if (!numeric.ParseUInt32(&number)) {
        number = 0;
    }
    if (negate) {
        return number == 0 ? 1 : 0;
    }
    return number;
}

void QspParseIniText(const char* text, TQspSettingsMap* map, bool clear, bool ignorePins) {
    // A null map does nothing; the text is not even copied.
    if (map == nullptr) {
        return;
    }
    // Work on a copy: the caller's text (often a resource or a received buffer) stays untouched.
    char* copy = nullptr;
    if (text != nullptr) {
        size_t length = std::strlen(text);
        // On allocation failure the function returns before the map is cleared, so the map keeps
        // its contents.
        copy = static_cast<char*>(LbHeapAlloc(length + 1));
        if (copy == nullptr) {
            return;
        }
        // Only the text's bytes are copied; the terminating NUL comes from the zero-filled
        // allocation.
        std::memcpy(copy, text, length);
    }
    // Clearing and the case switch happen even for null text, so a null text with clear set just
    // empties the map.
    if (clear) {
        map->RemoveAll();
    }
    // A map that already holds entries keeps its case rule; only an empty one is switched to
    // case-insensitive keys.
    if (map->GetCount() == 0 && !map->IsNoCase()) {
        map->SetNoCase(true);
    }
    if (copy == nullptr) {
        return;
    }

    // Pins of this text wait until its end so they never block keys of the same text.
    TQspSettingsMap pendingPins(true, 101, 11);
    // Lines before any header are filed under "_no_section", which QspApplySettingsCommands skips.
    CLbString section(kNoSection);
    const char* p = copy;
    while (*p != 0) {
        QspSkipBlanks(&p);
        if (*p == 0) {
            break;
        }
        if (QspIsLineBreak(*p)) {
            QspSkipLineBreak(&p);
            continue;
        }
        if (*p == '[') {
            // The section name runs to "]" or the line end; a header with no "]" still sets the
            // section, and anything after "]" is ignored.
            const char* start = ++p;
            while (*p != 0 && *p != ']' && !QspIsLineBreak(*p)) {
                ++p;
            }
            section = Bytes(start, p);
            QspSkipToNextLine(&p);
            continue;
        }
        // ";" starts a comment only where a key would begin; after a key it is handled by the
        // value scan.
        if (*p == ';') {
            QspSkipToNextLine(&p);
            continue;
        }

        const char* keyStart = p;
        // The key ends at a blank, "=" or line break, and the "=" is optional, so "a=b", "a = b"
        // and "a b" all store "b" under key "a".
        while (*p != 0 && *p != ' ' && *p != '\t' && *p != '=' && !QspIsLineBreak(*p)) {
            ++p;
        }
        // A line whose first non-blank byte is "=" has no key and is dropped.
        if (p == keyStart) {
            QspSkipToNextLine(&p);
            continue;
        }
        CLbString key = Bytes(keyStart, p);
        QspSkipBlanks(&p);
        if (*p == '=') {
            ++p;
        }
        QspSkipBlanks(&p);

        CLbString value;
        // Each backslash inside quotes is dropped, and the next run starts at the byte after it.
        // That byte is always copied, even when it is a quote: "a\"b" gives a"b. A backslash as
        // the last byte of the text ends the value.
        if (*p == '"') {
            ++p;
            const char* run = p;  // bytes are copied in runs between escapes
            while (*p != 0 && *p != '"') {
                if (*p == '\\') {
                    value.Append(run, static_cast<int>(p - run));
                    ++p;
                    if (*p == 0) {
                        run = p;
                        break;
                    }
                    run = p;  // the escaped byte starts the next run
                }
                ++p;
            }
            value.Append(run, static_cast<int>(p - run));
            if (*p == '"') {
                ++p;
            }
        } else {
            // An unquoted value ends at the first blank, ";" or line break, so "x = a b" stores
            // just "a"; the rest of the line is skipped.
            const char* start = p;
            while (*p != 0 && *p != ';' && *p != ' ' && *p != '\t' && !QspIsLineBreak(*p)) {
                ++p;
            }
            value = Bytes(start, p);
        }
        QspSkipToNextLine(&p);

        CLbString fullKey = section + ":" + key;
        // A key already pinned in the map keeps its value; pins from this same text are still only
        // pending, so they never block the text's own lines.
        if (!ignorePins && QspMapHas(*map, kIniPermanentPrefix + fullKey)) {
            continue;
        }
        // Here the line's key is itself "section:key". A nonzero value pins it; a zero value drops
        // only a pending pin of this text, never one already in the map. "noremove:" is stripped
        // before pinning, so "noremove:sip:Port=1" pins "permanent:sip:Port", and with it a zero
        // value drops nothing.
        if (section.Compare("permanent", true) == 0) {
            CLbString pinKey = kIniPermanentPrefix + key;
            bool noRemove = StartsWithNoCase(pinKey, kNoRemovePrefix);
            if (QspParseSettingNumber(value) != 0) {
                if (noRemove) {
                    pinKey = kIniPermanentPrefix + pinKey.Mid(static_cast<int>(std::strlen(kNoRemovePrefix)));
                }
                QspMapSet(pendingPins, pinKey, CLbString());
            } else if (!noRemove) {
                QspMapRemove(pendingPins, pinKey);
            }
            continue;
        }
        QspMapSet(*map, fullKey, value);
    }

    // Pins are stored with empty values; only the presence of the key matters to the check above.
    for (auto* node = pendingPins.GetHeadPosition(); node != nullptr;) {
        CLbString pinKey = pendingPins.GetKey(node);
        pendingPins.GetNext(node);
        QspMapSet(*map, pinKey, CLbString());
    }
    LbHeapFree(&copy);
}

void QspApplySettingsCommands(CQspSettingsStore& store, const CLbString& prefix, TQspSettingsMap* map,
                              IQspMenuUnlockSink* menuSink, bool allowUnlock) {
    if (map == nullptr) {
        return;
    }
    // The commands may write into this very map (the store's own INI map); walk a copy of the
    // entries so that moved or removed nodes cannot upset the walk.
    std::vector<std::pair<CLbString, CLbString>> entries;
    for (auto* node = map->GetHeadPosition(); node != nullptr;) {
        CLbString key = map->GetKey(node);
        CLbString value = map->GetNext(node);
        entries.emplace_back(std::move(key), std::move(value));
    }

    // Example with prefix "prov_": the entry "prov_sip:registry:dword:Port"="5060" gives section
    // "sip", target "registry", type "dword" and name "Port", so SetSettingInt("sip:Port", 5060,
    // false) is called.
    for (const auto& [entryKey, value] : entries) {
        CLbString section;
        CLbString rest;
        if (!SplitAtColon(entryKey, &section, &rest)) {
            continue;
        }
        if (section.IsEmpty() || section.Compare(kNoSection, true) == 0) {
            continue;
        }
        // With a prefix, only sections that start with it (in any case) hold commands, and the
        // prefix is cut off to give the section written to.
        if (!prefix.IsEmpty()) {
            if (!StartsWithNoCase(section, prefix.GetUTF8())) {
                continue;
            }
            section = section.Mid(prefix.GetLength());
        }
        CLbString target;
        CLbString rest2;
        // Plain settings such as "sip:Port" have no second colon and are skipped here.
        if (rest.IsEmpty() || !SplitAtColon(rest, &target, &rest2)) {
            continue;
        }
        // The sink receives "item:section" only when the value is nonzero; menu entries are not
        // split further.
        if (target.Compare("menu", true) == 0) {
            if (menuSink != nullptr && QspParseSettingNumber(value) != 0) {
                menuSink->UnlockMenuItems(rest2 + ":" + section);
            }
            continue;
        }
        // "memory" writes into the INI map (toIni true), "registry" into the registry; any other
        // target is skipped.
        bool toIni = target.Compare("memory", true) == 0;
        if (!toIni && target.Compare("registry", true) != 0) {
            continue;
        }
        CLbString type;
        CLbString name;
        if (!SplitAtColon(rest2, &type, &name) || type.IsEmpty() || name.IsEmpty()) {
            continue;
        }
        CLbString settingKey = section + ":" + name;
        if (type.Compare("dword", true) == 0) {
            // An empty dword value is ignored rather than written as 0, while strings and
            // passwords are written even when empty.
            if (!value.IsEmpty()) {
                store.SetSettingInt(settingKey, static_cast<int32_t>(QspParseSettingNumber(value)), toIni);
            }
        } else if (type.Compare("string", true) == 0) {
            store.SetSettingString(settingKey, value, toIni);
        } else if (type.Compare("password", true) == 0) {
            store.SetSettingPassword(settingKey, value, toIni);
        } else if (type.Compare("delete", true) == 0) {
            // delete and unlock act only on a nonzero value, and unlock also needs allowUnlock;
            // unknown types are ignored.
            if (QspParseSettingNumber(value) != 0) {
                store.DeleteSetting(settingKey);
            }
        } else if (type.Compare("unlock", true) == 0) {
            if (allowUnlock && QspParseSettingNumber(value) != 0) {
                store.UnmarkPermanentSetting(settingKey);
            }
        }
    }
}

namespace {

bool EndsWithNoCase(const CLbString& text, const char* suffix) {
    const int n = static_cast<int>(std::strlen(suffix));
    return text.GetLength() >= n && text.Right(n).Compare(suffix, true) == 0;
}

}  // namespace

bool QspIsNetworkRefusedSetting(const CLbString& key) {
    const int colon = key.Find(-2, ':', false, false);
    CLbString name = colon >= 0 ? key.Mid(colon + 1) : key;
    // Trailing digits are cut before matching, so "audio:RecordFile2" is judged as "RecordFile",
    // which ends in "file" and is refused.
    int end = name.GetLength();
    while (end > 0 && name.GetUTF8()[end - 1] >= '0' && name.GetUTF8()[end - 1] <= '9') --end;
    name = name.Left(end);
    name.Trim(" \t");
    static const char* const kSuffixes[] = {"file",    "filename", "path",   "folder", "directory",
                                            "program", "library",  "plugin", "exe"};
    for (const char* suffix : kSuffixes)
        if (EndsWithNoCase(name, suffix)) return true;
    // These exact names are refused in any case, on top of the suffix rule.
    static const char* const kNames[] = {"AudioBackend",
                                         "EchoCanceller",
                                         "AutoAnswerEnabled",
                                         "SecondsUntilAutoAnswer",
                                         "MillisecondsUntilAutoAnswer",
                                         "PreferredUSBPhone",
                                         "PasswordCipherKey"};
    for (const char* refused : kNames)
        if (name.Compare(refused, true) == 0) return true;
    return false;
}

std::vector<CLbString> QspDropNetworkRefusedSettings(TQspSettingsMap* map) {
    std::vector<CLbString> dropped;
    if (map == nullptr) {
        return dropped;
    }
    // Keys are collected first and removed only after the walk, so the walk never steps onto a
    // removed node.
    for (auto* node = map->GetHeadPosition(); node != nullptr;) {
        const CLbString key = TQspSettingsMap::GetKey(node);
        map->GetNext(node);
        // "section:unlock:..." or "section:memory|registry:unlock:name".
        const bool unlock = key.Find(0, ":unlock:", true) >= 0;
        // Every key holding ":unlock:" goes, whatever it names; other keys go when their last name
        // part is refused, which also catches pins and commands such as
        // "sip:registry:string:LogFile".
        if (unlock || QspIsNetworkRefusedSetting(key)) {
            dropped.push_back(key);
        }
    }
    for (const CLbString& key : dropped) {
        QspMapRemove(*map, key);
    }
    return dropped;
}
