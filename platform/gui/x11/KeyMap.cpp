/*
 * Translates X keysyms to Win32 virtual-key codes and typed characters, and maps a virtual key
 * back to the keysyms that can report it. Letters, digits, function keys and keypad digits are
 * mapped by range arithmetic, and everything else goes through one table that serves both
 * directions. Modifier rows carry a side code next to the generic one, so the reverse lookup finds
 * Shift_L for both VK_SHIFT and VK_LSHIFT.
 */
#include "platform/gui/x11/KeyMap.h"

#include <X11/keysym.h>

#include "platform/Win32Values.h"

namespace vplat::x11 {

namespace {

// sideVk is 0 for keys without a left/right variant.
struct Entry {
    unsigned long keysym;
    uint32_t vk;
    uint32_t sideVk;
};

// Keys whose code is not their character's: letters and digits are handled by range.
constexpr Entry kTable[] = {
    {XK_BackSpace, VK_BACK, 0},
    {XK_Tab, VK_TAB, 0},
    {XK_ISO_Left_Tab, VK_TAB, 0},
    {XK_Clear, VK_CLEAR, 0},
    {XK_Return, VK_RETURN, 0},
    {XK_KP_Enter, VK_RETURN, 0},
    {XK_Pause, VK_PAUSE, 0},
    {XK_Caps_Lock, VK_CAPITAL, 0},
    {XK_Escape, VK_ESCAPE, 0},
    {XK_space, VK_SPACE, 0},
    {XK_KP_Space, VK_SPACE, 0},
    {XK_Prior, VK_PRIOR, 0},
    {XK_Next, VK_NEXT, 0},
    {XK_End, VK_END, 0},
    {XK_Home, VK_HOME, 0},
    {XK_Left, VK_LEFT, 0},
    {XK_Up, VK_UP, 0},
    {XK_Right, VK_RIGHT, 0},
    {XK_Down, VK_DOWN, 0},
    {XK_Print, VK_SNAPSHOT, 0},
    {XK_Insert, VK_INSERT, 0},
    {XK_Delete, VK_DELETE, 0},
    {XK_Help, VK_HELP, 0},
    {XK_Super_L, VK_LWIN, 0},
    {XK_Super_R, VK_RWIN, 0},
    {XK_Menu, VK_APPS, 0},
    // The keypad with Num Lock off: the navigation keys it doubles as.
    {XK_KP_Prior, VK_PRIOR, 0},
    {XK_KP_Next, VK_NEXT, 0},
    {XK_KP_End, VK_END, 0},
    {XK_KP_Home, VK_HOME, 0},
    {XK_KP_Left, VK_LEFT, 0},
    {XK_KP_Up, VK_UP, 0},
    {XK_KP_Right, VK_RIGHT, 0},
    {XK_KP_Down, VK_DOWN, 0},
    {XK_KP_Insert, VK_INSERT, 0},
    {XK_KP_Delete, VK_DELETE, 0},
    {XK_KP_Begin, VK_CLEAR, 0},
    {XK_KP_Multiply, VK_MULTIPLY, 0},
    {XK_KP_Add, VK_ADD, 0},
    {XK_KP_Separator, VK_SEPARATOR, 0},
    {XK_KP_Subtract, VK_SUBTRACT, 0},
    {XK_KP_Decimal, VK_DECIMAL, 0},
    {XK_KP_Divide, VK_DIVIDE, 0},
    {XK_Num_Lock, VK_NUMLOCK, 0},
    {XK_Scroll_Lock, VK_SCROLL, 0},
    {XK_Shift_L, VK_SHIFT, VK_LSHIFT},
    {XK_Shift_R, VK_SHIFT, VK_RSHIFT},
    {XK_Control_L, VK_CONTROL, VK_LCONTROL},
    {XK_Control_R, VK_CONTROL, VK_RCONTROL},
    {XK_Alt_L, VK_MENU, VK_LMENU},
    {XK_Meta_L, VK_MENU, VK_LMENU},
    {XK_Alt_R, VK_MENU, VK_RMENU},
    {XK_ISO_Level3_Shift, VK_MENU, VK_RMENU},
    {XK_semicolon, VK_OEM_1, 0},
    {XK_equal, VK_OEM_PLUS, 0},
    {XK_comma, VK_OEM_COMMA, 0},
    {XK_minus, VK_OEM_MINUS, 0},
    {XK_period, VK_OEM_PERIOD, 0},
    {XK_slash, VK_OEM_2, 0},
    {XK_grave, VK_OEM_3, 0},
    {XK_bracketleft, VK_OEM_4, 0},
    {XK_backslash, VK_OEM_5, 0},
    {XK_bracketright, VK_OEM_6, 0},
    {XK_apostrophe, VK_OEM_7, 0},
    {XK_less, VK_OEM_102, 0},
};

}  // namespace

KeyCodes VirtualKeyFromKeysym(unsigned long keysym, bool numLock) {
    // Both cases give the uppercase code, e.g. XK_c and XK_C both give 'C'.
    if (keysym >= XK_a && keysym <= XK_z) return {static_cast<uint32_t>(keysym - XK_a) + 'A', 0};
    if (keysym >= XK_A && keysym <= XK_Z) return {static_cast<uint32_t>(keysym - XK_A) + 'A', 0};
    if (keysym >= XK_0 && keysym <= XK_9) return {static_cast<uint32_t>(keysym - XK_0) + '0', 0};
    // The X function keysyms are consecutive, so XK_F5 gives VK_F1 + 4.
    if (keysym >= XK_F1 && keysym <= XK_F24) return {static_cast<uint32_t>(keysym - XK_F1) + VK_F1, 0};
    // Keypad digit keysyms give VK_NUMPAD codes whether numLock is set or not.
    if (keysym >= XK_KP_0 && keysym <= XK_KP_9) return {static_cast<uint32_t>(keysym - XK_KP_0) + VK_NUMPAD0, 0};
    // Without numLock the navigation keysyms fall through to the table, e.g. XK_KP_Home gives
    // VK_HOME.
    if (numLock) {
        // The keypad's first keysym is its navigation key; with Num Lock on it types its digit.
        constexpr unsigned long kDigits[][2] = {{XK_KP_Insert, 0}, {XK_KP_End, 1},   {XK_KP_Down, 2},  {XK_KP_Next, 3},
                                                {XK_KP_Left, 4},   {XK_KP_Begin, 5}, {XK_KP_Right, 6}, {XK_KP_Home, 7},
                                                {XK_KP_Up, 8},     {XK_KP_Prior, 9}};
        // E.g. XK_KP_Home with numLock gives VK_NUMPAD0 + 7.
        for (const auto& d : kDigits)
            if (d[0] == keysym) return {static_cast<uint32_t>(VK_NUMPAD0 + d[1]), 0};
        // The keypad's Delete key carries the decimal point.
        if (keysym == XK_KP_Delete) return {VK_DECIMAL, 0};
    }
    // Linear scan; the generic code and the side code come from the same row.
    for (const Entry& e : kTable)
        if (e.keysym == keysym) return {e.vk, e.sideVk};
    // An unknown keysym gives {0, 0}, meaning no key.
    return {};
}

uint32_t CharFromKeysym(unsigned long keysym, bool control) {
    uint32_t ch = 0;
    // ASCII and Latin-1 keysyms equal their code points; 0x7F to 0x9F are not in either range.
    if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF)) {
        ch = static_cast<uint32_t>(keysym);  // Latin-1 keysyms are their code points
    } else if (keysym >= 0x01000100 && keysym <= 0x0110FFFF) {
        // Unicode keysyms are 0x01000000 plus the code point, e.g. 0x010020AC types U+20AC.
        ch = static_cast<uint32_t>(keysym - 0x01000000);
    } else if (keysym >= XK_KP_0 && keysym <= XK_KP_9) {
        // Keypad digits type their digit regardless of Num Lock, since this function has no Num
        // Lock input.
        ch = static_cast<uint32_t>(keysym - XK_KP_0) + '0';
    } else {
        switch (keysym) {
        case XK_BackSpace:
            ch = 0x08;
            break;
        case XK_Tab:
        case XK_ISO_Left_Tab:
            ch = 0x09;
            break;
        case XK_Return:
        case XK_KP_Enter:
            ch = 0x0D;
            break;
        case XK_Escape:
            ch = 0x1B;
            break;
        case XK_KP_Space:
            ch = ' ';
            break;
        case XK_KP_Multiply:
            ch = '*';
            break;
        case XK_KP_Add:
            ch = '+';
            break;
        case XK_KP_Subtract:
            ch = '-';
            break;
        case XK_KP_Decimal:
            ch = '.';
            break;
        case XK_KP_Divide:
            ch = '/';
            break;
        case XK_KP_Equal:
            ch = '=';
            break;
        default:
            // Keysyms that type nothing return before the control handling.
            return 0;
        }
    }
    // Ctrl+letter types the control code (Ctrl+C is 3), as edit controls expect.
    if (control && ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'))) ch &= 0x1F;
    // Only letters change under control; digits and punctuation keep their characters.
    return ch;
}

