#pragma once
// The HTTP calls module: the program's web requests to the provider's servers (message check,
// provisioning text and security image, account creation, custom login, balance, and web pages
// opened with a session id). It runs on its own queue thread, so a slow server blocks neither
// the UI nor the SIP module; every answer goes back to the UI as an IQspSIPUI notification.
//
// The security image reaches the UI as NotifyProvisioningSecurityJPG (image, pixels): `image`
// is a CQspPixelBlock* (top-down rows; the display's bitmap is made from it on the UI thread),
// `pixels` the bottom-up copy in one library-heap block; the UI owns and frees both.
//
// Safety: a password travels only in a POST body and only to https or a loopback host (else the
// request is refused and the UI told why); pages open only as http or https, with "$password:"
// macros only in https ones. A failed provisioning fetch never pauses the thread: the same
// request asked again within the pause is deferred to its end by a timer.
#include <cstdint>

#include "Lb/LbUtils/CLbLifeTime.h"
#include "Lb/LbUtils/CLbString.h"
#include "Lb/LbUtils/CLbTimer.h"
#include "SIPClient/app/interfaces/CLbModuleGlue.h"
#include "SIPClient/app/interfaces/CLbProxyILbLifeTime.h"
#include "SIPClient/app/interfaces/CLbProxyILbTimerSink.h"
#include "SIPClient/app/interfaces/IQspHTTPCalls.h"
#include "SIPClient/app/interfaces/IQspSIPProtocol.h"
#include "SIPClient/app/interfaces/IQspSIPUI.h"

class CQspHTTPCalls : public CLbLifeTime, public ILbTimerSink, public IQspHTTPCalls {
public:
    // Hold-off after a failed fetch, before the same fetch is made again.
    static constexpr uint64_t kProvisioningRetryMs = 2000;
    static constexpr uint64_t kSecurityImageRetryMs = 500;

    CQspHTTPCalls();
    ~CQspHTTPCalls() override;

    LB_FORWARD_REFERENCE(CLbLifeTime)

    // Member initialisation after construction; cannot fail.
    void InitMembers();

    int32_t Init(uint32_t stage) override;
    int32_t Done(uint32_t stage) override;
    // Runs the deferred fetches whose hold-off has passed.
    int32_t NotifyTimeEvent(uint32_t id, uint32_t event) override;

    int32_t CheckForMessages() override;
    int32_t NotifyNATMode(bool discovering, uint32_t natMode) override;
    int32_t GetProvisioningIniData(const char* url) override;
    int32_t GetProvisioningSecurityJPG(const char* url) override;
    int32_t CreateProvisioningAccount(const char* url, const char* securityId, const char* fullName, const char* email,
                                      const char* countryId, const char* password) override;
    int32_t CreateProvisioningAccountFromURL(const char* url) override;
    int32_t LoadCustomLoginSettings(uint32_t index, const char* displayName, const char* userName,
                                    const char* authorizationUserName, const char* password) override;
    int32_t UpdateBalance(const char* userName, const char* password) override;
    int32_t OpenURLWithSessionKey(const char* url, const char* userName, const char* password) override;

    // Seams for driving the module on one thread (tests): the UI peer (a reference is taken),
    // the clock of the hold-offs and the timer service of the deferred fetches.
    void SetPeers(IQspSIPUI* ui);
    void SetClock(CLbTimer::PFNClock clock) { m_pfnClock = clock; }
    void SetTimerService(CLbTimer* timer) { m_pTimer = timer; }
    uint32_t GetRetryTimerId() const { return m_nRetryTimer; }

private:
    LB_MODULE_INTERFACE(ILbLifeTime, GetRegisterListHead(), nullptr)
    LB_MODULE_INTERFACE(ILbTimerSink, GetRegisterListHead(), nullptr)
    LB_MODULE_INTERFACE(IQspHTTPCalls, GetRegisterListHead(), kModuleGUIDText_CQspHTTPCalls)

    enum EDeferred { kDeferredProvisioning, kDeferredSecurityImage, kDeferredCount };
    struct STDeferred {
        uint64_t holdUntil = 0;  // a fetch asked for before this waits for it
        bool pending = false;
        CLbString url;
    };

    uint64_t Now() const;
    CLbString Expand(const CLbString& text) const;
    // One request, GET without a body; true with the reply bytes (library heap, the caller frees
    // them) when a non-empty reply came.
    bool Request(const CLbString& url, const CLbString* body, uint32_t timeoutMs, unsigned char** data,
                 uint32_t* length);
    // The same for a reply read as text; Get and Post are its two forms.
    bool RequestText(const CLbString& url, const CLbString* body, uint32_t timeoutMs, CLbString* reply);
    bool Get(const CLbString& url, CLbString* reply);
    bool Post(const CLbString& url, const CLbString& body, uint32_t timeoutMs, CLbString* reply);
    // Logs the refusal and shows it in the diagnostics window.
    void ReportRefusal(const char* what, const CLbString& reason);
    bool Defer(EDeferred kind, const char* url);
    void ArmRetryTimer();
    void FetchProvisioningIniData(const CLbString& url);
    void FetchSecurityImage(const CLbString& url);
    void AnswerAccountCreated(bool ok, const CLbString& reply);
    void OpenURL(const CLbString& text);

    IQspSIPProtocol* m_pSIPProtocol = nullptr;
    IQspSIPUI* m_pSIPUI = nullptr;
    uint32_t m_nNATMode = 0;
    bool m_bStopping = false;
    STDeferred m_Deferred[kDeferredCount];
    uint32_t m_nRetryTimer = 0;
    CLbTimer::PFNClock m_pfnClock = nullptr;
    CLbTimer* m_pTimer = nullptr;  // null = the process's timer service
};
