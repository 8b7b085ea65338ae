#pragma once
// A module interface implemented by an object the test owns (often on its stack): reference
// counting does nothing and no other interface is offered, so a fake peer lives exactly as
// long as the test keeps it and no posted release can delete it.
#include <cstdint>

#include "Lb/LbUtils/LbTypes.h"

namespace vtest {

template <class Base>
class Unowned : public Base {
public:
    using Base::Base;
    HRESULT QueryInterface(const IID&, void** out) override {
        if (out != nullptr) *out = nullptr;
        return E_NOINTERFACE;
    }
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    int32_t Reference() override { return 1; }
    int32_t Unreference() override { return 1; }
    int32_t SelfDelete() override { return 0; }
    int32_t DebugReference(const char*, int32_t) override { return 0; }
    int32_t DebugUnreference(const char*, int32_t) override { return 0; }
};

}  // namespace vtest
