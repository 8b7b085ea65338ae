#pragma once
// One HTTP request through libcurl, in the process that calls it: what the request helper
// (vantro-http) runs for the program. Direct connection (no proxy), TLS certificates verified,
// redirects followed within HTTP and HTTPS, the reply size capped. `params.abort` is not read
// here: the program stops a request by ending the helper.
#include "platform/HttpClient.h"

namespace vplat {

// True only for a complete 2xx reply within the size cap; otherwise `result->error` says why.
bool CurlHttpRequest(const HttpRequestParams& params, HttpResult* result);

}  // namespace vplat
