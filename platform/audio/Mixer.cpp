/*
 * Builds a fixed set of mixer lines and controls for each opened card out of its simple elements,
 * and answers the mixer calls from them. CMixer's constructor runs Build once, and the lines and
 * controls stay as built from then on; a control's id is its index in m_controls, and only the
 * card's own values change. CMixerDevices hands out CMixer pointers as handles, records them in
 * m_open, and checks every call's handle against that set before using it. Get and Set convert
 * between caller values (0..65535, or 0/1) and each element's raw range. Both hold m_mutex,
 * because the optional notifier thread also drives the card when its poll descriptors fire.
 */
#include "platform/audio/Mixer.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <mutex>
#include <thread>

#include "platform/Window.h"

namespace vplat::audio {

// Linear scaling that rounds half up. For range 0..31, value 32768 gives (32768*31 + 32767) /
// 65535 = 16. Values above 65535 are treated as 65535, and an empty or inverted range yields its
// minimum.
long MixerValueToRaw(uint32_t value, long minimum, long maximum) {
    if (maximum <= minimum) return minimum;
    const uint64_t v = std::min<uint32_t>(value, 65535);
    const uint64_t span = static_cast<uint64_t>(maximum - minimum);
    return minimum + static_cast<long>((v * span + 32767) / 65535);
}

// The inverse of MixerValueToRaw: raw is clamped into range first, and adding span/2 rounds to
// nearest. Raw 16 in 0..31 gives (16*65535 + 15) / 31 = 33825. An empty or inverted range reads as
// 0.
uint32_t MixerRawToValue(long raw, long minimum, long maximum) {
    if (maximum <= minimum) return 0;
    raw = std::clamp(raw, minimum, maximum);
    const uint64_t span = static_cast<uint64_t>(maximum - minimum);
    return static_cast<uint32_t>((static_cast<uint64_t>(raw - minimum) * 65535 + span / 2) / span);
}

namespace {

// How a control reaches the card: Volume and Mute act on one side of one element, Mux on a
// selector's chosen item, and CaptureList on the capture switches of several elements, one per
// item.
enum class Kind { Volume, Mute, Mux, CaptureList };

// One entry of a Mux or CaptureList control. lineId and componentType are copied from the
// recording source line the entry stands for, and GetControlListText reports them with name.
struct ListItem {
    uint32_t lineId;
    uint32_t componentType;
    std::string name;
    size_t element;  // CaptureList: the element whose capture switch the item is
};

// A control as AddControl made it. info is what callers see, element and capture pick the element
// side that Get and Set drive, and items is filled only for Mux and CaptureList.
struct Control {
    MIXERCONTROL info;
    Kind kind;
    size_t element = 0;
    bool capture = false;
    uint32_t channels = 1;  // channels the caller sees (1 for uniform controls)
    std::vector<ListItem> items;
};

// A destination or source line. info.cControls is kept equal to controls.size() by AddControl.
struct Line {
    MIXERLINE info;
    std::vector<uint32_t> controls;  // control ids
    std::vector<size_t> elements;    // the elements behind the line's controls
};

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// What a source line is, from its element's name ("Front Mic" is a microphone, "Mic Boost" not).
uint32_t ComponentOf(const std::string& name) {
    // Matching ignores case, and the tests run in order, so "Wave Mic" counts as wave-out because
    // the prefix test for "wave" comes first.
    const std::string n = Lower(name);
    if (n == "pcm" || n.rfind("wave", 0) == 0) return MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT;
    if (EndsWith(n, "mic") || EndsWith(n, "microphone")) return MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
    if (EndsWith(n, "line") || EndsWith(n, "line in")) return MIXERLINE_COMPONENTTYPE_SRC_LINE;
    if (n == "cd") return MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC;
    if (n == "beep" || n == "pc speaker") return MIXERLINE_COMPONENTTYPE_SRC_PCSPEAKER;
    if (n.rfind("aux", 0) == 0) return MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY;
    return MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED;
}

// The +1 keeps a source id from ever equalling a destination id: source 0 of destination 1 is
// 0x10001, while destination 1 itself is 1.
uint32_t SourceLineId(uint32_t destination, uint32_t source) { return ((source + 1) << 16) | destination; }

}  // namespace

// One open card. Build derives the lines and controls from the card's elements; Get and Set go
// through the card under m_mutex; and the notifier thread, when started, reports changes to a
// window until the destructor stops it.
class CMixer {
public:
    CMixer(std::unique_ptr<IMixerCard> card, std::string name) : m_card(std::move(card)), m_name(std::move(name)) {
        Build();
    }
    ~CMixer() { StopNotifier(); }

