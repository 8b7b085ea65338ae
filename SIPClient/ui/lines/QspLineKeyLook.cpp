#include "SIPClient/ui/lines/QspLineKeyLook.h"

TQspLineKeyLook QspLineKeyLook(const CQspCallLines::TLineInfo* record, bool selected, bool conferenceMode) {
    TQspLineKeyLook look;
    // The key of the line being talked on stays down: the selected line, or every member while
    // the conference is what is shown.
    look.pressed = selected || (record != nullptr && conferenceMode && record->conferenceMember);
    // Any other line that holds a call, whatever its state (ringing, held, connected, ending),
    // blinks on its second image so the person sees a call is waiting there.
    if (record != nullptr && !look.pressed) {
        look.flashMs = kQspLineKeyFlashMs;
        look.image = 1;
    }
    return look;
}
