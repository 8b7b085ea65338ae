#pragma once
// One header line of received SIP text: which header it is (full or compact name) and its
// value, unfolded. Every read is bounded by the end of the datagram; a line that cannot be
// read is refused with the reason, never cut.
#include <cstdint>
#include <string_view>

// The headers the message model holds; kUnknown for every other.
enum class EQspSIPHeader {
    kUnknown,
    kAccept,
    kCallID,
    kContact,
    kRecordRoute,
    kRoute,
    kContentLength,
    kContentType,
    kCSeq,
    kExpires,
    kFrom,
    kTo,
    kReferTo,
    kReferredBy,
    kMaxForwards,
    kOrganization,
    kRetryAfter,
    kSubject,
    kVia,
    kAlso,
    kEvent,
    kWWWAuthenticate,
    kProxyAuthenticate,
    kAllow,
    kReplaces,
    kSubscriptionState,
    kMinExpires,
    kRequire
};

enum class EQspHeaderLine { kHeader, kNoHeader, kRefuse };

inline bool QspIsLineBreak(char c) { return c == '\r' || c == '\n'; }
inline bool QspIsLineBlank(char c) { return c == ' ' || c == '\t'; }

// Past one line break at p: CR LF, LF CR, CR or LF; p itself when none stands there.
__attribute__((always_inline)) inline const char* QspAfterLineBreak(const char* p, const char* end) {
    if (end - p >= 2 && p[0] == '\r' && p[1] == '\n') return p + 2;  // the usual one
    if (p >= end || !QspIsLineBreak(*p)) return p;
    char first = *p++;
    if (p < end && QspIsLineBreak(*p) && *p != first) ++p;
    return p;
}

// Reads one header line at *cursor into the header's number and its value (value unfolded
// into buf: folds and runs of SP/HT become one SP, quoted strings kept with their quotes and
// quoted pairs, trailing blanks dropped; empty for a header the model does not hold).
// kNoHeader leaves the cursor at the line's start; kRefuse sets *reason.
EQspHeaderLine QspReadHeaderLine(const char** cursor, const char* end, EQspSIPHeader* header, char* buf,
                                 uint32_t capacity, std::string_view* value, const char** reason);
