// System libraries loaded by file name when first needed (the display and font libraries): what
// is refused, and the reason given when a library or one of its functions is missing.
#include <gtest/gtest.h>

#include <string>

#include "platform/DynamicLibrary.h"

namespace {

TEST(DynamicLibrary, SystemFunctionsAreFoundOrWhatIsMissingIsNamed) {
    struct Case {
        const char* fileName;
        const char* function;
        const char* reasonStart;  // empty: everything was found
    } cases[] = {
        {"libc.so.6", "strlen", ""},
        {"libc.so.6", "vantro_no_such_function", "libc.so.6 has no vantro_no_such_function"},
        {"libvantro-no-such-library.so.9", "strlen", "libvantro-no-such-library.so.9 could not be loaded: "},
        // A path would let something other than the loader's search decide what runs.
        {"/lib/x86_64-linux-gnu/libc.so.6", "strlen",
         "/lib/x86_64-linux-gnu/libc.so.6 could not be loaded: not a library file name"},
        {"./libc.so.6", "strlen", "./libc.so.6 could not be loaded: not a library file name"},
        {"", "strlen", " could not be loaded: not a library file name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileName);
        void* found = nullptr;
        const std::string reason = vplat::LoadSystemFunctions(c.fileName, [&](vplat::HMODULE library) -> const char* {
            found = vplat::GetProcAddress(library, c.function);
            return found != nullptr ? nullptr : c.function;
        });
        if (c.reasonStart[0] == '\0') {
            EXPECT_EQ(reason, "");
            // The function is the library's own: it works when called.
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(reinterpret_cast<size_t (*)(const char*)>(found)("four"), 4u);
        } else {
            EXPECT_EQ(reason.rfind(c.reasonStart, 0), 0u) << reason;
        }
    }
}

// A table is loaded once for the process, whether it loaded or not: later calls give the first
// answer without loading again.
struct TStringFunctions {
    size_t (*strlen)(const char*) = nullptr;
    int (*vantro_no_such_function)() = nullptr;
};

template <int kWhich>
const TStringFunctions* LoadOnce(bool withMissing, int* loads, std::string* error) {
    return vplat::LoadFunctionTableOnce<TStringFunctions>(
        [&](TStringFunctions& table) {
            ++*loads;
            return vplat::LoadSystemFunctions("libc.so.6", [&](vplat::HMODULE library) -> const char* {
                VPLAT_FILL_FUNCTION(table, strlen)
                if (withMissing) VPLAT_FILL_FUNCTION(table, vantro_no_such_function)
                return nullptr;
            });
        },
        error);
}

TEST(DynamicLibrary, AFunctionTableLoadsOnceAndKeepsItsAnswer) {
    int loads = 0;
    for (int call = 0; call < 2; ++call) {
        std::string error;
        const TStringFunctions* table = LoadOnce<0>(false, &loads, &error);
        ASSERT_NE(table, nullptr) << error;
        EXPECT_EQ(table->strlen("four"), 4u);
    }
    EXPECT_EQ(loads, 1);

    loads = 0;
    for (int call = 0; call < 2; ++call) {
        std::string error;
        EXPECT_EQ(LoadOnce<1>(true, &loads, &error), nullptr);
        EXPECT_EQ(error, "libc.so.6 has no vantro_no_such_function");
    }
    EXPECT_EQ(loads, 1);
}

}  // namespace
