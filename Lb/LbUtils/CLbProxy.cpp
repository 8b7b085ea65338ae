/*
 * Forwards a proxy's reference-counting and debug calls to the thread or window that owns its
 * target, by posting stubs through LbPostWorkMessage, and answers QueryInterface itself for
 * IUnknown and otherwise through a chain of linked helpers. Bind sets the target, its ILbReference
 * and the owner; a proxy whose owner is neither set can post nothing useful. The proxy's own count
 * decides its life only when it is remote-owned; otherwise release and self-deletion are forwarded
 * to the target's thread. The shared Unreference and SelfDelete stubs are statics with nothing to
 * free, while each debug stub owns a heap copy of its text and frees it and itself whether it is
 * run or discarded.
 */
#include "Lb/LbUtils/CLbProxy.h"

#include <new>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "Lb/LbUtils/LbWorkMessage.h"
#include "platform/Interlocked.h"

namespace {

char* DupText(const char* text) { return LbStrDup(text); }
void FreeText(char*& text) { LbHeapFree(&text); }

}  // namespace

CLbProxy::CLbProxy()
    : m_firstLink{nullptr, nullptr}, m_pTarget(nullptr), m_pTargetReference(nullptr), m_hOwnerWindow(0),
      m_nOwnerThreadId(0), m_bRemoteOwned(0), m_nProxyCount(1) {}

CLbProxy::~CLbProxy() {
    m_pTarget = nullptr;
    m_pTargetReference = nullptr;
    m_hOwnerWindow = 0;
    m_nOwnerThreadId = 0;
    m_bRemoteOwned = 0;
    m_nProxyCount = 1;
}

// A null `out` fails at once; IUnknown is answered with the proxy itself, and any other id goes to
// the helpers in chain order, the first non-negative HRESULT winning.
HRESULT CLbProxy::QueryInterface(const IID& iid, void** out) {
    if (out == nullptr) return E_NOINTERFACE;
    if (iid == IID_IUnknown) {
        *out = static_cast<ILbProxy*>(this);
        return S_OK;
    }
    // The embedded first link holds the most recently linked helper, so newer helpers are asked
    // before older ones; an unfilled link has a null helper and is skipped.
    for (STLbHelperLink* link = &m_firstLink; link != nullptr; link = link->next) {
        if (link->helper == nullptr) continue;
        HRESULT hr = link->helper->QueryInterface(iid, out);
        if (hr >= 0) return hr;
    }
    return E_NOINTERFACE;
}

int32_t CLbProxy::Reference() {
    int32_t count = vplat::InterlockedIncrement(&m_nProxyCount);
    // Taking a reference must be visible at once, so it goes to the target directly.
    int32_t targetResult = 0;
    if (m_pTargetReference != nullptr) targetResult = m_pTargetReference->Reference();
    // When remote-owned the result is the proxy's own count (1 becomes 2 on the first extra
    // reference); otherwise it is what the target's Reference returned, or 0 while no target
    // reference is bound.
    return m_bRemoteOwned ? count : targetResult;
}

// The release is posted to the target on every call, remote-owned or not; the target's count
// changes later on its thread, so a proxy that is not remote-owned reports 1 rather than a count.
int32_t CLbProxy::Unreference() {
    int32_t count = vplat::InterlockedDecrement(&m_nProxyCount);
    // Read before the release is posted: a proxy that lives inside its target may be gone as
    // soon as the target's thread has run it.
    const bool remoteOwned = m_bRemoteOwned != 0;
    // The target may only be released on its own thread.
    PerformReferenceWork(CLbStubCLbReference_Unreference::Instance());
    if (remoteOwned) {
        // Only a remote-owned proxy ends its own life here: a count going from 1 to 0 deletes it.
        if (count == 0) {
            SelfDelete();
            return 0;
        }
        return count;
    }
    return 1;
}

