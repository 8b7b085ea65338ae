#pragma once
// Checks and cleans a value typed into a "filter" menu item before it is stored, by the kind
// named in the item's command filter. The user interface's menu sink answers FilterValue with it.
#include "Lb/LbUtils/CLbString.h"

// True accepts the (possibly rewritten) text; false refuses the edit, so the item keeps its old
// value and nothing is written. Kinds, compared ignoring case:
//   "phonebook_name"                                   refuses an empty name
//   "host"                                             a host name, cleaned; refused when not one
//   "hostport", "proxy_server", "proxy_outbound_sip_proxy"   the same with an optional ":port"
//   "proxy_voicemailserver", "proxy_forwardto"         a SIP address: "sip:" is put in front when
//                                                      missing; refused when it names no host
// Empty text is accepted for every kind but the name; any other kind accepts the text unchanged.
bool QspMenuFilterValue(CLbString& text, const CLbString& kind);
