#pragma once
// The element ids of the main window: the rows of QspElementRows.h in their order, then the level
// sliders and meters. The same numbers name the buttons the handset module presses through
// IQspSIPUI::NotifyUIEvent.
#include <cstdint>
#include <iterator>

#include "SIPClient/ui/elements/QspElementRows.h"

#define QSP_ELEMENT_ID(Name, ...) kQspElement##Name,
enum EQspElementId : uint32_t {
    QSP_ELEMENT_ROWS(QSP_ELEMENT_ID)
    // One past the last row: the number of rows.
    kQspElementCount,
    kQspElementMicrophoneSlider = 100,
    kQspElementSpeakerSlider = 101,
    kQspElementMicrophoneMeter = 102,
    kQspElementSpeakerMeter = 103,
    // Runs of the rows that are walked or matched as one.
    kQspElementFirstCodec = kQspElementG711u,
    kQspElementLastCodec = kQspElementEvrc,
    kQspElementSmsFirst = kQspElementSmsUnread,
    kQspElementSmsLast = kQspElementSmsEmail,
};
#undef QSP_ELEMENT_ID
static_assert(std::size(g_QspElementTable) == kQspElementCount);

// No element (a codec without a button).
constexpr int32_t kQspNoElement = -1;
