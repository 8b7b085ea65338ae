#pragma once
// Message boxes: a modal dialog with an icon (MB_ICONERROR, MB_ICONWARNING, MB_ICONQUESTION,
// MB_ICONINFORMATION), the text wrapped to a readable width and the buttons of MB_OK, MB_OKCANCEL,
// MB_YESNO or MB_YESNOCANCEL (MB_DEFBUTTON2 makes the second the default). Returns the button's
// id (IDOK, IDCANCEL, IDYES, IDNO); Escape and closing give IDCANCEL when there is a Cancel
// button, IDOK for an OK-only box, and nothing for Yes/No. -1 when the box cannot be made.
#include <cstdint>

#include "platform/PlatformTypes.h"

namespace vplat {

int MessageBox(HWND owner, const char* text, const char* caption, uint32_t type);

}  // namespace vplat
