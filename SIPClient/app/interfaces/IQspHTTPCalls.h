/*
 * Declares the HTTP calls module's IID, module name and method list, from which both the pure
 * virtual methods and CLbProxyIQspHTTPCalls's posting methods are generated. Most methods take
 * text. Each const char* argument is duplicated when posted and freed after the call runs, so a
 * caller may free its own string at once; a failed duplicate delivers null to the method.
 * CheckForMessages, the only method without arguments, reuses one stub embedded in the proxy. Any
 * result reaches callers only through the module's own notices, because each proxy method returns
 * 0.
 */
#pragma once
// Interface of the HTTP calls module: web requests whose results come back through IQspSIPUI.
// Implemented by CQspHTTPCalls; called across threads through CLbProxyIQspHTTPCalls.
#include <cstdint>

#include "Lb/LbUtils/ILbReference.h"
#include "SIPClient/app/interfaces/CLbStubCall.h"

// {87D00BBC-8156-4422-943F-11E746426CDA}
inline constexpr IID IID_IQspHTTPCalls = {0x87D00BBC, 0x8156, 0x4422, {0x94, 0x3F, 0x11, 0xE7, 0x46, 0x42, 0x6C, 0xDA}};
// Must name the same IID as IID_IQspHTTPCalls, since QueryInterface on the proxy matches this
// text.
inline constexpr const char* kIIDText_IQspHTTPCalls = "{87D00BBC-8156-4422-943F-11E746426CDA}";
// The name under which CQspHTTPCalls registers its proxy and its peers look it up.
inline constexpr const char* kModuleGUIDText_CQspHTTPCalls = "{CD2D6B51-BB8B-4162-9E34-208D6766A8C5}";

// Methods in slot order (after the eight of ILbReference).
#define LB_METHODS_IQspHTTPCalls(M, M0)                                                                         \
    M0(CheckForMessages)                                                                                        \
    M(NotifyNATMode, (bool discovering, uint32_t firewallType), (discovering, firewallType))                    \
    M(GetProvisioningIniData, (const char* text), (text))                                                       \
    M(GetProvisioningSecurityJPG, (const char* text), (text))                                                   \
    M(CreateProvisioningAccount,                                                                                \
      (const char* url, const char* securityId, const char* fullName, const char* email, const char* countryId, \
       const char* password),                                                                                   \
      (url, securityId, fullName, email, countryId, password))                                                  \
    M(CreateProvisioningAccountFromURL, (const char* url), (url))                                               \
    M(LoadCustomLoginSettings,                                                                                  \
      (uint32_t index, const char* displayName, const char* userName, const char* authorizationUserName,        \
       const char* password),                                                                                   \
      (index, displayName, userName, authorizationUserName, password))                                          \
    M(UpdateBalance, (const char* userName, const char* password), (userName, password))                        \
    M(OpenURLWithSessionKey, (const char* url, const char* userName, const char* password), (url, userName, password))

// The eight ILbReference slots come first, then the listed methods in order.
class IQspHTTPCalls : public ILbReference {
public:
    // One pure virtual per list entry, each returning int32_t.
    LB_DECLARE_INTERFACE_METHODS(LB_METHODS_IQspHTTPCalls)

protected:
    // Protected: release goes through the reference methods, not delete.
    ~IQspHTTPCalls() = default;
};

// CreateProvisioningAccount's six texts become six duplicated fields, freed together when the stub
// is destroyed.
LB_DECLARE_PROXY(IQspHTTPCalls, LB_METHODS_IQspHTTPCalls, kIIDText_IQspHTTPCalls)
