#pragma once
// baresip as a test peer: one account registered to a registrar on loopback (normally a
// KamailioPeer), no audio hardware (the source plays a WAV file; what it sends and what it
// receives in each call are written to WAV files), driven over its TCP control channel
// (ctrl_tcp: JSON in netstrings) to dial, answer, hang up, hold, resume, transfer and send
// DTMF, with its call events read from the same channel.
//
// Ports (SIP, control, an RTP range) are picked here; one taken meanwhile by someone else
// makes Start try other ones. baresip runs in a process group of its own; Stop ends exactly
// it. The configuration is made from tests/data/baresip/config.in (the vtest_peers target
// says where that folder is).
//
// Each call's recordings are named by the second the call's audio started, so two calls of
// one peer starting within the same second share (overwrite) one pair of files. The recording
// of received audio ends at the call's first re-INVITE (baresip 1.0 leaves the recorder out
// of the receive path it rebuilds then); AudioSeconds still shows whether audio flows.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "support/AudioCompare.h"
#include "support/PeerProcess.h"

namespace vtest {

class BaresipPeer {
public:
    struct Options {
        std::string user;
        std::string password;
        // "host:port" of the registrar; the account's address of record is
        // sip:user@registrar.
        std::string registrar;
        // Codecs offered, in order: "PCMU", "PCMA", "GSM" (names as baresip lists them).
        std::vector<std::string> codecs = {"PCMU"};
        // 8 kHz mono 16-bit WAV the peer sends in each call (from its start, once), followed
        // by sourcePadding of silence; empty: that silence alone. baresip ends a call by
        // itself (CALL_CLOSED "end of file") when its source runs out, so the padding keeps
        // that from racing the test's own hang-up.
        std::string sourceWav;
        std::chrono::seconds sourcePadding = std::chrono::seconds(60);
        // Incoming calls are answered at once.
        bool autoAnswer = false;
        // Registration interval asked for, in seconds.
        int registerInterval = 600;
        // Extra account parameters (";name=value" each), e.g. ";ptime=30".
        std::string extraAccountParams;
    };

    // One event of the control channel: "CALL_INCOMING" (not sent for calls answered by
    // themselves), "CALL_RINGING", "CALL_ESTABLISHED", "CALL_CLOSED", "CALL_DTMF_START",
    // "TRANSFER" (a REFER came; param: its target), "REGISTER_OK", ... with its fields.
    struct Event {
        std::string type;
        std::string param;  // e.g. the reason for CALL_CLOSED, the key for CALL_DTMF_START
        std::string peerUri;
        std::string id;   // the call's id
        std::string raw;  // the whole JSON text
    };

    BaresipPeer() = default;
    BaresipPeer(const BaresipPeer&) = delete;
    BaresipPeer& operator=(const BaresipPeer&) = delete;
    ~BaresipPeer() { Stop(); }

