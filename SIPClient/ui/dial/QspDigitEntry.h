#pragma once
// Typing on the dial pad: plain digits, or, in letter mode, multi-tap letters (2 twice is "a",
// three times "b", ...), "*" deleting the last character and "#" separating two letters of one
// key. "##00" switches between the two modes. Then the dialled numbers: completion of what is
// typed from the numbers dialled before, most recent first.
#include <cstddef>
#include <string>

#include "Lb/LbUtils/CLbList.h"
#include "Lb/LbUtils/CLbString.h"

struct TQspDigitEntry {
    bool letterMode = false;
    bool hashPending = false;  // a "#" typed in letter mode, held back until the next key
};

// Cuts `text` to at most `maxBytes` bytes, never inside a UTF-8 sequence: what a dial string
// takes of a longer text (a paste, typed letters) once it nears its limit.
void QspCutToBytes(std::string& text, size_t maxBytes);

// Adds one dial-pad character ("0123456789*#") to `target` as the mode says, then toggles the
// mode when the text ends with "##00" (those four characters are removed).
void QspAddDialCharacter(CLbString& target, TQspDigitEntry& entry, char c);

// The first dialled number that starts with `typed` (ignoring case) and is longer or shorter
// than it; empty for an empty text or when none does.
CLbString QspFindCompletion(const CLbList<CLbString>& dialled, const CLbString& typed);

// Puts `number` at the front of the list, removing an equal entry first.
void QspRememberDialledNumber(CLbList<CLbString>& dialled, const CLbString& number);

// True when `number` equals the service number the setting holds (ignoring case); an empty
// setting matches nothing.
bool QspIsServiceNumber(const CLbString& number, const char* settingKey);
