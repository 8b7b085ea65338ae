#pragma once
// linphone's command-line client (linphonec, Debian's linphone-cli) as a test peer: one phone
// with no account, listening for SIP on a loopback port picked here, its audio through WAV
// files ("soundcard use files"), driven by commands written to its standard input (a FIFO in
// the test's folder) and watched through what it prints.
//
// Everything it writes (its configuration, call database, history, log) stays in a folder of
// its own, which is also its HOME and XDG folders; it runs in a process group of its own and
// Stop ends exactly it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/PeerProcess.h"

namespace vtest {

class LinphonePeer {
public:
    struct Options {
        std::string user = "linphone";
        // Incoming calls are answered at once.
        bool autoAnswer = false;
        // "host:port" every new call is sent through (no registration); empty: straight to
        // the address dialled.
        std::string outboundProxy;
        // The play-out delay its jitter buffer keeps, fixed (0: its own adaptive 60 ms): more
        // leaves fewer of our packets to be guessed at when this machine is loaded.
        int jitterMs = 0;
    };

    LinphonePeer() = default;
    LinphonePeer(const LinphonePeer&) = delete;
    LinphonePeer& operator=(const LinphonePeer&) = delete;
    ~LinphonePeer() { Stop(); }

    // Writes the configuration, starts linphonec and waits (bounded) until it listens. False
    // with Error() set otherwise.
    bool Start(const Options& options) {
        m_options = options;
        if (m_dir.Path().empty()) return Fail("no temporary folder");
        const std::string home = m_dir.File("home");
        for (const std::string& d : {home, home + "/.local", home + "/.local/share", home + "/.local/share/linphone",
                                     home + "/.config", home + "/.cache"})
            ::mkdir(d.c_str(), 0700);
        m_sipPort = FreePort(true);
        const int rtp = FreeUdpPortRun(4);
        if (m_sipPort <= 0 || rtp == 0) return Fail("no free port");
        {
            std::ofstream rc(m_dir.File("linphonerc"));
            // IPv4 only (linphone moves an old configuration to IPv6 unless told the move
            // is done), its own address as its identity, never a guessed host name.
            rc << "[sip]\nsip_port=" << m_sipPort << "\nsip_tcp_port=0\nsip_tls_port=0\n"
               << "use_ipv6=0\nipv6_migration_done=1\nbind_address=127.0.0.1\nguess_hostname=0\n"
               << "contact=sip:" << options.user << "@127.0.0.1:" << m_sipPort << "\n"
               << "inc_timeout=60\ndefault_proxy=" << (options.outboundProxy.empty() ? "-1" : "0") << "\n"
               << "[rtp]\naudio_rtp_port=" << rtp << "\nvideo_rtp_port=" << rtp + 2 << "\n"
               << (options.jitterMs > 0 ? "audio_jitt_comp=" + std::to_string(options.jitterMs) +
                                              "\naudio_adaptive_jitt_comp_enabled=0\n"
                                        : std::string())
               << "[video]\ndisplay=0\ncapture=0\n";
            if (!options.outboundProxy.empty())
                rc << "[proxy_0]\nreg_proxy=<sip:" << options.outboundProxy
                   << ";transport=udp>\nreg_identity=sip:" << options.user << "@127.0.0.1:" << m_sipPort
                   << "\nreg_sendregister=0\npublish=0\n";
        }
        const std::string fifo = m_dir.File("commands");
        if (::mkfifo(fifo.c_str(), 0600) != 0) return Fail("mkfifo failed");
        // Held open for reading and writing: linphonec never meets the end of its input while
        // the test runs, and opening never waits for the other side.
        m_in = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
        if (m_in < 0) return Fail("cannot open the command FIFO");
        const std::string program = FindProgram("linphonec");
        if (program.empty()) return Fail("linphonec is not installed");
        const std::string command = "exec '" + program + "' -c '" + m_dir.File("linphonerc") + "' -d 6 -l '" +
                                    m_dir.File("linphone.log") + "' < '" + fifo + "'";
        const std::vector<std::string> env = {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                                              "XDG_DATA_HOME=" + home + "/.local/share",
                                              "XDG_CACHE_HOME=" + home + "/.cache"};
        if (!m_process.Start({"/bin/sh", "-c", command}, m_dir.File("output.txt"), env, m_dir.Path()))
            return Fail("linphonec did not start");
        const std::string listening = "127.0.0.1:" + std::to_string(m_sipPort) + ";transport=UDP]";
        if (!WaitFor([&] { return Log().find(listening) != std::string::npos || !m_process.Running(); },
                     std::chrono::seconds(30), std::chrono::milliseconds(50)) ||
            !m_process.Running())
            return Fail("linphonec did not listen on its port");
        Send("soundcard use files");
        if (options.autoAnswer) Send("autoanswer enable");
        return true;
    }

    // Asks linphonec to quit (it ends its calls), then stops what is left.
    void Stop() {
        if (m_in >= 0) {
            if (m_process.Running()) {
                Send("quit");
                m_process.WaitExit(std::chrono::seconds(10));
            }
            ::close(m_in);
            m_in = -1;
        }
        m_process.Stop();
    }

    // One command line, as typed at its prompt.
    bool Send(const std::string& command) {
        const std::string line = command + "\n";
        return m_in >= 0 && ::write(m_in, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    }

    // What it printed (its prompt and call events) and its log (every SIP message).
    std::string Output() const { return m_process.Output(); }
    std::string Log() const { return ReadFile(m_dir.File("linphone.log")); }
    // Waits (bounded) until its printed output holds the text.
    bool WaitOutput(const std::string& text, std::chrono::milliseconds deadline) const {
        return WaitFor([&] { return Output().find(text) != std::string::npos; }, deadline,
                       std::chrono::milliseconds(50));
    }

    int SipPort() const { return m_sipPort; }
    std::string Uri() const { return "sip:" + m_options.user + "@127.0.0.1:" + std::to_string(m_sipPort); }
    const std::string& Error() const { return m_error; }

private:
    bool Fail(const std::string& why) {
        m_error = why + "\n" + Output();
        return false;
    }

    Options m_options;
    TempDir m_dir;
    PeerProcess m_process;
    int m_in = -1;
    int m_sipPort = 0;
    std::string m_error;
};

}  // namespace vtest
