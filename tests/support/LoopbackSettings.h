#pragma once
// Settings that keep a started program on loopback: with the built-in ones it looks up its
// provider's DNS server and its address-discovery server by name through the machine's
// resolver at start, and a test must send nothing past loopback. Every setting that names a
// host to reach is set to a loopback literal (nothing to look up), automatic network
// detection and NAT discovery are off. The web addresses (provider page, provisioning, the
// relay host) are empty in the built-in settings, and an empty one is never reached.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vtest {

struct TLoopbackSettings {
    std::vector<std::pair<std::string, std::string>> texts;
    std::vector<std::pair<std::string, uint32_t>> numbers;
};

// closedPort: a loopback TCP port where nothing listens, for the servers reached by TCP.
inline TLoopbackSettings LoopbackOnlySettings(int closedPort) {
    const std::string closed = "127.0.0.1:" + std::to_string(closedPort);
    TLoopbackSettings s;
    s.texts = {
        {"hosts:ListenSIPAddress", "127.0.0.1"},         {"hosts:ListenRTTPAddress", "127.0.0.1"},
        {"DNS:PrimaryDNSServer", "127.0.0.1"},           {"DNS:SecondaryDNSServer", "127.0.0.1"},
        {"DNS:ProviderDNSServer", "127.0.0.1"},          {"STUN:DiscoverLocalIPServer", closed},
        {"STUN:PrimarySTUNServer", "127.0.0.1"},         {"STUN:SecondarySTUNServer", "127.0.0.1"},
        {"STUN:BackupDiscoverNATIPServer", "127.0.0.1"},
    };
    s.numbers = {
        {"hosts:AutoDetectNetworkSettings", 0},
        {"STUN:ForceFirewallType", 0},
        {"hosts:UseKestrelNAT", 0},
    };
    return s;
}

}  // namespace vtest
