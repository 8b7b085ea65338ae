/*
 * Implements the one registration-state predicate as a range test on the enum's numbers.
 */
#include "SIPClient/sip/types/TRegistrationState.h"

bool QspIsRegistrationFailure(int32_t s) { return s >= eQspNoUsableAccount && s <= eQspRegisterTimedOut; }
