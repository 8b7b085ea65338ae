// Offers and answers against a real peer: sipp on loopback checks the SDP of the phone's INVITE
// and of its hold re-INVITE, and calls the phone with an offer whose answer must list only the
// codecs in common, then with a re-INVITE the phone must refuse with 488 while the call stays.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "SIPClient/sip/SIPModuleFixture.h"
#include "SIPClient/sip/types/TLineState.h"

namespace {

using namespace std::chrono_literals;

// Whether some socket is bound to the loopback UDP port, read from the kernel's table so the
// look does not take the port from the program about to bind it.
bool UdpPortBound(int port) {
    char hex[8];
    std::snprintf(hex, sizeof hex, ":%04X ", port);
    const std::string table = vtest::ReadFile("/proc/net/udp");
    return table.find(std::string("0100007F") + hex) != std::string::npos ||
           table.find(std::string("00000000") + hex) != std::string::npos;
}

class CallHostSipp : public vtest::SIPModuleFixture {
protected:
    CallHostSipp() : m_sippPort(vtest::FreePort(true)) {}

    std::string ExtraIni() const override {
        return "[hosts]\nAutoDetectNetworkSettings=0\nListenSIPAddress=127.0.0.1\nListenSIPPort=" +
               std::to_string(m_port) +
               "\n[general]\nUsername=alice\nDisplayName=Alice\nDomain=127.0.0.1\nProxyServer=127.0.0.1:" +
               std::to_string(m_sippPort) + "\nShouldRegister=0\n";
    }

    void SetUp() override {
        m_sipp = vtest::FindProgram("sipp");
        if (m_sipp.empty()) GTEST_SKIP() << "sipp (Debian package sip-tester) is not installed";
        ASSERT_GT(m_sippPort, 0);
        for (int i = 0; i < 20 && (m_port == 0 || m_port == m_sippPort); ++i) m_port = vtest::FreePort(true);
        ASSERT_NE(m_port, m_sippPort);
        SIPModuleFixture::SetUp();
    }

    void StartSipp(const std::string& scenario, bool client) {
        std::vector<std::string> args = {m_sipp, "-sf", std::string(VANTRO_SIPP_DIR) + "/" + scenario, "-i",
                                         "127.0.0.1", "-p", std::to_string(m_sippPort), "-m", "1", "-timeout",
                                         "30s", "-nostdin", "-trace_err", "-error_file", m_dir.File("errors.log")};
        if (client) args.insert(args.begin() + 1, "127.0.0.1:" + std::to_string(m_port));
        ASSERT_TRUE(m_peer.Start(args, m_dir.File("sipp.log"), {}, m_dir.Path()));
        if (!client) {
            ASSERT_TRUE(vtest::WaitFor([&] { return UdpPortBound(m_sippPort); }, 10s)) << PeerOutput();
        }
    }

    std::string PeerOutput() { return m_peer.Output() + vtest::ReadFile(m_dir.File("errors.log")); }

    int WaitSipp() {
        PumpUntil([&] { return !m_peer.Running(); }, 30s);
        return m_peer.WaitExit(0ms);
    }

    std::string m_sipp;
    int m_sippPort;
    vtest::TempDir m_dir;
    vtest::PeerProcess m_peer;
};

TEST_F(CallHostSipp, OurOfferAndOurHold) {
    StartModule(true);
    StartSipp("wire_offer_uas.xml", false);
    // Line 1, the selected one (a line not selected is put on hold by the tick), through the
    // start-up handshake: the INVITE leaves once RTP is ready.
    m_sip->m_nSelectedLine = 1;
    m_sip->RequestCall(1, ("sip:bob@127.0.0.1:" + std::to_string(m_sippPort)).c_str(), 0, "");
    CQspSIPProtocol::TLineInfo* line = m_sip->GetLineInfo(1);
    ASSERT_NE(line, nullptr);
    m_sip->NotifyRTPReady(1, 40010, 40012);
    m_sip->NotifyAudioAdBeginPlayed(1);
    ASSERT_TRUE(PumpUntil([&] { return line->m_nState == 16; })) << line->m_nState << "\n" << PeerOutput();
    m_sip->SetLineState(line, eLineStatePlacingOnHold);
    EXPECT_EQ(WaitSipp(), 0) << PeerOutput();
    EXPECT_TRUE(PumpUntil([&] { return line->m_nState == 18; })) << line->m_nState;
}

TEST_F(CallHostSipp, TheirOfferIsAnsweredAndAnOfferWithNothingInCommonRefused) {
    StartModule(true);
    StartSipp("wire_answer_uac.xml", true);
    CQspSIPProtocol::TLineInfo* in = nullptr;
    ASSERT_TRUE(PumpUntil([&] {
        for (const auto& l : m_sip->Lines())
            if (!l->m_bClosed) in = l.get();
        return in != nullptr;
    })) << PeerOutput();
    const uint32_t number = static_cast<uint32_t>(in->m_nLine);
    m_sip->NotifyRTPReady(number, 40020, 40020);
    ASSERT_TRUE(PumpUntil([&] { return in->m_nState == 5; })) << in->m_nState;
    m_sip->RequestLineSelect(number);
    EXPECT_EQ(WaitSipp(), 0) << PeerOutput();
    Drain();
    // The refused re-INVITE left the call up; the peer's BYE ended it.
    EXPECT_FALSE(ui.log.Has("NotifyLineState(" + std::to_string(number) + ",0,21,0)"));
    EXPECT_TRUE(ui.log.Has("NotifyLineState(" + std::to_string(number) + ",0,16,0)"));
}

}  // namespace
