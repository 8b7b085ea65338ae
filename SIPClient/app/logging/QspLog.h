#pragma once
// The program's log and what it tells the person at the terminal. Every layer above the floor
// writes through these; they need nothing of the application module.

// Writes a line to the error sinks when one is loaded, and to stderr unless stderr is a
// terminal (a person there reads the lines of QspTellUser; scripts and tests keep these).
void QspLogLine(const char* text);
// What a person reads: one line on standard output (control characters escaped), and the log.
void QspTellUser(const char* text);
// While the start-up summary is made, lines other threads tell (an account registered already)
// wait and follow it, so the person reads the summary first. Held by the thread that tells the
// summary, whose own lines pass; the release writes the lines kept, in their order.
void QspHoldOtherUserLines();
void QspReleaseOtherUserLines();
// A problem a person must see wherever stderr goes: standard error, and the log.
void QspTellError(const char* text);
// Internal detail for the log alone, never on the terminal.
void QspLogDetail(const char* text);
// A diagnostic caused by what a peer sent (a malformed datagram, say): logged as QspLogLine
// does, but of alike lines (the same text up to the first digit) only the first few a second,
// then one line with their count, so a hostile peer cannot fill the log and the disk. The limit
// is the one LbTakePeerLogLine keeps for every peer-caused line; a line past 1 KB is cut.
void QspLogPeerLine(const char* text);
// A diagnostic text of several lines that a peer's traffic brought (a whole datagram, say), for
// the log alone: each line is written with `prefix`, under the same kind of limit as
// QspLogPeerLine, decided once for the whole text by its first line that is not empty, and the
// text is cut after kQspPeerDetailMaxBytes with a line telling how much was left out.
constexpr unsigned kQspPeerDetailMaxBytes = 8192;
void QspLogPeerDetail(const char* prefix, const char* text);
