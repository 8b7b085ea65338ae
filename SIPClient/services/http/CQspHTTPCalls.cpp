/*
 * Serves the UI's web requests: message checks, provisioning data, the security image, account
 * creation, custom login, balance, and opening pages with a session key. Each request expands its
 * URL's macros with the last settled NAT mode, checks the plain and expanded URL with
 * QspCheckPasswordRequest and, for most requests, QspCheckSettingsSource. A refusal is logged and
 * shown to the UI instead of being sent. A failed provisioning or security-image fetch answers
 * null and starts a hold-off. A request made during the hold-off is stored, and one shared
 * one-shot retry timer runs it when the hold-off ends. Done's stage 5 stops the retries.
 */
#include "SIPClient/services/http/CQspHTTPCalls.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/logging/QspLog.h"
#include "SIPClient/app/interfaces/QspComponentPeers.h"
#include "SIPClient/app/http/QspHttpRequest.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/services/http/CQspJPGReader.h"
#include "SIPClient/app/http/QspHTTPForm.h"
#include "platform/Shell.h"

namespace {

// A null pointer becomes an empty string, so callers may pass optional arguments as they are.
CLbString Text(const char* text) { return CLbString(text ? text : ""); }

CLbString Decimal(uint32_t value) { return CLbString(static_cast<unsigned long>(value)); }

// An answer in the servers' own form, so the UI shows the reason as it shows a server's failure.
CLbString RefusalAnswer(const CLbString& reason) {
    // Backslashes are doubled before quotes are escaped, so the added backslashes are not doubled
    // again. For example, the reason say "hi" becomes Failure="say \"hi\"".
    CLbString answer("Success=0\r\nFailure=\"");
    CLbString quoted(reason.GetUTF8());
    quoted.Replace("\\", "\\\\");
    quoted.Replace("\"", "\\\"");
    answer += quoted;
    answer += "\"\r\n";
    return answer;
}

}  // namespace

CQspHTTPCalls::CQspHTTPCalls() = default;

CQspHTTPCalls::~CQspHTTPCalls() {
    QspReleasePeer(m_pSIPProtocol);
    QspReleasePeer(m_pSIPUI);
}

// Nothing to set beyond the member defaults.
void CQspHTTPCalls::InitMembers() {}

void CQspHTTPCalls::SetPeers(IQspSIPUI* ui) {
    // Drops the reference on the old UI and takes one on the new UI; passing null leaves no UI.
    QspReleasePeer(m_pSIPUI);
    m_pSIPUI = ui;
    if (m_pSIPUI != nullptr) m_pSIPUI->Reference();
}

int32_t CQspHTTPCalls::Init(uint32_t stage) {
    if (stage == 1) {
        QspLogLine("HTTP calls thread starting...");
        m_pSIPProtocol = QspFindPeer<IQspSIPProtocol>(kModuleGUIDText_CQspSIPProtocol);
        m_pSIPUI = QspFindPeer<IQspSIPUI>(kModuleGUIDText_CQspSIPUI);
        QspLogPeersFound("CQspHTTPCalls", m_pSIPProtocol, m_pSIPUI);
    }
    return CLbLifeTime::Init(stage);
}

int32_t CQspHTTPCalls::Done(uint32_t stage) {
    if (stage == 5) {
        // The stopping flag is set before the timer is removed, so NotifyTimeEvent and
        // ArmRetryTimer cannot arm it again afterwards.
        m_bStopping = true;
        if (m_nRetryTimer != 0) {
            // An injected timer is used if there is one, otherwise the application's.
            CLbTimer* timer = m_pTimer ? m_pTimer : CLbTimer::GetInstance();
            if (timer != nullptr) timer->RemoveTimer(m_nRetryTimer);
            m_nRetryTimer = 0;
        }
        QspReleasePeer(m_pSIPProtocol);
        QspReleasePeer(m_pSIPUI);
    }
    return CLbLifeTime::Done(stage);
}

// The clock can be injected; otherwise the library millisecond clock is used.
uint64_t CQspHTTPCalls::Now() const { return m_pfnClock ? m_pfnClock() : LbGetTimeMs(); }

CLbString CQspHTTPCalls::Expand(const CLbString& text) const {
    // Cookie macros are expanded first, then the URL macros with the stored NAT mode.
    return QspExpandURLMacros(QspExpandCookiesMacro(text), m_nNATMode);
}

