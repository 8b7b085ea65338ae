#pragma once
// The library's strings as std::string, for assertions and messages in tests.
#include <string>

#include "Lb/LbUtils/CLbString.h"

namespace vtest {

inline std::string Str(const CLbString& s) { return s.GetUTF8(); }

}  // namespace vtest
