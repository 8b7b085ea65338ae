// SIP message parse and write, ours beside sofia-sip and libosip2 on the same four messages:
// an INVITE with SDP, its 200 with SDP, a REGISTER with Authorization, and a 3.8 kB answer that
// came back through 17 proxies (18 Vias, 17 Record-Routes). One message per iteration; the
// "allocs" counter is heap allocations per message (malloc, calloc, realloc, new).
//
// What each side does per message, as on its receive path:
// - ours: a heap CQspSIPMessage built from the datagram, as the protocol does on arrival (start
//   line, every header the model holds read into its fields: URIs, name-addr entries, Vias,
//   CSeq, challenges; other headers skipped; the body copied), then destroyed.
// - sofia-sip: msg_make with the default SIP class (the datagram copied into the message's
//   buffer, every header split and decoded into its structure, unknown ones kept as text, the
//   body kept as the payload), then msg_destroy.
// - libosip2: osip_message_init, osip_message_parse (every header split; the ones it knows,
//   Via, From, To, Contact, Record-Route, Route, CSeq, Call-ID, Authorization and the like,
//   decoded into structures, the others kept as name and value; the body copied), then
//   osip_message_free.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "SIPClient/sip/message/CQspSIPMessage.h"

#ifdef VANTRO_HAVE_SOFIA
// Its headers have unused parameters in inline functions.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <sofia-sip/msg.h>
#include <sofia-sip/sip.h>
#include <sofia-sip/sip_header.h>
#pragma GCC diagnostic pop
#endif
#ifdef VANTRO_HAVE_OSIP
#include <osipparser2/osip_parser.h>
#endif

// Allocation count for the whole program, read around a run of one benchmark. Interposed on
// glibc's own entry points, so the peers' mallocs count as well as our news.
namespace {
std::atomic<uint64_t> g_allocations{0};
}
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* malloc(size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
}

