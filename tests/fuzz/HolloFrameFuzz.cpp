// fuzz-sources: SIPClient/services/audiomessages SIPClient/services/messages SIPClient/app SIPClient/app/settings SIPClient/app/program SIPClient/app/account SIPClient/app/account/record SIPClient/app/http SIPClient/app/logging SIPClient/sip/message SIPClient/app/text SIPClient/app/interfaces Lb/LbUtils Lb/LbNet Lb/LbCodec Lb/LbCodec/LbG711 codecs/voicepacket codecs/lpc10 codecs/lpc codecs/openlpc codecs/celp codecs/gsm codecs/adpcm platform
// fuzz-max-len: 8192
// fuzz-libs: -lcurl
// libFuzzer target for the audio-message client: a logged-in client is fed hostile frames and
// play lists as they would arrive from the server, cut into arrivals of varying size, with
// ticks in between so downloads and their decoding run. The input is a list of records:
// a selector byte, a 16-bit length and that many bytes. Most selectors wrap the bytes as
// the body of a frame of one of the client's message ids (with a fresh sequence number);
// one sends them raw; one answers the client's outstanding file-data request with them as
// the data block. Any crash, leak or undefined behaviour is a finding.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Lb/LbNet/CLbConnectionServer.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/interfaces/CLbIgnoringILbConnectionSink.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspAudioManager.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspSIPUI.h"
#include "SIPClient/app/settings/CQspSettingsStore.h"
#include "SIPClient/app/settings/QspIniText.h"
#include "SIPClient/app/settings/QspResources.h"
#include "SIPClient/services/audiomessages/CQspHollo.h"
#include "SIPClient/services/messages/QspHolloMessages.h"
#include "tests/support/UnownedPeer.h"

// The program's resource table is generated at build time; this target carries none.
const QspResourceEntry g_QspResourceTable[] = {{nullptr, 0, nullptr, 0}};

namespace {

// Takes every write without a socket.
class NullServer : public CLbConnectionServer {
public:
    NullServer() : CLbConnectionServer(11) {}
    void Write(uint32_t, uint8_t* data, uint32_t) override { LbHeapFree(&data); }
    void CheckSendReady(uint32_t) override {}
};

using NullSink = vtest::Unowned<CLbIgnoringILbConnectionSink>;

using NullAudio = vtest::Unowned<CLbIgnoringIQspAudioManager>;

using NullUI = vtest::Unowned<CLbIgnoringIQspSIPUI>;

const uint32_t kIds[] = {1, 2, 101, 301, 500, 501, 501, 501, 502, 503, 300};
std::string g_dir;
std::string g_cache;
CQspSettingsStore* g_store = nullptr;

std::string Frame(uint32_t id, uint32_t sequence, const uint8_t* body, uint32_t length) {
    std::string f;
    auto put = [&f](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) f += static_cast<char>((v >> s) & 0xFF);
    };
    put(id);
    put(8 + length);
    put(0xDA1F7AD1u);
    put(sequence);
    f.append(reinterpret_cast<const char*>(body), length);
    return f;
}

