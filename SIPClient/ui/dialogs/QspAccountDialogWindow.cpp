/*
 * Helpers the account dialogs use on their live windows: text translation, trimmed edit reads,
 * showing and enabling controls by id, drawing an owner-drawn link, and a message box that tests
 * can replace. Each control helper looks the control up first and does nothing when the dialog
 * lacks it. The message box goes through one file-wide function pointer, which
 * QspSetAccountMessageBox swaps and QspShowAccountMessage reads.
 */
#include "SIPClient/ui/dialogs/QspAccountDialogWindow.h"

#include <string>

#include "SIPClient/ui/dialogs/QspApplyWindowDialogTexts.h"
#include "platform/Win32Values.h"
#include "platform/Window.h"
#include "platform/gui/dialog/Controls.h"
#include "platform/gui/dialog/Dialog.h"
#include "platform/gui/dialog/MessageBox.h"
#include "platform/gui/gfx/DeviceContext.h"
#include "platform/gui/gfx/GdiObjects.h"
#include "platform/gui/text/Font.h"
#include "platform/gui/text/TextDraw.h"

namespace {

constexpr int kLinkTextChars = 255;
constexpr int kLinkFontHeight = 14;

}  // namespace

void QspApplyAccountDialogTexts(vplat::HWND dialog, const CLbString& section) {
    QspApplyWindowDialogTexts(dialog, section, true);
}

CLbString QspReadTrimmedText(vplat::HWND dialog, int controlId) {
    // A missing control reads as an empty string, the same as an empty edit.
    if (vplat::GetDlgItem(dialog, controlId) == 0) return CLbString();
    CLbString text(vplat::GetDlgItemText(dialog, controlId).c_str());
    text.Trim(" \n\t");
    return text;
}

void QspShowControl(vplat::HWND dialog, int controlId, bool show) {
    const vplat::HWND control = vplat::GetDlgItem(dialog, controlId);
    if (control != 0) vplat::ShowWindow(control, show ? vplat::SW_SHOW : vplat::SW_HIDE);
}

void QspEnableControl(vplat::HWND dialog, int controlId, bool enable) {
    const vplat::HWND control = vplat::GetDlgItem(dialog, controlId);
    if (control != 0) vplat::EnableWindow(control, enable);
}

void QspDrawLinkItem(const vplat::DRAWITEMSTRUCT* item) {
    if (item == nullptr || item->hDC == nullptr) return;
    CLbString text(vplat::GetWindowText(item->hwndItem).c_str());
    // Long texts are cut to kLinkTextChars before drawing; a text that is empty here returns
    // before the device context is touched.
    if (text.GetCharCount() > kLinkTextChars) text.TruncateChars(kLinkTextChars);
    if (text.IsEmpty()) return;
    vplat::HFONT font = vplat::CreateFont(kLinkFontHeight, vplat::FW_NORMAL, false, true, "MS Shell Dlg");
    // The font is selected only if it was created; otherwise the text is drawn in the context's
    // current font.
    vplat::HGDIOBJ oldFont = font != nullptr ? vplat::SelectObject(item->hDC, font) : nullptr;
    const int oldMode = vplat::SetBkMode(item->hDC, vplat::TRANSPARENT);
    const vplat::COLORREF oldColor = vplat::SetTextColor(item->hDC, vplat::RGB(0, 0, 255));
    vplat::RECT rect = item->rcItem;
    vplat::DrawText(item->hDC, text.GetUTF8(), -1, &rect,
                    vplat::DT_SINGLELINE | vplat::DT_VCENTER | vplat::DT_NOPREFIX);
    // The colour, mode and font are put back in reverse order, and the font is deleted only after
    // the old one is selected again, because a GDI object must not be deleted while it is selected
    // into a device context.
    vplat::SetTextColor(item->hDC, oldColor);
    vplat::SetBkMode(item->hDC, oldMode);
    if (font != nullptr) {
        vplat::SelectObject(item->hDC, oldFont);
        vplat::DeleteObject(font);
    }
}

namespace {
QspAccountMessageFn g_showMessage = nullptr;
}  // namespace

QspAccountMessageFn QspSetAccountMessageBox(QspAccountMessageFn show) {
    QspAccountMessageFn previous = g_showMessage;
    g_showMessage = show;
    return previous;
}

void QspShowAccountMessage(vplat::HWND owner, const CLbString& text, const CLbString& caption, uint32_t icon) {
    // Both routes add MB_OK to the caller's bits, so callers pass only the icon.
    if (g_showMessage != nullptr) g_showMessage(owner, text.GetUTF8(), caption.GetUTF8(), vplat::MB_OK | icon);
    else vplat::MessageBox(owner, text.GetUTF8(), caption.GetUTF8(), vplat::MB_OK | icon);
}
