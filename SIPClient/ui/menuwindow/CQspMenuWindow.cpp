/*
 * Runs the skinned, resizable popup that holds the menu display. Create registers the class and
 * makes the window; its WM_CREATE loads the skin bitmaps, rectangles and the three title buttons,
 * and cuts the window's shape from a bitmap. Messages arrive through OnWindowMessage, which offers
 * each one to the root first and then routes input to the root, the buttons, the resize grip and
 * the drag strip, in that order. The picture is drawn into a cached bitmap that Invalidate marks
 * stale and Paint rebuilds. A grip drag only records the new extra size and marks a resize
 * pending; the next paint applies it to the shape, the buttons and the root's layout.
 */
#include "SIPClient/ui/menuwindow/CQspMenuWindow.h"

#include <new>

#include "Lb/LbUtils/CLbEnsureDeleteCalled.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/ui/controls/CQspHotSpotBitmapMask.h"
#include "SIPClient/ui/helpers/QspKeyboardState.h"
#include "SIPClient/ui/skin/QspSkinBitmaps.h"
#include "SIPClient/ui/skin/QspSkinResources.h"
#include "SIPClient/ui/skin/QspSkinRect.h"
#include "platform/Win32Values.h"
#include "platform/Window.h"
#include "platform/gui/gfx/Blit.h"
#include "platform/gui/gfx/Resources.h"
#include "platform/gui/tooltip/ToolTip.h"
#include "platform/gui/window/Paint.h"

using namespace vplat;

namespace {

// The buttons: id, section, normal and pressed bitmaps, hot-spot mask.
struct TButtonRow {
    uint32_t id;
    const char* section;
    uint32_t normal;
    uint32_t pressed;
    uint32_t mask;
};
// GetButton returns m_buttons[i] for the row whose id matches, so the button slots follow this
// table's order.
const TButtonRow kButtonRows[CQspMenuWindow::kButtonCount] = {
    {CQspMenuWindow::kButtonHelp, "menu_display_question", 234, 232, 471},
    {CQspMenuWindow::kButtonMinimise, "menu_display_minimize", 236, 235, 470},
    {CQspMenuWindow::kButtonClose, "menu_display_close", 239, 238, 469},
};

// Where a shrinking resize puts the pointer back, inside the base size's hot spot.
constexpr int32_t kResizeGripInsetX = 8;
constexpr int32_t kResizeGripInsetY = 7;

TQspRect ReadMenuRect(const char* section) { return QspReadSkinRect(CLbString(section)); }

// Joins section and key with a colon: ("menu_display_close", "ToolTip") gives
// "menu_display_close:ToolTip".
CLbString Key(const char* section, const char* key) { return CLbString(section) + ":" + key; }

// Every message of the class goes to the shared dispatcher tagged with the menu kind;
// OnWindowMessage ignores any other kind.
intptr_t MenuWindowProc(HWND window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    return QspWindowDispatch(window, message, wParam, lParam, kQspWindowKindMenu);
}

// The signed macros keep positions left of or above the window negative while the mouse is
// captured during a drag or resize.
TQspPoint PointOf(intptr_t lParam) { return TQspPoint{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}; }

}  // namespace

CQspMenuWindow::CQspMenuWindow(IQspMenuWindowHost* host) : m_host(host) {}

// Destroy comes first; the ReleaseSkin call after it is harmless even when WM_DESTROY has already
// run ReleaseSkin.
CQspMenuWindow::~CQspMenuWindow() {
    Destroy();
    ReleaseSkin();
}

// A call with a window already present returns true and changes nothing; m_window itself is set
// only when WM_CREATE arrives.
bool CQspMenuWindow::Create(const CLbString& title) {
    if (m_window != 0) {
        return true;
    }
    QspRegisterSkinResources();
    if (!m_classRegistered) {
        WNDCLASS wc;
        // The whole picture is redrawn on every paint, so the redraw styles add nothing here.
        wc.style = CS_DBLCLKS;
        wc.proc = MenuWindowProc;
        wc.cursor = IDC_ARROW;
        wc.className = kClassName;
        // The registration result is kept as a flag, which Destroy uses to unregister the class.
        m_classRegistered = RegisterClassEx(wc);
        if (!m_classRegistered) {
            return false;
        }
    }
    // WM_CREATE loads the skin and shapes the window, still hidden.
    const HWND window =
        CreateWindowEx(WS_EX_APPWINDOW, kClassName, title.GetUTF8(), WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX, 0, 0, 32,
                       32, 0, static_cast<IQspWindowObject*>(this));
    // The 32 by 32 size is temporary: ApplyShape in WM_CREATE sets the skin's position and size.
    return window != 0;
}

