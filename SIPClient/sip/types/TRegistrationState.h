#pragma once
// The registration state of one account, and the overall state of all of them: the one
// vocabulary of the SIP module's registration driver, which decides them, and of the UI
// components that show them. Values travel between components as 32-bit numbers (NotifyRegister,
// NotifyRegisterForProxyID), so they never change.
#include <cstdint>

enum TRegistrationState : int32_t {
    eQspRegistrationUnknown = 0,  // nothing reported yet
    eQspRegistering = 1,
    eQspRegistered = 2,
    eQspNoUsableAccount = 3,   // no account with a proxy to register with
    eQspRegisterFailed = 4,    // the registrar refused the REGISTER
    eQspRegisterTimedOut = 5,  // the registrar did not answer
};

// The account did not register and is not trying: 3..5.
bool QspIsRegistrationFailure(int32_t state);
