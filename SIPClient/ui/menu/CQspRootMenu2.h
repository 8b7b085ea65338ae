#pragma once
// The root of the menu tree and the windowless display element that shows one level of it
// inside the menu window: the menu on screen, the selection moves, submenus entered and left,
// the display's commands, the edit box laid over a row, drawing, and held clicks that repeat.
//
// Loading runs on the loader thread: LoadFromText parses the definition text and builds the
// tree while the user interface touches nothing; during that time the tree reaches no sink, so
// nothing is repainted and nothing is reported. Until MarkLoaded the display only draws the
// loading text and ignores input. The host learns of the finished tree through
// IQspRootMenuHost::NotifyMenuLoaded (posted to the UI thread), fills the lists (the values they
// store reach the sink), applies queued commands and calls MarkLoaded.
// Everything else runs on the user interface's thread.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "SIPClient/app/settings/QspSettingsMap.h"
#include "SIPClient/ui/controls/IQspUIElement.h"
#include "SIPClient/ui/controls/TQspRect.h"
#include "SIPClient/ui/menu/CQspMenu2.h"
#include "SIPClient/ui/menu/IQspRootMenuHost.h"
#include "platform/gui/gfx/GdiObjects.h"
#include "platform/gui/text/Font.h"

class CQspLoadMenuThread2;
class CQspMenuEditBox;

// The window timer id of the click repeat (a registered message value, taken once).
uintptr_t QspMenuTimerId();

class CQspRootMenu2 : public CQspMenu2, public IQspUIElement {
public:
    // The section the tree starts at.
    static constexpr const char* kMainSection = "menu_main";
    // At most this many items are built in one load: a definition that lists its sections
    // in a loop or fans out without end stops there instead of exhausting memory.
    static constexpr uint32_t kMaxItemsPerLoad = 65536;
    // How long destroying the root (or a new load) waits for the loader thread.
    static constexpr uint32_t kLoaderStopMs = 5000;

    // The display's commands (ExecuteCommand); their rectangles come from the skin.
    enum : uint32_t {
        kCommandSelect = 1,
        kCommandBack = 2,
        kCommandDelete = 3,
        kCommandAdd = 4,
        kCommandCall = 5,
        kCommandUp = 6,
        kCommandDown = 7,
        kCommandHome = 8,
        kCommandEnd = 9,
        kCommandTabBackward = 10,
        kCommandTabForward = 11,
    };

    // Neither pointer is owned; the host may be null (no clock: time stands at 0, no loading).
    explicit CQspRootMenu2(IQspMenu2Sink* sink, IQspRootMenuHost* host = nullptr);
    // Stops the loader (up to kLoaderStopMs) before anything is freed, destroys the edit box
    // and every font, brush, icon and bitmap the root owns.
    ~CQspRootMenu2() override;

    bool IsRoot() const override { return true; }
    // The stored sink, except while the tree is being built.
    IQspMenu2Sink* GetMenuSink() override;
    // Reloads the whole tree, then requests a repaint.
    bool ReloadValues() override;

    // ---- Set-up (UI thread, before loading) ----
    // The menu window (owner of the edit box and of the repeat timer; 0 for none), the three
    // fonts (taken over), the row gap and the minimal edit width. Reads the "menu_settings"
    // texts and timings and creates the edit box.
    void Init(vplat::HWND window, vplat::HFONT captionFont, vplat::HFONT entryFont, vplat::HFONT centreFont,
              int32_t rowGap, int32_t minimalEditWidth);
    void SetColours(vplat::COLORREF bar, vplat::COLORREF caption, vplat::COLORREF entry, vplat::COLORREF reversed,
                    vplat::COLORREF editBackground);
    // Stores the display layout (the row height is the left icon's height) and makes the edit
    // box brush from the edit background colour.
    void SetLayout(const TQspRect& caption, const TQspRect& area, const TQspRect& leftIcon, const TQspRect& rightIcon,
                   const TQspRect& scrollArrow);
    // The menu window grew by (dx, dy): commits an open edit, widens the caption, grows the
    // area, lengthens the scroll column, moves the right icon right and the commands down.
    void OffsetLayout(int32_t dx, int32_t dy);
    // A display command's bitmaps (taken over; either may be null) and rectangle.
    void SetCommand(uint32_t id, vplat::HBITMAP image, vplat::HBITMAP scratch, const TQspRect& rect);
    // Icon index 1..12 (taken over; either may be null).
    void SetIcon(uint32_t index, vplat::HICON normal, vplat::HICON selected);
    // The scroll column's bitmaps and their scratch bitmaps (taken over; any may be null).
    void SetScrollBitmaps(vplat::HBITMAP up, vplat::HBITMAP down, vplat::HBITMAP track, vplat::HBITMAP upScratch,
                          vplat::HBITMAP downScratch, vplat::HBITMAP trackScratch);