void CQspMenuWindow::Destroy() {
    // IsWindow guards the destroy in case the handle is already gone; the class is unregistered so
    // that a later Create registers it again.
    if (m_window != 0 && IsWindow(m_window)) {
        DestroyWindow(m_window);
    }
    m_window = 0;
    if (m_classRegistered) {
        UnregisterClass(kClassName);
        m_classRegistered = false;
    }
}

// Null for an unknown id, and for every id before the skin is loaded or after it is released.
CQspButton* CQspMenuWindow::GetButton(uint32_t id) const {
    for (uint32_t i = 0; i < kButtonCount; ++i) {
        if (kButtonRows[i].id == id) {
            return m_buttons[i];
        }
    }
    return nullptr;
}

// ---- skin, shape and layout ------------------------------------------------------------------

void CQspMenuWindow::LoadSkin() {
    // Releasing first lets a reload replace the buttons and bitmaps instead of adding to them.
    ReleaseSkin();
    m_frame = LoadBitmap(kFrameBitmap);
    m_frameAlternative = LoadBitmap(kAlternativeFrameBitmap);
    m_shape = LoadBitmap(kShapeBitmap);
    m_windowRect = ReadMenuRect("menu_display");
    m_extra = ReadMenuRect("menu_display_resize");
    // A stored negative extra size counts as none; the applied extra is set equal to the one just
    // read, so no resize is pending after a load.
    if (m_extra.width < 0) {
        m_extra.width = 0;
    }
    if (m_extra.height < 0) {
        m_extra.height = 0;
    }
    m_appliedExtra = m_extra;
    m_hotSpot = ReadMenuRect("menu_display_resize_hotspot");
    m_segments = QspReadMenuFrameSegments();
    m_dragStrip = ReadMenuRect("menu_display_drag_window");
    m_transparency = QspGetSettingColor(CLbString("menu_display"), 0);
    for (uint32_t i = 0; i < kButtonCount; ++i) {
        const TButtonRow& row = kButtonRows[i];
        CQspHotSpotBitmapMask* mask = QspLoadHotSpotMask(row.mask);
        // The guard covers the mask for the rest of the loop body; mask is cleared only once a
        // button exists to take it.
        CLbEnsureDeleteCalled<CQspHotSpotBitmapMask*> maskGuard(&mask);
        CQspButton* button = new (std::nothrow) CQspButton(this, m_window, row.id, mask, false, false, true, true);
        if (button == nullptr) {
            continue;
        }
        mask = nullptr;  // the button owns it
        m_buttons[i] = button;
        TQspRect area = ReadMenuRect(row.section);
        // Buttons shift right by the extra width, as the right icon does in
        // QspApplyMenuDisplaySkin, so they keep their distance from the right edge.
        area.x += m_extra.width;
        button->SetRect(area);
        // Both states paint by default; a setting of 0 leaves that state without a bitmap.
        const bool paintNormal = QspGetSettingInt(Key(row.section, "PaintNormalState"), 1) != 0;
        const bool paintPressed = QspGetSettingInt(Key(row.section, "PaintPressedState"), 1) != 0;
        button->SetImages(paintNormal ? LoadBitmap(row.normal) : nullptr,
                          paintPressed ? LoadBitmap(row.pressed) : nullptr, nullptr, nullptr, 0);
        button->SetToolTip(QspGetSettingString(Key(row.section, "ToolTip"), CLbString()));
    }
    // The stored position may be from a larger screen.
    TQspRect placed{m_windowRect.x, m_windowRect.y, GetWidth(), GetHeight()};
    // Only the clamped position is kept back into m_windowRect.
    QspClampRectToDesktop(&placed);
    m_windowRect.x = placed.x;
    m_windowRect.y = placed.y;
}

