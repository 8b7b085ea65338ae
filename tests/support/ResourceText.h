#pragma once
// A resource of the program (the menu definition, the defaults, a text table) as text.
#include <cstdint>
#include <string>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/settings/QspResources.h"

namespace vtest {

inline std::string ResourceText(uint32_t id) {
    uint32_t size = 0;
    BYTE* bytes = QspLoadResourceBytes(id, &size);
    std::string text = bytes != nullptr ? std::string(reinterpret_cast<const char*>(bytes), size) : std::string();
    LbHeapFree(&bytes);
    return text;
}

}  // namespace vtest
