#pragma once
// The request texts of the web requests (the HTTP calls module's and the account dialogs'), kept
// apart from both so that tests feed them directly: form values, the query split, the name split,
// the session-id hand-over, and the rules that keep a password off the wire in the clear.
#include "Lb/LbUtils/CLbString.h"

// A value for a query string or a form body: URI-parameter escaping, and "&" and "+" escaped too
// (a form reader takes them as a field break and a blank), so no input adds or bends a field.
CLbString QspEscapeFormValue(const CLbString& value);

// When the URL holds a "?", it is cut there and the body becomes "&" + the query + the body.
void QspSplitQuery(CLbString* url, CLbString* body);

// "Last, First" -> (First, Last); "A  B C" -> ("A B", "C"); "Word" -> ("Word", "").
// Blanks, line feeds and tabs are trimmed and double blanks made single, before and after.
void QspSplitFullName(const CLbString& fullName, CLbString* firstName, CLbString* lastName);

// The session-id reply's "SessionID" (no section), escaped as a parameter value ("$" too, so it
// can never form a macro), put in for every "$sessionID$" and "$sessionid$".
CLbString QspInsertSessionId(const CLbString& url, const CLbString& sessionId);
// The "SessionID" key of an INI-form reply; empty when absent.
CLbString QspReadSessionId(const char* reply);

// Scheme tests, letter case ignored.
bool QspIsHttpsURL(const CLbString& url);
// The host of an http(s) URL is "localhost", an IPv4 address 127.x.x.x or [::1]. The host is
// found as the request library finds it (after the last "@" of the authority).
bool QspIsLoopbackURL(const CLbString& url);

// Empty when a request may be made; else the reason to refuse it (for the UI, without secrets).
// `rawURL` is the URL as configured (before macros), `url` as it will be sent; `post` tells the
// form; `formPassword` whether a password stands in the form.
//   - a password only travels in a POST body: none in a GET, and no "$password:" macro before
//     the query (the query split moves the rest into the body);
//   - a request carrying a password, a session cookie ("$cookies$") or a session key
//     ("$sessionID$") goes only to https or a loopback host.
// Macro names are matched without regard to case.
CLbString QspCheckPasswordRequest(const CLbString& rawURL, const CLbString& url, bool post, bool formPassword);

// Empty when an answer from `url` may carry settings (provisioning, account, login and balance
// answers): only https, or a loopback host. Else the reason to refuse the request.
CLbString QspCheckSettingsSource(const CLbString& url);

// Whether the text holds a macro that yields a secret: "$password:", "$cookies$", "$sessionID$".
bool QspHasSecretMacro(const CLbString& text);

// Empty when the text to open in the browser may be opened: a macro that yields a secret
// expands only into an https or loopback address. (Scheme and character rules follow when it is
// opened.)
CLbString QspCheckPasswordInOpenedURL(const CLbString& rawText, const CLbString& expanded);
