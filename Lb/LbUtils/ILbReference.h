#pragma once
// The base interface of every object and interface of the program: the eight
// reference operations, always first and in this order.
#include "Lb/LbUtils/LbTypes.h"

class ILbReference {
public:
    virtual HRESULT QueryInterface(const IID& iid, void** out) = 0;
    virtual int32_t AddRef() = 0;
    virtual int32_t Release() = 0;
    virtual int32_t Reference() = 0;
    virtual int32_t Unreference() = 0;
    virtual int32_t SelfDelete() = 0;
    virtual int32_t DebugReference(const char* text, int32_t number) = 0;
    virtual int32_t DebugUnreference(const char* text, int32_t number) = 0;

protected:
    ~ILbReference() = default;
};

// Forwards the eight operations of a second base to the CLbReference part `base`.
#define LB_FORWARD_REFERENCE(base)                                                                         \
    HRESULT QueryInterface(const IID& iid, void** out) override { return base::QueryInterface(iid, out); } \
    int32_t AddRef() override { return base::AddRef(); }                                                   \
    int32_t Release() override { return base::Release(); }                                                 \
    int32_t Reference() override { return base::Reference(); }                                             \
    int32_t Unreference() override { return base::Unreference(); }                                         \
    int32_t SelfDelete() override { return base::SelfDelete(); }                                           \
    int32_t DebugReference(const char* t, int32_t n) override { return base::DebugReference(t, n); }       \
    int32_t DebugUnreference(const char* t, int32_t n) override { return base::DebugUnreference(t, n); }