void CQspMenuWindow::ReleaseSkin() {
    // Deleting and nulling each pointer makes a second call harmless.
    for (CQspButton*& button : m_buttons) {
        delete button;
        button = nullptr;
    }
    for (HBITMAP* bitmap : {&m_frame, &m_frameAlternative, &m_shape, &m_cache}) {
        if (*bitmap != nullptr) {
            DeleteObject(*bitmap);
            *bitmap = nullptr;
        }
    }
    // With the cache gone and marked stale, the next Paint rebuilds it at the current size.
    m_cacheValid = false;
}

void CQspMenuWindow::ApplyShape(uint32_t flags) {
    if (m_window == 0) {
        return;
    }
    const int32_t width = GetWidth();
    const int32_t height = GetHeight();
    // Sized first: the display takes the shape at the window's size when the region is set.
    SetWindowPos(m_window, HWND_TOP, m_windowRect.x, m_windowRect.y, width, height, flags | SWP_NOACTIVATE);
    if (m_shape != nullptr) {
        // If the bitmap or dc cannot be made, no new region is set, although the window has
        // already been moved and sized.
        HBITMAP shaped = CreateBitmap(width, height, 1, 32, nullptr);
        HDC dc = shaped != nullptr ? CreateCompatibleDC(nullptr) : nullptr;
        if (dc != nullptr) {
            HGDIOBJ old = SelectObject(dc, shaped);
            // The shape bitmap is drawn at the window's size with the same segments as the visible
            // frame, and the region is built from it using the transparency colour read from the
            // "menu_display" section.
            QspDrawMenuFrame(m_shape, dc, m_segments, width, height);
            SelectObject(dc, old);
            DeleteDC(dc);
            // The window owns the region from here on.
            SetWindowRgn(m_window, QspCreateRegionFromBitmap(shaped, m_transparency), true);
        }
        if (shaped != nullptr) {
            DeleteObject(shaped);
        }
        UndecodeBitmap(&m_shape, kShapeBitmap);  // its pixels served the shape
    }
}

void CQspMenuWindow::ApplyDisplaySkin() {
    if (m_root == nullptr) {
        return;
    }
    // The applied extra size is used, not the pending one, so the root's layout matches what
    // ApplyResize has already offset.
    m_root->ApplyDisplaySkin(m_appliedExtra.width, m_appliedExtra.height, m_host->UseAlternativeColours());
}

void CQspMenuWindow::ApplyResize() {
    ApplyShape(0);
    // The offsets are the change since the last apply: with an applied extra width of 0 and a new
    // one of 30, the buttons move 30 to the right and the root's layout moves by (30, dy).
    const int32_t dx = m_extra.width - m_appliedExtra.width;
    const int32_t dy = m_extra.height - m_appliedExtra.height;
    m_appliedExtra = m_extra;
    for (CQspButton* button : m_buttons) {
        if (button != nullptr) {
            // Buttons move only horizontally; the extra height reaches only the root's layout.
            button->OffsetRect(dx, 0);
        }
    }
    if (m_root != nullptr) {
        m_root->OffsetLayout(dx, dy);
    }
}

// ---- showing and painting --------------------------------------------------------------------

void CQspMenuWindow::Show(bool show) {
    // Without a window, or while the host is headless, showing and hiding both do nothing.
    if (m_window == 0 || m_host->IsHeadless()) {
        return;
    }
    if (show) {
        // Opening, it does not cover the phone's display: it goes beside the phone.
        if (!IsWindowVisible(m_window) && QspPlaceWindowBesidePhone(m_window, m_host->GetPhoneWindow())) {
            RECT placed;
            vplat::GetWindowRect(m_window, &placed);
            m_windowRect.x = placed.left;
            m_windowRect.y = placed.top;
        }
        ShowWindow(m_window, IsIconic(m_window) ? SW_RESTORE : SW_SHOW);
        // What changed while it was hidden was not drawn: the window may still hold an old picture.
        Invalidate();
        return;
    }
    // Closed by its button, the window manager or the phone's menu element: a change made in it
    // takes effect now, not when it is next opened.
    if (m_root != nullptr) {
        m_root->OnWindowHidden();
    }
    ShowWindow(m_window, SW_HIDE);
    // The host's menu elements are released after the window is hidden.
    m_host->ReleaseMenuElements();
}

