#pragma once
// The one limit every log line a peer can cause passes: the module's own notes on what a peer
// sent, the parser's refusals, the dropped-datagram report and the SIP log's copy of a refused
// datagram. One instance for the process (guarded), so a flood cannot get past it by reaching
// the log through several writers; of each kind of line (CLbLogRateLimit) the first few a
// second pass and the rest are counted in one summary line.
#include <cstddef>
#include <string>
#include <vector>

// Longest peer-caused line written: a longer one is cut, saying how much was left out.
inline constexpr size_t kLbMaxPeerLogLineBytes = 1024;

// Whether a line of text's kind may be written now; summaries of held-back lines whose window
// is over are added to *summaries, to be written first (by the caller, where its lines go).
bool LbTakePeerLogLine(const std::string& text, std::vector<std::string>* summaries);

// Forgets what was counted, as at the start of the process (for tests that each start a
// program part afresh in one process). Held-back counts are dropped untold.
void LbResetPeerLogLimit();

// The text cut to kLbMaxPeerLogLineBytes, with a note of the bytes left out.
std::string LbCutPeerLogLine(const std::string& text);
