/*
 * A table of named Win32 numbers that the rest of the program compares and combines, with no code
 * of its own. Three kinds of value sit side by side, and each is read differently. Bit flags, such
 * as styles, SWP_, MK_ and OFN_, are ORed together and tested one bit at a time. Enumerations,
 * such as SW_, PSBTN_ and the RGN_ results, must be compared whole. Masked fields, such as
 * MB_TYPEMASK, BS_TYPEMASK and SS_TYPEMASK, select an enumerated field inside a style word.
 * Control messages are built as WM_USER plus an offset, so their meaning depends on the class of
 * the window that receives them.
 */
#pragma once
// The Win32 numbers that cross boundaries keep their Windows values: message ids (inside the
// handset's message record, posted between threads), virtual-key codes (stored in settings and
// sent by plug-ins), DT_* text flags (sent by servers), raster-operation codes and the show,
// position and style flags the window code passes around. Every such number lives here, once.
#include <cstdint>

namespace vplat {

// Window messages.
constexpr uint32_t WM_NULL = 0x0000;
constexpr uint32_t WM_CREATE = 0x0001;
constexpr uint32_t WM_DESTROY = 0x0002;
constexpr uint32_t WM_MOVE = 0x0003;
constexpr uint32_t WM_SIZE = 0x0005;
constexpr uint32_t WM_ACTIVATE = 0x0006;
constexpr uint32_t WM_SETFOCUS = 0x0007;
constexpr uint32_t WM_KILLFOCUS = 0x0008;
constexpr uint32_t WM_ENABLE = 0x000A;
constexpr uint32_t WM_SETTEXT = 0x000C;
constexpr uint32_t WM_GETTEXT = 0x000D;
constexpr uint32_t WM_PAINT = 0x000F;
constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_QUIT = 0x0012;
constexpr uint32_t WM_ERASEBKGND = 0x0014;
constexpr uint32_t WM_SHOWWINDOW = 0x0018;
constexpr uint32_t WM_ENDSESSION = 0x0016;
constexpr uint32_t WM_SETCURSOR = 0x0020;
constexpr uint32_t WM_WINDOWPOSCHANGED = 0x0047;
constexpr uint32_t WM_NOTIFY = 0x004E;
constexpr uint32_t WM_COPYDATA = 0x004A;
constexpr uint32_t WM_NCDESTROY = 0x0082;
constexpr uint32_t WM_GETDLGCODE = 0x0087;
// Each system key message sits 4 above its plain one: WM_KEYDOWN 0x0100 becomes WM_SYSKEYDOWN
// 0x0104, and WM_CHAR 0x0102 becomes WM_SYSCHAR 0x0106.
constexpr uint32_t WM_KEYDOWN = 0x0100;
constexpr uint32_t WM_KEYUP = 0x0101;
constexpr uint32_t WM_CHAR = 0x0102;
constexpr uint32_t WM_SYSKEYDOWN = 0x0104;
constexpr uint32_t WM_SYSKEYUP = 0x0105;
constexpr uint32_t WM_SYSCHAR = 0x0106;
constexpr uint32_t WM_INITDIALOG = 0x0110;
constexpr uint32_t WM_COMMAND = 0x0111;
constexpr uint32_t WM_TIMER = 0x0113;
constexpr uint32_t WM_HSCROLL = 0x0114;
constexpr uint32_t WM_CTLCOLOREDIT = 0x0133;
constexpr uint32_t WM_CTLCOLORSTATIC = 0x0138;
constexpr uint32_t WM_MOUSEMOVE = 0x0200;
// Left and right buttons each take three consecutive numbers in the same order (down, up, double
// click): left is 0x0201..0x0203 and right is 0x0204..0x0206.
constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
constexpr uint32_t WM_LBUTTONUP = 0x0202;
constexpr uint32_t WM_LBUTTONDBLCLK = 0x0203;
constexpr uint32_t WM_RBUTTONDOWN = 0x0204;
constexpr uint32_t WM_RBUTTONUP = 0x0205;
constexpr uint32_t WM_RBUTTONDBLCLK = 0x0206;
constexpr uint32_t WM_MOUSEWHEEL = 0x020A;
constexpr uint32_t WM_CAPTURECHANGED = 0x0215;
constexpr uint32_t WM_DRAWITEM = 0x002B;
// Start of the class-private message range. Every TTM_, TBM_, DM_ and PSM_ value below is WM_USER
// plus an offset. The highest here is PSM_GETCURRENTPAGEHWND, 0x0400 + 118 = 0x0476, well under
// WM_APP.
constexpr uint32_t WM_USER = 0x0400;
// Messages from here up collide with none of the WM_USER-based control messages in this table.
constexpr uint32_t WM_APP = 0x8000;
constexpr uint32_t MM_MIXM_CONTROL_CHANGE = 0x03D1;

// WM_ACTIVATE low word.
constexpr uint32_t WA_INACTIVE = 0;
// These are compared with the low word of WM_ACTIVATE's wParam only, so mask with 0xFFFF first: a
// wParam of 0x00010002 is WA_CLICKACTIVE.
constexpr uint32_t WA_ACTIVE = 1;
constexpr uint32_t WA_CLICKACTIVE = 2;

// WM_SIZE wParam.
constexpr uint32_t SIZE_RESTORED = 0;
// An enumeration, not bits: compare wParam for equality.
constexpr uint32_t SIZE_MINIMIZED = 1;
constexpr uint32_t SIZE_MAXIMIZED = 2;
constexpr uint32_t SIZE_MAXSHOW = 3;

// Mouse message wParam key flags.
constexpr uint32_t MK_LBUTTON = 0x0001;
// Bits that combine within one wParam: MK_LBUTTON | MK_SHIFT is 0x0005.
constexpr uint32_t MK_RBUTTON = 0x0002;
constexpr uint32_t MK_SHIFT = 0x0004;
constexpr uint32_t MK_CONTROL = 0x0008;
// Signed, so a negative wheel amount divides to a negative notch count: -240 / WHEEL_DELTA is -2
// notches.
constexpr int32_t WHEEL_DELTA = 120;

// Window styles.
constexpr uint32_t WS_OVERLAPPED = 0x00000000;
// The top bit of the style word, which is one reason styles are held as uint32_t rather than int.
constexpr uint32_t WS_POPUP = 0x80000000;
constexpr uint32_t WS_CHILD = 0x40000000;
constexpr uint32_t WS_MINIMIZE = 0x20000000;
constexpr uint32_t WS_VISIBLE = 0x10000000;
constexpr uint32_t WS_DISABLED = 0x08000000;
constexpr uint32_t WS_MAXIMIZE = 0x01000000;
// Two bits, and WS_BORDER 0x00800000 is one of them. So (style & WS_CAPTION) is nonzero for a bare
// border; test for a caption with (style & WS_CAPTION) == WS_CAPTION.
constexpr uint32_t WS_CAPTION = 0x00C00000;
constexpr uint32_t WS_SYSMENU = 0x00080000;
constexpr uint32_t WS_THICKFRAME = 0x00040000;
// Same bit as WS_GROUP, and WS_MAXIMIZEBOX shares its bit with WS_TABSTOP. The bit alone cannot
// tell which meaning a style word intends.
constexpr uint32_t WS_MINIMIZEBOX = 0x00020000;
constexpr uint32_t WS_MAXIMIZEBOX = 0x00010000;
// The union of caption, system menu, thick frame and both boxes: 0x00C00000 | 0x00080000 |
// 0x00040000 | 0x00020000 | 0x00010000 = 0x00CF0000.
constexpr uint32_t WS_OVERLAPPEDWINDOW = 0x00CF0000;
// WS_EX_ values belong to the separate extended-style word (GWL_EXSTYLE). They may reuse bits of
// the plain styles without clashing: WS_EX_CONTROLPARENT equals WS_MAXIMIZEBOX in number.
constexpr uint32_t WS_EX_TOPMOST = 0x00000008;
constexpr uint32_t WS_EX_TOOLWINDOW = 0x00000080;
constexpr uint32_t WS_EX_APPWINDOW = 0x00040000;

// Class styles.
constexpr uint32_t CS_DBLCLKS = 0x0008;

// GetWindowLong indexes.
constexpr int GWL_STYLE = -16;
// Negative indexes name system fields of a window; GWLP_USERDATA at -21 is the slot left free for
// the window's owner.
constexpr int GWL_EXSTYLE = -20;
constexpr int GWLP_USERDATA = -21;

// ShowWindow commands.
constexpr int SW_HIDE = 0;
// ShowWindow commands are an enumeration from 0 to 9; ORing two of them yields a different
// command, not both.
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_SHOWMINNOACTIVE = 7;
constexpr int SW_SHOWNA = 8;
constexpr int SW_RESTORE = 9;

// SetWindowPos flags and insert-after values.
constexpr uint32_t SWP_NOSIZE = 0x0001;
constexpr uint32_t SWP_NOMOVE = 0x0002;
constexpr uint32_t SWP_NOZORDER = 0x0004;
constexpr uint32_t SWP_NOREDRAW = 0x0008;
constexpr uint32_t SWP_NOACTIVATE = 0x0010;
constexpr uint32_t SWP_FRAMECHANGED = 0x0020;
constexpr uint32_t SWP_SHOWWINDOW = 0x0040;
constexpr uint32_t SWP_HIDEWINDOW = 0x0080;
// Insert-after values are small integers passed where a window handle goes, held as intptr_t so -1
// and -2 keep their sign. HWND_TOP is 0, the same as a null handle.
constexpr intptr_t HWND_TOP = 0;
constexpr intptr_t HWND_BOTTOM = 1;
constexpr intptr_t HWND_TOPMOST = -1;
constexpr intptr_t HWND_NOTOPMOST = -2;
// Parent value that makes a message-only window (no display side, any thread).
constexpr intptr_t HWND_MESSAGE = -3;

// Standard cursor ids (LoadCursor with no module).
constexpr uint32_t IDC_ARROW = 32512;
constexpr uint32_t IDC_IBEAM = 32513;
constexpr uint32_t IDC_WAIT = 32514;
constexpr uint32_t IDC_CROSS = 32515;
constexpr uint32_t IDC_SIZENWSE = 32642;
constexpr uint32_t IDC_SIZEALL = 32646;
constexpr uint32_t IDC_HAND = 32649;

// Virtual-key codes.
constexpr uint32_t VK_LBUTTON = 0x01;
constexpr uint32_t VK_RBUTTON = 0x02;
constexpr uint32_t VK_BACK = 0x08;
constexpr uint32_t VK_TAB = 0x09;
constexpr uint32_t VK_RETURN = 0x0D;
// The side-neutral code. VK_LSHIFT and VK_RSHIFT (0xA0, 0xA1) name one side each, as do the
// CONTROL and MENU pairs at 0xA2..0xA5.
constexpr uint32_t VK_SHIFT = 0x10;
constexpr uint32_t VK_CONTROL = 0x11;
constexpr uint32_t VK_MENU = 0x12;
constexpr uint32_t VK_PAUSE = 0x13;
constexpr uint32_t VK_CAPITAL = 0x14;
constexpr uint32_t VK_ESCAPE = 0x1B;
constexpr uint32_t VK_SPACE = 0x20;
constexpr uint32_t VK_PRIOR = 0x21;
constexpr uint32_t VK_NEXT = 0x22;
constexpr uint32_t VK_END = 0x23;
constexpr uint32_t VK_HOME = 0x24;
constexpr uint32_t VK_LEFT = 0x25;
constexpr uint32_t VK_UP = 0x26;
constexpr uint32_t VK_RIGHT = 0x27;
constexpr uint32_t VK_DOWN = 0x28;
constexpr uint32_t VK_INSERT = 0x2D;
constexpr uint32_t VK_DELETE = 0x2E;
// '0'..'9' are 0x30..0x39 and 'A'..'Z' are 0x41..0x5A, as their characters.
constexpr uint32_t VK_NUMPAD0 = 0x60;
// VK_NUMPAD0 + n is keypad digit n for n from 0 to 9, filling 0x60..0x69 just below this code.
constexpr uint32_t VK_MULTIPLY = 0x6A;
constexpr uint32_t VK_ADD = 0x6B;
constexpr uint32_t VK_SUBTRACT = 0x6D;
constexpr uint32_t VK_DECIMAL = 0x6E;
constexpr uint32_t VK_DIVIDE = 0x6F;
constexpr uint32_t VK_F1 = 0x70;  // VK_F1 + n - 1 is Fn, up to F24
// By the rule on VK_F1: 0x70 + 12 - 1 = 0x7B, and for F24, 0x70 + 23 = 0x87.
constexpr uint32_t VK_F12 = 0x7B;
constexpr uint32_t VK_F24 = 0x87;
constexpr uint32_t VK_NUMLOCK = 0x90;
constexpr uint32_t VK_SCROLL = 0x91;
constexpr uint32_t VK_LSHIFT = 0xA0;
constexpr uint32_t VK_RSHIFT = 0xA1;
constexpr uint32_t VK_LCONTROL = 0xA2;
constexpr uint32_t VK_RCONTROL = 0xA3;
constexpr uint32_t VK_LMENU = 0xA4;
constexpr uint32_t VK_RMENU = 0xA5;
constexpr uint32_t VK_OEM_1 = 0xBA;
constexpr uint32_t VK_OEM_PLUS = 0xBB;
constexpr uint32_t VK_OEM_COMMA = 0xBC;
constexpr uint32_t VK_OEM_MINUS = 0xBD;
constexpr uint32_t VK_OEM_PERIOD = 0xBE;
constexpr uint32_t VK_OEM_2 = 0xBF;
constexpr uint32_t VK_MBUTTON = 0x04;
constexpr uint32_t VK_CLEAR = 0x0C;
constexpr uint32_t VK_SNAPSHOT = 0x2C;
constexpr uint32_t VK_HELP = 0x2F;
constexpr uint32_t VK_LWIN = 0x5B;
constexpr uint32_t VK_RWIN = 0x5C;
constexpr uint32_t VK_APPS = 0x5D;
constexpr uint32_t VK_SEPARATOR = 0x6C;
constexpr uint32_t VK_OEM_3 = 0xC0;
constexpr uint32_t VK_OEM_4 = 0xDB;
constexpr uint32_t VK_OEM_5 = 0xDC;
constexpr uint32_t VK_OEM_6 = 0xDD;
constexpr uint32_t VK_OEM_7 = 0xDE;
constexpr uint32_t VK_OEM_102 = 0xE2;

// Extended style of windows that never take activation (popup menus, tool tips).
constexpr uint32_t WS_EX_NOACTIVATE = 0x08000000;

// Menu item flags and TrackPopupMenu flags.
constexpr uint32_t MF_STRING = 0x00000000;
// Zero-valued flags are the defaults and cannot be tested with &. An item is by command,
// unchecked, enabled and a string exactly when the matching nonzero flag is absent.
constexpr uint32_t MF_BYCOMMAND = 0x00000000;
constexpr uint32_t MF_UNCHECKED = 0x00000000;
constexpr uint32_t MF_ENABLED = 0x00000000;
constexpr uint32_t MF_GRAYED = 0x00000001;
constexpr uint32_t MF_DISABLED = 0x00000002;
constexpr uint32_t MF_CHECKED = 0x00000008;
constexpr uint32_t MF_POPUP = 0x00000010;
constexpr uint32_t MF_BYPOSITION = 0x00000400;
constexpr uint32_t MF_SEPARATOR = 0x00000800;
constexpr uint32_t TPM_LEFTALIGN = 0x0000;
// Alignment is encoded as values: horizontal uses 0, 0x0004 and 0x0008, and vertical uses 0,
// 0x0010 and 0x0020. Left and top are what remains when no flag of that axis is set.
constexpr uint32_t TPM_TOPALIGN = 0x0000;
constexpr uint32_t TPM_RIGHTBUTTON = 0x0002;
constexpr uint32_t TPM_CENTERALIGN = 0x0004;
constexpr uint32_t TPM_RIGHTALIGN = 0x0008;
constexpr uint32_t TPM_VCENTERALIGN = 0x0010;
constexpr uint32_t TPM_BOTTOMALIGN = 0x0020;
constexpr uint32_t TPM_NONOTIFY = 0x0080;
constexpr uint32_t TPM_RETURNCMD = 0x0100;

// Tool-tip control styles, tool flags and messages.
constexpr uint32_t TTS_ALWAYSTIP = 0x01;
constexpr uint32_t TTS_NOPREFIX = 0x02;
constexpr uint32_t TTF_IDISHWND = 0x0001;
constexpr uint32_t TTF_SUBCLASS = 0x0010;
constexpr uint32_t TTF_TRANSPARENT = 0x0100;
// WM_USER-based numbers repeat across classes: this is 0x0401, the same as DM_SETDEFID and
// TBM_GETRANGEMIN. Send it only to a window of the class it belongs to.
constexpr uint32_t TTM_ACTIVATE = WM_USER + 1;
constexpr uint32_t TTM_SETDELAYTIME = WM_USER + 3;
constexpr uint32_t TTM_SETMAXTIPWIDTH = WM_USER + 24;
// 0x0400 + 50 = 0x0432.
constexpr uint32_t TTM_ADDTOOLW = WM_USER + 50;
constexpr uint32_t TTM_DELTOOLW = WM_USER + 51;
constexpr uint32_t TTM_UPDATETIPTEXTW = WM_USER + 57;
constexpr uint32_t TTDT_AUTOPOP = 2;
constexpr uint32_t TTDT_INITIAL = 3;

// Shell_NotifyIcon messages and fields.
constexpr uint32_t NIM_ADD = 0x00000000;
// NIM_ values are an enumeration of actions, while NIF_ values are bits naming which fields of the
// record are valid: NIF_MESSAGE | NIF_ICON | NIF_TIP is 0x7.
constexpr uint32_t NIM_MODIFY = 0x00000001;
constexpr uint32_t NIM_DELETE = 0x00000002;
constexpr uint32_t NIF_MESSAGE = 0x00000001;
constexpr uint32_t NIF_ICON = 0x00000002;
constexpr uint32_t NIF_TIP = 0x00000004;

// DrawText flags.
constexpr uint32_t DT_TOP = 0x00000000;
// Top and left are zero, so text with neither DT_CENTER/DT_RIGHT nor DT_VCENTER/DT_BOTTOM is
// placed at the top left.
constexpr uint32_t DT_LEFT = 0x00000000;
constexpr uint32_t DT_CENTER = 0x00000001;
constexpr uint32_t DT_RIGHT = 0x00000002;
constexpr uint32_t DT_VCENTER = 0x00000004;
constexpr uint32_t DT_BOTTOM = 0x00000008;
constexpr uint32_t DT_WORDBREAK = 0x00000010;
constexpr uint32_t DT_SINGLELINE = 0x00000020;
constexpr uint32_t DT_EXPANDTABS = 0x00000040;
constexpr uint32_t DT_NOCLIP = 0x00000100;
constexpr uint32_t DT_CALCRECT = 0x00000400;
constexpr uint32_t DT_NOPREFIX = 0x00000800;
constexpr uint32_t DT_END_ELLIPSIS = 0x00008000;
constexpr uint32_t DT_WORD_ELLIPSIS = 0x00040000;

// Raster operations.
constexpr uint32_t SRCCOPY = 0x00CC0020;
constexpr uint32_t SRCPAINT = 0x00EE0086;
constexpr uint32_t SRCAND = 0x008800C6;
constexpr uint32_t SRCINVERT = 0x00660046;
constexpr uint32_t NOTSRCCOPY = 0x00330008;
constexpr uint32_t BLACKNESS = 0x00000042;
constexpr uint32_t WHITENESS = 0x00FF0062;

// Background modes.
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;

// Font weights.
constexpr int FW_DONTCARE = 0;
constexpr int FW_NORMAL = 400;
constexpr int FW_BOLD = 700;

// Region combination modes and results.
constexpr int RGN_AND = 1;
// Combination modes run from 1 to 5, and the results below reuse 0 to 3. A result of 1 means
// NULLREGION, not RGN_AND, so the two sets must not be mixed.
constexpr int RGN_OR = 2;
constexpr int RGN_XOR = 3;
constexpr int RGN_DIFF = 4;
constexpr int RGN_COPY = 5;
constexpr int RGN_ERROR = 0;
constexpr int NULLREGION = 1;
constexpr int SIMPLEREGION = 2;
constexpr int COMPLEXREGION = 3;

// DrawIconEx flags.
constexpr uint32_t DI_MASK = 0x0001;
constexpr uint32_t DI_IMAGE = 0x0002;
// DI_MASK | DI_IMAGE, 0x1 | 0x2 = 0x3.
constexpr uint32_t DI_NORMAL = 0x0003;

// ---- Dialogs and standard controls ----

// Messages of dialogs and controls.
constexpr uint32_t WM_GETTEXTLENGTH = 0x000E;
constexpr uint32_t WM_NEXTDLGCTL = 0x0028;
constexpr uint32_t WM_SETFONT = 0x0030;
constexpr uint32_t WM_GETFONT = 0x0031;
constexpr uint32_t WM_VSCROLL = 0x0115;
constexpr uint32_t WM_CTLCOLORLISTBOX = 0x0134;
constexpr uint32_t WM_CTLCOLORBTN = 0x0135;
constexpr uint32_t WM_CTLCOLORDLG = 0x0136;
constexpr uint32_t WM_CUT = 0x0300;
constexpr uint32_t WM_COPY = 0x0301;
constexpr uint32_t WM_PASTE = 0x0302;
constexpr uint32_t WM_CLEAR = 0x0303;
constexpr uint32_t WM_PRINTCLIENT = 0x0318;
// 0x0400, the same number as TBM_GETPOS; which one it means depends on the receiver's class.
constexpr uint32_t DM_GETDEFID = WM_USER + 0;
constexpr uint32_t DM_SETDEFID = WM_USER + 1;
constexpr uint32_t DC_HASDEFID = 0x534B;

// Window and dialog styles.
constexpr uint32_t WS_BORDER = 0x00800000;
constexpr uint32_t WS_VSCROLL = 0x00200000;
constexpr uint32_t WS_HSCROLL = 0x00100000;
// WS_GROUP and WS_TABSTOP reuse the bits of WS_MINIMIZEBOX and WS_MAXIMIZEBOX, so the same style
// bit reads differently on a control.
constexpr uint32_t WS_GROUP = 0x00020000;
constexpr uint32_t WS_TABSTOP = 0x00010000;
constexpr uint32_t WS_EX_CLIENTEDGE = 0x00000200;
constexpr uint32_t WS_EX_CONTROLPARENT = 0x00010000;
constexpr uint32_t DS_SETFONT = 0x0040;
constexpr uint32_t DS_MODALFRAME = 0x0080;
constexpr uint32_t DS_CONTROL = 0x0400;
constexpr uint32_t DS_CENTER = 0x0800;

// Window and dialog data indexes: the procedure, the control id, and a dialog's extra values.
constexpr int GWLP_WNDPROC = -4;
constexpr int GWLP_ID = -12;
// Dialog slots start at 0 and step by 8 bytes (0, 8, 16), so each slot holds a 64-bit value.
constexpr int DWLP_MSGRESULT = 0;
constexpr int DWLP_DLGPROC = 8;
constexpr int DWLP_USER = 16;

// Dialog command ids and message box results.
constexpr int IDOK = 1;
// Dialog command ids double as message box results; IDOK is 1 and IDCANCEL is 2 in both uses.
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// WM_GETDLGCODE answers.
constexpr uint32_t DLGC_WANTARROWS = 0x0001;
constexpr uint32_t DLGC_WANTTAB = 0x0002;
constexpr uint32_t DLGC_WANTALLKEYS = 0x0004;
// Same bit as DLGC_WANTALLKEYS, so the two names cannot be told apart in an answer.
constexpr uint32_t DLGC_WANTMESSAGE = 0x0004;
constexpr uint32_t DLGC_HASSETSEL = 0x0008;
constexpr uint32_t DLGC_DEFPUSHBUTTON = 0x0010;
constexpr uint32_t DLGC_UNDEFPUSHBUTTON = 0x0020;
constexpr uint32_t DLGC_RADIOBUTTON = 0x0040;
constexpr uint32_t DLGC_WANTCHARS = 0x0080;
constexpr uint32_t DLGC_STATIC = 0x0100;
constexpr uint32_t DLGC_BUTTON = 0x2000;

// MessageBox types.
constexpr uint32_t MB_OK = 0x00000000;
constexpr uint32_t MB_OKCANCEL = 0x00000001;
constexpr uint32_t MB_YESNOCANCEL = 0x00000003;
constexpr uint32_t MB_YESNO = 0x00000004;
// The low four bits hold the button set as one value. MB_YESNO | MB_ICONQUESTION is 0x24; &
// MB_TYPEMASK gives 4 (MB_YESNO), and & MB_ICONMASK gives 0x20 (question).
constexpr uint32_t MB_TYPEMASK = 0x0000000F;
constexpr uint32_t MB_ICONERROR = 0x00000010;
constexpr uint32_t MB_ICONHAND = 0x00000010;
constexpr uint32_t MB_ICONQUESTION = 0x00000020;
constexpr uint32_t MB_ICONWARNING = 0x00000030;
// Icons are values in a field, not independent bits: MB_ICONWARNING 0x30 contains the 0x10 bit of
// MB_ICONERROR. Compare (type & MB_ICONMASK) == icon.
constexpr uint32_t MB_ICONEXCLAMATION = 0x00000030;
constexpr uint32_t MB_ICONINFORMATION = 0x00000040;
constexpr uint32_t MB_ICONMASK = 0x000000F0;
// Lies outside both masks, so it combines freely with any button set and icon.
constexpr uint32_t MB_DEFBUTTON2 = 0x00000100;

// Buttons: styles, messages, states and notifications.
constexpr uint32_t BS_PUSHBUTTON = 0x0;
constexpr uint32_t BS_DEFPUSHBUTTON = 0x1;
constexpr uint32_t BS_CHECKBOX = 0x2;
constexpr uint32_t BS_AUTOCHECKBOX = 0x3;
constexpr uint32_t BS_RADIOBUTTON = 0x4;
constexpr uint32_t BS_GROUPBOX = 0x7;
constexpr uint32_t BS_AUTORADIOBUTTON = 0x9;
constexpr uint32_t BS_OWNERDRAW = 0xB;
// Button kinds are values in the low four bits. Style 0x50010009 gives & 0xF = 9, an auto radio
// button, even though bit 0x1 of BS_DEFPUSHBUTTON is also set.
constexpr uint32_t BS_TYPEMASK = 0xF;
constexpr uint32_t BM_GETCHECK = 0x00F0;
constexpr uint32_t BM_SETCHECK = 0x00F1;
constexpr uint32_t BM_GETSTATE = 0x00F2;
constexpr uint32_t BM_SETSTATE = 0x00F3;
constexpr uint32_t BM_SETSTYLE = 0x00F4;
constexpr uint32_t BM_CLICK = 0x00F5;
constexpr uint32_t BST_UNCHECKED = 0x0;
// BST_CHECKED is a value in BM_GETCHECK's answer. BST_PUSHED and BST_FOCUS are extra bits that can
// appear alongside it in BM_GETSTATE's answer.
constexpr uint32_t BST_CHECKED = 0x1;
constexpr uint32_t BST_PUSHED = 0x4;
constexpr uint32_t BST_FOCUS = 0x8;
constexpr uint32_t BN_CLICKED = 0;
constexpr uint32_t BN_SETFOCUS = 6;
constexpr uint32_t BN_KILLFOCUS = 7;

// Statics.
constexpr uint32_t SS_LEFT = 0x0;
constexpr uint32_t SS_CENTER = 0x1;
constexpr uint32_t SS_RIGHT = 0x2;
constexpr uint32_t SS_OWNERDRAW = 0xD;
constexpr uint32_t SS_BITMAP = 0xE;
// The kind is the low five bits: SS_OWNERDRAW 0xD and SS_BITMAP 0xE fall inside the mask.
// SS_NOPREFIX 0x80 and SS_NOTIFY 0x100 fall outside it and combine with any kind.
constexpr uint32_t SS_TYPEMASK = 0x1F;
constexpr uint32_t SS_NOPREFIX = 0x80;
constexpr uint32_t SS_NOTIFY = 0x100;
constexpr uint32_t STM_SETIMAGE = 0x0172;
constexpr uint32_t STM_GETIMAGE = 0x0173;
constexpr uint32_t IMAGE_BITMAP = 0;
constexpr uint32_t STN_CLICKED = 0;

// Edits.
constexpr uint32_t ES_LEFT = 0x0000;
constexpr uint32_t ES_MULTILINE = 0x0004;
constexpr uint32_t ES_PASSWORD = 0x0020;
constexpr uint32_t ES_AUTOVSCROLL = 0x0040;
constexpr uint32_t ES_AUTOHSCROLL = 0x0080;
constexpr uint32_t ES_READONLY = 0x0800;
constexpr uint32_t ES_WANTRETURN = 0x1000;
constexpr uint32_t EM_GETSEL = 0x00B0;
constexpr uint32_t EM_SETSEL = 0x00B1;
constexpr uint32_t EM_LINESCROLL = 0x00B6;
constexpr uint32_t EM_SCROLLCARET = 0x00B7;
constexpr uint32_t EM_GETLINECOUNT = 0x00BA;
constexpr uint32_t EM_REPLACESEL = 0x00C2;
constexpr uint32_t EM_LIMITTEXT = 0x00C5;
constexpr uint32_t EM_SETPASSWORDCHAR = 0x00CC;
constexpr uint32_t EM_GETFIRSTVISIBLELINE = 0x00CE;
constexpr uint32_t EM_SETREADONLY = 0x00CF;
constexpr uint32_t EM_GETPASSWORDCHAR = 0x00D2;
constexpr uint32_t EN_SETFOCUS = 0x0100;
constexpr uint32_t EN_KILLFOCUS = 0x0200;
constexpr uint32_t EN_CHANGE = 0x0300;
constexpr uint32_t EN_MAXTEXT = 0x0501;

// Combo boxes (drop-down lists).
constexpr uint32_t CBS_DROPDOWNLIST = 0x0003;
constexpr uint32_t CB_ADDSTRING = 0x0143;
constexpr uint32_t CB_DELETESTRING = 0x0144;
constexpr uint32_t CB_GETCOUNT = 0x0146;
constexpr uint32_t CB_GETCURSEL = 0x0147;
constexpr uint32_t CB_GETLBTEXT = 0x0148;
constexpr uint32_t CB_GETLBTEXTLEN = 0x0149;
constexpr uint32_t CB_INSERTSTRING = 0x014A;
constexpr uint32_t CB_RESETCONTENT = 0x014B;
constexpr uint32_t CB_SETCURSEL = 0x014E;
constexpr uint32_t CB_SHOWDROPDOWN = 0x014F;
constexpr uint32_t CB_GETITEMDATA = 0x0150;
constexpr uint32_t CB_SETITEMDATA = 0x0151;
constexpr uint32_t CB_GETDROPPEDSTATE = 0x0157;
constexpr uint32_t CB_FINDSTRINGEXACT = 0x0158;
// Message answers are pointer-sized, so the error is a signed intptr_t -1; compare it before
// narrowing to a smaller type.
constexpr intptr_t CB_ERR = -1;
constexpr uint32_t CBN_SELCHANGE = 1;
constexpr uint32_t CBN_SETFOCUS = 3;
constexpr uint32_t CBN_KILLFOCUS = 4;
constexpr uint32_t CBN_DROPDOWN = 7;
constexpr uint32_t CBN_CLOSEUP = 8;

// Track bars.
constexpr uint32_t TBS_AUTOTICKS = 0x0001;
// TBM_GETPOS is 0x0400 and TBM_SETRANGEMAX is 0x0408; the same numbers mean dialog or tool-tip
// messages on other classes.
constexpr uint32_t TBM_GETPOS = WM_USER + 0;
constexpr uint32_t TBM_GETRANGEMIN = WM_USER + 1;
constexpr uint32_t TBM_GETRANGEMAX = WM_USER + 2;
constexpr uint32_t TBM_SETPOS = WM_USER + 5;
constexpr uint32_t TBM_SETRANGE = WM_USER + 6;
constexpr uint32_t TBM_SETRANGEMIN = WM_USER + 7;
constexpr uint32_t TBM_SETRANGEMAX = WM_USER + 8;
constexpr uint32_t TBM_SETTICFREQ = WM_USER + 20;
constexpr uint32_t TBM_SETPAGESIZE = WM_USER + 21;
constexpr uint32_t TBM_GETPAGESIZE = WM_USER + 22;
constexpr uint32_t TBM_SETLINESIZE = WM_USER + 23;
constexpr uint32_t TBM_GETLINESIZE = WM_USER + 24;
// A scroll request code, not a bit: TB_LINEUP through TB_ENDTRACK run from 0 to 8 and are compared
// whole.
constexpr uint32_t TB_LINEUP = 0;
constexpr uint32_t TB_LINEDOWN = 1;
constexpr uint32_t TB_PAGEUP = 2;
constexpr uint32_t TB_PAGEDOWN = 3;
constexpr uint32_t TB_THUMBPOSITION = 4;
constexpr uint32_t TB_THUMBTRACK = 5;
constexpr uint32_t TB_TOP = 6;
constexpr uint32_t TB_BOTTOM = 7;
constexpr uint32_t TB_ENDTRACK = 8;

// Owner drawing.
constexpr uint32_t ODT_BUTTON = 4;
constexpr uint32_t ODT_STATIC = 5;
constexpr uint32_t ODA_DRAWENTIRE = 0x1;
// State bits combine: a selected, focused item has ODS_SELECTED | ODS_FOCUS = 0x11.
constexpr uint32_t ODS_SELECTED = 0x1;
constexpr uint32_t ODS_DISABLED = 0x4;
constexpr uint32_t ODS_FOCUS = 0x10;

// Property-sheet wizards: messages, button flags, button ids and notifications.
constexpr uint32_t PSM_SETCURSEL = WM_USER + 101;
constexpr uint32_t PSM_SETTITLE = WM_USER + 111;
// Takes PSWIZB_ bits ORed together: PSWIZB_BACK | PSWIZB_NEXT is 0x3.
constexpr uint32_t PSM_SETWIZBUTTONS = WM_USER + 112;
constexpr uint32_t PSM_PRESSBUTTON = WM_USER + 113;
constexpr uint32_t PSM_SETCURSELID = WM_USER + 114;
constexpr uint32_t PSM_GETCURRENTPAGEHWND = WM_USER + 118;
constexpr uint32_t PSWIZB_BACK = 0x1;
constexpr uint32_t PSWIZB_NEXT = 0x2;
constexpr uint32_t PSWIZB_FINISH = 0x4;
constexpr uint32_t PSWIZB_DISABLEDFINISH = 0x8;
// An enumeration for PSM_PRESSBUTTON, not bits; cancel is 5.
constexpr uint32_t PSBTN_BACK = 0;
constexpr uint32_t PSBTN_NEXT = 1;
constexpr uint32_t PSBTN_FINISH = 2;
constexpr uint32_t PSBTN_CANCEL = 5;
constexpr int ID_PSBACK = 0x3023;
constexpr int ID_PSNEXT = 0x3024;
constexpr int ID_PSFINISH = 0x3025;
constexpr uint32_t PSH_PROPSHEETPAGE = 0x0008;
constexpr uint32_t PSH_WIZARD = 0x0020;
// Notification codes are negative numbers wrapped into uint32_t: 0u - 200u is 0xFFFFFF38. A signed
// code of -200 converted to uint32_t compares equal to it.
constexpr uint32_t PSN_SETACTIVE = 0u - 200u;
constexpr uint32_t PSN_KILLACTIVE = 0u - 201u;
constexpr uint32_t PSN_WIZBACK = 0u - 206u;
constexpr uint32_t PSN_WIZNEXT = 0u - 207u;
constexpr uint32_t PSN_WIZFINISH = 0u - 208u;
constexpr uint32_t PSN_QUERYCANCEL = 0u - 209u;

// Open and save file dialog flags.
constexpr uint32_t OFN_OVERWRITEPROMPT = 0x00000002;
// Independent bits ORed into one flags word.
constexpr uint32_t OFN_HIDEREADONLY = 0x00000004;
constexpr uint32_t OFN_NOCHANGEDIR = 0x00000008;
constexpr uint32_t OFN_PATHMUSTEXIST = 0x00000800;
constexpr uint32_t OFN_FILEMUSTEXIST = 0x00001000;
constexpr uint32_t OFN_CREATEPROMPT = 0x00002000;
constexpr uint32_t OFN_EXPLORER = 0x00080000;
constexpr uint32_t OFN_LONGNAMES = 0x00200000;

// List boxes.
constexpr uint32_t LBS_NOTIFY = 0x0001;
constexpr uint32_t LB_ADDSTRING = 0x0180;
constexpr uint32_t LB_INSERTSTRING = 0x0181;
constexpr uint32_t LB_DELETESTRING = 0x0182;
constexpr uint32_t LB_RESETCONTENT = 0x0184;
constexpr uint32_t LB_SETCURSEL = 0x0186;
constexpr uint32_t LB_GETCURSEL = 0x0188;
constexpr uint32_t LB_GETTEXT = 0x0189;
constexpr uint32_t LB_GETTEXTLEN = 0x018A;
constexpr uint32_t LB_GETCOUNT = 0x018B;
constexpr uint32_t LB_GETTOPINDEX = 0x018E;
constexpr uint32_t LB_GETITEMDATA = 0x0199;
constexpr uint32_t LB_SETITEMDATA = 0x019A;
// The same signed -1 rule as CB_ERR: compare before narrowing.
constexpr intptr_t LB_ERR = -1;
constexpr uint32_t LBN_SELCHANGE = 1;
constexpr uint32_t LBN_DBLCLK = 2;

}  // namespace vplat
