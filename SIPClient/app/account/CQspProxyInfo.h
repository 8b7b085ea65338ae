#pragma once
// The account record, for the users of the account folder; it lives in record/ so that code
// which only reads accounts (the SIP transport) needs no settings.
#include "SIPClient/app/account/record/CQspProxyInfo.h"
