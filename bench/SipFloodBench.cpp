// The SIP module's heap across a flood of OPTIONS from new Call-IDs (as a scanner sends
// them): in use at the start, right after the flood, and once the answers have lived out
// their time (the module's clock is moved on; nothing is sent on the wire).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>

#include <cstring>
#include <string>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "Lb/LbUtils/LbWorkMessage.h"
#include "SIPClient/app/account/CQspNetworkSettings.h"
#include "SIPClient/app/settings/CQspSettingsStore.h"
#include "SIPClient/app/settings/QspIniText.h"
#include "SIPClient/app/settings/QspResources.h"
#include "SIPClient/sip/CQspSIPProtocol.h"
#include "platform/MessageQueue.h"
#include "platform/Thread.h"

namespace {

class FloodedSIPProtocol : public CQspSIPProtocol {
public:
    uint64_t now = 1000000;
    void Transmit(const CLbIpAddress&, uint8_t* buffer, uint32_t) override { LbHeapFree(&buffer); }
    uint64_t Now() const override { return now; }
};

double HeapMegabytes() { return static_cast<double>(mallinfo2().uordblks) / (1024.0 * 1024.0); }

std::string Options(int n) {
    const std::string id = std::to_string(n);
    return "OPTIONS sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5099;branch=z9hG4bK-f" + id +
           "\r\nFrom: <sip:scan@127.0.0.1:5099>;tag=s" + id + "\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: flood-" + id +
           "@127.0.0.1\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
}

void BM_SipOptionsFloodHeap(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    char dir[] = "/tmp/vantro-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    setenv("VANTRO_HKCU_FILE", (std::string(dir) + "/hkcu").c_str(), 1);
    setenv("VANTRO_HKLM_FILE", (std::string(dir) + "/hklm").c_str(), 1);
    CQspSettingsStore store;
    CQspSettingsStore::SetInstance(&store);
    uint32_t size = 0;
    BYTE* builtIn = QspLoadResourceBytes(130, &size);
    if (builtIn != nullptr) QspParseIniText(reinterpret_cast<char*>(builtIn), &store.GetIniMap(), false, false);
    LbHeapFree(&builtIn);
    const char* ini =
        "[hosts]\nAutoDetectNetworkSettings=0\nListenSIPAddress=127.0.0.1\nListenSIPPort=5060\n"
        "[general]\nUsername=alice\nDomain=127.0.0.1\nProxyServer=127.0.0.1\nShouldRegister=0\n";
    QspParseIniText(ini, &store.GetIniMap(), false, false);
    CQspNetworkSettings::GetInstance().LoadNetworkSettings();
    vplat::EnsureMessageQueue();

    auto* sip = new FloodedSIPProtocol();
    sip->InitMembers();
    sip->SetAddressWatcherEnabled(false);
    LbRegisterInterfaces(*sip->GetRegisterListHead(), 0, vplat::GetCurrentThreadId(), nullptr);
    sip->Init(1);
    sip->Init(2);
    const CLbIpAddress from(0x7F000001, 5099);

    double start = 0, flooded = 0, after = 0;
    for (auto _ : state) {
        malloc_trim(0);
        start = HeapMegabytes();
        for (int i = 0; i < count; ++i) {
            const std::string text = Options(i);
            sip->ReceiveMessage(from, reinterpret_cast<const uint8_t*>(text.data()),
                                static_cast<uint32_t>(text.size()));
        }
        flooded = HeapMegabytes();
        for (int i = 0; i < 200; ++i) {   // 50 s of 250 ms ticks
            sip->now += 250;
            sip->NotifyTimeEvent(0, 0);
        }
        malloc_trim(0);
        after = HeapMegabytes();
        if (!sip->Calls().empty() || sip->PeerSourceCount() != 0) state.SkipWithError("dialogs left after the flood");
    }
    state.counters["heap_start_MB"] = start;
    state.counters["heap_flooded_MB"] = flooded;
    state.counters["heap_after_MB"] = after;

    sip->Done(5);
    for (int i = 0; i < 50 && LbRunPendingWorkMessages() > 0; ++i) {
    }
    LbUnregisterInterfaces(*sip->GetRegisterListHead());
    sip->Unreference();
    CQspSettingsStore::SetInstance(nullptr);
    (void)std::system((std::string("rm -rf '") + dir + "'").c_str());
}

}  // namespace

BENCHMARK(BM_SipOptionsFloodHeap)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);