void Arrive(CQspHollo& hollo, const std::string& bytes, size_t chunk) {
    for (size_t at = 0; at < bytes.size() && hollo.GetConnectionId() != 0; at += chunk) {
        const size_t n = bytes.size() - at < chunk ? bytes.size() - at : chunk;
        auto* block = static_cast<uint8_t*>(LbHeapAlloc(n));
        memcpy(block, bytes.data() + at, n);
        hollo.OnDataArrived(hollo.GetConnectionId(), block, static_cast<uint32_t>(n));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char dir[] = "/tmp/vantro-hollo-fuzz-XXXXXX";
    if (mkdtemp(dir) == nullptr) abort();
    g_dir = dir;
    g_cache = g_dir + "/cache";
    atexit([] { (void)std::system(("rm -rf '" + g_dir + "'").c_str()); });
    setenv("VANTRO_HKCU_FILE", (std::string(dir) + "/hkcu").c_str(), 1);
    setenv("VANTRO_HKLM_FILE", (std::string(dir) + "/hklm").c_str(), 1);
    g_store = new CQspSettingsStore();
    CQspSettingsStore::SetInstance(g_store);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool slowLink = (data[0] & 1) != 0;
    const size_t chunk = 1 + (data[0] >> 1) * 37;
    ++data;
    --size;
    QspParseIniText(slowLink ? "[hollo]\nHolloHost=127.0.0.1:9\n[settings]\nBandwidth=0\n"
                             : "[hollo]\nHolloHost=127.0.0.1:9\n[settings]\nBandwidth=20\n",
                    &g_store->GetIniMap(), false, false);
    static NullServer server;
    static NullSink sink;
    static NullAudio audio;
    static NullUI ui;
    uint64_t now = 1000000;
    auto* hollo = new CQspHollo();
    CQspHollo::TEnvironment env;
    env.connectionServer = &server;
    env.connectionSink = &sink;
    env.now = [&now] { return now; };
    env.cacheFolder = g_cache.c_str();
    env.freeSpace = [](const char*, uint64_t* free) {
        *free = 1ull << 40;
        return true;
    };
    hollo->SetEnvironment(std::move(env));
    hollo->SetPeers(&audio, &ui);
    hollo->NotifyReloadSettings();
    hollo->OnConnection(hollo->GetConnectionId());
    uint32_t sequence = 1;
    const uint8_t nothing = 0;
    {
        CQspMarshal_Hollo_Version version;
        version.Clear();
        CQspMarshal_Hollo_ServerToClient_Ready ready;
        ready.Clear();
        std::string login;
        for (CQspMarshalMessage* m :
             {static_cast<CQspMarshalMessage*>(&version), static_cast<CQspMarshalMessage*>(&ready)}) {
            uint8_t* frame = nullptr;
            uint32_t length = 0;
            if (LbMarshalEncode(m, &frame, &length, ++sequence, 0, nullptr))
                login.append(reinterpret_cast<char*>(frame), length);
            delete[] frame;
        }
        Arrive(*hollo, login, login.size());
    }
    size_t at = 0;
    while (at + 3 <= size && hollo->GetConnectionId() != 0) {
        const uint8_t selector = data[at];
        size_t length = static_cast<size_t>(data[at + 1]) << 8 | data[at + 2];
        at += 3;
        if (length > size - at) length = size - at;
        const uint8_t* body = length != 0 ? data + at : &nothing;
        at += length;
        const uint32_t kind = selector % 16;
        if (kind < sizeof kIds / sizeof kIds[0]) {
            Arrive(*hollo, Frame(kIds[kind], ++sequence, body, static_cast<uint32_t>(length)), chunk);
        } else if (kind == 12) {
            Arrive(*hollo, std::string(reinterpret_cast<const char*>(body), length), chunk);
        } else if (kind == 13 && !hollo->GetPlayList().empty()) {
            CQspMarshal_Hollo_ServerToClient_NotifyVOXFileData piece;
            piece.Clear();
            piece.m_tRequestID = hollo->GetPlayList().front()->m_tRequestID;
            piece.m_pBlob.Assign(body, static_cast<uint32_t>(length));
            uint8_t* frame = nullptr;
            uint32_t frameLength = 0;
            if (LbMarshalEncode(&piece, &frame, &frameLength, ++sequence, 0, nullptr))
                Arrive(*hollo, std::string(reinterpret_cast<char*>(frame), frameLength), chunk);
            delete[] frame;
        } else if (kind == 14) {
            hollo->NotifyLinesActive(selector >> 4);
        } else {
            now += 1900;
            hollo->NotifyTimeEvent(0, 0);
            if (!hollo->GetPlayList().empty()) {
                hollo->NotifyReportPlayed(hollo->GetPlayList().front()->m_tFileID, selector >> 4, 1, 0);
                hollo->NotifyDisplayTextAd(hollo->GetPlayList().back()->m_tFileID);
            }
        }
    }
    hollo->Done(5);
    hollo->Unreference();
    return 0;
}
