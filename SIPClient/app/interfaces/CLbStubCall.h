#pragma once
// The machinery every interface proxy is generated from. An interface is described once as
// a list of its methods (see LB_DECLARE_INTERFACE_METHODS below); from that list come the
// pure virtual methods of the interface, the proxy's methods and one stub type per method.
//
// A proxy method copies its arguments into a heap stub and posts it to the owner's thread,
// where the stub calls the real method and frees its copies. How each argument travels is
// decided by its C++ type (CLbStubArg):
//   integers, enums, pointers, handles, GUID  copied (pointers and handles at full width)
//   bool                                      its low byte copied
//   const char* (text)                        duplicated with LbStrDup, freed after the call
//   uint8_t* (byte buffer)                    handed over: the receiving method owns the block
//                                             and frees it with LbHeapFree (or operator delete,
//                                             which uses the same heap)
//   CLbIpAddress (by value)                   see CLbStubArgIpAddress.h
// A stub that can never run (its owner had no target, or its queue went away with the stub
// still in it) is discarded: its texts are freed and its byte buffers too, so nothing handed
// over leaks.
#include <cstddef>
#include <cstdint>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

#include "Lb/LbUtils/CLbProxy.h"
#include "Lb/LbUtils/ILbStub.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/interfaces/LbGuidText.h"

// ---------------------------------------------------------------------------------------------
// Argument kinds.

template <class T>
struct CLbStubArg {
    static_assert(std::is_trivially_copyable_v<T>,
                  "an argument kind without copy rules (include its CLbStubArg header)");
    using Field = T;
    static Field Store(T value) { return value; }
    static T Pass(const Field& field) { return field; }
    static void Release(Field&) {}
    static void Drop(Field&) {}
};

template <>
struct CLbStubArg<bool> {
    using Field = uint8_t;
    static Field Store(bool value) { return value ? 1 : 0; }
    static bool Pass(const Field& field) { return field != 0; }
    static void Release(Field&) {}
    static void Drop(Field&) {}
};

template <>
struct CLbStubArg<const char*> {
    using Field = char*;
    // A failed duplicate leaves the field null: the method then receives null.
    static Field Store(const char* value) { return LbStrDup(value); }
    static const char* Pass(const Field& field) { return field; }
    static void Release(Field& field) { LbHeapFree(&field); }
    static void Drop(Field&) {}
};

template <>
struct CLbStubArg<uint8_t*> {
    using Field = uint8_t*;
    static Field Store(uint8_t* value) { return value; }
    static uint8_t* Pass(const Field& field) { return field; }
    // Passed on: the receiving method owns the block from here.
    static void Release(Field&) {}
    // Never delivered: the block would be lost otherwise.
    static void Drop(Field& field) { LbHeapFree(&field); }
};

// ---------------------------------------------------------------------------------------------
// Stubs.

// Base of the heap stubs: they can be discarded without running, and their allocation has a
// failure switch for tests.
class CLbHeapStub : public ILbStub {
public:
    // Frees what the stub carries, handed-over buffers included, and deletes it.
    void Discard() override = 0;

    static void* operator new(size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* block) noexcept;

    // The next `count` stub allocations fail (tests of the lost-call path).
    static void FailNextAllocations(int32_t count);

    // When the call this thread runs was posted (LbGetTimeMs on the poster's thread), 0 when it
    // runs none. A busy module thread takes its queue late: what a notice tells (our SDP went
    // out) is dated by when it was told, not by when the thread got to it.
    static uint64_t DeliveringPostedMs();

protected:
    CLbHeapStub();
    ~CLbHeapStub() = default;

    // Makes DeliveringPostedMs this stub's for as long as it lives.
    class CDelivering {
    public:
        explicit CDelivering(uint64_t postedMs);
        ~CDelivering();
        CDelivering(const CDelivering&) = delete;
        CDelivering& operator=(const CDelivering&) = delete;

    private:
        uint64_t m_nOuter;
    };

    const uint64_t m_nPostedMs;
};

template <auto Method>
class CLbStubCall;

// The stub of one method with arguments: one field per argument, in argument order.
template <class I, class... A, int32_t (I::*Method)(A...)>
class CLbStubCall<Method> final : public CLbHeapStub {
public:
    using Interface = I;

