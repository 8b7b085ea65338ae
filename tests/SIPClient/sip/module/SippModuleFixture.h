#pragma once
// The SIP module on a real loopback socket with sipp as its peer: the account's proxy is the
// sipp port the fixture picks; a scenario from tests/data/sipp runs as client or server.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "SIPClient/sip/SIPModuleFixture.h"
#include "support/LoopbackUdp.h"

namespace vtest {

class SippModuleFixture : public SIPModuleFixture {
protected:
    SippModuleFixture() : m_sippPort(FreePort(true)) {}

    std::string ExtraIni() const override {
        return "[hosts]\nAutoDetectNetworkSettings=0\nListenSIPAddress=127.0.0.1\nListenSIPPort=" +
               std::to_string(m_port) +
               "\n[general]\nUsername=alice\nDisplayName=Alice\nDomain=127.0.0.1\nProxyServer=127.0.0.1:" +
               std::to_string(m_sippPort) + "\nShouldRegister=0\n";
    }

    void SetUp() override {
        m_sipp = FindProgram("sipp");
        if (m_sipp.empty()) GTEST_SKIP() << "sipp (Debian package sip-tester) is not installed";
        ASSERT_GT(m_sippPort, 0);
        for (int i = 0; i < 20 && (m_port == 0 || m_port == m_sippPort); ++i) m_port = FreePort(true);
        ASSERT_NE(m_port, m_sippPort);
        SIPModuleFixture::SetUp();
    }

    void StartSipp(const std::string& scenario, bool client) {
        std::vector<std::string> args = {m_sipp,
                                         "-sf",
                                         std::string(VANTRO_SIPP_DIR) + "/" + scenario,
                                         "-i",
                                         "127.0.0.1",
                                         "-p",
                                         std::to_string(m_sippPort),
                                         "-m",
                                         "1",
                                         "-timeout",
                                         "30s",
                                         "-nostdin",
                                         "-trace_err",
                                         "-error_file",
                                         m_dir.File("errors.log")};
        if (client) args.insert(args.begin() + 1, "127.0.0.1:" + std::to_string(m_port));
        ASSERT_TRUE(m_peer.Start(args, m_dir.File("sipp.log"), {}, m_dir.Path()));
        // A server scenario must listen before the phone sends: its port is then taken.
        if (!client) {
            ASSERT_TRUE(WaitFor([&] { return UdpPortBound(m_sippPort); }, std::chrono::seconds(10))) << PeerOutput();
        }
    }

    std::string PeerOutput() { return m_peer.Output() + ReadFile(m_dir.File("errors.log")); }

    // Pumps until sipp ends; its exit status.
    int WaitSipp() {
        PumpUntil([&] { return !m_peer.Running(); }, std::chrono::seconds(30));
        return m_peer.WaitExit(std::chrono::milliseconds(0));
    }

    std::string m_sipp;
    int m_sippPort;
    TempDir m_dir;
    PeerProcess m_peer;
};

}  // namespace vtest
