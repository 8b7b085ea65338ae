#include "SIPClient/sip/message/QspSIPRefusal.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr size_t kMaxMethodBytes = 32;
constexpr size_t kMaxKeptLineBytes = 2048;
constexpr uint32_t kMaxScannedLines = 256;
constexpr uint32_t kMaxDatagramBytes = 65535;

bool IsTokenByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("-.!%*_+`'~", c) != nullptr;
}

bool SameName(std::string_view a, const char* b) {
    return a.size() == std::strlen(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

bool IsKept(std::string_view name) {
    for (const char* n : {"Via", "v", "From", "f", "To", "t", "Call-ID", "i", "CSeq"})
        if (SameName(name, n)) return true;
    return false;
}

}  // namespace

uint32_t QspRefusalStatus(const char* reason) {
    const std::string_view r(reason != nullptr ? reason : "");
    if (r.find("request URI") != std::string_view::npos) return 414;
    if (r.find("too long") != std::string_view::npos || r.find("too many header lines") != std::string_view::npos ||
        r.find("larger than 65535") != std::string_view::npos)
        return 413;
    return 400;
}

namespace {

// The Via, From, To, Call-ID and CSeq lines of the header section after the start line, as
// they came (a line past kMaxKeptLineBytes or holding a NUL is left out).
std::string KeptHeaderLines(std::string_view all, uint32_t maxLines) {
    std::string kept;
    size_t at = all.find('\n');
    uint32_t lines = 0;
    while (at != std::string_view::npos && ++at < all.size() && ++lines <= maxLines) {
        // One header line with its folds.
        size_t end = all.find('\n', at);
        while (end != std::string_view::npos && end + 1 < all.size() && (all[end + 1] == ' ' || all[end + 1] == '\t'))
            end = all.find('\n', end + 1);
        const size_t stop = end == std::string_view::npos ? all.size() : end;
        std::string_view line = all.substr(at, stop - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) break;  // the end of the headers
        at = end;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view name = line.substr(0, colon);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
        if (!IsKept(name) || line.size() > kMaxKeptLineBytes || line.find('\0') != std::string_view::npos) continue;
        kept.append(line);
        kept += "\r\n";
    }
    return kept;
}

}  // namespace

std::unique_ptr<CQspSIPMessage> QspReadRefusedRequest(const char* text, uint32_t length) {
    if (text == nullptr || length == 0 || length > CQspSIPMessage::kMaxMessageBytes) return nullptr;
    const std::string_view all(text, length);
    if (all.size() >= 4 && strncasecmp(text, "SIP/", 4) == 0) return nullptr;
    size_t i = 0;
    while (i < all.size() && i <= kMaxMethodBytes && IsTokenByte(all[i])) ++i;
    if (i == 0 || i > kMaxMethodBytes || i >= all.size() || all[i] != ' ') return nullptr;
    const std::string_view method = all.substr(0, i);
    if (method == "ACK") return nullptr;

    std::string reduced(method);
    reduced += " sip:invalid SIP/2.0\r\n";
    reduced += KeptHeaderLines(all, kMaxScannedLines);
    reduced += "Content-Length: 0\r\n\r\n";
    auto request = std::make_unique<CQspSIPMessage>(reduced.data(), static_cast<uint32_t>(reduced.size()));
    if (request->IsInvalid() || !request->m_bRequest || !request->HasVia() || !request->HasFrom() ||
        !request->HasTo() || request->m_strCallID.IsEmpty() || request->m_nCSeq == CQspSIPMessage::kNoCSeq)
        return nullptr;
    return request;
}

std::unique_ptr<CQspSIPMessage> QspReadRefusedResponse(const char* text, uint32_t length) {
    // Up to the datagram bound of UDP: an answer refused for its size is what this is for.
    if (text == nullptr || length < 12 || length > kMaxDatagramBytes) return nullptr;
    const std::string_view all(text, length);
    if (all.substr(0, 8) != "SIP/2.0 ") return nullptr;
    for (size_t i = 8; i < 11; ++i)
        if (all[i] < '0' || all[i] > '9') return nullptr;
    if (all[8] < '1' || all[8] > '6' || (all.size() > 11 && all[11] != ' ' && all[11] != '\r' && all[11] != '\n'))
        return nullptr;
    std::string reduced("SIP/2.0 ");
    reduced.append(all.substr(8, 3));
    reduced += " Refused\r\n";
    // An answer is refused for its size as often as for anything: every line is looked at.
    reduced += KeptHeaderLines(all, length);
    reduced += "Content-Length: 0\r\n\r\n";
    auto response = std::make_unique<CQspSIPMessage>(reduced.data(), static_cast<uint32_t>(reduced.size()));
    if (response->IsInvalid() || response->m_bRequest || !response->HasVia() || !response->HasFrom() ||
        !response->HasTo() || response->m_strCallID.IsEmpty() || response->m_nCSeq == CQspSIPMessage::kNoCSeq)
        return nullptr;
    return response;
}
