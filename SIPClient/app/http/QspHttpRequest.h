#pragma once
// The one blocking web request of the program, and the macros expanded in URLs and bodies
// taken from settings.
#include <cstdint>

#include "Lb/LbUtils/CLbString.h"

// GET, or POST when body is not null. On success *reply is a library heap block of
// *replyLength + 2 bytes (two NULs behind the body); the caller frees it with LbHeapFree.
// A reply whose status is not 2xx is a failure. timeoutMs 0 = 30000; it bounds each step and
// the whole exchange, and a reply that trickles in slower than kQspHttpLowSpeedBytesPerSecond
// ends sooner. agent null = "QSPHTTP"; acceptTypes: null-terminated list, null = "*/*".
bool QspHttpRequest(const CLbString& url, const char* body, uint32_t bodyLength, unsigned char** reply,
                    uint32_t* replyLength, uint32_t timeoutMs, bool formContentType, const char* agent,
                    const char* const* acceptTypes);

// Expands, in this order: "$NAT$" (the NAT mode), "$dword:KEY$", "$string:KEY$",
// "$password:KEY$" (settings; unset keys give 0 or the empty text; "$string:" gives the empty
// text for a key that holds a password or a session cookie), "$language$" and
// "$computerid$". Every inserted value is escaped as a URI parameter value with "$" written
// "%24", so it never forms a new macro; the result is never decoded again. An unclosed keyed
// macro and everything after it stay as written. Expanded texts may hold passwords: do not log them.
constexpr uint32_t kQspHttpLowSpeedBytesPerSecond = 32;

// Stops every request in progress (within a second) and refuses new ones while set: the
// program is ending. Cleared again for a new run of the application module.
void QspStopHttpRequests(bool stop);

CLbString QspExpandURLMacros(const CLbString& text, uint32_t natMode);
// Replaces "$cookies$" with the cookie query (only when the text holds it).
CLbString QspExpandCookiesMacro(const CLbString& text);
// "&cookie1=v1&cookie2=v2..." from the password-type settings <prefix>1, <prefix>2, ... up to
// the first empty one; prefix = "settings:plugin" when set, else "cookies:cookie".
CLbString QspBuildCookieQuery();
// The machine identity digest that "$computerid$" stands for: SHA-1 (hex) of a fixed program
// salt and the system's machine id (/etc/machine-id, else /var/lib/dbus/machine-id). Nothing
// else about the machine (serials, product keys) goes into it.
CLbString QspGetComputerId();
CLbString QspComputerIdFromMachineId(const CLbString& machineId);
