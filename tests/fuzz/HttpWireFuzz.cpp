// fuzz-sources: platform
// fuzz-max-len: 4096
// libFuzzer target for the records between the program and its HTTP helper: the program reads
// the helper's result (a web server's reply inside it) and the helper reads the program's
// request; any bytes must be refused or read within bounds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/HttpWire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool request = (data[0] & 1) != 0;
    ++data;
    --size;
    std::string why;
    if (request) {
        vplat::HttpRequestParams params;
        std::string body;
        if (vplat::DecodeHttpRequest(data, size, &params, &body, &why) && params.body) {
            volatile char last = params.bodyLength ? params.body[params.bodyLength - 1] : 0;
            (void)last;
        }
    } else {
        vplat::HttpResult result;
        bool ok = false;
        vplat::DecodeHttpResult(data, size, 1024, &ok, &result, &why);
    }
    return 0;
}
