#pragma once
// What each skinned element does when it is pressed or released, and the other ways the outside
// world presses elements. It is the elements' sink: repaint requests go to the window they name
// (the main window's are throttled by the main frame), presses become requests to the SIP module, the handset and the windows of the UI, and blind and attended transfers are
// completed once their lines are on hold. Presses are ignored once the exit command has run.
//
// The UI module owns one, creates it with its call lines and skin, gives it the peers, and
// forwards to it: the element sink (the skin's elements report here), IQspSIPUI slots 34-38/39
// (NotifyUIEvent, NotifyDialIfCanDial, NotifyAllowTones, NotifyActivateMenuIfNotActive, the
// virtual keys) and the pending transfers after each line-state notification. UI thread only.
#include <cstdint>
#include <functional>

#include "SIPClient/app/interfaces/IQspSIPProtocol.h"
#include "SIPClient/app/interfaces/IQspUSB.h"
#include "SIPClient/ui/commands/IQspDialogWindows.h"
#include "SIPClient/ui/commands/IQspMenuWindows.h"
#include "SIPClient/ui/commands/IQspUIHost.h"
#include "SIPClient/ui/controls/IQspUIElement.h"
#include "SIPClient/ui/elements/QspElementRows.h"
#include "SIPClient/ui/lines/CQspCallLines.h"

struct CQspSkin;

class CQspElementCommands : public IQspUIElementSink {
public:
    // The skin may be empty (headless: no element exists). The menu and dialog windows are the
    // UI's own wiring (all three outlive this).
    CQspElementCommands(CQspCallLines& lines, CQspSkin& skin, IQspUIHost& host, IQspMenuWindows& menuWindows,
                        IQspDialogWindows& dialogWindows);
    CQspElementCommands(const CQspElementCommands&) = delete;
    CQspElementCommands& operator=(const CQspElementCommands&) = delete;

    // Null peers are skipped at every use.
    void SetPeers(IQspSIPProtocol* sip, IQspUSB* usb);
    // The main window's key handling (key, modifier, down), for virtual keys sent from outside.
    using TKeyHandler = std::function<void(uint32_t key, uint32_t modifier, bool down)>;
    void SetKeyHandler(TKeyHandler handler) { m_keyHandler = std::move(handler); }
    // Reads the button settings; run with the UI's settings (start and every reload).
    void LoadSettings();

    // IQspUIElementSink
    void RequestRepaint(vplat::HWND window, bool force) override;
    void RequestRepaintElement(const TQspRect& area, vplat::HWND window) override;
    void NotifyElementPressed(uint32_t elementId, uint32_t value) override;
    vplat::HCURSOR GetLinkCursor(uint32_t elementId) override;

    // IQspSIPUI slots the UI module forwards.
    void NotifyUIEvent(uint32_t elementId, uint32_t value);
    void NotifyDialIfCanDial(bool flag);
    void NotifyAllowTones(bool allow) { m_bTonesAllowed = allow; }
    void NotifyActivateMenuIfNotActive();
    void NotifyVirtualKeyDown(uint32_t key, uint32_t flags, bool toMenu);
    void NotifyVirtualKeyUp(uint32_t key, uint32_t flags, bool toMenu);

    // Sends the transfers that wait for their lines to be on hold; true when one was pending.
    // Run after every line-state notification.
    bool ProcessPendingTransfers();
    // Keeps at least one codec enabled and stores every codec's flag from its button.
    void EnsureOneCodecEnabled();
    // The link target of elements 35, 36 and 56; empty for every other element.
    static CLbString GetHyperlinkURL(uint32_t elementId);

    bool AreTonesAllowed() const { return m_bTonesAllowed; }

private:
    // What an element does: the command its row of SIPClient/ui/elements/QspElementRows.h (or a
    // slider's record) names runs On<command> with the element id and the value it reported.
    using THandler = void (CQspElementCommands::*)(uint32_t id, uint32_t value);
    static const THandler s_handlers[];
    void Run(EQspElementCommand command, uint32_t id, uint32_t value);
    // Tells the lines which of them the person's press acts on (see CQspCallLines::NotePersonActed).
    void NoteLinesActedOn(EQspElementCommand command, uint32_t id);

    void OnNothing(uint32_t, uint32_t) {}
    void OnDialPad(uint32_t id, uint32_t value);
    void OnLine(uint32_t id, uint32_t value);
    void OnMute(uint32_t id, uint32_t value);
    void OnTransfer(uint32_t id, uint32_t value);
    void OnConference(uint32_t id, uint32_t value);
    void OnMenuOrAddress(uint32_t id, uint32_t value);
    void OnDial(uint32_t id, uint32_t value);  // the dial and call elements
    void OnHangUp(uint32_t id, uint32_t value);
    void OnQuestion(uint32_t id, uint32_t value);
    // Whether the close button hides the phone (into the tray; headless there is no window to
    // keep in reach) rather than ending it.
    bool CanHideIntoTray() const;
    void OnMinimize(uint32_t id, uint32_t value);
    void OnRestore(uint32_t id, uint32_t value);
    void OnClose(uint32_t id, uint32_t value);
    void OnBackspace(uint32_t id, uint32_t value);
    void OnAcceptCompletion(uint32_t id, uint32_t value);
    void OnSettings(uint32_t id, uint32_t value);
    void OnDiagnostics(uint32_t id, uint32_t value);
    void OnAudioTuning(uint32_t id, uint32_t value);
    void OnLink(uint32_t id, uint32_t value);
    void OnPushToTalk(uint32_t id, uint32_t value);
    void OnToggleMeters(uint32_t id, uint32_t value);
    void OnToggle(uint32_t id, uint32_t value);  // do not disturb, auto-answer, auto-conference
    void OnIgnoreOrVoiceMail(uint32_t id, uint32_t value);
    void OnCodec(uint32_t id, uint32_t value);
    void OnRedial(uint32_t id, uint32_t value);
    void OnExit(uint32_t id, uint32_t value);
    void OnOtherWindows(uint32_t id, uint32_t value);  // the message and menu windows' own hooks
    void OnMicrophoneLevel(uint32_t id, uint32_t value);
    void OnSpeakerLevel(uint32_t id, uint32_t value);
    void OnSilenceLevel(uint32_t id, uint32_t value);  // the microphone meter's triangle
    void DialDecision(uint32_t id);
    void RepaintMainWindow() { RequestRepaint(m_host.GetMainWindow(), false); }
    void SetButtonPressed(uint32_t id, bool pressed, bool notify);
    bool IsButtonPressed(uint32_t id) const;
    CQspCallLines::TLineInfo* CurrentRecord();

    CQspCallLines& m_lines;
    CQspSkin& m_skin;
    IQspUIHost& m_host;
    IQspMenuWindows& m_menuWindows;
    IQspDialogWindows& m_dialogWindows;
    TKeyHandler m_keyHandler;
    IQspSIPProtocol* m_pSIPProtocol = nullptr;
    IQspUSB* m_pUSB = nullptr;

    bool m_bTonesAllowed = true;
    bool m_bMinimizeButtonHides = false;
    bool m_bHideButtonExits = false;
};
