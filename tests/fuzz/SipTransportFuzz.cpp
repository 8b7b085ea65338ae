// fuzz-sources: SIPClient/sip/transport SIPClient/sip/message SIPClient/app/text SIPClient/app SIPClient/app/settings SIPClient/app/program SIPClient/app/account SIPClient/app/account/record SIPClient/app/http SIPClient/app/logging Lb/LbUtils Lb/LbNet Lb/LbCodec platform
// fuzz-max-len: 8192
// fuzz-libs: -lcurl
// libFuzzer target for what the SIP transport does with a received datagram before dispatch:
// parse, stamp the top Via, choose the account, work out the response destination, and mask
// the log text. Any crash, leak, read past the datagram or undefined behaviour is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "SIPClient/sip/transport/CQspRegistrationRecords.h"
#include "SIPClient/sip/transport/QspSIPTransportRules.h"

namespace {

class NoResolver : public IQspSIPResolver {
public:
    void ResolveSRV(const char*, const char*, const CLbIpAddressList&, CLbIpAddressList*) override {}
    bool ResolveHost(CLbIpAddress*, uint16_t) override { return false; }
};

CQspRegistrationRecords& Records() {
    static CQspRegistrationRecords records = [] {
        CQspRegistrationRecords r;
        CQspProxyInfo a;
        a.SetDisplayName("A");
        a.SetUsername("alice,al");
        a.SetAuthorizationUsername("auth");
        a.SetProxyServer("127.0.0.1:5070");  // a dotted address: no name look-up
        r.Put(std::make_unique<TQspRegistrationInfo>(0, a, 0));
        CQspProxyInfo d;
        d.SetDisplayName("D");
        d.m_bDirectDialIP = 1;
        r.Put(std::make_unique<TQspRegistrationInfo>(1, d, 0));
        return r;
    }();
    return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy
    const uint32_t length = static_cast<uint32_t>(size);
    (void)QspMaskSecretsForLog(text.c_str(), length, {CLbString("pw")});
    CQspSIPMessage message(text.c_str(), length);
    if (message.IsInvalid()) return 0;
    const CLbIpAddress source(0x7F000001, 5062);
    QspStampReceivedOnTopVia(&message, source);
    NoResolver resolver;
    (void)QspResponseDestinationFromVia(message, resolver);
    if (message.m_bRequest) {
        bool byName = false;
        (void)Records().FindProxyIDForRequest(source, message.To().URL(), message.m_requestURI, &byName);
    }
    std::string written;
    message.AppendText(&written);
    (void)QspMaskSecretsForLog(written.data(), static_cast<uint32_t>(written.size()), {});
    return 0;
}
