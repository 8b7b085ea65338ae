/*
 * Applies a dialog's translated texts from its settings section: the caption first, then each
 * control whose template text names a key in that section.
 */
#include "SIPClient/ui/helpers/QspDialogTexts.h"

#include "SIPClient/app/settings/QspSettings.h"

CLbString QspGetDialogText(const CLbString& section, const CLbString& key) {
    return QspGetSettingString(section + ":" + key, CLbString());
}

void QspApplyDialogTexts(IQspDialogTextTarget* dialog, const CLbString& section) {
    if (!dialog || section.GetLength() == 0) return;
    dialog->SetCaption(QspGetDialogText(section, CLbString("caption")));
    // Ids 0 through kQspLastDialogControlId are all probed, and ids the dialog lacks are skipped.
    for (uint32_t id = 0; id <= kQspLastDialogControlId; ++id) {
        CLbString key;
        if (!dialog->GetControlText(id, &key)) continue;
        // Long control texts are cut to kQspDialogTextKeyChars characters before being used as a
        // key.
        if (key.GetCharCount() > kQspDialogTextKeyChars) key.TruncateChars(kQspDialogTextKeyChars);
        const CLbString text = QspGetDialogText(section, key);
        // An empty setting leaves the template text, whereas the caption is set even when it is
        // empty.
        if (text.GetLength() > 0) dialog->SetControlText(id, text);
    }
}
