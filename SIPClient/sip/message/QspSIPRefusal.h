#pragma once
// Answers for requests the parser refused. A sender of a request we cannot take is owed a
// final answer naming why, or it retransmits for half a minute; what that answer needs (the
// method, Via, From, To, Call-ID and CSeq) is read from the datagram on its own, apart from
// whatever made the parser refuse the rest.
#include <cstdint>
#include <memory>

#include "SIPClient/sip/message/CQspSIPMessage.h"

// The status that answers a request refused for that reason: 414 for a request URI past its
// bounds, 413 for a message, header line or header count past its bounds, else 400.
uint32_t QspRefusalStatus(const char* reason);

// The refused request reduced to what an answer needs: its method, a placeholder request URI,
// and its Via, From, To, Call-ID and CSeq header lines as they came. Null for a response, an
// ACK (never answered), or when those lines do not read (a NUL or a line past 2048 bytes in
// one of them, or one of them missing).
std::unique_ptr<CQspSIPMessage> QspReadRefusedRequest(const char* text, uint32_t length);

// An answer the parser refused (too large, too many Contact entries, a nonce past its bounds),
// reduced the same way: its status code (the reason phrase becomes "Refused") and its Via,
// From, To, Call-ID and CSeq lines, so the transaction it answers can be found and ended.
// Null when those do not read.
std::unique_ptr<CQspSIPMessage> QspReadRefusedResponse(const char* text, uint32_t length);