std::vector<unsigned long> KeysymsForVirtualKey(uint32_t vk) {
    std::vector<unsigned long> out;
    // Only the lowercase keysym is listed for a letter.
    if (vk >= 'A' && vk <= 'Z') out.push_back(XK_a + (vk - 'A'));
    if (vk >= '0' && vk <= '9') out.push_back(XK_0 + (vk - '0'));
    if (vk >= VK_F1 && vk <= VK_F24) out.push_back(XK_F1 + (vk - VK_F1));
    // A keypad key reports either its digit or its navigation keysym depending on Num Lock, so
    // both are listed, e.g. VK_NUMPAD0 + 7 gives XK_KP_7 and XK_KP_Home.
    if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD0 + 9) {
        out.push_back(XK_KP_0 + (vk - VK_NUMPAD0));
        constexpr unsigned long kNav[] = {XK_KP_Insert, XK_KP_End,   XK_KP_Down, XK_KP_Next, XK_KP_Left,
                                          XK_KP_Begin,  XK_KP_Right, XK_KP_Home, XK_KP_Up,   XK_KP_Prior};
        // The index matches the order of kDigits above: 0 is Insert, 9 is Prior.
        out.push_back(kNav[vk - VK_NUMPAD0]);
    }
    for (const Entry& e : kTable)
        if (e.vk == vk || (e.sideVk != 0 && e.sideVk == vk)) out.push_back(e.keysym);
    // Empty for a virtual key that no keysym reports.
    return out;
}

}  // namespace vplat::x11
