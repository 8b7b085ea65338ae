#pragma once
// The texts the audio-message client builds: the message-window INI text of a text ad, and
// the stored remaining plays of an announcement.
#include <cstdint>

#include "Lb/LbUtils/CLbString.h"
#include "Lb/LbUtils/LbTypes.h"

// INI text for the message window (one message, index 1). Control characters (QspStripShownControls)
// are removed from the server's text and URL so they cannot start INI lines of their own or
// reorder what is shown; double quotes and backslashes get a backslash.
CLbString QspBuildTextAdIni(const CLbString& text, const CLbString& url, uint32_t displaySeconds, uint32_t flags);

// "hollo-announce:" and the id as 32 upper-case hexadecimal digits.
CLbString QspAnnounceSettingKey(const GUID& fileID);
// "b,d,e" in decimal.
CLbString QspFormatRemainingPlays(const uint32_t remaining[3]);
// The first three comma-separated fields; a missing field or one that is no number gives 0.
void QspParseRemainingPlays(const CLbString& text, uint32_t remaining[3]);
