#pragma once
// Our phone as a headless user runs it: the `vantro` program with its own settings store (one
// account at a registrar), WAV-file sound devices (a WAV it speaks, a WAV it hears) and its log,
// in a folder of its own; started and stopped exactly by the test. Every server it could reach
// is on loopback (LoopbackSettings.h).
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Lb/LbUtils/CLbString.h"
#include "Lb/LbUtils/LbUtilsRegistry.h"
#include "platform/Registry.h"
#include "SIPClient/app/CQspSIPClientModule.h"
#include "SIPClient/app/settings/CQspSettingsStore.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "support/LoopbackSettings.h"
#include "support/PeerProcess.h"

namespace vtest {

class PhoneProcess {
public:
    struct Options {
        std::string user;
        std::string password;
        std::string registrar;  // "host:port", the account's proxy
        bool shouldRegister = true;
        bool autoAnswer = false;
        std::string captureWav;  // what the phone says; empty: silence
        // Extra settings written as numbers ("section:Key", value).
        std::vector<std::pair<std::string, uint32_t>> numbers;
        // Extra settings written as texts, and as passwords.
        std::vector<std::pair<std::string, std::string>> texts;
        std::vector<std::pair<std::string, std::string>> passwords;
        // Extra environment of the program ("NAME=value").
        std::vector<std::string> environment;
        // Without "-headless" the phone shows its window on $DISPLAY (set it in `environment`).
        bool headless = true;
        // false: the store holds no account (no user, display name, domain, proxy or password),
        // as on a first start; `user`, `registrar` and `password` are not written.
        bool account = true;
        // The program to run; empty: the one built with these tests. A benchmark sets another
        // build beside this one.
        std::string program;

        // A phone showing its window on the X display `display`, with an account that does not
        // register.
        static Options OnScreen(const std::string& display) {
            Options o;
            o.user = "alice";
            o.registrar = "127.0.0.1:9";
            o.shouldRegister = false;
            o.headless = false;
            o.environment = {"DISPLAY=" + display};
            return o;
        }
    };

    // Writes the store and starts the program; `args` follow "-headless" (a dial string).
    bool Start(const Options& o, const std::vector<std::string>& args = {}) {
        m_sipPort = FreePort(true);
        m_rtpBase = FreeUdpPortRun(kRtpPortCount);
        if (m_sipPort <= 0 || m_rtpBase == 0 || m_dir.Path().empty() || m_runtime.Path().empty()) return false;
        const std::string store = m_dir.File("hkcu");
        setenv("VANTRO_HKCU_FILE", store.c_str(), 1);
        // One write of the store for all the settings, as a user's store is there before a
        // start: not one locked and synced write per key ahead of the program's launch.
        auto batch = std::make_unique<vplat::RegBatch>(HKEY_CURRENT_USER);
        const CLbString root(kQspDefaultRegistryRoot);
        auto text = [&](const char* key, const std::string& value) {
            return LbRegWriteString(HKEY_CURRENT_USER, root, CLbString(key), CLbString(value.c_str()));
        };
        auto number = [&](const std::string& key, uint32_t value) {
            return LbRegWriteDword(HKEY_CURRENT_USER, root, CLbString(key.c_str()), value);
        };
        bool written =
            text("general:CleanedRegistryAtPrivateBuildNumber", "999999") &&
            number("hosts:AutoDetectNetworkSettings", 0) && text("hosts:ListenSIPAddress", "127.0.0.1") &&
            number("hosts:ListenSIPPort", static_cast<uint32_t>(m_sipPort)) &&
            text("hosts:ListenRTTPAddress", "127.0.0.1") && number("hosts:ListenRTTPBasePort", m_rtpBase) &&
            number("STUN:ForceFirewallType", 0) && number("hosts:UseKestrelNAT", 0) &&
            (!o.account || (text("general:Username", o.user) && text("general:DisplayName", o.user) &&
                            text("general:Domain", "127.0.0.1") && text("general:ProxyServer", o.registrar))) &&
            number("general:ShouldRegister", o.shouldRegister ? 1 : 0) &&
            number("settings:AutoAnswerEnabled", o.autoAnswer ? 1 : 0) &&
            number("settings:SecondsUntilAutoAnswer", 1) && number("audio_tuning_wizard:ShownAudioTuningWizardOnce", 1);
        const TLoopbackSettings loopback = LoopbackOnlySettings(FreePort(false, true));
        for (const auto& [key, value] : loopback.texts) written = written && text(key.c_str(), value);
        for (const auto& [key, value] : loopback.numbers) written = written && number(key, value);
        for (const auto& [key, value] : o.numbers) written = written && number(key, value);
        for (const auto& [key, value] : o.texts) written = written && text(key.c_str(), value);
        if (written) {
            // The password is kept enciphered, as the program's own store keeps it.
            CQspSettingsStore settings;
            CQspSettingsStore::SetInstance(&settings);
            if (o.account) QspSetSettingPassword(CLbString("general:Password"), CLbString(o.password.c_str()), false);
            for (const auto& [key, value] : o.passwords)
                QspSetSettingPassword(CLbString(key.c_str()), CLbString(value.c_str()), false);
            CQspSettingsStore::SetInstance(nullptr);
        }
        written = batch->End() == vplat::ERROR_SUCCESS && written;
        batch.reset();
        unsetenv("VANTRO_HKCU_FILE");
        if (!written) return false;

        std::vector<std::string> argv = {o.program.empty() ? std::string(VANTRO_BINARY) : o.program};
        if (o.headless) argv.push_back("-headless");
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + m_runtime.Path(),
                                        "VANTRO_HKCU_FILE=" + store,
                                        "VANTRO_HKLM_FILE=" + m_dir.File("hklm"),
                                        "HOME=" + m_dir.Path(),
                                        "VANTRO_AUDIO_BACKEND=file",
                                        "VANTRO_AUDIO_PLAYBACK_FILE=" + PlaybackWav()};
        if (!o.captureWav.empty()) env.push_back("VANTRO_AUDIO_CAPTURE_FILE=" + o.captureWav);
        // A variable given here replaces the one above: a process takes the first of two.
        for (const std::string& extra : o.environment) {
            const std::string name = extra.substr(0, extra.find('=') + 1);
            std::erase_if(env, [&](const std::string& e) { return e.compare(0, name.size(), name) == 0; });
            env.push_back(extra);
        }
        m_env = env;
        return m_process.Start(argv, m_dir.File("phone.log"), env, m_dir.Path());
    }

