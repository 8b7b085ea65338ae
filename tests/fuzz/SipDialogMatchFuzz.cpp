// fuzz-sources: SIPClient/sip/dialog SIPClient/sip/transaction SIPClient/sip/auth SIPClient/sip/message SIPClient/app/text Lb/LbUtils Lb/LbNet platform
// fuzz-max-len: 8192
// libFuzzer target for dialog matching: the input is split at NUL bytes into datagrams, each
// parsed and handed to one dialog that has an INVITE of its own out and a call coming in,
// with the module's orders and timer steps between them. Nothing may crash, and the dialog's transaction list and
// queue must stay bounded by the messages fed in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "SIPClient/sip/dialog/CQspSIPCall.h"

namespace {

class CFuzzHost : public IQspSIPCallHost {
public:
    TQspSIPTimings timings;
    uint32_t n = 0;
    CQspDigestNonceCounter counter;
    const TQspSIPTimings& Timings() const override { return timings; }
    GUID NewGuid() override {
        GUID g{};
        g.Data1 = ++n;
        return g;
    }
    uint32_t Random() override { return ++n; }
    void Send(const CQspSIPMessage& m, const CLbIpAddress&) override {
        std::string text;
        m.AppendText(&text);
    }
    void OnRequestUpdate(CQspSIPCall&, CQspSIPRequest&, const TCallInfo&) override {}
    CQspSIPURL LocalVia(int32_t) const override { return CQspSIPURL(CLbString("sip:127.0.0.1:5070")); }
    CQspDigestNonceCounter* NonceCounter(int32_t) override { return &counter; }
    bool GetLogin(int32_t, CLbString* u, CLbString* p) const override {
        *u = "u";
        *p = "p";
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CFuzzHost host;
    CQspSIPCall call(&host, 0, "abc");
    CLbIpAddress peer(0x7f000001u, 5060);
    call.m_destinations.push_back(peer);
    call.m_local.SetURL(CQspSIPURL(CLbString("sip:me@127.0.0.1")));
    TCallInfo invite;
    invite.nKind = TCallInfo::eInvite;
    invite.urls[4] = CQspSIPURL(CLbString("sip:peer@127.0.0.1"));
    call.NewRequest(invite);

    uint64_t now = 1000;
    size_t messages = 0, start = 0;
    for (size_t i = 0; i <= size; ++i) {
        if (i < size && data[i] != 0) continue;
        if (i > start) {
            CQspSIPMessage m(reinterpret_cast<const char*>(data + start), static_cast<uint32_t>(i - start));
            call.OnMessage(m, peer, now);
            ++messages;
            // The module's orders between messages: answers to what came in, requests inside
            // the dialog, and the hang-up (CANCEL or BYE), so every path meets hostile input.
            static const int32_t kOrders[] = {TCallInfo::eNone,   TCallInfo::eAnswer200, TCallInfo::eNotify,
                                              TCallInfo::eRefer,  TCallInfo::eHold,      TCallInfo::eAnswer302,
                                              TCallInfo::eHangUp, TCallInfo::eMessage};
            TCallInfo order;
            order.nKind = kOrders[messages % (sizeof kOrders / sizeof kOrders[0])];
            order.urls[1] = CQspSIPURL(CLbString("sip:carol@127.0.0.1"));
            order.strEvent = "refer";
            order.strSubscriptionState = "active";
            order.strBody = "SIP/2.0 100 Trying\r\n\r\n";
            call.NewRequest(order);
            for (int k = 0; k < 8; ++k, now += 2500) call.Step(now, true);
        }
        start = i + 1;
    }
    // Each message and each order can start at most a transaction and a retry.
    if (call.TransactionCount() > 4 * messages + 4 || call.m_pending.size() > messages + 2) abort();
    return 0;
}
