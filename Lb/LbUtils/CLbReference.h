#pragma once
#include <atomic>

#include "Lb/LbUtils/ILbReference.h"

// The one implementation of reference counting. Count 1 when made; deleted by the
// Unreference that brings the count to 0.
class CLbReference : public ILbReference {
public:
    CLbReference();

    HRESULT QueryInterface(const IID& iid, void** out) override;
    int32_t AddRef() override;
    int32_t Release() override;
    int32_t Reference() override;
    int32_t Unreference() override;
    int32_t SelfDelete() override;
    int32_t DebugReference(const char* text, int32_t number) override;
    int32_t DebugUnreference(const char* text, int32_t number) override;

    virtual ~CLbReference();

    // Read atomically: other threads may take or drop references meanwhile.
    int32_t GetReferenceCount() const { return std::atomic_ref<int32_t>(const_cast<int32_t&>(m_nRefCount)).load(); }

protected:
    struct STLbDelegateLink {
        ILbReference* delegate;
        STLbDelegateLink* next;
    };

    volatile int32_t m_nRefCount;
    ILbReference* m_pDelegate;      // first link of the delegate chain
    STLbDelegateLink* m_pNextLink;  // further links

public:
    // Storage a delegate keeps for its place in the chain while it stays linked.
    using STLbDelegateChainLink = STLbDelegateLink;
    // Puts `delegate` in front of the QueryInterface chain (the module glue's helpers).
    void LinkDelegate(ILbReference* delegate, STLbDelegateChainLink* ownLink) {
        if (delegate == nullptr || ownLink == nullptr) return;
        ownLink->delegate = m_pDelegate;
        ownLink->next = m_pNextLink;
        m_pDelegate = delegate;
        m_pNextLink = ownLink;
    }
};
