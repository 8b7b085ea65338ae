#pragma once
// The menu's own top-level window: a frameless popup shaped and painted from a nine-segment skin
// frame, dragged by a strip along its top, resized at a hot spot in its lower right corner, with
// help, minimise and close buttons. It paints the root menu into a cached picture and hands the
// root its keyboard and mouse input. The forwarding operations (MenuKeyDown, ...) are also what
// the main window calls to drive the menu from its own keys and mouse.
//
// Position and extra size persist in "menu_display:x", "menu_display:y" and "menu_display_resize".
// UI thread only.
#include <cstdint>

#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/ui/controls/CQspButton.h"
#include "SIPClient/ui/controls/IQspUIElement.h"
#include "SIPClient/ui/controls/TQspRect.h"
#include "SIPClient/ui/menuwindow/IQspMenuWindowHost.h"
#include "SIPClient/ui/menuwindow/IQspMenuWindowRoot.h"
#include "SIPClient/ui/menuwindow/QspMenuWindowFrame.h"
#include "SIPClient/ui/window/QspWindowDispatch.h"
#include "platform/gui/gfx/GdiObjects.h"

class CQspMenuWindow : public IQspWindowObject, private IQspUIElementSink {
public:
    static constexpr const char* kClassName = "MenuWindowQspSIPClientWndProcClass";
    // Element ids of the three buttons.
    static constexpr uint32_t kButtonHelp = 68;
    static constexpr uint32_t kButtonMinimise = 69;
    static constexpr uint32_t kButtonClose = 70;
    static constexpr uint32_t kButtonCount = 3;
    // Bitmap resources: the picture, its alternative-colour form, and the shape.
    static constexpr uint32_t kFrameBitmap = 240;
    static constexpr uint32_t kAlternativeFrameBitmap = 339;
    static constexpr uint32_t kShapeBitmap = 237;

    explicit CQspMenuWindow(IQspMenuWindowHost* host);
    ~CQspMenuWindow();
    CQspMenuWindow(const CQspMenuWindow&) = delete;
    CQspMenuWindow& operator=(const CQspMenuWindow&) = delete;

    // Registers the class and creates the window hidden, titled `title`; false on failure.
    bool Create(const CLbString& title);
    // Destroys the window and unregisters the class.
    void Destroy();
    vplat::HWND GetWindow() const { return m_window; }

    // The root menu the window shows and feeds (null: none). Not owned.
    void SetRoot(IQspMenuWindowRoot* root) { m_root = root; }
    // Gives the root the display's colours and rectangles, grown by the applied extra size (at
    // root creation and after the skin settings were reloaded).
    void ApplyDisplaySkin();
    // The size the user added to the skin's; the root's layout grows by it.
    int32_t GetExtraWidth() const { return m_appliedExtra.width; }
    int32_t GetExtraHeight() const { return m_appliedExtra.height; }

    // Shows (restoring a minimised window) or hides; hiding releases the main window's menu
    // elements. Nothing without a window or when headless.
    void Show(bool show);
    // One of the three buttons changed state.
    void OnButtonPressed(uint32_t id, uint32_t pressed);
    // The picture is out of date: repaint the whole window when it is visible.
    void Invalidate();
    // Paints at once (after a setting changed, before the program reloads it).
    void PaintNow();

    // Forwarding to the root. Those that take input do nothing while a modal popup or dialog
    // runs or before the menu's lists are filled; all do nothing without a root.
    void MenuMouseMove(TQspPoint point);
    bool MenuLButtonDown(TQspPoint point);
    bool MenuLButtonUp(TQspPoint point);
    void MenuClickActivate(TQspPoint point);
    void MenuMouseWheel(int32_t delta);
    void MenuActivate(uintptr_t state);
    bool MenuKeyDown(uint32_t key, uint32_t modifiers);
    bool MenuKeyUp(uint32_t key, uint32_t modifiers);
    bool MenuChar(uint32_t character);
    void MenuPaint(vplat::HDC target, vplat::HDC memory);
    void MenuTick(uint64_t now);
    bool MenuTickHasWork() const { return m_root != nullptr && m_root->TickHasWork(); }

    // What the window looks like now (tests, and the UI module's checks).
    int32_t GetWidth() const { return m_windowRect.width + m_extra.width; }
    int32_t GetHeight() const { return m_windowRect.height + m_extra.height; }
    const TQspRect& GetWindowRect() const { return m_windowRect; }
    CQspButton* GetButton(uint32_t id) const;
    bool IsResizing() const { return m_resizing; }
    bool IsDragging() const { return m_dragging; }
    const CLbString& GetToolTipText() const { return m_toolTip; }

    // IQspWindowObject
    intptr_t OnWindowMessage(uint32_t kind, TQspWindowMessage& message) override;
    void AddWindowReference() override;
    void ReleaseWindowReference() override;

private:
    // IQspUIElementSink of the three buttons.
    void RequestRepaint(vplat::HWND window, bool force) override;
    void RequestRepaintElement(const TQspRect& area, vplat::HWND window) override;
    void NotifyElementPressed(uint32_t elementId, uint32_t value) override;
    vplat::HCURSOR GetLinkCursor(uint32_t elementId) override;

    bool InputAllowed() const;
    void LoadSkin();
    void ReleaseSkin();
    void ApplyShape(uint32_t flags);
    void ApplyResize();
    void ApplyPendingResize();
    void Paint(vplat::HDC dc);
    bool InHotSpot(TQspPoint point) const;
    void OnLButtonDown(TQspPoint point);
    void OnMouseMove(TQspPoint point);
    void OnLButtonUp(TQspPoint point);
    void DragMove();
    void SetCursor(uint32_t cursor);
    void UpdateToolTip(const CLbString& text);

    IQspMenuWindowHost* m_host;
    IQspMenuWindowRoot* m_root = nullptr;
    vplat::HBITMAP m_cache = nullptr;
    bool m_cacheValid = false;
    vplat::COLORREF m_transparency = 0;
    vplat::HBITMAP m_shape = nullptr;
    vplat::HWND m_window = 0;
    vplat::HBITMAP m_frame = nullptr;
    vplat::HBITMAP m_frameAlternative = nullptr;
    TQspRect m_windowRect{};
    TQspRect m_extra{};
    TQspRect m_appliedExtra{};
    TQspRect m_hotSpot{};
    TQspMenuFrameSegments m_segments{};
    CQspButton* m_buttons[kButtonCount] = {};
    TQspRect m_dragStrip{};
    bool m_resizing = false;
    TQspPoint m_resizePoint{0, 0};
    bool m_resizePending = false;
    // The drag: the window origin and the pointer (screen) when it began.
    bool m_dragging = false;
    vplat::POINT m_dragOrigin{};
    vplat::POINT m_dragStart{};
    vplat::HWND m_toolTipWindow = 0;
    CLbString m_toolTip;
    bool m_classRegistered = false;
};
