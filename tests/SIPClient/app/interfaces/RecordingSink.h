#pragma once
// Test doubles built from the same method lists as the proxies: a recording implementation
// of each interface (every call becomes one text line naming the method and its arguments,
// with the thread it ran on) and a caller that invokes every method with distinct sample
// values and writes the line it expects.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "Lb/LbUtils/ILbReference.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "platform/Thread.h"

#if __has_include("Lb/LbNet/CLbIpAddress.h")
#include "Lb/LbNet/CLbIpAddress.h"
#define VANTRO_TEST_HAS_IP_ADDRESS 1
#endif

namespace ifacetest {

// ---- formatting of one argument ---------------------------------------------------------

inline std::string FormatArg(uint32_t v) { return std::to_string(v); }
inline std::string FormatArg(uint64_t v) { return "w" + std::to_string(v); }
inline std::string FormatArg(bool v) { return v ? "true" : "false"; }
inline std::string FormatArg(uint16_t v) { return "p" + std::to_string(v); }
inline std::string FormatArg(const char* v) { return v == nullptr ? std::string("null") : "'" + std::string(v) + "'"; }
inline std::string FormatArg(const void* v) {
    char text[32];
    std::snprintf(text, sizeof text, "ptr%p", v);
    return text;
}
inline std::string FormatArg(const GUID& g) {
    char text[64];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X}", g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[7]);
    return text;
}
#ifdef VANTRO_TEST_HAS_IP_ADDRESS
inline std::string FormatArg(const CLbIpAddress& a) {
    return "ip" + std::to_string(a.GetAddress()) + ":" + std::to_string(a.GetPort()) + "/" +
           std::string(a.GetHostName().GetUTF8() ? a.GetHostName().GetUTF8() : "");
}
#endif

// ---- the record -------------------------------------------------------------------------

struct Record {
    std::mutex lock;
    std::vector<std::string> calls;
    std::vector<uint32_t> threads;

    void Add(std::string call) {
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back(std::move(call));
        threads.push_back(vplat::GetCurrentThreadId());
    }
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> guard(lock);
        return calls;
    }
    std::vector<uint32_t> Threads() {
        std::lock_guard<std::mutex> guard(lock);
        return threads;
    }
};

// Formats a call line; a byte buffer is named by its address (it must arrive as the very
// block the caller handed over) and, on the receiving side, freed as its new owner must.
template <bool Receiving>
struct LineBuilder {
    std::string line;
    explicit LineBuilder(const char* name) : line(std::string(name) + "(") {}

    template <class T>
    void Add(T value) {
        if (line.back() != '(') line += ", ";
        if constexpr (std::is_same_v<T, uint8_t*>) {
            line += "buf" + FormatArg(static_cast<const void*>(value));
            if constexpr (Receiving) LbHeapFree(&value);
        } else if constexpr (std::is_pointer_v<T> && !std::is_same_v<T, const char*>) {
            line += FormatArg(static_cast<const void*>(value));
        } else {
            line += FormatArg(value);
        }
    }
    std::string Done() { return line + ")"; }
};

// ---- recording implementation -----------------------------------------------------------

template <class I>
class CRecording : public I {
public:
    explicit CRecording(Record* record) : m_record(record) {}
    HRESULT QueryInterface(const IID&, void**) override { return E_NOINTERFACE; }
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    int32_t Reference() override { return 1; }
    int32_t Unreference() override { return 1; }
    int32_t SelfDelete() override { return 0; }
    int32_t DebugReference(const char*, int32_t) override { return 0; }
    int32_t DebugUnreference(const char*, int32_t) override { return 0; }

    struct Note {
        CRecording* self;
        const char* name;
        template <class... T>
        int32_t operator()(T... args) const {
            LineBuilder<true> builder(name);
            (builder.Add(args), ...);
            self->m_record->Add(builder.Done());
            return 7;  // never seen by a proxy's caller
        }
    };

protected:
    Record* m_record;
};

