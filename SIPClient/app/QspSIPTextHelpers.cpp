/*
 * True only for a carriage return or a line feed.
 */
#include "SIPClient/app/QspSIPTextHelpers.h"

bool QspIsLineBreak(char ch)
{
    return ch == '\r' || ch == '\n';
}
