/*
 * Turns request parameters and results into flat byte records and back. Each record is a fixed
 * marker followed by fields in a set order: numbers as eight little-endian bytes, text and bodies
 * as such a length followed by the bytes. Encoding and decoding must list the fields in the same
 * order. Decoding goes through Reader, whose first failure turns every later read into a no-op, so
 * a decoder reads all fields and asks End once. SendHttpRecord writes a finished record to the
 * socket.
 */
#include "platform/HttpWire.h"

#include <errno.h>
#include <sys/socket.h>

#include <cstring>

namespace vplat {

namespace {

constexpr uint32_t kRequestMagic = 0x56485131;  // "VHQ1"
constexpr uint32_t kResultMagic = 0x56485231;   // "VHR1"
// Decode-side caps, so a bad count or length is refused before anything is allocated for it.
constexpr uint32_t kMaxAcceptTypes = 64;
constexpr size_t kMaxTextBytes = 64 * 1024;  // a URL, an agent, an accept type, an error
constexpr size_t kMaxBodyBytes = 64u << 20;  // a request's body

// Always eight bytes, whatever the host's byte order: 5 becomes 05 00 00 00 00 00 00 00.
void PutNumber(std::string* out, uint64_t value) {
    for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// An empty string is written as just its eight-byte zero length.
void PutBytes(std::string* out, const char* data, size_t size) {
    PutNumber(out, size);
    out->append(data, size);
}

void PutText(std::string* out, const std::string& text) { PutBytes(out, text.data(), text.size()); }

// Reads fields in order; the first failure sticks and names the field.
class Reader {
public:
    // `why` may be null; failures are then reported only through the return values.
    Reader(const uint8_t* data, size_t size, std::string* why) : m_data(data), m_left(size), m_why(why) {}

    // On failure `value` is left as it was. The eight bytes are still consumed when only the range
    // check fails.
    bool Number(const char* field, uint64_t* value, uint64_t max) {
        if (!m_ok) return false;
        if (m_left < 8) return Fail(field, "is cut short");
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(m_data[i]) << (8 * i);
        m_data += 8;
        m_left -= 8;
        if (v > max) return Fail(field, "is out of range");
        *value = v;
        return true;
    }
    // The length is checked against `max` before against what is left, so an oversized field
    // reports "is out of range" first.
    bool Bytes(const char* field, std::string* out, size_t max) {
        uint64_t size = 0;
        if (!Number(field, &size, max)) return false;
        if (size > m_left) return Fail(field, "is longer than the record");
        out->assign(reinterpret_cast<const char*>(m_data), static_cast<size_t>(size));
        m_data += size;
        m_left -= static_cast<size_t>(size);
        return true;
    }
    // Reports the stuck failure if any, else fails when unread bytes remain.
    bool End() {
        if (m_ok && m_left != 0) return Fail("record", "has bytes after its last field");
        return m_ok;
    }

private:
    // Runs only while m_ok is set, so `why` keeps the first failure's field and reason.
    bool Fail(const char* field, const char* what) {
        m_ok = false;
        if (m_why) *m_why = std::string(field) + " " + what;
        return false;
    }
    const uint8_t* m_data;
    size_t m_left;
    std::string* m_why;
    bool m_ok = true;
};

}  // namespace

// `abort` is never written: it refers to memory in this process.
std::string EncodeHttpRequest(const HttpRequestParams& params) {
    std::string out;
    PutNumber(&out, kRequestMagic);
    PutText(&out, params.url);
    PutNumber(&out, params.body ? 1 : 0);
    // The body field is written even without a body, so the layout does not depend on the flag.
    PutBytes(&out, params.body ? params.body : "", params.body ? params.bodyLength : 0);
    PutNumber(&out, params.formContentType ? 1 : 0);
    PutText(&out, params.agent);
    PutNumber(&out, params.acceptTypes.size());
    for (const std::string& type : params.acceptTypes) PutText(&out, type);
    PutNumber(&out, params.timeoutMs);
    PutNumber(&out, params.totalTimeoutMs);
    PutNumber(&out, params.lowSpeedBytesPerSecond);
    PutNumber(&out, params.maxReplyBytes);
    return out;
}

// Fields go into a local copy; `params` changes only when the whole record is accepted.
bool DecodeHttpRequest(const uint8_t* data, size_t size, HttpRequestParams* params, std::string* bodyStorage,
                       std::string* why) {
    Reader in(data, size, why);
    uint64_t magic = 0, hasBody = 0, form = 0, accepts = 0, timeout = 0, total = 0, lowSpeed = 0, maxReply = 0;
    HttpRequestParams p;
    // Any value passes the range check; the marker is compared on its own so the reason names the
    // record type.
    if (!in.Number("marker", &magic, UINT64_MAX)) return false;
    if (magic != kRequestMagic) {
        if (why) *why = "not a request record";
        return false;
    }
    // Return values are ignored here: after a failure the later reads do nothing, and End reports
    // it.
    in.Bytes("URL", &p.url, kMaxTextBytes);
    in.Number("body flag", &hasBody, 1);
    in.Bytes("body", bodyStorage, kMaxBodyBytes);
    in.Number("form flag", &form, 1);
    in.Bytes("agent", &p.agent, kMaxTextBytes);
    // A failed accept type stops the loop, and the failure surfaces at End.
    if (in.Number("accept count", &accepts, kMaxAcceptTypes)) {
        for (uint64_t i = 0; i < accepts; ++i) {
            std::string type;
            if (!in.Bytes("accept type", &type, kMaxTextBytes)) break;
            p.acceptTypes.push_back(std::move(type));
        }
    }
    in.Number("time-out", &timeout, UINT32_MAX);
    in.Number("total time-out", &total, UINT32_MAX);
    in.Number("low speed", &lowSpeed, UINT32_MAX);
    in.Number("reply cap", &maxReply, SIZE_MAX);
    if (!in.End()) return false;
    // The body points into `bodyStorage`, which must outlive `params` and stay unchanged while it
    // is used.
    p.body = hasBody ? bodyStorage->data() : nullptr;
    p.bodyLength = hasBody ? bodyStorage->size() : 0;
    p.formContentType = form != 0;
    p.timeoutMs = static_cast<uint32_t>(timeout);
    p.totalTimeoutMs = static_cast<uint32_t>(total);
    p.lowSpeedBytesPerSecond = static_cast<uint32_t>(lowSpeed);
    p.maxReplyBytes = static_cast<size_t>(maxReply);
    *params = std::move(p);
    return true;
}

// A negative status is sent as 0, and the error is cut to kMaxTextBytes so the decoder accepts it.
// The body is sent whole; the reader's maxBodyBytes decides.
std::string EncodeHttpResult(bool ok, const HttpResult& result) {
    std::string out;
    PutNumber(&out, kResultMagic);
    PutNumber(&out, ok ? 1 : 0);
    PutNumber(&out, result.status > 0 ? static_cast<uint64_t>(result.status) : 0);
    PutText(&out, result.error.size() > kMaxTextBytes ? result.error.substr(0, kMaxTextBytes) : result.error);
    PutText(&out, result.body);
    return out;
}

bool DecodeHttpResult(const uint8_t* data, size_t size, size_t maxBodyBytes, bool* ok, HttpResult* result,
                      std::string* why) {
    Reader in(data, size, why);
    uint64_t magic = 0, success = 0, status = 0;
    HttpResult r;
    if (!in.Number("marker", &magic, UINT64_MAX)) return false;
    if (magic != kResultMagic) {
        if (why) *why = "not a result record";
        return false;
    }
    in.Number("success flag", &success, 1);
    // A status above 999 refuses the whole record.
    in.Number("status", &status, 999);
    in.Bytes("error", &r.error, kMaxTextBytes);
    // A body longer than maxBodyBytes fails as "body is out of range".
    in.Bytes("body", &r.body, maxBodyBytes);
    if (!in.End()) return false;
    r.status = static_cast<long>(status);
    *ok = success != 0;
    *result = std::move(r);
    return true;
}

// Loops over partial sends: with a 100000-byte record and a first send of 65536, the next send
// starts at 65536 with 34464 left. EINTR retries, while an error or a zero write returns false.
bool SendHttpRecord(int fd, const std::string& record) {
    size_t done = 0;
    while (done < record.size()) {
        const ssize_t put = ::send(fd, record.data() + done, record.size() - done, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

}  // namespace vplat
