#pragma once
// Small pieces the custom login and provisioning dialogs share over their dialog windows.
#include <cstdint>

#include "Lb/LbUtils/CLbString.h"
#include "platform/PlatformTypes.h"

namespace vplat {
struct DRAWITEMSTRUCT;
}

// Applies the dialog texts of the settings section (caption and control texts keyed by the
// controls' present texts) to the dialog.
void QspApplyAccountDialogTexts(vplat::HWND dialog, const CLbString& section);
// An edit's text trimmed of blanks, line feeds and tabs at both ends; empty without the control.
CLbString QspReadTrimmedText(vplat::HWND dialog, int controlId);
// Shows or hides a control; enables or disables one (nothing without the control).
void QspShowControl(vplat::HWND dialog, int controlId, bool show);
void QspEnableControl(vplat::HWND dialog, int controlId, bool enable);
// Draws an owner-drawn control as a link: its text (up to 255 characters) in blue, underlined,
// "MS Shell Dlg" 14 pixels high, one line, vertically centred, no prefix processing.
void QspDrawLinkItem(const vplat::DRAWITEMSTRUCT* item);
// A message box (OK, with the MB_ICON* given) owned by `owner`; the texts may be empty.
void QspShowAccountMessage(vplat::HWND owner, const CLbString& text, const CLbString& caption, uint32_t icon);
// What shows those boxes (tests); null restores the platform's message box. Returns the previous.
using QspAccountMessageFn = int (*)(vplat::HWND owner, const char* text, const char* caption, uint32_t type);
QspAccountMessageFn QspSetAccountMessageBox(QspAccountMessageFn show);
