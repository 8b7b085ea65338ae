/*
 * Tells whether one byte is CR or LF, the bytes that end a SIP line.
 */
#include "SIPClient/app/text/QspSIPTextHelpers.h"

bool QspIsLineBreak(char ch) { return ch == '\r' || ch == '\n'; }