    // ---- Loading ----
    // Takes over the NUL-terminated definition text (LbHeap memory) and builds the tree on the
    // loader thread; "menu_settings:LoadHiddenSettings" is honoured for this one load and then
    // deleted. A running load is stopped first. True when the thread started.
    bool StartLoading(uint8_t* text);
    // Parses the definition text into the store and builds the tree from "menu_main", then
    // clamps the whole tree and empties the store. False for text that parses to nothing, a
    // root that is not wanted, or a stop request during the build.
    bool LoadFromText(const char* text);
    // The entry's text when the key exists and is not empty, else the default.
    CLbString GetDefinitionText(const CLbString& key, const CLbString& defaultValue);
    // The entry's text as a number ("!" negates) when present and not empty, else the default.
    uint32_t GetDefinitionNumber(const CLbString& key, uint32_t defaultValue);

    // Items marked load=0 are built too (a one-time service load).
    bool IsLoadingHiddenSettings() const { return m_bLoadingHiddenSettings; }
    void SetLoadingHiddenSettings(bool on) { m_bLoadingHiddenSettings = on; }
    // The loader asks the build to end; every item checks this before it is built.
    void RequestLoadStop() { m_bStopRequested = true; }
    void ClearLoadStop() { m_bStopRequested = false; }
    bool IsLoadStopRequested() const { return m_bStopRequested; }
    bool IsBuilding() const { return m_bBuilding; }

    // Loaded: the lists are filled and the menu reacts (set once after the tree is built).
    bool IsLoaded() const { return m_bLoaded; }
    void MarkLoaded();

    // ---- The display element (IQspUIElement) ----
    void OnMouseMove(TQspPoint point) override;
    bool OnLButtonDown(TQspPoint point) override;
    bool OnLButtonUp(TQspPoint point) override;
    // Tab, Enter, Space, Escape, the arrows, Page Up/Down, Home, End, Insert, Delete; modifier
    // bit 0 is Shift. True when the key was one of them.
    bool OnKeyDown(uint32_t key, uint32_t modifier) override;
    bool OnKeyUp(uint32_t key, uint32_t modifier) override;
    // Type-ahead: selects the first row whose label starts with the character (any case).
    bool OnChar(uint32_t character) override;
    void Paint(vplat::HDC target, vplat::HDC memory) override;
    // A row's text: the label, ": " and the shown value (only the label and ":" while edited),
    // after "N) " in numbered lists.
    static CLbString RowText(CQspMenu2& item, bool edited, uint32_t number);
    // OnTick with the host's clock.
    void OnTimer() override;

