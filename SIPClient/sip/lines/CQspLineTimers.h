#pragma once
// The line timers: what the SIP module's 250 ms tick does to the lines by itself. A new
// incoming call starts ringing, goes to voice mail or the forward target when the account or
// do-not-disturb says so, is answered or selected when auto-answer is due, or takes over the
// call its Replaces names; lines not selected go on hold and the selected one comes back;
// conferencing ends when fewer than two lines are in it (or starts when auto-conference finds
// two calls); released records are deleted once their grace time is over.
//
// The passes decide; the host carries out (state changes, requests, texts), and its handlers
// may renumber, release or delete lines while a pass runs: a pass walks a copy of the table and
// skips records that have gone, and reads the host's switches afresh where they may have moved.
#include <cstdint>

#include "SIPClient/sip/lines/CQspLineTable.h"

// The module's switches a pass reads.
struct TQspLineSwitches {
    bool conferencing = false;
    bool autoConference = false;
    bool autoConferenceSecureLines = false;  // secured lines may join an automatic conference
    bool doNotDisturb = false;
    bool autoAnswer = false;
    int32_t selectedLine = -1;  // -1: none
};

// How long a ringing call waits (ms from the line's creation) and a released record is kept.
struct TQspLineTimes {
    uint64_t voiceMailDelayMs = 30000;  // to voice mail, when the account has one
    uint64_t stopRingingMs = 180000;    // to the forward target (or nowhere), without voice mail
    uint64_t autoAnswerDelayMs = 6000;
    uint64_t closedLineKeepMs = 60000;
};

// Why a ringing call leaves for voice mail or the forward target: the line text differs.
enum class EQspForwardReason {
    kForwardingOrDoNotDisturb,  // the account forwards, or do-not-disturb is on
    kNotAnswered,               // it rang out
};

// What one ringing call does at this tick.
enum class EQspRingingStep {
    kKeepRinging,
    kAnswer,  // the line answers (state answering), then the lines are checked again
    kSelect,  // the line is selected, which answers it and holds the others
    kSendToVoiceMail,
};

// What decides a ringing call's step.
struct TQspRingingFacts {
    uint64_t now = 0;
    uint64_t createdAt = 0;
    bool hasVoiceMail = false;   // the line's account has a voice mail server
    bool replaces = false;       // the call carries a Replaces
    bool replacedFound = false;  // ... naming one of our live dialogs
    bool replacedInConference = false;
    int32_t replacedLine = -1;
};

// A ringing call's step. A call that replaces another is answered where that one was not
// selected and is selected where it was (with no line selected and the other in conference,
// auto-conference selects it, else it is answered); a call whose Replaces names none of our
// dialogs keeps ringing (the line check refuses it). Otherwise auto-answer when due wins over
// voice mail: with no line selected, auto-conference answers it, else it is selected; with a
// line selected only auto-conference answers it.
EQspRingingStep QspRingingStep(const TQspRingingFacts& facts, const TQspLineSwitches& switches,
                               const TQspLineTimes& times);

// The number of the one open call still in the conference (states 15..18), or -1 when there is
// not exactly one: the call that is left talking when the conference ends around it.
int32_t QspLoneConferenceMember(const CQspLineTable& table);

// Whether conferencing ends at this tick (fewer than two open lines in it), and whether
// auto-conference starts it (at least two calls, one of them not yet in it; secured lines only
// take part when the switch allows, and while one is secured only lines with a security state
// count).
struct TQspConferenceStep {
    bool end = false;
    bool start = false;
};
TQspConferenceStep QspConferenceStep(const CQspLineTable& table, const TQspLineSwitches& switches);

// What the passes ask of the SIP module.
class IQspLineTimersHost {
public:
    virtual ~IQspLineTimersHost() = default;
    virtual uint64_t LineTimersNow() const = 0;
    virtual TQspLineSwitches LineSwitches() const = 0;
    virtual bool IsProxyForwarding(int32_t proxyId) = 0;
    virtual bool ProxyHasVoiceMail(int32_t proxyId) = 0;
    // A new state: reported and entered (may release or renumber this or other lines).
    virtual void SetLineState(TQspLineInfo* line, int32_t state) = 0;
    // Releases (when not yet released) and removes the record.
    virtual void DeleteLine(TQspLineInfo* line) = 0;
    // Refuses an incoming call whose Replaces names none of our dialogs; true when it did.
    virtual bool RefuseUnmatchedReplaces(TQspLineInfo* line) = 0;
    // The live line an incoming call's Replaces names, or null.
    virtual TQspLineInfo* FindReplacedLine(const TQspLineInfo* line) = 0;
    // Requests that run after the pass (the module's own queue).
    virtual void RequestConferencing(bool on) = 0;
    virtual void RequestLineSelect(int32_t line) = 0;
    // Tells the user that the line's call is being forwarded.
    virtual void TellForwarding(int32_t line, EQspForwardReason reason) = 0;
};

// Whether the open lines include a secured one.
bool QspHasSecuredLine(const CQspLineTable& table);
// With conferencing on: no line selected, or the selected one in the conference.
bool QspIsSelectedLineInConference(const CQspLineTable& table, const TQspLineSwitches& switches);

class CQspLineTimers {
public:
    CQspLineTimers(CQspLineTable& table, IQspLineTimersHost& host) : m_table(table), m_host(host) {}

    // Conferencing, then every line: refusing unmatched Replaces, ringing, forwarding, holding
    // and resuming by selection, deleting released records whose grace time is over.
    void CheckLines(const TQspLineTimes& times);
    // Every ringing call: auto-answer (one call, the longest waiting), replacing, voice mail
    // (QspRingingStep).
    void CheckRingingLines(const TQspLineTimes& times);

private:
    TQspRingingFacts RingingFacts(TQspLineInfo* line, uint64_t now);
    // An auto-answered call whose selection has not run yet: no other is taken meanwhile.
    bool IsAutoAnswerPending();

    CQspLineTable& m_table;
    IQspLineTimersHost& m_host;
    int32_t m_nAutoAnsweredLine = 0;        // 0: none
    uint64_t m_nAutoAnsweredAt = 0;         // its creation time
    int32_t m_nAutoAnsweredSelection = -1;  // the selected line when it was taken
};
