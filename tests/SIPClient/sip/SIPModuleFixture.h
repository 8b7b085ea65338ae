#pragma once
// A CQspSIPProtocol on the test's own thread with recording stand-ins for its peers (audio,
// codec and RTP managers, UI, relay, audio messages, HTTP calls). Received messages are fed
// in as text; sent ones are captured instead of going to a socket (or, with a real socket, go
// out through the connection server for tests against a real peer). Requests the module
// posts to itself run when the test pumps the thread's queue.
//
// Settings: the built-in INI text, then the fixture's INI text (ExtraIni) on top; the
// registry is a file in a temporary folder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Lb/LbNet/CLbConnectionServer.h"
#include "Lb/LbUtils/CLbProxyRegistrar.h"
#include "Lb/LbUtils/CLbTimer.h"
#include "Lb/LbUtils/LbPeerLogLimit.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "Lb/LbUtils/LbWorkMessage.h"
#include "SIPClient/app/account/CQspNetworkSettings.h"
#include "SIPClient/app/SettingsFixture.h"
#include "SIPClient/app/settings/QspResources.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/sip/CQspSIPProtocol.h"
#include "SIPClient/sip/types/TLineState.h"
#include "platform/MessageQueue.h"
#include "platform/Thread.h"
#include "SIPClient/sip/RecordingPeers.h"
#include "support/PeerProcess.h"

namespace vtest {

// The module with its sends captured and its clock settable.
class TestSIPProtocol : public CQspSIPProtocol {
public:
    struct Sent {
        CLbIpAddress to;
        std::string text;
    };
    std::vector<Sent> sent;
    bool captureSends = true;
    uint64_t fakeNow = 0;  // 0: the real clock

    void Transmit(const CLbIpAddress& destination, uint8_t* buffer, uint32_t length) override {
        if (!captureSends) {
            CQspSIPProtocol::Transmit(destination, buffer, length);
            return;
        }
        if (buffer != nullptr) sent.push_back({destination, std::string(reinterpret_cast<char*>(buffer), length)});
        LbHeapFree(&buffer);
    }
    uint64_t Now() const override { return fakeNow != 0 ? fakeNow : CQspSIPProtocol::Now(); }

    // Called after each outcome handler with the call's Call-ID.
    std::function<void(const CLbString&)> onUpdate;
    void OnRequestUpdate(CQspSIPCall& call, CQspSIPRequest& request, const TCallInfo& info) override {
        CQspSIPProtocol::OnRequestUpdate(call, request, info);
        if (onUpdate) onUpdate(call.m_strCallID);
    }

    // The requests the module makes of itself (directly or through its proxy), then the real ones.
    CallLog requests;
    int32_t RequestCall(uint32_t line, const char* address, uint32_t accountId, const char* text) override {
        requests.Record("RequestCall", line, address, accountId, text);
        return CQspSIPProtocol::RequestCall(line, address, accountId, text);
    }
    int32_t RequestLineSelect(uint32_t line) override {
        requests.Record("RequestLineSelect", line);
        return CQspSIPProtocol::RequestLineSelect(line);
    }
    int32_t RequestLineHangup(uint32_t line) override {
        requests.Record("RequestLineHangup", line);
        return CQspSIPProtocol::RequestLineHangup(line);
    }

    // Sent messages whose first line starts with the text ("INVITE ", "SIP/2.0 488").
    std::vector<std::string> SentStartingWith(const std::string& start) const {
        std::vector<std::string> out;
        for (const auto& s : sent)
            if (s.text.rfind(start, 0) == 0) out.push_back(s.text);
        return out;
    }

    void StopTick() { m_tick.Stop(); }

    using CQspSIPProtocol::m_tickSoonTimers;
    using CQspSIPProtocol::m_bConferencing;
    using CQspSIPProtocol::m_BurrowsAddress;
    using CQspSIPProtocol::m_nKeepAlivePeriodMs;
    using CQspSIPProtocol::m_Registrations;
    using CQspSIPProtocol::m_bShownAudioTuningWizardOnce;
    using CQspSIPProtocol::m_bNATModeKnown;
    using CQspSIPProtocol::m_nFirewallType;
    using CQspSIPProtocol::m_nSelectedLine;
    using CQspSIPProtocol::Now;
};

class SIPModuleFixture : public SettingsFixture {
protected:
    // The test's own settings, INI text over the built-in one.
    virtual std::string ExtraIni() const {
        return "[hosts]\nAutoDetectNetworkSettings=0\nListenSIPAddress=127.0.0.1\nListenSIPPort=" +
               std::to_string(m_port) +
               "\n[general]\nUsername=alice\nDisplayName=Alice\nDomain=127.0.0.1\nProxyServer=127.0.0.1\n"
               "ShouldRegister=0\n";
    }