    // Writes the configuration, starts baresip, connects the control channel and waits
    // (bounded) until the account is registered. False with Error() set otherwise.
    bool Start(const Options& options) {
        m_options = options;
        m_error.clear();
        const std::string program = FindProgram("baresip");
        if (program.empty()) {
            m_error = "baresip is not installed (Debian package baresip-core)";
            return false;
        }
        const std::string templ = ReadFile(std::string(VANTRO_TEST_DATA_DIR) + "/baresip/config.in");
        if (templ.empty() || m_dir.Path().empty()) {
            m_error = "configuration template missing";
            return false;
        }
        m_recDir = m_dir.File("rec");
        ::mkdir(m_recDir.c_str(), 0700);
        WavAudio wav;
        if (!options.sourceWav.empty() &&
            (!ReadWav(options.sourceWav, &wav) || wav.rate != 8000 || wav.channels != 1)) {
            m_error = "the source is not an 8 kHz mono 16-bit WAV file: " + options.sourceWav;
            return false;
        }
        wav.samples.resize(wav.samples.size() + static_cast<size_t>(options.sourcePadding.count()) * 8000, 0);
        const std::string source = m_dir.File("source.wav");
        if (!WriteWav(source, wav.samples, 8000)) {
            m_error = "cannot write the source";
            return false;
        }
        std::ofstream(m_dir.File("accounts")) << AccountLine() << "\n";
        std::ofstream(m_dir.File("contacts")) << "";
        for (int attempt = 0; attempt < 5; ++attempt) {
            m_sipPort = FreePort(true, true);
            m_ctrlPort = FreePort(false, true);
            const int rtp = FreeUdpPortRun(10);
            m_rtpFirst = rtp;
            // The SIP stack also takes the TCP port after the SIP one for TLS.
            if (m_sipPort <= 0 || m_ctrlPort <= 0 || rtp == 0 || m_ctrlPort == m_sipPort + 1) continue;
            std::string cfg = templ;
            Replace(cfg, "@SIP_PORT@", std::to_string(m_sipPort));
            Replace(cfg, "@CTRL_PORT@", std::to_string(m_ctrlPort));
            Replace(cfg, "@RTP_FIRST@", std::to_string(rtp));
            Replace(cfg, "@RTP_LAST@", std::to_string(rtp + 9));
            Replace(cfg, "@SOURCE@", source);
            Replace(cfg, "@RECDIR@", m_recDir);
            std::ofstream(m_dir.File("config")) << cfg;
            // baresip has no children, and on SIGTERM it waits for its unregistration, which
            // never ends when the registrar died with the test.
            if (!m_process.Start({program, "-f", m_dir.Path()}, m_dir.File("baresip.log"), {}, {}, SIGKILL)) {
                m_error = "cannot start baresip";
                return false;
            }
            // baresip carries on when a module cannot bind its port, so its log says whether
            // every port was ours.
            const bool ready =
                WaitFor([&] { return !m_process.Running() || Log().find("baresip is ready.") != std::string::npos; },
                        std::chrono::seconds(15), std::chrono::milliseconds(50));
            const std::string log = Log();
            if (log.find("Address already in use") != std::string::npos) {
                m_process.Stop(SIGTERM, std::chrono::seconds(3));
                continue;
            }
            if (!ready || !m_process.Running()) {
                m_error = "baresip did not start:\n" + log;
                m_process.Stop(SIGTERM, std::chrono::seconds(3));
                return false;
            }
            WaitFor([&] { return Connect(); }, std::chrono::seconds(5), std::chrono::milliseconds(50));
            break;
        }
        if (m_fd < 0) {
            m_error = "no free ports for baresip, or no control channel:\n" + Log();
            return false;
        }
        if (!WaitRegistered(std::chrono::seconds(15))) {
            m_error = "baresip did not register:\n" + Log();
            return false;
        }
        return true;
    }

    // Quits baresip (hanging up its calls) and ends its process group.
    void Stop() {
        if (m_fd >= 0 && m_process.Running()) {
            Send("quit", "");
            m_process.WaitExit(std::chrono::seconds(3));
        }
        CloseControl();
        m_process.Stop(SIGTERM, std::chrono::seconds(3));
    }

    const std::string& Error() const { return m_error; }
    int SipPort() const { return m_sipPort; }
    // The UDP ports its calls take RTP and RTCP from: first..first + 9.
    int RtpFirstPort() const { return m_rtpFirst; }
    // The account's address of record, "sip:user@registrar".
    std::string Aor() const { return "sip:" + m_options.user + "@" + m_options.registrar; }
    std::string Log() const { return ReadFile(m_dir.File("baresip.log")); }
    const std::string& Folder() const { return m_dir.Path(); }
    pid_t Pid() const { return m_process.Pid(); }

    // One control command; true when baresip says it succeeded. Its text goes to *data.
    bool Command(const std::string& command, const std::string& params = {}, std::string* data = nullptr,
                 std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
        const std::string token = Send(command, params);
        if (token.empty()) return false;
        auto end = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            for (size_t i = 0; i < m_responses.size(); ++i) {
                if (Field(m_responses[i], "token") != token) continue;
                const std::string response = m_responses[i];
                m_responses.erase(m_responses.begin() + static_cast<long>(i));
                if (data) *data = Field(response, "data");
                return response.find("\"ok\":true") != std::string::npos;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !Pump(left)) return false;
        }
    }

