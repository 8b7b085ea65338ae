#pragma once
// What decides the cause of a failed call test, printed and kept once the test has failed: for
// each phone watched, the RTP its ports sent and received (captured on loopback from the moment
// it is watched), its audio focus and call device as its log tells them, whether its speaker is
// open now, the last state of each line, and the level of each recording second by second. The
// files (the phones' folders, the captures, the recordings named) are copied to a folder beside
// the test program that stays; its path is printed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/PhoneProcess.h"
#include "support/AudioCompare.h"
#include "support/RtpCapture.h"

namespace vtest {

class CallEvidence {
public:
    CallEvidence() = default;
    CallEvidence(const CallEvidence&) = delete;
    CallEvidence& operator=(const CallEvidence&) = delete;
    ~CallEvidence() { ReportIfFailed(); }

    // Watches a started phone (its RTP ports are known then) under `name`: its RTP is captured
    // from now on when dumpcap can capture here.
    void Watch(const PhoneProcess& phone, const std::string& name) {
        auto w = std::make_unique<Watched>();
        w->phone = &phone;
        w->name = name;
        const int first = phone.RtpBasePort();
        if (!w->capture.Start("udp portrange " + std::to_string(first) + "-" +
                              std::to_string(first + PhoneProcess::kRtpPortCount - 1)))
            w->captureError = w->capture.Error();
        m_watched.push_back(std::move(w));
    }
    // Further files to keep, found when the report is made (a peer's recordings, say); the
    // recordings among them (.wav) are described too.
    void Keep(const std::string& name, std::function<std::vector<std::string>()> files) {
        m_files.emplace_back(name, std::move(files));
    }

    // Prints and keeps the evidence when the running test has failed, once.
    void ReportIfFailed() {
        if (m_reported || !::testing::Test::HasFailure()) return;
        m_reported = true;
        Report();
    }

private:
    struct Watched {
        const PhoneProcess* phone = nullptr;
        std::string name;
        RtpCapture capture;
        std::string captureError;
    };

    static void Say(const std::string& who, const std::string& what) {
        std::printf("[ evidence ] %s: %s\n", who.c_str(), what.c_str());
    }

    // The folder that stays: beside the test program, named by the test and this process.
    static std::string KeptFolder() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "test";
        for (char& c : name)
            if (c == '/') c = '_';
#ifdef VANTRO_E2E_PICTURE_DIR
        const std::string base = VANTRO_E2E_PICTURE_DIR;
#else
        const std::string base = "/tmp";
#endif
        return base + "/evidence/" + name + "-" + std::to_string(::getpid());
    }

    // A 16-bit sample of a G.711 byte (RFC 3551 payload types 0 and 8); 0 for other types.
    static int Linear(uint8_t byte, uint8_t payloadType) {
        if (payloadType == 0) {
            const int u = ~byte & 0xFF, exponent = (u >> 4) & 7;
            const int magnitude = (((u & 0x0F) << 3) + 0x84) << exponent;
            return (u & 0x80) ? 0x84 - magnitude : magnitude - 0x84;
        }
        if (payloadType == 8) {
            const int a = byte ^ 0x55, exponent = (a >> 4) & 7;
            int magnitude = (a & 0x0F) << 4;
            magnitude = exponent == 0 ? magnitude + 8 : (magnitude + 0x108) << (exponent - 1);
            return (a & 0x80) ? magnitude : -magnitude;
        }
        return 0;
    }

    // One line per direction between a port of the phone and another port: packets, payload
    // types, when they ran (seconds from the first packet captured), the longest gap, and for
    // G.711 how many carried silence.
    static void DescribeRtp(const Watched& w) {
        if (!w.captureError.empty()) {
            Say(w.name, "no RTP capture: " + w.captureError);
            return;
        }
        const auto& packets = w.capture.Packets();
        if (packets.empty()) {
            Say(w.name, "no RTP on ports " + std::to_string(w.phone->RtpBasePort()) + "-" +
                            std::to_string(w.phone->RtpBasePort() + PhoneProcess::kRtpPortCount - 1));
            return;
        }
        const double start = packets.front().seconds;
        struct Flow {
            size_t count = 0, silent = 0;
            std::set<int> types;
            double first = 0, last = 0, gap = 0, gapAt = 0;
        };
        std::map<std::pair<uint16_t, uint16_t>, Flow> flows;
        auto ours = [&](uint16_t port) {
            return port >= w.phone->RtpBasePort() && port < w.phone->RtpBasePort() + PhoneProcess::kRtpPortCount;
        };
        for (const auto& p : packets) {
            Flow& f = flows[{p.srcPort, p.dstPort}];
            const double t = p.seconds - start;
            if (f.count == 0) f.first = t;
            else if (t - f.last > f.gap) {
                f.gap = t - f.last;
                f.gapAt = f.last;
            }
            f.last = t;
            ++f.count;
            f.types.insert(p.payloadType);
            if ((p.payloadType == 0 || p.payloadType == 8) && !p.payload.empty()) {
                double sum = 0;
                for (char c : p.payload) {
                    const double x = Linear(static_cast<uint8_t>(c), p.payloadType);
                    sum += x * x;
                }
                f.silent += std::sqrt(sum / static_cast<double>(p.payload.size())) < 100.0;
            }
        }
        for (const auto& [ports, f] : flows) {
            std::ostringstream s;
            s << (ours(ports.first) ? "RTP sent " : "RTP received ") << ports.first << " -> " << ports.second << ": "
              << f.count << " packets, payload types";
            for (int t : f.types) s << " " << t;
            s.setf(std::ios::fixed);
            s.precision(2);
            s << ", from " << f.first << " s to " << f.last << " s, longest gap " << f.gap << " s after " << f.gapAt
              << " s, " << f.silent << " silent (G.711)";
            Say(w.name, s.str());
        }
    }