bool CQspHTTPCalls::Request(const CLbString& url, const CLbString* body, uint32_t timeoutMs, unsigned char** data,
                            uint32_t* length) {
    *data = nullptr;
    *length = 0;
    if (url.IsEmpty()) return false;
    if (!QspHttpRequest(url, body ? body->GetUTF8() : nullptr, body ? static_cast<uint32_t>(body->GetLength()) : 0,
                        data, length, timeoutMs, true, nullptr, nullptr))
        return false;
    // An empty reply is freed, and the result then depends only on whether *data is still set.
    if (*length == 0) LbHeapFree(data);
    return *data != nullptr;
}

bool CQspHTTPCalls::RequestText(const CLbString& url, const CLbString* body, uint32_t timeoutMs, CLbString* reply) {
    *reply = CLbString();
    unsigned char* data = nullptr;
    uint32_t length = 0;
    if (!Request(url, body, timeoutMs, &data, &length)) return false;
    // The reply is a text: it ends at its first NUL (the block always has two behind it).
    reply->Assign(reinterpret_cast<const char*>(data));
    LbHeapFree(&data);
    // An empty text reply also counts as a failure.
    return !reply->IsEmpty();
}

bool CQspHTTPCalls::Get(const CLbString& url, CLbString* reply) { return RequestText(url, nullptr, 0, reply); }

bool CQspHTTPCalls::Post(const CLbString& url, const CLbString& body, uint32_t timeoutMs, CLbString* reply) {
    return RequestText(url, &body, timeoutMs, reply);
}

void CQspHTTPCalls::ReportRefusal(const char* what, const CLbString& reason) {
    CLbString line(what);
    line += ": ";
    line += reason;
    QspLogLine(line);
    if (m_pSIPUI != nullptr) {
        line += "\r\n\r\n";
        m_pSIPUI->NotifyAddDiagnosticInformation(line.GetUTF8());
    }
}

int32_t CQspHTTPCalls::NotifyTimeEvent(uint32_t id, uint32_t event) {
    // Only the fire event of this module's own retry timer counts. An id of 0 means no timer is
    // armed and is ignored.
    if (event != kEventFired || id != m_nRetryTimer || id == 0) return 0;
    // The id is cleared before the fetches run, so ArmRetryTimer at the end can arm a new timer
    // for what is still pending.
    m_nRetryTimer = 0;
    if (m_bStopping) return 0;
    const uint64_t now = Now();
    for (int kind = 0; kind < kDeferredCount; ++kind) {
        STDeferred& deferred = m_Deferred[kind];
        // Each kind whose hold-off has passed runs once. A fetch that fails again sets a new
        // hold-off, and the re-arm below covers it only if that kind was deferred again.
        if (!deferred.pending || now < deferred.holdUntil) continue;
        deferred.pending = false;
        CLbString url = deferred.url;
        // The stored URL is moved to a local and cleared, so a later Defer stores a fresh one.
        deferred.url = CLbString();
        if (kind == kDeferredProvisioning) FetchProvisioningIniData(url);
        else FetchSecurityImage(url);
    }
    ArmRetryTimer();
    return 0;
}

// A fetch asked for during its hold-off waits for the end of it (the latest one asked for).
bool CQspHTTPCalls::Defer(EDeferred kind, const char* url) {
    STDeferred& deferred = m_Deferred[kind];
    // When no hold-off is running, the caller fetches at once.
    if (Now() >= deferred.holdUntil) return false;
    deferred.pending = true;
    deferred.url = Text(url);
    ArmRetryTimer();
    return true;
}

void CQspHTTPCalls::ArmRetryTimer() {
    if (m_nRetryTimer != 0 || m_bStopping) return;
    const uint64_t now = Now();
    uint64_t wait = UINT64_MAX;
    for (const STDeferred& deferred : m_Deferred)
        if (deferred.pending) wait = std::min(wait, deferred.holdUntil > now ? deferred.holdUntil - now : 1);
    if (wait == UINT64_MAX) return;
    CLbTimer* timer = m_pTimer ? m_pTimer : CLbTimer::GetInstance();
    // The timer is one-shot; NotifyTimeEvent arms the next one.
    if (timer != nullptr) m_nRetryTimer = timer->AddTimer(m_proxyILbTimerSink.GetInterface(), wait, false);
}