    bool Dial(const std::string& uri) { return Command("dial", uri); }
    bool Answer() { return Command("accept"); }
    bool Hangup() { return Command("hangup"); }
    bool Hold() { return Command("hold"); }
    bool Resume() { return Command("resume"); }
    bool Mute() { return Command("mute"); }
    // Blind transfer of the current call (REFER to the target).
    bool Transfer(const std::string& uri) { return Command("transfer", uri); }
    // DTMF keys on the current call (RFC 2833 when the call has telephone-event).
    bool SendDtmf(const std::string& keys) { return Command("sndcode", keys); }

    // The next event of this type not yet taken, waiting for it until the deadline; false when
    // none came.
    bool WaitEvent(const std::string& type, std::chrono::milliseconds deadline, Event* out = nullptr) {
        auto end = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            for (auto& [event, taken] : m_events) {
                if (taken || event.type != type) continue;
                taken = true;
                if (out) *out = event;
                return true;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !Pump(left)) return false;
        }
    }
    // Every event seen so far (types, one a line), for failure messages.
    std::string EventTrace() {
        Pump(std::chrono::milliseconds(0));
        std::string out;
        for (const auto& e : m_events) out += e.first.type + " " + e.first.param + "\n";
        return out;
    }

    bool WaitRegistered(std::chrono::milliseconds deadline) {
        return WaitFor(
            [&] {
                std::string data;
                return Command("reginfo", {}, &data) && data.find("\x1b[32mOK") != std::string::npos;
            },
            deadline, std::chrono::milliseconds(100));
    }

    // The recordings of the calls so far, oldest first: what was received ("dec") or sent
    // ("enc").
    std::vector<std::string> Recordings(const std::string& kind = "dec") const {
        std::vector<std::string> out;
        if (DIR* d = ::opendir(m_recDir.c_str())) {
            while (dirent* e = ::readdir(d)) {
                std::string name = e->d_name;
                const std::string suffix = "-" + kind + ".wav";
                if (name.size() > suffix.size() &&
                    name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                    out.push_back(m_recDir + "/" + name);
            }
            ::closedir(d);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // The audio of the last call's recording of the kind, once the call has ended and the
    // file is complete (waits for that until the deadline); empty when there is none.
    std::vector<int16_t> LastRecording(const std::string& kind = "dec",
                                       std::chrono::milliseconds deadline = std::chrono::seconds(10)) const {
        std::vector<int16_t> samples;
        WaitFor(
            [&] {
                auto files = Recordings(kind);
                if (files.empty()) return false;
                // The header holds the final sizes only once the file is closed.
                const std::string bytes = ReadFile(files.back());
                if (bytes.size() < 44 || LittleEndian32(bytes, 4) + 8 != bytes.size()) return false;
                WavAudio wav;
                if (!ReadWav(files.back(), &wav) || wav.channels != 1) return false;
                samples = std::move(wav.samples);
                return true;
            },
            deadline, std::chrono::milliseconds(50));
        return samples;
    }

    // Seconds of audio the current call has decoded ("rx") or encoded ("tx") so far, from
    // baresip's audio report; -1 when there is no call. Unlike the recordings this keeps
    // counting across re-INVITEs (hold, resume).
    double AudioSeconds(const std::string& direction) {
        std::string data;
        if (!Command("audio_debug", {}, &data)) return -1;
        const size_t section = data.find(" " + direction + ":");
        const size_t at = section == std::string::npos ? section : data.find("time = ", section);
        return at == std::string::npos ? -1 : std::atof(data.c_str() + at + 7);
    }

    // The local RTP port of the current call's audio, from baresip's audio report; 0 when
    // there is no call.
    int LocalRtpPort() {
        std::string data;
        if (!Command("audio_debug", {}, &data)) return 0;
        const size_t at = data.find(" local: ");
        const size_t colon = at == std::string::npos ? at : data.find(':', at + 8);
        return colon == std::string::npos ? 0 : std::atoi(data.c_str() + colon + 1);
    }

    // Samples in the last call's recording of the kind so far (it grows while the call
    // runs); 0 when there is none.
    size_t RecordedSamples(const std::string& kind = "dec") const {
        auto files = Recordings(kind);
        WavAudio wav;
        return !files.empty() && ReadWav(files.back(), &wav) ? wav.samples.size() : 0;
    }

private:
    std::string AccountLine() const {
        std::string codecs;
        for (const auto& c : m_options.codecs) codecs += (codecs.empty() ? "" : ",") + c;
        return "<" + Aor() + ">;auth_pass=" + m_options.password +
               ";answermode=" + (m_options.autoAnswer ? "auto" : "manual") + ";audio_codecs=" + codecs +
               ";regint=" + std::to_string(m_options.registerInterval) + m_options.extraAccountParams;
    }

    static void Replace(std::string& text, const std::string& key, const std::string& value) {
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
            text.replace(at, key.size(), value);
    }

    static uint32_t LittleEndian32(const std::string& b, size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) |
               static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
               static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
               static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
    }

    bool Connect() {
        CloseControl();
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(m_ctrlPort));
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            if (fd >= 0) ::close(fd);
            return false;
        }
        m_fd = fd;
        return true;
    }
    void CloseControl() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
        m_input.clear();
    }

    // Sends one command; its token, empty when the channel is down.
    std::string Send(const std::string& command, const std::string& params) {
        if (m_fd < 0) return {};
        const std::string token = std::to_string(++m_lastToken);
        const std::string json = "{\"command\":\"" + Escape(command) + "\",\"params\":\"" + Escape(params) +
                                 "\",\"token\":\"" + token + "\"}";
        const std::string frame = std::to_string(json.size()) + ":" + json + ",";
        size_t sent = 0;
        while (sent < frame.size()) {
            ssize_t n = ::send(m_fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return {};
            sent += static_cast<size_t>(n);
        }
        return token;
    }

    // Reads what the channel has (waiting up to the deadline for something) and files the
    // complete messages as responses or events. False when the channel is closed.
    bool Pump(std::chrono::milliseconds deadline) {
        if (m_fd < 0) return false;
        pollfd p{m_fd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(deadline.count()));
        if (ready < 0) return false;
        if (ready > 0) {
            char buffer[8192];
            ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                CloseControl();
                return false;
            }
            m_input.append(buffer, static_cast<size_t>(n));
        }
        // Netstrings: "<length>:<payload>,".
        for (;;) {
            size_t colon = m_input.find(':');
            if (colon == std::string::npos || colon > 9) break;
            size_t length = std::strtoul(m_input.c_str(), nullptr, 10);
            if (m_input.size() < colon + 1 + length + 1) break;
            std::string payload = m_input.substr(colon + 1, length);
            m_input.erase(0, colon + 1 + length + 1);
            if (payload.find("\"event\":true") != std::string::npos) {
                Event e{Field(payload, "type"), Field(payload, "param"), Field(payload, "peeruri"),
                        Field(payload, "id"), payload};
                m_events.push_back({e, false});
            } else {
                m_responses.push_back(payload);
            }
        }
        return true;
    }

    static std::string Escape(const std::string& text) {
        std::string out;
        for (char c : text) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        return out;
    }

    // The text value of a top-level string field of a flat JSON object, unescaped; empty when
    // absent.
    static std::string Field(const std::string& json, const std::string& name) {
        const std::string key = "\"" + name + "\":\"";
        size_t at = json.find(key);
        if (at == std::string::npos) return {};
        std::string out;
        for (size_t i = at + key.size(); i < json.size() && json[i] != '"'; ++i) {
            if (json[i] != '\\' || i + 1 >= json.size()) {
                out += json[i];
                continue;
            }
            char c = json[++i];
            switch (c) {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 'u':
                if (i + 4 < json.size()) {
                    unsigned code = static_cast<unsigned>(std::strtoul(json.substr(i + 1, 4).c_str(), nullptr, 16));
                    out += code < 0x80 ? static_cast<char>(code) : '?';
                    i += 4;
                }
                break;
            default:
                out += c;
                break;
            }
        }
        return out;
    }

    Options m_options;
    TempDir m_dir;
    PeerProcess m_process;
    std::string m_recDir;
    std::string m_error;
    int m_sipPort = 0;
    int m_ctrlPort = 0;
    int m_rtpFirst = 0;
    int m_fd = -1;
    unsigned m_lastToken = 0;
    std::string m_input;
    std::vector<std::string> m_responses;
    std::vector<std::pair<Event, bool>> m_events;
};

}  // namespace vtest