#define VANTRO_REC_METHOD(Name, Params, Args) \
    int32_t Name Params override { return Note{this, #Name} Args; }
#define VANTRO_REC_METHOD0(Name) \
    int32_t Name() override { return Note{this, #Name}(); }

// CRecording_<Iface>: records every method of the list.
#define VANTRO_DECLARE_RECORDING(Iface, List)                              \
    class CRecording_##Iface final : public ifacetest::CRecording<Iface> { \
    public:                                                                \
        using CRecording<Iface>::CRecording;                               \
        List(VANTRO_REC_METHOD, VANTRO_REC_METHOD0)                        \
    };

// ---- sample values for the caller ---------------------------------------------------------

// Each holder makes one argument value from a running counter and keeps what it needs
// alive until the call returned; then it spoils or frees the caller's copy, so a proxy that
// kept a pointer to it instead of a copy is caught.
template <class T>
struct Sample {
    T value;
    explicit Sample(uint32_t& n) : value(static_cast<T>(n++ * 7 + 3)) {}
    T Get() const { return value; }
};

template <>
struct Sample<bool> {
    bool value;
    explicit Sample(uint32_t& n) : value((n++ % 2) == 0) {}
    bool Get() const { return value; }
};

template <>
struct Sample<const char*> {
    char* text;
    explicit Sample(uint32_t& n) {
        std::string s = "text-" + std::to_string(n++) + "-\xC3\xA9";
        text = new char[s.size() + 1];
        std::memcpy(text, s.c_str(), s.size() + 1);
    }
    ~Sample() {
        std::memset(text, 'X', std::strlen(text));
        delete[] text;
    }
    Sample(const Sample&) = delete;
    const char* Get() const { return text; }
};

template <>
struct Sample<uint8_t*> {
    uint8_t* block;
    explicit Sample(uint32_t& n) : block(static_cast<uint8_t*>(LbHeapAlloc(16))) {
        block[0] = static_cast<uint8_t>(n++);
    }
    uint8_t* Get() const { return block; }  // handed over: never freed here
};

template <>
struct Sample<const void*> {
    const void* value;
    explicit Sample(uint32_t& n)
        : value(reinterpret_cast<const void*>(static_cast<uintptr_t>(0x100000000ull + 16 * n++))) {}
    const void* Get() const { return value; }
};

template <>
struct Sample<GUID> {
    GUID value;
    explicit Sample(uint32_t& n)
        : value{0xA0000000u + n, static_cast<uint16_t>(n), 0x4000, {0x80, 1, 2, 3, 4, 5, 6, static_cast<uint8_t>(n)}} {
        ++n;
    }
    GUID Get() const { return value; }
};

#ifdef VANTRO_TEST_HAS_IP_ADDRESS
template <>
struct Sample<CLbIpAddress> {
    CLbIpAddress* value;
    explicit Sample(uint32_t& n) : value(new CLbIpAddress(0x7F000001u + n, static_cast<uint16_t>(5000 + n))) {
        value->SetHostName(("host" + std::to_string(n++) + ".example").c_str());
    }
    ~Sample() { delete value; }
    Sample(const Sample&) = delete;
    CLbIpAddress Get() const { return *value; }
};
#endif

template <class>
uint32_t& Counter(uint32_t& counter) {
    return counter;
}

template <auto Method>
struct Caller;

template <class I, class... A, int32_t (I::*Method)(A...)>
struct Caller<Method> {
    // Calls `Method` on `iface` with fresh samples; returns the line the owner should record.
    static std::string Run(I* iface, const char* name, uint32_t& counter) {
        std::tuple<Sample<std::decay_t<A>>...> samples{Counter<A>(counter)...};
        LineBuilder<false> builder(name);
        std::apply([&](auto&... s) { (builder.Add(s.Get()), ...); }, samples);
        int32_t result = std::apply([&](auto&... s) { return (iface->*Method)(s.Get()...); }, samples);
        EXPECT_EQ(0, result) << name;
        return builder.Done();
    }
};

#define VANTRO_CALL_METHOD(Name, Params, Args) \
    expected.push_back(ifacetest::Caller<&Iface::Name>::Run(iface, #Name, counter));
#define VANTRO_CALL_METHOD0(Name) expected.push_back(ifacetest::Caller<&Iface::Name>::Run(iface, #Name, counter));

}  // namespace ifacetest
