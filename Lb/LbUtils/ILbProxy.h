#pragma once
// The proxy side of a cross-thread interface: reference counting of its own plus the
// binding to the owner (target object and the window or thread that runs its calls).
#include <cstdint>

#include "Lb/LbUtils/ILbReference.h"
#include "platform/PlatformTypes.h"

class ILbProxy : public ILbReference {
public:
    // A null target, target reference or thread id keeps the old value; the window is
    // always replaced. Returns 0.
    virtual int32_t Bind(void* target, ILbReference* targetReference, vplat::HWND window, uint32_t threadId) = 0;

protected:
    ~ILbProxy() = default;
};