int32_t CQspHTTPCalls::CheckForMessages() {
    // Without a UI to tell, no check is made.
    if (m_bStopping || m_pSIPUI == nullptr) return 0;
    const CLbString raw = QspGetSettingString(CLbString("message_window_settings:CheckForMessagesURL"), CLbString());
    const CLbString url = Expand(raw);
    if (url.IsEmpty()) return 0;
    const CLbString refusal = QspCheckPasswordRequest(raw, url, false, false);
    if (!refusal.IsEmpty()) {
        ReportRefusal("Message check", refusal);
        return 0;
    }
    CLbString reply;
    // A failed or empty reply is not reported to the UI.
    if (Get(url, &reply)) m_pSIPUI->NotifyMessagesAvailable(reply.GetUTF8(), false);
    return 0;
}

int32_t CQspHTTPCalls::NotifyNATMode(bool discovering, uint32_t natMode) {
    // A mode reported while discovery is still running is ignored, so URLs and forms keep the last
    // settled mode.
    if (!discovering) m_nNATMode = natMode;
    return 0;
}

int32_t CQspHTTPCalls::GetProvisioningIniData(const char* url) {
    // A deferred request gets its answer later, when the retry timer runs the fetch.
    if (Defer(kDeferredProvisioning, url)) return 0;
    FetchProvisioningIniData(Text(url));
    return 0;
}

// The provisioning URL is used as configured: it is not expanded, so it carries no macro.
void CQspHTTPCalls::FetchProvisioningIniData(const CLbString& given) {
    CLbString url = given;
    // An empty URL argument falls back on the configured provisioning URL.
    if (url.IsEmpty()) url = QspGetSettingString(CLbString("provisioning:ProvisioningURL"), CLbString());
    CLbString reply;
    // An empty URL skips the source check; Get then fails on it, and the UI gets null.
    const CLbString refusal = url.IsEmpty() ? CLbString() : QspCheckSettingsSource(url);
    if (!refusal.IsEmpty()) {
        ReportRefusal("Provisioning", refusal);
    } else if (Get(url, &reply)) {
        if (m_pSIPUI != nullptr) m_pSIPUI->NotifyProvisioningIniData(reply.GetUTF8());
        return;
    }
    // Both a refusal and a failed request answer null and start the provisioning hold-off. A
    // success leaves the hold-off unchanged.
    if (m_pSIPUI != nullptr) m_pSIPUI->NotifyProvisioningIniData(nullptr);
    m_Deferred[kDeferredProvisioning].holdUntil = Now() + kProvisioningRetryMs;
}

int32_t CQspHTTPCalls::GetProvisioningSecurityJPG(const char* url) {
    if (Defer(kDeferredSecurityImage, url)) return 0;
    FetchSecurityImage(Text(url));
    return 0;
}

void CQspHTTPCalls::FetchSecurityImage(const CLbString& given) {
    // Unlike the provisioning URL, the image URL is expanded.
    const CLbString url = Expand(given);
    const CLbString refusal = QspCheckPasswordRequest(given, url, false, false);
    unsigned char* data = nullptr;
    uint32_t length = 0;
    bool fetched = false;
    if (!refusal.IsEmpty()) ReportRefusal("Security image", refusal);
    else fetched = Request(url, nullptr, 0, &data, &length);
    if (fetched) {
        // The block is freed right after the reader is built. The pixels and the bitmap are then
        // taken from the reader.
        CQspJPGReader reader(data, length);
        LbHeapFree(&data);
        uint32_t size = 0;
        uint8_t* pixels = reader.TakePixels(&size);
        CQspPixelBlock* image = reader.TakeBitmap();
        // Both parts and a UI are needed. Otherwise whatever was taken is freed, the UI is told
        // null, and the hold-off starts, so a partial decode counts as a failure.
        if (image != nullptr && pixels != nullptr && m_pSIPUI != nullptr) {
            // The UI owns both from here.
            m_pSIPUI->NotifyProvisioningSecurityJPG(image, pixels);
            return;
        }
        if (image == nullptr) {
            CLbString line("Security image not shown: ");
            line += reader.GetError();
            QspLogLine(line);
        }
        delete image;
        LbHeapFree(&pixels);
    }
    if (m_pSIPUI != nullptr) m_pSIPUI->NotifyProvisioningSecurityJPG(nullptr, nullptr);
    m_Deferred[kDeferredSecurityImage].holdUntil = Now() + kSecurityImageRetryMs;
}

