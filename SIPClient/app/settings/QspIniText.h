#pragma once
// INI text as every configuration source delivers it, and the settings commands that such texts
// may carry.
//
// Syntax: "[section]" lines; "key=value", "key = value" or "key value" lines stored under
// "section:key" (lines before any header under "_no_section"); ";" starts a comment at the start
// of a line and ends an unquoted value; a value in double quotes may hold blanks, ";" and line
// breaks, with "\" taking the next byte literally. Lines of a "[permanent]" section pin settings
// ("section:key=1" or "noremove:section:key=1"); pins of a text take effect after that text.
#include <cstdint>
#include <vector>

#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/app/settings/QspSettingsMap.h"

// Receives "menu" command entries; the user interface implements it (its menu unlock operation).
class IQspMenuUnlockSink {
public:
    virtual ~IQspMenuUnlockSink() = default;
    // key = item + ":" + section of the command entry.
    virtual void UnlockMenuItems(const CLbString& key) = 0;
};

// Text cursor helpers: each moves *cursor over what it names.
void QspSkipBlanks(const char** cursor);      // spaces and tabs
void QspSkipLineBreak(const char** cursor);   // one of CR LF, LF CR, CR, LF
void QspSkipToNextLine(const char** cursor);  // to the next CR or LF, then over one line break

// "!" as the very first byte negates (1 for 0, else 0); text that is no number counts as 0.
uint32_t QspParseSettingNumber(CLbString value);

// Parses NUL-terminated text into the map. clear empties the map first; unless ignorePins is set,
// keys pinned in the map ("permanent:" + key) keep their values.
void QspParseIniText(const char* text, TQspSettingsMap* map, bool clear, bool ignorePins);

class CQspSettingsStore;

// Applies the command entries of a map: "[<prefix><section>]" then
// "memory|registry:dword|string|password|delete|unlock:<key>=<value>" or "menu:<item>=<number>".
// Writes go to the store given (QspSettings.h has the form that writes to the program's store).
void QspApplySettingsCommands(CQspSettingsStore& store, const CLbString& prefix, TQspSettingsMap* map,
                              IQspMenuUnlockSink* menuSink, bool allowUnlock);

// What a settings text from the network (provisioning, account, login and balance answers) may
// never set, whoever the server is: a file or program path, a plug-in, or a security switch
// (auto-answer, the sound device kind that writes files). Judged by the key's last name part
// ("section:key", a pin "permanent:section:key" or a command's "type:name"), trailing digits
// of an account number aside, so no section or command prefix slips one through.
bool QspIsNetworkRefusedSetting(const CLbString& key);
// Removes from a parsed network text every entry that would set such a setting: plain keys,
// pins, settings commands aimed at them, and every "unlock" command (it would free a pinned
// setting). Returns the removed entries' keys, for the log.
std::vector<CLbString> QspDropNetworkRefusedSettings(TQspSettingsMap* map);