    const std::string& Name() const { return m_name; }
    const std::vector<Line>& Lines() const { return m_lines; }  // fixed after Build

    const Line* FindLine(uint32_t id) const {
        for (const Line& line : m_lines)
            if (line.info.dwLineID == id) return &line;
        return nullptr;
    }
    // AddControl assigns ids as indexes into m_controls, so a lookup is only a bounds check.
    const Control* FindControl(uint32_t id) const { return id < m_controls.size() ? &m_controls[id] : nullptr; }

    // Fills values in the order SetControlDetails expects. On the first failed card read it
    // returns MMSYSERR_ERROR, and values may then already hold some entries.
    MMRESULT Get(const Control& c, std::vector<uint32_t>* values) {
        std::lock_guard<std::mutex> lock(m_mutex);
        values->clear();
        switch (c.kind) {
        case Kind::Volume: {
            const MixerElementInfo& e = m_elements[c.element];
            const MixerElementSide& side = c.capture ? e.capture : e.playback;
            // c.channels is 1 for a uniform control, so only channel 0 of the element is read
            // then.
            for (uint32_t ch = 0; ch < c.channels; ++ch) {
                long raw = 0;
                if (!m_card->GetVolume(c.element, c.capture, ch, &raw)) return MMSYSERR_ERROR;
                values->push_back(MixerRawToValue(raw, side.minimum, side.maximum));
            }
            return MMSYSERR_NOERROR;
        }
        case Kind::Mute:
            for (uint32_t ch = 0; ch < c.channels; ++ch) {
                bool on = false;
                if (!m_card->GetSwitch(c.element, c.capture, ch, &on)) return MMSYSERR_ERROR;
                // A switch that is on lets sound through, so the mute value is its negation.
                values->push_back(on ? 0 : 1);
            }
            return MMSYSERR_NOERROR;
        case Kind::Mux: {
            uint32_t item = 0;
            if (!m_card->GetItem(c.element, &item)) return MMSYSERR_ERROR;
            // One-hot: the selected item reads 1, every other item 0.
            for (uint32_t i = 0; i < c.items.size(); ++i) values->push_back(i == item ? 1 : 0);
            return MMSYSERR_NOERROR;
        }
        case Kind::CaptureList:
            for (const ListItem& item : c.items) {
                bool on = false;
                // Only channel 0 of each item's capture switch is read; Set writes the same value
                // to all of them.
                if (!m_card->GetSwitch(item.element, true, 0, &on)) return MMSYSERR_ERROR;
                values->push_back(on ? 1 : 0);
            }
            return MMSYSERR_NOERROR;
        }
        return MMSYSERR_ERROR;
    }

