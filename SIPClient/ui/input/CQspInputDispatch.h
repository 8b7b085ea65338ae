#pragma once
// The input side of the main window: key, character and mouse events offered to the skinned
// elements in element order (the 64 buttons by id, the two sliders, the two meters), typed
// letters turned into dial-pad presses (the telephone keypad of ITU-T E.161) or kept as letters,
// the push-to-talk key watched while another program is in front, the elements' tool tips, the
// right-mouse menu of accounts and tools, and copy and paste of the dial string.
//
// The UI module owns one beside its element commands; the main window calls the On* handlers
// from its messages (the drag stays the window's: it calls OnLButtonUp and OnMouseMove only
// while not dragging, and starts a drag when OnLButtonDown reports the click unhandled), the
// tick calls PollPushToTalkKey, the skin load calls CreateToolTipControl. UI thread only.
#include <cstdint>
#include <functional>

#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/app/interfaces/IQspSIPProtocol.h"
#include "SIPClient/ui/commands/IQspDialogWindows.h"
#include "SIPClient/ui/controls/IQspMainWindowInput.h"
#include "SIPClient/ui/commands/IQspMenuWindows.h"
#include "SIPClient/ui/commands/IQspUIHost.h"
#include "SIPClient/ui/controls/IQspUIElement.h"
#include "SIPClient/ui/lines/CQspCallLines.h"
#include "platform/gui/menu/PopupMenu.h"

struct CQspSkin;

class CQspInputDispatch : public IQspMainWindowInput {
public:
    // Shows a popup menu at a screen point and returns the chosen command (0 for none).
    using TMenuTracker = std::function<uint32_t(vplat::HMENU menu, int32_t x, int32_t y, vplat::HWND owner)>;

    // Element presses of typed letters go to `sink` (the element commands).
    CQspInputDispatch(CQspCallLines& lines, CQspSkin& skin, IQspUIHost& host, IQspMenuWindows& menuWindows,
                      IQspDialogWindows& dialogWindows, IQspUIElementSink& sink);
    ~CQspInputDispatch();
    CQspInputDispatch(const CQspInputDispatch&) = delete;
    CQspInputDispatch& operator=(const CQspInputDispatch&) = delete;

    void SetPeers(IQspSIPProtocol* sip) { m_pSIPProtocol = sip; }
    // By default the platform's TrackPopupMenu (a test chooses the item itself).
    void SetMenuTracker(TMenuTracker tracker) { m_menuTracker = std::move(tracker); }

    // Keys (modifier: Shift 1 + Ctrl 2 + Alt 4). Key-down is followed by the clipboard keys.
    void OnKeyDown(uint32_t key, uint32_t modifier) override;
    void OnKeyUp(uint32_t key, uint32_t modifier) override;
    void OnChar(uint32_t character) override;
    // True when an element took the click (otherwise the window may start a drag).
    bool OnLButtonDown(TQspPoint point) override;
    void OnLButtonUp(TQspPoint point) override;
    void OnMouseMove(TQspPoint point, const CLbString& shortened) override;
    // The tick: a change of the push-to-talk key becomes a key-down or key-up.
    void PollPushToTalkKey();
    bool IsPushToTalkDown() const { return m_bPushToTalkDown; }
    // The right-mouse menu at a client point of the main window.
    void ShowRightMouseMenu(TQspPoint point) override;

    // The tool-tip control, owned by the main window; 0 when it could not be made.
    vplat::HWND CreateToolTipControl(vplat::HWND owner);
    vplat::HWND GetToolTipControl() const { return m_hToolTip; }
    const CLbString& GetToolTipText() const { return m_strToolTip; }
    // Recomputes a button's tool tip; a null suffix keeps the button's current one.
    void SetElementToolTip(uint32_t elementId, const char* suffix);

    // Clipboard.
    void OnClipboardKey(uint32_t key, uint32_t modifier);
    void CopyDialString();
    bool PasteDialString();
    CLbString GetDialStringForCopy() const;
    // Types each character as the character dispatch; true when one was typed.
    bool TypeText(const CLbString& text);
    void ResetCharRepeatAll();

    // The dial-pad digit of a letter ('2'..'9'), 0 for a character that is not a letter.
    static char LetterDigit(uint32_t character);

private:
    bool Dropped() const;
    // Offers an event to every element in element order until `handle` reports it taken.
    bool Offer(const std::function<bool(IQspUIElement&)>& handle);
    void ChooseAccount(int32_t index);
    void EnableAccount(int32_t index);
    void UpdateToolTipText(const CLbString& text);

    CQspCallLines& m_lines;
    CQspSkin& m_skin;
    IQspUIHost& m_host;
    IQspMenuWindows& m_menuWindows;
    IQspDialogWindows& m_dialogWindows;
    IQspUIElementSink& m_sink;
    IQspSIPProtocol* m_pSIPProtocol = nullptr;
    TMenuTracker m_menuTracker;
    bool m_bPushToTalkDown = false;
    vplat::HWND m_hToolTip = 0;
    vplat::HWND m_hToolTipOwner = 0;
    CLbString m_strToolTip;
};
