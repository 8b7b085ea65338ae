// The SIP module's memory under what peers send in bulk (nothing goes on the wire; the module's
// clock is moved on by hand):
// - BM_SipOptionsFlood: OPTIONS from new Call-IDs, as a scanner sends them, in a rising ladder
//   of bursts; heap in use and resident memory at the start, at the top of the flood, and once
//   the answers have lived out their time (with no trim of our own: what the module gives back).
//   Three shapes: an ordinary OPTIONS; one near a full datagram (64 KB), its echoed fields
//   (Via lines, Call-ID, From tag) long, so that each answer kept is some 60 KB; and one of
//   24 KB with an 8 KB branch, Call-ID and tag. Beside the memory: the answers kept at the
//   top, their bytes, and the bounds on both (kept_bound, kept_bytes_bound_MB).
// - BM_SipMalformedFloodLog: datagrams the parser refuses (half requests answered 400, half
//   no SIP at all); the bytes the log and the SIP log (what the diagnostics window shows and
//   the log copies) take for them.
// - BM_SipReInvites: one answered call, then many re-INVITEs each answered 200 and
//   acknowledged; the heap and resident growth a re-INVITE leaves behind.
// - BM_SipRequireShapes: OPTIONS whose Require lines a hostile peer shapes (thousands of
//   distinct tags, one tag over and over, tags of thousands of bytes), up to a full datagram;
//   the module's CPU time per request (the benchmark's time: it runs on this thread) and the
//   size of the answer it draws.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <cstring>
#include <string>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "Lb/LbUtils/LbWorkMessage.h"
#include "ProcMemory.h"
#include "SIPClient/app/account/CQspNetworkSettings.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspAudioManager.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspSIPUI.h"
#include "SIPClient/app/settings/CQspSettingsStore.h"
#include "SIPClient/app/settings/QspIniText.h"
#include "SIPClient/app/settings/QspResources.h"
#include "SIPClient/sip/CQspSIPProtocol.h"
#include "platform/MessageQueue.h"
#include "platform/Thread.h"
#include "support/RequireLines.h"
#include "support/UnownedPeer.h"

