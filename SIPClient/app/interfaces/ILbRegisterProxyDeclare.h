#pragma once
// One registration object of a module: binds one of the module's interface proxies to the
// module and to the thread (or window) that runs its calls. A module keeps its registration
// objects in a list whose head is a member of the module; each new object goes in front.
#include <cstdint>

#include "platform/PlatformTypes.h"

class ILbLifeTime;

class ILbRegisterProxyDeclare {
public:
    // `module` is the life-time object enrolled for the stages with a named registration
    // (null for a module that has none, such as the application module).
    virtual void RegisterProxy(vplat::HWND window, uint32_t threadId, ILbLifeTime* module) = 0;
    virtual void UnregisterProxy() = 0;

    ILbRegisterProxyDeclare* GetNextRegister() const { return m_pNextRegister; }

protected:
    explicit ILbRegisterProxyDeclare(ILbRegisterProxyDeclare** head) : m_pNextRegister(nullptr) {
        if (head == nullptr) return;
        m_pNextRegister = *head;
        *head = this;
    }
    ~ILbRegisterProxyDeclare() = default;

private:
    ILbRegisterProxyDeclare* m_pNextRegister;
};