void CQspMenuWindow::OnButtonPressed(uint32_t id, uint32_t pressed) {
    // A value of 0 is the release; only the press acts.
    if (pressed == 0) {
        return;
    }
    if (id == kButtonMinimise) {
        // Unless the host wants the minimise button to hide, the window is shown (restored if
        // iconic) and then minimised; otherwise it closes as the close button does.
        if (!m_host->MinimiseButtonHides()) {
            Show(true);
            ShowWindow(m_window, SW_MINIMIZE);
        } else {
            Show(false);
        }
    } else if (id == kButtonClose) {
        Show(false);
    }
    // The help button has nothing to show.
}

void CQspMenuWindow::Invalidate() {
    // Also while hidden: a change made then (the tree arriving) must show when it is shown.
    m_cacheValid = false;
    if (m_window == 0 || m_host->IsHeadless() || !IsWindowVisible(m_window)) {
        return;
    }
    // false asks for no background erase, since Paint covers the whole client area.
    InvalidateRect(m_window, nullptr, false);
}

// Paints at once through the window's dc, outside WM_PAINT, as the sink does before a settings
// reload; the pending resize is applied first, as in WM_PAINT.
void CQspMenuWindow::PaintNow() {
    if (m_window == 0) {
        return;
    }
    ApplyPendingResize();
    HDC dc = GetDC(m_window);
    if (dc == nullptr) {
        return;
    }
    Paint(dc);
    ReleaseDC(m_window, dc);
}

void CQspMenuWindow::ApplyPendingResize() {
    // Before the paint takes the window's dc: the new size remakes the window's surface.
    if (m_resizePending) {
        m_resizePending = false;
        ApplyResize();
        m_cacheValid = false;
    }
}

void CQspMenuWindow::Paint(HDC dc) {
    const int32_t width = GetWidth();
    const int32_t height = GetHeight();
    HDC memory = CreateCompatibleDC(dc);
    if (memory == nullptr) {
        return;
    }
    // A cache of the wrong size is dropped, so after a resize the picture is drawn fresh at the
    // new size.
    if (m_cache != nullptr && (m_cache->Width() != width || m_cache->Height() != height)) {
        DeleteObject(m_cache);
        m_cache = nullptr;
        m_cacheValid = false;
    }
    if (m_cache == nullptr) {
        m_cache = CreateBitmap(width, height, 1, 32, nullptr);
        m_cacheValid = false;
    }
    if (m_cache == nullptr) {
        DeleteDC(memory);
        return;
    }
    HGDIOBJ old = SelectObject(memory, m_cache);
    // Layers, back to front: the frame in the current colour scheme, the buttons, the menu, and a
    // grey-out when the window is not in front and the host gives a non-zero greyness.
    if (!m_cacheValid) {
        // scratch may be null; it is still passed to the buttons and the menu.
        HDC scratch = CreateCompatibleDC(dc);
        QspDrawMenuFrame(m_host->UseAlternativeColours() ? m_frameAlternative : m_frame, memory, m_segments, width,
                         height);
        SetBkMode(memory, TRANSPARENT);
        SetTextColor(memory, 0);
        for (CQspButton* button : m_buttons) {
            if (button != nullptr) {
                button->Paint(memory, scratch);
            }
        }
        MenuPaint(memory, scratch);
        const uint32_t greyness = m_host->GetInactiveGreyness();
        if (greyness != 0 && GetForegroundWindow() != m_window) {
            QspGreyOutSelectedBitmap(memory, greyness);
        }
        if (scratch != nullptr) {
            DeleteDC(scratch);
        }
        m_cacheValid = true;
    }
    // A valid cache is only copied, with no redraw.
    BitBlt(dc, 0, 0, width, height, memory, 0, 0, SRCCOPY);
    SelectObject(memory, old);
    DeleteDC(memory);
}

// ---- forwarding to the root ------------------------------------------------------------------

bool CQspMenuWindow::InputAllowed() const {
    // Input reaches the root only once it exists, no modal dialog runs and the lists are filled;
    // activation, painting and ticks do without the modal check.
    return m_root != nullptr && !m_host->IsModalRunning() && m_host->AreMenuListsFilled();
}

void CQspMenuWindow::MenuMouseMove(TQspPoint point) {
    if (InputAllowed()) {
        m_root->OnMouseMove(point);
    }
}

// False when input is not allowed or the root did not take the click, which lets OnLButtonDown try
// the buttons, the grip and the drag strip.
bool CQspMenuWindow::MenuLButtonDown(TQspPoint point) { return InputAllowed() && m_root->OnLButtonDown(point); }

