#pragma once
// Where a request may be redirected, judged on libcurl's own reading of the next address (what
// CURLINFO_REDIRECT_URL gives: the Location header trimmed and resolved as curl does), never on
// the header's text. A server's Location header is outside input.
#include <string>

namespace vplat {

// Why the redirect to `next` is refused, or null when it may be followed. `firstUrl` is the
// address the request started at; `sawHttps` tells whether any address of the chain so far was
// https; `hasBody` whether the request carries a body (a form, and so here a password). No step
// leads from https down to plain http; a request with a body follows none to plain http at all,
// nor to another host or port (letter case aside, the scheme's default port when none is given):
// a 307 or 308 resends the body wherever the server points. Anything curl cannot read, and any
// scheme but http and https, is refused.
const char* RedirectRefusal(const std::string& firstUrl, bool sawHttps, bool hasBody, const std::string& next);

}  // namespace vplat
