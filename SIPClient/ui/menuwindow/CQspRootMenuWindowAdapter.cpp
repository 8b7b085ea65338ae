#include "SIPClient/ui/menuwindow/CQspRootMenuWindowAdapter.h"

#include "SIPClient/ui/menu/QspMenuLoader.h"

void CQspRootMenuWindowAdapter::ApplyDisplaySkin(int32_t extraWidth, int32_t extraHeight, bool alternativeColours) {
    QspApplyMenuDisplaySkin(m_root, TQspMenuDisplayFrame{extraWidth, extraHeight, alternativeColours});
}

void CQspRootMenuWindowAdapter::OffsetLayout(int32_t dx, int32_t dy) {
    m_root->OffsetLayout(dx, dy);
    // The edit box follows the selected row to its new place.
    m_root->UpdateEdit();
}
