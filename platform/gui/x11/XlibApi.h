#pragma once
// Xlib and libXext, loaded when the first display opens rather than linked: a phone that never
// opens a display (headless) does not map them, nor what they pull in (xcb, Xau, Xdmcp, bsd, md).
// The backend calls every Xlib function through this table; Xlib's macros (DefaultScreen,
// XDestroyImage, XPutPixel...) read the display and image structures and need nothing loaded.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/shape.h>

#include <string>

// The functions the backend uses, by library.
// The name lists stay as written: the formatter would break a name from its F(.
// clang-format off
#define VPLAT_XLIB_FUNCTIONS(F)                                                                              \
    F(XChangeProperty) F(XChangeWindowAttributes) F(XCheckTypedWindowEvent) F(XClearWindow) F(XCloseDisplay) \
    F(XConvertSelection) F(XCreateBitmapFromData) F(XCreateFontCursor) F(XCreateGC) F(XCreateImage)          \
    F(XCreateWindow) F(XDefineCursor) F(XDeleteProperty) F(XDestroyWindow) F(XExtendedMaxRequestSize)        \
    F(XFlush) F(XFree) F(XFreeCursor) F(XFreeGC) F(XFreePixmap) F(XGetInputFocus) F(XGetSelectionOwner)      \
    F(XGetWindowAttributes) F(XGetWindowProperty) F(XGrabKeyboard) F(XGrabPointer) F(XIconifyWindow)         \
    F(XInternAtom) F(XKeysymToKeycode) F(XListPixmapFormats) F(XLookupKeysym) F(XLookupString) F(XMapRaised) \
    F(XMapWindow) F(XMaxRequestSize) F(XMoveResizeWindow) F(XNextEvent) F(XOpenDisplay) F(XPending)          \
    F(XPutImage) F(XQueryKeymap) F(XQueryPointer) F(XRaiseWindow) F(XSelectInput) F(XSendEvent) F(XSetClassHint) \
    F(XSetClipMask) F(XSetErrorHandler) F(XSetInputFocus) F(XSetSelectionOwner) F(XSetTransientForHint)      \
    F(XSetWMHints) F(XSetWMNormalHints) F(XSetWMProtocols) F(XSync) F(XTranslateCoordinates) F(XUndefineCursor) \
    F(XUngrabKeyboard) F(XUngrabPointer) F(XUnmapWindow) F(XWithdrawWindow) F(XkbSetDetectableAutoRepeat)
#define VPLAT_XEXT_FUNCTIONS(F)                                                                      \
    F(XShapeCombineMask) F(XShmAttach) F(XShmCreateImage) F(XShmDetach) F(XShmPutImage) F(XShmQueryExtension) \
    F(XShmQueryVersion)

namespace vplat {

struct XlibApi {
// clang-format on
#define VPLAT_XLIB_POINTER(name) decltype(&::name) name = nullptr;
    VPLAT_XLIB_FUNCTIONS(VPLAT_XLIB_POINTER)
    VPLAT_XEXT_FUNCTIONS(VPLAT_XLIB_POINTER)
#undef VPLAT_XLIB_POINTER
};

// Loads the libraries on the first call (any thread); null when a library or one of its functions
// is missing, with the reason in *error. Later calls give the same answer.
const XlibApi* LoadXlib(std::string* error = nullptr);
// The loaded table; only for code that runs once a display is open (LoadXlib succeeded).
const XlibApi& Xlib();

}  // namespace vplat
