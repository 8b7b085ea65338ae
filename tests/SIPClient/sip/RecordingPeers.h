/*
 * Each peer interface's method-list macro expands into overrides that append the method name and
 * its arguments, formatted as text, to a CallLog and return 0. Tests then look calls up by name,
 * by exact "Name(args)" text, or by the last call's arguments. Byte-block arguments are freed as
 * they are formatted.
 */
#pragma once
// Recording stand-ins for the SIP module's peers: every interface call is kept as its name and
// its arguments as text, in order. Byte blocks handed over with a call are freed here, as the
// real owner would. The peers live as long as the test that owns them (no reference counting).
#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "Lb/LbNet/CLbIpAddress.h"
#include "Lb/LbUtils/CLbString.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/interfaces/IQspAudioManager.h"
#include "SIPClient/app/interfaces/IQspBurrows.h"
#include "SIPClient/app/interfaces/IQspCodecManager.h"
#include "SIPClient/app/interfaces/IQspHTTPCalls.h"
#include "SIPClient/app/interfaces/IQspHollo.h"
#include "SIPClient/app/interfaces/IQspRTPManager.h"
#include "SIPClient/app/interfaces/IQspSIPUI.h"
#include "support/UnownedPeer.h"

namespace vtest {

struct RecordedCall {
    std::string name;
    std::vector<std::string> args;
    // "Name(a,b,...)"
    std::string Text() const {
        std::string s = name + "(";
        // E.g. name Dial with args 1 and bob gives Dial(1,bob), with no spaces, so Has needs the
        // exact text.
        for (size_t i = 0; i < args.size(); ++i) s += (i ? "," : "") + args[i];
        return s + ")";
    }
};

class CallLog {
public:
    std::vector<RecordedCall> calls;

    int Count(const std::string& name) const {
        int n = 0;
        for (const auto& c : calls) n += c.name == name;
        return n;
    }
    // The calls of one name, as "Name(args)" texts.
    std::vector<std::string> Texts(const std::string& name) const {
        std::vector<std::string> out;
        for (const auto& c : calls)
            if (c.name == name) out.push_back(c.Text());
        return out;
    }
    // The arguments of the last call of that name; empty when none.
    std::vector<std::string> Last(const std::string& name) const {
        // Searches from the end so that the most recent call of the name wins.
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->name == name) return it->args;
        return {};
    }
    bool Has(const std::string& text) const {
        for (const auto& c : calls)
            if (c.Text() == text) return true;
        return false;
    }
    void Clear() { calls.clear(); }

    template <class... A>
    int32_t Record(const char* name, A... args) {
        RecordedCall call{name, {}};
        (call.args.push_back(Format(args)), ...);
        calls.push_back(std::move(call));
        return 0;
    }

private:
    template <class T>
    static std::string Format(T value) {
        // bool is tested first because it is also integral.
        if constexpr (std::is_same_v<T, bool>) {
            return value ? "1" : "0";
        } else if constexpr (std::is_integral_v<T>) {
            return std::to_string(value);
        } else if constexpr (std::is_same_v<T, const char*>) {
            return value != nullptr ? value : "";
        } else if constexpr (std::is_same_v<T, uint8_t*>) {
            // The block is freed through the address of this local copy; only the <data> mark
            // stays in the log.
            LbHeapFree(&value);
            return "<data>";
        } else if constexpr (std::is_same_v<T, CLbIpAddress>) {
            return value.GetAddressString(true).GetUTF8();
        } else {
            // Any other type is recorded as ?, so its value cannot be asserted on.
            return "?";
        }
    }
};

// Params is the parenthesised parameter list and Args the parenthesised argument names; make_tuple
// and apply pass the arguments to Record, with #Name as the recorded name.
#define VTEST_RECORD_METHOD(Name, Params, Args)                                                         \
    int32_t Name Params override {                                                                      \
        return std::apply([this](auto... a) { return log.Record(#Name, a...); }, std::make_tuple Args); \
    }
#define VTEST_RECORD_METHOD0(Name) \
    int32_t Name() override { return log.Record(#Name); }

#define VTEST_DECLARE_RECORDING(Iface, List)            \
    class Recording##Iface : public Unowned<Iface> {    \
    public:                                             \
        CallLog log;                                    \
        List(VTEST_RECORD_METHOD, VTEST_RECORD_METHOD0) \
    };

// Each LB_METHODS_ list applies the first macro to methods with arguments and the second to those
// without.
VTEST_DECLARE_RECORDING(IQspSIPUI, LB_METHODS_IQspSIPUI)
VTEST_DECLARE_RECORDING(IQspAudioManager, LB_METHODS_IQspAudioManager)
VTEST_DECLARE_RECORDING(IQspRTPManager, LB_METHODS_IQspRTPManager)
VTEST_DECLARE_RECORDING(IQspCodecManager, LB_METHODS_IQspCodecManager)
VTEST_DECLARE_RECORDING(IQspBurrows, LB_METHODS_IQspBurrows)
VTEST_DECLARE_RECORDING(IQspHollo, LB_METHODS_IQspHollo)
VTEST_DECLARE_RECORDING(IQspHTTPCalls, LB_METHODS_IQspHTTPCalls)

#undef VTEST_DECLARE_RECORDING

}  // namespace vtest
