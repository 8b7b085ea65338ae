// The records a request and its result cross between the program and its HTTP helper: what is
// written reads back the same, and a record cut short, padded, or with a field out of range is
// refused with a reason.
#include <gtest/gtest.h>

#include <string>

#include "platform/HttpWire.h"

namespace {

using namespace vplat;

// Views a string's bytes as decoder input, embedded zero bytes included.
const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The eight bytes of a number as records hold it.
std::string Number(uint64_t v) {
    // Least significant byte first: Number(2) is the byte 02 followed by seven zero bytes.
    std::string out;
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
}

TEST(HttpWire, RequestsReadBackAsWritten) {
    const std::string form = "user=a%26b&pass=\x01\x00x";
    struct Case {
        const char* name;
        const char* body;
        size_t bodyLength;
        std::vector<std::string> accept;
    } cases[] = {
        {"a GET", nullptr, 0, {}},
        {"a POST with bytes of any value", form.data(), form.size(), {"text/html", "application/xml"}},
        {"a POST with an empty body", "", 0, {"*/*"}},
    };
    // A null body stands for a GET and an empty non-null body for a POST with nothing in it; the
    // round trip must keep that difference.
    for (const Case& c : cases) {
        HttpRequestParams in;
        in.url = "https://example.invalid/a?b=%41";
        in.body = c.body;
        in.bodyLength = c.bodyLength;
        in.formContentType = c.body != nullptr;
        in.agent = "QSPHTTP";
        in.acceptTypes = c.accept;
        in.timeoutMs = 1234;
        in.totalTimeoutMs = 5678;
        in.lowSpeedBytesPerSecond = 9;
        in.maxReplyBytes = 4321;
        const std::string record = EncodeHttpRequest(in);
        HttpRequestParams out;
        std::string body, why;
        ASSERT_TRUE(DecodeHttpRequest(Bytes(record), record.size(), &out, &body, &why)) << c.name << ": " << why;
        EXPECT_EQ(out.url, in.url) << c.name;
        EXPECT_EQ(out.body != nullptr, c.body != nullptr) << c.name;
        EXPECT_EQ(std::string(out.body ? out.body : "", out.bodyLength),
                  std::string(c.body ? c.body : "", c.bodyLength))
            << c.name;
        EXPECT_EQ(out.formContentType, in.formContentType) << c.name;
        EXPECT_EQ(out.agent, in.agent) << c.name;
        EXPECT_EQ(out.acceptTypes, in.acceptTypes) << c.name;
        EXPECT_EQ(out.timeoutMs, 1234u) << c.name;
        EXPECT_EQ(out.totalTimeoutMs, 5678u) << c.name;
        EXPECT_EQ(out.lowSpeedBytesPerSecond, 9u) << c.name;
        EXPECT_EQ(out.maxReplyBytes, 4321u) << c.name;
        // abort is not written into the record and must read back as null.
        EXPECT_EQ(out.abort, nullptr) << c.name;
    }
}

// Each result is written once with success true and once with false; ok starts at the opposite
// value, so the decoder must set it. The body cap of 9 equals the 9-byte body, so a body exactly
// at the cap is accepted.
TEST(HttpWire, ResultsReadBackAsWritten) {
    HttpResult in;
    in.status = 404;
    in.error = "HTTP status 404";
    // The explicit length keeps the embedded NUL as part of the body.
    in.body = std::string("not\0found", 9);
    for (bool success : {true, false}) {
        const std::string record = EncodeHttpResult(success, in);
        HttpResult out;
        bool ok = !success;
        std::string why;
        ASSERT_TRUE(DecodeHttpResult(Bytes(record), record.size(), 9, &ok, &out, &why)) << why;
        EXPECT_EQ(ok, success);
        EXPECT_EQ(out.status, 404);
        EXPECT_EQ(out.error, in.error);
        EXPECT_EQ(out.body, in.body);
    }
}

TEST(HttpWire, DamagedRecordsAreRefusedWithAReason) {
    HttpRequestParams params;
    params.url = "http://127.0.0.1/";
    params.acceptTypes = {"text/plain"};
    const std::string request = EncodeHttpRequest(params);
    HttpResult result;
    result.status = 200;
    result.body = "0123456789";
    const std::string answer = EncodeHttpResult(true, result);

    // Every record cut short, and every record with a byte too many.
    for (size_t n = 0; n < request.size(); ++n) {
        HttpRequestParams out;
        std::string body, why;
        EXPECT_FALSE(DecodeHttpRequest(Bytes(request), n, &out, &body, &why)) << n;
        EXPECT_FALSE(why.empty()) << n;
    }
    for (size_t n = 0; n < answer.size(); ++n) {
        HttpResult out;
        bool ok = false;
        std::string why;
        EXPECT_FALSE(DecodeHttpResult(Bytes(answer), n, 100, &ok, &out, &why)) << n;
        EXPECT_FALSE(why.empty()) << n;
    }
    // The cases rely on this layout: an 8-byte marker, then the URL as an 8-byte size followed by
    // its bytes, then the body flag as an 8-byte number. The flag case rewrites that number to 2
    // and keeps everything else. The URL cases keep only the marker and claim 1000 or 2^64-1
    // bytes, with only three bytes following. A cap of 9 below the 10-byte body refuses the
    // result.
    struct Case {
        const char* name;
        std::string record;
        bool isRequest;
        size_t maxBody;
    } cases[] = {
        {"a request with a trailing byte", request + "x", true, 0},
        {"a result with a trailing byte", answer + "x", false, 100},
        {"a result read as a request", answer, true, 0},
        {"a request read as a result", request, false, 100},
        {"a body over the reader's cap", answer, false, 9},
        // The body flag (after the marker and the URL) must be 0 or 1.
        {"a flag out of range",
         request.substr(0, 8 + 8 + params.url.size()) + Number(2) + request.substr(8 + 8 + params.url.size() + 8), true,
         0},
        // A size field larger than what follows it.
        {"a URL longer than the record", request.substr(0, 8) + Number(1000) + "abc", true, 0},
        {"a URL size beyond any limit", request.substr(0, 8) + Number(~0ull) + "abc", true, 0},
    };
    for (const Case& c : cases) {
        std::string why;
        if (c.isRequest) {
            HttpRequestParams out;
            std::string body;
            EXPECT_FALSE(DecodeHttpRequest(Bytes(c.record), c.record.size(), &out, &body, &why)) << c.name;
        } else {
            HttpResult out;
            bool ok = false;
            EXPECT_FALSE(DecodeHttpResult(Bytes(c.record), c.record.size(), c.maxBody, &ok, &out, &why)) << c.name;
        }
        // Each refusal must also say why it was refused.
        EXPECT_FALSE(why.empty()) << c.name;
    }
}

}  // namespace
