/*
 * Registers the built-in skin bitmaps, and the DIALOG entries of the program's resource table,
 * with the platform's resource registry, each only once however often called.
 */
#include "SIPClient/ui/skin/QspSkinResources.h"

#include <cstring>
#include <mutex>

#include "SIPClient/app/settings/QspResources.h"

void QspRegisterSkinResources() {
    static std::once_flag once;
    std::call_once(once, [] { vplat::RegisterResourceTable(g_QspSkinResourceTable); });
}

void QspRegisterDialogResources() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The table ends at the first entry whose type is null; entries of any other type are
        // skipped.
        for (const QspResourceEntry* e = g_QspResourceTable; e->type != nullptr; ++e)
            if (std::strcmp(e->type, "DIALOG") == 0) vplat::RegisterResource("DIALOG", e->id, e->data, e->size);
    });
}
