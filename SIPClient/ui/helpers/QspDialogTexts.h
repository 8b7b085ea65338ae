#pragma once
// Dialog text translation from settings: a dialog's section (its name with "_dialog" appended by
// the caller) holds "caption" and, keyed by each control's text as the template has it, the text
// to show instead. A control whose key the section lacks keeps the template's text; a section
// without "caption" leaves the dialog without one.
#include <cstdint>

#include "Lb/LbUtils/CLbString.h"

// What translation needs of a dialog; the dialog layer implements it over its controls.
class IQspDialogTextTarget {
public:
    virtual void SetCaption(const CLbString& text) = 0;
    // False when the dialog has no control of that id.
    virtual bool GetControlText(uint32_t controlId, CLbString* text) = 0;
    virtual void SetControlText(uint32_t controlId, const CLbString& text) = 0;

protected:
    ~IQspDialogTextTarget() = default;
};

// Control ids looked at, and the longest control text used as a key (characters).
constexpr uint32_t kQspLastDialogControlId = 1105;
constexpr int kQspDialogTextKeyChars = 254;

// The setting "<section>:<key>" (empty when unset).
CLbString QspGetDialogText(const CLbString& section, const CLbString& key);
// Nothing when the dialog or the section is missing.
void QspApplyDialogTexts(IQspDialogTextTarget* dialog, const CLbString& section);