namespace {

std::string WithBody(const std::string& head, const std::string& body) {
    return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

const std::string kOfferSdp =
    "v=0\r\n"
    "o=alice 2890844526 2890844526 IN IP4 192.0.2.101\r\n"
    "s=-\r\n"
    "c=IN IP4 192.0.2.101\r\n"
    "t=0 0\r\n"
    "m=audio 49172 RTP/AVP 0 8 3 18 101\r\n"
    "a=rtpmap:0 PCMU/8000\r\n"
    "a=rtpmap:8 PCMA/8000\r\n"
    "a=rtpmap:3 GSM/8000\r\n"
    "a=rtpmap:18 G729/8000\r\n"
    "a=rtpmap:101 telephone-event/8000\r\n"
    "a=fmtp:101 0-15\r\n"
    "a=sendrecv\r\n";

const std::string kAnswerSdp =
    "v=0\r\n"
    "o=bob 2808844564 2808844564 IN IP4 192.0.2.4\r\n"
    "s=-\r\n"
    "c=IN IP4 192.0.2.4\r\n"
    "t=0 0\r\n"
    "m=audio 3456 RTP/AVP 0 101\r\n"
    "a=rtpmap:0 PCMU/8000\r\n"
    "a=rtpmap:101 telephone-event/8000\r\n"
    "a=fmtp:101 0-15\r\n"
    "a=ptime:20\r\n"
    "a=sendrecv\r\n";

const std::string kInvite = WithBody(
    "INVITE sip:bob@biloxi.example.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP pc33.atlanta.example.com:5060;branch=z9hG4bK776asdhds;rport\r\n"
    "Max-Forwards: 70\r\n"
    "To: Bob <sip:bob@biloxi.example.com>\r\n"
    "From: \"Alice\" <sip:alice@atlanta.example.com>;tag=1928301774\r\n"
    "Call-ID: a84b4c76e66710@pc33.atlanta.example.com\r\n"
    "CSeq: 314159 INVITE\r\n"
    "Contact: <sip:alice@192.0.2.101:5060>\r\n"
    "Allow: INVITE, ACK, CANCEL, OPTIONS, BYE, REFER, NOTIFY, MESSAGE, SUBSCRIBE, INFO\r\n"
    "Supported: replaces, timer\r\n"
    "User-Agent: Example Phone 1.0\r\n"
    "Content-Type: application/sdp\r\n",
    kOfferSdp);

const std::string k200 = WithBody(
    "SIP/2.0 200 OK\r\n"
    "Via: SIP/2.0/UDP pc33.atlanta.example.com:5060;branch=z9hG4bK776asdhds;rport=5060;received=192.0.2.101\r\n"
    "To: Bob <sip:bob@biloxi.example.com>;tag=a6c85cf\r\n"
    "From: \"Alice\" <sip:alice@atlanta.example.com>;tag=1928301774\r\n"
    "Call-ID: a84b4c76e66710@pc33.atlanta.example.com\r\n"
    "CSeq: 314159 INVITE\r\n"
    "Contact: <sip:bob@192.0.2.4>\r\n"
    "Allow: INVITE, ACK, CANCEL, OPTIONS, BYE, REFER, NOTIFY\r\n"
    "Server: Example Phone 2.0\r\n"
    "Content-Type: application/sdp\r\n",
    kAnswerSdp);

const std::string kRegister = WithBody(
    "REGISTER sip:registrar.biloxi.example.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.0.2.4:5060;branch=z9hG4bKnashds7;rport\r\n"
    "Max-Forwards: 70\r\n"
    "To: Bob <sip:bob@biloxi.example.com>\r\n"
    "From: Bob <sip:bob@biloxi.example.com>;tag=a73kszlfl\r\n"
    "Call-ID: 1j9FpLxk3uxtm8tn@192.0.2.4\r\n"
    "CSeq: 2 REGISTER\r\n"
    "Contact: <sip:bob@192.0.2.4:5060>;expires=3600\r\n"
    "Authorization: Digest username=\"bob\", realm=\"biloxi.example.com\", "
    "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"sip:registrar.biloxi.example.com\", "
    "response=\"245f23415f11432b3434341c022c1ef5\", algorithm=MD5, "
    "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", qop=auth, nc=00000001, cnonce=\"0a4f113b\"\r\n"
    "Allow: INVITE, ACK, CANCEL, OPTIONS, BYE, REFER, NOTIFY, MESSAGE, SUBSCRIBE, INFO\r\n"
    "User-Agent: Example Phone 2.0\r\n",
    "");

// An answer to an INVITE that crossed 17 proxies, each adding its Via and Record-Route.
std::string MakeLongAnswer() {
    std::string head = "SIP/2.0 200 OK\r\n";
    for (int hop = 17; hop >= 1; --hop) {
        std::string n = std::to_string(hop);
        head += "Via: SIP/2.0/UDP proxy" + n + ".carrier.example.net:5060;branch=z9hG4bK" + n +
                "f3a77c.1;received=198.51.100." + n + "\r\n";
    }
    head +=
        "Via: SIP/2.0/UDP pc33.atlanta.example.com:5060;branch=z9hG4bK776asdhds;rport=5060;received=192.0.2.101\r\n";
    for (int hop = 1; hop <= 17; ++hop) {
        std::string n = std::to_string(hop);
        head +=
            "Record-Route: <sip:proxy" + n + ".carrier.example.net:5060;lr;ftag=1928301774;did=6a1." + n + "b2>\r\n";
    }
    head +=
        "To: Bob <sip:bob@biloxi.example.com>;tag=a6c85cf\r\n"
        "From: \"Alice\" <sip:alice@atlanta.example.com>;tag=1928301774\r\n"
        "Call-ID: a84b4c76e66710@pc33.atlanta.example.com\r\n"
        "CSeq: 314159 INVITE\r\n"
        "Contact: <sip:bob@192.0.2.4>\r\n"
        "Allow: INVITE, ACK, CANCEL, OPTIONS, BYE, REFER, NOTIFY\r\n"
        "Server: Example Phone 2.0\r\n"
        "Content-Type: application/sdp\r\n";
    return WithBody(head, kAnswerSdp);
}
const std::string kLong = MakeLongAnswer();

// Runs one parse per iteration; parse returns an error text or null.
template <class F>
void Measure(benchmark::State& state, const std::string& text, F parse) {
    // A first parse outside the timing: a message a side refuses is no measurement.
    if (const char* error = parse(text)) {
        state.SkipWithError(error);
        return;
    }
    uint64_t before = g_allocations.load(std::memory_order_relaxed);
    for (auto _ : state) benchmark::DoNotOptimize(parse(text));
    uint64_t allocations = g_allocations.load(std::memory_order_relaxed) - before;
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
    state.counters["allocs"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
    state.counters["bytes"] = static_cast<double>(text.size());
}

const char* ParseOurs(const std::string& text) {
    auto m = std::make_unique<CQspSIPMessage>(text.data(), static_cast<uint32_t>(text.size()));
    if (m->IsInvalid()) return m->GetInvalidReason();
    benchmark::DoNotOptimize(m->m_nCSeq);
    return nullptr;
}

#ifdef VANTRO_HAVE_SOFIA
const char* ParseSofia(const std::string& text) {
    msg_t* msg = msg_make(sip_default_mclass(), 0, text.data(), static_cast<ssize_t>(text.size()));
    if (msg == nullptr) return "sofia-sip refused the message";
    sip_t const* sip = sip_object(msg);
    const char* error = sip == nullptr || sip->sip_cseq == nullptr || sip->sip_via == nullptr || msg_has_error(msg)
                            ? "sofia-sip did not read the message whole"
                            : nullptr;
    if (sip != nullptr) benchmark::DoNotOptimize(sip->sip_cseq);
    msg_destroy(msg);
    return error;
}
#endif

#ifdef VANTRO_HAVE_OSIP
const char* ParseOsip(const std::string& text) {
    static const int kInit = parser_init();
    (void)kInit;
    osip_message_t* sip = nullptr;
    if (osip_message_init(&sip) != 0) return "libosip2 could not make a message";
    int rc = osip_message_parse(sip, text.data(), text.size());
    const char* error = rc != 0 || sip->cseq == nullptr ? "libosip2 refused the message" : nullptr;
    benchmark::DoNotOptimize(sip->cseq);
    osip_message_free(sip);
    return error;
}
#endif

void Write(benchmark::State& state, const std::string& text) {
    CQspSIPMessage m(text.data(), static_cast<uint32_t>(text.size()));
    for (auto _ : state) {
        char* buffer = nullptr;
        uint32_t length = 0;
        if (!m.Write(&buffer, &length)) state.SkipWithError("write failed");
        benchmark::DoNotOptimize(buffer);
        QspFreeSIPMessageText(buffer);
    }
    state.SetItemsProcessed(state.iterations());
}

// Registered message by message, each side next to the others, so a change in the machine's
// load during the run shifts the sides of one message alike. On a busy machine run with
// --benchmark_repetitions=N --benchmark_enable_random_interleaving=true and compare medians.
#define VANTRO_PARSE_BENCH(Side, Message, Parser)                                           \
    void BM_##Side##Parse##Message(benchmark::State& s) { Measure(s, k##Message, Parser); } \
    BENCHMARK(BM_##Side##Parse##Message)

#ifdef VANTRO_HAVE_SOFIA
#define VANTRO_PARSE_SOFIA(Message) VANTRO_PARSE_BENCH(Sofia, Message, ParseSofia)
#else
#define VANTRO_PARSE_SOFIA(Message) static_assert(true)
#endif
#ifdef VANTRO_HAVE_OSIP
#define VANTRO_PARSE_OSIP(Message) VANTRO_PARSE_BENCH(Osip, Message, ParseOsip)
#else
#define VANTRO_PARSE_OSIP(Message) static_assert(true)
#endif
#define VANTRO_PARSE_ALL(Message)                \
    VANTRO_PARSE_BENCH(Sip, Message, ParseOurs); \
    VANTRO_PARSE_SOFIA(Message);                 \
    VANTRO_PARSE_OSIP(Message)

VANTRO_PARSE_ALL(Invite);
VANTRO_PARSE_ALL(200);
VANTRO_PARSE_ALL(Register);
VANTRO_PARSE_ALL(Long);

void BM_SipWriteInvite(benchmark::State& state) { Write(state, kInvite); }
void BM_SipWrite200(benchmark::State& state) { Write(state, k200); }
BENCHMARK(BM_SipWriteInvite);
BENCHMARK(BM_SipWrite200);

}  // namespace