// A proxy that is not remote-owned asks the target, on the target's thread, to delete itself; a
// remote-owned proxy deletes only itself, at once.
int32_t CLbProxy::SelfDelete() {
    if (!m_bRemoteOwned) {
        PerformReferenceWork(CLbStubCLbReference_SelfDelete::Instance());
    } else {
        delete this;
    }
    return 0;
}

int32_t CLbProxy::DebugReference(const char* text, int32_t number) {
    // The text is copied because the stub runs later on another thread, and the stub then owns the
    // copy.
    char* copy = DupText(text);
    auto* stub = new (std::nothrow) CLbStubCLbReference_DebugReference(copy, number);
    // Without a stub nothing would own the copy, so it is freed here.
    if (stub == nullptr) FreeText(copy);
    PerformReferenceWork(stub);
    return 0;
}

int32_t CLbProxy::DebugUnreference(const char* text, int32_t number) {
    char* copy = DupText(text);
    auto* stub = new (std::nothrow) CLbStubCLbReference_DebugUnreference(copy, number);
    if (stub == nullptr) FreeText(copy);
    PerformReferenceWork(stub);
    return 0;
}

// Null or zero arguments keep the value already bound, except `window`, which is always
// overwritten, so 0 clears a bound window.
int32_t CLbProxy::Bind(void* target, ILbReference* targetReference, vplat::HWND window, uint32_t threadId) {
    if (target != nullptr) m_pTarget = target;
    if (targetReference != nullptr) m_pTargetReference = targetReference;
    m_hOwnerWindow = window;
    if (threadId != 0) m_nOwnerThreadId = threadId;
    return 0;
}

// The stub is delivered together with the interface pointer; PerformReferenceWork below sends the
// ILbReference pointer instead.
bool CLbProxy::PerformWork(ILbStub* stub) {
    return LbPostWorkMessage(m_hOwnerWindow, m_nOwnerThreadId, stub, m_pTarget);
}

bool CLbProxy::PerformReferenceWork(ILbStub* stub) {
    return LbPostWorkMessage(m_hOwnerWindow, m_nOwnerThreadId, stub, m_pTargetReference);
}

// Example: with helper A linked, linking B with link L copies A's link into L and makes the first
// link hold B pointing at L, so the chain reads B, then A; null arguments change nothing.
void CLbProxy::LinkHelper(ILbReference* helper, STLbHelperLink* ownLink) {
    if (helper == nullptr || ownLink == nullptr) return;
    *ownLink = m_firstLink;
    m_firstLink.helper = helper;
    m_firstLink.next = ownLink;
}

void CLbStubCLbReference_Unreference::Execute(void* target) {
    if (target != nullptr) static_cast<ILbReference*>(target)->Unreference();
}

// One shared static instance serves every proxy, which is why its Discard has nothing to free.
CLbStubCLbReference_Unreference* CLbStubCLbReference_Unreference::Instance() {
    static CLbStubCLbReference_Unreference stub;
    return &stub;
}

void CLbStubCLbReference_SelfDelete::Execute(void* target) {
    // An unbound proxy carries no target; there is nothing to delete then.
    if (target != nullptr) static_cast<ILbReference*>(target)->SelfDelete();
}

CLbStubCLbReference_SelfDelete* CLbStubCLbReference_SelfDelete::Instance() {
    static CLbStubCLbReference_SelfDelete stub;
    return &stub;
}

// The stub frees its text and deletes itself once run; Discard below does the same without the
// call.
void CLbStubCLbReference_DebugReference::Execute(void* target) {
    if (target != nullptr) static_cast<ILbReference*>(target)->DebugReference(m_pszText, m_nNumber);
    FreeText(m_pszText);
    delete this;
}

void CLbStubCLbReference_DebugUnreference::Execute(void* target) {
    if (target != nullptr) static_cast<ILbReference*>(target)->DebugUnreference(m_pszText, m_nNumber);
    FreeText(m_pszText);
    delete this;
}

void CLbStubCLbReference_DebugReference::Discard() {
    FreeText(m_pszText);
    delete this;
}

void CLbStubCLbReference_DebugUnreference::Discard() {
    FreeText(m_pszText);
    delete this;
}
