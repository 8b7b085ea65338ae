// fuzz-sources: SIPClient/services/relay SIPClient/services/messages Lb/LbNet Lb/LbUtils platform
// fuzz-max-len: 8192
// libFuzzer target for the relay client's receive dispatcher: hostile server bytes reach a
// session that is connected and, depending on the first input byte, already partway or
// fully through an anonymous login (Version, Challenge, ChallengeReply, Ready are played to
// it first). The rest of the input arrives in chunks whose sizes the second byte picks,
// and, once logged in, first as one datagram from the server's redirect port.
// Any crash, leak or undefined behaviour is a finding.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Lb/LbNet/CLbConnectionServer.h"
#include "Lb/LbNet/ILbConnectionSink.h"
#include "Lb/LbUtils/CLbMarshal.h"
#include "Lb/LbUtils/CLbReference.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/services/relay/CQspBurrowsPorts.h"
#include "SIPClient/services/relay/CQspBurrowsSession.h"

namespace {

// A connection server that is never started: what the session writes is released, nothing
// goes anywhere.
class SwallowingServer : public CLbConnectionServer {
public:
    SwallowingServer() : CLbConnectionServer(11) {}
    void Write(uint32_t, uint8_t* data, uint32_t) override { LbHeapFree(&data); }
    void CheckSendReady(uint32_t) override {}
};

class IgnoringSink : public CLbReference, public ILbConnectionSink {
public:
    LB_FORWARD_REFERENCE(CLbReference)
    int32_t OnListening(uint32_t) override { return 0; }
    int32_t OnConnection(uint32_t) override { return 0; }
    int32_t OnAccept(uint32_t, uint32_t, CLbIpAddress, uintptr_t) override { return 0; }
    int32_t OnDataArrived(uint32_t, uint8_t* data, uint32_t) override {
        LbHeapFree(&data);
        return 0;
    }
    int32_t OnPacketArrivedFrom(uint32_t, CLbIpAddress, uint8_t* data, uint32_t) override {
        LbHeapFree(&data);
        return 0;
    }
    int32_t OnDataSendReady(uint32_t) override { return 0; }
    int32_t OnClose(uint32_t) override { return 0; }
    int32_t OnAdoptSocket(uint32_t, uintptr_t) override { return 0; }
};

class Host : public IQspBurrowsSessionHost, public IQspBurrowsPortsHost {
public:
    CQspBurrowsPorts* ports = nullptr;
    void SendDatagram(const CLbIpAddress&, uint8_t* frame, uint32_t) override { LbHeapFree(&frame); }
    void NotifyBurrowsSIPPort(uint16_t) override {}
    void NotifyBurrowsPortMode(uint32_t) override {}
    void NotifySIPPacketArrivedFromBurrows(uint32_t, uint16_t, uint8_t* packet, uint32_t) override {
        LbHeapFree(&packet);
    }
    void NotifyBurrowsRTPPorts(uint32_t, uint16_t) override {}
    void NotifyRTPPacketArrivedFromBurrows(uint16_t, uint32_t, uint32_t, uint16_t, uint8_t* packet, uint32_t) override {
        LbHeapFree(&packet);
    }
    uint64_t Now() override { return m_now += 7; }
    void ScheduleConnect(uint32_t) override {}
    void NotifyBurrows(uint32_t) override {}
    void NotifyBurrowsReady(uint32_t, bool) override {}
    void NotifyVeilcodeInfo() override {}
    void NotifyEngagedVeilcode(const char*, const GUID&, uint32_t, const char*, const char*) override {}
    void AddDiagnosticInformation(const char* text) override {
        if (text == nullptr) abort();
    }
    void OnSessionMessage(CQspMarshalMessage* message) override {
        if (message == nullptr) abort();
        ports->OnSessionMessage(message);
    }
    void OnNewSession() override {}

private:
    uint64_t m_now = 0;
};

std::string Frame(CQspMarshalMessage* message, uint32_t sequence) {
    uint8_t* frame = nullptr;
    uint32_t length = 0;
    if (!LbMarshalEncode(message, &frame, &length, sequence, 0, "")) abort();
    std::string bytes(reinterpret_cast<char*>(frame), length);
    delete[] frame;
    return bytes;
}

// The server's side of an anonymous login, frame by frame.
std::vector<std::string> LoginFrames() {
    CQspMarshal_Burrows_Version version;
    version.Clear();
    version.m_byProtocolMajor = 1;
    CQspMarshal_Burrows_ServerToClient_Challenge challenge;
    challenge.Clear();
    CQspMarshal_Burrows_ChallengeReply reply;
    reply.Clear();
    CQspMarshal_Burrows_ServerToClient_Ready ready;
    ready.Clear();
    ready.m_wServerAssignedUDPRedirectPort = 5000;
    return {Frame(&version, 2), Frame(&challenge, 3), Frame(&reply, 4), Frame(&ready, 5)};
}

void Deliver(CQspBurrowsSession& session, const uint8_t* data, size_t length) {
    auto* block = static_cast<uint8_t*>(LbHeapAlloc(length == 0 ? 1 : length));
    if (length != 0) std::memcpy(block, data, length);
    session.OnDataArrived(session.GetConnectionId(), block, static_cast<uint32_t>(length));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static const std::vector<std::string> login = LoginFrames();
    Host host;
    auto* server = new SwallowingServer();
    auto* sink = new IgnoringSink();
    {
        CQspBurrowsSession session(&host, server, sink);
        CQspBurrowsPorts ports(&host, &session);
        host.ports = &ports;
        TQspBurrowsLogin settings;
        session.SetLogin(settings);
        session.SetServers({CLbIpAddress(0x7F000001u, 13838)});
        session.SetRelayWanted(true);
        session.DropOrConnect();
        session.OnConnection(session.GetConnectionId());

        const size_t played = data[0] % (login.size() + 1);
        for (size_t i = 0; i < played && session.GetConnectionId() != 0; ++i)
            Deliver(session, reinterpret_cast<const uint8_t*>(login[i].data()), login[i].size());
        // Logged in: the same bytes first arrive as one datagram from the redirect port.
        if (played == login.size())
            session.OnDatagram(CLbIpAddress(0x7F000001u, 5000), data + 2, static_cast<uint32_t>(size - 2));
        const size_t chunk = 1 + data[1] % 64 * 37;
        for (size_t at = 2; at < size && session.GetConnectionId() != 0; at += chunk)
            Deliver(session, data + at, std::min(chunk, size - at));
        session.Tick();
        session.Stop();
    }
    sink->Unreference();
    server->Unreference();
    return 0;
}