    void SetUp() override {
        SettingsFixture::SetUp();
        // Each test's module starts as in a fresh process: no earlier test's lines counted.
        LbResetPeerLogLimit();
        if (m_port == 0) m_port = FreePort(true);
        uint32_t size = 0;
        BYTE* builtIn = QspLoadResourceBytes(130, &size);
        ASSERT_NE(builtIn, nullptr);
        Load(reinterpret_cast<char*>(builtIn));
        LbHeapFree(&builtIn);
        // The built-in settings name two servers by host name (the provider's DNS server, the
        // address-discovery server), which loading the network settings looks up through the
        // machine's resolver: a query past loopback, and a 5 s stall for the resolver's retry
        // whenever one went unanswered. Left empty they are not looked up, as when the names
        // do not resolve.
        Load("[DNS]\nProviderDNSServer=\n[STUN]\nDiscoverLocalIPServer=\n");
        Load(ExtraIni().c_str());
        CQspNetworkSettings::GetInstance().LoadNetworkSettings();
        vplat::EnsureMessageQueue();
        m_thread = vplat::GetCurrentThreadId();
    }

    void TearDown() override {
        if (m_sip != nullptr) m_sip->Done(5);
        if (m_server != nullptr) m_server->Stop();
        Drain();
        if (m_sip != nullptr) {
            LbUnregisterInterfaces(*m_sip->GetRegisterListHead());
            m_sip->Unreference();
            m_sip = nullptr;
        }
        Drain();
        if (m_timerThread != nullptr) CLbTimer::GetInstance()->Stop(m_timerThread);
        Drain();
        m_server.reset();
        SettingsFixture::TearDown();
        unsetenv("VANTRO_HKCU_FILE");
        unsetenv("VANTRO_HKLM_FILE");
    }

    // realSocket: listen on the configured port through a connection server, with a running
    // timer service (the 250 ms tick then runs by itself). Otherwise nothing is sent on the
    // wire and the test ticks with Tick().
    void StartModule(bool realSocket = false, bool watchAddresses = false) {
        m_sip = new TestSIPProtocol();
        m_sip->InitMembers();
        m_sip->captureSends = !realSocket;
        m_sip->SetAddressWatcherEnabled(watchAddresses);
        if (realSocket) {
            m_server = std::make_unique<CLbConnectionServer>(5003);
            ASSERT_TRUE(m_server->Start(0));
            m_timerThread = CLbTimer::GetInstance()->Start(10, 0);
            ASSERT_NE(m_timerThread, nullptr);
            m_sip->SetConnectionServer(m_server.get());
        }
        LbRegisterInterfaces(*m_sip->GetRegisterListHead(), 0, m_thread, nullptr);
        m_sip->Init(1);
        m_sip->SetPeers(&audio, &codec, &ui, &rtp, &burrows, &hollo, &http);
        m_sip->Init(2);
        if (realSocket) {
            ASSERT_TRUE(PumpUntil([&] { return m_sip->IsListening(); }));
        }
    }

    // More INI text over the settings (as if the local INI file said so).
    void AddIni(const std::string& text) { Load(text.c_str()); }

    // One 250 ms tick.
    void Tick() { m_sip->NotifyTimeEvent(0, 0); }
    // The module's repeating tick stops and the timer service runs: only the one-shots the
    // module sets itself run a pass besides the test's own ticks.
    void RunOnlyOneShotTimers() {
        m_sip->StopTick();
        if (m_timerThread == nullptr) m_timerThread = CLbTimer::GetInstance()->Start(10, 0);
        ASSERT_NE(m_timerThread, nullptr);
        // The one-shots set before the service ran are done with first.
        ASSERT_TRUE(PumpUntil([&] { return m_sip->m_tickSoonTimers.empty(); }));
    }

    // Hands a datagram to the module as if it came from `from` (127.0.0.1:5099 by default).
    void Feed(const std::string& text, CLbIpAddress from = CLbIpAddress(0x7F000001, 5099)) {
        auto* block = static_cast<uint8_t*>(LbHeapAlloc(static_cast<uint32_t>(text.size())));
        ASSERT_NE(block, nullptr);
        std::memcpy(block, text.data(), text.size());
        m_sip->ReceiveMessage(from, block, static_cast<uint32_t>(text.size()));
        LbHeapFree(&block);
    }

