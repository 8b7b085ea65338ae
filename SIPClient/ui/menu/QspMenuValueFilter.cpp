#include "SIPClient/ui/menu/QspMenuValueFilter.h"

#include "SIPClient/app/account/CQspProxyInfo.h"
#include "SIPClient/sip/message/CQspSIPURL.h"

namespace {

bool IsKind(const CLbString& kind, const char* name) { return kind.Compare(name, true) == 0; }

// A host (with a port where allowed) cleaned of blanks. A text that is no host is refused
// rather than replaced: the item then keeps the value it had, which is the previous text.
bool FilterHost(CLbString& text, bool portsAllowed) {
    if (text.IsEmpty()) {
        return true;
    }
    bool rejected = false;
    CLbString cleaned = QspValidateHostAndPort(text, CLbString(), portsAllowed, &rejected);
    if (rejected) {
        return false;
    }
    text = cleaned;
    return true;
}

bool FilterSIPAddress(CLbString& text) {
    if (text.IsEmpty()) {
        return true;
    }
    CLbString address = text;
    address.Trim(" \n\t");
    if (address.Left(4).Compare("sip:", true) != 0) {
        address = CLbString("sip:") + address;
    }
    CQspSIPURL url(address);
    if (url.IsEmpty()) {
        return false;
    }
    text = address;
    return true;
}

}  // namespace

bool QspMenuFilterValue(CLbString& text, const CLbString& kind) {
    if (IsKind(kind, "phonebook_name")) {
        return !text.IsEmpty();
    }
    if (IsKind(kind, "host")) {
        return FilterHost(text, false);
    }
    if (IsKind(kind, "hostport") || IsKind(kind, "proxy_server") || IsKind(kind, "proxy_outbound_sip_proxy")) {
        return FilterHost(text, true);
    }
    if (IsKind(kind, "proxy_voicemailserver") || IsKind(kind, "proxy_forwardto")) {
        return FilterSIPAddress(text);
    }
    return true;
}
