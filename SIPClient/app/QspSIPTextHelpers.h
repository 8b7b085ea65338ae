#pragma once
// Byte-level rules of SIP text needed below the SIP module: line breaks, and %-escaping a text
// for one part of a URI (part 10, a parameter value, also serves HTTP query and form values).
#include "Lb/LbUtils/CLbString.h"

bool QspIsLineBreak(char ch);

// Part numbers: 0 user (and any number outside 0-11), 1 password, 2 host, 3 port,
// 4-10 URI parameters, 11 URI headers. Bytes the part does not allow become "%hh" (lower case).
CLbString QspEscapeSIPURLPart(const CLbString& text, int part);