    // Line 1 with our INVITE out to bob at 127.0.0.1:5099, as alice with her tag; the INVITE as
    // sent (empty when none went), the line and its call through the pointers given.
    std::string PlaceCallToBob(TQspLineInfo** lineOut = nullptr, CQspSIPCall** callOut = nullptr) {
        TQspLineInfo* line = m_sip->AddLineRecord(1, 0, "");
        line->m_nState = eLineStateConnecting;
        CQspSIPCall* call = m_sip->AddCall(0, line->m_strCallID);
        CQspContact local(CQspSIPURL(CLbString("sip:alice@127.0.0.1")));
        local.SetTag("alicetag");
        call->m_local = local;
        TCallInfo info;
        info.nKind = TCallInfo::eInvite;
        info.urls[4] = CQspSIPURL(CLbString("sip:bob@127.0.0.1:5099"));
        call->NewRequest(info);
        if (lineOut != nullptr) *lineOut = line;
        if (callOut != nullptr) *callOut = call;
        const auto invites = m_sip->SentStartingWith("INVITE ");
        return invites.empty() ? std::string() : invites.back();
    }

    static void Drain() {
        for (int i = 0; i < 50 && LbRunPendingWorkMessages() > 0; ++i) {}
    }
    static bool PumpUntil(const std::function<bool()>& cond,
                          std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
        auto end = std::chrono::steady_clock::now() + deadline;
        while (std::chrono::steady_clock::now() < end) {
            LbRunPendingWorkMessages();
            if (cond()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    RecordingIQspSIPUI ui;
    RecordingIQspAudioManager audio;
    RecordingIQspRTPManager rtp;
    RecordingIQspCodecManager codec;
    RecordingIQspBurrows burrows;
    RecordingIQspHollo hollo;
    RecordingIQspHTTPCalls http;
    TestSIPProtocol* m_sip = nullptr;
    int m_port = 0;

    // The connection server of a module started with a real socket; null otherwise.
    CLbConnectionServer* Server() const { return m_server.get(); }

private:
    uint32_t m_thread = 0;
    std::unique_ptr<CLbConnectionServer> m_server;
    CLbTimer::CLbTimerThread* m_timerThread = nullptr;
};

// Messages the tests feed in.
inline constexpr const char* kOfferPcmu =
    "v=0\r\no=bob 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=audio 40000 RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n";

inline std::string HeaderOf(const std::string& message, const std::string& name) {
    const std::string key = "\r\n" + name + ": ";
    const size_t at = message.find(key);
    if (at == std::string::npos) return std::string();
    const size_t start = at + key.size();
    return message.substr(start, message.find("\r\n", start) - start);
}

// A response to a captured request, with its Via, From, Call-ID and CSeq (bob's tag added).
inline std::string ResponseTo(const std::string& request, int status, const std::string& reason,
                              const std::string& body = "") {
    std::string to = HeaderOf(request, "To");
    if (to.find(";tag=") == std::string::npos) to += ";tag=bobtag";
    std::string text = "SIP/2.0 " + std::to_string(status) + " " + reason + "\r\nVia: " + HeaderOf(request, "Via") +
                       "\r\nFrom: " + HeaderOf(request, "From") + "\r\nTo: " + to +
                       "\r\nCall-ID: " + HeaderOf(request, "Call-ID") + "\r\nCSeq: " + HeaderOf(request, "CSeq") +
                       "\r\nContact: <sip:bob@127.0.0.1:5099>\r\n";
    if (!body.empty()) text += "Content-Type: application/sdp\r\n";
    return text + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// An INVITE from bob to `user` at 127.0.0.1 with the Call-ID, and optional extra header lines.
inline std::string IncomingInvite(const std::string& callId, const std::string& user = "alice",
                                  const std::string& extra = "", const std::string& sdp = kOfferPcmu) {
    std::string text = "INVITE sip:" + user +
                       "@127.0.0.1 SIP/2.0\r\n"
                       "Via: SIP/2.0/UDP 127.0.0.1:5099;branch=z9hG4bK-" +
                       callId +
                       "\r\n"
                       "From: \"Bob B\" <sip:bob@127.0.0.1:5099>;tag=bobtag\r\n"
                       "To: <sip:" +
                       user +
                       "@127.0.0.1>\r\n"
                       "Call-ID: " +
                       callId +
                       "\r\nCSeq: 1 INVITE\r\n"
                       "Contact: <sip:bob@127.0.0.1:5099>\r\nMax-Forwards: 70\r\n" +
                       extra;
    if (!sdp.empty()) text += "Content-Type: application/sdp\r\n";
    return text + "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
}

}  // namespace vtest
