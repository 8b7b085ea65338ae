#pragma once
// Opening a configured or downloaded web address (the skin's links, menu commands, the message
// window, the login and provisioning dialogs).
//
// The text is expanded (the cookie macro, then the URL macros) and then:
//   - "custom_login" (any case) asks the UI module for the custom login dialog;
//   - an address holding "$sessionID$" or "$sessionid$" is handed to the HTTP calls module, which
//     fetches a session key first; it is never opened directly;
//   - anything else is opened in the browser, and only when it is an http: or https: address
//     without control characters (through the platform's xdg-open with an argument vector).
// A macro that yields a stored secret ("$password:<key>$", "$cookies$") is expanded only into an
// https: address; anywhere else it expands to nothing. Every refusal is logged without the
// address's secrets.
#include <cstdint>

#include "Lb/LbUtils/CLbString.h"

// What the opener needs of the UI module.
class IQspURLOpenerHost {
public:
    // The NAT mode the URL macros report.
    virtual uint32_t GetNATMode() = 0;
    // Resets the custom-login state and asks for the custom login dialog.
    virtual void RequestCustomLoginDialog() = 0;
    // Hands an address with a session-id macro to the HTTP calls module (with the session
    // credentials the UI module holds); nothing without that module.
    virtual void OpenURLWithSessionKey(const CLbString& url) = 0;

protected:
    ~IQspURLOpenerHost() = default;
};

void QspOpenConfiguredURL(const CLbString& text, IQspURLOpenerHost* host);
// Reads the setting (empty default) and opens it as above.
void QspOpenURLFromSetting(const CLbString& settingKey, IQspURLOpenerHost* host);

// Where refusals are written (tests); null restores the error-sink log.
using QspURLLogFn = void (*)(const char* line);
QspURLLogFn QspSetURLLog(QspURLLogFn log);

// The text with every secret-yielding macro removed unless it is an https: address; *removed
// (when given) tells whether any was. Exposed for tests.
CLbString QspStripSecretMacros(const CLbString& text, bool* removed);