    MMRESULT Set(const Control& c, const std::vector<uint32_t>& values) {
        // Two value layouts are accepted. For a stereo volume (c.channels 2, no items), {v} is
        // uniform and {left, right} is per channel; any other count is refused before the card is
        // touched.
        const size_t perItem = c.items.empty() ? 1 : c.items.size();
        const bool uniform = values.size() == perItem;
        if (!uniform && values.size() != perItem * c.channels) return MMSYSERR_INVALPARAM;
        auto at = [&](size_t item, uint32_t ch) { return values[uniform ? item : item * c.channels + ch]; };
        // Taken only after validation, so a malformed request never waits on the notifier.
        std::lock_guard<std::mutex> lock(m_mutex);
        bool ok = true;
        switch (c.kind) {
        case Kind::Volume: {
            const MixerElementInfo& e = m_elements[c.element];
            const MixerElementSide& side = c.capture ? e.capture : e.playback;
            // A uniform control moves every channel of the element.
            const uint32_t channels = side.channels;
            for (uint32_t ch = 0; ch < channels; ++ch) {
                // Every channel of the element is written. Channels past the caller's count reuse
                // the caller's last one: with c.channels 1 and two element channels, both get
                // values[0].
                const uint32_t v = at(0, std::min(ch, c.channels - 1));
                ok = m_card->SetVolume(c.element, c.capture, ch, MixerValueToRaw(v, side.minimum, side.maximum)) && ok;
            }
            break;
        }
        case Kind::Mute: {
            const MixerElementInfo& e = m_elements[c.element];
            const uint32_t channels = (c.capture ? e.capture : e.playback).channels;
            // A value of 0 (not muted) turns the switch on, for every channel of the element.
            for (uint32_t ch = 0; ch < channels; ++ch)
                ok = m_card->SetSwitch(c.element, c.capture, ch, at(0, std::min(ch, c.channels - 1)) == 0) && ok;
            break;
        }
        case Kind::Mux: {
            // items.size() marks "none chosen yet". A second nonzero item, or no nonzero item at
            // all, is rejected with MIXERR_INVALVALUE.
            size_t chosen = c.items.size();
            for (size_t i = 0; i < c.items.size(); ++i) {
                if (at(i, 0) == 0) continue;
                if (chosen != c.items.size()) return MIXERR_INVALVALUE;
                chosen = i;
            }
            if (chosen == c.items.size()) return MIXERR_INVALVALUE;
            ok = m_card->SetItem(c.element, static_cast<uint32_t>(chosen));
            break;
        }
        case Kind::CaptureList:
            // Each item's value turns that element's capture switch on (nonzero) or off on all of
            // its capture channels.
            for (size_t i = 0; i < c.items.size(); ++i) {
                const uint32_t channels = m_elements[c.items[i].element].capture.channels;
                for (uint32_t ch = 0; ch < channels; ++ch)
                    ok = m_card->SetSwitch(c.items[i].element, true, ch, at(i, 0) != 0) && ok;
            }
            break;
        }
        return ok ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
    }

    // The eventfd is the stop signal for Notify. It goes last in the poll set, so Notify can check
    // fds.back() for it.
    bool StartNotifier(HWND window) {
        m_window = window;
        m_stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_stopFd < 0) return false;
        std::vector<pollfd> fds;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            fds = m_card->GetPollFds();
        }
        fds.push_back(pollfd{m_stopFd, POLLIN, 0});
        // The thread gets its own copy of the descriptor set, so the lambda never touches fds
        // after StartNotifier returns.
        m_thread = std::thread([this, fds]() mutable { Notify(fds); });
        return true;
    }

