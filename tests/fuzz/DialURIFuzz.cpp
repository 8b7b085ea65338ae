// fuzz-sources: SIPClient/ui/dial SIPClient/sip/transport SIPClient/sip/message SIPClient/app/text SIPClient/app SIPClient/app/settings SIPClient/app/program SIPClient/app/account SIPClient/app/account/record SIPClient/app/http SIPClient/app/logging Lb/LbUtils Lb/LbNet Lb/LbCodec platform
// fuzz-max-len: 2048
// libFuzzer target for the making of a call's URI from a dial string, which may come from a
// later start of the program: any text, strip characters and dial-prefix rules give either a
// refusal that leaves the text alone, or a "sip:" URI with nothing in it that could break a
// request line or header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "SIPClient/app/account/CQspProxyInfo.h"
#include "SIPClient/ui/dial/QspDialURI.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    // The rest is "strip characters \n dial prefixes \n text", each NUL-free.
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    for (char& c : rest)
        if (c == '\0') c = ' ';
    const size_t a = rest.find('\n');
    const size_t b = a == std::string::npos ? std::string::npos : rest.find('\n', a + 1);
    if (b == std::string::npos) return 0;
    const std::string strip = rest.substr(0, a), prefixes = rest.substr(a + 1, b - a - 1), text = rest.substr(b + 1);

    TQspDialOptions options;
    options.allowDialURI = (flags & 1) != 0;
    options.stripCharacters = strip.c_str();
    auto load = [&](int32_t id, CQspProxyInfo& record) {
        if (id > (flags >> 4)) return true;
        record.SetUsername(CLbString("alice"));
        record.SetDisplayName(CLbString("Alice"));
        record.SetDomain(CLbString((flags & 4) != 0 ? "" : "example.com"));
        record.SetDialPrefixes(CLbString(prefixes.c_str()));
        record.m_bDirectDialIP = (flags & 2) != 0 ? 1 : 0;
        record.m_bProxyServerEnabled = (flags & 8) != 0 && id == 0 ? 0 : 1;
        return true;
    };
    CLbString dialled(text.c_str());
    int32_t account = -5;
    const int32_t preferred = (flags & 0x40) != 0 ? (flags >> 4) % 12 - 1 : -1;
    if (!QspMakeDialURI(dialled, &account, preferred, options, load)) {
        if (dialled != text.c_str() || account != 0) std::abort();
        return 0;
    }
    const std::string uri = dialled.GetUTF8();
    if (uri.compare(0, 4, "sip:") != 0 || uri.size() <= 4 || account < 0 || account > 9) std::abort();
    for (char c : uri) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || c == '<' || c == '>' || c == '"') std::abort();
    }
    return 0;
}
