// fuzz-sources: platform/http
// fuzz-libs: -lcurl
// fuzz-max-len: 2048
// libFuzzer target for the redirect check of a request: the request's URL and the next
// address, split at the first NUL, as libcurl would hand them over. Any bytes must be judged
// within bounds, and an address that may be followed without a form is never another host of
// its own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/http/CurlRedirect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    const std::string url = input.substr(0, split);
    const std::string next = split == std::string::npos ? std::string() : input.substr(split + 1);
    for (int flags = 0; flags < 4; ++flags) vplat::RedirectRefusal(url, flags & 1, flags & 2, next);
    if (vplat::RedirectRefusal(url, false, false, url) == nullptr) {
        const char* self = vplat::RedirectRefusal(url, false, true, url);
        if (self != nullptr && std::strstr(self, "another host") != nullptr) std::abort();
    }
    return 0;
}
