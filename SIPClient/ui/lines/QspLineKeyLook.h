#pragma once
// How a line key looks, worked out in one place from the line's record and the selection. Every
// writer of a line key's pressed state, flashing and image goes through it, so a rule such as
// "a held line blinks" is one line here and nowhere else.
#include <cstdint>

#include "SIPClient/ui/lines/CQspCallLines.h"

struct TQspLineKeyLook {
    bool pressed = false;
    uint32_t flashMs = 0;  // 0 holds the key steady
    int32_t image = 0;     // 0 the first image, 1 the second

    bool operator==(const TQspLineKeyLook&) const = default;
};

// The blink of a line key that wants attention.
inline constexpr uint32_t kQspLineKeyFlashMs = 500;

// `record` is the line's record (null when the line has no call); `selected` is true for the
// current line; `conferenceMode` is the lines' conference mode (CQspCallLines::IsConferenceMode).
TQspLineKeyLook QspLineKeyLook(const CQspCallLines::TLineInfo* record, bool selected, bool conferenceMode);