namespace {

using vtest::RequireLines;

class FloodedSIPProtocol : public CQspSIPProtocol {
public:
    uint64_t now = 1000000;
    std::string lastSent;
    void Transmit(const CLbIpAddress&, uint8_t* buffer, uint32_t length) override {
        if (buffer != nullptr) lastSent.assign(reinterpret_cast<char*>(buffer), length);
        LbHeapFree(&buffer);
    }
    uint64_t Now() const override { return now; }
    void Feed(const std::string& text) {
        ReceiveMessage(CLbIpAddress(0x7F000001, 5099), reinterpret_cast<const uint8_t*>(text.data()),
                       static_cast<uint32_t>(text.size()));
    }
    void Run(uint64_t ms) {
        for (uint64_t t = 0; t < ms; t += 250) {
            now += 250;
            NotifyTimeEvent(0, 0);
        }
    }
};

// An audio manager that does nothing: selecting a line (which answers it) needs one.
using IdleAudioManager = vtest::Unowned<CLbIgnoringIQspAudioManager>;

// A user interface that only counts what the SIP log is handed.
class CountingUI final : public vtest::Unowned<CLbIgnoringIQspSIPUI> {
public:
    size_t diagnosticBytes = 0;
    int32_t NotifyAddDiagnosticInformation(const char* information) override {
        diagnosticBytes += information != nullptr ? std::strlen(information) : 0;
        return 0;
    }
};

double HeapMegabytes() { return static_cast<double>(mallinfo2().uordblks) / (1024.0 * 1024.0); }
double RssMegabytes() { return ProcMegabytes(getpid(), "status", "VmRSS"); }

// What a flood's OPTIONS carry: `echoed` bytes each in the branch, the Call-ID and the From
// tag, and `extraVias` more Via lines of that length (all of it comes back in the answer).
struct TFloodShape {
    const char* name;
    size_t echoed;
    int extraVias;
};
constexpr TFloodShape kFloodShapes[] = {
    {"ordinary", 0, 0},
    {"full_64K", 7900, 5},
    {"long_ids_24K", 8000, 0},
};

std::string Options(int n, const TFloodShape& shape = kFloodShapes[0]) {
    const std::string id = std::to_string(n);
    const std::string pad(shape.echoed, 'x');
    std::string vias;
    for (int v = 0; v < shape.extraVias; ++v)
        vias += "Via: SIP/2.0/UDP 127.0.0.1:5099;branch=z9hG4bK-v" + std::to_string(v) + pad + "\r\n";
    return "OPTIONS sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5099;branch=z9hG4bK-f" + id + pad +
           "\r\n" + vias + "From: <sip:scan@127.0.0.1:5099>;tag=s" + id + pad +
           "\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: flood-" + id + pad +
           "@127.0.0.1\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
}

const char kOffer[] =
    "v=0\r\no=bob 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=audio 40000 RTP/AVP 0 8\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n";

std::string Invite(int cseq, const std::string& toTag) {
    const std::string n = std::to_string(cseq);
    std::string text = "INVITE sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5099;branch=z9hG4bK-re" + n +
                       "\r\nFrom: <sip:bob@127.0.0.1:5099>;tag=bobtag\r\nTo: <sip:alice@127.0.0.1>" +
                       (toTag.empty() ? "" : ";tag=" + toTag) + "\r\nCall-ID: reinvites@127.0.0.1\r\nCSeq: " + n +
                       " INVITE\r\nContact: <sip:bob@127.0.0.1:5099>\r\nMax-Forwards: 70\r\n"
                       "Content-Type: application/sdp\r\nContent-Length: " +
                       std::to_string(sizeof kOffer - 1) + "\r\n\r\n" + kOffer;
    return text;
}

std::string Ack(int cseq, const std::string& toTag) {
    const std::string n = std::to_string(cseq);
    return "ACK sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5099;branch=z9hG4bK-ack" + n +
           "\r\nFrom: <sip:bob@127.0.0.1:5099>;tag=bobtag\r\nTo: <sip:alice@127.0.0.1>;tag=" + toTag +
           "\r\nCall-ID: reinvites@127.0.0.1\r\nCSeq: " + n + " ACK\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
}

// The module over the built-in settings and a loopback account, in a temporary folder.
class BenchModule {
public:
    BenchModule() {
        if (mkdtemp(m_dir) == nullptr) return;
        setenv("VANTRO_HKCU_FILE", (std::string(m_dir) + "/hkcu").c_str(), 1);
        setenv("VANTRO_HKLM_FILE", (std::string(m_dir) + "/hklm").c_str(), 1);
        CQspSettingsStore::SetInstance(&m_store);
        uint32_t size = 0;
        BYTE* builtIn = QspLoadResourceBytes(130, &size);
        if (builtIn != nullptr) QspParseIniText(reinterpret_cast<char*>(builtIn), &m_store.GetIniMap(), false, false);
        LbHeapFree(&builtIn);
        const char* ini =
            "[hosts]\nAutoDetectNetworkSettings=0\nListenSIPAddress=127.0.0.1\nListenSIPPort=5060\n"
            "[DNS]\nProviderDNSServer=\n[STUN]\nDiscoverLocalIPServer=\n"
            "[general]\nUsername=alice\nDisplayName=Alice\nDomain=127.0.0.1\nProxyServer=127.0.0.1\n"
            "ShouldRegister=0\n[settings]\nIncomingCallsStartOnLine1=1\nAutoAnswerEnabled=1\nSecondsUntilAutoAnswer="
            "0\n";
        QspParseIniText(ini, &m_store.GetIniMap(), false, false);
        CQspNetworkSettings::GetInstance().LoadNetworkSettings();
        vplat::EnsureMessageQueue();
        sip = new FloodedSIPProtocol();
        sip->InitMembers();
        sip->SetAddressWatcherEnabled(false);
        LbRegisterInterfaces(*sip->GetRegisterListHead(), 0, vplat::GetCurrentThreadId(), nullptr);
        sip->Init(1);
        sip->SetPeers(&m_audio, nullptr, &ui, nullptr, nullptr, nullptr, nullptr);
        sip->Init(2);
        ok = true;
    }
    ~BenchModule() {
        if (sip != nullptr) {
            sip->Done(5);
            for (int i = 0; i < 50 && LbRunPendingWorkMessages() > 0; ++i) {}
            LbUnregisterInterfaces(*sip->GetRegisterListHead());
            sip->Unreference();
        }
        CQspSettingsStore::SetInstance(nullptr);
        (void)std::system((std::string("rm -rf '") + m_dir + "'").c_str());
    }

