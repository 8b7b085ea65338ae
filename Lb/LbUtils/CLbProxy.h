#pragma once
// Base part of every interface proxy: calls made on the proxy travel as stubs to the
// thread (or window) that owns the target and run there.
#include <atomic>
#include <cstdint>

#include "Lb/LbUtils/ILbProxy.h"
#include "Lb/LbUtils/ILbStub.h"

class CLbProxy : public ILbProxy {
public:
    // One link of the QueryInterface helper chain; the first link lives in the proxy.
    struct STLbHelperLink {
        ILbReference* helper;
        STLbHelperLink* next;
    };

    CLbProxy();
    virtual ~CLbProxy();

    HRESULT QueryInterface(const IID& iid, void** out) override;
    int32_t AddRef() override { return Reference(); }
    int32_t Release() override { return Unreference(); }
    int32_t Reference() override;
    int32_t Unreference() override;
    int32_t SelfDelete() override;
    int32_t DebugReference(const char* text, int32_t number) override;
    int32_t DebugUnreference(const char* text, int32_t number) override;
    int32_t Bind(void* target, ILbReference* targetReference, vplat::HWND window, uint32_t threadId) override;

    // Posts the stub to the owner with the target (the owner's interface pointer).
    bool PerformWork(ILbStub* stub);
    // Posts the stub to the owner with the owner's ILbReference as target.
    bool PerformReferenceWork(ILbStub* stub);

    // Puts `helper` in front of the helper chain; `ownLink` is storage the helper keeps
    // for as long as it stays linked.
    void LinkHelper(ILbReference* helper, STLbHelperLink* ownLink);

    void SetRemoteOwned(bool remoteOwned) { m_bRemoteOwned = remoteOwned ? 1 : 0; }
    bool IsRemoteOwned() const { return m_bRemoteOwned != 0; }
    void* GetTarget() const { return m_pTarget; }
    ILbReference* GetTargetReference() const { return m_pTargetReference; }
    vplat::HWND GetOwnerWindow() const { return m_hOwnerWindow; }
    uint32_t GetOwnerThreadId() const { return m_nOwnerThreadId; }
    int32_t GetProxyCount() const { return std::atomic_ref<int32_t>(const_cast<int32_t&>(m_nProxyCount)).load(); }

protected:
    STLbHelperLink m_firstLink;
    void* m_pTarget;
    ILbReference* m_pTargetReference;
    vplat::HWND m_hOwnerWindow;
    uint32_t m_nOwnerThreadId;
    uint8_t m_bRemoteOwned;
    volatile int32_t m_nProxyCount;
};

// Reference-counting work run on the owner's thread; target = the owner's ILbReference.
class CLbStubCLbReference_Unreference final : public ILbStub {
public:
    void Execute(void* target) override;
    void Discard() override {}
    static CLbStubCLbReference_Unreference* Instance();
};

class CLbStubCLbReference_SelfDelete final : public ILbStub {
public:
    void Execute(void* target) override;
    void Discard() override {}
    static CLbStubCLbReference_SelfDelete* Instance();
};

// Heap stubs: they own a copy of the text and delete themselves when run.
class CLbStubCLbReference_DebugReference final : public ILbStub {
public:
    CLbStubCLbReference_DebugReference(char* text, int32_t number) : m_pszText(text), m_nNumber(number) {}
    void Execute(void* target) override;
    void Discard() override;

private:
    char* m_pszText;
    int32_t m_nNumber;
};

class CLbStubCLbReference_DebugUnreference final : public ILbStub {
public:
    CLbStubCLbReference_DebugUnreference(char* text, int32_t number) : m_pszText(text), m_nNumber(number) {}
    void Execute(void* target) override;
    void Discard() override;

private:
    char* m_pszText;
    int32_t m_nNumber;
};
