/*
 * Shows server messages one at a time in a skinned, shaped popup that starts at the bottom right
 * of the work area. MessagesAvailable parses a message list, drops entries for other builds or
 * platforms and entries already displayed (each recorded under a displayed_message setting), and
 * adds the rest to m_queue. Tick, driven by the UI, asks the host for a new check each interval,
 * shows the queue head, asks its category question once, and retires the head when its display
 * time ends; retiring records the id so the message is not shown again. WM_CREATE loads the
 * bitmaps, cursors, tooltip and buttons, and WM_DESTROY frees them. The person can drag the
 * window, minimise it to the taskbar, or dismiss it through its buttons.
 */
#include "SIPClient/ui/messages/CQspMessageWindow.h"

#include <algorithm>
#include <new>

#include "Lb/LbUtils/CLbEnsureDeleteCalled.h"
#include "SIPClient/app/logging/QspLog.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/ui/controls/CQspHotSpotBitmapMask.h"
#include "SIPClient/ui/skin/QspSkinBitmaps.h"
#include "SIPClient/ui/skin/QspSkinFont.h"
#include "SIPClient/ui/skin/QspSkinResources.h"
#include "SIPClient/ui/skin/QspSkinRect.h"
#include "platform/Win32Values.h"
#include "platform/gui/dialog/MessageBox.h"
#include "platform/gui/gfx/Blit.h"
#include "platform/gui/gfx/Resources.h"
#include "platform/gui/text/TextDraw.h"
#include "platform/gui/tooltip/ToolTip.h"
#include "platform/gui/window/Display.h"
#include "platform/gui/window/Paint.h"

using namespace vplat;

namespace {

// A bitmap id of 0 means no image and a hotSpotMask of 0 means no mask; the message area row has
// neither and serves only as the area that opens a message's link.
struct TButtonRow {
    uint32_t id;
    const char* name;
    uint32_t normal, pressed, hotSpotMask;
};

// In the order presses are offered to them.
constexpr TButtonRow kButtons[4] = {
    {CQspMessageWindow::kButtonQuestion, "message_window_question", 243, 242, 459},
    {CQspMessageWindow::kButtonMinimize, "message_window_minimize", 245, 244, 458},
    {CQspMessageWindow::kButtonClose, "message_window_close", 248, 247, 457},
    {CQspMessageWindow::kButtonMessageArea, "message_window_message_area", 0, 0, 0},
};

// Every message goes to the shared dispatcher tagged with the message window's kind, which
// OnWindowMessage checks.
intptr_t MessageWindowProc(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    return QspWindowDispatch(hwnd, msg, wParam, lParam, kQspWindowKindMessage);
}

TQspRect ReadRect(const char* section) { return QspReadSkinRect(CLbString(section)); }

// For example, Key("message_window_close", "ToolTip") gives "message_window_close:ToolTip".
CLbString Key(const char* section, const char* key) { return CLbString(section) + ":" + key; }

// The id is encoded before it becomes part of a setting key; a nonzero value under this key marks
// the message as already displayed.
CLbString DisplayedKey(const CLbString& id) { return CLbString("displayed_message:") + QspEncodeSettingKeyName(id); }

CLbString CategoryKey(const CLbString& category) {
    return CLbString("displayed_message_category_ignore:") + QspEncodeSettingKeyName(category);
}

// A coordinate of the message area after a server's override, kept in a range any drawing takes.
int32_t Clamp(int64_t value) { return static_cast<int32_t>(std::clamp<int64_t>(value, -32768, 32767)); }

// The coordinates are extracted as signed values, so points left of or above the client area come
// out negative.
TQspPoint PointOf(intptr_t lParam) { return TQspPoint{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}; }

}  // namespace

CQspMessageWindow::CQspMessageWindow(IQspMessageWindowHost& host, const TQspBuildContext& builds)
    : m_host(host), m_builds(builds) {}

// DeleteButtons nulls each pointer after deleting it, so a second call after Destroy frees only
// buttons that are still left.
CQspMessageWindow::~CQspMessageWindow() {
    Destroy();
    DeleteButtons();
    if (m_font) DeleteObject(m_font);
}

