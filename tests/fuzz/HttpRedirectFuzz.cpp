// fuzz-sources: platform
// fuzz-max-len: 2048
// libFuzzer target for the redirect check of a request that carries a form: the request's URL
// and a server's Location header, split at the first NUL. Any bytes must be judged within
// bounds, and a location equal to a readable request URL is always allowed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/HttpRedirect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    const std::string url = input.substr(0, split);
    const std::string location = split == std::string::npos ? std::string() : input.substr(split + 1);
    vplat::IsSameHostRedirect(url, location);
    if (vplat::IsSameHostRedirect(url, "/") && !vplat::IsSameHostRedirect(url, url)) std::abort();
    return 0;
}
