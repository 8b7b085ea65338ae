#pragma once
// One HTTP request through libcurl, in the process that calls it: what the request helper
// (vantro-http) runs for the program. Direct connection (no proxy), TLS certificates verified,
// redirects followed within HTTP and HTTPS (never from https down to http, at any step), the
// reply size capped. `params.abort` is not read here: the program stops a request by ending the
// helper.
#include <string>

#include "platform/HttpClient.h"

namespace vplat {

// True only for a complete 2xx reply within the size cap; otherwise `result->error` says why.
// `extraAuthorityFile`, when not empty, names a PEM file of certificate authorities trusted
// besides the system's. Only a test build of the helper passes one: the program's own helper
// trusts the system's store alone.
bool CurlHttpRequest(const HttpRequestParams& params, HttpResult* result, const std::string& extraAuthorityFile = {});

}  // namespace vplat
