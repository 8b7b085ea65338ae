#pragma once
// Byte-level rules of SIP text needed below the SIP module: line breaks, and %-escaping a text
// for one part of a URI (part 10, a parameter value, also serves HTTP query and form values).
#include "Lb/LbUtils/CLbString.h"
// The %-escaping itself lives with the URI character classes.
#include "SIPClient/app/text/QspSIPCharacters.h"

bool QspIsLineBreak(char ch);
