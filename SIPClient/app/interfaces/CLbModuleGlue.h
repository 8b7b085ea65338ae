#pragma once
// The companions a module carries for each interface it implements: a QueryInterface helper
// linked into the module's delegate chain, the interface's proxy, and the registration object
// that binds that proxy to the module's thread. LB_MODULE_INTERFACE declares the three as
// members, in this order; declare a module's interfaces with ILbLifeTime first and its own
// interface last, so that a walk of the register list meets its own interface first.
#include <cstdint>

#include "Lb/LbUtils/CLbProxyRegistrar.h"
#include "Lb/LbUtils/CLbReference.h"
#include "SIPClient/app/interfaces/ILbRegisterProxyDeclare.h"
#include "SIPClient/app/interfaces/LbGuidText.h"

// Answers the interface's IID with the module's interface part; counts on the module.
template <class I>
class CLbModuleReferenceHelper final : public ILbReference {
public:
    CLbModuleReferenceHelper(CLbReference* module, I* iface, const char* iidText)
        : m_pHolder(this), m_pModule(module), m_pInterface(iface), m_pszIIDText(iidText), m_link{} {
        module->LinkDelegate(this, &m_link);
    }
    CLbModuleReferenceHelper(const CLbModuleReferenceHelper&) = delete;
    CLbModuleReferenceHelper& operator=(const CLbModuleReferenceHelper&) = delete;

    HRESULT QueryInterface(const IID& iid, void** out) override {
        return LbQueryInterfaceByText(iid, out, m_pszIIDText, static_cast<ILbReference*>(m_pHolder), m_pInterface);
    }
    int32_t AddRef() override { return m_pModule->Reference(); }
    int32_t Release() override { return m_pModule->Unreference(); }
    int32_t Reference() override { return m_pModule->Reference(); }
    int32_t Unreference() override { return m_pModule->Unreference(); }
    // The helper lives and dies with its module.
    int32_t SelfDelete() override { return 0; }
    int32_t DebugReference(const char*, int32_t) override { return 0; }
    int32_t DebugUnreference(const char*, int32_t) override { return 0; }

private:
    CLbModuleReferenceHelper* m_pHolder;
    CLbReference* m_pModule;
    I* m_pInterface;
    const char* m_pszIIDText;
    CLbReference::STLbDelegateChainLink m_link;
};

// Registers the module's proxy of I with the process's registrar: under `name` when given
// (the module's own interface, found by its peers), else unnamed (bound only).
template <class I, class Proxy>
class CLbProxyRegister final : public ILbRegisterProxyDeclare {
public:
    CLbProxyRegister(ILbRegisterProxyDeclare** head, const char* name, I* iface, CLbReference* module, Proxy* proxy)
        : ILbRegisterProxyDeclare(head), m_pszName(name), m_pInterface(iface), m_pModule(module), m_pProxy(proxy) {}
    CLbProxyRegister(const CLbProxyRegister&) = delete;
    CLbProxyRegister& operator=(const CLbProxyRegister&) = delete;

    void RegisterProxy(vplat::HWND window, uint32_t threadId, ILbLifeTime* module) override {
        CLbProxyRegistrar::GetInstance()->RegisterProxy(m_pszName, window, threadId, m_pInterface,
                                                        static_cast<ILbReference*>(m_pModule), m_pProxy->GetProxy(),
                                                        m_pProxy->GetInterface(), module);
    }
    void UnregisterProxy() override { CLbProxyRegistrar::GetInstance()->UnregisterProxy(m_pszName); }

    const char* GetName() const { return m_pszName; }

private:
    const char* m_pszName;
    I* m_pInterface;
    CLbReference* m_pModule;
    Proxy* m_pProxy;
};

// Calls RegisterProxy on every object of the list, from its head. An empty list does nothing.
void LbRegisterInterfaces(ILbRegisterProxyDeclare* head, vplat::HWND window, uint32_t threadId, ILbLifeTime* module);
// Calls UnregisterProxy on every object of the list, from its head.
void LbUnregisterInterfaces(ILbRegisterProxyDeclare* head);

// The three members for interface Iface of the module being declared. `Head` is the address of
// the module's register-list head; `Name` the registration name (null for unnamed ones).
#define LB_MODULE_INTERFACE(Iface, Head, Name)                                                              \
    using _##Iface##_ReferenceHelper = CLbModuleReferenceHelper<Iface>;                                     \
    using CLbProxy_Register##Iface = CLbProxyRegister<Iface, CLbProxy##Iface>;                              \
    _##Iface##_ReferenceHelper m_helper##Iface{static_cast<CLbReference*>(this), static_cast<Iface*>(this), \
                                               kIIDText_##Iface};                                           \
    CLbProxy##Iface m_proxy##Iface;                                                                         \
    CLbProxy_Register##Iface m_register##Iface{Head, Name, static_cast<Iface*>(this),                       \
                                               static_cast<CLbReference*>(this), &m_proxy##Iface};
