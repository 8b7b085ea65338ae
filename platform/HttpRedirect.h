#pragma once
// Where a web request that carries a form (and so, in this program, a password) may be
// redirected: only to its own host and port. A server's Location header is outside input.
#include <string>

namespace vplat {

// True when a request to `url` (absolute http or https) may follow a redirect to `location`,
// the Location header's value: a relative location stays on the host; an absolute one, or one
// that starts with "//", must name the same host (letter case aside) and port (the scheme's
// default when none is given). Anything unreadable is refused. The scheme of the target is
// checked by the caller (plain http is never followed with a form).
bool IsSameHostRedirect(const std::string& url, const std::string& location);

}  // namespace vplat