    explicit CLbStubCall(A... args) : m_fields(CLbStubArg<A>::Store(args)...) {}
    ~CLbStubCall() { ReleaseAll(std::index_sequence_for<A...>{}); }
    CLbStubCall(const CLbStubCall&) = delete;
    CLbStubCall& operator=(const CLbStubCall&) = delete;

    void Execute(void* target) override {
        if (target == nullptr) {
            // Only an unbound proxy posts without a target; there is nobody to take the call.
            Discard();
            return;
        }
        // Delete also when the method throws: the dispatcher catches and goes on.
        struct Guard {
            CLbStubCall* stub;
            ~Guard() { delete stub; }
        } guard{this};
        const CDelivering delivering(m_nPostedMs);
        Call(static_cast<I*>(target), std::index_sequence_for<A...>{});
    }

    void Discard() override {
        DropAll(std::index_sequence_for<A...>{});
        delete this;
    }

    // Packs the arguments into a new stub and posts it through `proxy`; always 0. When the
    // stub cannot be allocated the call is lost, but handed-over buffers are still freed.
    static int32_t Post(CLbProxy& proxy, A... args) {
        auto* stub = new (std::nothrow) CLbStubCall(args...);
        if (stub == nullptr) (DropArgument<A>(args), ...);
        proxy.PerformWork(stub);
        return 0;
    }

    // Lets the generated proxy method write `Poster{this}(arg, ...)`.
    struct Poster {
        CLbProxy* proxy;
        int32_t operator()(A... args) const { return Post(*proxy, args...); }
    };

    template <size_t N>
    const auto& Field() const {
        return std::get<N>(m_fields);
    }

private:
    template <size_t... N>
    void Call(I* target, std::index_sequence<N...>) {
        (target->*Method)(CLbStubArg<A>::Pass(std::get<N>(m_fields))...);
    }
    template <size_t... N>
    void ReleaseAll(std::index_sequence<N...>) {
        (CLbStubArg<A>::Release(std::get<N>(m_fields)), ...);
    }
    template <size_t... N>
    void DropAll(std::index_sequence<N...>) {
        (CLbStubArg<A>::Drop(std::get<N>(m_fields)), ...);
    }
    template <class T>
    static void DropArgument(T value) {
        if constexpr (std::is_same_v<T, uint8_t*>) LbHeapFree(&value);
    }

    std::tuple<typename CLbStubArg<A>::Field...> m_fields;
};

// The stub of a method without arguments: it lives inside the proxy, carries nothing and is
// never deleted, so the same one may be queued several times.
template <auto Method>
class CLbEmbeddedStub;

template <class I, int32_t (I::*Method)()>
class CLbEmbeddedStub<Method> final : public ILbStub {
public:
    void Execute(void* target) override {
        if (target != nullptr) (static_cast<I*>(target)->*Method)();
    }
    // Owned by its proxy: nothing to free.
    void Discard() override {}
};

// ---------------------------------------------------------------------------------------------
// Proxies.

// The part shared by every generated proxy: the CLbProxy base, the interface, and the
// QueryInterface helper that answers the interface's IID.
template <class I>
class CLbInterfaceProxy : public CLbProxy, public I {
public:
    using Interface = I;

    // Answers IID_IUnknown with itself and the interface's IID with the proxy's interface part.
    class CLbProxyReferenceHelper final : public ILbReference {
    public:
        CLbProxyReferenceHelper(CLbInterfaceProxy* owner, const char* iidText)
            : m_pHolder(this), m_pOwner(owner), m_pszIIDText(iidText), m_link{nullptr, nullptr} {}

        HRESULT QueryInterface(const IID& iid, void** out) override {
            return LbQueryInterfaceByText(iid, out, m_pszIIDText, static_cast<ILbReference*>(m_pHolder),
                                          static_cast<I*>(m_pOwner));
        }
        int32_t AddRef() override { return m_pOwner->CLbProxy::Reference(); }
        int32_t Release() override { return m_pOwner->CLbProxy::Unreference(); }
        int32_t Reference() override { return m_pOwner->CLbProxy::Reference(); }
        int32_t Unreference() override { return m_pOwner->CLbProxy::Unreference(); }
        int32_t SelfDelete() override { return 0; }
        int32_t DebugReference(const char*, int32_t) override { return 0; }
        int32_t DebugUnreference(const char*, int32_t) override { return 0; }