    FloodedSIPProtocol* sip = nullptr;
    CountingUI ui;
    bool ok = false;

private:
    char m_dir[32] = "/tmp/vantro-bench-XXXXXX";
    CQspSettingsStore m_store;
    IdleAudioManager m_audio;
};

void BM_SipOptionsFlood(benchmark::State& state) {
    const int top = static_cast<int>(state.range(0));  // the last rung: OPTIONS in one burst
    const TFloodShape& shape = kFloodShapes[std::clamp<int64_t>(state.range(1), 0, std::size(kFloodShapes) - 1)];
    state.SetLabel(shape.name);
    BenchModule module;
    if (!module.ok) {
        state.SkipWithError("no temporary folder");
        return;
    }
    FloodedSIPProtocol* sip = module.sip;
    double heapStart = 0, heapPeak = 0, heapAfter = 0, rssStart = 0, rssPeak = 0, rssAfter = 0;
    size_t kept = 0, records = 0, recordBytes = 0, requestBytes = 0;
    for (auto _ : state) {
        malloc_trim(0);
        heapStart = HeapMegabytes();
        rssStart = RssMegabytes();
        int n = 0;
        // A rising ladder: bursts of 1,000, 2,000, ... up to the top, a second of the clock each.
        for (int rung = 1000; rung <= top; rung += 1000) {
            for (int i = 0; i < rung; ++i) {
                const std::string text = Options(n++, shape);
                requestBytes = text.size();
                sip->Feed(text);
            }
            heapPeak = std::max(heapPeak, HeapMegabytes());
            rssPeak = std::max(rssPeak, RssMegabytes());
            records = std::max(records, sip->AnsweredRequests().Count());
            recordBytes = std::max(recordBytes, sip->AnsweredRequests().Bytes());
            sip->Run(1000);
        }
        kept = sip->Calls().size();
        sip->Run(50000);  // past every answer's time
        heapAfter = HeapMegabytes();
        rssAfter = RssMegabytes();
        if (!sip->Calls().empty() || sip->PeerSourceCount() != 0) state.SkipWithError("dialogs left after the flood");
    }
    state.counters["heap_start_MB"] = heapStart;
    state.counters["heap_peak_MB"] = heapPeak;
    state.counters["heap_after_MB"] = heapAfter;
    state.counters["rss_start_MB"] = rssStart;
    state.counters["rss_peak_MB"] = rssPeak;
    state.counters["rss_after_MB"] = rssAfter;
    state.counters["calls_at_top"] = static_cast<double>(kept);
    state.counters["request_KB"] = static_cast<double>(requestBytes) / 1024.0;
    state.counters["kept_peak"] = static_cast<double>(records);
    state.counters["kept_bound"] = static_cast<double>(CQspAnsweredRequests::kMaxRecords);
    state.counters["kept_bytes_peak_MB"] = static_cast<double>(recordBytes) / (1024.0 * 1024.0);
    state.counters["kept_bytes_bound_MB"] = static_cast<double>(CQspAnsweredRequests::kMaxBytes) / (1024.0 * 1024.0);
}

void BM_SipMalformedFloodLog(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    BenchModule module;
    if (!module.ok) {
        state.SkipWithError("no temporary folder");
        return;
    }
    FloodedSIPProtocol* sip = module.sip;
    // The log's lines go to standard error: into a file, to be counted.
    char path[] = "/tmp/vantro-bench-log-XXXXXX";
    const int file = mkstemp(path);
    if (file < 0) {
        state.SkipWithError("no temporary file");
        return;
    }
    std::fflush(stderr);
    const int saved = dup(2);
    dup2(file, 2);
    const std::string padding(1000, 'x');
    size_t fed = 0;
    for (auto _ : state) {
        for (int i = 0; i < count; ++i) {
            const std::string n = std::to_string(i);
            std::string text =
                i % 2 == 0
                    ? "OPTIONS sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5099;branch=z9hG4bK-m" + n +
                          "\r\nFrom: <sip:x@127.0.0.1>;tag=m" + n + "\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: m" + n +
                          "\r\nCSeq: 1 OPTIONS\r\nSubject: " + padding + "\r\nContent-Length: 9\r\n\r\n"
                    : "\x16\x03\x01" + padding + n;
            sip->Feed(text);
            fed += text.size();
        }
    }
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    const off_t logged = lseek(file, 0, SEEK_END);
    close(file);
    unlink(path);
    state.counters["fed_MB"] = static_cast<double>(fed) / (1024.0 * 1024.0);
    state.counters["log_KB"] = static_cast<double>(logged) / 1024.0;
    state.counters["sip_log_KB"] = static_cast<double>(module.ui.diagnosticBytes) / 1024.0;
}

void BM_SipReInvites(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    BenchModule module;
    if (!module.ok) {
        state.SkipWithError("no temporary folder");
        return;
    }
    FloodedSIPProtocol* sip = module.sip;
    // The call: rung on line 1, its media ready, answered by selecting it.
    sip->Feed(Invite(1, ""));
    sip->NotifyRTPReady(1, 40010, 40012);
    sip->Run(250);
    sip->RequestLineSelect(1);
    for (int i = 0; i < 50 && LbRunPendingWorkMessages() > 0; ++i) {}
    sip->Run(1000);
    const std::string& ok = sip->lastSent;
    const size_t tagAt = ok.find(";tag=", ok.find("\r\nTo:"));
    if (ok.rfind("SIP/2.0 200", 0) != 0 || tagAt == std::string::npos) {
        state.SkipWithError(("the call was not answered: " + ok.substr(0, ok.find("\r"))).c_str());
        return;
    }
    const std::string tag = ok.substr(tagAt + 5, ok.find_first_of(";\r", tagAt + 5) - tagAt - 5);
    sip->Feed(Ack(1, tag));
    double heapBefore = 0, heapPeak = 0, heapAfter = 0, rssBefore = 0, rssPeak = 0, rssAfter = 0;
    size_t transactions = 0, transactionsPeak = 0;
    int cseq = 2;
    for (auto _ : state) {
        malloc_trim(0);
        heapBefore = HeapMegabytes();
        rssBefore = RssMegabytes();
        for (int i = 0; i < count; ++i, ++cseq) {
            sip->Feed(Invite(cseq, tag));
            sip->Feed(Ack(cseq, tag));
            // A burst: 100 re-INVITEs to a tick, 3,000 in under 8 s.
            if (i % 100 == 99) {
                sip->Run(250);
                heapPeak = std::max(heapPeak, HeapMegabytes());
                rssPeak = std::max(rssPeak, RssMegabytes());
                const auto it = sip->Calls().find("reinvites@127.0.0.1");
                if (it != sip->Calls().end())
                    transactionsPeak = std::max(transactionsPeak, it->second->TransactionCount());
            }
        }
        sip->Run(40000);
        malloc_trim(0);
        heapAfter = HeapMegabytes();
        rssAfter = RssMegabytes();
        const auto it = sip->Calls().find("reinvites@127.0.0.1");
        transactions = it != sip->Calls().end() ? it->second->TransactionCount() : 0;
    }
    state.counters["heap_peak_KB_per_reinvite"] = (heapPeak - heapBefore) * 1024.0 / count;
    state.counters["heap_after_KB_per_reinvite"] = (heapAfter - heapBefore) * 1024.0 / count;
    state.counters["rss_peak_growth_MB"] = rssPeak - rssBefore;
    state.counters["rss_after_growth_MB"] = rssAfter - rssBefore;
    state.counters["transactions_peak"] = static_cast<double>(transactionsPeak);
    state.counters["transactions_kept"] = static_cast<double>(transactions);
}

struct TRequireShape {
    const char* name;
    std::string lines;
};

const TRequireShape& RequireShape(int64_t index) {
    static const TRequireShape shapes[] = {
        {"none", ""},
        {"few_tags", "Require: x-a, 100rel\r\nRequire: timer\r\n"},
        {"distinct_64K", RequireLines(64000, [](int i) { return "t" + std::to_string(i); })},
        {"distinct_41K", RequireLines(41000, [](int i) { return "x-" + std::to_string(i); })},
        {"one_tag_64K", RequireLines(64000, [](int) { return std::string("x-a"); })},
        {"long_tags_60K",
         RequireLines(60000, [](int i) { return std::string(3900, static_cast<char>('a' + i % 26)); })},
    };
    return shapes[std::clamp<int64_t>(index, 0, std::size(shapes) - 1)];
}

void BM_SipRequireShapes(benchmark::State& state) {
    const TRequireShape& shape = RequireShape(state.range(0));
    state.SetLabel(shape.name);
    BenchModule module;
    if (!module.ok) {
        state.SkipWithError("no temporary folder");
        return;
    }
    FloodedSIPProtocol* sip = module.sip;
    int n = 0;
    size_t requestBytes = 0, answerBytes = 0;
    for (auto _ : state) {
        std::string text = Options(n++);
        text.insert(text.find("Content-Length:"), shape.lines);
        requestBytes = text.size();
        sip->Feed(text);
        answerBytes = sip->lastSent.size();
    }
    state.counters["request_B"] = static_cast<double>(requestBytes);
    state.counters["answer_B"] = static_cast<double>(answerBytes);
    if (answerBytes == 0) state.SkipWithError("no answer");
}

}  // namespace

BENCHMARK(BM_SipRequireShapes)->DenseRange(0, 5)->Iterations(200)->Unit(benchmark::kMillisecond);
// 36,000 ordinary OPTIONS; 10,000 of each large shape (the last burst alone 4,000 in a second).
BENCHMARK(BM_SipOptionsFlood)
    ->Args({8000, 0})
    ->Args({4000, 1})
    ->Args({4000, 2})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SipMalformedFloodLog)->Arg(200000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SipReInvites)->Arg(3000)->Iterations(1)->Unit(benchmark::kMillisecond);
