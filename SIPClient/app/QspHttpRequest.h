#pragma once
// The one blocking web request of the program, and the macros expanded in URLs and bodies
// taken from settings.
#include <cstdint>

#include "Lb/LbUtils/CLbString.h"

// GET, or POST when body is not null. On success *reply is a library heap block of
// *replyLength + 2 bytes (two NULs behind the body); the caller frees it with LbHeapFree.
// A reply whose status is not 2xx is a failure. timeoutMs 0 = 30000; agent null = "QSPHTTP";
// acceptTypes: null-terminated list, null = "*/*".
bool QspHttpRequest(const CLbString& url, const char* body, uint32_t bodyLength, unsigned char** reply,
                    uint32_t* replyLength, uint32_t timeoutMs, bool formContentType, const char* agent,
                    const char* const* acceptTypes);

CLbString QspExpandURLMacros(const CLbString& text, uint32_t natMode);
CLbString QspExpandCookiesMacro(const CLbString& text);
CLbString QspBuildCookieQuery();
// The machine identity digest that "$computerid$" stands for.
CLbString QspGetComputerId();
