#pragma once
// kamailio as the registrar and proxy of a test: Digest-authenticated REGISTER with an
// in-memory location table, record-routed relaying between the users registered to it, on
// 127.0.0.1 at a port picked here. Each copy has its own folder (configuration, accounts in
// a db_text table, control socket) and runs in the foreground in a process group of its own,
// so Stop ends exactly it. Whether a user is registered is asked over its control socket
// with kamcmd.
//
// The configuration is made from tests/data/kamailio/kamailio.cfg.in; a test program that
// uses this links the vtest_peers target, which says where that folder is.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/PeerProcess.h"

namespace vtest {

struct SipAccount {
    std::string user;
    std::string password;
};

class KamailioPeer {
public:
    struct Options {
        // The accounts the registrar knows; a test adds or replaces them before Start.
        std::vector<SipAccount> accounts = {
            {"alice", "alice-pw-4711"}, {"bob", "bob-pw-0815"}, {"carol", "carol-pw-2342"}};
        std::string realm = "vantro.test";
        // Initial requests (INVITE, REFER, ...) from users of this registrar must carry
        // credentials too (407 first); off, any request reaches a registered user.
        bool authenticateCalls = true;
        // Requests inside a dialog (ACK and CANCEL aside) are challenged too, with this status
        // (401 or 407; 0: never), and a request to an address not of this registrar goes there
        // directly.
        int challengeInDialog = 0;
        // Replies' Contacts are rewritten to where the reply came from (a callee behind a NAT
        // as a hosted proxy shows it), and a request to an address not of this registrar goes
        // there directly.
        bool rewriteNatContacts = false;
        // A proxy of a chain: every new request but a REGISTER goes on, once authorized, to this
        // "host:port" (the next proxy) instead of to a user registered here. Empty: none.
        std::string nextHop;
        // Initial requests from users of other domains are challenged too (a proxy further down
        // a chain, whose users registered elsewhere); their accounts must be in `accounts`.
        bool authenticateForeignCalls = false;
        // An INVITE to the user "fork" here goes to both of these URIs at once (parallel forking,
        // record-routed); empty: no such user.
        std::vector<std::string> forkTo;
        // Bounds of the expiry the registrar grants, in seconds.
        int minExpires = 1;
        int maxExpires = 3600;
        int defaultExpires = 3600;
        // kamailio's log level (2: notices and the script's own lines, 3: debug).
        int debug = 2;
        // A REFER inside a call goes no further than kamailio, as at a PBX that takes no
        // transfers: answered with this status and reason, or never answered (kDropRefer).
        // 0: relayed as any other request.
        int referStatus = 0;
        std::string referReason = "Forbidden";
    };
    static constexpr int kDropRefer = -1;

    KamailioPeer() = default;
    KamailioPeer(const KamailioPeer&) = delete;
    KamailioPeer& operator=(const KamailioPeer&) = delete;
    ~KamailioPeer() { Stop(); }

