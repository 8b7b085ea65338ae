#pragma once
// Reading a host name (or an IPv4 address) in a SIP URI or a Via: the bytes a host is made of
// and the scan that finds where it ends.
#include <cstdint>

// A letter, digit or '_': the bytes a host's labels are made of besides '.' and '-'.
inline bool QspIsHostWordByte(uint8_t c) {
    return static_cast<uint8_t>((c | 0x20) - 'a') < 26 || static_cast<uint8_t>(c - '0') < 10 || c == '_';
}

// The end of a host at p (which is neither '.' nor '-'): the first byte that is not a letter,
// digit, '_', '.' or '-'. Null when a '.' follows a '.' or '-', or a '-' follows a '.'; the
// host's last byte is the caller's to check. The end of the text counts as a NUL byte.
const char* QspScanHost(const char* p, const char* end);
