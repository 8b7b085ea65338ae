#pragma once
// The mixer function set over a card's simple elements (volumes, switches, the capture source).
//
// Every card shows the same two destination lines: 0 "Speakers" (wave-out target) with the master
// volume and mute, and the playback elements as its sources (PCM is the wave-out source); 1
// "Recording" (wave-in target) with the capture volume, the capture-source selector as a
// multiplexer (or, without one, the capture switches as a mixer list), and the capture elements and
// selector items as its sources. Values are 0..65535, scaled to each element's own range.
//
// A mixer opened with CALLBACK_WINDOW posts MM_MIXM_CONTROL_CHANGE (wParam the mixer handle,
// lParam the control id) to that window whenever a control changes, from a thread of its own that
// waits on the card's poll descriptors. Otherwise use from one thread.
#include <poll.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/PlatformTypes.h"
#include "platform/audio/WaveTypes.h"

namespace vplat::audio {

inline constexpr MMRESULT MIXERR_INVALLINE = 1024;
inline constexpr MMRESULT MIXERR_INVALCONTROL = 1025;
inline constexpr MMRESULT MIXERR_INVALVALUE = 1026;

inline constexpr uint32_t CALLBACK_WINDOW = 0x00010000;

inline constexpr uint32_t MIXER_GETLINEINFOF_DESTINATION = 0x0;
inline constexpr uint32_t MIXER_GETLINEINFOF_SOURCE = 0x1;
inline constexpr uint32_t MIXER_GETLINEINFOF_LINEID = 0x2;
inline constexpr uint32_t MIXER_GETLINEINFOF_COMPONENTTYPE = 0x3;

inline constexpr uint32_t MIXERLINE_LINEF_ACTIVE = 0x1;
inline constexpr uint32_t MIXERLINE_LINEF_SOURCE = 0x80000000u;

inline constexpr uint32_t MIXERLINE_COMPONENTTYPE_DST_SPEAKERS = 0x0004;
inline constexpr uint32_t MIXERLINE_COMPONENTTYPE_DST_WAVEIN = 0x0007;
inline constexpr uint32_t MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED = 0x1000;
inline constexpr uint32_t MIXERLINE_COMPONENTTYPE_SRC_LINE = 0x1002;
inline constexpr uint32_t MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE = 0x1003;
inline constexpr uint32_t MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC = 0x1005;
inline constexpr uint32_t MIXERLINE_COMPONENTTYPE_SRC_PCSPEAKER = 0x1007;
inline constexpr uint32_t MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT = 0x1008;
inline constexpr uint32_t MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY = 0x1009;

inline constexpr uint32_t MIXERLINE_TARGETTYPE_UNDEFINED = 0;
inline constexpr uint32_t MIXERLINE_TARGETTYPE_WAVEOUT = 1;
inline constexpr uint32_t MIXERLINE_TARGETTYPE_WAVEIN = 2;

inline constexpr uint32_t MIXERCONTROL_CONTROLF_UNIFORM = 0x1;
inline constexpr uint32_t MIXERCONTROL_CONTROLF_MULTIPLE = 0x2;

inline constexpr uint32_t MIXERCONTROL_CONTROLTYPE_MUTE = 0x20010002;
inline constexpr uint32_t MIXERCONTROL_CONTROLTYPE_VOLUME = 0x50030001;
inline constexpr uint32_t MIXERCONTROL_CONTROLTYPE_MUX = 0x70010001;
inline constexpr uint32_t MIXERCONTROL_CONTROLTYPE_MIXER = 0x71010001;

// Destination line ids are their indexes; a source's id is ((source + 1) << 16) | destination.
inline constexpr uint32_t kMixerSpeakersDestination = 0;
inline constexpr uint32_t kMixerRecordingDestination = 1;

struct MIXERCAPS {
    std::string szPname;
    uint32_t cDestinations = 0;
};

struct MIXERLINE {
    uint32_t dwDestination = 0;  // in: DESTINATION and SOURCE
    uint32_t dwSource = 0;       // in: SOURCE
    uint32_t dwLineID = 0;       // in: LINEID
    uint32_t fdwLine = 0;
    uint32_t dwComponentType = 0;  // in: COMPONENTTYPE
    uint32_t cChannels = 0;
    uint32_t cConnections = 0;
    uint32_t cControls = 0;
    std::string szName;
    uint32_t dwTargetType = MIXERLINE_TARGETTYPE_UNDEFINED;
};

struct MIXERCONTROL {
    uint32_t dwControlID = 0;
    uint32_t dwControlType = 0;
    uint32_t fdwControl = 0;
    uint32_t cMultipleItems = 0;
    std::string szName;
    uint32_t dwMinimum = 0;
    uint32_t dwMaximum = 0;
};

struct MIXERCONTROLDETAILS_LISTTEXT {
    uint32_t dwParam1 = 0;  // the item's line id
    uint32_t dwParam2 = 0;  // the item's component type
    std::string szName;
};

// One side (playback or capture) of a simple element. channels 0: the side is absent.
struct MixerElementSide {
    uint32_t channels = 0;
    bool hasVolume = false;
    long minimum = 0;
    long maximum = 0;
    bool hasSwitch = false;
};

struct MixerElementInfo {
    std::string name;
    MixerElementSide playback;
    MixerElementSide capture;
    // A capture-source selector's item texts; empty for other elements.
    std::vector<std::string> captureItems;
};

// One open card: its simple elements by index, as they were when it opened.
class IMixerCard {
public:
    virtual ~IMixerCard() = default;
    virtual std::vector<MixerElementInfo> GetElements() = 0;
    virtual bool GetVolume(size_t element, bool capture, uint32_t channel, long* value) = 0;
    virtual bool SetVolume(size_t element, bool capture, uint32_t channel, long value) = 0;
    virtual bool GetSwitch(size_t element, bool capture, uint32_t channel, bool* on) = 0;
    virtual bool SetSwitch(size_t element, bool capture, uint32_t channel, bool on) = 0;
    // The selected item of a capture-source selector; setting selects it on every channel.
    virtual bool GetItem(size_t element, uint32_t* item) = 0;
    virtual bool SetItem(size_t element, uint32_t item) = 0;
    // Descriptors that become ready when some element changes, and the elements that did.
    virtual std::vector<pollfd> GetPollFds() = 0;
    virtual void HandleEvents(std::vector<size_t>* changed) = 0;
};

class IMixerSystem {
public:
    virtual ~IMixerSystem() = default;
    virtual const char* GetName() const = 0;
    virtual uint32_t GetCount() = 0;
    // False when the card's name cannot be read (the card is then skipped by callers).
    virtual bool GetCardName(uint32_t id, std::string* name) = 0;
    virtual MMRESULT Open(uint32_t id, std::unique_ptr<IMixerCard>* out) = 0;
};

// 0..65535 to an element range and back, rounding to the nearest step; values outside clamp.
long MixerValueToRaw(uint32_t value, long minimum, long maximum);
uint32_t MixerRawToValue(long raw, long minimum, long maximum);

class CMixer;
using HMIXER = CMixer*;

class CMixerDevices {
public:
    explicit CMixerDevices(std::unique_ptr<IMixerSystem> system);
    ~CMixerDevices();  // closes what is still open
    CMixerDevices(const CMixerDevices&) = delete;
    CMixerDevices& operator=(const CMixerDevices&) = delete;
    const char* GetSystemName() const { return m_system->GetName(); }

