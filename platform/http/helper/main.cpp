// The request helper: reads one request record on its standard input (to its end), runs it
// through libcurl and writes the result record on its standard output. Its exit code says only
// whether a result was written; how the request went is in the result.
#include <errno.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/HttpWire.h"
#include "platform/http/CurlRequest.h"

namespace {

// A request record is the request's fields and its body, which the program caps well below this.
constexpr size_t kMaxRequestBytes = (64u << 20) + (1u << 20);

bool ReadAll(int fd, std::string* out) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (out->size() + static_cast<size_t>(got) > kMaxRequestBytes) return false;
        out->append(buffer, static_cast<size_t>(got));
    }
}

}  // namespace

int main() {
    std::string record, body, why;
    vplat::HttpRequestParams params;
    vplat::HttpResult result;
    bool ok = false;
    if (!ReadAll(0, &record)) {
        result.error = "the request could not be read";
    } else if (!vplat::DecodeHttpRequest(reinterpret_cast<const uint8_t*>(record.data()), record.size(), &params, &body,
                                         &why)) {
        result.error = "bad request record: " + why;
    } else {
        std::string authority;
#ifdef VANTRO_HTTP_TEST_AUTHORITY
        // Built so only for the tests (tests/e2e): they trust a certificate authority of their
        // own for their https servers on loopback. The program's helper is never built so, and
        // nothing the program reads or receives can name a file here.
        if (const char* file = std::getenv("VANTRO_TEST_AUTHORITY_FILE")) authority = file;
#endif
        ok = vplat::CurlHttpRequest(params, &result, authority);
    }
    // Ends without libcurl's teardown: a resolver thread it left after a time-out may still run.
    _exit(vplat::SendHttpRecord(1, vplat::EncodeHttpResult(ok, result)) ? 0 : 1);
}
