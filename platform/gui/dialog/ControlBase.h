#pragma once
// Internal to the dialog library: what every control shares. Each control keeps its state in a
// ControlBase-derived record registered under its window (made at WM_CREATE, freed at
// WM_NCDESTROY), handles the common messages through HandleCommonMessage, and draws with the
// helpers and colours below so that every control looks alike.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/PlatformTypes.h"
#include "platform/Window.h"
#include "platform/gui/dialog/Controls.h"
#include "platform/gui/gfx/GdiObjects.h"
#include "platform/gui/text/Font.h"

namespace vplat::dialog_detail {

// The look: a light face, dark text, white fields, a blue accent for selection and focus.
namespace look {
constexpr COLORREF kFace = RGB(240, 240, 240);
constexpr COLORREF kText = RGB(0, 0, 0);
constexpr COLORREF kGrayText = RGB(150, 150, 150);
constexpr COLORREF kField = RGB(255, 255, 255);
constexpr COLORREF kBorder = RGB(122, 122, 122);
constexpr COLORREF kLight = RGB(220, 220, 220);
constexpr COLORREF kButton = RGB(225, 225, 225);
constexpr COLORREF kButtonPressed = RGB(204, 228, 247);
constexpr COLORREF kAccent = RGB(0, 120, 215);
constexpr COLORREF kSelection = RGB(0, 120, 215);
constexpr COLORREF kSelectionText = RGB(255, 255, 255);
constexpr COLORREF kScrollTrack = RGB(230, 230, 230);
constexpr COLORREF kScrollThumb = RGB(166, 166, 166);
}  // namespace look

struct ControlBase {
    virtual ~ControlBase() = default;
    HFONT font = nullptr;  // not owned
    bool paintPending = false;
};

// Registers the state of a control; the registry owns it until ForgetControl.
void RegisterControl(HWND hwnd, std::unique_ptr<ControlBase> state);
void ForgetControl(HWND hwnd);
ControlBase* FindControl(HWND hwnd);
template <class T>
T* StateOf(HWND hwnd) {
    return dynamic_cast<T*>(FindControl(hwnd));
}

// WM_SETFONT, WM_GETFONT, WM_PAINT (a posted repaint), WM_ENABLE, WM_SHOWWINDOW, WM_NCDESTROY
// (forgets the state) and WM_PRINTCLIENT's common part. True when handled (*result set).
bool HandleCommonMessage(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam, intptr_t* result);
// What a control does with a message it has no case for: the common messages, then the window's
// default.
intptr_t DefControlProc(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam);
// Queues a repaint of the control (one at a time).
void InvalidateControl(HWND hwnd);
// Asks the parent for colours (WM_CTLCOLOR*): sets the dc's colours; returns the background
// colour to fill with (the parent's brush, or `fallback`).
COLORREF ParentColors(HWND hwnd, HDC dc, uint32_t msg, COLORREF fallback);
// WM_COMMAND (id, code, hwnd) to the parent.
void NotifyParent(HWND hwnd, uint32_t code);
int32_t ControlId(HWND hwnd);
// The controls of hwnd's group among its siblings: from the nearest WS_GROUP control at or before
// it up to the next WS_GROUP control.
std::vector<HWND> GroupOf(HWND hwnd);
// Copies text into a WM_GETTEXT buffer of `capacity` bytes (terminated); returns the bytes copied.
size_t CopyText(const std::string& text, char* buffer, size_t capacity);
bool HasFocus(HWND hwnd);
// The control's client size.
RECT ClientRect(HWND hwnd);
HFONT FontOf(HWND hwnd);

// Drawing on the control's own dc.
void Fill(HDC dc, const RECT& r, COLORREF colour);
void Frame(HDC dc, const RECT& r, COLORREF colour);
void FocusRect(HDC dc, const RECT& r);
// A solid triangle pointing down (the combo's arrow) or up/left/right (scroll arrows), centred in r.
enum class Arrow { Up, Down, Left, Right };
void DrawArrow(HDC dc, const RECT& r, Arrow dir, COLORREF colour);
// Draws one line of text in the control's font and the given colour, transparent background.
void DrawLabel(HWND hwnd, HDC dc, const std::string& text, RECT r, uint32_t format, COLORREF colour);
// Pixel width of text in the control's font.
int32_t TextWidth(HWND hwnd, const std::u32string& text);
int32_t LineHeight(HWND hwnd);
std::string EncodeUtf8(const std::u32string& s);

}  // namespace vplat::dialog_detail
