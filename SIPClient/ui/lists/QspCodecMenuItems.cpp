/*
 * Turns each menu item bound to the "Enabled" setting of a codec the build does not carry into a
 * fixed text row. QspMarkCodecsNotCarried asks CQspCodecSettings which codecs are not carried and
 * walks the whole tree for items bound to each one's key.
 */
#include "SIPClient/ui/lists/QspCodecMenuItems.h"

#include "SIPClient/app/settings/CQspCodecSettings.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/ui/menu/CQspMenu2.h"

namespace {

constexpr const char* kNotAvailableKey = "ui_messages:MenuCodecNotAvailable";
constexpr const char* kNotAvailableText = "Not available";

// A plain text row: nothing to choose, nothing to edit, no setting read back into it on a reload.
void ShowNotAvailable(CQspMenu2* item, const CLbString& text) {
    // With no setting key, ReloadSetting returns at once and StoreText and StoreNumber write no
    // setting.
    item->SetSettingKey(CLbString());
    while (CQspMenu2* child = item->GetFirstChild()) delete child;
    item->ClearFlags(kQspMenuEdit | kQspMenuDword | kQspMenuPassword | kQspMenuChildMatch | kQspMenuReload |
                     kQspMenuFilter);
    item->AddFlags(kQspMenuString);
    item->SetValueText(text);
}

}  // namespace

void QspMarkCodecsNotCarried(CQspMenu2* root) {
    if (root == nullptr) return;
    CQspCodecSettings& codecs = CQspCodecSettings::GetInstance();
    // Read once before the loop; the setting store may replace the built-in text.
    const CLbString text = QspGetSettingString(kNotAvailableKey, kNotAvailableText);
    const int32_t count = codecs.GetCodecCount();
    for (int32_t i = 0; i < count; ++i) {
        if (codecs.IsCodecCarried(i)) continue;
        const CLbString key = codecs.GetCodecSettingKey(i, "Enabled");
        if (key.IsEmpty()) continue;
        // Every matching item is changed, not just the first; GetNextInTree walks the tree in
        // pre-order starting at root.
        for (CQspMenu2* item = root; item != nullptr; item = item->GetNextInTree())
            if (item->GetSettingKey().Compare(key, true) == 0) ShowNotAvailable(item, text);
    }
}