    // The menu window's double click: commands as a press; a row is selected and activated.
    bool ClickActivate(TQspPoint point);
    // Positive: one row up, else one row down; never wraps.
    void OnMouseWheel(int32_t delta);
    // WM_ACTIVATE of the menu window: the edit box gets the focus back at the next tick.
    void OnActivateWindow(uint32_t state, bool minimized);
    // The periodic step: edit refocus, the end of the added message, the click repeat.
    void OnTick(uint64_t nowMs);
    bool TickHasWork() const { return m_bLoaded && (m_bRefocusEdit || m_nAddedStart != 0 || m_bRepeating); }
    // The root's share of the menu window's messages: WM_TIMER of the repeat timer, the edit
    // box colours (WM_CTLCOLOREDIT / WM_CTLCOLORSTATIC) and, while the box is open, the keys
    // (they go into the box). True with *result set when handled.
    bool OnWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t* result);

    // ---- Navigation (all do nothing before the tree is loaded) ----
    // The item whose children are shown; the root itself at the start.
    CQspMenu2* GetCurrentMenu() const { return m_pCurrentMenu; }
    // Shows the item (null: the root). Leaving a boundary section in which a value changed
    // reports it once to the sink.
    void SetCurrentMenu(CQspMenu2* item);
    // Reports the boundary section that holds the item (or is it) once to the sink, when a value
    // in it changed; its changed mark is cleared first.
    void ReportChangedSection(CQspMenu2* item);
    // The menu element pressed: the top of the menu.
    void GoHome();
    // The address element pressed: the phone book (the top when there is none).
    void GoToPhoneBook();
    // The first proxy entry list (the top when there is none).
    void GoToProxies();
    // Shows the item with the rows on its path selected, as a walk there leaves them.
    void GoTo(CQspMenu2* item);
    void Back();
    void MoveUp(bool noWrap);
    void MoveDown(bool noWrap);
    void MoveHome();
    void MoveEnd();
    void MovePage(bool up);
    void TabForward();
    void TabBackward();
    void DeleteSelected();
    void AddSelected();
    // Whether the selected row (or the menu on screen) lies in a callable entry.
    bool CanCall();
    // Passes that entry to the sink; false when there is none.
    bool CallSelected();
    // Commands 1..11; fromMouse: up and down do not wrap and start the click repeat.
    void ExecuteCommand(uint32_t id, bool fromMouse);
    // Texts "command:name"; only "hide:<section>" does anything: every item built from that
    // section is removed. Applied once loaded (the host calls Apply after filling the lists).
    void QueueMenuCommand(const CLbString& text);
    void ApplyMenuCommands();

    // The row layout of the display; the visible row count follows from it.
    void SetRowLayout(int32_t areaHeight, int32_t rowHeight, int32_t rowGap);
    int32_t GetVisibleRows() const;

    // Forwards a repaint request to the sink (none while building).
    void RequestRootRepaint();

    // ---- The edit box ----
    // The item whose edit box is open; null when none.
    CQspMenu2* GetEditedItem() const { return m_pEditedItem; }
    // Opens the edit box over an editable item's row.
    void BeginEdit(CQspMenu2* item);
    // Stores the box's text when it changed, and closes the box. A changed value of a boundary
    // section is reported at once: an account's change takes effect as its field is left.
    virtual void CommitEdit();
    // The menu goes out of sight (closed, whichever way): an open edit is stored and a section
    // changed meanwhile is reported, as leaving the section would.
    void CommitChanges();
    // Closes the box without storing.
    void CancelEdit();
    // Opens the edit box of the selected leaf when the menu on screen edits in place.
    virtual void UpdateEdit();
    // The edit control (0 before Init or without a window).
    vplat::HWND GetEditBox() const;
    // The edit control's messages, before its own procedure: true when handled (*result set).
    bool OnEditMessage(vplat::HWND box, uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t* result);

    // ---- Click repeat and the added message ----
    void StartRepeat(uint32_t id);
    void StopRepeat();
    bool IsRepeating() const { return m_bRepeating; }
    bool IsAddedMessageShowing() const { return m_nAddedStart != 0; }

    // An item is being destroyed: the root stops pointing into its subtree.
    void ForgetSubtree(CQspMenu2* item);

