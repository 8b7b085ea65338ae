#pragma once
// The message window: a small shaped, always-on-top popup in the bottom right corner of the work
// area that shows the queued messages one at a time, each for its number of seconds. Its
// buttons are the question mark (64), minimise (65), close (66) and the message area (67, opens
// the message's link). The UI module owns one and drives it on the UI thread:
//   LoadSettings at each settings load, Create at UI start, Tick at every UI tick,
//   MessagesAvailable for IQspSIPUI::NotifyMessagesAvailable, ButtonPressed for the element
//   presses it forwards, Repaint for its repaint requests, Destroy at UI shutdown.
// A message's id and category become setting names only in encoded form
// (QspEncodeSettingKeyName), so a server cannot reach another key.
#include <cstdint>

#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/ui/controls/CQspButton.h"
#include "SIPClient/ui/messages/IQspMessageWindowHost.h"
#include "SIPClient/ui/messages/list/CQspMessageQueue.h"
#include "SIPClient/ui/window/QspWindowDispatch.h"
#include "platform/Window.h"
#include "platform/gui/gfx/GdiObjects.h"
#include "platform/gui/gfx/Region.h"
#include "platform/gui/text/Font.h"

class CQspMessageWindow : public IQspWindowObject {
public:
    static constexpr const char* kClassName = "MESSAGEWINDOWQspSIPClientWndProcClass";
    static constexpr uint32_t kButtonQuestion = 64;
    static constexpr uint32_t kButtonMinimize = 65;
    static constexpr uint32_t kButtonClose = 66;
    static constexpr uint32_t kButtonMessageArea = 67;
    static constexpr uint32_t kBitmapShape = 224;
    static constexpr uint32_t kBitmapFace = 225;
    static constexpr uint32_t kCursorLink = 226;

    CQspMessageWindow(IQspMessageWindowHost& host, const TQspBuildContext& builds);
    ~CQspMessageWindow();
    CQspMessageWindow(const CQspMessageWindow&) = delete;
    CQspMessageWindow& operator=(const CQspMessageWindow&) = delete;

    // The message area font and the check interval.
    void LoadSettings();
    // Registers the class and makes the window, hidden. False when that fails; the tick then does
    // nothing (no checks either).
    bool Create();
    // Destroys the window and unregisters the class.
    void Destroy();
    // Invalidates the window while it shows and the program is not headless.
    void Repaint();
    // The timed work: button timers, the periodic check, showing and retiring the head message.
    void Tick(uint64_t now);
    // Milliseconds from `now` until Tick has something to do: 0 = at once, UINT64_MAX = never
    // (no window).
    uint64_t TickDueIn(uint64_t now) const;
    // A message list handed in (INI form): filtered by build, platform and what was shown, then
    // queued, ahead of the queue with `front`. Nothing while headless.
    void MessagesAvailable(const char* text, bool front);
    // A press of an element the UI module forwards; true when the id is one of this window's.
    // Only value 1 acts.
    bool ButtonPressed(uint32_t id, uint32_t value);

    vplat::HWND GetWindow() const { return m_window; }
    const CQspMessageQueue& GetQueue() const { return m_queue; }
    CQspButton* GetButton(uint32_t id) const;

    // The window's messages (kind 2 of QspWindowDispatch).
    intptr_t OnWindowMessage(uint32_t kind, TQspWindowMessage& message) override;
    void AddWindowReference() override { ++m_windowReferences; }
    void ReleaseWindowReference() override { --m_windowReferences; }

private:
    void OnCreate(vplat::HWND window);
    void OnDestroy();
    void Paint();
    void DrawMessage(vplat::HDC dc, const TQspQueuedMessage& message);
    void OnLButtonDown(TQspPoint point);
    void OnMouseMove(TQspPoint point);
    void OnLButtonUp(TQspPoint point);
    void UpdateToolTip(const CLbString& text);
    void ShowHead(TQspQueuedMessage& head, uint64_t now);
    void AskCategoryQuestion(const CLbString& title, const CLbString& text, const CLbString& category);
    void Minimize();
    void OpenLink(const CLbString& link);
    void Dismiss();
    void RetireHead();
    void UseToolWindowStyle();
    bool IsAppWindowStyle() const;
    void DeleteButtons();

    IQspMessageWindowHost& m_host;
    TQspBuildContext m_builds;
    CQspMessageQueue m_queue;

    vplat::HWND m_window = 0;
    bool m_classRegistered = false;
    int m_windowReferences = 0;
    vplat::HBITMAP m_face = nullptr;
    vplat::HBITMAP m_shape = nullptr;
    TQspRect m_rect{};
    TQspRect m_area{};
    vplat::HFONT m_font = nullptr;
    vplat::COLORREF m_transparency = 0;
    vplat::COLORREF m_textColour = 0;
    vplat::HCURSOR m_linkCursor = 0;
    vplat::HCURSOR m_arrowCursor = 0;
    vplat::HCURSOR m_cursor = 0;
    CQspButton* m_buttons[4] = {};
    vplat::HWND m_toolTip = 0;
    CLbString m_toolTipText;

    bool m_checked = false;
    uint64_t m_lastCheck = 0;
    int32_t m_checkIntervalSeconds = 3600;

    bool m_dragging = false;
    vplat::POINT m_dragOrigin;
    vplat::POINT m_dragStart;
};