void CQspHTTPCalls::AnswerAccountCreated(bool ok, const CLbString& reply) {
    // On failure the UI gets null text.
    if (m_pSIPUI != nullptr) m_pSIPUI->NotifyProvisioningAccountCreated(ok ? reply.GetUTF8() : nullptr, true);
}

int32_t CQspHTTPCalls::CreateProvisioningAccount(const char* givenUrl, const char* securityId, const char* fullName,
                                                 const char* email, const char* countryId, const char* password) {
    CLbString firstName, lastName;
    // The full name is sent both split into first and last name and whole.
    QspSplitFullName(Text(fullName), &firstName, &lastName);
    // POST is used unless the setting is 0.
    const bool post = QspGetSettingInt(CLbString("provisioning:ProvisioningPOST"), 1) != 0;
    const CLbString raw = Text(givenUrl);
    CLbString url = Expand(raw);
    CLbString form("&SecurityID=");
    form += QspEscapeFormValue(Text(securityId));
    form += "&FirstName=";
    form += QspEscapeFormValue(firstName);
    form += "&LastName=";
    form += QspEscapeFormValue(lastName);
    form += "&FirstNameLastName=";
    form += QspEscapeFormValue(Text(fullName));
    form += "&Email=";
    form += QspEscapeFormValue(Text(email));
    // The Address field is always sent empty.
    form += "&Address=";
    form += "&CountryID=";
    form += QspEscapeFormValue(Text(countryId));
    form += "&Password=";
    form += QspEscapeFormValue(Text(password));
    form += "&NAT=";
    form += Decimal(m_nNATMode);

    // The check is told whether the request is a POST and whether a password goes into it.
    CLbString refusal = QspCheckPasswordRequest(raw, url, post, password != nullptr && *password != 0);
    if (refusal.IsEmpty()) refusal = QspCheckSettingsSource(url);
    if (!refusal.IsEmpty()) {
        ReportRefusal("Account creation", refusal);
        // A refusal is answered as a success carrying a failure text in the servers' form, so the
        // UI shows the reason.
        AnswerAccountCreated(true, RefusalAnswer(refusal));
        return 0;
    }
    CLbString reply;
    bool ok;
    if (post) {
        // With POST the form goes as the body, after QspSplitQuery has adjusted the URL and the
        // form. Without POST the form is appended to the URL.
        QspSplitQuery(&url, &form);
        ok = Post(url, form, 0, &reply);
    } else {
        // The configured URL carries its own "?".
        url += form;
        ok = Get(url, &reply);
    }
    AnswerAccountCreated(ok, reply);
    return 0;
}

int32_t CQspHTTPCalls::CreateProvisioningAccountFromURL(const char* givenUrl) {
    const CLbString raw = Text(givenUrl);
    const CLbString url = Expand(raw);
    CLbString refusal = QspCheckPasswordRequest(raw, url, false, false);
    if (refusal.IsEmpty()) refusal = QspCheckSettingsSource(url);
    if (!refusal.IsEmpty()) {
        ReportRefusal("Account download", refusal);
        AnswerAccountCreated(true, RefusalAnswer(refusal));
        return 0;
    }
    CLbString reply;
    const bool ok = Get(url, &reply);
    AnswerAccountCreated(ok, reply);
    return 0;
}

int32_t CQspHTTPCalls::LoadCustomLoginSettings(uint32_t index, const char* displayName, const char* userName,
                                               const char* authorizationUserName, const char* password) {
    CLbString key("custom_login:Server");
    // Index 1 reads custom_login:Server; any other index appends its number, so index 2 reads
    // custom_login:Server2.
    if (index != 1) key += Decimal(index);
    const CLbString raw = QspGetSettingString(key, CLbString());
    CLbString url = Expand(raw);
    // With no server configured for this index, failure is reported at once and no request is
    // made.
    if (url.IsEmpty()) {
        if (m_pSIPUI != nullptr) m_pSIPUI->NotifyCustomLoginFailed(index);
        return 0;
    }
    const uint32_t timeoutMs =
        static_cast<uint32_t>(QspGetSettingInt(CLbString("custom_login:ConnectionTimeoutMilliseconds"), 0));
    CLbString body("&DisplayName=");
    body += QspEscapeFormValue(Text(displayName));
    body += "&Username=";
    body += QspEscapeFormValue(Text(userName));
    body += "&AuthorizationUser=";
    body += QspEscapeFormValue(Text(authorizationUserName));
    body += "&Password=";
    body += QspEscapeFormValue(Text(password));
    body += "&NAT=";
    body += Decimal(m_nNATMode);
    // Custom login always posts, so the check is told it is a POST.
    CLbString refusal = QspCheckPasswordRequest(raw, url, true, password != nullptr && *password != 0);
    if (refusal.IsEmpty()) refusal = QspCheckSettingsSource(url);
    CLbString reply;
    bool ok = false;
    if (!refusal.IsEmpty()) {
        // The next server (which may be an https one) is still tried.
        ReportRefusal("Custom login", refusal);
    } else {
        QspSplitQuery(&url, &body);
        ok = Post(url, body, timeoutMs, &reply);
    }
    // A refusal and a failed post both end in NotifyCustomLoginFailed for this index.
    if (m_pSIPUI == nullptr) return 0;
    if (ok) m_pSIPUI->NotifyProvisioningAccountCreated(reply.GetUTF8(), true);
    else m_pSIPUI->NotifyCustomLoginFailed(index);
    return 0;
}