    // The recording's level (dBFS) in each second, and its length.
    static void DescribeRecording(const std::string& who, const std::string& path) {
        WavAudio wav;
        if (!ReadWav(path, &wav) || wav.rate <= 0 || wav.channels != 1) {
            Say(who, "no recording readable in " + path);
            return;
        }
        std::ostringstream s;
        s.setf(std::ios::fixed);
        s.precision(1);
        s << path << ": " << static_cast<double>(wav.samples.size()) / wav.rate << " s; level per second (dBFS):";
        const size_t second = static_cast<size_t>(wav.rate);
        for (size_t at = 0; at < wav.samples.size(); at += second) {
            double sum = 0;
            const size_t end = std::min(wav.samples.size(), at + second);
            for (size_t i = at; i < end; ++i) sum += double(wav.samples[i]) * wav.samples[i];
            const double rms = std::sqrt(sum / static_cast<double>(end - at));
            s << " "
              << (rms < 1.0 ? std::string("-inf")
                            : std::to_string(static_cast<int>(std::lround(20 * std::log10(rms / 32768.0)))));
        }
        Say(who, s.str());
    }

    // The phone's own account: its audio lines on the log, the last state of each line, and
    // whether its speaker's file is open (the call device) now.
    static void DescribePhone(const Watched& w) {
        const std::string log = w.phone->Log();
        std::istringstream lines(log);
        std::string line;
        std::vector<std::string> audio;
        std::map<std::string, std::string> states;
        while (std::getline(lines, line)) {
            if (line.find("audio: ") != std::string::npos) audio.push_back(line);
            const size_t at = line.find("line: NotifyLineState ");
            if (at != std::string::npos) {
                std::istringstream fields(line.substr(at + 22));
                std::string number, proxy, state;
                fields >> number >> proxy >> state;
                states[number] = state;
            }
        }
        const size_t from = audio.size() > 12 ? audio.size() - 12 : 0;
        std::string said = audio.empty() ? " none" : "";
        for (size_t i = from; i < audio.size(); ++i) said += "\n    " + audio[i];
        Say(w.name, "audio on its log (last " + std::to_string(audio.size() - from) + "):" + said);
        std::string last;
        for (const auto& [number, state] : states) last += " line " + number + ": " + state + ";";
        Say(w.name, "last line states:" + (last.empty() ? std::string(" none") : last));
        const pid_t pid = w.phone->Pid();
        if (pid <= 0 || ::kill(pid, 0) != 0) {
            Say(w.name, "not running");
            return;
        }
        bool open = false;
        std::error_code error;
        for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
            std::error_code ignored;
            open = open || std::filesystem::read_symlink(fd.path(), ignored).string() == w.phone->PlaybackWav();
        }
        Say(w.name, std::string("running (pid ") + std::to_string(pid) + "), its speaker " +
                        (open ? "open now" : "closed now"));
    }

    void Report() {
        const std::string kept = KeptFolder();
        std::error_code error;
        std::filesystem::create_directories(kept, error);
        for (auto& w : m_watched) {
            if (w->captureError.empty()) w->capture.Stop();
            DescribeRtp(*w);
            DescribePhone(*w);
            DescribeRecording(w->name, w->phone->PlaybackWav());
            const std::string to = kept + "/" + w->name;
            std::filesystem::create_directories(to, error);
            std::filesystem::copy(w->phone->Folder(), to, std::filesystem::copy_options::recursive, error);
            if (w->captureError.empty())
                std::filesystem::copy_file(w->capture.File(), to + "/rtp.pcap",
                                           std::filesystem::copy_options::overwrite_existing, error);
        }
        for (const auto& [name, files] : m_files) {
            for (const std::string& path : files()) {
                if (path.size() > 4 && path.compare(path.size() - 4, 4, ".wav") == 0) DescribeRecording(name, path);
                std::filesystem::create_directories(kept + "/" + name, error);
                std::filesystem::copy_file(path,
                                           kept + "/" + name + "/" + std::filesystem::path(path).filename().string(),
                                           std::filesystem::copy_options::overwrite_existing, error);
            }
        }
        Say("files", "kept in " + kept);
    }

    std::vector<std::unique_ptr<Watched>> m_watched;
    std::vector<std::pair<std::string, std::function<std::vector<std::string>()>>> m_files;
    bool m_reported = false;
};

}  // namespace vtest