// Any font from an earlier load is deleted first; the check interval is 3600 seconds when the
// setting is unset.
void CQspMessageWindow::LoadSettings() {
    if (m_font) DeleteObject(m_font);
    m_font = QspCreateSkinFont(CLbString("message_window_message_area"));
    m_checkIntervalSeconds =
        QspGetSettingInt(CLbString("message_window_settings:CheckForMessagesEveryInSeconds"), 3600);
}

bool CQspMessageWindow::Create() {
    // m_window is set in OnCreate during WM_CREATE, not from the handle returned here.
    if (m_window) return true;
    WNDCLASS wc;
    wc.style = 0;
    wc.proc = MessageWindowProc;
    wc.cursor = LoadCursor(IDC_ARROW);
    wc.className = kClassName;
    // The result is kept so that Destroy unregisters only a class this object registered.
    m_classRegistered = RegisterClassEx(wc);
    const HWND window = CreateWindowEx(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kClassName, "", WS_POPUP, 0, 0, 32, 32, 0,
                                       static_cast<IQspWindowObject*>(this));
    if (!window) {
        QspLogLine("The message window could not be made: no messages will be shown");
        return false;
    }
    // The window starts hidden; only ShowHead shows it.
    ShowWindow(window, SW_HIDE);
    return true;
}

void CQspMessageWindow::Destroy() {
    if (m_window && IsWindow(m_window)) DestroyWindow(m_window);
    m_window = 0;
    // If UnregisterClass fails, the flag stays set and a later Destroy tries again.
    if (m_classRegistered && UnregisterClass(kClassName)) m_classRegistered = false;
}

CQspButton* CQspMessageWindow::GetButton(uint32_t id) const {
    // The index into kButtons is also the button's slot in m_buttons; the result is null for an
    // unknown id or a button that was never built.
    for (uint32_t i = 0; i < 4; ++i)
        if (kButtons[i].id == id) return m_buttons[i];
    return nullptr;
}

void CQspMessageWindow::DeleteButtons() {
    for (CQspButton*& b : m_buttons) {
        delete b;
        b = nullptr;
    }
}

// ---- the window ------------------------------------------------------------------------------

intptr_t CQspMessageWindow::OnWindowMessage(uint32_t kind, TQspWindowMessage& message) {
    if (kind != kQspWindowKindMessage) return 0;
    if (message.message == WM_CREATE) {
        OnCreate(message.window);
        message.defaultProcessing = false;
        return 0;
    }
    if (message.message == WM_DESTROY) {
        OnDestroy();
        message.defaultProcessing = false;
        return 0;
    }
    // While the host is closing, every message other than create and destroy returns 0 with
    // default processing left on.
    if (m_host.IsClosing()) return 0;
    switch (message.message) {
    case WM_PAINT:
        Paint();
        message.defaultProcessing = false;
        return 0;
    // Returning 1 leaves the background unerased, because Paint fills the whole client area from
    // an offscreen bitmap.
    case WM_ERASEBKGND:
        message.defaultProcessing = false;
        return 1;
    case WM_SETCURSOR:
        // Falls back to the arrow cursor when no cursor has been chosen yet.
        SetCursor(m_cursor ? m_cursor : m_arrowCursor);
        message.defaultProcessing = false;
        return 1;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        OnLButtonDown(PointOf(message.lParam));
        message.defaultProcessing = false;
        return 0;
    case WM_MOUSEMOVE:
        OnMouseMove(PointOf(message.lParam));
        message.defaultProcessing = false;
        return 0;
    case WM_LBUTTONUP:
        OnLButtonUp(PointOf(message.lParam));
        message.defaultProcessing = false;
        return 0;
    case WM_ACTIVATE:
        // Activation is reported to the host but not consumed, so default processing still runs.
        m_host.MessageWindowActivated(message.wParam, message.lParam);
        return 0;
    case WM_SIZE:
        // The person restored the minimised window (from the taskbar): a popup again.
        if (message.wParam == SIZE_RESTORED && IsAppWindowStyle()) UseToolWindowStyle();
        return 0;
    default:
        return 0;
    }
}

