#pragma once
// Text from outside (servers, peers) made safe to show in a window or on a terminal.
#include <string>

// The text without control characters: C0 controls (CR, LF and TAB kept when keepLineBreaks),
// DEL, the C1 controls (U+0080..U+009F) and the bidirectional formatting characters (U+061C,
// U+200E, U+200F, U+202A..U+202E, U+2066..U+2069), which would let a sender reorder what is
// shown around its text. Other bytes, valid UTF-8 or not, are kept as they are.
std::string QspStripShownControls(const char* text, bool keepLineBreaks);
