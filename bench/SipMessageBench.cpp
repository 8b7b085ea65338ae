// Parse and write of a typical INVITE with SDP and of its 200 OK, one message per iteration.
#include <benchmark/benchmark.h>

#include <string>

#include "SIPClient/sip/message/CQspSIPMessage.h"

namespace {

const std::string kSdp =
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

const std::string kInvite =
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
    "Content-Type: application/sdp\r\n"
    "Content-Length: " + std::to_string(kSdp.size()) + "\r\n"
    "\r\n" + kSdp;

const std::string k200 =
    "SIP/2.0 200 OK\r\n"
    "Via: SIP/2.0/UDP pc33.atlanta.example.com:5060;branch=z9hG4bK776asdhds;rport=5060;received=192.0.2.101\r\n"
    "To: Bob <sip:bob@biloxi.example.com>;tag=a6c85cf\r\n"
    "From: \"Alice\" <sip:alice@atlanta.example.com>;tag=1928301774\r\n"
    "Call-ID: a84b4c76e66710@pc33.atlanta.example.com\r\n"
    "CSeq: 314159 INVITE\r\n"
    "Contact: <sip:bob@192.0.2.4>\r\n"
    "Content-Length: 0\r\n"
    "\r\n";

void Parse(benchmark::State& state, const std::string& text)
{
    for (auto _ : state) {
        CQspSIPMessage m(text.data(), static_cast<uint32_t>(text.size()));
        if (m.IsInvalid()) state.SkipWithError(m.GetInvalidReason());
        benchmark::DoNotOptimize(m.m_nCSeq);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void Write(benchmark::State& state, const std::string& text)
{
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

void BM_ParseInvite(benchmark::State& state) { Parse(state, kInvite); }
void BM_WriteInvite(benchmark::State& state) { Write(state, kInvite); }
void BM_Parse200(benchmark::State& state) { Parse(state, k200); }
void BM_Write200(benchmark::State& state) { Write(state, k200); }

}  // namespace

BENCHMARK(BM_ParseInvite);
BENCHMARK(BM_WriteInvite);
BENCHMARK(BM_Parse200);
BENCHMARK(BM_Write200);
