/*
 * Counts references with interlocked increments and decrements and deletes the object when the
 * count falls to zero. QueryInterface answers IUnknown itself. Any other interface is asked of the
 * delegate chain, first m_pDelegate and then each link, and the first success wins.
 */
#include "Lb/LbUtils/CLbReference.h"

#include "platform/Interlocked.h"

CLbReference::CLbReference() : m_nRefCount(1), m_pDelegate(nullptr), m_pNextLink(nullptr) {}

CLbReference::~CLbReference() { m_nRefCount = 0; }

HRESULT CLbReference::QueryInterface(const IID& iid, void** out) {
    if (!out) return E_NOINTERFACE;
    if (iid == IID_IUnknown) {
        // The identity answer takes no reference.
        *out = static_cast<CLbReference*>(this);
        return S_OK;
    }
    if (m_pDelegate) {
        HRESULT hr = m_pDelegate->QueryInterface(iid, out);
        // A non-negative HRESULT is success; a failing delegate does not end the search.
        if (hr >= 0) return hr;
    }
    for (STLbDelegateLink* link = m_pNextLink; link; link = link->next) {
        if (!link->delegate) continue;
        HRESULT hr = link->delegate->QueryInterface(iid, out);
        if (hr >= 0) return hr;
    }
    return E_NOINTERFACE;
}

int32_t CLbReference::AddRef() { return Reference(); }

int32_t CLbReference::Release() { return Unreference(); }

int32_t CLbReference::Reference() { return vplat::InterlockedIncrement(&m_nRefCount); }

int32_t CLbReference::Unreference() {
    int32_t count = vplat::InterlockedDecrement(&m_nRefCount);
    // Only the caller whose decrement reaches zero deletes the object.
    if (count == 0) SelfDelete();
    return count;
}

int32_t CLbReference::SelfDelete() {
    delete this;
    return 0;
}

int32_t CLbReference::DebugReference(const char*, int32_t) { return 0; }

int32_t CLbReference::DebugUnreference(const char*, int32_t) { return 0; }
