#pragma once
// Bases that answer every method of an interface with 0 and otherwise do nothing, except that
// byte buffers handed over with a call are freed (the receiver owns them). A module derives
// from CLbIgnoring<Iface> for an interface whose methods it does not serve yet, or serves only
// in part, and overrides the methods it handles. Each interface's base has a header of its
// own (CLbIgnoring<Iface>.h), so a component pulls in only the interfaces it implements.
#include <cstdint>
#include <type_traits>

#include "Lb/LbUtils/LbUtilsHelpers.h"

template <class... A>
int32_t LbIgnoreCall(A... args) {
    auto release = [](auto value) {
        if constexpr (std::is_same_v<decltype(value), uint8_t*>) LbHeapFree(&value);
    };
    (release(args), ...);
    return 0;
}

#define LB_IGNORED_METHOD(Name, Params, Args) \
    int32_t Name Params override { return LbIgnoreCall Args; }
#define LB_IGNORED_METHOD0(Name) \
    int32_t Name() override { return 0; }

#define LB_DECLARE_IGNORING(Iface, List)                 \
    class CLbIgnoring##Iface : public Iface {            \
    public:                                              \
        List(LB_IGNORED_METHOD, LB_IGNORED_METHOD0)      \
                                                         \
            protected : ~CLbIgnoring##Iface() = default; \
    };
