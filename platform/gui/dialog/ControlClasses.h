#pragma once
// Internal to the dialog library: each control unit registers its window class, and the few
// facts other units ask of a control.
#include <string>

#include "platform/PlatformTypes.h"

namespace vplat::dialog_detail {

void RegisterStaticClass();
void RegisterButtonClass();
void RegisterEditClass();
void RegisterComboBoxClass();
void RegisterTrackBarClass();
void RegisterListBoxClass();

bool IsGroupBox(HWND hwnd);
// The clipboard the edits use (SetEditClipboard's, or the in-process one).
bool ClipboardGet(std::string* text);
bool ClipboardSet(const std::string& text);
HWND MouseOwner(HWND root);
void SetMouseOwner(HWND root, HWND control);
// Closes an open drop-down list of any combo box (a click elsewhere).
void CloseDropDowns();

}  // namespace vplat::dialog_detail
