// The media source rule's verdict on one arriving packet: the followed peer's, a stranger's
// from a port it used before, a stranger's from a new port each time (a flood from 200 ports
// of one address, and from 200 addresses), and the peer's amid such a flood. A stranger's
// packet may cost no more than the peer's: the rule keys its records by endpoint.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "SIPClient/media/rtp/CQspMediaSourceRule.h"

namespace {

using TRule = CQspMediaSourceRule;

constexpr TRule::TEndpoint kSdp{0xC6336401, 4000};
constexpr uint32_t kStrangerHost = 0xCB00710A;

// A call answered, its peer followed and heard from its SDP's own port.
struct TCall {
    TRule rule;
    uint64_t now = 1000;
    uint16_t peerSeq = 1;
    TCall() {
        rule.SetPeerMedia({kSdp});
        for (int i = 0; i < 20; ++i) Peer();
    }
    TRule::EVerdict Peer() {
        now += 20;
        return rule.Judge({kSdp, true, 0x1111, peerSeq++, now, static_cast<uint32_t>(now * 8), true});
    }
};

void BM_MediaSourcePeerPacket(benchmark::State& state) {
    TCall call;
    for (auto _ : state) benchmark::DoNotOptimize(call.Peer());
}

void BM_MediaSourceStrangerKnownPort(benchmark::State& state) {
    TCall call;
    uint16_t seq = 1;
    for (auto _ : state) {
        ++call.now;
        benchmark::DoNotOptimize(call.rule.Judge(
            {{kStrangerHost, 7000}, true, 0x2222, seq++, call.now, static_cast<uint32_t>(call.now * 8), true}));
    }
}

// A stranger's packets, each from the next of `ports` ports of `hosts` addresses in turn, to a
// call whose SDP names an inner address (every address may be the peer's: each packet is kept).
void Flood(benchmark::State& state, uint32_t hosts, uint16_t ports) {
    TCall call;
    TRule::TPeerMedia inner;
    inner.sdp = {0xC0A8010A, 4000};
    inner.anyAddress = true;
    call.rule.SetPeerMedia(inner);
    uint32_t n = 0;
    for (auto _ : state) {
        const TRule::TEndpoint from{kStrangerHost + n % hosts, static_cast<uint16_t>(20000 + n / hosts % ports)};
        ++n;
        benchmark::DoNotOptimize(call.rule.Judge({from, true, 0x3333, static_cast<uint16_t>(n), call.now, 0, true}));
        if (n % 64 == 0) ++call.now;
    }
}

void BM_MediaSourceFlood200PortsOneAddress(benchmark::State& state) { Flood(state, 1, 200); }
void BM_MediaSourceFlood200Addresses(benchmark::State& state) { Flood(state, 200, 4); }

// A flood from 200 new ports of an address the SDP's inner address lets be the peer's (every
// packet kept and judged), the peer's packet after each 200 of it: per packet of either.
void BM_MediaSourcePeerAmidFloodInnerSdp(benchmark::State& state) {
    TRule rule;
    TRule::TPeerMedia peer;
    peer.sdp = {0xC0A8010A, 4000};
    peer.anyAddress = true;
    rule.SetPeerMedia(peer);
    uint64_t now = 1000;
    uint16_t peerSeq = 1;
    const TRule::TEndpoint nat{0xC6336401, 50000};
    for (int i = 0; i < 20; ++i, now += 20)
        rule.Judge({nat, true, 0x1111, peerSeq++, now, static_cast<uint32_t>(now * 8), true});
    uint32_t n = 0;
    for (auto _ : state) {
        for (int i = 0; i < 200; ++i, ++n)
            benchmark::DoNotOptimize(rule.Judge({{kStrangerHost, static_cast<uint16_t>(20000 + n % 200)},
                                                 true,
                                                 0x3333,
                                                 static_cast<uint16_t>(n),
                                                 now,
                                                 0,
                                                 true}));
        now += 20;
        benchmark::DoNotOptimize(rule.Judge({nat, true, 0x1111, peerSeq++, now, static_cast<uint32_t>(now * 8), true}));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 201);
}

// The same flood to a call whose SDP is public: an address no SDP names is dropped at once.
void BM_MediaSourcePeerAmidFloodPublicSdp(benchmark::State& state) {
    TCall call;
    uint32_t n = 0;
    for (auto _ : state) {
        for (int i = 0; i < 200; ++i, ++n)
            benchmark::DoNotOptimize(call.rule.Judge({{kStrangerHost, static_cast<uint16_t>(20000 + n % 200)},
                                                      true,
                                                      0x3333,
                                                      static_cast<uint16_t>(n),
                                                      call.now,
                                                      0,
                                                      true}));
        benchmark::DoNotOptimize(call.Peer());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 201);
}

BENCHMARK(BM_MediaSourcePeerPacket);
BENCHMARK(BM_MediaSourceStrangerKnownPort);
BENCHMARK(BM_MediaSourceFlood200PortsOneAddress);
BENCHMARK(BM_MediaSourceFlood200Addresses);
BENCHMARK(BM_MediaSourcePeerAmidFloodInnerSdp);
BENCHMARK(BM_MediaSourcePeerAmidFloodPublicSdp);

}  // namespace
