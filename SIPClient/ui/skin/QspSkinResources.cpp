#include "SIPClient/ui/skin/QspSkinResources.h"

#include <mutex>

void QspRegisterSkinResources() {
    static std::once_flag once;
    std::call_once(once, [] { vplat::RegisterResourceTable(g_QspSkinResourceTable); });
}