        CLbProxy::STLbHelperLink* Link() { return &m_link; }

    private:
        CLbProxyReferenceHelper* m_pHolder;
        CLbInterfaceProxy* m_pOwner;
        const char* m_pszIIDText;
        CLbProxy::STLbHelperLink m_link;
    };

    explicit CLbInterfaceProxy(const char* iidText) : m_referenceHelper(this, iidText) {
        LinkHelper(&m_referenceHelper, m_referenceHelper.Link());
    }
    ~CLbInterfaceProxy() override = default;
    CLbInterfaceProxy(const CLbInterfaceProxy&) = delete;
    CLbInterfaceProxy& operator=(const CLbInterfaceProxy&) = delete;

    // Both reference paths count the proxy; the debug pair does nothing here.
    HRESULT QueryInterface(const IID& iid, void** out) override { return CLbProxy::QueryInterface(iid, out); }
    int32_t AddRef() override { return CLbProxy::Reference(); }
    int32_t Release() override { return CLbProxy::Unreference(); }
    int32_t Reference() override { return CLbProxy::Reference(); }
    int32_t Unreference() override { return CLbProxy::Unreference(); }
    int32_t SelfDelete() override {
        CLbProxy::SelfDelete();
        return 0;
    }
    int32_t DebugReference(const char*, int32_t) override { return 0; }
    int32_t DebugUnreference(const char*, int32_t) override { return 0; }

    // The interface part, as registered with the registrar and handed to callers.
    I* GetInterface() { return this; }
    ILbProxy* GetProxy() { return this; }

protected:
    CLbProxyReferenceHelper m_referenceHelper;
};

// ---------------------------------------------------------------------------------------------
// Generation from the method list.
//
// An interface's method list is a macro taking two macro names:
//   #define LB_METHODS_IFoo(M, M0)
//       M(Bar, (uint32_t line, const char* text), (line, text))
//       M0(Reload)
// M describes a method with arguments (name, parameter list, argument names), M0 one without.

#define LB_INTERFACE_PURE_METHOD(Name, Params, Args) virtual int32_t Name Params = 0;
#define LB_INTERFACE_PURE_METHOD0(Name) virtual int32_t Name() = 0;

// The pure virtual methods of an interface, in list order.
#define LB_DECLARE_INTERFACE_METHODS(List) List(LB_INTERFACE_PURE_METHOD, LB_INTERFACE_PURE_METHOD0)

#define LB_PROXY_METHOD(Name, Params, Args)              \
    using CLbStub##Name = CLbStubCall<&Interface::Name>; \
    int32_t Name Params override { return CLbStub##Name::Poster{this} Args; }

#define LB_PROXY_METHOD0(Name)                               \
    using CLbStub##Name = CLbEmbeddedStub<&Interface::Name>; \
    CLbStub##Name m_stub##Name;                              \
    int32_t Name() override {                                \
        PerformWork(&m_stub##Name);                          \
        return 0;                                            \
    }

// The proxy class CLbProxy<Iface> of an interface with method list `List` and IID text
// `IIDText`. Its stubs are CLbProxy<Iface>::CLbStub<Method>.
#define LB_DECLARE_PROXY(Iface, List, IIDText)                                                     \
    class CLbProxy##Iface : public CLbInterfaceProxy<Iface> {                                      \
    public:                                                                                        \
        using _##Iface##_ProxyReferenceHelper = CLbInterfaceProxy<Iface>::CLbProxyReferenceHelper; \
        CLbProxy##Iface();                                                                         \
        ~CLbProxy##Iface() override;                                                               \
        List(LB_PROXY_METHOD, LB_PROXY_METHOD0)                                                    \
    };

#define LB_DEFINE_PROXY(Iface, IIDText)                                       \
    CLbProxy##Iface::CLbProxy##Iface() : CLbInterfaceProxy<Iface>(IIDText) {} \
    CLbProxy##Iface::~CLbProxy##Iface() = default;
