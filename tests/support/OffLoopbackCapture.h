#pragma once
// Watches every network interface but loopback while a test runs, to prove that the test's
// programs sent nothing past loopback. dumpcap (package tshark) captures on all of them at
// once; tshark then lists what was seen, one line per packet with its interface, addresses,
// ports and any DNS name asked for. Other programs on the machine may talk meanwhile: a test
// that must see only its own programs' packets runs them in a network namespace of its own.
#include <dirent.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "support/PeerProcess.h"

namespace vtest {

struct TSeenPacket {
    std::string interfaceName;
    std::string source;       // address
    std::string destination;  // address
    int sourcePort = 0;
    int destinationPort = 0;
    std::string dnsName;  // the first name a DNS query asks for, else empty
    std::string line;     // as tshark printed it
};

class OffLoopbackCapture {
public:
    OffLoopbackCapture() = default;
    OffLoopbackCapture(const OffLoopbackCapture&) = delete;
    OffLoopbackCapture& operator=(const OffLoopbackCapture&) = delete;
    ~OffLoopbackCapture() { m_process.Stop(SIGINT, std::chrono::seconds(3)); }

    // The interfaces the system has up, loopback aside (one that is down carries nothing).
    static std::vector<std::string> Interfaces() {
        std::vector<std::string> out;
        DIR* dir = ::opendir("/sys/class/net");
        if (dir == nullptr) return out;
        while (dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name == "." || name == ".." || name == "lo") continue;
            const std::string flags = ReadFile("/sys/class/net/" + name + "/flags");
            if (!flags.empty() && (std::stoul(flags, nullptr, 16) & 1) != 0)  // IFF_UP
                out.push_back(name);
        }
        ::closedir(dir);
        return out;
    }

    // Starts capturing (UDP and TCP only) on the given interfaces (by default every one but
    // loopback) and waits, bounded, until they are open. False with Error() set when there is
    // nothing to watch or dumpcap cannot capture.
    bool Start(const std::vector<std::string>& interfaces = Interfaces()) {
        const std::string dumpcap = FindProgram("dumpcap");
        if (dumpcap.empty()) {
            m_error = "dumpcap is not installed (Debian package tshark)";
            return false;
        }
        if (interfaces.empty()) {
            m_error = "no interface but loopback";
            return false;
        }
        m_file = m_dir.File("offloopback.pcapng");
        std::vector<std::string> argv = {dumpcap};
        for (const auto& i : interfaces) {
            argv.push_back("-i");
            argv.push_back(i);
            argv.push_back("-f");
            argv.push_back("udp or tcp");
        }
        argv.push_back("-w");
        argv.push_back(m_file);
        if (!m_process.Start(argv, m_dir.File("dumpcap.log"))) {
            m_error = "cannot start dumpcap";
            return false;
        }
        size_t opened = 0;
        const bool ready = WaitFor(
            [&] {
                const std::string out = m_process.Output();
                opened = 0;
                for (size_t at = out.find("Capturing on"); at != std::string::npos;
                     at = out.find("Capturing on", at + 1))
                    ++opened;
                // dumpcap names all its interfaces on one "Capturing on" line.
                return !m_process.Running() || (opened > 0 && ReadFile(m_file).size() > 0);
            },
            std::chrono::seconds(10));
        if (!ready || !m_process.Running()) {
            m_error = "dumpcap did not start capturing:\n" + m_process.Output();
            m_process.Stop();
            return false;
        }
        return true;
    }

    // Ends the capture and lists its packets. False with Error() set when tshark cannot read it.
    bool Stop(std::vector<TSeenPacket>* packets) {
        m_process.Stop(SIGINT, std::chrono::seconds(5));
        const std::string tshark = FindProgram("tshark");
        if (tshark.empty()) {
            m_error = "tshark is not installed";
            return false;
        }
        PeerProcess read;
        const std::string listing = m_dir.File("listing.txt");
        if (!read.Start({tshark,        "-n",          "-r",          m_file,        "-T",
                         "fields",      "-E",          "separator=|", "-e",          "frame.interface_name",
                         "-e",          "ip.src",      "-e",          "ip.dst",      "-e",
                         "udp.srcport", "-e",          "udp.dstport", "-e",          "tcp.srcport",
                         "-e",          "tcp.dstport", "-e",          "dns.qry.name"},
                        listing) ||
            read.WaitExit(std::chrono::seconds(120)) != 0) {
            m_error = "tshark could not read the capture:\n" + read.Output();
            return false;
        }
        std::istringstream lines(read.Output());
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> f;
            std::stringstream fields(line);
            for (std::string field; std::getline(fields, field, '|');) f.push_back(field);
            if (f.size() < 7) continue;  // a note of tshark's, not a packet
            f.resize(8);
            auto port = [](const std::string& a, const std::string& b) {
                const std::string& t = a.empty() ? b : a;
                return t.empty() || t.find_first_not_of("0123456789") != std::string::npos ? 0 : std::stoi(t);
            };
            TSeenPacket p;
            p.interfaceName = f[0];
            p.source = f[1];
            p.destination = f[2];
            p.sourcePort = port(f[3], f[5]);
            p.destinationPort = port(f[4], f[6]);
            p.dnsName = f[7].substr(0, f[7].find(','));
            p.line = line;
            packets->push_back(p);
        }
        return true;
    }

    const std::string& Error() const { return m_error; }

private:
    TempDir m_dir;
    PeerProcess m_process;
    std::string m_file;
    std::string m_error;
};

}  // namespace vtest
