#pragma once
// Tray icons through the XEmbed system-tray protocol: each icon is a small window of ours that
// the tray manager (the owner of _NET_SYSTEM_TRAY_S<screen>) is asked to dock
// (SYSTEM_TRAY_REQUEST_DOCK). With no manager the add fails. The icon paints itself scaled to the
// size the manager gives it, transparent pixels showing the tray, and its mouse input reaches the
// owner window as the callback message. A tray manager that starts later (its MANAGER
// announcement on the root window) gets every window that asked for an icon the registered
// message "TaskbarCreated", as a new task bar does: the owner adds its icon again. A tray that
// goes away (its manager's window, or our icon in it, destroyed) tells the owners the same way;
// their add then fails, as there is no tray.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "platform/gui/gfx/GdiObjects.h"
#include "platform/gui/x11/X11Display.h"

namespace vplat {

class X11Tray {
public:
    explicit X11Tray(X11Display& display);
    ~X11Tray();
    X11Tray(const X11Tray&) = delete;
    X11Tray& operator=(const X11Tray&) = delete;

    bool Apply(uint32_t action, HWND owner, uint32_t id, uint32_t flags, uint32_t callback, const Icon* icon,
               const std::string& tip);
    // The icon's X window (0 when none); for tests.
    unsigned long WindowOf(HWND owner, uint32_t id) const;

private:
    struct TrayIconRec;
    bool OnEvent(_XEvent& event);
    // A tray manager announced itself: the icons of an old one are gone; their owners add them.
    void OnNewManager(unsigned long manager);
    // The manager's window went away: so did the icons docked there; their owners are told.
    void OnManagerGone(unsigned long manager);
    // "TaskbarCreated" to the owner: the tray changed, its icon is to be added again (or found
    // to have nowhere to go).
    static void TellTrayChanged(HWND owner);
    void Paint(TrayIconRec& rec);
    void Remove(std::pair<HWND, uint32_t> key);

    X11Display& m_display;
    int m_filter = 0;
    std::map<std::pair<HWND, uint32_t>, std::unique_ptr<TrayIconRec>> m_icons;
    std::set<HWND> m_askers;        // windows that asked for an icon, docked or not
    unsigned long m_selection = 0;  // the atom _NET_SYSTEM_TRAY_S<screen>
};

}  // namespace vplat