    // Writes the configuration, starts kamailio and waits (bounded) until it listens and
    // answers on its control socket. A port taken by someone else meanwhile makes it try
    // again on another one. False with Error() set when it could not be started.
    bool Start() { return Start(Options()); }
    bool Start(const Options& options) {
        m_options = options;
        m_error.clear();
        const std::string program = FindProgram("kamailio");
        m_kamcmd = FindProgram("kamcmd");
        if (program.empty() || m_kamcmd.empty()) {
            m_error = "kamailio or kamcmd is not installed (Debian package kamailio)";
            return false;
        }
        const std::string templ = ReadFile(std::string(VANTRO_TEST_DATA_DIR) + "/kamailio/kamailio.cfg.in");
        if (templ.empty()) {
            m_error = "configuration template missing";
            return false;
        }
        if (m_dir.Path().empty() || !WriteAccounts()) {
            m_error = "cannot write the account table";
            return false;
        }
        for (int attempt = 0; attempt < 5; ++attempt) {
            m_port = FreePort(true);
            if (m_port <= 0) continue;
            const std::string cfg = m_dir.File("kamailio.cfg");
            std::ofstream(cfg) << Fill(templ);
            std::vector<std::string> argv = {program, "-f",         cfg,  "-DD",        "-E",
                                             "-Y",    m_dir.Path(), "-w", m_dir.Path(), "-m",
                                             "32",    "-M",         "4",  "-P",         m_dir.File("kamailio.pid")};
            if (options.authenticateCalls) {
                argv.push_back("-A");
                argv.push_back("WITH_CALL_AUTH");
            }
            if (options.challengeInDialog != 0) {
                argv.push_back("-A");
                argv.push_back("WITH_DIALOG_AUTH");
            }
            if (options.challengeInDialog != 0 || options.rewriteNatContacts) {
                argv.push_back("-A");
                argv.push_back("WITH_RELAY_ELSEWHERE");
            }
            if (options.rewriteNatContacts) {
                argv.push_back("-A");
                argv.push_back("WITH_NAT_CONTACT");
            }
            if (!options.nextHop.empty()) {
                argv.push_back("-A");
                argv.push_back("WITH_NEXT_HOP");
            }
            if (options.authenticateForeignCalls) {
                argv.push_back("-A");
                argv.push_back("WITH_FOREIGN_AUTH");
            }
            if (options.challengeInDialog == 401) {
                argv.push_back("-A");
                argv.push_back("WITH_DIALOG_AUTH_401");
            }
            if (options.referStatus > 0) {
                argv.push_back("-A");
                argv.push_back("WITH_REFER_ANSWERED");
            } else if (options.referStatus == kDropRefer) {
                argv.push_back("-A");
                argv.push_back("WITH_REFER_DROPPED");
            }
            if (options.forkTo.size() == 2) {
                argv.push_back("-A");
                argv.push_back("WITH_FORK");
            }
            if (!m_process.Start(argv, m_dir.File("kamailio.log"))) {
                m_error = "cannot start kamailio";
                return false;
            }
            const bool ready = WaitFor([&] { return !m_process.Running() || (PortListening() && ControlAnswers()); },
                                       std::chrono::seconds(20), std::chrono::milliseconds(50));
            if (ready && m_process.Running()) return true;
            const std::string log = Log();
            m_process.Stop(SIGTERM, std::chrono::seconds(3));
            if (log.find("Address already in use") == std::string::npos) {
                m_error = ready ? "kamailio ended at start:\n" + log : "kamailio did not become ready:\n" + log;
                return false;
            }
        }
        m_error = "no free port for kamailio";
        return false;
    }

    // Ends kamailio and all its children; nothing else.
    void Stop() { m_process.Stop(SIGTERM, std::chrono::seconds(5)); }

    const std::string& Error() const { return m_error; }
    int Port() const { return m_port; }
    std::string HostPort() const { return "127.0.0.1:" + std::to_string(m_port); }
    const std::string& Realm() const { return m_options.realm; }
    // The address of record of a user here, "sip:user@127.0.0.1:port".
    std::string Aor(const std::string& user) const { return "sip:" + user + "@" + HostPort(); }
    std::string Password(const std::string& user) const {
        for (const auto& a : m_options.accounts)
            if (a.user == user) return a.password;
        return {};
    }
    // kamailio's own output (its log, with the script's "vtest:" lines).
    std::string Log() const { return ReadFile(m_dir.File("kamailio.log")); }
    bool LogContains(const std::string& text) const { return Log().find(text) != std::string::npos; }
    const std::string& Folder() const { return m_dir.Path(); }

    // The contact addresses bound to the user now; empty when none (or on no answer).
    std::vector<std::string> Contacts(const std::string& user) {
        std::vector<std::string> out;
        std::string text = Kamcmd({"ul.lookup", "location", user});
        for (size_t at = text.find("Address: "); at != std::string::npos; at = text.find("Address: ", at + 1)) {
            size_t end = text.find('\n', at);
            out.push_back(text.substr(at + 9, end == std::string::npos ? std::string::npos : end - at - 9));
        }
        return out;
    }
    // The lifetime left of the user's binding with this contact (first one when empty) in
    // seconds, or -1 when there is none.
    int ExpiresIn(const std::string& user, const std::string& contact = {}) {
        std::string text = Kamcmd({"ul.lookup", "location", user});
        for (size_t at = text.find("Address: "); at != std::string::npos; at = text.find("Address: ", at + 1)) {
            size_t end = text.find('\n', at);
            std::string address = text.substr(at + 9, end - at - 9);
            if (!contact.empty() && address != contact) continue;
            size_t e = text.find("Expires: ", at);
            return e == std::string::npos ? -1 : std::atoi(text.c_str() + e + 9);
        }
        return -1;
    }
    bool IsRegistered(const std::string& user) { return !Contacts(user).empty(); }
    // How many REGISTERs of the user the registrar has accepted (refreshes and removals
    // included), from its log.
    size_t AcceptedRegisters(const std::string& user) const {
        const std::string log = Log(), line = "vtest: REGISTER " + user + " saved";
        size_t n = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
        return n;
    }
    bool WaitRegistered(const std::string& user, std::chrono::milliseconds deadline = std::chrono::seconds(15)) {
        return WaitFor([&] { return IsRegistered(user); }, deadline, std::chrono::milliseconds(100));
    }
    bool WaitUnregistered(const std::string& user, std::chrono::milliseconds deadline = std::chrono::seconds(15)) {
        return WaitFor([&] { return !IsRegistered(user); }, deadline, std::chrono::milliseconds(100));
    }