    // A later start of the program that hands the running phone a call-control command
    // ("-do=hold", ...) as a headless user does; true when the phone carried it out (the start
    // waits for the phone's answer and ends with 0; 1 when refused, with the reason printed).
    bool Command(const std::string& command) { return CommandExit(command) == 0; }
    // The exit code of that start (-1 when it did not end in time); `printed` gets what it printed.
    int CommandExit(const std::string& command, std::string* printed = nullptr) {
        PeerProcess start;
        const std::string log = m_dir.File("command-" + std::to_string(++m_commands) + ".log");
        if (!start.Start({VANTRO_BINARY, "-headless", "-do=" + command}, log, m_env, m_dir.Path())) return -1;
        const int code = start.WaitExit(std::chrono::seconds(10));
        if (printed != nullptr) *printed = start.Output();
        return code;
    }

    // A later start of the program with `args` (a dial string), as a person starts it again from
    // the desktop while the phone runs; its exit code (-1 when it did not end in time).
    int StartAgain(const std::vector<std::string>& args, std::string* printed = nullptr) {
        PeerProcess start;
        std::vector<std::string> argv = {VANTRO_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        if (!start.Start(argv, m_dir.File("start-" + std::to_string(++m_commands) + ".log"), m_env, m_dir.Path()))
            return -1;
        const int code = start.WaitExit(std::chrono::seconds(20));
        if (printed != nullptr) *printed = start.Output();
        return code;
    }

    // The exit status of a start that ends by itself (-1 when it did not end in time).
    int WaitExit(std::chrono::milliseconds deadline) { return m_process.WaitExit(deadline); }
    // SIGTERM, then the exit status (or -1 when it did not end within the grace).
    int Stop(std::chrono::milliseconds grace = std::chrono::seconds(8)) { return m_process.Stop(SIGTERM, grace); }

    std::string Log() const { return m_process.Output(); }
    bool LogContains(const std::string& text) const { return m_process.OutputContains(text); }
    bool WaitLog(const std::string& text, std::chrono::milliseconds deadline = std::chrono::seconds(20)) const {
        return WaitFor([&] { return LogContains(text); }, deadline);
    }
    // The settings store the phone keeps between its starts.
    std::string StoreFile() const { return m_dir.File("hkcu"); }
    // A text or number setting as the phone left it in that store ("<none>" and -1 when absent).
    std::string StoredText(const char* key) const {
        std::string value;
        ReadStore([&] { value = QspGetSettingString(CLbString(key), CLbString("<none>")).GetUTF8(); });
        return value;
    }
    int32_t StoredNumber(const char* key) const {
        int32_t value = -1;
        ReadStore([&] { value = QspGetSettingInt(CLbString(key), -1); });
        return value;
    }
    // The phone's own folder: its store, its log, what its speaker played.
    const std::string& Folder() const { return m_dir.Path(); }
    // The WAV the phone's speaker writes (everything it played, tones included).
    std::string PlaybackWav() const { return m_dir.File("heard.wav"); }
    int SipPort() const { return m_sipPort; }
    pid_t Pid() const { return m_process.Pid(); }
    // The first of the eight UDP ports kept for the phone's RTP and RTCP (set by Start).
    uint16_t RtpBasePort() const { return m_rtpBase; }
    static constexpr int kRtpPortCount = 8;

private:
    template <typename Read>
    void ReadStore(Read read) const {
        setenv("VANTRO_HKCU_FILE", StoreFile().c_str(), 1);
        {
            CQspSettingsStore settings;
            CQspSettingsStore::SetInstance(&settings);
            read();
            CQspSettingsStore::SetInstance(nullptr);
        }
        unsetenv("VANTRO_HKCU_FILE");
    }

    TempDir m_dir{TempDir::BesideProgram{}};
    // The runtime folder (the instance lock and socket) apart, under /tmp: its path stays short
    // wherever the tree is, while the folder beside the test program may be deep.
    TempDir m_runtime;
    PeerProcess m_process;
    int m_sipPort = 0;
    uint16_t m_rtpBase = 0;
    std::vector<std::string> m_env;
    int m_commands = 0;
};

}  // namespace vtest