void CQspMessageWindow::OnCreate(HWND window) {
    m_window = window;
    QspRegisterSkinResources();
    m_face = LoadBitmap(kBitmapFace);
    m_shape = LoadBitmap(kBitmapShape);

    // The bottom right corner of the work area unless placed elsewhere (a saved drag).
    m_rect = ReadRect("message_window");
    // Example: with work.right 1920 and width 300, a saved x and y of both 0 give x = 1620, and a
    // saved x of 1700 also gives x = 1620 because 1700 + 300 reaches the edge. A window is treated
    // as unplaced only when both coordinates are 0; the sums are computed in 64 bits.
    RECT work;
    GetWorkArea(&work);
    const bool unplaced = m_rect.x == 0 && m_rect.y == 0;
    if (unplaced || int64_t{m_rect.x} + m_rect.width >= work.right) m_rect.x = work.right - m_rect.width;
    if (unplaced || int64_t{m_rect.y} + m_rect.height >= work.bottom) m_rect.y = work.bottom - m_rect.height;

    m_area = ReadRect("message_window_message_area");
    m_linkCursor = LoadCursor(kCursorLink);
    m_arrowCursor = LoadCursor(IDC_ARROW);
    m_cursor = m_arrowCursor;
    // This colour is passed with the shape bitmap to QspCreateRegionFromBitmap below; it defaults
    // to black.
    m_transparency = QspGetSettingColor(CLbString("message_window"), RGB(0, 0, 0));
    // One tool covers the whole window (TTF_IDISHWND with the window as its id), and TTF_SUBCLASS
    // lets the tooltip see the window's mouse messages; its text stays empty until UpdateToolTip
    // sets it.
    if (RegisterToolTipClass()) {
        m_toolTip = CreateWindowEx(0, TOOLTIPS_CLASS, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, 0, 0, 0, 0,
                                   window, nullptr);
        if (m_toolTip) {
            SetWindowPos(m_toolTip, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
            TOOLINFO info;
            info.uFlags = TTF_IDISHWND | TTF_SUBCLASS | TTF_TRANSPARENT;
            info.hwnd = window;
            info.uId = window;
            info.lpszText = "";
            SendMessage(m_toolTip, TTM_ADDTOOLW, 0, reinterpret_cast<intptr_t>(&info));
        }
    }
    m_textColour = QspGetSettingColor(CLbString("message_window_message_area"), RGB(0, 0, 0));

    // Buttons from an earlier creation are freed before the new set is built.
    DeleteButtons();
    IQspUIElementSink* sink = m_host.GetElementSink();
    for (uint32_t i = 0; i < 4; ++i) {
        const TButtonRow& row = kButtons[i];
        CQspHotSpotBitmapMask* mask = row.hotSpotMask ? QspLoadHotSpotMask(row.hotSpotMask) : nullptr;
        CLbEnsureDeleteCalled<CQspHotSpotBitmapMask*> maskGuard(&mask);
        CQspButton* button = new (std::nothrow) CQspButton(sink, window, row.id, mask, false, false, true, true);
        // A failed allocation ends the loop, leaving this slot and all later slots null.
        if (!button) break;
        mask = nullptr;  // the button owns it
        m_buttons[i] = button;
        button->SetRect(ReadRect(row.name));
        // Both paint flags default to 1; a 0 setting leaves that state without an image, just as a
        // bitmap id of 0 does.
        const bool paintNormal = QspGetSettingInt(Key(row.name, "PaintNormalState"), 1) != 0;
        const bool paintPressed = QspGetSettingInt(Key(row.name, "PaintPressedState"), 1) != 0;
        button->SetImages(row.normal && paintNormal ? LoadBitmap(row.normal) : nullptr,
                          row.pressed && paintPressed ? LoadBitmap(row.pressed) : nullptr, nullptr, nullptr, 0);
        button->SetToolTip(QspGetSettingString(Key(row.name, "ToolTip"), CLbString()));
    }

    // Sized before it is shaped: the display takes the shape at the window's size.
    SetWindowPos(window, 0, m_rect.x, m_rect.y, m_rect.width, m_rect.height, SWP_NOZORDER | SWP_NOACTIVATE);
    if (HRGN region = QspCreateRegionFromBitmap(m_shape, m_transparency)) SetWindowRgn(window, region, false);
    UndecodeBitmap(&m_shape, kBitmapShape);  // its pixels served the shape
}

void CQspMessageWindow::OnDestroy() {
    m_dragging = false;
    if (m_toolTip && IsWindow(m_toolTip)) DestroyWindow(m_toolTip);
    m_toolTip = 0;
    m_toolTipText = CLbString();
    SetWindowRgn(m_window, nullptr, false);  // the window deletes the region it held
    if (m_face) DeleteObject(m_face);
    if (m_shape) DeleteObject(m_shape);
    m_face = m_shape = nullptr;
    DeleteButtons();
    m_window = 0;
}

void CQspMessageWindow::Repaint() {
    // Repaints are skipped while the window is hidden or the UI is headless.
    if (m_window && IsWindowVisible(m_window) && !m_host.IsHeadless()) InvalidateRect(m_window, nullptr, false);
}

// The face, the head message and the buttons are drawn into an offscreen bitmap, which is then
// copied to the window in one blit; the image dc is scratch space for the face and the buttons. If
// any of the three objects cannot be made, nothing is drawn, but the paint is still ended.
void CQspMessageWindow::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_window, &ps);
    if (!dc) return;
    RECT client;
    GetClientRect(m_window, &client);
    HDC memory = CreateCompatibleDC(dc);
    HDC image = CreateCompatibleDC(dc);
    // Compatible with the window, not the memory dc (whose stock bitmap is monochrome).
    HBITMAP frame = CreateCompatibleBitmap(dc, client.right, client.bottom);
    if (memory && image && frame) {
        SelectObject(memory, frame);
        if (m_face) {
            SelectObject(image, m_face);
            BitBlt(memory, 0, 0, client.right, client.bottom, image, 0, 0, SRCCOPY);
        }
        if (const TQspQueuedMessage* head = m_queue.Head()) DrawMessage(memory, *head);
        for (CQspButton* b : m_buttons)
            if (b) b->Paint(memory, image);
        BitBlt(dc, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
    }
    if (image) DeleteDC(image);
    if (memory) DeleteDC(memory);
    if (frame) DeleteObject(frame);
    EndPaint(m_window, &ps);
}

