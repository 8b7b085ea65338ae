#pragma once
// Dialog templates as data. A template is a small text file (resources/dialogs/*.dlg, compiled in
// as resource type "DIALOG"), one statement a line, sizes in dialog units:
//
//   # comment
//   dialog <id> <width> <height>
//   font "<face>" <points>
//   caption "<text>"
//   style page                      (a property-sheet page or other child dialog; default: popup)
//   <kind> <id> <x> <y> <width> <height> "<text>" [flag ...]
//
// Kinds: text, ctext, rtext (static text left, centred, right), picture (the text is the bitmap
// resource id), ownerstatic, group, button, default (default push button), check, radio (auto
// radio button), ownerbutton, edit, multiedit (read-only multi-line), combo (drop-down list),
// trackbar, list (a list box). Flags: group, tabstop, notabstop, password, readonly, disabled, hidden, vscroll,
// hscroll, autohscroll, ticks, noprefix, notify, border. Control id -1 is an unnamed static.
// Tab order is the order of the lines. Strings take \" \\ and \n escapes.
//
// The parser refuses anything else with the line number and the reason; sizes, ids, text lengths
// and the number of controls are bounded.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vplat {

struct DialogItemTemplate {
    std::string className;  // "Static", "Button", "Edit", "ComboBox", "msctls_trackbar32"
    uint32_t style = 0;     // WS_* and the class's own style bits (WS_CHILD is added on creation)
    uint32_t exStyle = 0;
    int32_t id = -1;
    int32_t x = 0, y = 0, cx = 0, cy = 0;  // dialog units
    std::string text;
};

struct DialogTemplate {
    uint32_t id = 0;
    int32_t cx = 0, cy = 0;  // dialog units
    std::string face = "MS Shell Dlg";
    int32_t pointSize = 8;
    std::string caption;
    uint32_t style = 0;  // DS_* | WS_POPUP/WS_CHILD ...
    std::vector<DialogItemTemplate> items;
};

constexpr size_t kMaxDialogItems = 256;
constexpr size_t kMaxDialogText = 1024;
constexpr int32_t kMaxDialogUnits = 4096;

// Parses template text; false with "line N: reason" in *error (when given) on any fault.
bool ParseDialogTemplate(std::string_view text, DialogTemplate* out, std::string* error = nullptr);
// The "DIALOG" resource of that id, parsed; false when missing or malformed.
bool LoadDialogTemplate(uint32_t id, DialogTemplate* out, std::string* error = nullptr);

}  // namespace vplat