    uint32_t GetNumDevs();
    MMRESULT GetDevCaps(uint32_t id, MIXERCAPS* caps);
    MMRESULT GetDevCaps(HMIXER h, MIXERCAPS* caps);
    // flags 0 (no notification) or CALLBACK_WINDOW with a live window.
    MMRESULT Open(HMIXER* out, uint32_t id, HWND window, uint32_t flags);
    MMRESULT Close(HMIXER h);

    MMRESULT GetLineInfo(HMIXER h, MIXERLINE* line, uint32_t flags);
    MMRESULT GetLineControls(HMIXER h, uint32_t lineId, std::vector<MIXERCONTROL>* controls);
    // The line's first control of that type; MIXERR_INVALCONTROL when it has none.
    MMRESULT GetLineControlByType(HMIXER h, uint32_t lineId, uint32_t type, MIXERCONTROL* control);
    MMRESULT GetControl(HMIXER h, uint32_t controlId, MIXERCONTROL* control);
    // Values item by item, channel by channel within an item: 0..65535 for volumes, 0/1 else.
    MMRESULT GetControlDetails(HMIXER h, uint32_t controlId, std::vector<uint32_t>* values);
    // As many values as GetControlDetails gives, or one per item to set all channels alike.
    // A multiplexer takes exactly one item set.
    MMRESULT SetControlDetails(HMIXER h, uint32_t controlId, const std::vector<uint32_t>& values);
    MMRESULT GetControlListText(HMIXER h, uint32_t controlId, std::vector<MIXERCONTROLDETAILS_LISTTEXT>* items);

private:
    bool Known(HMIXER h) const { return h != nullptr && m_open.count(h) != 0; }

    std::unique_ptr<IMixerSystem> m_system;
    std::set<HMIXER> m_open;
};

}  // namespace vplat::audio