private:
    // Wakes Notify through the eventfd, joins it, and only then closes the descriptor, so the
    // thread never polls a closed fd. It does nothing when no notifier was started.
    void StopNotifier() {
        if (m_stopFd < 0) return;
        const uint64_t one = 1;
        (void)!write(m_stopFd, &one, sizeof one);
        if (m_thread.joinable()) m_thread.join();
        close(m_stopFd);
        m_stopFd = -1;
    }

    // Blocks with no timeout until the card or the stop fd is ready. A failed poll other than
    // EINTR ends the thread.
    void Notify(std::vector<pollfd> fds) {
        for (;;) {
            for (pollfd& p : fds) p.revents = 0;
            if (poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // The stop request wins even when card events are pending at the same time.
            if (fds.back().revents != 0) return;
            std::vector<size_t> changed;
            std::vector<uint32_t> ids;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // The card is drained under m_mutex because Get and Set may be using it from the
                // owner's thread.
                m_card->HandleEvents(&changed);
            }
            // m_controls is read without the lock because Build finished before the thread
            // started. A CaptureList control is matched through its items' elements, since its own
            // element is the "none" index.
            for (const Control& c : m_controls) {
                bool hit = std::find(changed.begin(), changed.end(), c.element) != changed.end() &&
                           c.kind != Kind::CaptureList;
                for (const ListItem& item : c.items)
                    if (c.kind == Kind::CaptureList &&
                        std::find(changed.begin(), changed.end(), item.element) != changed.end())
                        hit = true;
                if (hit) ids.push_back(c.info.dwControlID);
            }
            // Messages are posted after the lock is released, one per changed control, with this
            // mixer as wParam.
            for (uint32_t id : ids)
                PostMessage(m_window, MM_MIXM_CONTROL_CHANGE, reinterpret_cast<uintptr_t>(this),
                            static_cast<intptr_t>(id));
        }
    }

    // Appends a control to m_controls and to the line. Mux and CaptureList, and mono sides,
    // collapse to one caller channel and are flagged uniform. dwMinimum stays 0, and dwMaximum is
    // 65535 for volumes and 1 for everything else.
    uint32_t AddControl(Line& line, Kind kind, uint32_t type, const std::string& name, size_t element, bool capture,
                        uint32_t channels, std::vector<ListItem> items = {}) {
        Control c;
        c.kind = kind;
        c.element = element;
        c.capture = capture;
        c.items = std::move(items);
        const bool multiple = kind == Kind::Mux || kind == Kind::CaptureList;
        c.channels = (multiple || channels <= 1) ? 1 : channels;
        c.info.dwControlID = static_cast<uint32_t>(m_controls.size());
        c.info.dwControlType = type;
        c.info.fdwControl =
            (c.channels == 1 ? MIXERCONTROL_CONTROLF_UNIFORM : 0) | (multiple ? MIXERCONTROL_CONTROLF_MULTIPLE : 0);
        c.info.cMultipleItems = multiple ? static_cast<uint32_t>(c.items.size()) : 0;
        c.info.szName = name;
        c.info.dwMaximum = kind == Kind::Volume ? 65535 : 1;
        m_controls.push_back(c);
        line.controls.push_back(c.info.dwControlID);
        line.info.cControls = static_cast<uint32_t>(line.controls.size());
        // Also records the element, even when it is the "none" index of a CaptureList.
        line.elements.push_back(element);
        return c.info.dwControlID;
    }

    // A source of -1 makes a destination line whose id is the destination index. Any other source
    // makes a flagged source line with the id from SourceLineId. Channels are raised to at least
    // 1.
    static Line NewLine(uint32_t destination, int source, uint32_t component, uint32_t target, const std::string& name,
                        uint32_t channels) {
        Line line;
        line.info.dwDestination = destination;
        line.info.dwSource = source < 0 ? 0 : static_cast<uint32_t>(source);
        line.info.dwLineID = source < 0 ? destination : SourceLineId(destination, static_cast<uint32_t>(source));
        line.info.fdwLine = MIXERLINE_LINEF_ACTIVE | (source < 0 ? 0 : MIXERLINE_LINEF_SOURCE);
        line.info.dwComponentType = component;
        line.info.cChannels = std::max<uint32_t>(channels, 1);
        line.info.szName = name;
        line.info.dwTargetType = target;
        return line;
    }

    // Runs once, from the constructor. Source indexes come from each vector's size at the moment a
    // line is added, so they run 0, 1, 2… per destination.
    void Build() {
        m_elements = m_card->GetElements();
        const size_t none = m_elements.size();
        // Names are tried in the order given. The first element whose name matches ignoring case
        // and whose chosen side has a volume and channels is returned; if none does, the result is
        // none (m_elements.size()).
        auto find = [&](std::initializer_list<const char*> names, bool capture) {
            for (const char* wanted : names)
                for (size_t i = 0; i < m_elements.size(); ++i) {
                    const MixerElementSide& side = capture ? m_elements[i].capture : m_elements[i].playback;
                    if (side.hasVolume && side.channels > 0 && Lower(m_elements[i].name) == Lower(wanted)) return i;
                }
            return none;
        };

        // Speakers: the master element's volume and mute; the other playback elements are sources.
        const size_t master = find({"Master", "Speaker", "Headphone", "Front"}, false);
        // Without a master element the Speakers line reports 2 channels and carries no controls of
        // its own.
        Line speakers =
            NewLine(kMixerSpeakersDestination, -1, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERLINE_TARGETTYPE_WAVEOUT,
                    "Speakers", master == none ? 2 : m_elements[master].playback.channels);
        std::vector<Line> speakerSources;
        for (size_t i = 0; i < m_elements.size(); ++i) {
            const MixerElementInfo& e = m_elements[i];
            if (e.playback.channels == 0 || !(e.playback.hasVolume || e.playback.hasSwitch)) continue;
            Line* line = &speakers;
            if (i != master) {
                speakerSources.push_back(
                    NewLine(kMixerSpeakersDestination, static_cast<int>(speakerSources.size()), ComponentOf(e.name),
                            ComponentOf(e.name) == MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT ? MIXERLINE_TARGETTYPE_WAVEOUT
                                                                                       : MIXERLINE_TARGETTYPE_UNDEFINED,
                            e.name, e.playback.channels));
                // The pointer into speakerSources stays valid because nothing is pushed to the
                // vector before the controls below are added.
                line = &speakerSources.back();
            }
            if (e.playback.hasVolume)
                AddControl(*line, Kind::Volume, MIXERCONTROL_CONTROLTYPE_VOLUME, e.name + " Volume", i, false,
                           e.playback.channels);
            if (e.playback.hasSwitch)
                AddControl(*line, Kind::Mute, MIXERCONTROL_CONTROLTYPE_MUTE, e.name + " Mute", i, false,
                           e.playback.channels);
        }
        // cConnections counts only sources; the master element is part of the destination line
        // itself.
        speakers.info.cConnections = static_cast<uint32_t>(speakerSources.size());

        // Recording: the capture volume; the capture elements and the selector's items are sources.
        const size_t captureVolume = find({"Capture", "Mic Capture"}, true);
        Line recording =
            NewLine(kMixerRecordingDestination, -1, MIXERLINE_COMPONENTTYPE_DST_WAVEIN, MIXERLINE_TARGETTYPE_WAVEIN,
                    "Recording", captureVolume == none ? 2 : m_elements[captureVolume].capture.channels);
        if (captureVolume != none)
            AddControl(recording, Kind::Volume, MIXERCONTROL_CONTROLTYPE_VOLUME, "Recording Volume", captureVolume,
                       true, m_elements[captureVolume].capture.channels);
        std::vector<Line> recordingSources;
        std::vector<ListItem> switches;
        auto addSource = [&](const std::string& name, uint32_t channels) -> Line& {
            recordingSources.push_back(NewLine(kMixerRecordingDestination, static_cast<int>(recordingSources.size()),
                                               ComponentOf(name), MIXERLINE_TARGETTYPE_UNDEFINED, name, channels));
            return recordingSources.back();
        };
        // Only the first element that has capture items becomes the selector. Any later ones are
        // skipped, like the first, and get no line.
        size_t selector = none;
        for (size_t i = 0; i < m_elements.size(); ++i) {
            const MixerElementInfo& e = m_elements[i];
            if (!e.captureItems.empty()) {
                if (selector == none) selector = i;
                continue;
            }
            // The capture volume already sits on the Recording line, so it is not listed again as
            // a source.
            if (i == captureVolume || e.capture.channels == 0 || !(e.capture.hasVolume || e.capture.hasSwitch))
                continue;
            Line& line = addSource(e.name, e.capture.channels);
            // A capture source with a switch but no volume still records its element on its line.
            if (e.capture.hasVolume)
                AddControl(line, Kind::Volume, MIXERCONTROL_CONTROLTYPE_VOLUME, e.name + " Volume", i, true,
                           e.capture.channels);
            else line.elements.push_back(i);
            if (e.capture.hasSwitch)
                switches.push_back(ListItem{line.info.dwLineID, line.info.dwComponentType, e.name, i});
        }
        // When a selector exists it replaces the collected capture switches; they are used only
        // without one.
        if (selector != none) {
            // Each item is the source line of that name, made (without controls) when there is none.
            std::vector<ListItem> items;
            for (const std::string& text : m_elements[selector].captureItems) {
                const Line* match = nullptr;
                // The loop does not stop at the first match, so if two source lines share a name,
                // the last one wins.
                for (const Line& line : recordingSources)
                    if (Lower(line.info.szName) == Lower(text)) match = &line;
                // addSource's reference is used at once, before any later push_back could move the
                // vector's storage.
                if (match == nullptr) match = &addSource(text, 1);
                items.push_back(ListItem{match->info.dwLineID, match->info.dwComponentType, text, selector});
            }
            AddControl(recording, Kind::Mux, MIXERCONTROL_CONTROLTYPE_MUX, m_elements[selector].name, selector, true, 1,
                       std::move(items));
        } else if (!switches.empty()) {
            // Its element is the "none" index; Get, Set and Notify go through each item's element
            // instead.
            AddControl(recording, Kind::CaptureList, MIXERCONTROL_CONTROLTYPE_MIXER, "Recording Sources", none, true, 1,
                       std::move(switches));
        }
        recording.info.cConnections = static_cast<uint32_t>(recordingSources.size());

        // Destinations come first, so GetLineInfo's linear search finds them before any source of
        // the same component type.
        m_lines.push_back(std::move(speakers));
        m_lines.push_back(std::move(recording));
        for (Line& line : speakerSources) m_lines.push_back(std::move(line));
        for (Line& line : recordingSources) m_lines.push_back(std::move(line));
    }

    std::unique_ptr<IMixerCard> m_card;
    std::string m_name;
    std::vector<MixerElementInfo> m_elements;
    std::vector<Line> m_lines;
    std::vector<Control> m_controls;
    std::mutex m_mutex;  // the card: the notifier handles its events while the owner reads and writes
    HWND m_window = 0;
    // -1 while no notifier runs; StopNotifier uses that to do nothing.
    int m_stopFd = -1;
    std::thread m_thread;
};