void CQspMessageWindow::DrawMessage(HDC dc, const TQspQueuedMessage& message) {
    RECT r;
    // Example: area x 10 and width 200 with overrideX 5 and overrideWidth -20 give left 15 and
    // right 15 + 200 - 20 = 195; each edge is clamped on its own.
    r.left = Clamp(int64_t{m_area.x} + message.overrideX);
    r.top = Clamp(int64_t{m_area.y} + message.overrideY);
    r.right = Clamp(int64_t{r.left} + m_area.width + message.overrideWidth);
    r.bottom = Clamp(int64_t{r.top} + m_area.height + message.overrideHeight);
    uint32_t style = message.drawStyle;
    if (m_font) SelectObject(dc, m_font);
    SetTextColor(dc, m_textColour);
    SetBkMode(dc, TRANSPARENT);
    // Text drawing centres only single lines vertically; the default style asks for wrapped text
    // centred in the area, so the block is measured and placed here.
    if ((style & DT_VCENTER) && !(style & (DT_SINGLELINE | DT_CALCRECT))) {
        RECT measure = r;
        DrawText(dc, message.text.GetUTF8(), -1, &measure, (style & ~DT_VCENTER) | DT_CALCRECT);
        const int32_t height = measure.bottom - measure.top;
        // Example: an area 100 high and text measured at 40 moves the top down by 30; text as tall
        // as or taller than the area keeps the original top.
        if (height < r.bottom - r.top) r.top += (r.bottom - r.top - height) / 2;
        style &= ~DT_VCENTER;
    }
    DrawText(dc, message.text.GetUTF8(), -1, &r, style);
}

