#pragma once
// What the main window would show, as lines of text for a person without one: line states by
// name with the line, the peer and the call time, the account's registration state. The words
// are the program's own "ui_messages" texts, so a language file changes them here too.
#include <cstdint>
#include <string>

// The "ui_messages" key of a line state's status text ("ui_messages:Connected"); empty for a
// state that has none (0, and values past the known states).
const char* QspLineStateMessageKey(uint32_t state);
// Its text as the settings give it; empty when the state has none or the setting is empty.
std::string QspLineStateText(uint32_t state);

// A call time as h:mm:ss.
std::string QspFormatCallTime(uint64_t ms);

// "line 2: Connected - Bob <sip:bob@example.com> - 0:01:05". A hidden line (past the visible
// ones) says so, since only a command naming it reaches it. Peer and time are left out when
// empty or zero.
std::string QspHeadlessLineText(uint32_t line, bool hidden, const std::string& what, const std::string& peer,
                                uint64_t callMs);

// The status text of a registration state (TRegistrationState); a failure adds the registrar's
// answer ("401 Unauthorized") when one is known. Empty for an unknown state.
std::string QspRegistrationText(uint32_t state, const std::string& answer);

// The status line and reason of a SIP answer to a REGISTER, as the diagnostics text carries a
// received message ("401 Unauthorized"); false for anything else. Bounded and printable.
bool QspRegisterAnswer(const char* message, std::string* answer);