CMixerDevices::CMixerDevices(std::unique_ptr<IMixerSystem> system) : m_system(std::move(system)) {}

// Deleting a mixer runs its destructor, which stops and joins its notifier thread.
CMixerDevices::~CMixerDevices() {
    for (HMIXER h : m_open) delete h;
}

uint32_t CMixerDevices::GetNumDevs() { return m_system->GetCount(); }

MMRESULT CMixerDevices::GetDevCaps(uint32_t id, MIXERCAPS* caps) {
    if (caps == nullptr) return MMSYSERR_INVALPARAM;
    if (id >= m_system->GetCount()) return MMSYSERR_BADDEVICEID;
    std::string name;
    if (!m_system->GetCardName(id, &name)) return MMSYSERR_NODRIVER;
    caps->szPname = name;
    // Every card exposes the same two destinations, Speakers and Recording.
    caps->cDestinations = 2;
    return MMSYSERR_NOERROR;
}

MMRESULT CMixerDevices::GetDevCaps(HMIXER h, MIXERCAPS* caps) {
    if (!Known(h)) return MMSYSERR_INVALHANDLE;
    if (caps == nullptr) return MMSYSERR_INVALPARAM;
    caps->szPname = h->Name();
    caps->cDestinations = 2;
    return MMSYSERR_NOERROR;
}