    // Runs one kamcmd command on this copy's control socket; its output, empty on failure.
    std::string Kamcmd(const std::vector<std::string>& command) {
        std::vector<std::string> argv = {m_kamcmd, "-s", "unix:" + m_dir.File("ctl.sock")};
        argv.insert(argv.end(), command.begin(), command.end());
        const std::string out = m_dir.File("kamcmd.out");
        PeerProcess cmd;
        if (!cmd.Start(argv, out)) return {};
        if (cmd.WaitExit(std::chrono::seconds(10)) != 0) return {};
        return ReadFile(out);
    }

private:
    std::string Fill(std::string text) const {
        auto replace = [&](const std::string& key, const std::string& value) {
            for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
                text.replace(at, key.size(), value);
        };
        replace("@PORT@", std::to_string(m_port));
        replace("@RUNDIR@", m_dir.Path());
        replace("@REALM@", m_options.realm);
        replace("@NEXT_HOP@", m_options.nextHop);
        replace("@DEBUG@", std::to_string(m_options.debug));
        replace("@MIN_EXPIRES@", std::to_string(m_options.minExpires));
        replace("@MAX_EXPIRES@", std::to_string(m_options.maxExpires));
        replace("@DEFAULT_EXPIRES@", std::to_string(m_options.defaultExpires));
        replace("@REFER_STATUS@", std::to_string(m_options.referStatus));
        replace("@REFER_REASON@", m_options.referReason);
        replace("@FORK1@", m_options.forkTo.size() == 2 ? m_options.forkTo[0] : std::string());
        replace("@FORK2@", m_options.forkTo.size() == 2 ? m_options.forkTo[1] : std::string());
        return text;
    }

    // The db_text tables auth_db reads. The registrar computes HA1 from the password
    // column; the folder is private to the test and removed with it.
    bool WriteAccounts() const {
        const std::string db = m_dir.File("db");
        if (::mkdir(db.c_str(), 0700) != 0) return false;
        std::ofstream version(db + "/version");
        version << "id(int,auto) table_name(string) table_version(int) \n1:subscriber:7\n";
        std::ofstream sub(db + "/subscriber");
        sub << "id(int,auto) username(string) domain(string) password(string) ha1(string,null) ha1b(string,null) \n";
        int id = 1;
        for (const auto& a : m_options.accounts) {
            // db_text separates fields with ':' and has no quoting the tests need.
            if (a.user.find_first_of(":\n\\") != std::string::npos ||
                a.password.find_first_of(":\n\\") != std::string::npos)
                return false;
            sub << id++ << ':' << a.user << ':' << m_options.realm << ':' << a.password << "::\n";
        }
        return static_cast<bool>(sub) && static_cast<bool>(version);
    }

    bool PortListening() const {
        // kamailio binds only the one UDP socket we gave it.
        std::ifstream in("/proc/net/udp");
        std::string line;
        char wanted[32];
        std::snprintf(wanted, sizeof wanted, "0100007F:%04X ", m_port);
        while (std::getline(in, line))
            if (line.find(wanted) != std::string::npos) return true;
        return false;
    }

    bool ControlAnswers() { return Kamcmd({"core.version"}).find("kamailio") != std::string::npos; }

    Options m_options;
    TempDir m_dir;
    PeerProcess m_process;
    std::string m_kamcmd;
    std::string m_error;
    int m_port = 0;
};

}  // namespace vtest
