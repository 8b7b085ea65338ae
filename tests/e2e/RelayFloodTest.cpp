// A peer floods the phone's relayed SIP port with a hundred thousand datagrams: the relay client
// hands the SIP module only a bounded backlog, so the phone, registered through the relay,
// stops within its close deadline right after the flood, and with logging on the whole
// datagrams reach the log only a few a second, each cut to a bounded size.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "SIPClient/services/relay/FakeRelayServer.h"
#include "e2e/PhoneProcess.h"
#include "support/KamailioPeer.h"

namespace {

using namespace std::chrono_literals;

TEST(E2ERelayFlood, AfterAFloodThePhoneStopsInTimeAndItsLogStaysSmall) {
    if (vtest::FindProgram("kamailio").empty()) GTEST_SKIP() << "kamailio is not installed";
    const std::string program = VANTRO_BINARY;
    const std::string library = program.substr(0, program.rfind('/')) + "/Lb/LbErrorSinkLog/libLbErrorSinkLog.so";
    if (access(library.c_str(), R_OK) != 0) GTEST_SKIP() << "the logging library is not built";
    vtest::TempDir dir{vtest::TempDir::BesideProgram{}};
    const std::string store = dir.File("hklm");
    const std::string script = std::string(VANTRO_SOURCE_DIR) + "/scripts/enable-logging.sh";
    ASSERT_EQ(0,
              std::system(("VANTRO_HKLM_FILE='" + store + "' '" + script + "' '" + library + "' >/dev/null").c_str()));

    vtest::KamailioPeer kamailio;
    ASSERT_TRUE(kamailio.Start()) << kamailio.Error();
    relaytest::ForwardingRelayThread relay;
    vtest::PhoneProcess phone;
    vtest::PhoneProcess::Options o;
    o.user = "alice";
    o.password = kamailio.Password("alice");
    o.registrar = kamailio.HostPort();
    o.numbers = {{"burrows:UseBurrows", 1}};
    o.texts = {{"burrows:BurrowsHost", "127.0.0.1:" + std::to_string(relay.relay.Address().GetPort())},
               {"burrows:BurrowsUsername", "alice"}};
    o.passwords = {{"burrows:BurrowsPassword", "relay secret"}};
    o.environment = {"VANTRO_HKLM_FILE=" + store, "VANTRO_LOG_FILE=" + dir.File("vantro.log")};
    ASSERT_TRUE(phone.Start(o));
    ASSERT_TRUE(kamailio.WaitRegistered("alice", 30s)) << phone.Log();

    const int flood = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(relay.relay.SIPPort());
    // Requests out of any dialog, each of its own, with a large body; then a burst of small ones.
    // The flood goes on until the relay has taken in as many as asked for: on a busy machine its
    // socket drops what its thread is too late to read, so a fixed count sent is no measure.
    constexpr int kLarge = 400;
    constexpr int kSmall = 100000;
    constexpr int kReceived = (kLarge + kSmall) / 2;
    const std::string body(30000, 'a');
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    for (int i = 0; relay.relay.sipIn < kReceived && std::chrono::steady_clock::now() < deadline; ++i) {
        const std::string& content = i < kLarge ? body : std::string();
        const std::string m =
            "NOTIFY sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5999;branch=z9hG4bK" + std::to_string(i) +
            "\r\nFrom: <sip:x@127.0.0.1>;tag=" + std::to_string(i) + "\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: flood" +
            std::to_string(i) +
            "\r\nCSeq: 1 NOTIFY\r\nEvent: x\r\nMax-Forwards: 70\r\nContent-Length: " + std::to_string(content.size()) +
            "\r\n\r\n" + content;
        sendto(flood, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        // Paced so that the relay's own socket keeps up and most of the flood reaches the phone.
        if (i % 100 == 99) std::this_thread::sleep_for(1ms);
    }
    close(flood);
    ASSERT_GE(relay.relay.sipIn, kReceived) << "the relay took in too little of the flood in two minutes";

    // Stopped at once, registered through the relay: the unregister must not wait behind a queue
    // of the flood (which took half a minute to run). The grace is the phone's own close deadline
    // (10 s) and some. Under ThreadSanitizer, which slows every thread about tenfold, even the
    // bounded backlog outlasts that deadline, and the phone's last-resort end (after its quit
    // deadline) is told as a thread leak: there it only has to end by itself.
#if defined(__SANITIZE_THREAD__)
    EXPECT_NE(phone.Stop(60s), -1) << phone.Log().substr(0, 4000);
#else
    EXPECT_EQ(phone.Stop(15s), 0) << phone.Log().substr(0, 4000);
#endif
    const std::string log = vtest::ReadFile(dir.File("vantro.log"));
    // Every datagram would have written some 33 MB; a few a second, each cut, is far less.
    EXPECT_LT(log.size(), 4u << 20);
    EXPECT_NE(log.find("diagnostics: NOTIFY sip:alice@127.0.0.1 SIP/2.0"), std::string::npos);
    EXPECT_NE(log.find("more bytes left out)"), std::string::npos);
}

}  // namespace