private:
    friend class CQspMenu2;
    struct TCommand {
        vplat::HBITMAP image;
        vplat::HBITMAP scratch;
        TQspRect rect;
    };
    struct TIconPair {
        vplat::HICON normal;
        vplat::HICON selected;
    };

    // Load bookkeeping: false when the section is already being built above (a loop in the
    // definition) or the item budget is spent.
    bool EnterSection(const CLbString& section);
    void LeaveSection();
    // Whether input is taken: loaded and no added message showing.
    bool AcceptsInput() const;
    uint64_t Now();
    // The command under the point (0 for none), the first stored first.
    uint32_t CommandAt(TQspPoint point) const;
    // The child shown on the row under the point; null when none.
    CQspMenu2* RowItemAt(TQspPoint point) const;
    void SelectAndUpdate(CQspMenu2* item);
    void RemoveItem(CQspMenu2* item);
    // Runs the selected child of `menu`: enter it, run its command, choose it as the menu's
    // value, or edit it.
    void ActivateMenu(CQspMenu2* menu);
    // Drawing parts.
    void DrawCommand(vplat::HDC target, vplat::HDC memory, uint32_t id);
    void DrawCentreMessage(vplat::HDC dc, const CLbString& text);
    void DrawFittedText(vplat::HDC dc, vplat::HFONT font, const TQspRect& rect, const CLbString& text, bool caption,
                        bool selected);
    void DrawScrollArrows(vplat::HDC target, vplat::HDC memory, uint32_t state);
    void FreeResources();

    IQspMenu2Sink* m_pSink;
    IQspRootMenuHost* m_pHost;
    CQspMenu2* m_pCurrentMenu;
    CQspMenu2* m_pEditedItem;
    std::atomic<bool> m_bLoaded;
    std::atomic<bool> m_bBuilding;
    std::atomic<bool> m_bStopRequested;
    bool m_bLoadingHiddenSettings;
    vplat::HWND m_hWindow;
    vplat::HFONT m_hCaptionFont;
    vplat::HFONT m_hEntryFont;
    vplat::HFONT m_hCentreFont;
    int32_t m_nMinimalEditWidth;
    TQspRect m_caption;
    TQspRect m_area;
    TQspRect m_leftIcon;
    TQspRect m_rightIcon;
    TQspRect m_scroll;
    // The window may be resized on the user interface's thread while the loader clamps.
    std::atomic<int32_t> m_nAreaHeight;
    std::atomic<int32_t> m_nRowHeight;
    std::atomic<int32_t> m_nRowGap;
    std::unique_ptr<CQspMenuEditBox> m_pEditBox;
    vplat::HBRUSH m_hEditBrush;
    TQspRect m_editRect;
    bool m_bRefocusEdit;
    CLbString m_strOpeningEditText;
    vplat::COLORREF m_barColour;
    vplat::COLORREF m_captionColour;
    vplat::COLORREF m_entryColour;
    vplat::COLORREF m_reversedColour;
    vplat::COLORREF m_editBackgroundColour;
    uint32_t m_nAddedDurationMs;
    uint64_t m_nAddedStart;
    CLbString m_strLoadingText;
    CLbString m_strAddedText;
    uint32_t m_nRepeatMs;
    uint32_t m_nFirstRepeatMs;
    bool m_bRepeating;
    uint64_t m_nRepeatTime;
    bool m_bAfterFirstRepeat;
    uint32_t m_nRepeatCommand;
    uintptr_t m_nRepeatTimer;
    std::map<uint32_t, TIconPair> m_icons;
    std::map<uint32_t, TCommand> m_commands;
    std::vector<uint32_t> m_commandOrder;  // ids in the order they were stored
    vplat::HBITMAP m_hScrollUp[2];
    vplat::HBITMAP m_hScrollDown[2];
    vplat::HBITMAP m_hScrollTrack[2];
    int32_t m_nScrollUpHeight;
    int32_t m_nScrollTrackHeight;
    CQspLoadMenuThread2* m_pLoader;
    TQspSettingsMap m_definitions;
    std::vector<CLbString> m_commandQueue;
    std::vector<CLbString> m_loadPath;  // sections being built, outermost first
    uint32_t m_nItemsBuilt;
};
