/*
 * Finds a mixer control by walking a mixer's destination lines and their source lines, and keeps
 * its id, channel count, item count and line in a TQspMixerControl. Every other function here
 * works only from such a record. Reading averages the per-channel values, writing copies one value
 * to every channel and item, and selecting a source writes one-hot flags over the control's list
 * items.
 */
#include "SIPClient/ui/wizard/QspMixerControls.h"

#include <algorithm>
#include <vector>

using namespace vplat::audio;

namespace {

// The line's first control of that type as a record.
bool ControlOfLine(CMixerDevices* mixers, HMIXER mixer, const MIXERLINE& line, uint32_t controlType,
                   TQspMixerControl* out) {
    std::vector<MIXERCONTROL> controls;
    if (mixers->GetLineControls(mixer, line.dwLineID, &controls) != MMSYSERR_NOERROR) return false;
    for (const MIXERCONTROL& c : controls) {
        if (c.dwControlType != controlType) continue;
        out->controlId = c.dwControlID;
        // A uniform control holds one value for all channels, so its channel count is 1.
        out->channels = (c.fdwControl & MIXERCONTROL_CONTROLF_UNIFORM) != 0 ? 1 : line.cChannels;
        out->multipleItems = (c.fdwControl & MIXERCONTROL_CONTROLF_MULTIPLE) != 0 ? c.cMultipleItems : 0;
        out->lineId = line.dwLineID;
        return true;
    }
    return false;
}

}  // namespace

TQspMixerControl QspFindMixerControl(CMixerDevices* mixers, HMIXER mixer, uint32_t targetType, uint32_t componentType,
                                     uint32_t controlType) {
    TQspMixerControl found;
    MIXERCAPS caps;
    // A mixer whose capabilities cannot be read yields the record without a control.
    if (mixers == nullptr || mixers->GetDevCaps(mixer, &caps) != MMSYSERR_NOERROR) return found;
    for (uint32_t d = 0; d < caps.cDestinations; ++d) {
        MIXERLINE destination;
        destination.dwDestination = d;
        if (mixers->GetLineInfo(mixer, &destination, MIXER_GETLINEINFOF_DESTINATION) != MMSYSERR_NOERROR) continue;
        if (destination.dwTargetType != targetType) continue;
        // Component type 0 means the destination line itself; when one destination lacks the
        // control, later destinations of the same target type are tried.
        if (componentType == 0) {
            if (ControlOfLine(mixers, mixer, destination, controlType, &found)) return found;
            continue;
        }
        for (uint32_t s = 0; s < destination.cConnections; ++s) {
            MIXERLINE source;
            source.dwDestination = d;
            source.dwSource = s;
            if (mixers->GetLineInfo(mixer, &source, MIXER_GETLINEINFOF_SOURCE) != MMSYSERR_NOERROR) continue;
            if (source.dwComponentType != componentType) continue;
            if (ControlOfLine(mixers, mixer, source, controlType, &found)) return found;
        }
        // With a component type, only the first destination of the target type is searched; when
        // none of its sources has the control, the search ends here.
        return found;
    }
    return found;
}

uint32_t QspReadMixerControl(CMixerDevices* mixers, HMIXER mixer, const TQspMixerControl& control) {
    if (mixers == nullptr || !control.Exists()) return 0;
    std::vector<uint32_t> values;
    if (mixers->GetControlDetails(mixer, control.controlId, &values) != MMSYSERR_NOERROR || values.empty()) return 0;
    // Summed in 64 bits so that many large channel values cannot overflow. For example, stereo
    // values 40000 and 20000 give 60000 / 2 = 30000.
    uint64_t sum = 0;
    for (uint32_t v : values) sum += v;
    // The maximum with 1 keeps a channel count of 0 from dividing by zero.
    return static_cast<uint32_t>(sum / std::max<uint32_t>(control.channels, 1));
}

bool QspWriteMixerControl(CMixerDevices* mixers, HMIXER mixer, const TQspMixerControl& control, uint32_t value) {
    if (mixers == nullptr || !control.Exists()) return false;
    const size_t count =
        static_cast<size_t>(std::max<uint32_t>(control.channels, 1)) * std::max<uint32_t>(control.multipleItems, 1);
    return mixers->SetControlDetails(mixer, control.controlId, std::vector<uint32_t>(count, value)) == MMSYSERR_NOERROR;
}

bool QspSelectMixerSource(CMixerDevices* mixers, HMIXER mixer, const TQspMixerControl& selector, uint32_t lineId) {
    if (mixers == nullptr || !selector.Exists()) return false;
    std::vector<MIXERCONTROLDETAILS_LISTTEXT> items;
    if (mixers->GetControlListText(mixer, selector.controlId, &items) != MMSYSERR_NOERROR) return false;
    std::vector<uint32_t> values;
    bool matched = false;
    for (const MIXERCONTROLDETAILS_LISTTEXT& item : items) {
        values.push_back(item.dwParam1 == lineId ? 1 : 0);
        matched = matched || item.dwParam1 == lineId;
    }
    // With no matching item nothing is written, so the current selection stays.
    if (!matched) return false;
    return mixers->SetControlDetails(mixer, selector.controlId, values) == MMSYSERR_NOERROR;
}