// ---- input -----------------------------------------------------------------------------------

void CQspMessageWindow::OnLButtonDown(TQspPoint point) {
    // Buttons see the press first; a press one of them takes never starts a drag.
    for (CQspButton* b : m_buttons)
        if (b && b->OnLButtonDown(point)) return;
    RECT client;
    GetClientRect(m_window, &client);
    // Presses outside the client area are ignored.
    if (point.x < 0 || point.y < 0 || point.x >= client.right || point.y >= client.bottom) return;
    // Dragging: the window follows the pointer from where both were at the press.
    RECT window;
    GetWindowRect(m_window, &window);
    m_dragOrigin = POINT{window.left, window.top};
    GetCursorPos(&m_dragStart);
    m_dragging = true;
    SetCapture(m_window);
}

// Dragging uses screen cursor positions rather than the client point, because the window moves
// under the pointer. Example: origin (1600, 800), press at (1650, 820), cursor now at (1600, 900)
// gives (1550, 880).
void CQspMessageWindow::OnMouseMove(TQspPoint point) {
    if (m_dragging) {
        POINT now;
        GetCursorPos(&now);
        m_rect.x = m_dragOrigin.x + (now.x - m_dragStart.x);
        m_rect.y = m_dragOrigin.y + (now.y - m_dragStart.y);
        SetWindowPos(m_window, 0, m_rect.x, m_rect.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        return;
    }
    // The link cursor shows over the message area. When several buttons have a tooltip under the
    // point, the last one wins, and the tooltip is updated only when the text changes.
    m_cursor = QspRectContainsPoint(m_area, point.x, point.y) ? m_linkCursor : m_arrowCursor;
    SetCursor(m_cursor);
    CLbString tip;
    for (CQspButton* b : m_buttons) {
        if (!b) continue;
        b->OnMouseMove(point);
        const CLbString t = b->GetToolTip(point);
        if (!t.IsEmpty()) tip = t;
    }
    if (tip != m_toolTipText) UpdateToolTip(tip);
}

void CQspMessageWindow::OnLButtonUp(TQspPoint point) {
    // Ending a drag stores the dropped position under message_window:x and :y, and the release
    // never reaches the buttons.
    if (m_dragging) {
        m_dragging = false;
        ReleaseCapture();
        QspSetSettingInt(CLbString("message_window:x"), m_rect.x, false);
        QspSetSettingInt(CLbString("message_window:y"), m_rect.y, false);
        return;
    }
    for (CQspButton* b : m_buttons)
        if (b && b->OnLButtonUp(point)) return;
}

void CQspMessageWindow::UpdateToolTip(const CLbString& text) {
    m_toolTipText = text;
    if (!m_toolTip) return;
    // Empty text deactivates the tooltip before the update; non-empty text activates it only after
    // the new text is set.
    if (text.IsEmpty()) SendMessage(m_toolTip, TTM_ACTIVATE, 0, 0);
    TOOLINFO info;
    info.hwnd = m_window;
    info.uId = m_window;
    info.lpszText = text.GetUTF8();
    SendMessage(m_toolTip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<intptr_t>(&info));
    if (!text.IsEmpty()) SendMessage(m_toolTip, TTM_ACTIVATE, 1, 0);
}

// ---- messages --------------------------------------------------------------------------------

void CQspMessageWindow::MessagesAvailable(const char* text, bool front) {
    // While headless, the whole list is dropped without being parsed.
    if (m_host.IsHeadless()) return;
    std::vector<TQspMessageListEntry> entries;
    std::vector<std::string> notes;
    QspParseMessageList(text, m_builds, &entries, &notes);
    for (const std::string& note : notes) QspLogPeerLine(note.c_str());
    std::vector<TQspQueuedMessage> passed;
    for (const TQspMessageListEntry& entry : entries) {
        if (!entry.forThisBuild || !entry.forThisPlatform) continue;
        const CLbString& id = entry.message.id;
        if (!id.IsEmpty()) {
            // ignorePreviouslyShown deletes the displayed record, so the check below lets the
            // message through again.
            if (entry.ignorePreviouslyShown) QspDeleteSetting(DisplayedKey(id));
            if (QspGetSettingInt(DisplayedKey(id), 0) != 0) continue;
        }
        passed.push_back(entry.message);
    }
    // front is passed on to the queue, which decides where the new messages go.
    m_queue.Add(passed, front);
}

void CQspMessageWindow::Tick(uint64_t now) {
    if (!m_window) return;
    for (CQspButton* b : m_buttons)
        if (b) b->OnTimer();
    // Example: 3600 seconds gives 3,600,000 ms. The first tick always asks the host for a check,
    // because m_checked starts false.
    const int64_t interval = int64_t{m_checkIntervalSeconds} * 1000;
    if (!m_checked || static_cast<int64_t>(now) > static_cast<int64_t>(m_lastCheck) + interval) {
        m_checked = true;
        m_lastCheck = now;
        m_host.RequestMessageCheck();
    }
    TQspQueuedMessage* head = m_queue.Head();
    if (!head) return;
    // A shownAt of 0 marks a head that has not been shown yet.
    if (head->shownAt == 0) {
        const CLbString category = head->questionCategory;
        // A category the person chose to ignore removes the head unshown, unless the message
        // forces its display.
        if (!category.IsEmpty() && QspGetSettingInt(CategoryKey(category), 0) != 0 && !head->force) {
            m_queue.RemoveHead();  // the person asked not to see this kind again
            return;
        }
        ShowHead(*head, now);
        // The -1 default tells an unanswered category apart from an answered one (0 or 1), so each
        // category is asked about only once, and never while another modal dialog is open.
        if (!category.IsEmpty() && !m_host.IsModalDialogOpen() && QspGetSettingInt(CategoryKey(category), -1) == -1) {
            // Copies: the question's nested loop may retire the head meanwhile.
            const CLbString title = head->questionTitle;
            const CLbString text = head->questionText;
            AskCategoryQuestion(title, text, category);
        }
        return;
    }
    // Example: shownAt 5000 with displaySeconds 10 hides and retires the head on the first tick
    // after 15000.
    if (static_cast<int64_t>(now) > static_cast<int64_t>(head->shownAt) + int64_t{head->displaySeconds} * 1000) {
        ShowWindow(m_window, SW_HIDE);
        RetireHead();
    }
}

uint64_t CQspMessageWindow::TickDueIn(uint64_t now) const {
    // The answer is 0 while a button needs its timer, before the first check, or while messages
    // are queued.
    if (!m_window) return UINT64_MAX;
    for (const CQspButton* b : m_buttons)
        if (b && b->NeedsTimer()) return 0;
    if (!m_checked || !m_queue.IsEmpty()) return 0;
    // The next look for messages: the first tick past the interval.
    const int64_t interval = std::max<int64_t>(int64_t{m_checkIntervalSeconds} * 1000, 0);
    const uint64_t due = m_lastCheck + static_cast<uint64_t>(interval) + 1;
    return due > now ? due - now : 0;
}

void CQspMessageWindow::ShowHead(TQspQueuedMessage& head, uint64_t now) {
    // Moved to the saved rectangle and made topmost without taking focus from the person's current
    // window.
    SetWindowPos(m_window, HWND_TOPMOST, m_rect.x, m_rect.y, m_rect.width, m_rect.height, SWP_NOACTIVATE);
    // Minimised by the person, the window keeps waiting in the taskbar, titled by the new message.
    if (IsAppWindowStyle()) SetWindowText(m_window, QspMessageTitleLine(head.text).GetUTF8());
    InvalidateRect(m_window, nullptr, false);
    ShowWindow(m_window, SW_SHOWNOACTIVATE);
    head.shownAt = now ? now : 1;  // 0 means not shown
}

void CQspMessageWindow::AskCategoryQuestion(const CLbString& title, const CLbString& text, const CLbString& category) {
    // Runs a nested loop: ticks and hand-ins may change the queue meanwhile.
    m_host.SetModalDialogOpen(true);
    const int answer = MessageBox(m_window, text.GetUTF8(), title.GetUTF8(), MB_YESNO | MB_ICONQUESTION);
    // Yes stores 0 and No stores 1, which makes the category ignored; any other result stores
    // nothing, so the question is asked again for a later message.
    if (answer == IDYES || answer == IDNO) QspSetSettingInt(CategoryKey(category), answer == IDNO ? 1 : 0, false);
    m_host.SetModalDialogOpen(false);
}

bool CQspMessageWindow::ButtonPressed(uint32_t id, uint32_t value) {
    // Ids outside the window's range return false because they belong to another window; ids
    // inside it return true even when nothing is done (value other than 1, closing, or no window).
    if (id < kButtonQuestion || id > kButtonMessageArea) return false;
    if (value != 1 || m_host.IsClosing() || !m_window) return true;
    switch (id) {
    case kButtonMinimize:
        Minimize();
        break;
    case kButtonClose:
        Dismiss();
        break;
    case kButtonMessageArea:
        if (const TQspQueuedMessage* head = m_queue.Head()) {
            // Opening the link is followed by Dismiss, which retires the head.
            OpenLink(head->link);
            Dismiss();
        }
        break;
    default:  // the question mark does nothing
        break;
    }
    return true;
}

// Switching to an app window puts the hidden window on the taskbar, titled by the head message; a
// restore reaches WM_SIZE, which switches back to the tool window style.
void CQspMessageWindow::Minimize() {
    ShowWindow(m_window, SW_HIDE);
    const intptr_t ex = GetWindowLong(m_window, GWL_EXSTYLE);
    SetWindowLong(m_window, GWL_EXSTYLE, (ex & ~intptr_t{WS_EX_TOOLWINDOW}) | WS_EX_APPWINDOW);
    if (const TQspQueuedMessage* head = m_queue.Head())
        SetWindowText(m_window, QspMessageTitleLine(head->text).GetUTF8());
    ShowWindow(m_window, SW_SHOWMINNOACTIVE);
}

void CQspMessageWindow::OpenLink(const CLbString& link) {
    if (link.IsEmpty()) return;
    // A server's link never carries a stored secret into a plain address: such a link is not
    // opened at all.
    bool secret = false;
    QspStripSecretMacros(link, &secret);
    if (secret) {
        QspLogPeerLine("A message's link asks for a stored secret outside https: not opened");
        return;
    }
    QspOpenConfiguredURL(link, m_host.GetURLOpenerHost());
}

void CQspMessageWindow::Dismiss() {
    ShowWindow(m_window, SW_HIDE);
    RetireHead();
}

void CQspMessageWindow::RetireHead() {
    const TQspQueuedMessage* head = m_queue.Head();
    if (!head) return;
    // Only messages with an id are recorded as displayed; a message without one can be shown again
    // when it arrives in a later list.
    if (!head->id.IsEmpty()) QspSetSettingInt(DisplayedKey(head->id), 1, false);
    m_queue.RemoveHead();
}

bool CQspMessageWindow::IsAppWindowStyle() const {
    return m_window && (GetWindowLong(m_window, GWL_EXSTYLE) & WS_EX_APPWINDOW) != 0;
}

// Removes the taskbar style, restores topmost, and clears the title that Minimize or ShowHead set.
void CQspMessageWindow::UseToolWindowStyle() {
    const intptr_t ex = GetWindowLong(m_window, GWL_EXSTYLE);
    SetWindowLong(m_window, GWL_EXSTYLE, (ex & ~intptr_t{WS_EX_APPWINDOW}) | WS_EX_TOOLWINDOW | WS_EX_TOPMOST);
    SetWindowText(m_window, "");
}
