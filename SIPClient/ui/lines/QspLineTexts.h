#pragma once
// The status texts of the line and status notifications: registration, relay, audio state,
// firewall type (shared with the relay), and the message-waiting tool tip. Each text is a
// "ui_messages" setting, so a language file changes it.
#include <cstdint>
#include <string>

#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/app/settings/QspFirewallTypeText.h"

// The "ui_messages" key of a registration state (TRegistrationState), in its logout form while
// the program closes; empty for other states.
const char* QspRegisterMessageKey(uint32_t state, bool exiting);
// The line under a failed registration's status: the registrar's answer when one is known
// ("401 Unauthorized") and what the person can do about it ("check user name and password"),
// chosen by the answer's status code. Empty for a state that is no refusal or time-out, and
// while the program closes.
CLbString QspRegisterHintText(uint32_t state, bool exiting, const std::string& answer);
// The key of an audio-device state (0-6); empty for other states.
const char* QspAudioStateMessageKey(uint32_t state);
// " -- 3 new messages (including 1 new urgent message)", appended to the message-waiting
// element's tool tip.
CLbString QspMWIToolTipSuffix(uint32_t count, uint32_t urgent);
// What the display says while a conference is shown: "ui_messages:InConference" with its first
// "%u" replaced by the number of calls in it.
CLbString QspConferenceText(int32_t calls);
// The text of a "ui_messages" key; empty for an empty key.
CLbString QspMessageText(const char* key);