bool CQspMenuWindow::MenuLButtonUp(TQspPoint point) { return InputAllowed() && m_root->OnLButtonUp(point); }

void CQspMenuWindow::MenuClickActivate(TQspPoint point) {
    if (InputAllowed()) {
        m_root->ClickActivate(point);
    }
}

void CQspMenuWindow::MenuMouseWheel(int32_t delta) {
    if (InputAllowed()) {
        m_root->OnMouseWheel(delta);
    }
}

void CQspMenuWindow::MenuActivate(uintptr_t state) {
    if (m_root != nullptr && m_host->AreMenuListsFilled()) {
        m_root->OnActivateWindow(state);
    }
}

bool CQspMenuWindow::MenuKeyDown(uint32_t key, uint32_t modifiers) {
    return InputAllowed() && m_root->OnKeyDown(key, modifiers);
}

bool CQspMenuWindow::MenuKeyUp(uint32_t key, uint32_t modifiers) {
    return InputAllowed() && m_root->OnKeyUp(key, modifiers);
}

bool CQspMenuWindow::MenuChar(uint32_t character) { return InputAllowed() && m_root->OnChar(character); }

// Draws the menu into the cache's dc, with the scratch dc as its second dc.
void CQspMenuWindow::MenuPaint(HDC target, HDC memory) {
    if (m_root != nullptr) {
        m_root->Paint(target, memory);
    }
}

void CQspMenuWindow::MenuTick(uint64_t now) {
    if (m_root != nullptr) {
        m_root->OnTick(now);
    }
}

// ---- the buttons' sink -----------------------------------------------------------------------

void CQspMenuWindow::RequestRepaint(HWND, bool) { Invalidate(); }

// Any button repaint marks the whole cache stale, because the picture is always rebuilt whole.
void CQspMenuWindow::RequestRepaintElement(const TQspRect&, HWND) { Invalidate(); }

void CQspMenuWindow::NotifyElementPressed(uint32_t elementId, uint32_t value) { OnButtonPressed(elementId, value); }

// No button acts as a link, so no link cursor is given.
HCURSOR CQspMenuWindow::GetLinkCursor(uint32_t) { return 0; }

// ---- the mouse -------------------------------------------------------------------------------

bool CQspMenuWindow::InHotSpot(TQspPoint point) const {
    // Only the hot spot's size is used, measured back from the bottom-right corner: with a window
    // width of 300 and a hot-spot width of 10, x must be greater than 290.
    return point.x > GetWidth() - m_hotSpot.width && point.y > GetHeight() - m_hotSpot.height;
}

void CQspMenuWindow::SetCursor(uint32_t cursor) { vplat::SetCursor(cursor); }

void CQspMenuWindow::UpdateToolTip(const CLbString& text) {
    // An unchanged text sends nothing; the text is remembered even while no tooltip window exists.
    if (text.Compare(m_toolTip) == 0) {
        return;
    }
    m_toolTip = text;
    if (m_toolTipWindow == 0) {
        return;
    }
    TOOLINFO info;
    info.uFlags = TTF_IDISHWND | TTF_SUBCLASS | TTF_TRANSPARENT;
    info.hwnd = m_window;
    info.uId = m_window;
    info.lpszText = m_toolTip.GetUTF8();
    SendMessage(m_toolTipWindow, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<intptr_t>(&info));
}

void CQspMenuWindow::OnLButtonDown(TQspPoint point) {
    // Order of claim: the menu, then each button, then the resize grip, then the drag strip; a
    // click anywhere else does nothing.
    if (MenuLButtonDown(point)) {
        return;
    }
    for (CQspButton* button : m_buttons) {
        if (button != nullptr && button->OnLButtonDown(point)) {
            return;
        }
    }
    if (InHotSpot(point)) {
        m_resizing = true;
        m_resizePoint = point;
        SetCursor(IDC_SIZENWSE);
        // Capture keeps mouse messages coming while the pointer is outside the window; the drag
        // branch takes capture too.
        SetCapture(m_window);
    } else if (QspRectContainsPoint(m_dragStrip, point.x, point.y)) {
        RECT bounds;
        vplat::GetWindowRect(m_window, &bounds);
        m_dragOrigin = POINT{bounds.left, bounds.top};
        // The drag works in screen coordinates, since client coordinates move with the window as
        // it is dragged.
        GetCursorPos(&m_dragStart);
        m_dragging = true;
        SetCapture(m_window);
    }
}

