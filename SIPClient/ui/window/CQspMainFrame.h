#pragma once
// The phone's main window as the UI module drives it: the message table of the borderless popup
// (kind 1 of the common window procedure), the paint that composes the skin, its elements and the
// call texts into a cached frame, the tray icon and its menu, and dragging the window by its
// drag area. Input goes to the host's element dispatch; closing, the end of the session and the
// tray menu become element presses on the host's sink, as a click would. UI thread only.
#include <cstdint>
#include <vector>

#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/ui/skin/CQspSkin.h"
#include "SIPClient/ui/controls/IQspMainWindowInput.h"
#include "SIPClient/ui/window/IQspMainWindowHost.h"
#include "SIPClient/ui/window/QspWindowDispatch.h"
#include "platform/gui/gfx/DeviceContext.h"

class CQspMainFrame {
public:
    // The tray icon's callback message and its id.
    static constexpr uint32_t kTrayMessage = 0x40C;
    static constexpr uint32_t kTrayIconId = 1;
    // The two texts that show and hide the text-message icons (a service check on the digits).
    static constexpr const char* kShowMessageIconsText = "jdhyKSUklchm";
    static constexpr const char* kHideMessageIconsText = "hobrRNAaaky";

    // Keyboard and mouse input goes to `input` (both outlive this).
    CQspMainFrame(IQspMainWindowHost& host, IQspMainWindowInput& input);
    ~CQspMainFrame();
    CQspMainFrame(const CQspMainFrame&) = delete;
    CQspMainFrame& operator=(const CQspMainFrame&) = delete;

    // The kind-1 handler of the common window procedure.
    intptr_t OnMessage(TQspWindowMessage& message);

    vplat::HWND Window() const { return m_hWindow; }
    CQspSkin& Skin() { return m_skin; }
    const CQspSkin& Skin() const { return m_skin; }

    // The next paint composes the picture anew (the cached frame is stale). A new picture is the
    // next step of the brand logo's blink while a ringing line is shown; painting only draws.
    void InvalidateFrame();

    // Repaints of the whole window, at most one per "settings:DoNotRepaintActiveMoreFrequentlyThan-
    // InMilliseconds" (per "...GreyMoreFrequently..." while the picture is greyed without the
    // focus). A request that comes too soon leaves one deferred repaint, on a one-shot timer of the
    // host, that catches every request until it is due; a forced one goes at once. The picture
    // greys as the focus goes and comes back in colour at once.
    void LoadRepaintSettings();
    void RequestRepaint(bool force, uint64_t now);
    // The host's tick and one-shot timers: the deferred repaint once it is due.
    void RunDeferredRepaint(uint64_t now);
    uint64_t GetDeferredRepaintDue() const { return m_nDeferredRepaintDue; }
    // A popup menu or dialog of the UI is up: input to the window is dropped meanwhile.
    void SetModal(bool modal) { m_bModal = modal; }
    bool IsModal() const { return m_bModal; }
    // The UI shuts down: input is dropped.
    void SetClosing() { m_bClosing = true; }
    bool IsClosing() const { return m_bClosing; }
    // After the UI module's Done every message but WM_DESTROY gets default processing.
    void SetDone() { m_bDone = true; }
    bool HasFocus() const { return m_bFocus; }
    bool IsGreyed() const { return m_bGreyed; }
    bool IsDragging() const { return m_bDragging; }
    // Read and cleared by the UI tick, which then brings every window of the UI forward.
    bool TakeShowThePhoneRequest();
    bool IsShowThePhoneRequested() const { return m_bShowThePhone; }

    // Adds or removes the tray icon; nothing when headless, without the window or icon, or when
    // it is in that state already. The state follows the call's success.
    void SetTrayIcon(bool add);
    bool HasTrayIcon() const { return m_bTrayIcon; }
    void OnTrayMessage(uint32_t mouseMessage);
    void ShowTrayMenu();

    // Composes (when stale) and shows the picture.
    void Paint(vplat::HDC dc);

    // The call timer text ("ui_messages:CallTimer") for whole seconds.
    static CLbString FormatCallTimer(uint64_t seconds);

    // The whole of a text the picture shows shortened (too long for its area), where the point
    // lies in that area; empty elsewhere. The person reads it as the tip there.
    CLbString ShortenedTextAt(TQspPoint point) const;

private:
    void Press(uint32_t id);
    void Compose();
    void DrawTexts();
    // A text too long for its area ends in "..." and is kept whole for the tip.
    void DrawText(const TQspRect& area, vplat::HFONT font, vplat::COLORREF colour, const CLbString& text);
    // The digits area: a text too wide for the digits font takes the message font, and one wider
    // still shows its end (the last digits typed).
    void DrawDigitsText(vplat::COLORREF colour, const CLbString& text);
    void SetMessageIconsVisible(bool visible);
    bool EnsureMemoryDC(vplat::HDC windowDC, int32_t width, int32_t height);
    void ReleaseDCs();
    void BeginDrag(int32_t x, int32_t y);
    void DragMove();
    void EndDrag();
    void OnActivate(uintptr_t wParam, intptr_t lParam);

    IQspMainWindowHost& m_host;
    IQspMainWindowInput& m_input;
    CQspSkin m_skin;
    vplat::HWND m_hWindow = 0;
    bool m_bFocus = false;
    bool m_bGreyed = false;
    bool m_bModal = false;
    bool m_bClosing = false;
    bool m_bDone = false;
    bool m_bShowThePhone = false;
    bool m_bTrayIcon = false;
    bool m_bLogoPhase = false;

    // The repaint throttle.
    uint64_t m_nActiveRepaintLimit = 100;
    uint64_t m_nGreyRepaintLimit = 1500;
    uint64_t m_nLastRepaint = 0;
    uint64_t m_nDeferredRepaintDue = 0;

    // The picture: composed in the memory dc, kept as the cached frame until a repaint request.
    bool m_bFrameValid = false;
    vplat::HBITMAP m_hFrame = nullptr;
    vplat::HDC m_hMemoryDC = nullptr;
    vplat::HBITMAP m_hMemoryBitmap = nullptr;
    vplat::HGDIOBJ m_hMemoryOld = nullptr;
    int32_t m_nMemoryWidth = 0;
    int32_t m_nMemoryHeight = 0;
    vplat::HDC m_hImageDC = nullptr;

    // The texts of the picture composed last that it shows shortened, each with its area.
    struct TShortenedText {
        TQspRect area;
        CLbString text;
    };
    std::vector<TShortenedText> m_shortened;

    bool m_bDragging = false;
    vplat::POINT m_dragOrigin{};
    vplat::POINT m_dragStart{};
};

// A copy of what the dc shows (width x height from its origin) as a new bitmap; null on failure.
vplat::HBITMAP QspCopyDCToBitmap(vplat::HDC source, int32_t width, int32_t height);
