#pragma once
// The text a firewall type is shown by (the status line, the relay's report). Each is a
// "ui_messages" setting, so a language file changes it.
#include <cstdint>

#include "Lb/LbUtils/CLbString.h"

// The text of a firewall type (0-14, TFirewallType's order); empty for other values.
CLbString QspGetFirewallTypeText(uint32_t firewallType);