// Checks run from the cheap ones to opening the card. Nothing is recorded in m_open unless every
// step succeeds.
MMRESULT CMixerDevices::Open(HMIXER* out, uint32_t id, HWND window, uint32_t flags) {
    if (out == nullptr) return MMSYSERR_INVALPARAM;
    if ((flags & ~CALLBACK_WINDOW) != 0) return MMSYSERR_INVALPARAM;
    const bool notify = (flags & CALLBACK_WINDOW) != 0;
    if (notify && !IsWindow(window)) return MMSYSERR_INVALPARAM;
    if (id >= m_system->GetCount()) return MMSYSERR_BADDEVICEID;
    std::string name;
    if (!m_system->GetCardName(id, &name)) return MMSYSERR_NODRIVER;
    std::unique_ptr<IMixerCard> card;
    MMRESULT rc = m_system->Open(id, &card);
    if (rc != MMSYSERR_NOERROR) return rc;
    if (!card) return MMSYSERR_NOMEM;
    auto mixer = std::make_unique<CMixer>(std::move(card), name);
    // On failure the unique_ptr frees the mixer and with it the card.
    if (notify && !mixer->StartNotifier(window)) return MMSYSERR_NOMEM;
    *out = mixer.release();
    m_open.insert(*out);
    return MMSYSERR_NOERROR;
}

// Only handles still in m_open are deleted, so closing a handle twice returns MMSYSERR_INVALHANDLE
// instead of freeing it twice.
MMRESULT CMixerDevices::Close(HMIXER h) {
    if (!Known(h)) return MMSYSERR_INVALHANDLE;
    m_open.erase(h);
    delete h;
    return MMSYSERR_NOERROR;
}