void CQspMenuWindow::DragMove() {
    POINT cursor;
    GetCursorPos(&cursor);
    // The window moves by the cursor's travel since the press: origin (100, 50), press at (400,
    // 300) and cursor at (420, 310) give (120, 60).
    m_windowRect.x = m_dragOrigin.x + (cursor.x - m_dragStart.x);
    m_windowRect.y = m_dragOrigin.y + (cursor.y - m_dragStart.y);
    SetWindowPos(m_window, HWND_TOP, m_windowRect.x, m_windowRect.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

void CQspMenuWindow::OnMouseMove(TQspPoint point) {
    if (m_resizing) {
        SetCursor(IDC_SIZENWSE);
        // The deltas are measured from the last seen point, which is then moved to the current
        // one.
        const int32_t dx = point.x - m_resizePoint.x;
        const int32_t dy = point.y - m_resizePoint.y;
        if (dx == 0 && dy == 0) {
            return;
        }
        m_resizePoint = point;
        m_extra.width += dx;
        m_extra.height += dy;
        // Below the base size the grip waits at the base corner, so growing again starts there.
        if (m_extra.width < 0) {
            m_extra.width = 0;
            // With a base width of 200, shrinking past it leaves an extra width of 0 and the
            // reference x at 192, so the next move is measured from there.
            m_resizePoint.x = m_windowRect.width - kResizeGripInsetX;
        }
        if (m_extra.height < 0) {
            m_extra.height = 0;
            m_resizePoint.y = m_windowRect.height - kResizeGripInsetY;
        }
        // The size change is only recorded here; the next WM_PAINT or PaintNow applies it through
        // ApplyPendingResize.
        m_resizePending = true;
        Invalidate();
        return;
    }
    // Outside a resize, the cursor shows the grip over the hot spot; during a drag, the mouse only
    // moves the window.
    SetCursor(InHotSpot(point) ? IDC_SIZENWSE : IDC_ARROW);
    if (m_dragging) {
        DragMove();
        return;
    }
    CLbString tip;
    for (CQspButton* button : m_buttons) {
        if (button == nullptr) {
            continue;
        }
        button->OnMouseMove(point);
        // Every button gets the move, but the tooltip comes from the first button that has one at
        // the point.
        if (tip.IsEmpty()) {
            tip = button->GetToolTip(point);
        }
    }
    UpdateToolTip(tip);
    MenuMouseMove(point);
}

void CQspMenuWindow::OnLButtonUp(TQspPoint point) {
    if (m_resizing) {
        ReleaseCapture();
        m_resizing = false;
        // The extra size is saved under the same section LoadSkin reads it from, so the next load
        // restores it.
        QspSetSettingRect(CLbString("menu_display_resize"),
                          TQspSettingRect{m_extra.x, m_extra.y, m_extra.width, m_extra.height}, false);
        return;
    }
    if (m_dragging) {
        m_dragging = false;
        ReleaseCapture();
        // The dragged position is saved as two integers.
        QspSetSettingInt(CLbString("menu_display:x"), m_windowRect.x, false);
        QspSetSettingInt(CLbString("menu_display:y"), m_windowRect.y, false);
        return;
    }
    // A release that ends a resize or drag goes no further; otherwise the menu may take it before
    // the buttons.
    if (MenuLButtonUp(point)) {
        return;
    }
    for (CQspButton* button : m_buttons) {
        if (button != nullptr && button->OnLButtonUp(point)) {
            return;
        }
    }
}

// ---- window messages -------------------------------------------------------------------------

void CQspMenuWindow::AddWindowReference() { m_host->AddWindowReference(); }

// Both reference calls are passed through to the host unchanged.
void CQspMenuWindow::ReleaseWindowReference() { m_host->ReleaseWindowReference(); }

intptr_t CQspMenuWindow::OnWindowMessage(uint32_t kind, TQspWindowMessage& message) {
    // Messages for other window kinds are ignored, with a result of 0.
    if (kind != kQspWindowKindMenu) {
        return 0;
    }
    // The root's share first: its repeat timer and the colours of its edit box.
    if (m_root != nullptr && message.window == m_window) {
        intptr_t result = 0;
        if (m_root->OnMenuWindowMessage(message.message, message.wParam, message.lParam, &result)) {
            message.defaultProcessing = false;
            return result;
        }
    }
    // Handled even while the host is closing: the region is detached, the tooltip window destroyed
    // and the skin freed, and m_window is cleared so that later calls do nothing.
    if (message.message == WM_DESTROY) {
        SetWindowRgn(message.window, nullptr, false);
        if (m_toolTipWindow != 0 && IsWindow(m_toolTipWindow)) {
            DestroyWindow(m_toolTipWindow);
        }
        m_toolTipWindow = 0;
        ReleaseSkin();
        m_resizing = false;
        m_dragging = false;
        m_window = 0;
        return 0;
    }
    // While the host is closing, every other message returns 0 without reaching any handler below.
    if (m_host->IsClosing()) {
        return 0;
    }
    const TQspPoint point = PointOf(message.lParam);
    switch (message.message) {
    case WM_CREATE:
        // Stored before LoadSkin, which hands the handle to each button, and before ApplyShape,
        // which returns at once without it.
        m_window = message.window;
        LoadSkin();
        // The window gets its position, size and shape but stays hidden until Show.
        ApplyShape(SWP_HIDEWINDOW);
        if (RegisterToolTipClass()) {
            // One tool covers the whole window and subclasses it, so the tooltip sees the mouse
            // itself; UpdateToolTip later changes only the tool's text.
            m_toolTipWindow = CreateWindowEx(0, TOOLTIPS_CLASS, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, 0, 0,
                                             0, 0, m_window, nullptr);
            if (m_toolTipWindow != 0) {
                TOOLINFO info;
                info.uFlags = TTF_IDISHWND | TTF_SUBCLASS | TTF_TRANSPARENT;
                info.hwnd = m_window;
                info.uId = m_window;
                info.lpszText = "";
                SendMessage(m_toolTipWindow, TTM_ADDTOOLW, 0, reinterpret_cast<intptr_t>(&info));
            }
        }
        return 0;
    case WM_ACTIVATE:
        MenuActivate(message.wParam);
        // With a greyness set, the picture depends on whether the window is in front, so an
        // activation change redraws it.
        if (m_host->GetInactiveGreyness() != 0) {
            Invalidate();
        }
        return 0;
    case WM_PAINT: {
        message.defaultProcessing = false;
        ApplyPendingResize();
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(message.window, &ps);
        if (dc != nullptr) {
            Paint(dc);
        }
        // EndPaint runs even when BeginPaint gave no dc.
        EndPaint(message.window, &ps);
        return 0;
    }
    case WM_ERASEBKGND:
        message.defaultProcessing = false;
        // Reporting the background as erased avoids a fill before Paint covers the window.
        return 1;
    case WM_CLOSE:
        message.defaultProcessing = false;
        // Closing only hides the window; only Destroy destroys it.
        Show(false);
        return 0;
    case WM_KEYDOWN:
        // The root's key results are not passed back; every key message returns 0.
        MenuKeyDown(static_cast<uint32_t>(message.wParam), QspGetModifierState());
        return 0;
    case WM_KEYUP:
        MenuKeyUp(static_cast<uint32_t>(message.wParam), QspGetModifierState());
        return 0;
    case WM_CHAR: {
        // The repeat count is the low word of lParam masked to four bits; a count of 0 sends one
        // character and a count of 3 sends three.
        const uint32_t repeat = LOWORD(static_cast<uintptr_t>(message.lParam)) & 15;
        for (uint32_t i = 0; i < (repeat == 0 ? 1 : repeat); ++i) {
            MenuChar(static_cast<uint32_t>(message.wParam));
        }
        return 0;
    }
    case WM_MOUSEMOVE:
        OnMouseMove(point);
        return 0;
    case WM_LBUTTONDOWN:
        OnLButtonDown(point);
        return 0;
    case WM_LBUTTONUP:
        OnLButtonUp(point);
        return 0;
    case WM_LBUTTONDBLCLK:
        // Double clicks arrive because the class is registered with CS_DBLCLKS.
        MenuClickActivate(point);
        return 0;
    case WM_MOUSEWHEEL:
        // The delta is the high word; the low word carries the key state.
        MenuMouseWheel(static_cast<int16_t>(HIWORD(message.wParam)));
        return 0;
    default:
        return 0;
    }
}
