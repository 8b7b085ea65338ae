#pragma once
// The bytes an HTTP request and its result cross between the program and its request helper
// (vantro-http): the program writes a request, the helper runs it and writes the result back.
// Each side reads what the other wrote as untrusted input: a field longer than what is left, a
// count or size beyond its limit, or bytes after the last field refuse the whole record, with
// the reason in `why`.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/HttpClient.h"

namespace vplat {

// The request's fields (all but `abort`, which stays with the program).
std::string EncodeHttpRequest(const HttpRequestParams& params);
// Fills `params` (its body points into `bodyStorage`); false with the reason on bad input.
bool DecodeHttpRequest(const uint8_t* data, size_t size, HttpRequestParams* params, std::string* bodyStorage,
                       std::string* why);

// The result and whether the request succeeded.
std::string EncodeHttpResult(bool ok, const HttpResult& result);
// Fills `ok` and `result`; a body over `maxBodyBytes` is refused. False with the reason on bad input.
bool DecodeHttpResult(const uint8_t* data, size_t size, size_t maxBodyBytes, bool* ok, HttpResult* result,
                      std::string* why);

// Writes a whole record to the socket between the two sides (no SIGPIPE when the other side has
// gone); false when it could not all be written.
bool SendHttpRecord(int fd, const std::string& record);

}  // namespace vplat