MMRESULT CMixerDevices::GetLineInfo(HMIXER h, MIXERLINE* line, uint32_t flags) {
    if (!Known(h)) return MMSYSERR_INVALHANDLE;
    if (line == nullptr) return MMSYSERR_INVALPARAM;
    // Lines are searched in Build's order. Build always creates both destinations, so an unknown
    // flags value reaches the default case on the first line and returns MMSYSERR_INVALPARAM.
    for (const Line& l : h->Lines()) {
        const MIXERLINE& i = l.info;
        const bool isSource = (i.fdwLine & MIXERLINE_LINEF_SOURCE) != 0;
        bool match = false;
        switch (flags) {
        case MIXER_GETLINEINFOF_DESTINATION:
            match = !isSource && i.dwDestination == line->dwDestination;
            break;
        case MIXER_GETLINEINFOF_SOURCE:
            match = isSource && i.dwDestination == line->dwDestination && i.dwSource == line->dwSource;
            break;
        case MIXER_GETLINEINFOF_LINEID:
            match = i.dwLineID == line->dwLineID;
            break;
        case MIXER_GETLINEINFOF_COMPONENTTYPE:
            match = i.dwComponentType == line->dwComponentType;
            break;
        default:
            return MMSYSERR_INVALPARAM;
        }
        if (match) {
            *line = i;
            return MMSYSERR_NOERROR;
        }
    }
    return MIXERR_INVALLINE;
}

MMRESULT CMixerDevices::GetLineControls(HMIXER h, uint32_t lineId, std::vector<MIXERCONTROL>* controls) {
    if (!Known(h)) return MMSYSERR_INVALHANDLE;
    if (controls == nullptr) return MMSYSERR_INVALPARAM;
    const Line* line = h->FindLine(lineId);
    if (line == nullptr) return MIXERR_INVALLINE;
    controls->clear();
    // Every id in a line's list was made by AddControl, so FindControl cannot return null here.
    for (uint32_t id : line->controls) controls->push_back(h->FindControl(id)->info);
    return MMSYSERR_NOERROR;
}

// The handle is checked by GetLineControls. Controls are compared in the line's order, which makes
// the first control of the type the one returned.
MMRESULT CMixerDevices::GetLineControlByType(HMIXER h, uint32_t lineId, uint32_t type, MIXERCONTROL* control) {
    if (control == nullptr) return MMSYSERR_INVALPARAM;
    std::vector<MIXERCONTROL> all;
    MMRESULT rc = GetLineControls(h, lineId, &all);
    if (rc != MMSYSERR_NOERROR) return rc;
    for (const MIXERCONTROL& c : all)
        if (c.dwControlType == type) {
            *control = c;
            return MMSYSERR_NOERROR;
        }
    return MIXERR_INVALCONTROL;
}

MMRESULT CMixerDevices::GetControl(HMIXER h, uint32_t controlId, MIXERCONTROL* control) {
    if (!Known(h)) return MMSYSERR_INVALHANDLE;
    if (control == nullptr) return MMSYSERR_INVALPARAM;
    const Control* c = h->FindControl(controlId);
    if (c == nullptr) return MIXERR_INVALCONTROL;
    *control = c->info;
    return MMSYSERR_NOERROR;
}

MMRESULT CMixerDevices::GetControlDetails(HMIXER h, uint32_t controlId, std::vector<uint32_t>* values) {
    if (!Known(h)) return MMSYSERR_INVALHANDLE;
    if (values == nullptr) return MMSYSERR_INVALPARAM;
    const Control* c = h->FindControl(controlId);
    if (c == nullptr) return MIXERR_INVALCONTROL;
    return h->Get(*c, values);
}

MMRESULT CMixerDevices::SetControlDetails(HMIXER h, uint32_t controlId, const std::vector<uint32_t>& values) {
    if (!Known(h)) return MMSYSERR_INVALHANDLE;
    const Control* c = h->FindControl(controlId);
    if (c == nullptr) return MIXERR_INVALCONTROL;
    return h->Set(*c, values);
}

MMRESULT CMixerDevices::GetControlListText(HMIXER h, uint32_t controlId,
                                           std::vector<MIXERCONTROLDETAILS_LISTTEXT>* items) {
    if (!Known(h)) return MMSYSERR_INVALHANDLE;
    if (items == nullptr) return MMSYSERR_INVALPARAM;
    const Control* c = h->FindControl(controlId);
    if (c == nullptr) return MIXERR_INVALCONTROL;
    // Volume and Mute controls have no list text.
    if (c->items.empty()) return MMSYSERR_INVALPARAM;
    items->clear();
    for (const ListItem& item : c->items)
        items->push_back(MIXERCONTROLDETAILS_LISTTEXT{item.lineId, item.componentType, item.name});
    return MMSYSERR_NOERROR;
}

}  // namespace vplat::audio
