#pragma once
// Moves the calling process (and whatever it starts from then on) into a network namespace of
// its own: loopback up, and one end of a veth pair holding the default route, whose far end
// nobody reads. Whatever a test's programs send past loopback goes nowhere, and every packet
// on that interface came from them. Each test that calls it runs in a process of its own
// (gtest_discover_tests), so the move lasts exactly that test.
#include <sched.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/PeerProcess.h"

namespace vtest {

// The interface past loopback, for a capture.
constexpr const char* kOwnNetworkOutside = "vantro0";

namespace detail {

// Runs `ip` with the arguments; true when it succeeded, else the reason in `error`.
inline bool RunIp(const std::vector<std::string>& args, const TempDir& dir, std::string* error) {
    std::vector<std::string> argv = {"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    PeerProcess ip;
    if (ip.Start(argv, dir.File("ip.log")) && ip.WaitExit(std::chrono::seconds(20)) == 0) return true;
    *error = "ip";
    for (const auto& a : args) *error += " " + a;
    *error += ": " + ip.Output();
    return false;
}

}  // namespace detail

// False with the reason when a namespace of our own is not allowed or `ip` failed.
inline bool EnterOwnNetwork(const TempDir& dir, std::string* error) {
    if (FindProgram("ip").empty()) {
        *error = "ip (iproute2) is not installed";
        return false;
    }
    if (::unshare(CLONE_NEWNET) != 0) {
        *error = "no network namespace of our own (needs CAP_SYS_ADMIN)";
        return false;
    }
    // The gateway's hardware address is fixed, so a packet leaves at once instead of waiting
    // for an ARP answer that never comes.
    const std::string outside = kOwnNetworkOutside;
    return detail::RunIp({"link", "set", "lo", "up"}, dir, error) &&
           detail::RunIp({"link", "add", outside, "type", "veth", "peer", "name", "vantro1"}, dir, error) &&
           detail::RunIp({"addr", "add", "192.0.2.1/24", "dev", outside}, dir, error) &&
           detail::RunIp({"link", "set", outside, "up"}, dir, error) &&
           detail::RunIp({"link", "set", "vantro1", "up"}, dir, error) &&
           detail::RunIp(
               {"neigh", "add", "192.0.2.254", "lladdr", "02:00:00:00:00:fe", "dev", outside, "nud", "permanent"}, dir,
               error) &&
           detail::RunIp({"route", "add", "default", "via", "192.0.2.254", "dev", outside}, dir, error);
}

}  // namespace vtest