int32_t CQspHTTPCalls::UpdateBalance(const char* userName, const char* password) {
    const CLbString raw = QspGetSettingString(CLbString("balance_text:href"), CLbString());
    // With no balance URL configured, nothing is requested or reported.
    if (raw.IsEmpty()) return 0;
    CLbString url = Expand(raw);
    CLbString body("&Username=");
    body += QspEscapeFormValue(Text(userName));
    body += "&Password=";
    body += QspEscapeFormValue(Text(password));
    CLbString refusal = QspCheckPasswordRequest(raw, url, true, password != nullptr && *password != 0);
    if (refusal.IsEmpty()) refusal = QspCheckSettingsSource(url);
    if (!refusal.IsEmpty()) {
        ReportRefusal("Balance", refusal);
        return 0;
    }
    QspSplitQuery(&url, &body);
    CLbString reply;
    // A failed balance post is not reported to the UI.
    if (Post(url, body, 0, &reply) && m_pSIPUI != nullptr) m_pSIPUI->NotifyBalanceUpdated(reply.GetUTF8());
    return 0;
}

int32_t CQspHTTPCalls::OpenURLWithSessionKey(const char* givenUrl, const char* userName, const char* password) {
    const CLbString toOpen = Text(givenUrl);
    // The session key goes into the opened address: only an https one gets it.
    const CLbString openRefusal = QspCheckPasswordInOpenedURL(toOpen, toOpen);
    if (!openRefusal.IsEmpty()) {
        ReportRefusal("Web page not opened", openRefusal);
        return 0;
    }
    const CLbString raw = QspGetSettingString(CLbString("custom_login:ObtainSessionIDURL"), CLbString());
    // With no session-id service configured, the page is opened without a key.
    if (raw.IsEmpty()) {
        OpenURL(toOpen);
        return 0;
    }
    CLbString url = Expand(raw);
    CLbString body("&Username=");
    body += QspEscapeFormValue(Text(userName));
    body += "&Password=";
    body += QspEscapeFormValue(Text(password));
    const CLbString refusal = QspCheckPasswordRequest(raw, url, true, password != nullptr && *password != 0);
    CLbString reply;
    bool ok = false;
    if (!refusal.IsEmpty()) {
        ReportRefusal("Session id", refusal);
    } else {
        QspSplitQuery(&url, &body);
        ok = Post(url, body, 0, &reply);
    }
    // A refused or failed post, or a reply from which no session id can be inserted, falls back to
    // opening the page as given.
    if (ok) {
        const CLbString withSession = QspInsertSessionId(toOpen, QspReadSessionId(reply.GetUTF8()));
        if (!withSession.IsEmpty()) {
            OpenURL(withSession);
            return 0;
        }
    }
    OpenURL(toOpen);
    return 0;
}

void CQspHTTPCalls::OpenURL(const CLbString& text) {
    if (text.IsEmpty()) return;
    // The address is expanded and checked again here, so every caller of OpenURL gets the same
    // check.
    const CLbString expanded = Expand(text);
    CLbString refusal = QspCheckPasswordInOpenedURL(text, expanded);
    if (refusal.IsEmpty()) {
        std::string reason;
        if (vplat::ShellOpenURL(expanded.GetUTF8(), &reason)) return;
        // When the shell cannot open the address, its reason is reported the same way as a
        // refusal.
        refusal = CLbString(reason.c_str());
    }
    ReportRefusal("Web page not opened", refusal);
}
