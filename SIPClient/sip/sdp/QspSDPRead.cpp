/*
 * Parses an SDP body into a TQspSDPRead. The text is split into a session part and one section per
 * m= line; every m= line is recorded as a stream, and only the first audio section over RTP/AVP
 * with a non-zero port is read further. From that section come the connection address (its own c=
 * else the session's), the direction, the telephone-event payload and, for each configured codec,
 * whether, where and under which payload the peer lists it, plus its frame count. The enabled
 * codec the peer lists earliest is the choice. The helpers work on string_views into the caller's
 * buffer, so every TLine is valid only during the call.
 */
#include <cstring>
#include <string>
#include <string_view>

#include "SIPClient/sip/sdp/QspSDP.h"

namespace {

using std::string_view;

// Payload numbers of RTP/AVP.
constexpr int32_t kMaxPayload = 127;
// RTP/AVP dynamic payloads run from 96 to 127; a codec configured with one of these has meaning
// only through the peer's rtpmap.
constexpr int32_t kFirstDynamicPayload = 96;
// A packet of more frames than this is no real peer's; the value is then ignored.
constexpr uint32_t kMaxFramesPerPacket = 255;

// A line's type letter and its value after "=", viewed in the body.
struct TLine {
    char type;
    string_view value;
};

// Lines in body order; a media section's first line is always its m= line.
struct TSection {
    std::vector<TLine> lines;
};

// ASCII-only case folding, independent of locale.
bool EqualNoCase(string_view a, string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

string_view Trim(string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// The next blank-separated word of s; s moves past it.
string_view NextWord(string_view* s) {
    string_view t = *s;
    while (!t.empty() && IsBlank(t.front())) t.remove_prefix(1);
    size_t end = 0;
    while (end < t.size() && !IsBlank(t[end])) ++end;
    string_view word = t.substr(0, end);
    *s = t.substr(end);
    return word;
}

// A decimal number of at most `limit`; false for anything else (signs, empty, overflow).
bool ParseNumber(string_view s, uint32_t limit, uint32_t* value) {
    // At most ten digits are accepted, so v stays far below uint64 overflow, and the limit check
    // then also rejects values above the uint32 range.
    if (s.empty() || s.size() > 10) return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > limit) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

// Four decimal parts 0-255 and nothing else: the only connection address we use.
bool ParseIPv4(string_view s, uint32_t* address) {
    uint32_t value = 0;
    for (int part = 0; part < 4; ++part) {
        size_t end = 0;
        while (end < s.size() && s[end] != '.') ++end;
        uint32_t octet = 0;
        // end > 3 rejects parts like "0001", which ParseNumber alone would take as 1; an empty
        // part, as in "1..2", fails ParseNumber.
        if (end > 3 || !ParseNumber(s.substr(0, end), 255, &octet)) return false;
        value = (value << 8) | octet;
        if (part < 3) {
            // Fewer than four parts fail here, e.g. "1.2.3" at its third part.
            if (end == s.size()) return false;
            s.remove_prefix(end + 1);
        } else if (end != s.size()) {
            return false;
        }
    }
    *address = value;
    return true;
}

// "a=rtpmap:<pt> <encoding>/<clock>[/<channels>]" of this section naming the encoding (as the
// codec settings write it: "name/clock"); mono only. -1 when none.
int32_t FindRTPMapPayload(const TSection& section, string_view encoding) {
    // The first matching line wins. Example: encoding "pcmu/8000" and "rtpmap:0 PCMU/8000/1" has a
    // name two longer, ending in "/1", so 0 is returned; "/2" (stereo) never matches.
    for (const TLine& line : section.lines) {
        if (line.type != 'a' || line.value.size() < 7 || !EqualNoCase(line.value.substr(0, 7), "rtpmap:")) continue;
        string_view rest = line.value.substr(7);
        uint32_t payload = 0;
        // A line with a bad payload number is skipped, not treated as a failure.
        if (!ParseNumber(NextWord(&rest), kMaxPayload, &payload)) continue;
        string_view name = Trim(rest);
        if (EqualNoCase(name, encoding)) return static_cast<int32_t>(payload);
        if (name.size() == encoding.size() + 2 && EqualNoCase(name.substr(encoding.size()), "/1") &&
            EqualNoCase(name.substr(0, encoding.size()), encoding)) {
            return static_cast<int32_t>(payload);
        }
    }
    return -1;
}

// The "frame=" parameter of the payload's a=fmtp line in this section; 0 when absent.
uint32_t FindFmtpFrames(const TSection& section, int32_t payload) {
    for (const TLine& line : section.lines) {
        if (line.type != 'a' || line.value.size() < 5 || !EqualNoCase(line.value.substr(0, 5), "fmtp:")) continue;
        string_view rest = line.value.substr(5);
        uint32_t number = 0;
        // Only an fmtp line for this exact payload is examined.
        if (!ParseNumber(NextWord(&rest), kMaxPayload, &number) || static_cast<int32_t>(number) != payload) continue;
        // Parameters are separated by ";" and, by some peers, by blanks.
        while (!rest.empty()) {
            size_t end = 0;
            while (end < rest.size() && rest[end] != ';' && !IsBlank(rest[end])) ++end;
            string_view parameter = rest.substr(0, end);
            // Past the final parameter, rest becomes empty and the loop ends.
            rest.remove_prefix(end < rest.size() ? end + 1 : end);
            if (parameter.size() > 6 && EqualNoCase(parameter.substr(0, 6), "frame=")) {
                uint32_t frames = 0;
                // A non-numeric or out-of-range value counts the same as an absent one.
                return ParseNumber(parameter.substr(6), kMaxFramesPerPacket, &frames) ? frames : 0;
            }
        }
        // Only the first fmtp line of the payload is consulted.
        return 0;
    }
    return 0;
}

// The direction attribute of a section, if it has one.
bool FindDirection(const TSection& section, EQspSDPDirection* direction) {
    // Every direction attribute is applied in turn, so the last one in the section wins.
    bool found = false;
    for (const TLine& line : section.lines) {
        if (line.type != 'a') continue;
        string_view v = Trim(line.value);
        if (EqualNoCase(v, "sendrecv")) *direction = EQspSDPDirection::kSendRecv;
        else if (EqualNoCase(v, "sendonly")) *direction = EQspSDPDirection::kSendOnly;
        else if (EqualNoCase(v, "recvonly")) *direction = EQspSDPDirection::kRecvOnly;
        else if (EqualNoCase(v, "inactive")) *direction = EQspSDPDirection::kInactive;
        else continue;
        found = true;
    }
    return found;
}

// The first line of that type, or null.
const TLine* FindLine(const TSection& section, char type) {
    for (const TLine& line : section.lines) {
        if (line.type == type) return &line;
    }
    return nullptr;
}

// Always false, so callers can write "return Fail(...)".
bool Fail(TQspSDPRead* out, EQspSDPReadStatus status, const char* reason) {
    out->status = status;
    out->reason = reason;
    return false;
}

// "IN IP4 <address>[/ttl[/count]]".
bool ReadConnection(string_view value, TQspSDPRead* out, uint32_t* address) {
    string_view network = NextWord(&value);
    string_view type = NextWord(&value);
    string_view text = NextWord(&value);
    if (!EqualNoCase(network, "IN") || text.empty()) return Fail(out, EQspSDPReadStatus::kMalformed, "bad c= line");
    if (EqualNoCase(type, "IP6")) return Fail(out, EQspSDPReadStatus::kAddressNotIPv4, "IPv6 connection address");
    if (!EqualNoCase(type, "IP4")) return Fail(out, EQspSDPReadStatus::kMalformed, "unknown c= address type");
    size_t slash = text.find('/');
    if (slash != string_view::npos) text = text.substr(0, slash);
    if (!ParseIPv4(text, address)) {
        return Fail(out, EQspSDPReadStatus::kAddressNotIPv4, "connection address is not an IPv4 literal");
    }
    return true;
}

}  // namespace

bool QspReadSDP(const char* text, uint32_t length, const std::vector<TQspSDPCodec>& codecs, bool forceInBand,
                TQspSDPRead* out) {
    // With no out there is nowhere to report, so nothing is written.
    if (out == nullptr) return false;
    *out = TQspSDPRead();
    const size_t count = codecs.size();
    out->found.assign(count, 0);
    out->payloads.assign(count, -1);
    out->positions.assign(count, -1);
    out->frames.assign(count, 0);
    if (text == nullptr || length == 0) return Fail(out, EQspSDPReadStatus::kMalformed, "empty body");

    // Split into the session part and the media sections, one "x=value" per line.
    string_view body(text, length);
    TSection session;
    std::vector<TSection> media;
    while (!body.empty()) {
        size_t end = body.find('\n');
        string_view line = body.substr(0, end);
        // A final line without a newline is taken as the rest of the body.
        body.remove_prefix(end == string_view::npos ? body.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        // Any line whose type is not a lower-case letter followed by '=' refuses the whole body.
        if (line.size() < 2 || line[1] != '=' || line[0] < 'a' || line[0] > 'z') {
            return Fail(out, EQspSDPReadStatus::kMalformed, "a line that is not type=value");
        }
        // The views are later copied through c_str() into CLbString, where a NUL would silently
        // cut the text.
        if (line.find('\0') != string_view::npos) return Fail(out, EQspSDPReadStatus::kMalformed, "NUL in the body");
        TLine parsed{line[0], line.substr(2)};
        // Lines before the first m= belong to the session; each m= opens a section, which is why
        // front() is always the m= line.
        if (parsed.type == 'm') media.emplace_back();
        (media.empty() ? session : media.back()).lines.push_back(parsed);
    }
    if (FindLine(session, 'v') == nullptr) return Fail(out, EQspSDPReadStatus::kMalformed, "no v= line");

    if (media.size() > kQspSDPMaxStreams) return Fail(out, EQspSDPReadStatus::kMalformed, "too many m= lines");

    // Every m= line, and the first usable audio section.
    const TSection* audio = nullptr;
    std::vector<int32_t> list;
    uint32_t port = 0;
    // Every m= line is listed, including those after the chosen audio section.
    for (const TSection& section : media) {
        string_view m = section.lines.front().value;
        // It may be written back in our answer: nothing in it may break a line there.
        for (char c : m)
            if (static_cast<unsigned char>(c) < ' ' && c != '\t')
                return Fail(out, EQspSDPReadStatus::kMalformed, "a control byte in an m= line");
        string_view kind = NextWord(&m);
        string_view portText = NextWord(&m);
        string_view proto = NextWord(&m);
        if (kind.empty() || proto.empty()) return Fail(out, EQspSDPReadStatus::kMalformed, "bad m= line");
        TQspSDPStream stream;
        stream.media = CLbString(std::string(kind).c_str());
        stream.proto = CLbString(std::string(proto).c_str());
        stream.formats = CLbString(std::string(Trim(m)).c_str());
        out->streams.push_back(stream);
        // An audio section with port 0 or another protocol leaves audio unset, so a later audio
        // section can still be chosen; once one is chosen, parsing stops here and port keeps its
        // value.
        if (audio != nullptr || !EqualNoCase(kind, "audio")) continue;
        size_t slash = portText.find('/');
        if (slash != string_view::npos) portText = portText.substr(0, slash);
        // "port/count" is cut at the slash; an unreadable audio port refuses the whole body.
        if (!ParseNumber(portText, 65535, &port)) return Fail(out, EQspSDPReadStatus::kMalformed, "bad audio port");
        if (port == 0 || !EqualNoCase(proto, "RTP/AVP")) continue;
        // Any payload token that is not a number up to 127 refuses the body.
        for (string_view word = NextWord(&m); !word.empty(); word = NextWord(&m)) {
            uint32_t payload = 0;
            if (!ParseNumber(word, kMaxPayload, &payload))
                return Fail(out, EQspSDPReadStatus::kMalformed, "bad payload number");
            list.push_back(static_cast<int32_t>(payload));
        }
        audio = &section;
        out->audioStream = static_cast<int32_t>(out->streams.size()) - 1;
    }
    if (audio == nullptr) return Fail(out, EQspSDPReadStatus::kNoAudio, "no RTP/AVP audio stream with a port");

    const TLine* connection = FindLine(*audio, 'c');
    if (connection == nullptr) connection = FindLine(session, 'c');
    if (connection == nullptr) return Fail(out, EQspSDPReadStatus::kNoConnection, "no c= line");
    uint32_t address = 0;
    // ReadConnection has already set the status and reason.
    if (!ReadConnection(connection->value, out, &address)) return false;

    EQspSDPDirection direction = EQspSDPDirection::kSendRecv;
    // The session's direction applies only when the section has none; with neither, sendrecv
    // stays.
    if (!FindDirection(*audio, &direction)) FindDirection(session, &direction);
    out->direction = direction;
    out->peer.Set(address, static_cast<uint16_t>(port));

    // Negative payloads never match, so a codec not found (-1) has no position.
    auto position = [&list](int32_t payload) -> int32_t {
        if (payload < 0) return -1;
        for (size_t i = 0; i < list.size(); ++i) {
            if (list[i] == payload) return static_cast<int32_t>(i);
        }
        return -1;
    };

    // Only rtpmap payloads that the m= line lists are collected.
    for (const TLine& line : audio->lines) {
        if (line.type != 'a' || line.value.size() < 7 || !EqualNoCase(line.value.substr(0, 7), "rtpmap:")) continue;
        string_view rest = line.value.substr(7);
        uint32_t payload = 0;
        if (ParseNumber(NextWord(&rest), kMaxPayload, &payload) && position(static_cast<int32_t>(payload)) >= 0)
            out->mapped.push_back(static_cast<int32_t>(payload));
    }

    // Telephone events count only at 8000 Hz and only when the m= line lists them.
    int32_t event = FindRTPMapPayload(*audio, "telephone-event/8000");
    if (position(event) >= 0) {
        out->telephoneEventOffered = event;
        if (!forceInBand) out->telephoneEvent = event;
    }

    for (size_t i = 0; i < count; ++i) {
        const TQspSDPCodec& codec = codecs[i];
        // A dynamic payload means something only through the peer's rtpmap line.
        int32_t staticPayload =
            codec.payload >= kFirstDynamicPayload && codec.payload <= kMaxPayload ? -1 : codec.payload;
        int32_t payload = staticPayload;
        string_view encoding(codec.rtpMap.GetUTF8(), static_cast<size_t>(codec.rtpMap.GetLength()));
        if (!encoding.empty()) {
            int32_t mapped = FindRTPMapPayload(*audio, encoding);
            if (mapped >= 0) payload = mapped;
        }
        out->payloads[i] = payload;
        // Its payload number is still recorded, but it is never marked found.
        if (codec.internalNumber == kQspSDPNeverMatchedCodec) continue;
        int32_t at = position(payload);
        if (at < 0) continue;
        out->found[i] = 1;
        out->positions[i] = at;
        out->frames[i] = FindFmtpFrames(*audio, payload);
    }

    // The peer's first choice among the codecs this line may use; a disabled one never.
    for (size_t i = 0; i < count; ++i) {
        if (out->found[i] == 0 || !codecs[i].enabled) continue;
        if (out->chosenIndex < 0 || out->positions[i] < out->positions[static_cast<size_t>(out->chosenIndex)]) {
            out->chosenIndex = static_cast<int32_t>(i);
        }
    }
    // A codec found but disabled does not count, so this can fail even when the peer lists our
    // codecs.
    if (out->chosenIndex < 0) return Fail(out, EQspSDPReadStatus::kNoCommonCodec, "no codec in common");
    out->chosenCodec = codecs[static_cast<size_t>(out->chosenIndex)].internalNumber;
    out->status = EQspSDPReadStatus::kOk;
    return true;
}
