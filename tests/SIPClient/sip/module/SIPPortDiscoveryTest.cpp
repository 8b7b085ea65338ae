// Behind a single-mapped-port NAT the SIP module learns its socket's external port from a STUN
// server through the SIP socket itself, and registers only once it has the answer or has given
// up. A STUN server and a registrar of the test's own on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "SIPClient/nat/TSTUNMessage.h"
#include "SIPClient/sip/SIPModuleFixture.h"

namespace {

// A UDP socket on 127.0.0.1 at a port the system picks.
class LoopbackUdpSocket {
public:
    LoopbackUdpSocket() {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &n);
        m_port = ntohs(a.sin_port);
    }
    ~LoopbackUdpSocket() { close(m_fd); }
    uint16_t Port() const { return m_port; }
    // One datagram if one is waiting.
    bool Take(std::string* data, sockaddr_in* from) {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) return false;
        char buffer[65536];
        socklen_t n = sizeof *from;
        const ssize_t got = recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(from), &n);
        if (got < 0) return false;
        data->assign(buffer, static_cast<size_t>(got));
        return true;
    }
    void SendTo(const std::string& data, const sockaddr_in& to) {
        sendto(m_fd, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

struct PortDiscoveryCase {
    const char* name;
    bool answered;
};
void PrintTo(const PortDiscoveryCase& c, std::ostream* os) { *os << c.name; }

class SIPPortDiscoveryBase : public vtest::SIPModuleFixture {
protected:
    // Whether any diagnostics line the UI was given holds `text`.
    bool Diagnosed(const std::string& text) const {
        for (const std::string& line : ui.log.Texts("NotifyAddDiagnosticInformation"))
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    std::string ExtraIni() const override {
        return "[hosts]\nAutoDetectNetworkSettings=0\nListenSIPAddress=127.0.0.1\nListenSIPPort=" +
               std::to_string(m_port) +
               "\nUseKestrelNAT=0\n[general]\nUsername=alice\nDisplayName=Alice\n"
               "Domain=127.0.0.1\nProxyServer=127.0.0.1:" +
               std::to_string(m_registrar.Port()) +
               "\nShouldRegister=1\n[STUN]\nPrimarySTUNServer=127.0.0.1:" + std::to_string(m_stun.Port()) +
               "\nResendSTUNMessagesFrequencyInMilliseconds=100\nMaxSTUNMessageRetries=3\n";
    }
    LoopbackUdpSocket m_registrar;
    LoopbackUdpSocket m_stun;
};

class SIPPortDiscovery : public SIPPortDiscoveryBase, public testing::WithParamInterface<PortDiscoveryCase> {};

TEST_P(SIPPortDiscovery, RegistrationWaitsForTheExternalPort) {
    StartModule(true);
    m_sip->NotifyDoneAudioTuningWizard();
    m_sip->NotifyNATMode(10);
    EXPECT_TRUE(
        ui.log.Has("NotifyAddDiagnosticInformation(Discovering external SIP port on symmetric firewall...\r\n)"));
    std::string data;
    sockaddr_in from{};
    TSTUNMessage request;
    ASSERT_TRUE(PumpUntil([&] { return m_stun.Take(&data, &from); }));
    ASSERT_TRUE(
        request.Decode(reinterpret_cast<const uint8_t*>(data.data()), static_cast<uint32_t>(data.size()), nullptr));
    EXPECT_EQ(TSTUNMessage::kBindingRequest, request.type);
    EXPECT_EQ(m_port, ntohs(from.sin_port));  // asked from the SIP socket itself
    // A second request, a resend, and still no REGISTER meanwhile.
    ASSERT_TRUE(PumpUntil([&] { return m_stun.Take(&data, &from); }));
    std::string registration;
    sockaddr_in registrationFrom{};
    EXPECT_FALSE(m_registrar.Take(&registration, &registrationFrom));
    if (GetParam().answered) {
        TSTUNMessage answer;
        answer.type = TSTUNMessage::kBindingResponse;
        std::memcpy(answer.transactionId, request.transactionId, sizeof answer.transactionId);
        answer.mappedAddress = CLbIpAddress(0x7F000001, 40000);
        answer.changedAddress = CLbIpAddress(0x7F000001, 3479);
        uint32_t length = 0;
        uint8_t* bytes = answer.Encode(&length);
        ASSERT_NE(bytes, nullptr);
        m_stun.SendTo(std::string(reinterpret_cast<char*>(bytes), length), from);
        LbHeapFree(&bytes);
        ASSERT_TRUE(PumpUntil([&] {
            return ui.log.Has(
                "NotifyAddDiagnosticInformation(Discovered external SIP port on symmetric firewall: 40000\r\n\r\n)");
        }));
    }
    // Answered or given up, registration goes ahead (after the CR LF keep-alive).
    ASSERT_TRUE(PumpUntil(
        [&] { return m_registrar.Take(&registration, &registrationFrom) && registration.rfind("REGISTER ", 0) == 0; }));
    if (!GetParam().answered) {
        EXPECT_FALSE(Diagnosed("Discovered external SIP port"));
    }
}

INSTANTIATE_TEST_SUITE_P(SIPModule, SIPPortDiscovery,
                         testing::Values(PortDiscoveryCase{"Answered", true}, PortDiscoveryCase{"Silent", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The other firewall types do not ask.
TEST_F(SIPPortDiscoveryBase, OtherFirewallTypesDoNotAsk) {
    StartModule(true);
    m_sip->NotifyDoneAudioTuningWizard();
    m_sip->NotifyNATMode(14);
    std::string registration;
    sockaddr_in from{};
    ASSERT_TRUE(
        PumpUntil([&] { return m_registrar.Take(&registration, &from) && registration.rfind("REGISTER ", 0) == 0; }));
    std::string data;
    EXPECT_FALSE(m_stun.Take(&data, &from));
    EXPECT_FALSE(Diagnosed("Discovering external SIP port"));
}

}  // namespace
