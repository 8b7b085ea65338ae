#pragma once
// sipp as a scripted peer: runs one scenario (a file from tests/data/sipp, or one of sipp's
// built-in ones) against a target on loopback, from a SIP port and a media port picked here,
// with a bounded run time. Its messages and unexpected messages are kept in files in its own
// folder; its exit code says whether the scenario passed (0) or not.
#include <chrono>
#include <string>
#include <vector>

#include "support/LoopbackUdp.h"
#include "support/PeerProcess.h"

namespace vtest {

class SippPeer {
public:
    struct Options {
        // A scenario file (full path, or a name under tests/data/sipp), or empty with
        // builtIn set ("uac", "uas", ...).
        std::string scenario;
        std::string builtIn;
        // "host:port" sipp sends to; empty for a scenario that only waits.
        std::string target;
        // -s: the user part of the request URI ([service]).
        std::string service = "vantro";
        // -au / -ap: what [authentication] answers a challenge with.
        std::string authUser;
        std::string authPassword;
        // -key name value, for [name] fields of the scenario.
        std::vector<std::pair<std::string, std::string>> keys;
        // -m: calls to make before sipp ends by itself.
        int calls = 1;
        // -timeout: sipp's own bound on the whole run.
        std::chrono::seconds timeout = std::chrono::seconds(30);
        std::vector<std::string> extraArgs;
        // The folder sipp runs in, where a scenario's relative file names (rtp_stream's audio)
        // are found; empty: a folder of its own.
        std::string workDir;
    };

    SippPeer() = default;
    SippPeer(const SippPeer&) = delete;
    SippPeer& operator=(const SippPeer&) = delete;
    ~SippPeer() { Stop(); }

    // Starts sipp; a port taken by someone else meanwhile makes it try other ones. False with
    // Error() set when it could not be started.
    bool Start(const Options& options) {
        m_error.clear();
        const std::string sipp = FindProgram("sipp");
        if (sipp.empty()) {
            m_error = "sipp is not installed (Debian package sip-tester)";
            return false;
        }
        for (int attempt = 0; attempt < 5; ++attempt) {
            m_port = FreePort(true, true);
            m_mediaPort = FreeUdpPortRun(4);
            if (m_port <= 0 || m_mediaPort == 0) continue;
            std::vector<std::string> argv = {sipp};
            if (!options.target.empty()) argv.push_back(options.target);
            if (!options.scenario.empty()) {
                std::string path = options.scenario.find('/') == std::string::npos
                                       ? std::string(VANTRO_TEST_DATA_DIR) + "/sipp/" + options.scenario
                                       : options.scenario;
                argv.insert(argv.end(), {"-sf", path});
            } else {
                argv.insert(argv.end(), {"-sn", options.builtIn.empty() ? "uac" : options.builtIn});
            }
            argv.insert(argv.end(), {"-i",
                                     "127.0.0.1",
                                     "-p",
                                     std::to_string(m_port),
                                     "-mp",
                                     std::to_string(m_mediaPort),
                                     "-s",
                                     options.service,
                                     "-m",
                                     std::to_string(options.calls),
                                     "-timeout",
                                     std::to_string(options.timeout.count()) + "s",
                                     "-timeout_error",
                                     "-nostdin",
                                     "-trace_msg",
                                     "-message_file",
                                     m_dir.File("messages.log"),
                                     "-trace_err",
                                     "-error_file",
                                     m_dir.File("errors.log"),
                                     "-max_recv_loops",
                                     "1000"});
            if (!options.authUser.empty())
                argv.insert(argv.end(), {"-au", options.authUser, "-ap", options.authPassword});
            for (const auto& [name, value] : options.keys) argv.insert(argv.end(), {"-key", name, value});
            argv.insert(argv.end(), options.extraArgs.begin(), options.extraArgs.end());
            if (!m_process.Start(argv, m_dir.File("sipp.out"), {},
                                 options.workDir.empty() ? m_dir.Path() : options.workDir)) {
                m_error = "cannot start sipp";
                return false;
            }
            // A failed bind ends sipp at once; otherwise it owns its port from here on.
            WaitFor([&] { return !m_process.Running() || UdpPortBound(m_port); }, std::chrono::seconds(10));
            if (m_process.Running() || !BindFailed()) return true;
            m_process.Stop();
        }
        m_error = "no free ports for sipp:\n" + Output();
        return false;
    }

    // Waits for sipp to end by itself: its exit code (0: every call passed), or -1 when it
    // was still running at the deadline (it is then stopped).
    int Wait(std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
        int code = m_process.WaitExit(deadline);
        if (code < 0) m_process.Stop();
        return code;
    }
    void Stop() { m_process.Stop(SIGTERM, std::chrono::seconds(3)); }
    bool Running() { return m_process.Running(); }

    const std::string& Error() const { return m_error; }
    int Port() const { return m_port; }
    int MediaPort() const { return m_mediaPort; }
    std::string HostPort() const { return "127.0.0.1:" + std::to_string(m_port); }
    // sipp's screen output, every message it sent and received, the unexpected ones.
    std::string Output() const { return ReadFile(m_dir.File("sipp.out")); }
    std::string Messages() const { return ReadFile(m_dir.File("messages.log")); }
    std::string Errors() const { return ReadFile(m_dir.File("errors.log")); }
    // All three, for a failure message.
    std::string Report() const {
        return "--- sipp output\n" + Output() + "\n--- unexpected\n" + Errors() + "\n--- messages\n" + Messages();
    }

private:
    bool BindFailed() const {
        const std::string out = Output() + Errors();
        return out.find("bind") != std::string::npos || out.find("Address already in use") != std::string::npos;
    }

    TempDir m_dir;
    PeerProcess m_process;
    std::string m_error;
    int m_port = 0;
    int m_mediaPort = 0;
};

}  // namespace vtest
